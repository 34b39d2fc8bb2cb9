// 2A03 APU channels (see apu.h): the tables, the register writes with their side effects, the
// status read, and the per-sample generators of the squares (FIR oscillator or cycle
// averaging), triangle, noise and DMC that the mixer (apu.cpp) steps.
#include <climits>
#include <cstring>

#include "console/apu.h"
#include "console/nsf.h"

// Frames of 1/60 s by register bits 7-3 (index 4 is 19).
const uint8_t kApuLength[32] = {5,  127, 10, 1,  19, 2,  40, 3,  80, 4,  30, 5,  7,  6,  13, 7,
                                6,  8,   12, 9,  24, 10, 48, 11, 96, 12, 36, 13, 8,  14, 16, 15};
float ApuRamp[128];
int32_t ApuPeriodCorrection[2048];

namespace {

constexpr int32_t kSweepThreshold[8] = {1023, 1365, 1638, 1820, 1927, 1985, 2016, 2032};
// Noise periods in CPU cycles by $400E & 0xF (hand-tuned, longer than the chip's).
constexpr int32_t kNoisePeriod[16] = {6,   12,  24,  48,  64,  96,   109,  128,
                                      153, 192, 384, 884, 1280, 1755, 3072, 4388};
constexpr int32_t kNoisePeriodMax = 4388;
// DMC rate periods in CPU cycles (index 13 is 85).
constexpr int32_t kDmcPeriod[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                    190, 160, 142, 128, 106, 85,  72,  54};
constexpr int32_t kDutySteps[4] = {2, 4, 8, 12};  // high steps of 16
constexpr float kNoiseCorrection[16] = {1.0f,  1.0f,  1.0f,  0.91f, 0.82f, 0.88f, 0.92f,  0.94f,
                                        0.94f, 0.96f, 0.98f, 1.03f, 1.05f, 1.075f, 1.1f, 1.114f};
// Noise level by $400D bits 6-4 when the period is short.
constexpr float kNoiseDriftScale[8] = {3.67f, 3.64f, 3.56f, 3.42f, 3.31f, 3.2f, 3.1f, 3.0f};
constexpr float kRampStep = 0.004464286f;
constexpr int32_t kCorrectionFirst = 24, kPeriodMax = 2047;
constexpr int32_t kNoiseDriftReloadShift = 7;
constexpr int32_t kDmcBase = 0xC000, kDmcWrapTo = 0x8000;
constexpr int32_t kTriangleGain = -134, kDmcGain = 134;
// The working period is kept within this bound: a sweep that keeps adding (its mute check off)
// would otherwise overflow.
constexpr int32_t kPeriodBound = 1 << 28;

// Period correction factors: {first period, factor}, each up to the next entry's first period.
struct FactorRun {
  int32_t First;
  double Factor;
};
constexpr FactorRun kFactors[] = {
    {24, 1.04468},        {28, 1.04343},        {29, 1.04218},       {30, 1.04093},
    {31, 1.03968},        {32, 1.03843},        {33, 1.03718},       {34, 1.03593},
    {35, 1.03468},        {37, 1.03343},        {38, 1.03218},       {40, 1.03093},
    {41, 1.02968},        {43, 1.02843},        {44, 1.02718},       {46, 1.02593},
    {47, 1.02468},        {48, 1.02343},        {50, 1.02218},       {52, 1.02093},
    {55, 1.01968},        {61, 1.01718},        {64, 1.01593},       {75, 1.01468},
    {107, 1.014055},      {112, 1.01343},       {116, 1.0133163636}, {120, 1.0132027273},
    {124, 1.0130890909},  {128, 1.0129754545},  {132, 1.0128618182}, {136, 1.0127481818},
    {140, 1.0126345455},  {144, 1.0125209091},  {148, 1.0124072727}, {152, 1.0122936364},
    {156, 1.01218},       {160, 1.01183625},    {176, 1.011555},     {180, 1.0112425},
    {184, 1.01093},       {192, 1.01077375},    {196, 1.0106175},    {200, 1.01046125},
    {204, 1.010305},      {208, 1.01014875},    {212, 1.0099925},    {216, 1.00983625},
    {220, 1.00968},       {224, 1.0093675},     {228, 1.00921125},   {232, 1.009055},
    {236, 1.00889875},    {240, 1.0087425},     {244, 1.00858625},   {248, 1.00843},
    {252, 1.00827375},
};

double CorrectionFactor(int32_t n) {
  if (n >= 256) {
    const double f = 1.00968 - 0.00125 * ((n - 256) / 4 + 1.25);
    return f > 1.0 ? f : 1.0;
  }
  double f = kFactors[0].Factor;
  for (const FactorRun& r : kFactors)
    if (n >= r.First) f = r.Factor;
  return f;
}

// Round half away from zero (exact for floats: x minus its truncation loses nothing).
inline int32_t RoundF(float x) {
  // Without branches: the fraction is as good as random, a branch on it mostly mispredicted.
  const int32_t r = static_cast<int32_t>(x);
  const float f = x - static_cast<float>(r);
  return r + static_cast<int32_t>(f >= 0.5f) - static_cast<int32_t>(f <= -0.5f);
}

inline int32_t ClampPeriod(int64_t w) {
  return w > kPeriodBound ? kPeriodBound : w < -kPeriodBound ? -kPeriodBound : static_cast<int32_t>(w);
}

// w x 2^20, at most 2^31 - 1.
inline int32_t PeriodUnits(int32_t w) {
  const int64_t t = static_cast<int64_t>(w) << 20;
  return t > INT_MAX ? INT_MAX : static_cast<int32_t>(t);
}

// Sums over the 20 sub-samples that the 13-tap FIR sees in one APU sample's eight steps: the
// weight of sub-sample k back is the sum of the coefficients that reach it. The tables hold, for
// each pattern of ten sub-samples, the sum of +-0.125 times those weights (1 bit: high).
constexpr float kFirCoef[kApuFirTaps] = {0.07580879f, 0.07636395f, 0.07681997f, 0.07717578f,
                                         0.07743053f, 0.07758363f, 0.07763470f, 0.07758363f,
                                         0.07743053f, 0.07717578f, 0.07681997f, 0.07636395f,
                                         0.07580879f};
constexpr int kSubSteps = 8;
constexpr int kFirSpan = kApuFirTaps + kSubSteps - 1;  // 20
constexpr float kSubLevel = 0.125f;
float FirLow[1024], FirHigh[1024];

void BuildFirTables() {
  float w[kFirSpan] = {};
  for (int i = 0; i < kSubSteps; i++)
    for (int j = 0; j < kApuFirTaps; j++) w[i + j] += kFirCoef[j];
  for (int b = 0; b < 1024; b++) {
    float lo = 0, hi = 0;
    for (int k = 0; k < 10; k++) {
      const float s = (b >> k) & 1 ? kSubLevel : -kSubLevel;
      lo += s * w[k];
      hi += s * w[k + 10];
    }
    FirLow[b] = lo;
    FirHigh[b] = hi;
  }
}

int32_t DutyThreshold(int32_t cycle, int32_t duty) {
  switch (duty & 3) {
    case 0: return cycle >> 3;
    case 1: return cycle >> 2;
    case 2: return cycle >> 1;
    default: return cycle - (cycle >> 2);
  }
}

void OscSetup(ApuSquare* s, int32_t p) {
  if (p == s->OscLastPeriod) return;
  s->OscLastPeriod = p;
  if (p != 0) {
    s->OscStep = 1;
    s->OscCycle = p * 8;
  } else {
    s->OscStep = 0;
    s->OscCycle = 1;
  }
  s->OscDuty = s->Reg[0] >> 6;
  s->OscThreshold = DutyThreshold(s->OscCycle, s->OscDuty);
}

void SquarePeriodUpdate(ApuSquare* s) {
  if (s->Period != 0) s->Flags |= kSqPeriodPending;
  else s->Period = s->Written;
  s->EnvRestart = 0xFF;
  s->EnvCounter = 0;
  s->PeriodCopy = s->Written;
  OscSetup(s, s->Written);
  if ((s->Reg[0] & 0xF) < 3)
    s->MuteCheck = s->Written < 8 || (!(s->Reg[1] & 8) && s->Written > kSweepThreshold[s->Reg[1] & 7]);
  if (s->PeriodCopy < 8) s->Flags |= kSqPeriodLow;
  if (s->Flags & kSqPeriodLow) {
    s->Flags &= ~kSqPeriodLow;
    s->MuteCheck = 1;
  }
}

void SquareWrite(ApuSquare* s, int32_t reg, uint8_t v, int32_t frame) {
  s->Reg[reg] = v;
  switch (reg) {
    case 0:
      if (s->Length == 0 && !(s->Flags & kSqPeriodLow)) s->Length = s->LengthReload;
      s->OscDuty = v >> 6;
      s->OscThreshold = DutyThreshold(s->OscCycle, s->OscDuty);
      break;
    case 2:
      if (s->Enabled) {
        s->Written = (s->Reg[3] & 7) << 8 | v;
        SquarePeriodUpdate(s);
      }
      break;
    case 3:
      if ((s->Reg[0] & 0x20) && (v & 0xF8) == 8) s->OscPhase = s->OscHigh = 0;
      if (s->Enabled) {
        s->LengthReload = s->Length = kApuLength[v >> 3] * frame;
        s->Frames = frame ? s->Length / frame : 0;
        s->EnvAcc = 0;
        s->EnvCounter = 0;
        s->Written = (v & 7) << 8 | s->Reg[2];
        SquarePeriodUpdate(s);
      }
      break;
    default: break;
  }
}

int32_t TriangleLinear(const ApuTriangle& t, int32_t frame) {
  const int32_t lc = ((t.Reg[0] & 0x7F) * frame) >> 2;
  return lc + lc * ((t.Reg[1] >> 4) & 7) / 32;
}

void TriangleWrite(ApuTriangle* t, int32_t reg, uint8_t v, int32_t frame, int32_t startDelay) {
  if (reg == 0) {
    if (t->Enabled && !t->Running) {
      t->Reg[0] = v;
      t->Linear = TriangleLinear(*t, frame);
      t->Shadow = ~t->Linear;
    } else if (t->Enabled) {
      t->Shadow = ~t->Linear;
    }
    t->Reg[0] = v;
    return;
  }
  t->Reg[reg] = v;
  if (reg != 3) return;
  t->StartDelay = startDelay;
  if (!t->Enabled) return;
  t->Running = 0;
  t->LengthReload = t->Length = kApuLength[v >> 3] * frame;
  t->Frames = kApuLength[v >> 3];
  const int32_t before = t->Linear;
  t->Linear = TriangleLinear(*t, frame);
  // A repeated $400B without a $4008 between lengthens the counter by a quarter.
  if (t->Shadow == before) t->Linear += t->Linear >> 2;
  else t->Shadow = t->Linear;
}

void NoiseWrite(ApuNoise* n, int32_t reg, uint8_t v, int32_t frame) {
  n->Reg[reg] = v;
  switch (reg) {
    case 0:
      n->Loop = (v >> 5) & 1;
      n->ConstVolume = (v >> 4) & 1;
      break;
    case 2:
      n->Mode = v >> 7;
      n->Flags = static_cast<uint8_t>((n->Flags & ~4) | ((n->Mode && (v & 0x7F) > 15) ? 4 : 0));
      if (!(n->Mode && (v & 0xF) == 9)) n->Width = n->Mode ? 64 : 2;
      break;
    case 3:
      n->LengthReload = n->Length = kApuLength[v >> 3] * frame;
      if (n->Enabled) n->EnvCounter = 0;
      break;
    default: break;
  }
}

void DmcWrite(ApuDmc* d, int32_t reg, uint8_t v) {
  switch (reg) {
    case 0:
      d->Reg0 = v;
      d->RatePeriod = kDmcPeriod[v & 0xF];
      if (!(v & 0x80)) d->Irq = 0;
      break;
    case 1: {
      const int32_t a = ((v >> 1) & 0x3F) - 32;
      d->Flags = static_cast<uint8_t>((d->Flags & ~kDmcRestarted) | kDmcDirectSeen);
      if (a != d->Dac) {
        d->Flags |= kDmcNewOutput;
        d->DacChange[0] = d->DacChange[1];
        d->DacChange[1] = a;
      }
      d->Dac = static_cast<int8_t>(a);
      d->Direct = v & 0x7F;
    } break;
    case 2: d->Reg2 = v; break;
    default: d->Reg3 = v; break;
  }
}

void StatusWrite(uint8_t v) {
  ApuSquare* sq = Apu.Sq;
  for (int i = 0; i < 2; i++) {
    sq[i].Enabled = (v >> i) & 1;
    if (!sq[i].Enabled) sq[i].Length = 0;
  }
  ApuTriangle& t = Apu.Tri;
  t.Enabled = (v >> 2) & 1;
  if (!t.Enabled) t.Length = t.Linear = t.Running = t.StartDelay = 0;
  Apu.Noise.Enabled = (v >> 3) & 1;
  if (!Apu.Noise.Enabled) Apu.Noise.Length = 0;
  ApuDmc& d = Apu.Dmc;
  if (v & 0x10) {
    if (!d.Enabled) {
      d.Enabled = 1;
      ApuDmcRestart();
    }
  } else {
    d.Enabled = 0;
  }
  d.Irq = 0;
  Apu.Status = v;
}

// ---- square control, common to both generators ----
// Steps 2-6 of a sample: false when the channel takes the silent path. r0 is the register 0 whose
// envelope period and constant-volume bit apply (the FIR generator latches its own copy); the FIR
// generator also marks a constant-volume channel whose length ran out.
bool SquareControl(ApuSquare* s, uint8_t r0, int32_t frame, bool fir) {
  if (!s->Enabled || s->Length == 0) return false;
  const bool halt = s->Reg[0] & 0x20;
  if (s->Length > 0 && !halt) {
    if (--s->Length == 0) {
      if (fir && (r0 & 0x10)) s->Flags |= kSqPeriodLow;
      return false;
    }
  }
  const bool oneShot = (s->Length < 0 || halt) && !(r0 & 0x10) && s->Reg[2] == 0;
  s->EnvAcc -= 4;
  while (s->EnvAcc < 0) {
    s->EnvAcc += static_cast<float>(((r0 & 0xF) + 1) * frame);
    if (!halt) {
      if (s->EnvCounter < 15) s->EnvCounter++;
    } else if (!oneShot) {
      s->EnvCounter = (s->EnvCounter + 1) & 15;
    } else if (s->EnvRestart) {
      if (s->EnvCounter < 15) s->EnvCounter++;
      else s->EnvRestart = 0;
    }
    if (frame <= 0) break;
  }
  const uint8_t r1 = s->Reg[1];
  const int32_t shift = r1 & 7;
  if ((r1 & 0x80) && shift) {
    s->SweepAcc -= 2;
    while (s->SweepAcc < 0) {
      s->SweepAcc += static_cast<float>((((r1 >> 4) & 7) + 1) * frame);
      const int64_t w = s->Period;
      if (r1 & 8) s->Period = ClampPeriod(s->Negate ? w + ~(w >> shift) : w - (w >> shift));
      else s->Period = ClampPeriod(w + (w >> shift));
      if (frame <= 0) break;
    }
  }
  const int32_t w = s->Period;
  if (s->MuteCheck == 1 && (w < 8 || (!(r1 & 8) && w > kSweepThreshold[shift])) &&
      kApuLength[s->Reg[3] >> 3] < 127)
    return false;
  return w >= 1;
}

inline bool SweepActive(const ApuSquare* s) { return (s->Reg[1] & 0x80) && (s->Reg[1] & 7); }

// The silent path's level: the last output held, 0 when the volume bits are 0 and no envelope
// restart is pending.
int32_t SilentLevel(ApuSquare* s, uint8_t r0) {
  if (s->LastOut == 0) s->Step = 0;
  if ((r0 & 0xF) == 0 && s->EnvRestart == 0) return 0;
  return s->LastOut;
}

// The FIR square's period step, once its phase has run below 0: the volume latched, the
// oscillator set to the working period, the steps of reload units that bring the phase above 0
// taken at once (short periods take many in one sample). True when the sweep mutes the level.
bool FirPeriodStep(ApuSquare* s, uint8_t r0) {
  s->FirVolume = (r0 & 0x10) ? r0 & 0xF : 15 - s->EnvCounter;
  const int32_t w = s->Period;
  const int32_t reload = PeriodUnits(w > 0 ? w : 1);
  OscSetup(s, w);
  const int32_t k = static_cast<int32_t>(-static_cast<int64_t>(s->Phase) / reload) + 1;
  s->Phase = static_cast<int32_t>(s->Phase + static_cast<int64_t>(k) * reload);
  s->Step = static_cast<uint8_t>((s->Step + k) & 15);
  const uint8_t r1 = s->Reg[1];
  if (s->Step >= kDutySteps[s->Reg[0] >> 6] && !(r1 & 8) && w >= kSweepThreshold[r1 & 7] && SweepActive(s)) {
    s->Flags |= kSqSweepMuted;  // level 0
    return true;
  }
  s->Flags &= ~kSqSweepMuted;
  return false;
}

}  // namespace

void ApuBuildTables() {
  static bool built;
  if (built) return;
  built = true;
  float r = 1.0f;
  for (int d = 0; d < 128; d++) {
    ApuRamp[d] = r;
    r -= kRampStep;
  }
  for (int32_t n = 0; n < 2048; n++)
    ApuPeriodCorrection[n] =
        n < kCorrectionFirst ? n << 20 : static_cast<int32_t>((n - 1) * 1048576.0 * CorrectionFactor(n));
  BuildFirTables();
}

void ApuWriteRegister(uint32_t address, uint32_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  const int32_t frame = Apu.FrameLength;
  if (address >= 0x4000 && address <= 0x4007) {
    SquareWrite(&Apu.Sq[(address >> 2) & 1], address & 3, v, frame);
  } else if (address >= 0x4008 && address <= 0x400B) {
    TriangleWrite(&Apu.Tri, address & 3, v, frame, Apu.StartDelay);
  } else if (address >= 0x400C && address <= 0x400F) {
    NoiseWrite(&Apu.Noise, address & 3, v, frame);
  } else if (address >= 0x4010 && address <= 0x4013) {
    DmcWrite(&Apu.Dmc, address & 3, v);
  } else if (address == 0x4015) {
    StatusWrite(v);
  }
}

uint8_t ApuReadStatus(uint32_t address) {
  if (address != 0x4015) return 0xFF;
  uint8_t r = 0x40;
  if (Apu.Sq[0].Enabled && Apu.Sq[0].Length) r |= 0x01;
  if (Apu.Sq[1].Enabled && Apu.Sq[1].Length) r |= 0x02;
  if (Apu.Tri.Enabled && Apu.Tri.Linear) r |= 0x04;
  if (Apu.Noise.Enabled && Apu.Noise.Length) r |= 0x08;
  if (Apu.Dmc.Enabled && Apu.Dmc.BytesLeft) r |= 0x10;
  if (Apu.Dmc.Irq) r |= 0x80;
  return r;
}

int32_t ApuSquareAverage(ApuSquare* s) {
  if (s->Flags & kSqAveragePending) {
    s->Flags &= ~kSqAveragePending;
    s->Held = s->LastOut = s->Average;
  }
  const uint8_t r0 = s->Reg[0];
  if (!SquareControl(s, r0, Apu.FrameLength, false)) return -SilentLevel(s, r0);
  s->Phase -= Apu.CyclesQ;
  if (s->Phase >= 0) return (s->Flags & kSqSweepMuted) ? -SilentLevel(s, r0) : -s->Held;

  int32_t cur, lat;
  if (r0 & 0x10) {
    cur = lat = (r0 & 0xF) * 127;
  } else {
    cur = (15 - s->EnvCounter) * 127;
    lat = (15 - s->LatchedEnv) * 127;
  }
  const int32_t w = s->Period;
  const int32_t reload = w >= kCorrectionFirst && w <= kPeriodMax ? ApuPeriodCorrection[w] : PeriodUnits(w);
  const int32_t duty = kDutySteps[r0 >> 6];
  int32_t sumCur = 0, sumLat = 0, steps = 0;
  while (s->Phase <= 0) {
    s->Phase += reload;
    s->Step = (s->Step + 1) & 15;
    if (s->Step < duty) sumCur += cur, sumLat += lat;
    else sumCur -= cur, sumLat -= lat;
    steps++;
  }
  const uint8_t r1 = s->Reg[1];
  const int32_t thr = kSweepThreshold[r1 & 7];
  int32_t result;
  if (s->Step < duty) {
    s->LatchedEnv = s->EnvCounter;
    s->Flags &= ~kSqSweepMuted;
    result = sumCur;
  } else {
    result = sumLat;
    if (r1 & 8) {
      s->Flags &= ~kSqSweepMuted;
    } else if (w >= thr && SweepActive(s)) {
      s->Flags |= kSqSweepMuted;
      result = 0;
    }
  }
  result += (result >> 2) + (result >> 4);
  const int32_t p = (r1 >> 4) & 7;
  if (!(r1 & 0x80) && p) {
    switch (p) {
      case 1: case 2: result += result >> 4; break;
      case 3: result += (result >> 3) - (result >> 5); break;
      case 4: case 5: result += result >> 3; break;
      case 6: result += result >> 2; break;
      default: result += (result >> 2) + (result >> 3); break;
    }
  }
  if (w >= thr) result += result >> 2;
  s->Flags |= kSqAveragePending;
  s->Held = RoundF(static_cast<float>(result) / static_cast<float>(steps));
  s->Average = result / steps;
  return -s->LastOut;
}

namespace {

// Eight oscillator sub-steps into the sub-sample history, square 2's one sub-sample late, and the
// FIR output of the history (the one before goes to PrevFir). The high count and the phase
// advance and wrap together, so one counter serves both.
inline float FirOscillate(ApuSquare* s, int32_t channel) {
  Apu.FirToggle ^= 1;
  int32_t ph = s->OscPhase;
  const int32_t step = s->OscStep, cycle = s->OscCycle, thr = s->OscThreshold;
  uint32_t bits = 0;
  if (step == 1 && ph >= 0 && ph + kSubSteps < cycle) {
    // No wrap within the sample: the first thr - 1 - ph sub-steps are high, the rest low.
    int32_t high = thr - 1 - ph;
    high = high < 0 ? 0 : high > kSubSteps ? kSubSteps : high;
    const uint32_t all = (1u << kSubSteps) - 1;
    bits = (all << (kSubSteps - high)) & all;
    ph += kSubSteps;
  } else {
    for (int k = 0; k < kSubSteps; k++) {
      ph += step;
      if (ph >= cycle) ph = 0;
      bits = bits << 1 | (ph < thr ? 1u : 0u);
    }
  }
  s->OscPhase = s->OscHigh = ph;
  if (channel == 1) {
    const uint32_t late = static_cast<uint32_t>(Apu.FirSlot) << (kSubSteps - 1) | bits >> 1;
    Apu.FirSlot = static_cast<uint8_t>(bits & 1);
    bits = late;
  }
  const uint32_t h = s->SubHistory << kSubSteps | bits;
  s->SubHistory = h;
  const float fir = FirLow[h & 1023] + FirHigh[(h >> 10) & 1023];
  s->PrevFir = s->Fir;
  s->Fir = fir;
  return fir;
}

}  // namespace

int32_t ApuSquareFir(ApuSquare* s, int32_t channel) {
  const bool second = channel == 1;
  const float fir = FirOscillate(s, channel);
  const float prev = s->PrevFir;

  const float bias = second && fir != 0 ? 0.2f : 0.0f;
  if (fir != prev) {
    s->LatchedReg0 = s->Reg[0];
    if (s->Flags & kSqPeriodPending) {
      s->Flags &= ~kSqPeriodPending;
      s->Period = s->Written;
    }
  }
  const uint8_t r0 = s->LatchedReg0;
  // While the FIR output holds (or is 0), the last level is kept: the level is worked out only
  // when it is used, though every step below still runs for its effect on the channel.
  const bool hold = fir == 0 || prev == 0 || fir == prev;
  auto level = [&] {
    const int32_t v = RoundF((bias + fir) * static_cast<float>(s->FirVolume * 128));
    return v + (v >> 3) + (v >> 4) + (v >> 1);
  };
  int32_t r = 0;
  if (!SquareControl(s, r0, Apu.FrameLength, true) || ((s->Flags & kSqSweepMuted) && s->Period >= 2048)) {
    r = SilentLevel(s, r0);
  } else {
    s->Phase -= Apu.CyclesQ;
    if (s->Phase >= 0) {
      if (s->Flags & kSqSweepMuted) r = SilentLevel(s, r0);
      else if (!hold) r = level();
    } else if (!FirPeriodStep(s, r0) && !hold) {
      r = level();
    }
  }
  if (hold) r = s->LastOut;
  if ((r0 & 0xF) == 0 && s->EnvRestart == 0) r = 0;
  s->LastOut = r;
  if ((s->Reg[1] & 0xF0) == 0x70) r += s->Frames * r / 256;
  return -r;
}

namespace {

// Samples from now on in which ApuSquareFir would do nothing but count: no envelope, sweep,
// length or period step falls due, so the level holds (the last one, or 0) and SquareControl's
// answer is the same for each. The oscillator either stays wholly high or low with a history
// already of that level (the FIR output holds), or it runs on while the channel takes the silent
// path, which does not read the FIR output, and a change of it latches nothing new. Up to most
// samples are taken at once, with the state left as the sample-by-sample calls leave it; *out
// gets their output. 0: the next sample needs the full step.
int32_t FirSteadyRun(ApuSquare* s, int32_t channel, int32_t most, int32_t* out) {
  constexpr int32_t kAccExact = 1 << 24;  // the float counters hold whole numbers below this
  const uint8_t r0 = s->LatchedReg0;
  int32_t r = s->LastOut;
  if ((r0 & 0xF) == 0 && s->EnvRestart == 0) r = 0;
  if (r != s->LastOut) return 0;
  int32_t m = most;

  // SquareControl over the run.
  const bool controlled = s->Enabled && s->Length != 0;
  bool sounding = false, counting = false, sweeping = false;
  if (controlled) {
    const bool halt = s->Reg[0] & 0x20;
    counting = s->Length > 0 && !halt;
    if (counting && s->Length - 1 < m) m = s->Length - 1;
    if (!(s->EnvAcc < kAccExact)) return 0;
    const int32_t env = static_cast<int32_t>(s->EnvAcc) / 4;
    if (env < m) m = env;
    const uint8_t r1 = s->Reg[1];
    const int32_t shift = r1 & 7;
    sweeping = (r1 & 0x80) && shift;
    if (sweeping) {
      if (!(s->SweepAcc < kAccExact)) return 0;
      const int32_t sw = static_cast<int32_t>(s->SweepAcc) / 2;
      if (sw < m) m = sw;
    }
    const int32_t w = s->Period;
    const bool muted = s->MuteCheck == 1 && (w < 8 || (!(r1 & 8) && w > kSweepThreshold[shift])) &&
                       kApuLength[s->Reg[3] >> 3] < 127;
    sounding = !muted && w >= 1 && !((s->Flags & kSqSweepMuted) && w >= 2048);
  }

  // The oscillator: each sample's sub-samples the same byte, and the history already of it.
  const int32_t ph = s->OscPhase, cycle = s->OscCycle, thr = s->OscThreshold;
  uint32_t byte = 0;
  int32_t steady = 0, endPh = ph;
  const uint32_t all = (1u << kSubSteps) - 1;
  if (s->OscStep == 0) {
    // A stopped oscillator (period 0) sits at its phase, or at 0 past the cycle.
    endPh = ph >= cycle ? 0 : ph;
    byte = endPh < thr ? all : 0;
    steady = ph >= 0 ? most : 0;
  } else if (s->OscStep == 1 && ph >= 0 && ph + kSubSteps < cycle) {
    steady = (cycle - ph - 1) / kSubSteps;  // closed-form steps without a wrap
    endPh = -1;
    if (ph <= thr - 1 - kSubSteps) {
      byte = all;
      const int32_t high = (thr - 1 - kSubSteps - ph) / kSubSteps + 1;
      if (high < steady) steady = high;
    } else if (ph < thr - 1) {
      steady = 0;
    }
  } else if (s->OscStep == 1 && cycle == kSubSteps && ph >= 0 && ph < cycle) {
    // Period 1: a whole cycle in every sample, which ends at the phase it began.
    for (int32_t k = 1, at = ph; k <= kSubSteps; k++) {
      at = at + 1 >= cycle ? 0 : at + 1;
      byte = byte << 1 | (at < thr ? 1u : 0u);
    }
    steady = most;
  }
  uint32_t late = byte;
  if (steady > 0) {
    if (channel == 1) {
      late = (byte & 1) << (kSubSteps - 1) | byte >> 1;
      if (Apu.FirSlot != (byte & 1)) steady = 0;
    }
    const uint32_t h = s->SubHistory;
    const uint32_t span = (1u << kFirSpan) - 1;
    if ((h & span) != ((late << 16 | late << 8 | late) & span) || FirLow[h & 1023] + FirHigh[(h >> 10) & 1023] != s->Fir)
      steady = 0;
  }
  const bool latchesNothing = s->LatchedReg0 == s->Reg[0] && !(s->Flags & kSqPeriodPending);
  const bool spinning = steady == 0;
  if (spinning && (sounding || !latchesNothing || ph < 0 || s->OscStep != 1 || cycle <= 0)) return 0;
  if (!spinning && steady < m) m = steady;

  // The sounding path counts the period down. Its steps leave the oscillator as it is when its
  // period is the working one (the level holds either way); one that can mute by the sweep ends
  // the run as its last sample, the others are taken as they come.
  bool stepAtEnd = false, stepsFree = false;
  if (sounding) {
    if (s->Phase < 0 || Apu.CyclesQ <= 0) return 0;
    const uint8_t r1 = s->Reg[1];
    const int32_t w = s->Period;
    const bool keeps = w == s->OscLastPeriod;
    stepsFree = keeps && !(!(r1 & 8) && w >= kSweepThreshold[r1 & 7] && SweepActive(s));
    const int32_t left = s->Phase / Apu.CyclesQ;
    if (!stepsFree && left < m) {
      stepAtEnd = keeps;
      m = stepAtEnd ? left + 1 : left;
    }
  }
  if (m <= 0) return 0;

  if (spinning) {
    // All but the last few samples wound on at once (the phase counts sub-steps round the
    // cycle, from 0 when it stands past it); those few make the history and the FIR outputs.
    constexpr int32_t kTail = 5;  // 40 sub-samples: more than the 32 of the history word
    const int32_t skip = m > kTail ? m - kTail : 0;
    if (skip > 0) {
      Apu.FirToggle ^= static_cast<uint8_t>(skip & 1);
      const int64_t k = static_cast<int64_t>(skip) * kSubSteps;
      const int32_t at = static_cast<int32_t>(ph >= cycle ? (k - 1) % cycle : (ph + k) % cycle);
      s->OscPhase = s->OscHigh = at;
      if (channel == 1) Apu.FirSlot = at < thr ? 1 : 0;
    }
    for (int32_t i = skip; i < m; i++) FirOscillate(s, channel);
  } else {
    Apu.FirToggle ^= static_cast<uint8_t>(m & 1);
    s->OscPhase = s->OscHigh = endPh >= 0 ? endPh : ph + m * kSubSteps;
    uint32_t hist = s->SubHistory;
    for (int32_t i = 0; i < m && i < 4; i++) hist = hist << kSubSteps | late;
    s->SubHistory = hist;
    s->PrevFir = s->Fir;
  }
  if (controlled) {
    if (counting) s->Length -= m;
    s->EnvAcc -= static_cast<float>(4 * m);
    if (sweeping) s->SweepAcc -= static_cast<float>(2 * m);
  }
  // The silent level (also the sweep-muted one of the sounding path) clears the step at level 0.
  if (stepsFree) {
    for (int32_t i = 0; i < m; i++) {
      s->Phase -= Apu.CyclesQ;
      if (s->Phase < 0) FirPeriodStep(s, r0);
      else if ((s->Flags & kSqSweepMuted) && s->LastOut == 0) s->Step = 0;
    }
  } else {
    const int32_t counted = stepAtEnd ? m - 1 : m;
    if (counted > 0 && (!sounding || (s->Flags & kSqSweepMuted)) && s->LastOut == 0) s->Step = 0;
    if (sounding) s->Phase = static_cast<int32_t>(s->Phase - static_cast<int64_t>(Apu.CyclesQ) * m);
    if (stepAtEnd) FirPeriodStep(s, r0);
  }
  if ((s->Reg[1] & 0xF0) == 0x70) r += s->Frames * r / 256;
  *out = -r;
  return m;
}

}  // namespace

void ApuSquareFirBlock(ApuSquare* s, int32_t channel, int32_t* y, int32_t n) {
  for (int32_t i = 0; i < n;) {
    int32_t v;
    const int32_t m = FirSteadyRun(s, channel, n - i, &v);
    if (m == 0) {
      y[i++] = ApuSquareFir(s, channel);
      continue;
    }
    for (int32_t j = 0; j < m; j++) y[i + j] = v;
    i += m;
  }
}

namespace {
inline int32_t TriangleStep() {
  ApuTriangle& t = Apu.Tri;
  const int32_t k8 = Apu.DecayK;
  if (t.Enabled) {
    if (!t.Running && !(t.Reg[0] & 0x80)) {
      if (t.StartDelay > 0) t.StartDelay--;
      if (t.StartDelay <= 0) t.Running = 1;
    }
    if (t.Running) {
      if (t.Linear > 0) t.Linear--;
      if (!(t.Reg[0] & 0x80) && t.Length > 0) t.Length--;
    }
  }
  if (!t.Enabled || t.Length == 0 || t.Linear == 0) {
    t.Step = 0;
    if (t.Out) t.Out = (k8 - 1) * t.Out / k8;
  } else {
    const int32_t p = ((t.Reg[3] & 7) << 8 | t.Reg[2]) + 1;
    if (p < 4 || p >= 2047) {
      if (t.Out) t.Out = (k8 - 1) * t.Out / k8;
    } else {
      t.Phase -= Apu.CyclesPerSample;
      if (t.Phase < 0) {
        while (t.Phase < 0) {
          t.Phase += p;
          t.Step = (t.Step + 1) & 31;
        }
        int32_t level = (t.Step & 7) * 2;
        if (t.Step & 8) level = 16 - level;
        if (t.Step & 16) level = -level;
        t.Out = level * 512;
      }
    }
  }
  int32_t x = t.Out >> 7;
  x -= x >> 2;
  x -= x >> 3;
  x -= x >> 5;
  x += x >> 3;
  x += x >> 7;
  x *= kTriangleGain;
  const int32_t y = (x * 512 + t.DcY * 496 - t.DcX * 512) / 512;
  t.DcX = x;
  t.DcY = y;
  int32_t r = RoundF((static_cast<float>(x) * 0.8f + static_cast<float>(y) * 0.5f) * ApuRamp[Apu.Dmc.Direct]);
  if (t.Frames != 127) r -= r >> 2;
  return r;
}

}  // namespace

int32_t ApuTriangleStep() { return TriangleStep(); }

// Each block into a buffer of its own, which the compiler knows aliases no channel record, so
// that the record's fields stay in registers across the samples.
constexpr int32_t kStepBlock = 256;
template <class Step>
void StepBlock(int32_t* y, int32_t n, Step step) {
  int32_t buf[kStepBlock];
  while (n > 0) {
    const int32_t k = n < kStepBlock ? n : kStepBlock;
    for (int32_t i = 0; i < k; i++) buf[i] = step();
    std::memcpy(y, buf, sizeof(int32_t) * static_cast<size_t>(k));
    y += k;
    n -= k;
  }
}

void ApuTriangleBlock(int32_t* y, int32_t n) {
  // Off, decayed and with its DC filter at rest, the triangle gives zeros and keeps its state.
  ApuTriangle& t = Apu.Tri;
  if (!t.Enabled && t.Out == 0 && t.DcX == 0 && t.DcY == 0 && n > 0) {
    std::memset(y, 0, sizeof(int32_t) * static_cast<size_t>(n));
    t.Step = 0;
    return;
  }
  StepBlock(y, n, [] { return TriangleStep(); });
}

uint32_t NesLfsrStep(int32_t key, uint32_t* reg, int32_t* entry) {
  struct Entry {
    int32_t Length;
    uint32_t Top, Taps;
  };
  static constexpr Entry kEntries[4] = {{4, 16, 3}, {7, 128, 3}, {8, 256, 29}, {15, 32768, 3}};
  int32_t e = -1;
  for (int32_t i = 0; i < 4; i++)
    if (kEntries[i].Length == key) e = i;
  if (e < 0) return 0;
  const Entry& en = kEntries[e];
  if (e != *entry) {
    *entry = e;
    *reg &= en.Top - 1;
    if (*reg == 0) *reg = en.Top - 1;
  }
  uint32_t r = *reg;
  r = (r & ~en.Top) | (__builtin_parity(r & en.Taps) ? en.Top : 0);
  r >>= 1;
  *reg = r;
  return r;
}

namespace {
[[gnu::always_inline]] inline int32_t NoiseStep() {
  ApuNoise& n = Apu.Noise;
  const int32_t frame = Apu.FrameLength;
  if (n.Enabled) {
    n.EnvAcc -= 4;
    while (n.EnvAcc < 0) {
      n.EnvAcc += static_cast<float>(((n.Reg[0] & 0xF) + 1) * frame);
      if (n.Loop) n.EnvCounter = (n.EnvCounter + 1) & 15;
      else if (n.EnvCounter < 15) n.EnvCounter++;
      if (frame <= 0) break;
    }
    if (!n.Loop && n.Length > 0) n.Length--;
    if (n.Length == 0) {
      n.Flags &= ~1;
    } else {
      n.Flags |= 1;
      const uint8_t r1 = n.Reg[1], r2 = n.Reg[2], r3 = n.Reg[3];
      int32_t d = kNoisePeriod[r2 & 0xF];
      if (r1 & 0x80) {
        if (--n.Drift < 0) {
          n.Drift = ((r1 & 0x70) + 16) << kNoiseDriftReloadShift;
          if (r1 & 8) d = d + 1 < kNoisePeriodMax ? d + 1 : kNoisePeriodMax;
          else d -= 1;
        }
      }
      d -= (d * (r3 & 7)) >> 4;
      if (d < 1) d = 1;
      n.Phase -= Apu.CyclesPerSample;
      if (n.Phase < 0) {
        while (n.Phase <= 0) {
          n.Phase += d;
          if (n.Mode) {
            n.Hold = static_cast<int32_t>((NesLfsrStep(4, &n.Lfsr, &n.LfsrEntry) & (n.Width + 1023u)) / 11);
          } else {
            const uint32_t mask = n.Width - (r2 <= 2 ? 128u : 0u) - 1u;
            n.Hold = static_cast<int32_t>(NesLfsrStep(15, &n.Lfsr, &n.LfsrEntry) & mask);
          }
        }
        n.Flags |= 2;
        const int32_t v = n.ConstVolume ? n.Reg[0] & 0xF : 15 - n.EnvCounter;
        const int32_t eleven = (r3 & 7) << 8 | r2;
        auto adjust = [r3](int32_t u) {
          if (r3 & 0x80) return u - ((u * (r3 & 0x7F)) >> 8);
          return u + u * (r3 & 0x7F) / 64;
        };
        int32_t u;
        if (r2 > 15 || n.Mode) {
          u = v / 16 + v / 8 + v / 4 + 2 * v;
          if (eleven > 15) u = adjust(u);
        } else {
          const int32_t vs = RoundF(static_cast<float>(v) * kNoiseDriftScale[(r1 >> 4) & 7]);
          u = RoundF(static_cast<float>(vs) * 0.906f);
          if (eleven > 15) {
            u = adjust(u);
          } else {
            const float a = (r1 & 0x80) ? (1.75f - ApuRamp[Apu.Dmc.Direct]) * 1.5f : 1.0f;
            u = RoundF(a * kNoiseCorrection[r2 & 0xF] * static_cast<float>(u));
          }
        }
        n.Out = n.Hold ? u : -u;
      }
    }
  }
  const int32_t b = (n.Dc1 - n.Dc2) * 1018 / 1024;
  n.Dc2 = n.Dc1;
  n.Dc1 = n.Out;
  return RoundF(static_cast<float>(b + n.Out - (b >> 4)) * ApuRamp[Apu.Dmc.Direct]);
}

}  // namespace

int32_t ApuNoiseStep() { return NoiseStep(); }
void ApuNoiseBlock(int32_t* y, int32_t n) {
  // Off, with its output and DC filter at rest, the noise gives zeros and keeps its state.
  const ApuNoise& nz = Apu.Noise;
  if (!nz.Enabled && nz.Out == 0 && nz.Dc1 == 0 && nz.Dc2 == 0 && n > 0) {
    std::memset(y, 0, sizeof(int32_t) * static_cast<size_t>(n));
    return;
  }
  StepBlock(y, n, [] { return NoiseStep(); });
}

void ApuDmcRestart() {
  ApuDmc& d = Apu.Dmc;
  d.Address = d.Reg2 * 64 + kDmcBase;
  d.BytesLeft = d.LengthReload = d.Reg3 * 16;
  d.BitCounter = d.BytesLeft * 8;
  if (d.LengthReload == 0) d.Shift = 0;
  d.Irq = 0;
  d.Flags = static_cast<uint8_t>((d.Flags & 0xED) | kDmcRestarted);
}

namespace {
[[gnu::always_inline]] inline int32_t DmcStep() {
  ApuDmc& d = Apu.Dmc;
  double step = 0;
  if (--d.Divide < 0) {
    d.Divide = 2;
    step = Apu.CyclesPer3;
  }
  if ((d.Flags & kDmcLengthDone) && !(d.Flags & kDmcDirectSeen)) {
    d.Timer = 0;
    step = 1;
  }
  bool sounding = d.Enabled;
  if (d.Enabled) {
    d.Timer -= step;
    if (d.Timer >= 0) {
      if (!d.BytesLeft && d.LengthReload && !(d.Reg0 & 0x40)) sounding = false;
    } else {
      while (d.Timer < 0) {
        d.Timer += d.RatePeriod;
        if (d.BytesLeft) {
          const int32_t c = d.BitCounter--;
          if ((c & 7) == 1) {
            d.Shift = NsfCpuPeek(static_cast<uint16_t>(d.Address));
            // The address counter runs from $FFFF on to $8000, as the 2A03's does.
            d.Address = d.Address >= 0xFFFF ? kDmcWrapTo : d.Address + 1;
            d.BytesLeft--;
          }
          if (d.Shift & (1 << (7 - ((c - 1) & 7)))) {
            if (d.Dac < 31) d.Dac++;
          } else if (d.Dac > -32) {
            d.Dac--;
          }
        } else if (d.Reg0 & 0x40) {
          ApuDmcRestart();
          if (!d.BytesLeft) {
            d.Timer = -1;
            return d.LastOut;
          }
        } else if (d.Reg0 & 0x80) {
          d.Irq = 1;
          NsfCpuIrq();
          break;
        } else if (d.LengthReload) {
          d.Flags |= kDmcLengthDone;
        }
        if (d.RatePeriod <= 0) break;
      }
      if (!d.BytesLeft && !d.LengthReload) {
        d.Flags |= kDmcFinished;
        return d.LastOut;
      }
      d.PrevOut = d.Out;
      d.Out = (d.Direct & 1) | (d.Dac * 2);
      d.Flags |= kDmcNewOutput;
    }
  }
  if (sounding || (d.Flags & kDmcDirectSeen)) {
    // A direct $4011 write sounds while the channel is off.
    if (!sounding) d.Out = (d.Direct & 1) | (d.Dac * 2);
    int32_t r = d.Out;
    r += r * (d.Dac & 0x7F) / -512;
    r += r * (d.Direct & 0x7F) / -512;
    r *= kDmcGain;
    d.LastOut = r;
    if (r == 0) d.Flags &= ~kDmcDirectSeen;
    return r;
  }
  d.Flags |= kDmcHolding;
  return d.LastOut;
}

}  // namespace

int32_t ApuDmcStep() { return DmcStep(); }
void ApuDmcBlock(int32_t* y, int32_t n) {
  // Off with no direct level pending, the DMC holds its last output; only its divide-by-3
  // counter runs (and a finished length keeps the timer at 0).
  ApuDmc& d = Apu.Dmc;
  if (!d.Enabled && !(d.Flags & kDmcDirectSeen) && d.Divide >= 0 && d.Divide <= 2 && n > 0) {
    d.Divide = ((d.Divide - n) % 3 + 3) % 3;
    if (d.Flags & kDmcLengthDone) d.Timer = 0;
    d.Flags |= kDmcHolding;
    for (int32_t i = 0; i < n; i++) y[i] = d.LastOut;
    return;
  }
  StepBlock(y, n, [] { return DmcStep(); });
}

ApuChannelInfo ApuChannelState(int32_t index) {
  const void* rec = nullptr;
  switch (index) {
    case 0: case 1: rec = &Apu.Sq[index]; break;
    case 2: rec = &Apu.Tri; break;
    case 3: rec = &Apu.Noise; break;
    case 4: rec = &Apu.Dmc; break;
    default: break;
  }
  return {rec, Apu.FrameLength};
}
