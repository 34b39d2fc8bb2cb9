// OPN-family FM core: shared tables, the three kinds' chip arrays, port logic, timers and the
// per-sample synthesis. The tables come from the family's published behaviour: the level and
// sine tables by formula, the detune, key-code and envelope-rate tables as documented for the
// chips, and the PM table from the documented PM depths.
#include "fm/opn.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "engine/play.h"

// Emulates the FM parts of the YM2203, YM2608 and YM2612 at any output rate. The init calls
// allocate a chip array, build the shared tables and reset the chips, and must come before writes
// and renders. YM2203 writes act at once, while those of the other two pass through a register
// queue that the render drains before each sample. A write changes registers and marks its channel
// dirty; RefreshDirty then derives rates, phase steps and heard levels before the next sample is
// computed. Per sample, the LFO and envelopes advance, the operators are chained by algorithm, and
// the timers step last.
OpnSsgPorts OpnSsg;
OpnChip* OpnChips;
OpnaChip* OpnaChips;
Opn2Chip* Opn2Chips;
int32_t OpnCount, OpnaCount, Opn2Count;

void EmptyHook(int32_t, int32_t, int32_t, int32_t) {}

// The result is in microseconds, the unit of BusyDeadline, which adds TimerBase (seconds) times
// 1000000 to it.
double OpnBusyClock() { return static_cast<double>(EngineClock) * 0.1; }

namespace {

constexpr int32_t kLevelSteps = 256;                     // attenuation steps per octave (6 dB)
constexpr int32_t kLevelShifts = 13;
constexpr int32_t kLevelTableSize = kLevelShifts * 2 * kLevelSteps;  // 6656: beyond is silence
constexpr int32_t kSineSize = 1024;
constexpr int32_t kPhaseFrac = 16;                      // phase counters are 16.16
constexpr int32_t kModShift = 15;                       // an operator output as phase offset
constexpr int32_t kPmSteps = 32, kPmDepths = 8, kPmPatterns = 128;
constexpr uint32_t kFnTableScale = 2048;

// Padded with silence up to the largest index an operator can reach (attenuation 1023, total
// level 1016 and AM 126, plus the largest sine entry), so that the lookup needs no check.
constexpr int32_t kMaxAttenuation = kOpnEnvSilent + 1016 + 126;
// With a silent attenuation of 1023 the sum is 2165, or 17320 after the shift. The largest sine
// entry is 4275, so the highest index is 21595, below the 21720 entries here. Raising any level
// range means enlarging this bound too.
constexpr int32_t kLevelTablePadded = (kMaxAttenuation << 3) + 2 * 2200;
// Even entries are positive and odd ones negative. Entries past kLevelTableSize are never filled
// and stay zero from static initialisation, which makes them the silent padding.
int16_t LevelTable[kLevelTablePadded];
uint16_t SineTable[kSineSize];
int32_t PmTable[kPmPatterns][kPmDepths][kPmSteps];
bool TablesBuilt;

int32_t DefaultRateOpna = kOpnDefaultQueueRate;
int32_t DefaultRateOpn2 = kOpnDefaultQueueRate;

// Detune as added to the chip's frequency (F-number << block >> 1), by key code, for DT 1-3.
constexpr uint8_t kDetune[3][32] = {
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
    {1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16, 16, 16},
    {2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22, 22, 22, 22},
};

// Envelope increments: 19 rows of 8 counter phases. Rows 0-3 serve rates 2-47 by rate & 3,
// rows 4-15 rates 48-59, row 16 rates 60-63, row 17 the instant attack, row 18 frozen rates.
constexpr uint8_t kEgInc[19][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2},
    {2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 4, 2, 2, 2, 4}, {2, 4, 2, 4, 2, 4, 2, 4}, {2, 4, 4, 4, 2, 4, 4, 4},
    {4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 8, 4, 4, 4, 8}, {4, 8, 4, 8, 4, 8, 4, 8}, {4, 8, 8, 8, 4, 8, 8, 8},
    {8, 8, 8, 8, 8, 8, 8, 8}, {16, 16, 16, 16, 16, 16, 16, 16}, {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr int32_t kEgRowFrozen = 18;

// Rates run 0-63. Below 48 the row gives the rhythm within a group of four rates and EgShift gives
// the speed; from 48 up the shift is 0 and the row itself carries larger increments. Rate 50 gives
// row 6.
constexpr uint8_t EgRow(int32_t rate) {
  if (rate < 2) return kEgRowFrozen;
  if (rate < 48) return static_cast<uint8_t>(rate & 3);
  if (rate < 60) return static_cast<uint8_t>(4 + rate - 48);
  return 16;
}
// Each four rates halve the step interval: rate 8 steps on every 512th counter value (shift 9),
// rate 44 on every one (shift 0).
constexpr uint8_t EgShift(int32_t rate) { return rate < 48 ? static_cast<uint8_t>(11 - (rate >> 2)) : 0; }

// Peak PM deviation in cents by PMS (documented depths).
constexpr double kPmCents[kPmDepths] = {0, 3.4, 6.7, 10, 14, 20, 40, 80};
// Right shifts applied to the LFO's AM value of 0-126: 8 removes it entirely, 3 leaves at most 15,
// 1 at most 63, and 0 the full depth.
constexpr int32_t kAmsShift[4] = {8, 3, 1, 0};
// FM samples per LFO step at the chip's own rate. The LFO has 128 steps, so the first setting
// takes 108 * 128 = 13824 samples for a full cycle.
constexpr int32_t kLfoDivider[8] = {108, 77, 71, 67, 62, 44, 8, 5};
constexpr int32_t kFmPrescaler[4] = {24, 24, 72, 36};
constexpr int32_t kSsgDivider[4] = {1, 1, 4, 2};
constexpr int32_t kYm2612Prescaler = 144;

// Runs once per process, since the tables do not depend on clock or rate. Rate-dependent tables
// belong to the chip and come from SetPrescaler.
void TablesBuild() {
  if (TablesBuilt) return;
  for (int32_t x = 0; x < kLevelSteps; x++) {
    const double m = std::floor(65536.0 / std::pow(2.0, (x + 1) / 256.0));
    // Rounds to 11 bits and then scales by 4. For x = 0: 65358 >> 4 = 4084, halved to 2042, stored
    // as 8168, which is the loudest output an operator can give.
    int32_t n = static_cast<int32_t>(m) >> 4;
    n = (n & 1) ? (n >> 1) + 1 : n >> 1;
    n <<= 2;
    for (int32_t i = 0; i < kLevelShifts; i++) {
      // Every further 512 entries are one octave of attenuation, so the value is just shifted down
      // by one more bit.
      LevelTable[2 * x + 512 * i] = static_cast<int16_t>(n >> i);
      LevelTable[2 * x + 1 + 512 * i] = static_cast<int16_t>(-(n >> i));
    }
  }
  for (int32_t i = 0; i < kSineSize; i++) {
    // The half-step offset of 2i + 1 keeps the sine away from zero, where the logarithm below
    // would be infinite.
    const double m = std::sin((2 * i + 1) * std::numbers::pi / kSineSize);
    const double o = 8.0 * std::log2(1.0 / std::fabs(m)) * 32.0;
    int32_t n = static_cast<int32_t>(2.0 * o);
    n = (n & 1) ? (n >> 1) + 1 : n >> 1;
    // Bit 0 carries the sign. Added to an even attenuation, it picks the negative twin in
    // LevelTable, so OpOut needs no branch for the lower half wave.
    SineTable[i] = static_cast<uint16_t>(2 * n + (m < 0.0 ? 1 : 0));
  }
  // PM: F-number bits 4-10 each contribute their share of the depth; 8 rising steps of the
  // quarter wave, mirrored for the falling quarter and negated for the lower half.
  for (int32_t f = 0; f < kPmPatterns; f++)
    for (int32_t d = 0; d < kPmDepths; d++) {
      // Cents become a relative frequency change. At 80 cents this is about 0.0473, so F-number
      // bit 10 (1024) contributes 48 at the peak step s = 7 and 6 at s = 0. Each bit's share is
      // truncated before it is summed.
      const double frac = std::pow(2.0, kPmCents[d] / 1200.0) - 1.0;
      for (int32_t s = 0; s < 8; s++) {
        int32_t sum = 0;
        for (int32_t b = 0; b < 7; b++)
          if (f & (1 << b)) sum += static_cast<int32_t>(std::ldexp(frac, b + 4) * (s + 1) / 8.0);
        PmTable[f][d][s] = sum;
        PmTable[f][d][15 - s] = sum;
        PmTable[f][d][16 + s] = -sum;
        PmTable[f][d][31 - s] = -sum;
      }
    }
  RhythmTablesBuild();
  TablesBuilt = true;
}

// ---- frequency, rates, prescaler ----

uint8_t KeyCode(uint32_t blockFnum) {
  // The key code is the block times 4 plus two bits taken from the top four F-number bits. Block 4
  // with F-number 1200 has bits 10 and 7 set, giving 16 + 2 + 1 = 19. It indexes the detune table
  // and drives key scaling.
  const uint32_t block = (blockFnum >> 11) & 7;
  const uint32_t f = blockFnum & 0x7FF;
  const uint32_t f11 = (f >> 10) & 1, f10 = (f >> 9) & 1, f9 = (f >> 8) & 1, f8 = (f >> 7) & 1;
  const uint32_t n3 = (f11 & (f10 | f9 | f8)) | ((f11 ^ 1) & f10 & f9 & f8);
  return static_cast<uint8_t>((block << 2) | (f11 << 1) | n3);
}

// Turns the rate registers, stored doubled, into shift and row pairs for the given key code. It
// must run again whenever a rate, the key scaling or the pitch changes, followed by EgSelect,
// because the operator steps from a copy of the current pair.
void SlotRates(OpnSlot& s, uint8_t kc) {
  s.Ksr = static_cast<uint8_t>(kc >> s.Ks);
  auto set = [&](uint8_t reg, uint8_t& shift, uint8_t& row) {
    // A zero register stays at rate 0 whatever the key scaling adds, so that stage remains frozen.
    // Other sums are capped at 63, the last rate EgRow knows.
    const int32_t r = reg ? std::min<int32_t>(reg + s.Ksr, 63) : 0;
    shift = EgShift(r);
    row = EgRow(r);
  };
  set(s.Ar, s.ShiftAr, s.RowAr);
  set(s.Dr, s.ShiftDr, s.RowDr);
  set(s.Sr, s.ShiftSr, s.RowSr);
  set(s.Rr, s.ShiftRr, s.RowRr);
  // An attack this fast gets the row whose increment makes EgSlot jump to full level. The test on
  // Ar keeps a zero attack rate frozen.
  if (s.Ar && s.Ar + s.Ksr >= 62) s.RowAr = 17;
}

// The current stage's rate, looked up once per stage change instead of once per step.
void EgSelect(OpnSlot& s) {
  // Starts from the frozen row, which is what an operator that is off keeps. Call this after any
  // change of State or of the stage's rates, or the envelope goes on at the old speed.
  uint8_t shift = 0, row = kEgRowFrozen;
  switch (s.State) {
    case kOpnEgAttack: shift = s.ShiftAr; row = s.RowAr; break;
    case kOpnEgDecay: shift = s.ShiftDr; row = s.RowDr; break;
    case kOpnEgSustain: shift = s.ShiftSr; row = s.RowSr; break;
    case kOpnEgRelease: shift = s.ShiftRr; row = s.RowRr; break;
    default: break;
  }
  s.EgShift = shift;
  s.EgRow = row;
  // The envelope counter must have these low bits clear for a step to be due.
  s.EgMask = (1u << shift) - 1;
}

uint32_t SlotIncr(const OpnChip& c, const OpnSlot& s, uint32_t blockFnum, uint8_t kc, int32_t pm) {
  const uint32_t block = (blockFnum >> 11) & 7;
  // The vibrato offset can push the F-number past either end of the table, so it is clamped before
  // the lookup.
  const int32_t fnum = std::clamp(static_cast<int32_t>(blockFnum & 0x7FF) + pm, 0, kOpnFreqTableSize - 1);
  // The table holds the step for block 7 and lower blocks shift it down. Detune comes after that
  // shift, so it does not scale with the block. F-number 1200 in block 4 at Freqbase 1 gives
  // 2457600 >> 3 = 307200; multiple 1 (Mul2 = 2) makes it 614400, or 9.375 sine entries per
  // sample.
  int32_t fc = static_cast<int32_t>(c.FnTable[fnum] >> (7 - block)) + c.Detune[s.Dt][kc];
  // A negative detune on a very low note could drop below zero, which the unsigned cast would turn
  // into an enormous step.
  if (fc < 0) fc = 0;
  return static_cast<uint32_t>(fc) * s.Mul2;
}

// Either of the two top mode bits gives channel 3 separate operator frequencies; the CSM key-on in
// TimersStep looks at bit 7 alone.
bool Ch3Special(const OpnChip& c) { return (c.Mode & 0xC0) != 0; }

void ChannelRefresh(OpnChip& c, int32_t ch) {
  OpnChannel& k = c.Ch[ch];
  k.Dirty = 0;
  // No LFO index is -1, so the next modulated sample rebuilds the kept phase steps from the new
  // pitch.
  k.PmIndex = -1;
  k.Kc = KeyCode(k.BlockFnum);
  const bool special = ch == 2 && Ch3Special(c);
  for (int32_t i = 0; i < kOpnSlots; i++) {
    OpnSlot& s = k.Slot[i];
    // In special mode the first three register slots take their own F-numbers, while slot 3
    // (operator 4) stays on the channel's. PmIncrements makes the same choice, and the two must
    // agree.
    const uint32_t bf = (special && i < 3) ? c.Ch3.BlockFnum[i] : k.BlockFnum;
    const uint8_t kc = (special && i < 3) ? KeyCode(bf) : k.Kc;
    SlotRates(s, kc);
    EgSelect(s);
    s.Incr = SlotIncr(c, s, bf, kc, 0);
  }
}

void EgOutUpdate(OpnChip& c);

// After applied writes: frequencies and rates of the changed channels, every heard level.
void RefreshDirty(OpnChip& c) {
  for (int32_t ch = 0; ch < kOpnMaxChannels; ch++)
    if (c.Ch[ch].Dirty) ChannelRefresh(c, ch);
  // Runs even when no channel is dirty, because total level and SSG-type writes change the heard
  // level without setting Dirty.
  EgOutUpdate(c);
}

// Derives everything that depends on clock, rate and prescaler. Freqbase is the chip's FM sample
// rate over the output rate: a clock of 4000000 with divider 72 gives 55555.6 Hz, so at 44100 Hz
// it is about 1.26. A zero rate or clock leaves it 0, which the renders treat as stopped.
void SetPrescaler(OpnChip& c) {
  int32_t fm = kYm2612Prescaler, ssg = 0;
  // A PreDivider of 0 marks the YM2612, which has a fixed divider and no prescaler.
  if (c.PreDivider) {
    fm = kFmPrescaler[c.PrescalerSel & 3] * c.PreDivider;
    ssg = kSsgDivider[c.PrescalerSel & 3] * c.PreDivider;
  }
  const int32_t timer = fm;
  double fb = c.Rate ? static_cast<double>(c.Clock) / c.Rate / fm : 0.0;
  // An output rate rounded to whole hertz misses the chip's rate by a hair. Snapping to exactly
  // 0.5 or 1 keeps the truncated table entries below from coming out one too low.
  if (fb >= 0.499985 && fb <= 0.500025) fb = 0.5;
  if (fb >= 0.99995 && fb <= 1.00005) fb = 1.0;
  c.Freqbase = fb;
  c.TimerDec = static_cast<int32_t>(fb * kOpnTimerUnit);
  c.EgTimerStep = static_cast<int32_t>(fb * 65536.0);
  // Seconds per FM sample, handed to the timer handlers as the length of one count.
  c.TimerBase = c.Clock ? 1.0 / (static_cast<double>(c.Clock) / timer) : 0.0;
  if (ssg && (c.Type & kOpnFlagSsg) && OpnSsg.SetClock)
    OpnSsg.SetClock(c.Index, static_cast<int32_t>(int64_t{c.Clock} * 2 / ssg));
  for (int32_t d = 0; d < 4; d++)
    for (int32_t kc = 0; kc < 32; kc++) {
      const int32_t v = d ? static_cast<int32_t>(kDetune[d - 1][kc] * 32 * fb) : 0;
      c.Detune[d][kc] = v;
      // Detune settings 4-7 mirror 0-3 with the sign reversed, so the 3-bit register field indexes
      // the table directly.
      c.Detune[d + 4][kc] = -v;
    }
  for (int32_t i = 0; i < kOpnFreqTableSize; i++)
    c.FnTable[i] = static_cast<uint32_t>(i * fb * kFnTableScale);
  for (int32_t n = 0; n < 8; n++) c.LfoSteps[n] = static_cast<uint32_t>(16777216.0 * fb / kLfoDivider[n]);
  // Phase steps held in the operators were computed from the old tables.
  for (OpnChannel& k : c.Ch) k.Dirty = 1;
}

// ---- IRQ, timers ----

void IrqUpdate(OpnChip& c) {
  const uint8_t line = (c.Status & c.IrqMask) ? 1 : 0;
  // The handler hears about changes of the line, not about every flag set or cleared while the
  // line stays as it is.
  if (line == c.Irq) return;
  c.Irq = line;
  if (c.IrqHandler) c.IrqHandler(c.Index, line);
}

void StatusSet(OpnChip& c, uint8_t bits) {
  c.Status |= bits;
  IrqUpdate(c);
}

// Periods in FM samples: timer A set to 1000 lasts 24, and timer B set to 200 lasts 56 * 16 = 896.
int32_t TimerACounts(const OpnChip& c) { return 1024 - c.Ta; }
int32_t TimerBCounts(const OpnChip& c) { return (256 - c.Tb) * 16; }

// Key holds one bit per source, 1 for register 0x28 and 2 for CSM. The note restarts only when no
// source held it before, so a repeated key-on leaves a sounding operator alone.
void KeyOn(OpnSlot& s, uint8_t bit) {
  if (!s.Key) {
    s.Phase = 0;
    // With the SSG type enabled (8) and its attack bit (4) set, the envelope starts inverted.
    s.SsgInv = (s.Ssg & 0x0C) == 0x0C ? 1 : 0;
    s.SsgHeld = 0;
    // the rates of this very write batch may not be refreshed yet: judge the attack from the registers
    if (s.Ar && s.Ar + s.Ksr >= 62) {
      s.Volume = 0;
      s.State = s.Sl == 0 ? kOpnEgSustain : kOpnEgDecay;
    } else {
      s.State = kOpnEgAttack;
    }
    EgSelect(s);
  }
  s.Key |= bit;
}

void KeyOff(OpnSlot& s, uint8_t bit) {
  if (!s.Key) return;
  s.Key &= static_cast<uint8_t>(~bit);
  // The other source still holds the key, so the note goes on.
  if (s.Key) return;
  if (s.State == kOpnEgOff) return;
  // Release runs without inversion, so an inverted level is first turned into the one being heard;
  // otherwise the volume would jump at key-off.
  if ((s.Ssg & 0x08) && s.SsgInv) s.Volume = (kOpnSsgEgCentre - s.Volume) & 0x3FF;
  s.SsgInv = 0;
  s.State = kOpnEgRelease;
  EgSelect(s);
}

void CsmKeyOn(OpnChip& c) {
  for (OpnSlot& s : c.Ch[2].Slot) KeyOn(s, 2);
  c.CsmKeyed = 1;
}

void TimersStep(OpnChip& c) {
  // A CSM key-on lasts until the next call, one sample later. The key-off stands before the
  // handler test so that it is carried out in either timer mode.
  if (c.CsmKeyed) {
    for (OpnSlot& s : c.Ch[2].Slot) KeyOff(s, 2);
    c.CsmKeyed = 0;
    EgOutUpdate(c);
  }
  if (c.TimerHandler) return;
  const int32_t dec = c.TimerDec;
  // A count of zero means stopped. Counts are scaled by kOpnTimerUnit and fall by Freqbase units
  // per output sample, so a period keeps its real length at any output rate.
  if (c.TaCount) {
    c.TaCount -= dec;
    if (c.TaCount <= 0) {
      // The enable bit governs only the flag. The timer reloads and CSM keys the channel whether
      // or not the flag is enabled.
      if (c.Mode & 0x04) StatusSet(c, 0x01);
      c.TaCount = TimerACounts(c) * kOpnTimerUnit;
      if (c.Mode & 0x80) {
        CsmKeyOn(c);
        EgOutUpdate(c);
      }
    }
  }
  if (c.TbCount) {
    c.TbCount -= dec;
    if (c.TbCount <= 0) {
      if (c.Mode & 0x08) StatusSet(c, 0x02);
      c.TbCount = TimerBCounts(c) * kOpnTimerUnit;
    }
  }
}

// After each output sample: the CSM key-off and the self-counted timers. Most samples have neither
// (timers under a handler, or stopped), and return here.
inline void TimersAdvance(OpnChip& c) {
  if (c.CsmKeyed || (!c.TimerHandler && (c.TaCount | c.TbCount) != 0)) TimersStep(c);
}

// Without a handler the new value waits for the next reload in TimersStep. With one, a running
// timer is handed its new period at once; a stopped timer is left alone.
void TimerReload(OpnChip& c, int32_t timer) {
  // a running timer under a handler whose value was rewritten
  if (!c.TimerHandler) return;
  if (timer == 0 && c.TaCount) c.TimerHandler(c.Index, 0, TimerACounts(c), c.TimerBase);
  if (timer == 1 && c.TbCount) c.TimerHandler(c.Index, 1, TimerBCounts(c), c.TimerBase);
}

// Handles register 0x27. The value 0x15, for example, clears timer A's flag (0x10), enables it
// (0x04) and starts the timer (0x01); as bit 1 is clear, it also stops timer B.
void ModeWrite(OpnChip& c, int32_t v) {
  const bool special = Ch3Special(c);
  c.Mode = static_cast<uint32_t>(v);
  // Entering or leaving special mode changes which F-numbers the first three slots use.
  if (Ch3Special(c) != special) c.Ch[2].Dirty = 1;
  if (v & 0x20) c.Status &= static_cast<uint8_t>(~0x02);
  if (v & 0x10) c.Status &= static_cast<uint8_t>(~0x01);
  IrqUpdate(c);
  if (v & 0x02) {
    // Setting the load bit of a running timer does not restart it. Under a handler the count is
    // not stepped and merely marks the timer as running.
    if (c.TbCount == 0) {
      c.TbCount = TimerBCounts(c) * kOpnTimerUnit;
      if (c.TimerHandler) c.TimerHandler(c.Index, 1, TimerBCounts(c), c.TimerBase);
    }
  } else if (c.TbCount) {
    c.TbCount = 0;
    // A count of 0 tells the handler to stop the timer.
    if (c.TimerHandler) c.TimerHandler(c.Index, 1, 0, c.TimerBase);
  }
  if (v & 0x01) {
    if (c.TaCount == 0) {
      c.TaCount = TimerACounts(c) * kOpnTimerUnit;
      if (c.TimerHandler) c.TimerHandler(c.Index, 0, TimerACounts(c), c.TimerBase);
    }
  } else if (c.TaCount) {
    c.TaCount = 0;
    if (c.TimerHandler) c.TimerHandler(c.Index, 0, 0, c.TimerBase);
  }
}

// ---- registers ----

// Mode registers 0x20-0x2F (without the kind-specific 0x29, 0x2A, 0x2B).
void ModeRegWrite(OpnChip& c, int32_t r, int32_t v) {
  EmptyHook(0, 0, 0, 0);
  switch (r) {
    case 0x22:
      if (!(c.Type & kOpnFlagLfo)) break;
      c.LfoEnable = (v & 0x08) ? 1 : 0;
      c.LfoStep = c.LfoSteps[v & 7];
      // ChannelCompute adds LfoAm without looking at LfoEnable, so a stopped LFO must leave it at
      // zero.
      if (!c.LfoEnable) {
        c.LfoCounter = 0;
        c.LfoAm = 0;
        c.LfoPmIndex = 0;
      }
      break;
    case 0x24:
      // The high 8 bits of a 10-bit value: writing 250 here and 0 to register 0x25 gives 1000.
      c.Ta = (c.Ta & 3) | ((v & 0xFF) << 2);
      TimerReload(c, 0);
      break;
    case 0x25:
      c.Ta = (c.Ta & 0x3FC) | (v & 3);
      TimerReload(c, 0);
      break;
    case 0x26:
      c.Tb = static_cast<uint8_t>(v);
      TimerReload(c, 1);
      break;
    case 0x27: ModeWrite(c, v & 0xFF); break;
    case 0x28: {
      // Values 0-2 pick a channel and bit 2 adds three: 0xF5 keys all four operators of index 4,
      // the fifth channel. Value 3 names no channel, and bit 2 is ignored unless the six-channel
      // flag is set.
      int32_t ch = v & 3;
      if (ch == 3) break;
      if (v & 4) {
        if (!(c.Type & kOpnFlagSix)) break;
        ch += 3;
      }
      OpnChannel& k = c.Ch[ch];
      constexpr int32_t kSlotOfBit[4] = {0, 2, 1, 3};  // key bits 4-7 are operators 1, 2, 3, 4
      for (int32_t b = 0; b < 4; b++) {
        if (v & (0x10 << b)) KeyOn(k.Slot[kSlotOfBit[b]], 1);
        else KeyOff(k.Slot[kSlotOfBit[b]], 1);
      }
      break;
    }
    default: break;
  }
}

// Operator and channel registers 0x30-0xB6; upper = channels 4-6.
void OpRegWrite(OpnChip& c, int32_t r, int32_t v, bool upper) {
  EmptyHook(0, 0, 0, 0);
  // The low two bits select the channel, and the value 3 is a gap in the register map. Bits 2-3
  // select the slot in register order, which is operators 1, 3, 2, 4.
  const int32_t cn = r & 3;
  if (cn == 3 || r < 0x30 || r > 0xB6) return;
  const int32_t ch = cn + (upper ? 3 : 0);
  OpnChannel& k = c.Ch[ch];
  OpnSlot& s = k.Slot[(r >> 2) & 3];
  v &= 0xFF;
  switch (r & 0xF0) {
    case 0x30:
      s.Dt = (v >> 4) & 7;
      // The multiple is kept doubled so that setting 0, which means one half, is the whole number
      // 1.
      s.Mul2 = (v & 15) ? (v & 15) * 2u : 1u;
      k.Dirty = 1;
      break;
    // The scale matches the envelope's: 127 becomes 1016. No Dirty is needed, since RefreshDirty
    // recomputes the levels anyway.
    case 0x40: s.Tl = static_cast<uint32_t>(v & 0x7F) << 3; break;
    case 0x50:
      // Stored as the right shift for the key code: setting 0 shifts by 3 and setting 3 by 0, the
      // strongest scaling.
      s.Ks = static_cast<uint8_t>(3 - (v >> 6));
      s.Ar = static_cast<uint8_t>((v & 0x1F) * 2);
      k.Dirty = 1;
      break;
    case 0x60:
      s.AmMask = (v & 0x80) ? ~0u : 0u;
      s.Dr = static_cast<uint8_t>((v & 0x1F) * 2);
      k.Dirty = 1;
      break;
    case 0x70:
      s.Sr = static_cast<uint8_t>((v & 0x1F) * 2);
      k.Dirty = 1;
      break;
    case 0x80:
      // Sustain level in attenuation units of 32: setting 4 is 128, while 15 jumps to 31 * 32 =
      // 992, close to silence.
      s.Sl = ((v >> 4) == 15 ? 31 : (v >> 4)) << 5;
      // The 4-bit setting maps to 2-62, so it is never zero and a released note cannot freeze.
      s.Rr = static_cast<uint8_t>(((v & 15) * 2 + 1) * 2);
      k.Dirty = 1;
      break;
    case 0x90:
      s.Ssg = static_cast<uint8_t>(v & 0x0F);
      if (!(s.Ssg & 0x08)) s.SsgInv = 0;
      break;
    case 0xA0:
      switch (r & 0x0C) {
        case 0x00:
          // Combines the latched block and high bits with the low byte just written. Latch 0x24
          // and value 0xB0 give block 4 and F-number 1200. The pitch changes here alone, so the A4
          // group must be written before the A0 group.
          k.BlockFnum = (static_cast<uint32_t>(c.FnLatch & 0x38) << 8) | (static_cast<uint32_t>(c.FnLatch & 7) << 8) | v;
          k.Dirty = 1;
          break;
        // One latch serves the channels of both banks, so another channel's A4 write in between
        // replaces it.
        case 0x04: c.FnLatch = static_cast<uint8_t>(v & 0x3F); break;
        case 0x08:
          if (upper) break;
          {
            constexpr int32_t kCh3Slot[3] = {1, 0, 2};  // A8 operator 3, A9 operator 1, AA operator 2
            c.Ch3.BlockFnum[kCh3Slot[cn]] =
                (static_cast<uint32_t>(c.Ch3.Latch & 0x38) << 8) | (static_cast<uint32_t>(c.Ch3.Latch & 7) << 8) | v;
            c.Ch[2].Dirty = 1;
          }
          break;
        case 0x0C:
          if (!upper) c.Ch3.Latch = static_cast<uint8_t>(v & 0x3F);
          break;
      }
      break;
    case 0xB0:
      if ((r & 0x0C) == 0x00) {
        k.Algorithm = static_cast<uint8_t>(v & 7);
        const int32_t fb = (v >> 3) & 7;
        // Setting 1 multiplies the sum of operator 1's last two outputs by 128, and setting 7 by
        // 8192. Zero leaves the multiplier 0 and so no feedback.
        k.FbShift = static_cast<uint8_t>(fb ? fb + 6 : 0);
        k.FbMul = fb ? 1 << k.FbShift : 0;
      } else if ((r & 0x0C) == 0x04) {
        // Kinds without the LFO have no pan either, and keep the open masks from the reset.
        if (c.Type & kOpnFlagLfo) {
          c.PanL[ch] = (v & 0x80) ? ~0 : 0;
          c.PanR[ch] = (v & 0x40) ? ~0 : 0;
        }
        k.Ams = static_cast<uint8_t>(kAmsShift[(v >> 4) & 3]);
        k.Pms = static_cast<uint8_t>(v & 7);
        // The kept PM steps were made for the old depth.
        k.PmIndex = -1;
      }
      break;
    default: break;
  }
}

// The address write alone switches the prescaler; no data write is needed. 0x2D and 0x2E each set
// a bit and 0x2F clears both, so 0x2F followed by 0x2D selects entry 2, the one set at reset.
void PrescalerAddress(OpnChip& c, int32_t a) {
  if (!c.PreDivider) return;
  if (a == 0x2D) c.PrescalerSel |= 2;
  else if (a == 0x2E) c.PrescalerSel |= 1;
  else if (a == 0x2F) c.PrescalerSel = 0;
  else return;
  SetPrescaler(c);
}

void SsgWrite(const OpnChip& c, int32_t port, int32_t v) {
  if (OpnSsg.PortWrite) OpnSsg.PortWrite(c.Index, port, v);
}

// YM2203 port logic.
void Ym2203Port(OpnChip& c, int32_t port, int32_t v) {
  v &= 0xFF;
  if ((port & 1) == 0) {
    c.Address = static_cast<uint8_t>(v);
    if (v < 0x10) SsgWrite(c, 0, v);
    PrescalerAddress(c, v);
    return;
  }
  const int32_t a = c.Address;
  if (a < 0x10) SsgWrite(c, 1, v);
  else if (a >= 0x20 && a <= 0x2F) ModeRegWrite(c, a, v);
  else OpRegWrite(c, a, v, false);
  // A data write keeps the chip busy for one FM sample, 18 microseconds at a clock of 4000000 and
  // divider 72. ReadStatus reports it as bit 7.
  c.BusyDeadline = OpnBusyClock() + c.TimerBase * 1000000.0;
}

void OpnaFlagControl(OpnaChip& a, int32_t v) {
  OpnChip& c = a.Fm;
  if (v & 0x80) {
    // With bit 7 set the write only resets flags, sparing bit 3, and leaves the mask as it was.
    c.Status &= 0x08;
  } else {
    a.FlagMask = static_cast<uint8_t>(~(v & 0x1F));
    c.IrqMask = a.IrqEnable & a.FlagMask;
  }
  IrqUpdate(c);
}

// YM2608 port logic.
void Ym2608Port(OpnaChip& a, int32_t port, int32_t v) {
  OpnChip& c = a.Fm;
  v &= 0xFF;
  switch (port & 3) {
    case 0:
      c.Address = static_cast<uint8_t>(v);
      a.Port1 = 0;
      if (v < 0x10) SsgWrite(c, 0, v);
      PrescalerAddress(c, v);
      // Delta-T steps scale with Freqbase, which PrescalerAddress has just changed.
      if (v >= 0x2D && v <= 0x2F) {
        a.DeltaT.Freqbase = c.Freqbase;
        a.DeltaT.Step = static_cast<uint32_t>(a.DeltaT.DeltaN * c.Freqbase);
      }
      break;
    case 1: {
      // Port1 records which bank's address port was written last. Data arriving at the other
      // bank's port is dropped, because the single Address belongs to the first.
      if (a.Port1) break;
      const int32_t r = c.Address;
      if (r < 0x10) {
        SsgWrite(c, 1, v);
      } else if (r < 0x20) {
        RhythmWrite(a.Rhythm, r, v, c.Freqbase);
      } else if (r == 0x29) {
        // Bit 7 opens channels 4-6, for key-ons and for the render through ChannelsOf.
        if (v & 0x80) c.Type |= kOpnFlagSix;
        else c.Type &= static_cast<uint8_t>(~kOpnFlagSix);
        a.IrqEnable = static_cast<uint8_t>(v & 0x1F);
        c.IrqMask = a.IrqEnable & a.FlagMask;
        IrqUpdate(c);
      } else if (r < 0x30) {
        ModeRegWrite(c, r, v);
      } else {
        OpRegWrite(c, r, v, false);
      }
      break;
    }
    case 2:
      c.Address = static_cast<uint8_t>(v);
      a.Port1 = 1;
      break;
    case 3: {
      if (!a.Port1) break;
      const int32_t r = c.Address;
      if (r < 0x10) DeltaTWrite(a.DeltaT, r, v);
      else if (r == 0x10) OpnaFlagControl(a, v);
      else if (r >= 0x30) OpRegWrite(c, r, v, true);
      break;
    }
  }
}

// YM2612 port logic.
void Ym2612Port(Opn2Chip& b, int32_t port, int32_t v) {
  OpnChip& c = b.Fm;
  v &= 0xFF;
  switch (port & 3) {
    case 0:
      c.Address = static_cast<uint8_t>(v);
      b.Port1 = 0;
      break;
    case 1: {
      if (b.Port1) break;
      const int32_t r = c.Address;
      // Unsigned 8-bit samples are centred and scaled to 16 bits: 0x80 becomes 0 and 0xFF becomes
      // 32512.
      if (r == 0x2A) b.DacValue = (v - 128) * 256;
      else if (r == 0x2B) b.DacEnable = static_cast<uint8_t>(v & 0x80);
      else if (r >= 0x20 && r < 0x30) ModeRegWrite(c, r, v);
      else OpRegWrite(c, r, v, false);
      break;
    }
    case 2:
      c.Address = static_cast<uint8_t>(v);
      b.Port1 = 1;
      break;
    case 3:
      if (b.Port1) OpRegWrite(c, c.Address, v, true);
      break;
  }
}

// ---- reset ----

void ResetCommon(OpnChip& c) {
  // Shared by the three resets. The caller sets IrqMask and Type beforehand, since the flags and
  // the upper bank are handled by them.
  c.PrescalerSel = 2;
  SetPrescaler(c);
  if ((c.Type & kOpnFlagSsg) && OpnSsg.Reset) OpnSsg.Reset(c.Index);
  // Clearing the counts first means that ModeWrite finds no running timer, and so makes no stop
  // call to the handler.
  c.TaCount = c.TbCount = 0;
  c.TimerRun = 0;
  ModeWrite(c, 0x30);
  c.EgTimer = 0;
  c.EgCounter = 0;
  c.Status = 0;
  IrqUpdate(c);
  c.LfoCounter = 0;
  c.LfoAm = 0;
  c.LfoPmIndex = 0;
  c.CsmKeyed = 0;
  for (int32_t ch = 0; ch < kOpnMaxChannels; ch++) {
    c.PanL[ch] = c.PanR[ch] = ~0;
    for (OpnSlot& s : c.Ch[ch].Slot) {
      s.State = kOpnEgOff;
      s.Volume = kOpnEnvSilent;
      s.Key = 0;
      EgSelect(s);
    }
    c.Ch[ch].Op1Out[0] = c.Ch[ch].Op1Out[1] = 0;
  }
  const bool six = (c.Type & kOpnFlagSix) != 0;
  if (six)
    for (int32_t r = 0xB4; r <= 0xB6; r++) {
      OpRegWrite(c, r, 0xC0, false);
      OpRegWrite(c, r, 0xC0, true);
    }
  // Going downwards writes the A4 group before the A0 group, so the zero block is latched before
  // the F-numbers take it.
  for (int32_t r = 0xB2; r >= 0x30; r--) {
    OpRegWrite(c, r, 0, false);
    if (six) OpRegWrite(c, r, 0, true);
  }
  for (int32_t r = 0x26; r >= 0x20; r--) ModeRegWrite(c, r, 0);
  LevelReset(c.Level);
  RefreshDirty(c);
}

template <typename Chip>
Chip* ChipAt(Chip* arr, int32_t count, int32_t chip) {
  return (arr && chip >= 0 && chip < count) ? &arr[chip] : nullptr;
}

void QueueReset(OpnChip& c, int32_t rate) {
  RegQueueClear(c.Queue);
  RegQueueSetRate(c.Queue, rate, kOpnQueueStepDividend);
}

template <typename Chip>
Chip* Allocate(Chip*& arr, int32_t& n, int32_t count) {
  // A second init without a shutdown is refused, as is an empty one; both make the init call
  // return -1.
  if (arr || count <= 0) return nullptr;
  TablesBuild();
  // Zeroed memory gives the chips null handlers and empty state before Setup fills them in.
  // Shutdown releases it with free.
  arr = static_cast<Chip*>(std::calloc(static_cast<size_t>(count), sizeof(Chip)));
  if (!arr) return nullptr;
  n = count;
  return arr;
}

void Setup(OpnChip& c, int32_t index, uint8_t type, uint8_t preDiv, int32_t clock, int32_t rate,
           OpnTimerFn timer, OpnIrqFn irq) {
  c.Index = static_cast<uint8_t>(index);
  c.Type = type;
  c.PreDivider = preDiv;
  c.Clock = clock;
  c.Rate = rate;
  c.TimerHandler = timer;
  c.IrqHandler = irq;
}

template <typename Chip>
int Shutdown(Chip*& arr, int32_t& n) {
  NullHook();
  if (!arr) return 0;
  std::free(arr);
  // Clearing pointer and count makes a later shutdown harmless, lets init run again, and makes
  // ChipAt turn down every index.
  arr = nullptr;
  n = 0;
  return 0;
}

// ---- per-sample synthesis ----

// att: the attenuation times 8, the level table's row (EgOut and AM come so scaled).
inline int32_t OpOut(uint32_t phase, int32_t pm, uint32_t att) {
  // The sum wraps as unsigned, so a negative modulation simply moves back around the sine. At the
  // wave's peak the sine entry is 0: attenuation 0 reads 8168, and attenuation 64 (row 512) reads
  // half of it, 4084.
  return LevelTable[att + SineTable[((phase + static_cast<uint32_t>(pm)) >> kPhaseFrac) & (kSineSize - 1)]];
}

inline uint32_t SlotAtt(const OpnSlot& s, uint32_t am) { return s.EgOut + (am & s.AmMask); }

// The attenuation as heard: SSG inversion applied, total level added.
inline uint32_t SlotHeard(const OpnSlot& s) {
  int32_t v = s.Volume;
  // Release and off are left out because KeyOff has already folded the inversion into Volume.
  if ((s.Ssg & 0x08) && s.SsgInv && s.State > kOpnEgRelease) v = (kOpnSsgEgCentre - v) & 0x3FF;
  return static_cast<uint32_t>(v) + s.Tl;
}

// Every operator's heard attenuation: after applied writes and CSM keys (the envelope steps
// update their own operator).
void EgOutUpdate(OpnChip& c) {
  for (OpnChannel& k : c.Ch)
    for (OpnSlot& s : k.Slot) s.EgOut = SlotHeard(s) << 3;
}

void LfoAdvance(OpnChip& c) {
  if (!c.LfoEnable) return;
  c.LfoCounter += c.LfoStep;
  const int32_t k = static_cast<int32_t>((c.LfoCounter >> 24) & 127);
  // A triangle from 0 to 126 and back: step 63 and step 64 both give 126, and step 127 gives 0.
  // The PM index takes the same position in 32 steps.
  c.LfoAm = k < 64 ? 2 * (k & 63) : 126 - 2 * (k & 63);
  c.LfoPmIndex = k >> 2;
}

void SsgEgCheck(OpnSlot& s) {
  // Turns happen only in decay and sustain, once the level has reached the centre, which serves as
  // the bottom of the SSG-type shapes.
  if (s.Volume < kOpnSsgEgCentre || s.State == kOpnEgAttack || s.State <= kOpnEgRelease) return;
  if (s.Ssg & 0x01) {  // hold
    // This runs again on later ticks, and SsgHeld makes sure that the alternate bit flips the
    // shape just once.
    if (!s.SsgHeld) {
      if (s.Ssg & 0x02) s.SsgInv ^= 1;
      s.SsgHeld = 1;
    }
    // Inverted, the centre is heard as attenuation 0, so the note is held at full level; otherwise
    // it is held silent.
    s.Volume = s.SsgInv ? kOpnSsgEgCentre : kOpnEnvSilent;
    return;
  }
  // Without hold the shape repeats, and the alternate bit reverses its direction at each turn.
  if (s.Ssg & 0x02) s.SsgInv ^= 1;
  s.Phase = 0;
  if (s.RowAr == 17) {
    s.Volume = 0;
    s.State = kOpnEgDecay;
  } else {
    s.State = kOpnEgAttack;
  }
  EgSelect(s);
}

// One envelope step of an operator at envelope counter cnt. Volume changes only on the ticks
// its rate is due, so the SSG-type turns are checked on those ticks too.
void EgSlot(OpnSlot& s, uint32_t cnt) {
  if (cnt & s.EgMask) return;
  const int32_t inc = kEgInc[s.EgRow][(cnt >> s.EgShift) & 7];
  const bool ssg = (s.Ssg & 0x08) != 0;
  const uint8_t state = s.State;
  switch (state) {
    case kOpnEgAttack:
      // The step is proportional to the remaining attenuation, so the rise slows as it nears full
      // level. From 1023 with increment 1 it is -1024 >> 4 = -64, giving 959. The shift rounds
      // down, so even small values still move by 1 and reach 0.
      s.Volume = s.EgRow == 17 ? 0 : s.Volume + ((~s.Volume * inc) >> 4);
      if (s.Volume <= 0) {
        s.Volume = 0;
        s.State = s.Sl == 0 ? kOpnEgSustain : kOpnEgDecay;
      }
      break;
    case kOpnEgDecay:
      if (!ssg) s.Volume += inc;
      else if (s.Volume < kOpnSsgEgCentre) s.Volume += 4 * inc;
      if (s.Volume >= s.Sl) s.State = kOpnEgSustain;
      if (ssg) SsgEgCheck(s);
      break;
    case kOpnEgSustain:
      if (!ssg) s.Volume = std::min(s.Volume + inc, kOpnEnvSilent);
      else if (s.Volume < kOpnSsgEgCentre) s.Volume += 4 * inc;
      if (ssg) SsgEgCheck(s);
      break;
    case kOpnEgRelease:
      s.Volume += (ssg ? 4 : 1) * inc;
      if (s.Volume >= kOpnEnvSilent || (ssg && s.Volume >= kOpnSsgEgCentre)) {
        // An operator that is off is skipped by EgAdvance until its next key-on.
        s.Volume = kOpnEnvSilent;
        s.State = kOpnEgOff;
      }
      break;
    default: break;
  }
  // The new stage has its own shift and row, which must be in place before the next counter value.
  if (s.State != state) EgSelect(s);
  s.EgOut = SlotHeard(s) << 3;
}

void EgAdvance(OpnChip& c, int32_t channels) {
  c.EgTimer += c.EgTimerStep;
  if (c.EgTimer < kOpnEgTimerOverflow) return;
  // When the output rate is well below the chip's, one output sample can cover more than one
  // envelope step.
  while (c.EgTimer >= kOpnEgTimerOverflow) {
    c.EgTimer -= kOpnEgTimerOverflow;
    c.EgCounter++;
    const uint32_t cnt = c.EgCounter;
    for (int32_t ch = 0; ch < channels; ch++)
      for (OpnSlot& s : c.Ch[ch].Slot)
        if (s.State != kOpnEgOff && !(cnt & s.EgMask)) EgSlot(s, cnt);
  }
}

// Phase steps of a PM-modulated channel for this sample.
void PmIncrements(OpnChip& c, int32_t ch, uint32_t incr[kOpnSlots]) {
  OpnChannel& k = c.Ch[ch];
  const bool special = ch == 2 && Ch3Special(c);
  for (int32_t i = 0; i < kOpnSlots; i++) {
    const uint32_t bf = (special && i < 3) ? c.Ch3.BlockFnum[i] : k.BlockFnum;
    // F-number bits 4-10 select the row. The offset is added before the block shift in SlotIncr,
    // so its relative depth is the same in every octave.
    const int32_t pm = PmTable[(bf >> 4) & 127][k.Pms][c.LfoPmIndex];
    const uint8_t kc = (special && i < 3) ? KeyCode(bf) : k.Kc;
    incr[i] = pm ? SlotIncr(c, k.Slot[i], bf, kc, pm) : k.Slot[i].Incr;
  }
}

[[gnu::always_inline]] inline int32_t ChannelCompute(OpnChip& c, int32_t ch) {
  OpnChannel& k = c.Ch[ch];
  OpnSlot* s = k.Slot;
  const uint32_t am = static_cast<uint32_t>(c.LfoAm >> k.Ams) << 3;
  // operators 1-4 are register slots 0, 2, 1, 3
  const uint32_t a1 = SlotAtt(s[0], am), a2 = SlotAtt(s[2], am), a3 = SlotAtt(s[1], am), a4 = SlotAtt(s[3], am);
  const uint32_t p1 = s[0].Phase, p2 = s[2].Phase, p3 = s[1].Phase, p4 = s[3].Phase;
  int32_t out = 0, o1 = 0;
  constexpr uint32_t kQuiet = kOpnEnvQuiet << 3;
  // Joined with | so that the four tests make a single branch. When no operator is loud enough the
  // lookups are skipped, yet phases and feedback history still move on, so a later note continues
  // from the right state.
  if ((a1 < kQuiet) | (a2 < kQuiet) | (a3 < kQuiet) | (a4 < kQuiet)) {
    // Feedback uses the two previous outputs of operator 1, so this must be read before the
    // history is shifted below.
    const int32_t fb = (k.Op1Out[0] + k.Op1Out[1]) * k.FbMul;
    o1 = OpOut(p1, fb, a1);
    constexpr int32_t M = 1 << kModShift;
    // A full output of 8168 shifts the next operator's phase by 4084 sine entries, nearly four
    // cycles. No algorithm sums more than two modulators, which keeps the products within 32 bits.
    const int32_t m1 = o1 * M;
    switch (k.Algorithm) {
      case 0: out = OpOut(p4, OpOut(p3, OpOut(p2, m1, a2) * M, a3) * M, a4); break;
      case 1: out = OpOut(p4, OpOut(p3, (o1 + OpOut(p2, 0, a2)) * M, a3) * M, a4); break;
      case 2: out = OpOut(p4, (o1 + OpOut(p3, OpOut(p2, 0, a2) * M, a3)) * M, a4); break;
      case 3: out = OpOut(p4, (OpOut(p2, m1, a2) + OpOut(p3, 0, a3)) * M, a4); break;
      case 4: out = OpOut(p2, m1, a2) + OpOut(p4, OpOut(p3, 0, a3) * M, a4); break;
      case 5: out = OpOut(p2, m1, a2) + OpOut(p3, m1, a3) + OpOut(p4, m1, a4); break;
      case 6: out = OpOut(p2, m1, a2) + OpOut(p3, 0, a3) + OpOut(p4, 0, a4); break;
      default: out = o1 + OpOut(p2, 0, a2) + OpOut(p3, 0, a3) + OpOut(p4, 0, a4); break;
    }
  }
  k.Op1Out[0] = k.Op1Out[1];
  k.Op1Out[1] = o1;
  const uint32_t* incr = nullptr;
  if (k.Pms && c.LfoEnable) {
    // the PM step changes only every few hundred samples: its phase steps are kept
    if (k.PmIndex != c.LfoPmIndex) {
      PmIncrements(c, ch, k.PmIncr);
      k.PmIndex = c.LfoPmIndex;
    }
    incr = k.PmIncr;
    s[0].Phase = p1 + incr[0];
    s[1].Phase = p3 + incr[1];
    s[2].Phase = p2 + incr[2];
    s[3].Phase = p4 + incr[3];
  } else {
    s[0].Phase = p1 + s[0].Incr;
    s[1].Phase = p3 + s[1].Incr;
    s[2].Phase = p2 + s[2].Incr;
    s[3].Phase = p4 + s[3].Incr;
  }
  return out;
}

// One FM sample of channels [0, channels), skipping channel 6 when mute6; each output shifted
// right by kShift and summed by pan.
template <int32_t kShift>
void FmSample(OpnChip& c, int32_t channels, bool mute6, int32_t& left, int32_t& right) {
  LfoAdvance(c);
  EgAdvance(c, channels);
  int32_t l = 0, r = 0;
  // Narrowed after EgAdvance, so the muted channel's envelopes keep running while its output and
  // phases stand still.
  if (mute6) channels = std::min(channels, 5);
  for (int32_t ch = 0; ch < channels; ch++) {
    const int32_t o = ChannelCompute(c, ch) >> kShift;
    // Pan masks are all ones or zero, so a closed side adds nothing.
    l += o & c.PanL[ch];
    r += o & c.PanR[ch];
  }
  left = l;
  right = r;
}

int32_t ReadStatus(OpnChip& c) {
  int32_t st = c.Status;
  // Zero means no write is pending. A deadline that has passed is cleared, so later reads skip the
  // clock.
  if (c.BusyDeadline != 0.0) {
    if (c.BusyDeadline > OpnBusyClock()) st |= 0x80;
    else c.BusyDeadline = 0.0;
  }
  return st;
}

int32_t ChannelsOf(const OpnChip& c) { return (c.Type & kOpnFlagSix) ? 6 : 3; }

}  // namespace

// ---- init, shutdown, reset, clock ----

int OpnInit(int32_t count, int32_t clock, int32_t rate, OpnTimerFn timer, OpnIrqFn irq) {
  if (!Allocate(OpnChips, OpnCount, count)) return -1;
  for (int32_t i = 0; i < count; i++) {
    Setup(OpnChips[i], i, kOpnTypeYm2203, 1, clock, rate, timer, irq);
    OpnReset(i);
  }
  return 0;
}

int Opn2Init(int32_t count, int32_t clock, int32_t rate, OpnTimerFn timer, OpnIrqFn irq) {
  if (!Allocate(Opn2Chips, Opn2Count, count)) return -1;
  for (int32_t i = 0; i < count; i++) {
    Setup(Opn2Chips[i].Fm, i, kOpnTypeYm2612, 0, clock, rate, timer, irq);
    Opn2Reset(i);
  }
  return 0;
}

int OpnaInit(int32_t count, int32_t clock, int32_t rate, const uint8_t* const* memory,
             const uint32_t* memorySize, OpnTimerFn timer, OpnIrqFn irq) {
  if (!Allocate(OpnaChips, OpnaCount, count)) return -1;
  for (int32_t i = 0; i < count; i++) {
    OpnaChip& a = OpnaChips[i];
    // The clock is stored halved, together with a pre-divider of 2. OpnaSetClock halves it as
    // well, and the two must stay in step.
    Setup(a.Fm, i, kOpnTypeYm2608, 2, clock / 2, rate, timer, irq);
    a.Rhythm.Rom = kOpnaRhythmRom;
    a.Rhythm.RomSize = kRhythmRomSize;
    a.DeltaT.Memory = memory ? memory[i] : nullptr;
    a.DeltaT.MemorySize = (memory && memory[i] && memorySize) ? memorySize[i] : 0;
    OpnaReset(i);
  }
  return 0;
}

int OpnShutdown() { return Shutdown(OpnChips, OpnCount); }
int OpnaShutdown() { return Shutdown(OpnaChips, OpnaCount); }
int Opn2Shutdown() { return Shutdown(Opn2Chips, Opn2Count); }

void OpnReset(int32_t chip) {
  OpnChip* c = ChipAt(OpnChips, OpnCount, chip);
  if (!c) return;
  c->IrqMask = 3;
  ResetCommon(*c);
  c->BusyDeadline = 0.0;
  // YM2203 writes do not pass through the queue, so it gets no rate.
  QueueReset(*c, 0);
}

void Opn2Reset(int32_t chip) {
  Opn2Chip* b = ChipAt(Opn2Chips, Opn2Count, chip);
  if (!b) return;
  b->Fm.IrqMask = 3;
  ResetCommon(b->Fm);
  b->DacEnable = 0;
  b->DacValue = 0;
  b->Port1 = 0;
  QueueReset(b->Fm, DefaultRateOpn2);
}

void OpnaReset(int32_t chip) {
  OpnaChip* a = ChipAt(OpnaChips, OpnaCount, chip);
  if (!a) return;
  OpnChip& c = a->Fm;
  a->IrqEnable = 0x1F;
  a->FlagMask = 0xE3;
  c.IrqMask = a->IrqEnable & a->FlagMask;
  // Register 0x29 may have dropped the six-channel flag. The full type is restored so that
  // ResetCommon clears the upper bank too; afterwards the flag goes, and the chip plays three
  // channels until 0x29 sets it.
  c.Type = kOpnTypeYm2608;
  ResetCommon(c);
  c.Type &= static_cast<uint8_t>(~kOpnFlagSix);
  a->Port1 = 0;
  RhythmReset(a->Rhythm, c.Freqbase);
  DeltaTReset(a->DeltaT, c.Freqbase);
  QueueReset(c, DefaultRateOpna);
}

namespace {
template <typename Chip, typename GetFm, typename ResetFn>
void SetClockAll(Chip* arr, int32_t n, int32_t clock, GetFm fm, ResetFn reset) {
  for (int32_t i = 0; arr && i < n; i++) {
    OpnChip& c = fm(arr[i]);
    // The reset puts the default queue rate back, so the chip's own rate is saved and restored
    // around it. Changing the clock therefore loses registers and notes but not the queue rate.
    const int32_t rate = c.Queue.Rate;
    c.Clock = clock;
    reset(i);
    RegQueueSetRate(c.Queue, rate, kOpnQueueStepDividend);
  }
}
}  // namespace

void OpnSetClock(int32_t clock) {
  SetClockAll(OpnChips, OpnCount, clock, [](OpnChip& c) -> OpnChip& { return c; }, OpnReset);
}
void OpnaSetClock(int32_t clock) {
  SetClockAll(OpnaChips, OpnaCount, clock / 2, [](OpnaChip& a) -> OpnChip& { return a.Fm; }, OpnaReset);
}
void Opn2SetClock(int32_t clock) {
  SetClockAll(Opn2Chips, Opn2Count, clock, [](Opn2Chip& b) -> OpnChip& { return b.Fm; }, Opn2Reset);
}

// ---- writes and reads ----

int32_t OpnWrite(int32_t chip, int32_t port, int32_t value) {
  OpnChip* c = ChipAt(OpnChips, OpnCount, chip);
  if (!c) return 0;
  // Applied straight away. Pitch and level changes are heard from the next OpnRender, which
  // refreshes dirty channels at its start.
  Ym2203Port(*c, port, value);
  return c->Irq;
}

int32_t OpnaWrite(int32_t chip, int32_t port, int32_t value) {
  OpnaChip* a = ChipAt(OpnaChips, OpnaCount, chip);
  if (!a) return 0;
  const OpnQueueEntry e{static_cast<uint32_t>(port & 3), static_cast<uint32_t>(value & 0xFF)};
  RegQueueWrite<kQueueFormOpn>(a->Fm.Queue, e, [a](const OpnQueueEntry& q) {
    Ym2608Port(*a, static_cast<int32_t>(q.Port & 3), static_cast<int32_t>(q.Value & 0xFF));
    return true;
  });
  return a->Fm.Irq;
}

int32_t Opn2Write(int32_t chip, int32_t port, int32_t value) {
  Opn2Chip* b = ChipAt(Opn2Chips, Opn2Count, chip);
  if (!b) return 0;
  const OpnQueueEntry e{static_cast<uint32_t>(port & 3), static_cast<uint32_t>(value & 0xFF)};
  RegQueueWrite<kQueueFormOpn>(b->Fm.Queue, e, [b](const OpnQueueEntry& q) {
    Ym2612Port(*b, static_cast<int32_t>(q.Port & 3), static_cast<int32_t>(q.Value & 0xFF));
    return true;
  });
  return b->Fm.Irq;
}

int32_t OpnRead(int32_t chip, int32_t port) {
  OpnChip* c = ChipAt(OpnChips, OpnCount, chip);
  if (!c) return 0;
  if ((port & 1) == 0) return ReadStatus(*c);
  if (c->Address < 0x10 && OpnSsg.PortRead) return OpnSsg.PortRead(c->Index) & 0xFF;
  return 0;
}

int32_t OpnaRead(int32_t chip, int32_t port) {
  OpnaChip* a = ChipAt(OpnaChips, OpnaCount, chip);
  if (!a) return 0;
  OpnChip& c = a->Fm;
  switch (port & 3) {
    // Shows just the two timer flags and busy; the masked flags and the PCM busy bit are read at
    // port 2.
    case 0: return ReadStatus(c) & 0x83;
    case 1:
      if (c.Address < 0x10) return OpnSsg.PortRead ? OpnSsg.PortRead(c.Index) & 0xFF : 0;
      return c.Address == 0xFF ? 1 : 0;
    case 2: return (ReadStatus(c) & (a->FlagMask | 0x80)) | (a->DeltaT.PcmBusy << 5);
    default: return c.Address == 0x0F ? 0x80 : 0;
  }
}

int32_t Opn2Read(int32_t chip, int32_t) {
  Opn2Chip* b = ChipAt(Opn2Chips, Opn2Count, chip);
  return b ? ReadStatus(b->Fm) : 0;
}

// ---- renders ----

void OpnRender(int32_t chip, int16_t* out, int32_t samples) {
  OpnChip* c = ChipAt(OpnChips, OpnCount, chip);
  if (!out || samples <= 0) return;
  if (!c || c->Freqbase == 0.0) {
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(samples));
    return;
  }
  // Once per call is enough, since YM2203 writes arrive between renders and not during one.
  RefreshDirty(*c);
  for (int32_t i = 0; i < samples; i++) {
    int32_t l, r;
    FmSample<0>(*c, 3, false, l, r);
    out[i] = static_cast<int16_t>(std::clamp(l, -32768, 32767));
    TimersAdvance(*c);
  }
}

void Opn2Render(int32_t chip, uint32_t* out, int32_t samples) {
  Opn2Chip* b = ChipAt(Opn2Chips, Opn2Count, chip);
  if (!out || samples <= 0) return;
  if (!b) {
    std::memset(out, 0, sizeof(uint32_t) * static_cast<size_t>(samples));
    return;
  }
  OpnChip& c = b->Fm;
  const bool mute6 = b->DacEnable != 0;  // a 0x2B write takes effect from the next call
  auto apply = [b](const OpnQueueEntry& q) {
    Ym2612Port(*b, static_cast<int32_t>(q.Port & 3), static_cast<int32_t>(q.Value & 0xFF));
    return true;
  };
  bool stopped = c.Freqbase == 0.0;  // no clock: only a drained prescaler write changes it
  for (int32_t i = 0; i < samples; i++) {
    // Draining before each sample lets queued writes land at their own places within the block.
    // The refresh is paid for only when something was applied.
    if (RegQueueDrain<kQueueFormOpn>(c.Queue, apply) > 0) {
      RefreshDirty(c);
      stopped = c.Freqbase == 0.0;
    }
    // The sample is zero, but the loop still drains, so writes are not held back while the clock
    // is missing.
    if (stopped) {
      out[i] = 0;
      continue;
    }
    int32_t l, r;
    FmSample<0>(c, ChannelsOf(c), mute6, l, r);
    out[i] = LevelApply(c.Level, r, l);
    TimersAdvance(c);
  }
}

void OpnaRender(int32_t chip, uint32_t* out, int32_t samples) {
  OpnaChip* a = ChipAt(OpnaChips, OpnaCount, chip);
  if (!out || samples <= 0) return;
  if (!a) {
    std::memset(out, 0, sizeof(uint32_t) * static_cast<size_t>(samples));
    return;
  }
  OpnChip& c = a->Fm;
  auto apply = [a](const OpnQueueEntry& q) {
    Ym2608Port(*a, static_cast<int32_t>(q.Port & 3), static_cast<int32_t>(q.Value & 0xFF));
    return true;
  };
  bool stopped = c.Freqbase == 0.0;  // no clock: only a drained prescaler write changes it
  for (int32_t i = 0; i < samples; i++) {
    if (RegQueueDrain<kQueueFormOpn>(c.Queue, apply) > 0) {
      RefreshDirty(c);
      stopped = c.Freqbase == 0.0;
    }
    if (stopped) {
      out[i] = 0;
      continue;
    }
    int32_t l, r;
    FmSample<1>(c, ChannelsOf(c), false, l, r);
    DeltaTRender(a->DeltaT);
    RhythmRender(a->Rhythm);
    const int32_t* rs = a->Rhythm.Sum;
    const int32_t* ds = a->DeltaT.OutSums;
    // Each side gets its own sum plus the centre one. The Delta-T sums are brought down by 9 bits
    // to the level of the FM output, which FmSample has already halved.
    l += rs[kOutLeft] + rs[kOutCentre] + ((ds[kOutLeft] + ds[kOutCentre]) >> 9);
    r += rs[kOutRight] + rs[kOutCentre] + ((ds[kOutRight] + ds[kOutCentre]) >> 9);
    out[i] = LevelApply(c.Level, r, l);
    TimersAdvance(c);
  }
}

// ---- handlers, queue rates, level ----

void OpnaSetTimerHandler(int32_t chip, OpnTimerFn timer, OpnIrqFn irq) {
  if (OpnaChip* a = ChipAt(OpnaChips, OpnaCount, chip)) {
    // Takes effect at the next start, stop or value write. A timer already running is not
    // announced to the new handler.
    a->Fm.TimerHandler = timer;
    a->Fm.IrqHandler = irq;
  }
}
void Opn2SetTimerHandler(int32_t chip, OpnTimerFn timer, OpnIrqFn irq) {
  if (Opn2Chip* b = ChipAt(Opn2Chips, Opn2Count, chip)) {
    b->Fm.TimerHandler = timer;
    b->Fm.IrqHandler = irq;
  }
}
void OpnaSetQueueRate(int32_t chip, int32_t rate) {
  // Kept even when no such chip exists yet, because the next reset of any chip of this kind uses
  // it.
  DefaultRateOpna = rate;
  if (OpnaChip* a = ChipAt(OpnaChips, OpnaCount, chip)) a->Fm.Queue.Rate = rate;
}
void Opn2SetQueueRate(int32_t chip, int32_t rate) {
  DefaultRateOpn2 = rate;
  if (Opn2Chip* b = ChipAt(Opn2Chips, Opn2Count, chip)) b->Fm.Queue.Rate = rate;
}
void OpnResetLevel(int32_t chip) {
  if (OpnChip* c = ChipAt(OpnChips, OpnCount, chip)) LevelReset(c->Level);
}
void OpnaResetLevel(int32_t chip) {
  if (OpnaChip* a = ChipAt(OpnaChips, OpnaCount, chip)) LevelReset(a->Fm.Level);
}
void Opn2ResetLevel(int32_t chip) {
  if (Opn2Chip* b = ChipAt(Opn2Chips, Opn2Count, chip)) LevelReset(b->Fm.Level);
}
