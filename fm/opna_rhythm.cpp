// YM2608 rhythm voices (ADPCM-A from the built-in image) and DELTA-T voice (ADPCM from the
// sample memory). Every memory read is bounded by the size of what it reads.
#include "fm/opna_rhythm.h"

#include <algorithm>

namespace {

// ADPCM-A step sizes and the step-index change (in sixteenths) by the nibble's magnitude.
constexpr int32_t kAdpcmAStep[kAdpcmASteps] = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,   55,   60,   66,   73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230,  253,  279,  307,  337,  371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
constexpr int32_t kAdpcmAIndexChange[8] = {-16, -16, -16, -16, 32, 80, 112, 144};
// DELTA-T decoder: value change and step scale (/64) by nibble.
constexpr int32_t kDeltaTB1[16] = {1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15};
constexpr int32_t kDeltaTB2[16] = {57, 57, 57, 57, 77, 102, 128, 153, 57, 57, 57, 57, 77, 102, 128, 153};
constexpr int32_t kDeltaTStepMin = 127, kDeltaTStepMax = 24576;
constexpr uint32_t kDeltaTAddressMask = 0x1FFFFFF;
constexpr uint32_t kRhythmAddressMask = 0x1FFFFF;  // voices compare 21 address bits

int32_t AdpcmATable[kAdpcmASteps * 16];
// The step index after each nibble, clamped once here so the decode loop has no clamp.
int16_t AdpcmANext[kAdpcmASteps * 16];

// The sums by target always hold the outputs of the playing voices: every change of a voice's
// output, target or playing flag goes through these two.
void VoiceOut(OpnaRhythm& r, RhythmVoice& v, int32_t out) {
  if (v.Playing) r.Sum[v.Target & 3] += out - v.Out;
  v.Out = out;
}

void VoiceStop(OpnaRhythm& r, RhythmVoice& v) {
  if (v.Playing) r.Sum[v.Target & 3] -= v.Out;
  v.Playing = 0;
}

void VoiceVolume(OpnaRhythm& r, RhythmVoice& v) {
  const int32_t level = r.TotalLevel + v.Level;
  if (level < 63) {
    v.Mul = static_cast<uint8_t>(15 - (level & 7));
    v.Shift = static_cast<uint8_t>((level >> 3) + 1);
  } else {
    v.Mul = 0;
    v.Shift = 0;
  }
  VoiceOut(r, v, ((v.Value * v.Mul) >> v.Shift) & ~3);
}

uint32_t RhythmStep(double freqbase) { return static_cast<uint32_t>(65536.0 * freqbase / 3.0); }

}  // namespace

void RhythmTablesBuild() {
  for (int32_t s = 0; s < kAdpcmASteps; s++)
    for (int32_t d = 0; d < 16; d++) {
      const int32_t v = (2 * (d & 7) + 1) * kAdpcmAStep[s] / 8;
      AdpcmATable[s * 16 + d] = (d & 8) ? -v : v;
      AdpcmANext[s * 16 + d] = static_cast<int16_t>(
          std::clamp(s * 16 + kAdpcmAIndexChange[d & 7], 0, kAdpcmAStepMax));
    }
}

void RhythmReset(OpnaRhythm& r, double freqbase) {
  const uint8_t* rom = r.Rom;
  const uint32_t romSize = r.RomSize;
  r = OpnaRhythm{};
  r.Rom = rom;
  r.RomSize = romSize;
  r.TotalLevel = 0x3F;
  const uint32_t step = RhythmStep(freqbase);
  for (int32_t i = 0; i < kRhythmVoices; i++) {
    RhythmVoice& v = r.Voice[i];
    v.EndBit = static_cast<uint8_t>(1 << i);
    v.Step = i < 4 ? step : step / 2;  // tom and rim shot run at half until their first key on
    v.Start = kRhythmStart[i];
    v.End = kRhythmEnd[i];
    v.Target = kOutCentre;
  }
}

void RhythmWrite(OpnaRhythm& r, int32_t reg, int32_t value, double freqbase) {
  reg &= 0x0F;
  value &= 0xFF;
  r.Regs[reg] = static_cast<uint8_t>(value);
  if (reg == 0x00) {
    for (int32_t i = 0; i < kRhythmVoices; i++) {
      if (!(value & (1 << i))) continue;
      RhythmVoice& v = r.Voice[i];
      VoiceStop(r, v);
      if (value & 0x80) continue;
      v.Step = RhythmStep(freqbase);
      v.Address = v.Start * 2;
      v.Phase = 0;
      v.Value = 0;
      v.StepIndex = 0;
      v.Out = 0;
      v.Playing = (r.Rom && v.Start < r.RomSize) ? 1 : 0;
      // The address counts up from the start and ends where its low 21 bits meet the end's;
      // an end below the start is never met, and the image's end stops the voice in any case.
      const uint32_t end = (v.End * 2) & kRhythmAddressMask;
      v.Stop = end >= v.Address ? std::min(end, r.RomSize * 2) : r.RomSize * 2;
    }
  } else if (reg == 0x01) {
    r.TotalLevel = static_cast<uint8_t>(~value & 0x3F);
    for (RhythmVoice& v : r.Voice) VoiceVolume(r, v);
  } else if (reg >= 0x08 && reg < 0x08 + kRhythmVoices) {
    RhythmVoice& v = r.Voice[reg - 0x08];
    v.Level = static_cast<uint8_t>(~value & 0x1F);
    if (v.Playing) {
      r.Sum[v.Target & 3] -= v.Out;
      r.Sum[(value >> 6) & 3] += v.Out;
    }
    v.Target = static_cast<uint8_t>(value >> 6);
    VoiceVolume(r, v);
  }
}

void RhythmRender(OpnaRhythm& r) {
  for (RhythmVoice& v : r.Voice) {
    if (!v.Playing) continue;
    v.Phase += v.Step;
    if (v.Phase < 0x10000) continue;
    uint32_t n = v.Phase >> 16;
    v.Phase &= 0xFFFF;
    bool ended = false;
    while (n--) {
      if (v.Address >= v.Stop) {
        VoiceStop(r, v);
        r.EndReached |= v.EndBit;
        ended = true;
        break;
      }
      int32_t nibble;
      if (v.Address & 1) {
        nibble = v.Byte & 0x0F;
      } else {
        v.Byte = r.Rom[v.Address >> 1];
        nibble = v.Byte >> 4;
      }
      v.Address++;
      const int32_t at = v.StepIndex + nibble;
      v.Value += AdpcmATable[at];
      v.Value = ((v.Value & 0xFFF) ^ 0x800) - 0x800;  // 12 bits signed, wrapping
      v.StepIndex = AdpcmANext[at];
    }
    if (!ended) VoiceOut(r, v, ((v.Value * v.Mul) >> v.Shift) & ~3);
  }
}

void DeltaTReset(OpnaDeltaT& d, double freqbase) {
  const uint8_t* mem = d.Memory;
  const uint32_t size = d.MemorySize;
  d = OpnaDeltaT{};
  d.Memory = mem;
  d.MemorySize = size;
  d.Sums = d.OutSums;
  d.Freqbase = freqbase;
  d.OutputRange = kDeltaTOutputRange;
  d.Shift = kDeltaTShift;
  d.Target = kOutCentre;
  d.DecStep = kDeltaTStepMin;
}

namespace {

void DeltaTStart(OpnaDeltaT& d, int32_t value) {
  d.PortState = static_cast<uint8_t>(value & (kDeltaTPlaying | kDeltaTRepeat));
  d.Address = d.Start * 2;
  d.Phase = 0;
  d.Value = 0;
  d.Out = 0;
  d.Prev = 0;
  d.DecStep = kDeltaTStepMin;
  if (!d.Memory || d.MemorySize == 0) {
    d.PortState = 0;
    return;
  }
  if (d.End >= d.MemorySize) d.End = d.MemorySize - 1;
  if (d.Start >= d.MemorySize) d.PortState = 0;
}

void DeltaTStop(OpnaDeltaT& d) {
  d.PortState = 0;
  d.Out = 0;
  d.Prev = 0;
}

}  // namespace

void DeltaTWrite(OpnaDeltaT& d, int32_t reg, int32_t value) {
  reg &= 0x0F;
  value &= 0xFF;
  if (reg == 0x0E) return;
  d.Regs[reg] = static_cast<uint8_t>(value);
  switch (reg) {
    case 0x00:
      if (value & 0x80) DeltaTStart(d, value);
      else if (value & 0x01) d.PortState = 0;
      break;
    case 0x01: d.Target = static_cast<uint8_t>((value >> 6) & 3); break;
    case 0x02:
    case 0x03: d.Start = static_cast<uint32_t>(d.Regs[3] * 256 + d.Regs[2]) << d.Shift; break;
    case 0x04:
    case 0x05: d.End = (static_cast<uint32_t>(d.Regs[5] * 256 + d.Regs[4]) << d.Shift) + 31; break;
    case 0x09:
    case 0x0A:
      d.DeltaN = static_cast<uint32_t>(d.Regs[10] * 256 + d.Regs[9]);
      d.Step = static_cast<uint32_t>(d.DeltaN * d.Freqbase);
      break;
    case 0x0B: {
      const int32_t old = d.Volume;
      d.Volume = value;
      if (old != 0) d.Out = static_cast<int32_t>(int64_t{d.Out} * value / old);
      break;
    }
    default: break;
  }
}

void DeltaTRender(OpnaDeltaT& d) {
  d.OutSums[0] = d.OutSums[1] = d.OutSums[2] = d.OutSums[3] = 0;
  if (!(d.PortState & kDeltaTPlaying)) return;
  d.Phase += d.Step;
  if (d.Phase >= 0x10000) {
    uint32_t n = d.Phase >> 16;
    d.Phase &= 0xFFFF;
    while (n--) {
      // The end and the memory bound are checked at every nibble: a start above the end, or an
      // end rewritten while playing, stops at the memory's end instead of reading past it.
      if (d.Address == d.End * 2 || (d.Address >> 1) >= d.MemorySize) {
        if (d.PortState & kDeltaTRepeat) {
          d.Address = d.Start * 2;
          d.Value = 0;
          d.DecStep = kDeltaTStepMin;
          d.Prev = 0;
          if ((d.Address >> 1) >= d.MemorySize) {
            DeltaTStop(d);
            return;
          }
        } else {
          DeltaTStop(d);
          return;
        }
      }
      int32_t nibble;
      if (d.Address & 1) {
        nibble = d.Byte & 0x0F;
      } else {
        d.Byte = d.Memory[d.Address >> 1];
        nibble = d.Byte >> 4;
      }
      d.Address = (d.Address + 1) & kDeltaTAddressMask;
      d.Prev = d.Value;
      d.Value = std::clamp(d.Value + kDeltaTB1[nibble] * d.DecStep / 8, -32768, 32767);
      d.DecStep = std::clamp(d.DecStep * kDeltaTB2[nibble] / 64, kDeltaTStepMin, kDeltaTStepMax);
    }
  }
  const int64_t mixed = (int64_t{d.Prev} * (0x10000 - d.Phase) + int64_t{d.Value} * d.Phase) >> 16;
  d.Out = static_cast<int32_t>(mixed * d.Volume);
  d.OutSums[d.Target & 3] += d.Out;
}
