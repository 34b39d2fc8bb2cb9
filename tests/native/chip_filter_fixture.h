// Shared by the filter tests of the chip cores that resample their own stream: the AC level of a
// rendered stretch, and the post-filter settings of the cores' element of the filter arrays.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/cfg.h"

namespace chipfilt {

constexpr int kSettle = 441, kSamples = 4410;

// RMS about the mean, after the filters have settled.
inline double AcLevel(const std::vector<int16_t>& x) {
  double mean = 0, sq = 0;
  for (int i = kSettle; i < kSamples; i++) mean += x[i];
  mean /= kSamples - kSettle;
  for (int i = kSettle; i < kSamples; i++) sq += (x[i] - mean) * (x[i] - mean);
  return std::sqrt(sq / (kSamples - kSettle));
}

// Element 1, HL: type and order, a cutoff of 0.2 with 0.0001 dB ripple or 60 dB attenuation.
inline void SetPostFilter(int8_t type, int32_t order) {
  SndSettings& s = SndSettingsLive;
  s.ir_type[0][1] = type;
  s.ir_cutoff[0][1] = 0.2f;
  s.iir_rip[0][1] = 0.0001f;
  s.iir_order[0][1] = s.fir_order[0][1] = order;
  s.fir_att[0][1] = 60;
}

}  // namespace chipfilt
