// YM2149 PSG core: tone and envelope periods, the envelope shapes, silent channels, the mix
// limit, the noise sequence, a tone's frequency, the resampled mode's shaping and surplus, the
// update step, the register queue's drop rule and the SSG ports.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fm/psg.h"
#include "korvel/fpu.h"

namespace {

// Direct mode at a rate of clock / 8: one tone count per output sample (step 0x10000).
constexpr int32_t kUnitClock = 352800, kUnitRate = 44100;

struct Chip {
  std::unique_ptr<PsgChip> c{new PsgChip()};
  Chip(int32_t clock = kUnitClock, int32_t rate = kUnitRate, bool resample = false) {
    PsgInitChip(c.get(), clock, rate, resample);
  }
  ~Chip() { PsgFreeChip(c.get()); }
  PsgChip* operator->() { return c.get(); }
  void Set(std::initializer_list<std::pair<int, int>> regs) {
    for (auto [r, v] : regs) PsgWriteRegister(c.get(), r, v);
  }
  std::vector<int16_t> Render(int n) {
    std::vector<int16_t> out(n);
    int16_t* p = out.data();
    PsgRenderChip(c.get(), &p, n);
    EXPECT_EQ(p, out.data() + n);
    return out;
  }
};

int EnvIndex(PsgChip* c) { return (c->EnvCount ^ c->EnvAttack) & 31; }

TEST(Psg, PeriodZeroRegisters) {
  // Tone period 0 plays as period 1.
  Chip zero, one;
  zero.Set({{7, 0x3E}, {8, 15}, {0, 0}});
  one.Set({{7, 0x3E}, {8, 15}, {0, 1}});
  EXPECT_EQ(zero.Render(64), one.Render(64));
  // Envelope period 0 counts twice as fast as period 1: decay-and-hold takes 16 samples, not 32.
  for (auto [period, samples] : {std::pair{0, 16}, std::pair{1, 32}}) {
    Chip c;
    c.Set({{11, period}, {12, 0}, {13, 0x09}});
    int n = 0;
    while (!c->EnvHolding && n < 100) {
      c.Render(1);
      n++;
    }
    EXPECT_EQ(n, samples) << "period " << period;
  }
}

TEST(Psg, EnvelopeShapes) {
  std::vector<int> down, up, low(32, 0), high(32, 31);
  for (int i = 0; i < 32; i++) {
    down.push_back(31 - i);
    up.push_back(i);
  }
  auto seq = [](std::initializer_list<const std::vector<int>*> parts) {
    std::vector<int> s;
    for (auto* p : parts) s.insert(s.end(), p->begin(), p->end());
    return s;
  };
  const std::vector<int> decayHold = seq({&down, &low, &low}), attackDrop = seq({&up, &low, &low});
  const std::vector<std::vector<int>> expect = {
      decayHold,  decayHold,  decayHold,  decayHold,  attackDrop, attackDrop,
      attackDrop, attackDrop, seq({&down, &down, &down}), decayHold, seq({&down, &up, &down}),
      seq({&down, &high, &high}), seq({&up, &up, &up}), seq({&up, &high, &high}),
      seq({&up, &down, &up}), attackDrop};
  for (int shape = 0; shape < 16; shape++) {
    Chip c;
    c.Set({{11, 1}, {12, 0}, {8, 0x10}, {13, shape}});
    std::vector<int> got;
    for (int i = 0; i < 96; i++) {
      got.push_back(EnvIndex(c.c.get()));
      EXPECT_EQ(c->Volume[0], c->VolumeTable[got.back()]);  // the channel follows the envelope
      c.Render(1);
    }
    EXPECT_EQ(got, expect[shape]) << "shape " << shape;
  }
}

TEST(Psg, ChannelLevels) {
  struct Case {
    const char* Name;
    int Mixer, Level;
    int Min, Max;      // output range over the render
    bool Toggles;      // channel A's square changes
  };
  for (const Case& k : {Case{"level 0, tone on: silent, the square holds", 0x3E, 0, 0, 0, false},
                        Case{"level 15, tone on: a square", 0x3E, 15, 0, 4095, true},
                        Case{"tone and noise off: a steady level", 0x3F, 15, 4095, 4095, false}}) {
    Chip c;
    c.Set({{0, 3}, {7, k.Mixer}, {8, k.Level}});
    const uint8_t before = c->ToneOut[0];
    bool toggled = false;
    int lo = 1 << 20, hi = -1;
    for (int i = 0; i < 50; i++) {
      for (int16_t s : c.Render(1)) {
        lo = std::min<int>(lo, s);
        hi = std::max<int>(hi, s);
      }
      toggled |= c->ToneOut[0] != before;
    }
    EXPECT_EQ(lo, k.Min) << k.Name;
    EXPECT_EQ(hi, k.Max) << k.Name;
    EXPECT_EQ(toggled, k.Toggles) << k.Name;
  }
  // All three channels at full level with tone and noise off: the direct mode's maximum.
  Chip c;
  c.Set({{7, 0x3F}, {8, 15}, {9, 15}, {10, 15}});
  for (int16_t s : c.Render(8)) EXPECT_EQ(s, kPsgDirectMax);
}

TEST(Psg, NoiseSequenceFromOne) {
  Chip c;
  c.Set({{6, 1}, {7, 0x37}, {8, 15}});  // noise on channel A only, one expiry per sample
  // The register starts at 1: bits 0 and 1 differ, so the output drops after the first sample.
  EXPECT_EQ(c.Render(2), (std::vector<int16_t>{4095, 0}));
  // Each expiry: XOR 0x28000 when bit 0 is set, then one step right.
  const std::vector<int32_t> expect = {0xA000, 0x5000, 0x2800, 0x1400, 0xA00, 0x500, 0x280,
                                       0x140,  0xA0,   0x50,   0x28,   0x14,  0xA,   0x5,
                                       0x14002, 0xA001, 0x11000};
  std::vector<int32_t> got = {c->Noise};
  for (size_t i = 1; i < expect.size(); i++) {
    c.Render(1);
    got.push_back(c->Noise);
  }
  EXPECT_EQ(got, expect);
}

// Counts the rises through the middle of the output over one second.
int Rises(const std::vector<int16_t>& s, int mid) {
  int n = 0;
  for (size_t i = 1; i < s.size(); i++) n += s[i - 1] <= mid && s[i] > mid;
  return n;
}

TEST(Psg, ToneRegister284At2MHzIs440Hz) {
  for (bool resample : {false, true}) {
    Chip c(2000000, 44100, resample);
    c.Set({{0, 284 & 0xFF}, {1, 284 >> 8}, {7, 0x3E}, {8, 15}});
    c.Render(4410);
    EXPECT_NEAR(Rises(c.Render(44100), 2047), 440, 1) << (resample ? "resampled" : "direct");
  }
}

TEST(Psg, UpdateStepAt1MHz) {
  struct Case {
    int32_t Rate;
    int64_t Step;
  };
  for (const Case& k : {Case{44100, 23121}, Case{96000, 50331}}) {
    Chip c(1000000, k.Rate);
    EXPECT_EQ(c->Step, k.Step) << k.Rate;
    c.Set({{11, 0xFF}, {12, 0xFF}, {0, 0xFF}, {1, 0x0F}});
    EXPECT_EQ(c->EnvPeriod, 65535 * k.Step) << k.Rate;
    EXPECT_EQ(c->TonePeriod[0], 4095 * k.Step) << k.Rate;
  }
}

TEST(PsgResampled, BitDepthClearsTheLowBits) {
  Chip c(2000000, 44100, true);
  PsgSetEffectsChip(c.c.get(), 0, 0, 8);
  c.Set({{0, 100}, {7, 0x3E}, {8, 13}});
  bool any = false;
  for (int16_t s : c.Render(2000)) {
    EXPECT_EQ(s & 0xFF, 0);
    any |= s != 0;
  }
  EXPECT_TRUE(any);
}

uint32_t ControlSeen;
float SeeControl(PsgChip*, float x) {
  ControlSeen = FpuGetControl();
  return x;
}

TEST(PsgResampled, RendersAt24BitTruncationAndRestoresTheCallersMode) {
  Chip c(2000000, 44100, true);
  const uint32_t saved = FpuGetControl();
  FpuSetControl((saved & ~kFpuPrecisionRounding) | kFpu64Nearest);
  const uint32_t caller = FpuGetControl();
  PsgFilterPorts.Output = SeeControl;
  ControlSeen = 0;
  c.Render(16);
  PsgFilterPorts.Output = nullptr;
  const uint32_t after = FpuGetControl();
  FpuSetControl(saved);
#if defined(__i386__) || defined(__x86_64__)
  EXPECT_EQ(ControlSeen & kFpuPrecisionRounding, kFpu24Zero);
#endif
  EXPECT_EQ(after, caller);
}

TEST(PsgResampled, SaturationCurve) {
  Chip c(2000000, 44100, true);
  PsgSetEffectsChip(c.c.get(), 0, 1.0f, 0);
  for (int v : {0, 1000, 6000, 12285}) {
    const double want = 32767.0 * std::sin(v / 29490.3);
    EXPECT_NEAR(PsgShapeSample(c.c.get(), v), want, 0.05 + want * 1e-5) << v;
  }
}

TEST(PsgResampled, KeptSamplesAreHandedOutFirst) {
  // 12,500 Hz chip samples to 44,100 Hz: each chip sample gives three or four outputs.
  Chip c(100000, 44100, true);
  c.Set({{7, 0x3F}, {8, 15}});
  c.Render(101);
  const int32_t kept = c->SurplusEnd - c->SurplusRead;
  ASSERT_GT(kept, 1);
  PsgQueueWriteChip(c.c.get(), 9, 15);
  c.Render(kept - 1);  // below the surplus: no chip sample made, so the write stays queued
  EXPECT_EQ(c->Queue.Pending, 1);
  c.Render(2);
  EXPECT_EQ(c->Queue.Pending, 0);
  EXPECT_EQ(c->Regs[9], 15);
}

TEST(PsgResampled, ClockChangeKeepsTheBuffersAndTheSurplus) {
  Chip c(2000000, 44100, true);
  c.Set({{7, 0x3F}, {8, 15}});
  c.Render(7);
  const int16_t* buffer = c->Buffer;
  const int32_t read = c->SurplusRead, end = c->SurplusEnd;
  PsgSetClockChip(c.c.get(), 1789772);
  EXPECT_EQ(c->Buffer, buffer);
  EXPECT_EQ(c->SurplusRead, read);
  EXPECT_EQ(c->SurplusEnd, end);
  EXPECT_EQ(c->Conv.InRate, 1789772 / 8);
}

TEST(PsgQueue, RegisterAbove15IsDroppedAndEndsTheSamplesDrain) {
  Chip c;
  PsgQueueWriteChip(c.c.get(), 8, 15);
  PsgQueueWriteChip(c.c.get(), 16, 7);
  PsgQueueWriteChip(c.c.get(), 9, 15);
  c.Render(1);
  EXPECT_EQ(c->Regs[8], 15);
  EXPECT_EQ(c->Regs[9], 0);
  EXPECT_EQ(c->Regs[0], 0);  // 16 did not wrap onto a register
  c.Render(1);
  EXPECT_EQ(c->Regs[9], 15);
  EXPECT_EQ(c->Queue.Pending, 0);
}

TEST(PsgPorts, LatchThenWriteAndRead) {
  PsgInit(1, "YM2149", kUnitClock, kUnitRate, 16, nullptr, nullptr, nullptr, nullptr, 0);
  PsgPortWrite(1, 0, 0x2C);  // latches 0x2C & 15 = 12
  PsgPortWrite(1, 1, 0x5A);
  int16_t buf[1];
  int16_t* p = buf;
  PsgRender(1, &p, 1);
  EXPECT_EQ(PsgPortRead(1), 0x5A);
  EXPECT_EQ(PsgReadRegister(&PsgChips[1], 12), 0x5A);
  EXPECT_EQ(PsgReadRegister(&PsgChips[1], 16), 0);
  PsgFree(1);
}


// A fixed register stream through the queue, rendered in both modes with and without the
// resampled mode's effects: the output hash pins the generator's exact samples, so a faster
// generator must produce the same bits.
uint64_t Fnv(const std::vector<int16_t>& v, uint64_t h = 1469598103934665603ull) {
  for (int16_t s : v) {
    h ^= static_cast<uint16_t>(s);
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t StreamHash(bool resample, bool effects) {
  Chip c(2000000, 44100, resample);
  if (effects) PsgSetEffectsChip(c.c.get(), 0.995f, 0.8f, 12);
  uint64_t h = Fnv({});
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const std::pair<int, int> start[] = {{0, 0x1C}, {1, 1}, {2, 0xEE}, {3, 0}, {4, 0x77}, {5, 2},
                                       {6, 7}, {7, 0x30}, {8, 13}, {9, 0x10}, {10, 11},
                                       {11, 0x40}, {12, 0}, {13, 0x0E}};
  for (auto [r, v] : start) PsgQueueWriteChip(c.c.get(), r, v);
  for (int block = 0; block < 120; block++) {
    // A few writes per block: periods, mixer, levels, envelope shape; some tiny periods.
    for (int k = 0; k < 4; k++) {
      const uint32_t x = next() >> 8;
      const int reg = static_cast<int>(x % 14);
      int v = static_cast<int>((x >> 4) & 0xFF);
      if (reg < 6 && (x & 0x3000) == 0) v &= 3;
      PsgQueueWriteChip(c.c.get(), reg, v);
    }
    h = Fnv(c.Render(97 + block % 13 * 37), h);
  }
  return h;
}

TEST(Psg, FixedStreamOutputIsUnchanged) {
  struct Case {
    bool resample, effects;
    uint64_t hash;
  };
  // The shaping's float arithmetic rounds otherwise in x87 registers (the 32-bit build under wine).
#if defined(__i386__) && !defined(__SSE2_MATH__)
  constexpr uint64_t kShapedHash = 5711721683891744537ull;
#else
  constexpr uint64_t kShapedHash = 6119486177738584585ull;
#endif
  const Case cases[] = {
      {false, false, 4659087193033727274ull},
      {true, false, 17264887960396297403ull},
      {true, true, kShapedHash},
  };
  for (const Case& k : cases)
    EXPECT_EQ(StreamHash(k.resample, k.effects), k.hash)
        << "resample " << k.resample << " effects " << k.effects;
}

}  // namespace
