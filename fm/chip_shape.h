// Output shaping shared by the chip cores that resample their own stream (YM2149 PSG, SN76489):
// the bit-depth mask, the DC cut and the soft saturation of a generated sample, and the rounding
// before the converter. A chip record passes itself; it holds the fields named below.
#pragma once
#include <cmath>
#include <cstdint>

namespace chipshape {

constexpr float kDcGain = 1.25f;
constexpr float kSatSpan = 32767.0f;
constexpr float kSatDivisorScale = 0.9f;
constexpr double kSatScale = 20860.120081168538;  // 65534 / pi: the curve approaches s x 32,767
constexpr float kHalfPi = 1.5707963267948966f;

// Bit depth 1-15 clears the low 16 - d bits of a 16-bit value; anything else keeps them all.
inline int32_t DepthMask(int32_t bits) { return bits >= 1 && bits <= 15 ? -(1 << (16 - bits)) : -1; }

// Nearest integer, halves away from zero, whatever the rounding mode.
inline float RoundHalfAway(float v) {
  return static_cast<float>(static_cast<int32_t>(v >= 0 ? v + 0.5f : v - 0.5f));
}

inline int16_t Clip16(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

// DC-cut coefficient, saturation (0 off) and bit depth; clears the DC-cut state.
template <typename Chip>
void SetEffects(Chip* c, float dcCut, float saturation, int32_t bits) {
  c->DcPrevIn = c->DcPrevOut = c->DcLast = 0;
  c->DcCoef = dcCut;
  c->BitDepth = bits;
  if (saturation != 0) {
    c->SatDivisor = kSatDivisorScale * saturation * kSatSpan;
    c->SatGain = static_cast<float>(saturation * kSatScale);
  } else {
    c->SatDivisor = c->SatGain = 0;
  }
}

// DC cut (one pole, gain 1.25) then saturation on a sine curve, each when set.
template <typename Chip>
inline float DcSat(Chip* c, float v) {
  if (c->DcCoef != 0) {
    float y = v - c->DcPrevIn + c->DcCoef * c->DcPrevOut;
    c->DcPrevIn = v;
    c->DcPrevOut = y;
    v = kDcGain * y;
  }
  if (c->SatDivisor != 0) v = c->SatGain * kHalfPi * std::sin(v / c->SatDivisor);
  return v;
}

}  // namespace chipshape
