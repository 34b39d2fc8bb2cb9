// YM2149 PSG core (see psg.h).
#include "fm/psg.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fm/chip_shape.h"
#include "korvel/fpu.h"

PsgChip PsgChips[kPsgChips];
PsgFilterPortTable PsgFilterPorts;

namespace {

constexpr int32_t kStepShift = 19;             // direct mode: step = rate x 2^19 / clock
constexpr double kVolumeStepDb = 1.023292992;  // 0.2 dB per level of the volume table
constexpr double kVolumeRatio = 0.8413951419545804;  // -1.5 dB between neighbouring entries
constexpr int32_t kNoiseTaps = 0x28000;        // 17-bit LFSR feedback
constexpr uint8_t kEnvMask = 0x1F;
constexpr uint8_t kToneOffBits = 0x07, kNoiseOffBits = 0x38;
constexpr int32_t kLinearRateLimit = 111860;   // above this a 894,886 Hz chip converts linearly
constexpr int32_t kLinearClock = 894886;
constexpr int32_t kConvPoints = 9;

bool ChipIndexOk(int32_t chip) { return chip >= 0 && chip < kPsgChips; }

int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// A period changed: the counter moves by the same difference and stays above 0.
template <typename T>
void Repoint(T& period, T& counter, T next) {
  counter += next - period;
  period = next;
  if (counter <= 0) counter = 1;
}

void DeriveTone(PsgChip* c, int ch) {
  int64_t v = ((c->Regs[2 * ch + 1] & 15) << 8) | c->Regs[2 * ch];
  int32_t p = Clamp32((v ? v : 1) * c->Step);
  Repoint(c->TonePeriod[ch], c->ToneCounter[ch], p);
}

void DeriveNoise(PsgChip* c) {
  int64_t v = c->Regs[6] & 31;
  Repoint(c->NoisePeriod, c->NoiseCounter, Clamp32((v ? v : 1) * c->Step));
}

void DeriveEnvelope(PsgChip* c) {
  int64_t v = (c->Regs[kPsgRegEnvHi] << 8) | c->Regs[kPsgRegEnvLo];
  int64_t p = v ? v * c->Step : c->Step / 2;
  Repoint(c->EnvPeriod, c->EnvCounter, p > 0 ? p : 1);
}

void DeriveLevel(PsgChip* c, int ch) {
  uint8_t v = c->Regs[kPsgRegLevelA + ch];
  c->EnvFlag[ch] = (v >> 4) & 1;
  int32_t level = v & 15;
  c->Volume[ch] = c->EnvFlag[ch] ? c->EnvVolume : c->VolumeTable[level ? 2 * level + 1 : 0];
}

void SetEnvVolume(PsgChip* c) {
  c->EnvVolume = c->VolumeTable[(c->EnvCount ^ c->EnvAttack) & kEnvMask];
  for (int ch = 0; ch < kPsgTones; ch++)
    if (c->EnvFlag[ch]) c->Volume[ch] = c->EnvVolume;
}

void DerivePeriods(PsgChip* c) {
  for (int ch = 0; ch < kPsgTones; ch++) DeriveTone(c, ch);
  DeriveNoise(c);
  DeriveEnvelope(c);
}

void NoiseExpire(PsgChip* c) {
  if ((c->Noise + 1) & 2) c->NoiseOut ^= 0xFF;  // bits 0 and 1 differ
  if (c->Noise & 1) c->Noise ^= kNoiseTaps;
  c->Noise >>= 1;
  c->NoiseCounter += c->NoisePeriod;
}

void EnvelopeStep(PsgChip* c) {
  if (c->EnvHolding) return;
  c->EnvCounter -= kPsgSampleUnits;
  if (c->EnvCounter > 0) return;
  int32_t count = c->EnvCount;
  while (c->EnvCounter <= 0) {
    c->EnvCounter += c->EnvPeriod;
    if (--count >= 0) continue;
    if (c->EnvHold) {
      if (c->EnvAlternate) c->EnvAttack ^= kEnvMask;
      c->EnvHolding = 1;
      count = 0;
      break;
    }
    if (c->EnvAlternate && (count & 0x20)) c->EnvAttack ^= kEnvMask;
    count &= 31;
  }
  c->EnvCount = static_cast<uint8_t>(count);
  SetEnvVolume(c);
}

// Channels that cannot toggle audibly in this call: tone off or a fixed level of 0, with the
// noise off on every channel. Their squares hold; their counters are moved on at the start.
uint8_t QuietChannels(const PsgChip* c) {
  if ((c->Regs[kPsgRegMixer] & kNoiseOffBits) != kNoiseOffBits) return 0;
  uint8_t quiet = 0;
  for (int ch = 0; ch < kPsgTones; ch++) {
    bool toneOff = (c->Regs[kPsgRegMixer] >> ch) & 1;
    if (toneOff || (!c->EnvFlag[ch] && c->Volume[ch] == 0)) quiet |= static_cast<uint8_t>(1 << ch);
  }
  return quiet;
}

void AdvanceCounters(PsgChip* c, uint8_t quiet, int32_t samples) {
  const int64_t total = int64_t{samples} * kPsgSampleUnits;
  for (int ch = 0; ch < kPsgTones; ch++) {
    if (!((quiet >> ch) & 1)) continue;
    int64_t past = total - c->ToneCounter[ch];  // 0 or more: the counter expires in this call
    if (past < 0) c->ToneCounter[ch] = static_cast<int32_t>(-past);
    else c->ToneCounter[ch] = static_cast<int32_t>(c->TonePeriod[ch] - past % c->TonePeriod[ch]);
  }
}

// Tone channel ch over t phase units: the time its output is high, toggling at each expiry.
inline int32_t ToneSlice(PsgChip* c, int ch, int32_t t, bool noiseHigh, bool toneOff) {
  int32_t cnt = c->ToneCounter[ch];
  if (cnt > t) {  // no expiry in the slice
    c->ToneCounter[ch] = cnt - t;
    return noiseHigh && (toneOff || c->ToneOut[ch]) ? t : 0;
  }
  int32_t high = 0;
  while (cnt <= t) {
    if (noiseHigh && (toneOff || c->ToneOut[ch])) high += cnt;
    t -= cnt;
    if (!toneOff) c->ToneOut[ch] ^= 1;
    cnt = c->TonePeriod[ch];
  }
  if (noiseHigh && (toneOff || c->ToneOut[ch])) high += t;
  c->ToneCounter[ch] = cnt - t;
  return high;
}

// One sample of 0x10000 phase units, cut into slices at the noise counter's expiries (one slice
// when no channel hears the noise): the mixed level (0 .. 12,285).
int32_t Generate(PsgChip* c, uint8_t quiet) {
  const uint8_t mixer = c->Regs[kPsgRegMixer];
  const bool noiseUnheard = (mixer & kNoiseOffBits) == kNoiseOffBits;
  // Most samples see no tone expiry and at most a noise expiry at their very end: one slice in
  // which each channel is wholly high or low, so its share is its volume or nothing.
  constexpr int32_t kUnits = kPsgSampleUnits;
  const bool steady = (noiseUnheard || c->NoiseCounter >= kUnits) &&
                      (((quiet & 1) != 0) | (c->ToneCounter[0] > kUnits)) &&
                      (((quiet & 2) != 0) | (c->ToneCounter[1] > kUnits)) &&
                      (((quiet & 4) != 0) | (c->ToneCounter[2] > kUnits));
  if (steady) {
    // High where the noise (or its off bit) and the tone (or its off bit) are both high. A quiet
    // channel that is not tone-off has a fixed level of 0: nothing either way.
    const uint32_t noiseHigh = c->NoiseOut ? 7u : (mixer >> 3) & 7u;
    const uint32_t toneHigh = (mixer & 7u) | c->ToneOut[0] | (c->ToneOut[1] << 1) | (c->ToneOut[2] << 2);
    const uint32_t on = noiseHigh & toneHigh;
    for (int ch = 0; ch < kPsgTones; ch++)
      c->ToneCounter[ch] -= kUnits & -static_cast<int32_t>(((quiet >> ch) & 1) ^ 1);
    c->NoiseCounter -= kUnits;
    while (c->NoiseCounter <= 0) NoiseExpire(c);
    EnvelopeStep(c);
    return (c->Volume[0] & -static_cast<int32_t>(on & 1)) +
           (c->Volume[1] & -static_cast<int32_t>((on >> 1) & 1)) +
           (c->Volume[2] & -static_cast<int32_t>((on >> 2) & 1));
  }
  int32_t high[kPsgTones] = {0, 0, 0};
  int32_t left = kPsgSampleUnits;
  while (left > 0) {
    const int32_t slice = noiseUnheard || c->NoiseCounter >= left ? left : c->NoiseCounter;
    for (int ch = 0; ch < kPsgTones; ch++) {
      const bool noiseHigh = c->NoiseOut || ((mixer >> (ch + 3)) & 1);
      const bool toneOff = (mixer >> ch) & 1;
      if ((quiet >> ch) & 1) high[ch] += noiseHigh && toneOff ? slice : 0;
      else high[ch] += ToneSlice(c, ch, slice, noiseHigh, toneOff);
    }
    left -= slice;
    if (noiseUnheard) break;
    c->NoiseCounter -= slice;
    if (c->NoiseCounter <= 0) NoiseExpire(c);
  }
  if (noiseUnheard) {  // the shift register runs on unheard
    c->NoiseCounter -= kPsgSampleUnits;
    while (c->NoiseCounter <= 0) NoiseExpire(c);
  }
  EnvelopeStep(c);
  int32_t sum = 0;
  for (int ch = 0; ch < kPsgTones; ch++)
    sum += static_cast<int32_t>((int64_t{c->Volume[ch]} * high[ch]) >> 16);
  return sum;
}

// Steady samples with the noise unheard and the envelope not stepping: each channel is wholly
// high or low and its level fixed, so that they all have Generate's value; up to k of them go
// into out as the plain shaping's values (depth: the bit-depth mask, -1 for none), the counters
// moved on by as many. A write pending for the queue ends the run, to be drained before the
// next sample as Generate's caller does. Returns the samples made (0: the next is not steady).
int32_t SteadyRun(PsgChip* c, uint8_t quiet, float* out, int32_t k, int32_t depth) {
  constexpr int32_t kUnits = kPsgSampleUnits;
  const uint8_t mixer = c->Regs[kPsgRegMixer];
  if ((mixer & kNoiseOffBits) != kNoiseOffBits) return 0;
  // Samples before a counter could expire: a tone's counter stays above one sample's units at
  // each start, the envelope's above 0 after each step.
  int32_t run = k;
  for (int ch = 0; ch < kPsgTones; ch++) {
    if ((quiet >> ch) & 1) continue;
    const int32_t left = (c->ToneCounter[ch] - 1) / kUnits;
    if (left < run) run = left;
  }
  if (!c->EnvHolding) {
    const int64_t left = (c->EnvCounter - 1) / kUnits;
    if (left < run) run = static_cast<int32_t>(left);
  }
  if (run <= 0) return 0;
  const uint32_t on = (mixer & 7u) | c->ToneOut[0] | (c->ToneOut[1] << 1) | (c->ToneOut[2] << 2);
  int32_t sum = (c->Volume[0] & -static_cast<int32_t>(on & 1)) +
                (c->Volume[1] & -static_cast<int32_t>((on >> 1) & 1)) +
                (c->Volume[2] & -static_cast<int32_t>((on >> 2) & 1));
  const float v = static_cast<float>(depth == -1 ? sum : sum & depth);
  int32_t made = 0;
  while (made < run && (made == 0 || RegQueuePendingCount<kQueueFormShared>(c->Queue) == 0)) out[made++] = v;
  for (int ch = 0; ch < kPsgTones; ch++)
    if (!((quiet >> ch) & 1)) c->ToneCounter[ch] -= made * kUnits;
  // The shift register runs on unheard: the expiries of the whole run at once leave it, and the
  // counter, as sample by sample (the period is fixed within the run).
  c->NoiseCounter -= made * kUnits;
  while (c->NoiseCounter <= 0) NoiseExpire(c);
  if (!c->EnvHolding) c->EnvCounter -= made * kUnits;
  c->DcLast = v;
  return made;
}

using chipshape::Clip16;
using chipshape::DepthMask;
using chipshape::RoundHalfAway;

bool ApplyEntry(PsgChip* c, const RegByteEntry& e) {
  if (e.Reg > kPsgQueueLastRegister) return false;
  PsgWriteRegister(c, e.Reg, e.Value);
  return true;
}

void RenderResampled(PsgChip* c, int16_t* out, int32_t n) {
  Fpu24ZeroScope fpu;
  if (!c->Buffer || !c->Conv.Push) {
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n));
    return;
  }
  uint8_t quiet = QuietChannels(c);
  AdvanceCounters(c, quiet, static_cast<int32_t>(
                                static_cast<int64_t>(n) * (c->Clock / kPsgClockDivider) / c->Rate));
  // Without output filter, DC cut, saturation and a post filter before the converter the shaping
  // is whole numbers: the level itself (bit-depth masked) goes in, and runs of steady samples are
  // filled at once.
  const bool plain = !PsgFilterPorts.Output && c->DcCoef == 0 && c->SatDivisor == 0 &&
                     !(c->PostMode == 1 && PsgFilterPorts.Post);
  const int32_t depth = c->BitDepth >= 1 && c->BitDepth <= 15 ? DepthMask(c->BitDepth) : -1;
  chipshape::FillResampled(c, out, n, [c, &quiet, plain, depth](float* block, int32_t k) {
    for (int32_t i = 0; i < k;) {
      if (RegQueuePendingCount<kQueueFormShared>(c->Queue) != 0) {  // step 0: else nothing to do
        PsgQueueDrainChip(c);
        quiet = QuietChannels(c);
      }
      if (!plain) {
        block[i++] = RoundHalfAway(PsgShapeSample(c, Generate(c, quiet)));
        continue;
      }
      const int32_t run = SteadyRun(c, quiet, block + i, k - i, depth);
      if (run > 0) {
        i += run;
        continue;
      }
      const int32_t sum = Generate(c, quiet);
      block[i++] = c->DcLast = static_cast<float>(depth == -1 ? sum : sum & depth);
    }
  });
  const int32_t mask = DepthMask(c->BitDepth);
  const bool post = c->PostMode == 2 && PsgFilterPorts.Post;
  for (int32_t i = 0; i < n; i++) {
    int16_t s = static_cast<int16_t>(out[i] & mask);
    out[i] = post ? Clip16(PsgFilterPorts.Post(c, s)) : s;
  }
}

void RenderDirect(PsgChip* c, int16_t* out, int32_t n) {
  uint8_t quiet = QuietChannels(c);
  AdvanceCounters(c, quiet, n);
  for (int32_t i = 0; i < n; i++) {
    if (RegQueuePendingCount<kQueueFormShared>(c->Queue) != 0) {
      PsgQueueDrainChip(c);
      quiet = QuietChannels(c);
    }
    out[i] = static_cast<int16_t>(Generate(c, quiet));
  }
}

}  // namespace

void PsgBuildVolumeTable(PsgChip* c, int32_t level) {
  double top = kPsgVolumeTop * std::pow(kVolumeStepDb, level);
  if (top > kPsgVolumeTop) top = kPsgVolumeTop;
  for (int i = kPsgVolumeSteps - 1; i >= 1; i--) {
    c->VolumeTable[i] = static_cast<int32_t>(top);
    top *= kVolumeRatio;
  }
  c->VolumeTable[0] = 0;
  for (int ch = 0; ch < kPsgTones; ch++) DeriveLevel(c, ch);
  SetEnvVolume(c);
}

void PsgWriteRegister(PsgChip* c, int32_t reg, int32_t value) {
  if (reg < 0 || reg >= kPsgRegCount) return;
  const uint8_t v = static_cast<uint8_t>(value);
  c->Regs[reg] = v;
  if (reg < 6) {
    DeriveTone(c, reg >> 1);
  } else if (reg == 6) {
    DeriveNoise(c);
  } else if (reg >= kPsgRegLevelA && reg < kPsgRegLevelA + kPsgTones) {
    DeriveLevel(c, reg - kPsgRegLevelA);
  } else if (reg == kPsgRegEnvLo || reg == kPsgRegEnvHi) {
    DeriveEnvelope(c);
  } else if (reg == kPsgRegShape) {
    c->EnvAttack = (v & 4) ? kEnvMask : 0;
    if (v & 8) {
      c->EnvHold = v & 1;
      c->EnvAlternate = (v >> 1) & 1;
    } else {
      c->EnvHold = 1;
      c->EnvAlternate = c->EnvAttack;
    }
    c->EnvCounter = c->EnvPeriod;
    c->EnvCount = 31;
    c->EnvHolding = 0;
    SetEnvVolume(c);
  }
}

int32_t PsgReadRegister(const PsgChip* c, int32_t reg) {
  return reg >= 0 && reg < kPsgRegCount ? c->Regs[reg] : 0;
}

void PsgSetEffectsChip(PsgChip* c, float dcCut, float saturation, int32_t bits) {
  chipshape::SetEffects(c, dcCut, saturation, bits);
}

float PsgShapeSample(PsgChip* c, int32_t sum) {
  float v = static_cast<float>(sum);
  if (PsgFilterPorts.Output) v = PsgFilterPorts.Output(c, v);
  if (c->BitDepth >= 1 && c->BitDepth <= 15) v = static_cast<float>(static_cast<int32_t>(v) & DepthMask(c->BitDepth));
  v = chipshape::DcSat(c, v);
  if (c->PostMode == 1 && PsgFilterPorts.Post) v = PsgFilterPorts.Post(c, v);
  c->DcLast = v;
  return v;
}

void PsgQueueWriteChip(PsgChip* c, int32_t reg, int32_t value) {
  // A register number beyond a byte stays out of range rather than wrapping onto 0-15.
  const uint8_t r = reg >= 0 && reg <= 0xFF ? static_cast<uint8_t>(reg) : 0xFF;
  RegQueueWrite<kQueueFormShared>(c->Queue, RegByteEntry{r, static_cast<uint8_t>(value)},
                                  [c](const RegByteEntry& e) { return ApplyEntry(c, e); });
}

void PsgQueueDrainChip(PsgChip* c) {
  RegQueueDrain<kQueueFormShared>(c->Queue, [c](const RegByteEntry& e) { return ApplyEntry(c, e); });
}

void PsgSetClockChip(PsgChip* c, int32_t clock) {
  if (clock <= 0 || c->Rate <= 0) return;
  c->Clock = clock;
  if (!c->Resample) {
    c->Step = (int64_t{c->Rate} << kStepShift) / clock;
    if (c->Step < 1) c->Step = 1;
  } else {
    c->Step = kPsgSampleUnits;
    chipshape::SizeBuffer(c);
    const int32_t chipRate = clock / kPsgClockDivider;
    const int32_t kind =
        clock == kLinearClock && c->Rate > kLinearRateLimit ? kResampLinear : kResampSpline;
    if (chipRate > 0 && c->Buffer)
      ResampSetup(kind, &c->Conv, c->Buffer, chipRate, c->Rate, kConvPoints, 1.0f, 0);
    if (PsgFilterPorts.Setup) {
      if (c->PostMode == 2) PsgFilterPorts.Setup(c, 2, c->Rate, clock / 16);
      else PsgFilterPorts.Setup(c, c->PostMode, chipRate, c->Rate / 2);
    }
  }
  DerivePeriods(c);
}

void PsgResetChip(PsgChip* c) {
  c->EnvCount = c->EnvHold = c->EnvAlternate = c->EnvAttack = c->EnvHolding = 0;
  c->Noise = kPsgNoiseReset;
  for (int ch = 0; ch < kPsgTones; ch++) c->ToneOut[ch] = 0;
  c->NoiseOut = 0xFF;
  RegQueueClear(c->Queue);
  RegQueueSetRate(c->Queue, 0, kOpmQueueStepDividend);
  for (int32_t r = 0; r <= kPsgRegShape; r++) PsgWriteRegister(c, r, 0);
}

void PsgInitChip(PsgChip* c, int32_t clock, int32_t rate, bool resample) {
  std::free(c->Buffer);
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->Rate = rate;
  c->Resample = resample ? 1 : 0;
  if (resample) {
    const int32_t chipRate = clock / kPsgClockDivider;
    c->PostMode = rate < chipRate ? 1 : (rate > chipRate ? 2 : 0);
  }
  c->Step = kPsgSampleUnits;
  PsgSetClockChip(c, clock);
  PsgBuildVolumeTable(c, 0);
  PsgResetChip(c);
  PsgSetEffectsChip(c, 0, 0, 0);
}

void PsgRenderChip(PsgChip* c, int16_t** out, int32_t samples) {
  if (!out || !*out || samples <= 0) return;
  if (c->Rate <= 0 || c->Clock <= 0) std::memset(*out, 0, sizeof(int16_t) * static_cast<size_t>(samples));
  else if (c->Resample) RenderResampled(c, *out, samples);
  else RenderDirect(c, *out, samples);
  *out += samples;
}

void PsgFreeChip(PsgChip* c) { chipshape::FreeBuffer(c); }

int PsgInit(int32_t chip, const char*, int32_t clock, int32_t rate, int32_t, PsgPortReadFn portARead,
            PsgPortReadFn portBRead, PsgPortWriteFn portAWrite, PsgPortWriteFn portBWrite,
            int32_t resample) {
  if (!ChipIndexOk(chip)) return 0;
  PsgChip* c = &PsgChips[chip];
  PsgInitChip(c, clock, rate, resample != 0);
  c->PortARead = portARead;
  c->PortBRead = portBRead;
  c->PortAWrite = portAWrite;
  c->PortBWrite = portBWrite;
  return 0;
}

void PsgSetClock(int32_t chip, int32_t clock) {
  if (ChipIndexOk(chip)) PsgSetClockChip(&PsgChips[chip], clock);
}
void PsgReset(int32_t chip) {
  if (ChipIndexOk(chip)) PsgResetChip(&PsgChips[chip]);
}
void PsgQueueWrite(int32_t chip, int32_t reg, int32_t value) {
  if (ChipIndexOk(chip)) PsgQueueWriteChip(&PsgChips[chip], reg, value);
}
void PsgQueueDrain(int32_t chip) {
  if (ChipIndexOk(chip)) PsgQueueDrainChip(&PsgChips[chip]);
}
void PsgPortWrite(int32_t chip, int32_t port, int32_t value) {
  if (!ChipIndexOk(chip)) return;
  PsgChip* c = &PsgChips[chip];
  if ((port & 1) == 0) c->Latch = value & 15;
  else PsgQueueWriteChip(c, c->Latch, value);
}
int32_t PsgPortRead(int32_t chip) {
  return ChipIndexOk(chip) ? PsgReadRegister(&PsgChips[chip], PsgChips[chip].Latch) : 0;
}
void PsgRender(int32_t chip, int16_t** out, int32_t samples) {
  if (ChipIndexOk(chip)) PsgRenderChip(&PsgChips[chip], out, samples);
}
void PsgSetLevel(int32_t chip, int32_t, int32_t level) {
  if (ChipIndexOk(chip)) PsgBuildVolumeTable(&PsgChips[chip], level);
}
void PsgSetEffects(int32_t chip, float dcCut, float, float saturation, int32_t bits) {
  if (ChipIndexOk(chip)) PsgSetEffectsChip(&PsgChips[chip], dcCut, saturation, bits);
}
void PsgFree(int32_t chip) {
  if (ChipIndexOk(chip)) PsgFreeChip(&PsgChips[chip]);
}
