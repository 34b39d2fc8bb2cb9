// PCM voices for the benchmarks: the mixer with the MDX defaults of the PCM DacSlot (DAC filter
// kind 26, 10 bits, DC cut 0.987), the default delays and resampler, and converted-sample images
// of a tone with some noise at the ADPCM rate.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cfg.h"
#include "fm/vmix.h"
#include "output/filter.h"
#include "output/riff.h"

namespace pcmvoices {

constexpr int32_t kSampleRate = 15625;
constexpr int32_t kDacBits = 10;
constexpr int32_t kPanBoth = 3;

inline void Setup(int32_t engineRate, int32_t kind = PCMresample.TypeNormal) {
  FiltInstallPorts();
  ResampInitTables(-1);
  SndSettingsLive.SndRequestedRate = engineRate;
  SndSettingsLive.DAC_seq[kVmixDacSlot] = 26;
  SndSettingsLive.DAC_Bit[kVmixDacSlot] = kDacBits;
  SndSettingsLive.DAC_comp[kVmixDacSlot] = 0;
  SndSettingsLive.emi_hipass[kVmixDacSlot] = 0.987f;
  SongFlags = 0;
  VmixStopAll();
  VmixInit(kind, LPFperR);
  VmixSetupFilters();
}

// A mono image of seconds of a tone at the ADPCM rate.
inline std::vector<uint8_t> Image(double seconds, double hz) {
  const auto n = static_cast<uint32_t>(seconds * kSampleRate);
  std::vector<uint8_t> img(kWaveHeaderBytes + 2 * static_cast<size_t>(n));
  WavWriteHeader(img.data(), 2 * n, kSampleRate, 1);
  uint32_t noise = 1;
  for (uint32_t i = 0; i < n; i++) {
    noise = noise * 1103515245u + 12345u;
    const double v = 9000 * std::sin(6.283185307179586 * hz * i / kSampleRate) +
                     static_cast<double>((noise >> 16) % 2001) - 1000;
    const auto s = static_cast<int16_t>(v);
    std::memcpy(img.data() + kWaveHeaderBytes + 2 * i, &s, 2);
  }
  return img;
}

inline void Play(int ch, const std::vector<uint8_t>& img) {
  VmixVoice(ch, img.data(), static_cast<uint32_t>(img.size()), 0, kPanBoth, -600, kSampleRate,
            kDacBits, 1, 0);
}

}  // namespace pcmvoices
