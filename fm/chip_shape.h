// Output shaping shared by the chip cores that resample their own stream (YM2149 PSG, SN76489):
// the bit-depth mask, the DC cut and the soft saturation of a generated sample, the rounding
// before the converter, and the converter's output buffer with the samples it made beyond a
// request. A chip record passes itself; it holds the fields named below.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output/resamp.h"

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

constexpr int32_t kBufferDivisor = 15;  // converter buffer: rate / 15 samples
constexpr int32_t kMinBuffer = 64;      // room for the outputs of one pushed sample

// Buffer of rate / 15 samples; kept when the size is unchanged (a clock change from the render
// thread's queue drain allocates nothing and loses no kept samples).
template <typename Chip>
void SizeBuffer(Chip* c) {
  int32_t size = c->Rate / kBufferDivisor;
  if (size < kMinBuffer) size = kMinBuffer;
  if (c->Buffer && size == c->BufferSize) return;
  int16_t* b = static_cast<int16_t*>(std::calloc(static_cast<size_t>(size), sizeof(int16_t)));
  if (!b) return;  // the old buffer stays
  int32_t kept = c->Buffer ? c->SurplusEnd - c->SurplusRead : 0;
  if (kept > size) kept = size;
  if (kept > 0) std::memcpy(b, c->Buffer + c->SurplusRead, sizeof(int16_t) * static_cast<size_t>(kept));
  std::free(c->Buffer);
  c->Buffer = b;
  c->BufferSize = size;
  c->SurplusRead = 0;
  c->SurplusEnd = kept > 0 ? kept : 0;
}

template <typename Chip>
void FreeBuffer(Chip* c) {
  std::free(c->Buffer);
  c->Buffer = nullptr;
  c->BufferSize = 0;
  c->SurplusRead = c->SurplusEnd = 0;
  c->Conv.Push = nullptr;
}

// n converted samples into out: the kept ones first, then chip samples (fill(block, k) makes the
// next k) into c->Conv until it has handed out the outputs still owed; what it makes beyond n is
// kept. The converter tells how many samples that takes, so that they are made and pushed in
// blocks; where it cannot, they go one at a time until it hands out one.
constexpr int32_t kSampleBlock = 256;
template <typename Chip, typename FillFn>
void FillResampled(Chip* c, int16_t* out, int32_t n, FillFn&& fill) {
  float block[kSampleBlock];
  int32_t done = 0;
  while (done < n) {
    const int32_t kept = c->SurplusEnd - c->SurplusRead;
    if (kept > 0) {
      const int32_t take = kept < n - done ? kept : n - done;
      std::memcpy(out + done, c->Buffer + c->SurplusRead, sizeof(int16_t) * static_cast<size_t>(take));
      c->SurplusRead += take;
      done += take;
      continue;
    }
    c->Conv.Out.I16 = c->Buffer;
    c->Conv.OutEnd.I16 = c->Buffer + c->BufferSize;
    int32_t want = n - done;
    if (want > c->BufferSize - kMinBuffer) want = c->BufferSize - kMinBuffer;  // room for the last push
    for (int32_t pushes = want > 0 ? ResampPushesFor(&c->Conv, want) : 0; pushes > 0;) {
      const int32_t k = pushes < kSampleBlock ? pushes : kSampleBlock;
      fill(block, k);
      ResampPushBlock(&c->Conv, block, k);
      pushes -= k;
    }
    while (c->Conv.Out.I16 == c->Buffer) {
      fill(block, 1);
      ResampPush(&c->Conv, block[0]);
    }
    c->SurplusRead = 0;
    c->SurplusEnd = static_cast<int32_t>(c->Conv.Out.I16 - c->Buffer);
  }
}

}  // namespace chipshape
