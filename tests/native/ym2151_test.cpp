// YM2151 core: reset silence, pitch, envelope timing, timers and IRQ, CSM, noise, LFO, queue
// pacing, volume and side packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "fm/ym2151.h"

namespace {

constexpr int32_t kClock = 3579545;
constexpr int32_t kRate = 44100;

int16_t SideA(uint32_t w) { return static_cast<int16_t>(w >> 16); }
int16_t SideB(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

int IrqCalls = 0;
void CountIrq(int32_t) { IrqCalls++; }

class OpmCoreTest : public ::testing::Test {
 protected:
  // Tick 0 applies every queued write before the next sample, so set-ups take effect at once.
  void Start(int32_t clock = kClock, int32_t rate = kRate, int32_t tick = 0) {
    OpmCoreFree();
    OpmCoreSetTick(tick, 0);
    ASSERT_EQ(OpmCoreInit(1, clock, rate), 0);
    rate_ = rate;
    clock_ = clock;
    IrqCalls = 0;
  }
  void TearDown() override {
    OpmCoreFree();
    OpmCoreSetTick(kOpmDefaultTick, 0);
  }
  static void W(int reg, int value) { OpmCoreWrite(0, reg, value); }
  static OpmCoreInstance& Core() { return OpmCores[0]; }
  static OpmOperator& Op(int slot, int ch) { return OpmCores[0].Op[slot * 8 + ch]; }
  std::vector<uint32_t> Render(int frames) {
    std::vector<uint32_t> out(frames);
    EXPECT_EQ(OpmCoreRender(0, out.data(), frames), frames);
    return out;
  }
  uint32_t Frame() {
    uint32_t w = 0;
    EXPECT_EQ(OpmCoreRender(0, &w, 1), 1);
    return w;
  }

  // One audible operator (C2) on a channel, connection 7, the other three at TL 127.
  static void SineVoice(int ch, int kc, int kf = 0, int mul = 1, int dt2 = 0, int pan = 0xC0) {
    W(0x20 + ch, pan | 7);
    for (int slot = 0; slot < 4; slot++) {
      const int op = slot * 8 + ch;
      W(0x40 + op, slot == kSlotC2 ? mul : 1);
      W(0x60 + op, slot == kSlotC2 ? 0 : 127);
      W(0x80 + op, 31);
      W(0xA0 + op, 0);
      W(0xC0 + op, dt2 << 6);
      W(0xE0 + op, 0x0F);
    }
    W(0x28 + ch, kc);
    W(0x30 + ch, kf << 2);
  }

  int32_t rate_ = kRate;
  int32_t clock_ = kClock;
};

// Frequency of the strongest Hann-windowed DFT component between lo and hi Hz.
double PeakHz(const std::vector<double>& x, double rate, double lo, double hi) {
  const size_t n = x.size();
  std::vector<double> w(n);
  for (size_t i = 0; i < n; i++)
    w[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1)));
  auto power = [&](double f) {
    const double k = 2 * std::numbers::pi * f / rate;
    const double c = std::cos(k), s = std::sin(k);
    double re = 0, im = 0, cr = 1, ci = 0;
    for (size_t i = 0; i < n; i++) {
      re += w[i] * cr;
      im -= w[i] * ci;
      const double t = cr * c - ci * s;
      ci = cr * s + ci * c;
      cr = t;
    }
    return re * re + im * im;
  };
  double best = lo, bestP = -1;
  for (double f = lo; f <= hi; f += 1.0) {
    const double p = power(f);
    if (p > bestP) bestP = p, best = f;
  }
  const double c = best;
  for (double f = c - 1.0; f <= c + 1.0; f += 0.02) {
    const double p = power(f);
    if (p > bestP) bestP = p, best = f;
  }
  return best;
}

TEST_F(OpmCoreTest, SilentAfterResetWithDefaultTick) {
  Start(kClock, kRate, kOpmDefaultTick);
  EXPECT_EQ(OpmCoreStatus(0), 0);
  EXPECT_EQ(Core().Queue.Pending, 226);  // 0x1B, 0x18 and 0x20-0xFF queued by the reset
  const auto out = Render(4000);
  for (uint32_t w : out) ASSERT_EQ(w, 0u);
  EXPECT_EQ(Core().Queue.Pending, 0);
  EXPECT_EQ(OpmCoreStatus(0), 0);
  // A key-on after a reset still sounds silence: every register is 0 (TL 0 but AR 0).
  W(0x08, 0x78);
  for (uint32_t w : Render(1000)) ASSERT_EQ(w, 0u);
}

TEST_F(OpmCoreTest, KeyCodeGivesTheNotesFrequency) {
  const struct {
    int32_t clock, kc, kf, mul, dt2;
    double hz, tolerance;
  } cases[] = {
      {kClock, 0x4A, 0, 1, 0, 440.0, 0.0002},
      {4000000, 0x4A, 0, 1, 0, 440.0 * 4000000 / kClock, 0.0002},  // the X68000 clock
      {kClock, 0x3A, 0, 1, 0, 220.0, 0.0002},
      {kClock, 0x4A, 0, 2, 0, 880.0, 0.0002},
      {kClock, 0x4A, 0, 0, 0, 220.0, 0.0002},                          // MUL 0 is x0.5
      {kClock, 0x4A, 0, 1, 1, 440.0 * std::pow(2.0, 6.0 / 12), 0.0002},  // DT2 1: +600 cents
      // the chip's table sits about half a cent below equal temperament here
      {kClock, 0x4A, 32, 1, 0, 440.0 * std::pow(2.0, 0.5 / 12), 0.0005},
      {kClock, 0x4E, 0, 1, 0, 440.0 * std::pow(2.0, 3.0 / 12), 0.0005},  // note C of the octave
  };
  for (const auto& c : cases) {
    Start(c.clock);
    SineVoice(0, c.kc, c.kf, c.mul, c.dt2);
    W(0x08, 0x40);  // C2 of channel 0
    const auto out = Render(16384);
    std::vector<double> a(out.size());
    for (size_t i = 0; i < out.size(); i++) {
      a[i] = SideA(out[i]);
      ASSERT_EQ(SideA(out[i]), SideB(out[i]));
    }
    double peak = 0;
    for (double v : a) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 3000);  // one carrier at TL 0 (8168), volume 97/256
    const double f = PeakHz(a, kRate, c.hz / 2, c.hz * 2);
    EXPECT_NEAR(f, c.hz, c.hz * c.tolerance) << "kc " << c.kc << " kf " << c.kf << " mul " << c.mul;
  }
}

// The chip's measured phase increment (2^20 a cycle per chip sample, MUL 1) for every KC, KF, DT2
// and DT1, and at PM +-127 with PMS 7. At clock 64 x rate one output sample is one chip sample, so
// the core's step (2^32 a cycle) must be the increment << 12 exactly. DT1 adds before MUL: the DT1
// rows also check MUL 0 (half) and 15 (kept to 20 bits).
TEST_F(OpmCoreTest, PhaseIncrementIsTheChipsForEveryRow) {
  constexpr int32_t kChipRate = 55930;
  Start(64 * kChipRate, kChipRate);
  FILE* f = std::fopen(KORVEL_TESTDATA "/ym2151/phase_steps.csv", "r");
  ASSERT_NE(f, nullptr);
  char header[64];
  ASSERT_NE(std::fgets(header, sizeof header, f), nullptr);
  W(0x19, 0x80 | 127);  // PMD 127, square LFO held near phase 0 (+127) or 128 (-127) by LFRQ 0
  W(0x1B, 1);
  int kc, kf, dt2, dt1, inc, pm, rows = 0, bad = 0, lastPm = 0;
  while (std::fscanf(f, "%d,%d,%d,%d,%d,%d", &kc, &kf, &dt2, &dt1, &inc, &pm) == 6) {
    rows++;
    if (pm != lastPm) {
      lastPm = pm;
      W(0x38, pm ? 0x70 : 0);
      Core().LfoPhase = pm > 0 ? 0 : 128;
      W(0x1B, 1);
      Frame();
      ASSERT_EQ(Core().Ch[0].PmOffset, pm * 4);
    }
    W(0x28, kc);
    W(0x30, kf << 2);
    W(0xC0, dt2 << 6);
    const struct {
      int mul;
      uint32_t chip;
    } muls[] = {{1, static_cast<uint32_t>(inc)},
                {0, static_cast<uint32_t>(inc) >> 1},
                {15, (static_cast<uint32_t>(inc) * 15) & 0xFFFFF}};
    for (const auto& m : muls) {
      if (m.mul != 1 && dt1 == 0) break;
      W(0x40, dt1 << 4 | m.mul);
      Frame();
      const uint32_t step = Core().PhaseStep[kSlotM1 * 8];
      if (step != m.chip << 12 && ++bad <= 20)
        ADD_FAILURE() << "kc " << kc << " kf " << kf << " dt2 " << dt2 << " dt1 " << dt1
                      << " pm " << pm << " mul " << m.mul << ": chip " << m.chip << ", core "
                      << step / 4096.0;
    }
  }
  std::fclose(f);
  EXPECT_EQ(rows, 101888);
  EXPECT_EQ(bad, 0);
}

// The documented rate rule: 4 + (rate & 3) steps per 2^(14 - rate / 4) envelope clocks
// (the time halves every 4 rates), 8 per clock from rate 60; the envelope clock is clock / 192.
double EnvUnitsPerSecond(int rate, double clock) {
  const double perClock = rate >= 60 ? 8.0 : (4 + (rate & 3)) * std::pow(2.0, rate / 4) / 16384.0;
  return perClock * clock / 192.0;
}

TEST_F(OpmCoreTest, DecayAndReleaseFollowTheRateTable) {
  // Tolerance: 1.5% plus 3 samples (the envelope steps in whole increments).
  const struct {
    bool release;
    int rateReg, ks, kc;
    int effective;
  } cases[] = {
      // KS 0 still adds key code / 8 (KC 0x4A: 2)
      {false, 21, 0, 0x4A, 44}, {false, 25, 0, 0x4A, 52}, {false, 28, 0, 0x4A, 58},
      {false, 31, 0, 0x4A, 63}, {false, 15, 3, 0x4A, 48}, {false, 15, 1, 0x4A, 34},
      {false, 20, 0, 0x08, 40}, {true, 8, 0, 0x4A, 36},   {true, 11, 0, 0x4A, 48},
      {true, 15, 0, 0x4A, 63},  {true, 9, 2, 0x7E, 53},   {true, 7, 0, 0x0A, 30},
  };
  for (const auto& c : cases) {
    Start();
    SineVoice(0, c.kc);
    const int op = kSlotC2 * 8;
    W(0x80 + op, (c.ks << 6) | 31);
    if (c.release) {
      W(0xA0 + op, 0);               // D1R 0: holds at 0
      W(0xE0 + op, c.rateReg);       // SL 0, RR
    } else {
      W(0xA0 + op, c.rateReg);
      W(0xE0 + op, 0xF0 | 15);       // SL 15 (93 dB)
    }
    W(0x08, 0x40);
    Frame();
    ASSERT_EQ(Op(kSlotC2, 0).Attenuation, 0);
    const int target = c.release ? 1023 : 512;
    if (c.release) {
      W(0x08, 0x00);
      Frame();
    }
    const int startAtt = Op(kSlotC2, 0).Attenuation;
    int frames = 1;
    while (Op(kSlotC2, 0).Attenuation < target && frames < 200000) {
      Frame();
      frames++;
    }
    if (c.release) {
      EXPECT_EQ(Op(kSlotC2, 0).State, kEgOff);
    }
    const double expect = (target - startAtt) / EnvUnitsPerSecond(c.effective, kClock) * kRate;
    EXPECT_NEAR(frames, expect, expect * 0.015 + 3)
        << (c.release ? "RR " : "D1R ") << c.rateReg << " KS " << c.ks;
  }
}

TEST_F(OpmCoreTest, AttackTimeHalvesEveryFourRatesAndAr31IsInstant) {
  auto attackFrames = [&](int ar) {
    Start();
    SineVoice(0, 0x4A);
    W(0x80 + kSlotC2 * 8, ar);
    W(0x08, 0x40);
    int frames = 0;
    do {
      Frame();
      frames++;
    } while (Op(kSlotC2, 0).State == kEgAttack && frames < 200000);
    EXPECT_EQ(Op(kSlotC2, 0).Attenuation, 0);
    return frames;
  };
  EXPECT_EQ(attackFrames(31), 1);
  const int a16 = attackFrames(16), a18 = attackFrames(18), a20 = attackFrames(20);
  EXPECT_NEAR(static_cast<double>(a16) / a18, 2.0, 0.1);
  EXPECT_NEAR(static_cast<double>(a18) / a20, 2.0, 0.1);
  // The exponential attack is far quicker than a linear decay at the same rate.
  EXPECT_LT(a18, 1023 / EnvUnitsPerSecond(36, kClock) * kRate / 3);
}

TEST_F(OpmCoreTest, TimerPeriodsFollowTheClock) {
  const struct {
    int reg, value, control;
    double seconds;
  } cases[] = {
      {0x10, 1000, 0x05, 64.0 * 24 / kClock},
      {0x10, 0, 0x05, 64.0 * 1024 / kClock},
      {0x12, 200, 0x0A, 1024.0 * 56 / kClock},
  };
  for (const auto& c : cases) {
    Start();
    if (c.reg == 0x10) {
      W(0x10, c.value >> 2);
      W(0x11, c.value & 3);
    } else {
      W(0x12, c.value);
    }
    W(0x14, c.control);
    // Count overflows over 3 s by clearing the flag after each one.
    const int frames = 3 * kRate;
    int overflows = 0;
    for (int i = 0; i < frames; i++) {
      Frame();
      if (OpmCoreStatus(0)) {
        overflows++;
        W(0x14, c.control | 0x30);
      }
    }
    EXPECT_NEAR(overflows, 3.0 / c.seconds, 1.0) << c.value;
  }
}

TEST_F(OpmCoreTest, IrqOnlyWhenAFlagRisesFromClearWithItsInterruptEnabled) {
  Start();
  OpmCoreSetIrq(0, CountIrq);
  W(0x10, 250);  // timer A 1000: 18.9 samples
  W(0x12, 250);  // timer B 250: 75.5 samples
  W(0x14, 0x03);  // both run, no interrupt enabled
  Render(400);
  EXPECT_EQ(OpmCoreStatus(0), 0);
  EXPECT_EQ(IrqCalls, 0);

  W(0x14, 0x07);  // interrupt A enabled
  Frame();
  int first = 0;
  while (OpmCoreStatus(0) == 0 && first < 100) {
    Frame();
    first++;
  }
  EXPECT_EQ(OpmCoreStatus(0), 1);
  EXPECT_EQ(IrqCalls, 1);
  Render(200);  // further overflows while the flag is set: no new call
  EXPECT_EQ(IrqCalls, 1);
  W(0x14, 0x0F);  // interrupt B enabled too: its flag joins a set status without a call
  Render(200);
  EXPECT_EQ(OpmCoreStatus(0), 3);
  EXPECT_EQ(IrqCalls, 1);

  W(0x14, 0x3B);  // reset both flags, only B enabled
  Frame();
  EXPECT_EQ(OpmCoreStatus(0) & 1, 0);
  Render(100);
  EXPECT_EQ(OpmCoreStatus(0), 2);
  EXPECT_EQ(IrqCalls, 2);

  W(0x14, 0x30);  // stop both, reset flags
  Render(400);
  EXPECT_EQ(OpmCoreStatus(0), 0);
  EXPECT_EQ(IrqCalls, 2);
}

TEST_F(OpmCoreTest, CsmKeysEveryOperatorForOneSample) {
  Start();
  SineVoice(0, 0x4A);
  SineVoice(1, 0x4A);
  W(0x08, 0x41);  // channel 1 C2 held by a register key-on
  W(0x10, 250);
  W(0x14, 0x81);  // CSM, timer A runs
  int frames = 0;
  while (Op(kSlotC2, 0).State == kEgOff && frames < 100) {
    Frame();
    frames++;
  }
  ASSERT_LT(frames, 100);
  EXPECT_NEAR(frames, 64.0 * 24 / kClock * kRate, 2.0);
  for (int slot = 0; slot < 4; slot++) EXPECT_NE(Op(slot, 0).State, kEgOff);
  EXPECT_EQ(Op(kSlotC2, 0).Attenuation, 0);
  Frame();
  EXPECT_EQ(Op(kSlotC2, 0).State, kEgRelease);    // released after one sample
  EXPECT_NE(Op(kSlotC2, 1).State, kEgRelease);    // the register key-on holds
  EXPECT_EQ(Op(kSlotM1, 1).State, kEgRelease);
  EXPECT_EQ(OpmCoreStatus(0), 0);                 // CSM alone sets no flag
}

TEST_F(OpmCoreTest, NoiseReplacesChannel7C2) {
  Start();
  SineVoice(7, 0x4A);
  W(0x0F, 0x80 | 20);
  W(0x08, 0x47);
  const auto out = Render(24000);
  int pos = 0, neg = 0, flips = 0;
  const int mag = std::abs(SideA(out[100]));
  EXPECT_GT(mag, 3000);
  for (size_t i = 100; i < out.size(); i++) {
    const int16_t v = SideA(out[i]);
    ASSERT_NEAR(std::abs(v), mag, 1);  // a noise square at the envelope's level, no sine shape
    (v > 0 ? pos : neg)++;
    if (i > 100 && (v > 0) != (SideA(out[i - 1]) > 0)) flips++;
  }
  EXPECT_GT(pos, 6000);
  EXPECT_GT(neg, 6000);
  // NFRQ 20: one shift per 32 x 12 clocks, i.e. about 4.4 samples; a random bit flips half as often.
  const double shiftsPerSample = kClock / (32.0 * 12) / kRate;
  EXPECT_NEAR(flips / 23899.0, shiftsPerSample / 2, shiftsPerSample * 0.1);
  // Without the enable the same channel is the sine again.
  W(0x0F, 20);
  const auto sine = Render(2000);
  int distinct = 0;
  for (size_t i = 1; i < sine.size(); i++) distinct += std::abs(std::abs(SideA(sine[i])) - mag) > 1;
  EXPECT_GT(distinct, 1500);
}

TEST_F(OpmCoreTest, LfoSquarePmAndSawAm) {
  Start();
  SineVoice(0, 0x4A);
  W(0x38, 0x70);       // PMS 7
  W(0x18, 0xC0);       // LFRQ 0xC0: 55930 / 64 / 256 = 3.4 Hz
  W(0x19, 0x80 | 127); // PMD 127
  W(0x1B, 1);          // square
  W(0x08, 0x40);
  const auto out = Render(kRate);
  // Square PM of +-127 x 4 (PMS 7) in 1/64 semitone: the two halves sound 508/64 semitones apart.
  const double up = 440.0 * std::pow(2.0, 508.0 / 768), down = 440.0 * std::pow(2.0, -508.0 / 768);
  const double half = 64.0 * 256 / 2 * 64 / kClock;  // seconds per half LFO cycle
  auto window = [&](double t0) {
    std::vector<double> x;
    for (int i = 0; i < 2048; i++) x.push_back(SideA(out[static_cast<int>(t0 * kRate) + i]));
    return PeakHz(x, kRate, 200, 900);
  };
  EXPECT_NEAR(window(0.01), up, 3.0);
  EXPECT_NEAR(window(half + 0.01), down, 3.0);

  Start();
  SineVoice(0, 0x4A);
  W(0x38, 0x03);       // AMS 3
  W(0xA0 + kSlotC2 * 8, 0x80);  // AM enable
  W(0x18, 0xC0);
  W(0x19, 127);        // AMD 127
  W(0x1B, 0);          // saw: attenuation falls through the cycle
  W(0x08, 0x40);
  const auto am = Render(kRate / 2);
  auto peakIn = [&](int from) {
    int p = 0;
    for (int i = from; i < from + 400; i++) p = std::max(p, std::abs(static_cast<int>(SideA(am[i]))));
    return p;
  };
  EXPECT_LT(peakIn(200), 100);           // start of the saw: deep attenuation
  EXPECT_GT(peakIn(12000), 4 * peakIn(9000));
  EXPECT_GT(peakIn(9000), 4 * peakIn(6000));
}

TEST_F(OpmCoreTest, QueuePacingByTick) {
  Start(kClock, kRate, kOpmDefaultTick);
  EXPECT_EQ(Core().Queue.Step, 0xA0000 / 240);
  Render(400);
  ASSERT_EQ(Core().Queue.Pending, 0);
  for (int i = 0; i < 90; i++) W(0x60 + (i & 31), i & 0x7F);
  int frames = 0;
  while (Core().Queue.Pending > 0 && frames < 1000) {
    Frame();
    frames++;
  }
  EXPECT_NEAR(frames, 135, 1);

  Start(kClock, kRate, 0);
  for (int i = 0; i < 500; i++) W(0x60, i & 0x7F);
  Frame();
  EXPECT_EQ(Core().Queue.Pending, 0);
  EXPECT_EQ(Op(kSlotM1, 0).Tl, 499 & 0x7F);
}

TEST_F(OpmCoreTest, FullQueueIsAppliedByTheWriter) {
  Start(kClock, kRate, kOpmDefaultTick);
  const int total = 70000;
  int32_t lastIndex = 0;
  for (int i = 0; i < total; i++) lastIndex = OpmCoreWrite(0, 0x60, i & 0x7F);
  EXPECT_EQ(lastIndex, (226 + total) & 0xFFFF);
  EXPECT_LE(Core().Queue.Pending, 65535);
  EXPECT_GE(Core().Queue.Pending, 65534);
  // The writer applied the oldest writes itself; the rest come out in order.
  const int applied = 226 + total - Core().Queue.Pending;
  EXPECT_EQ(Op(kSlotM1, 0).Tl, (applied - 226 - 1) & 0x7F);
  Render(Core().Queue.Pending * 2);
  EXPECT_EQ(Core().Queue.Pending, 0);
  EXPECT_EQ(Op(kSlotM1, 0).Tl, (total - 1) & 0x7F);
}

TEST_F(OpmCoreTest, VolumeAndSidePacking) {
  Start();
  SineVoice(0, 0x4A, 0, 1, 0, 0x80);  // side A only
  W(0x08, 0x40);
  auto out = Render(500);
  int peakA = 0;
  for (uint32_t w : out) {
    ASSERT_EQ(SideB(w), 0);
    peakA = std::max(peakA, std::abs(static_cast<int>(SideA(w))));
  }
  EXPECT_GT(peakA, 2000);

  OpmCoreSetVolume(0, 0.2, 1.0);
  EXPECT_EQ(Core().VolumeB, 0);
  EXPECT_EQ(Core().VolumeA, 97);
  W(0x20, 0xC7);  // both sides now: B stays silent through its volume
  out = Render(500);
  int peakB = 0;
  for (uint32_t w : out) peakB = std::max(peakB, std::abs(static_cast<int>(SideB(w))));
  EXPECT_EQ(peakB, 0);
  OpmCoreSetVolume(0, 1.3, 0.242);
  EXPECT_EQ(Core().VolumeB, 135);
  EXPECT_EQ(Core().VolumeA, 0);
}

TEST_F(OpmCoreTest, LoudChordIsHeldByTheLevelControl) {
  Start();
  for (int ch = 0; ch < 8; ch++) {
    SineVoice(ch, 0x4A);
    for (int slot = 0; slot < 4; slot++) W(0x60 + slot * 8 + ch, 0);
  }
  OpmCoreSetVolume(0, 4.0, 4.0);
  for (int ch = 0; ch < 8; ch++) W(0x08, 0x78 | ch);
  const auto out = Render(2000);
  int peak = 0;
  for (uint32_t w : out) peak = std::max(peak, std::abs(static_cast<int>(SideA(w))));
  EXPECT_EQ(peak, 32767);
  EXPECT_LT(Core().Level.GainRight, 256);
  OpmCoreResetLevel(0);
  EXPECT_EQ(Core().Level.GainRight, 256);
  EXPECT_EQ(Core().Level.ClipLeft, 0);
}

// A fixed pseudo-random register stream: every connection, feedback, DT1/DT2/MUL, key scaling,
// AM and PM on all four LFO waveforms, LFO resets, noise, CSM key-ons, partial key masks and
// releases, with output hot enough for the level control to act. The checksums were taken from the
// core before its render was reworked for speed; any change of an output bit shows here.
uint64_t RenderFixedStream(int32_t clock, int32_t rate, int32_t tick, int32_t frames) {
  OpmCoreFree();
  OpmCoreSetTick(tick, 0);
  EXPECT_EQ(OpmCoreInit(1, clock, rate), 0);
  OpmCoreSetVolume(0, 12.0, 8.0);
  uint32_t seed = 0x2151u;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  auto w = [](int reg, uint32_t value) { OpmCoreWrite(0, reg, static_cast<int32_t>(value)); };
  auto voice = [&](int ch) {
    w(0x20 + ch, next(4) << 6 | next(8) << 3 | next(8));
    w(0x28 + ch, next(128));
    w(0x30 + ch, next(64) << 2);
    w(0x38 + ch, next(8) << 4 | next(4));
    for (int slot = 0; slot < 4; slot++) {
      const int op = slot * 8 + ch;
      w(0x40 + op, next(8) << 4 | next(16));
      w(0x60 + op, next(3) == 0 ? next(128) : next(40));
      w(0x80 + op, next(4) << 6 | (8 + next(24)));
      w(0xA0 + op, next(2) << 7 | next(32));
      w(0xC0 + op, next(4) << 6 | next(32));
      w(0xE0 + op, next(16) << 4 | next(16));
    }
  };
  for (int ch = 0; ch < kOpmChannels; ch++) voice(ch);
  w(0x18, 0xC0);
  w(0x19, 0x60);
  w(0x19, 0x80 | 0x50);
  w(0x0F, 0x80 | 12);
  std::vector<uint32_t> out(4096);
  uint64_t hash = 0xCBF29CE484222325ull;
  int32_t done = 0;
  while (done < frames) {
    switch (next(12)) {
      case 0: voice(static_cast<int>(next(8))); break;
      case 1: w(0x18, next(256)); break;
      case 2: w(0x19, next(2) << 7 | next(128)); break;
      case 3: w(0x1B, next(4)); break;
      case 4: w(0x0F, next(2) << 7 | next(32)); break;
      case 5: w(0x01, next(4) == 0 ? 2 : 0); break;
      case 6:  // CSM: timer A keys every operator at each overflow
        w(0x10, 200 + next(56));
        w(0x14, next(2) ? 0x81 : 0x30);
        break;
      case 7: w(0x28 + next(8), next(128)); break;
      default: w(0x08, next(16) << 3 | next(8)); break;
    }
    const int32_t n = std::min<int32_t>(frames - done, 1 + static_cast<int32_t>(next(4096)));
    EXPECT_EQ(OpmCoreRender(0, out.data(), n), n);
    for (int32_t i = 0; i < n; i++) hash = (hash ^ out[i]) * 0x100000001B3ull;
    done += n;
  }
  OpmCoreFree();
  OpmCoreSetTick(kOpmDefaultTick, 0);
  return hash;
}

TEST(OpmCoreOutput, FixedRegisterStreamRendersTheRecordedOutput) {
  const struct {
    int32_t clock, rate, tick, frames;
    uint64_t hash;
  } cases[] = {
      {kClock, kClock / 64, 0, 4 * 55930, 0xEADB9C63911C0ECEull},  // the chip's rate
      {4000000, kRate, kOpmDefaultTick, 4 * kRate, 0x41B28850668FC800ull},  // paced queue
  };
  for (const auto& c : cases)
    EXPECT_EQ(RenderFixedStream(c.clock, c.rate, c.tick, c.frames), c.hash)
        << "clock " << c.clock << " rate " << c.rate;
}

TEST(OpmCoreLifecycle, InitRefusesSecondCreationAndBadCounts) {
  OpmCoreFree();
  EXPECT_EQ(OpmCoreInit(0, kClock, kRate), 1);
  EXPECT_EQ(OpmCoreInit(5, kClock, kRate), 1);
  EXPECT_EQ(OpmCores, nullptr);
  ASSERT_EQ(OpmCoreInit(2, kClock, 0), 0);
  EXPECT_EQ(OpmCores[1].Rate, 44100);
  EXPECT_EQ(OpmCores[0].VolumeA, 97);
  EXPECT_EQ(OpmCoreInit(1, kClock, kRate), -1);
  uint32_t w[4];
  EXPECT_EQ(OpmCoreRender(2, w, 4), 0);  // no such instance
  EXPECT_EQ(OpmCoreWrite(-1, 0x08, 0), 0);
  OpmCoreSetClock(4000000);
  EXPECT_EQ(OpmCores[1].Clock, 4000000);
  EXPECT_EQ(OpmCores[1].Queue.Pending, 226);
  OpmCoreFree();
  EXPECT_EQ(OpmCoreRender(0, w, 4), 0);
}

}  // namespace
