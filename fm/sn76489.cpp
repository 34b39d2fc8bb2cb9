// SN76489 core (see sn76489.h).
#include "fm/sn76489.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fm/chip_shape.h"
#include "korvel/fpu.h"

SnChip SnChips[kSnChips];
SnFilterPortTable SnFilterPorts;

namespace {

using chipshape::DepthMask;

constexpr int32_t kStepShift = 20;              // direct mode: step = rate x 2^20 / clock
constexpr double kVolumeStepDb = 1.023292992;   // 0.2 dB per level of the volume table
constexpr double kVolumeRatio = 0.7943282345944098;  // -2 dB between neighbouring entries
constexpr int32_t kNoiseShiftBase = 5;          // noise rates 0-2: step << (5 + n)
constexpr int32_t kPeriodLimit = 0x3FFFFFFF;    // periods stay positive with room to add
constexpr int32_t kConvPoints = 10;
constexpr float kOutputScale = 8.0f;            // the output filter runs on sum >> 3
constexpr float kScaledLimit = 2147483520.0f;   // the largest float below 2^31

bool ChipIndexOk(int32_t chip) { return chip >= 0 && chip < kSnChips; }

int32_t ClampPeriod(int64_t v) { return v < 1 ? 1 : (v > kPeriodLimit ? kPeriodLimit : static_cast<int32_t>(v)); }

int32_t NoiseRate(const SnChip* c) { return c->Regs[kSnRegNoise] & 3; }

void DeriveNoisePeriod(SnChip* c) {
  const int32_t n = NoiseRate(c);
  c->Period[kSnNoise] = n == 3 ? ClampPeriod(int64_t{2} * c->Period[2])
                               : ClampPeriod(int64_t{c->Step} << (kNoiseShiftBase + n));
}

void DeriveTone(SnChip* c, int ch) {
  const int32_t v = c->Regs[2 * ch];
  c->Period[ch] = ClampPeriod(int64_t{c->Step} * (v ? v : 1));
  if (ch == 2 && NoiseRate(c) == 3) DeriveNoisePeriod(c);
}

void DeriveVolumes(SnChip* c) {
  for (int ch = 0; ch < kSnChannels; ch++) c->Volume[ch] = c->VolumeTable[c->Regs[2 * ch + 1] & 15];
}

void NoiseStep(SnChip* c) {
  if (c->Noise & 1) c->Noise ^= c->NoiseFeedback;
  c->Noise >>= 1;
  c->Out[kSnNoise] = c->Noise & 1;
}

// Channel ch over one sample: the phase units its output is high, with each counter expiry
// toggling a tone or stepping the noise.
template <bool kNoise>
inline int32_t HighTime(SnChip* c, int ch) {
  int32_t cnt = c->Counter[ch];
  if (cnt > kSnSampleUnits) {  // no expiry in this sample
    c->Counter[ch] = cnt - kSnSampleUnits;
    return c->Out[ch] ? kSnSampleUnits : 0;
  }
  int32_t t = kSnSampleUnits, high = 0;
  while (cnt <= t) {
    if (c->Out[ch]) high += cnt;
    t -= cnt;
    if constexpr (kNoise) NoiseStep(c);
    else c->Out[ch] ^= 1;
    cnt = c->Period[ch];
  }
  if (c->Out[ch]) high += t;
  c->Counter[ch] = cnt - t;
  return high;
}

// One generated sample: the sum of volume x high time over the four channels, limited. At most
// 4 x 5,461 x 0x10000 before the limit, within 32 bits.
inline int32_t Generate(SnChip* c) {
  int32_t sum = c->Volume[0] * HighTime<false>(c, 0) + c->Volume[1] * HighTime<false>(c, 1) +
                c->Volume[2] * HighTime<false>(c, 2) + c->Volume[kSnNoise] * HighTime<true>(c, kSnNoise);
  return sum > kSnSumLimit ? kSnSumLimit : sum;
}

// 3/8 of the 16-bit value after the bit-depth mask.
inline int32_t ThreeEighths(int32_t sum16, int32_t mask) { return ((sum16 & mask) * 3) >> 3; }

// Steady samples, in which no counter expires: each channel is wholly high or low, so that they
// all have Generate's value; up to k of them go into out as the plain shaping's values, the
// counters moved on by as many. A write pending for the queue ends the run, to be drained before
// the next sample. Returns the samples made (0: a counter expires in the next).
int32_t SteadyRun(SnChip* c, float* out, int32_t k, int32_t mask) {
  int32_t run = k;
  for (int ch = 0; ch < kSnChannels; ch++) {
    const int32_t left = (c->Counter[ch] - 1) / kSnSampleUnits;
    if (left < run) run = left;
  }
  if (run <= 0) return 0;
  int32_t sum = 0;
  for (int ch = 0; ch < kSnChannels; ch++) sum += c->Out[ch] ? c->Volume[ch] * kSnSampleUnits : 0;
  if (sum > kSnSumLimit) sum = kSnSumLimit;
  const float v = static_cast<float>(ThreeEighths(sum >> 16, mask));
  int32_t made = 0;
  while (made < run && (made == 0 || RegQueuePendingCount<kQueueFormShared>(c->Queue) == 0)) out[made++] = v;
  for (int ch = 0; ch < kSnChannels; ch++) c->Counter[ch] -= made * kSnSampleUnits;
  c->DcLast = v;
  return made;
}

float ShapeSample(SnChip* c, int32_t sum, int32_t mask) {
  float f = static_cast<float>(sum >> 3);
  if (SnFilterPorts.Output) f = SnFilterPorts.Output(c, f);
  f *= kOutputScale;
  if (!(f > -kScaledLimit)) f = -kScaledLimit;  // a NaN from the filter too
  if (f > kScaledLimit) f = kScaledLimit;
  const int32_t x = static_cast<int32_t>(f);
  float v = static_cast<float>(ThreeEighths(x >> 16, mask));
  v = chipshape::DcSat(c, v);
  if (c->PostMode == 1 && SnFilterPorts.Post) v = SnFilterPorts.Post(c, v);
  c->DcLast = v;
  return v;
}

bool ApplyByte(SnChip* c, uint8_t b) {
  SnWriteByte(c, b);
  return true;
}

void DrainIfPending(SnChip* c) {
  if (RegQueuePendingCount<kQueueFormShared>(c->Queue) != 0) SnQueueDrainChip(c);
}

void RenderResampled(SnChip* c, int16_t* out, int32_t n) {
  Fpu24ZeroScope fpu;
  if (!c->Buffer || !c->Conv.Push) {
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n));
    return;
  }
  const int32_t mask = DepthMask(c->BitDepth);
  // Without output filter, DC cut, saturation and a post filter before the converter the shaping
  // is whole numbers: the scaled value itself goes in, and runs of steady samples are filled at
  // once.
  const bool plain = !SnFilterPorts.Output && c->DcCoef == 0 && c->SatDivisor == 0 &&
                     !(c->PostMode == 1 && SnFilterPorts.Post);
  if (plain) {
    chipshape::FillResampled(c, out, n, [c, mask](float* block, int32_t k) {
      for (int32_t i = 0; i < k;) {
        DrainIfPending(c);
        const int32_t run = SteadyRun(c, block + i, k - i, mask);
        if (run > 0) {
          i += run;
          continue;
        }
        block[i++] = c->DcLast = static_cast<float>(ThreeEighths(Generate(c) >> 16, mask));
      }
    });
  } else {
    chipshape::FillResampled(c, out, n, [c, mask](float* block, int32_t k) {
      for (int32_t i = 0; i < k; i++) {
        DrainIfPending(c);
        block[i] = chipshape::RoundHalfAway(ShapeSample(c, Generate(c), mask));
      }
    });
  }
  if (c->PostMode != 2) return;
  const bool post = SnFilterPorts.Post != nullptr;
  for (int32_t i = 0; i < n; i++) {
    const int16_t s = static_cast<int16_t>(out[i] & mask);
    out[i] = post ? chipshape::Clip16(SnFilterPorts.Post(c, s)) : s;
  }
}

void RenderDirect(SnChip* c, int16_t* out, int32_t n) {
  const int32_t mask = DepthMask(c->BitDepth);
  for (int32_t i = 0; i < n; i++) {
    DrainIfPending(c);
    out[i] = static_cast<int16_t>(ThreeEighths((Generate(c) & ~7) >> 16, mask));
  }
}

}  // namespace

void SnWriteByte(SnChip* c, int32_t byte) {
  int32_t r;
  if (byte & 0x80) {
    r = (byte >> 4) & 7;
    c->LastReg = r;
    c->Regs[r] = (c->Regs[r] & 0x3F0) | (byte & 15);
  } else {
    r = c->LastReg;
    if (r != 0 && r != 2 && r != 4) return;  // no data half for attenuation and noise control
    c->Regs[r] = (c->Regs[r] & 15) | ((byte << 4) & 0x3F0);
  }
  if ((r & 1) == 0 && r != kSnRegNoise) {
    DeriveTone(c, r >> 1);
  } else if (r & 1) {
    c->Volume[r >> 1] = c->VolumeTable[byte & 15];
  } else {
    c->NoiseFeedback = (c->Regs[kSnRegNoise] & 4) ? kSnFeedbackWhite : kSnFeedbackPeriodic;
    DeriveNoisePeriod(c);
    c->Noise = kSnNoiseReset;
    c->Out[kSnNoise] = 1;
  }
}

void SnBuildVolumeTableChip(SnChip* c, int32_t level) {
  double top = kSnVolumeTop * std::pow(kVolumeStepDb, level);
  if (top > kSnVolumeTop) top = kSnVolumeTop;
  for (int i = 0; i < kSnLevels - 1; i++) {
    c->VolumeTable[i] = static_cast<int32_t>(top);
    top *= kVolumeRatio;
  }
  c->VolumeTable[kSnLevels - 1] = 0;
  DeriveVolumes(c);
}

void SnSetEffectsChip(SnChip* c, float dcCut, float saturation, int32_t bits) {
  chipshape::SetEffects(c, dcCut, saturation, bits);
}

void SnSetClockChip(SnChip* c, int32_t clock) {
  if (clock <= 0 || c->Rate <= 0) return;
  c->Clock = clock;
  if (!c->Resample) {
    // rate x 2^20 exceeds 32 bits at every usual rate.
    const int64_t step = (int64_t{c->Rate} << kStepShift) / clock;
    c->Step = step < 1 ? 1 : (step > kPeriodLimit ? kPeriodLimit : static_cast<int32_t>(step));
  } else {
    c->Step = kSnSampleUnits;
    chipshape::SizeBuffer(c);
    const int32_t chipRate = clock / kSnClockDivider;
    if (chipRate > 0 && c->Buffer)
      ResampSetup(kResampSpline, &c->Conv, c->Buffer, chipRate, c->Rate, kConvPoints, 1.0f, 0);
    if (SnFilterPorts.Setup) {
      if (c->PostMode == 2) SnFilterPorts.Setup(c, 2, c->Rate, clock / 32);
      else SnFilterPorts.Setup(c, c->PostMode, chipRate, c->Rate / 2);
    }
  }
  for (int ch = 0; ch < kSnNoise; ch++) DeriveTone(c, ch);
  DeriveNoisePeriod(c);
  RegQueueSetRate(c->Queue, 0, kOpmQueueStepDividend);
}

void SnInitChip(SnChip* c, int32_t clock, int32_t rate, bool resample) {
  std::free(c->Buffer);
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->Resample = resample ? 1 : 0;
  if (resample) {
    const int32_t chipRate = clock / kSnClockDivider;
    c->PostMode = rate < chipRate ? 1 : (rate > chipRate ? 2 : 0);
  }
  c->Rate = rate;
  c->Step = kSnSampleUnits;
  SnSetClockChip(c, clock);
  for (int ch = 0; ch < kSnChannels; ch++) {
    c->Regs[2 * ch] = 0;
    c->Regs[2 * ch + 1] = 15;
    c->Period[ch] = c->Counter[ch] = c->Step;
    c->Out[ch] = 0;
  }
  SnBuildVolumeTableChip(c, 0);
  c->Noise = kSnNoiseReset;
  c->NoiseFeedback = kSnFeedbackPeriodic;
  c->Out[kSnNoise] = 1;
  RegQueueClear(c->Queue);
  SnSetEffectsChip(c, 0, 0, 0);
}

void SnRenderChip(SnChip* c, int16_t* out, int32_t samples) {
  if (!out || samples <= 0) return;
  if (c->Rate <= 0 || c->Clock <= 0) std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(samples));
  else if (c->Resample) RenderResampled(c, out, samples);
  else RenderDirect(c, out, samples);
}

void SnQueueWriteChip(SnChip* c, int32_t byte) {
  RegQueueWrite<kQueueFormShared>(c->Queue, static_cast<uint8_t>(byte),
                                  [c](uint8_t b) { return ApplyByte(c, b); });
}

void SnQueueDrainChip(SnChip* c) {
  RegQueueDrain<kQueueFormShared>(c->Queue, [c](uint8_t b) { return ApplyByte(c, b); });
}

void SnFreeChip(SnChip* c) { chipshape::FreeBuffer(c); }

int SnInit(int32_t chip, int32_t clock, int32_t rate, int32_t, int32_t resample) {
  if (ChipIndexOk(chip)) SnInitChip(&SnChips[chip], clock, rate, resample != 0);
  return 0;
}
void SnSetClock(int32_t chip, int32_t clock) {
  if (ChipIndexOk(chip)) SnSetClockChip(&SnChips[chip], clock);
}
void SnQueueWrite(int32_t chip, int32_t byte) {
  if (ChipIndexOk(chip)) SnQueueWriteChip(&SnChips[chip], byte);
}
void SnQueueDrain(int32_t chip) {
  if (ChipIndexOk(chip)) SnQueueDrainChip(&SnChips[chip]);
}
void SnRender(int32_t chip, int16_t* out, int32_t samples) {
  if (ChipIndexOk(chip)) SnRenderChip(&SnChips[chip], out, samples);
}
void SnBuildVolumeTable(int32_t chip, int32_t, int32_t level) {
  if (ChipIndexOk(chip)) SnBuildVolumeTableChip(&SnChips[chip], level);
}
void SnSetEffects(int32_t chip, float dcCut, float, float saturation, int32_t bits) {
  if (ChipIndexOk(chip)) SnSetEffectsChip(&SnChips[chip], dcCut, saturation, bits);
}
void SnFree(int32_t chip) {
  if (ChipIndexOk(chip)) SnFreeChip(&SnChips[chip]);
}
