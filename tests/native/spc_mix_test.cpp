// The S-DSP mixers, echo, pre-render ring and sound lock, and the smoothing kernels: a test song
// sounds through each mixer at its tone's frequency, the echo length and switches, the output
// polarity, the ring's pulls and debt, split requests, re-entry, the kernel pickers and kernels,
// and the time keeping of both drive modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "console/spc.h"
#include "engine/cfg.h"
#include "tests/native/spc_fixture.h"

namespace {

// A test song: voice 0 plays a looping BRR square wave of 16 samples at pitch 0x0800 (998 Hz
// after the step factor), echo on; the program loops on the spot unless code is given.
std::vector<uint8_t> ToneSong(std::initializer_list<uint8_t> code = {0x2F, 0xFE}, uint8_t adsr1 = 0,
                              uint8_t adsr2 = 0, uint8_t kon = 0x01) {
  std::vector<uint8_t> f = spcfix::Snapshot(code);
  uint8_t* ram = f.data() + 0x100;
  uint8_t* dsp = f.data() + 0x10100;
  const uint8_t square[9] = {0xC3, 0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88};
  std::memcpy(ram + 0x1000, square, sizeof square);
  ram[0x0300] = 0x00, ram[0x0301] = 0x10, ram[0x0302] = 0x00, ram[0x0303] = 0x10;  // directory
  ram[0xF1] = 0x00;
  dsp[0x5D] = 0x03;                     // DIR
  dsp[0x00] = 100, dsp[0x01] = 100;     // VOL
  dsp[0x02] = 0x00, dsp[0x03] = 0x08;   // pitch 0x0800
  dsp[0x04] = 0;                        // SRCN
  dsp[0x05] = adsr1, dsp[0x06] = adsr2;
  dsp[0x07] = 0x7F;                     // direct GAIN 127 unless ADSR
  dsp[0x0C] = 100, dsp[0x1C] = 100;     // MVOL
  dsp[0x2C] = 40, dsp[0x3C] = 40;       // EVOL
  dsp[0x0D] = 40;                       // EFB
  dsp[0x4D] = 0x01;                     // EON
  dsp[0x7D] = 2;                        // EDL 32 ms
  dsp[0x0F] = 127;                      // FIR tap 0
  dsp[0x6C] = 0x00;                     // FLG: echo write on, unmuted
  dsp[0x4C] = kon;
  return f;
}

struct SpcMixer : ::testing::Test {
  void SetUp() override {
    SpcRegister();
    Start(44100, 44100);
  }
  static void Start(int32_t mix, int32_t host, int32_t ring = 0) {
    const uint32_t format[2] = {0x00020001u, static_cast<uint32_t>(host)};
    SpcInit(1, kSpcDspClock, format, ring, mix);
    SpcInstallStepCallback(true);
    SpcSetCpuHold(0);
    SpcSetOption(9, 0);
    FadeEndLevel = 127;
    SpcMixOpts = {0, 0, 0, 1};
  }
  static void Load(const std::vector<uint8_t>& song) {
    SpcLoadImage(song.data(), song.size());
    Spc.Head.TickPeriod = 10000;
    SpcResetCounters();
  }
  static std::vector<int16_t> Render(int32_t frames, int32_t block = 441) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    for (int32_t at = 0; at < frames; at += block) SpcRender(out.data() + 2 * at, std::min(block, frames - at));
    return out;
  }
  // Magnitude of the left channel at f Hz (Goertzel).
  static double Magnitude(const std::vector<int16_t>& s, double rate, double f) {
    const double w = 2 * 3.14159265358979323846 * f / rate, c = 2 * std::cos(w);
    double a = 0, b = 0;
    for (size_t i = 0; i < s.size(); i += 2) {
      const double n = s[i] + c * a - b;
      b = a, a = n;
    }
    return std::sqrt(a * a + b * b - c * a * b);
  }
  static double Peak(const std::vector<int16_t>& s, double rate) {
    double best = 0, at = 0;
    for (double f = 100; f < 8000; f += 25)
      if (const double m = Magnitude(s, rate, f); m > best) best = m, at = f;
    for (double f = at - 25; f <= at + 25; f += 0.5)
      if (const double m = Magnitude(s, rate, f); m > best) best = m, at = f;
    return at;
  }
};

// Pitch p steps p * 8 / mixing rate source samples per sample, times the step factor.
constexpr double kTone = 0x0800 * 8 / 16.0 * 0.974836;  // 998.23 Hz

TEST_F(SpcMixer, EachMixerSoundsTheTone) {
  const struct {
    int32_t mix, host;
  } cases[] = {{44100, 44100}, {32000, 32000}, {64000, 32000}};
  for (const auto& c : cases) {
    Start(c.mix, c.host);
    Load(ToneSong());
    const int32_t rate = c.mix == 2 * c.host ? c.host : c.mix;
    const std::vector<int16_t> out = Render(rate / 2, rate / 100);
    int32_t loud = 0;
    for (int16_t x : out) loud = std::max<int32_t>(loud, std::abs(x));
    EXPECT_GT(loud, 3000) << c.mix;
    EXPECT_NEAR(Peak(out, rate), kTone, 1.0) << c.mix;
  }
}

TEST_F(SpcMixer, EchoLengthAndSwitches) {
  for (int32_t mix : {44100, 32000, 64000}) {
    Start(mix, mix == 64000 ? 32000 : mix);
    SpcSetEchoLength(0);
    EXPECT_EQ(Spc.Dsp.EchoSize, 2) << mix;
    SpcSetEchoLength(15);
    EXPECT_LE(Spc.Dsp.EchoSize / 2, SpcEchoBufferSize()) << mix;
  }
  // Echo off: the echo buffer is neither read nor written.
  Start(44100, 44100);
  Load(ToneSong());
  SpcMixOpts.EchoOff = 1;
  int32_t* echo = SpcEchoBuffer();
  for (int32_t i = 0; i < SpcEchoBufferSize(); ++i) echo[i] = 12345;
  std::vector<int16_t> out = Render(4410);
  bool kept = true;
  for (int32_t i = 0; i < SpcEchoBufferSize(); ++i) kept = kept && echo[i] == 12345;
  EXPECT_TRUE(kept);
  // With it on the echo is written.
  SpcMixOpts.EchoOff = 0;
  Render(4410);
  EXPECT_NE(echo[0], 12345);

  // FLG bit 6: zeros while the processor runs.
  std::vector<uint8_t> song = ToneSong();
  song[0x10100 + 0x6C] = 0x40;
  Load(song);
  const int32_t cycles = SpcCycleTotal;
  out = Render(4410);
  bool silent = true;
  for (int16_t x : out) silent = silent && x == 0;
  EXPECT_TRUE(silent);
  EXPECT_GT(SpcCycleTotal - cycles, 100000);
}

TEST_F(SpcMixer, GainOneInvertsThePolarity) {
  // A constant positive source, no echo: every sample comes out negative.
  std::vector<uint8_t> song = ToneSong();
  const uint8_t dc[9] = {0xC3, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44};
  std::memcpy(song.data() + 0x100 + 0x1000, dc, sizeof dc);
  song[0x10100 + 0x4D] = 0;
  Load(song);
  SpcSetOutputGain(1.0f, 1.0f);
  EXPECT_EQ(SpcRates.Divisor[0], -32768);
  const std::vector<int16_t> out = Render(4410);
  int32_t negative = 0;
  for (size_t i = 2 * 2205; i < out.size(); ++i) negative += out[i] < 0;
  EXPECT_EQ(negative, static_cast<int32_t>(out.size() - 2 * 2205));
}

TEST_F(SpcMixer, RingPullsAndDebt) {
  Start(44100, 44100, 20);  // ring of 20 * 44100 / 250 = 3528 frames
  SpcInstallStepCallback(false);
  Load(ToneSong());
  ASSERT_EQ(SpcRingCapacity(), 3528);
  // Rendered ahead: what the debt owes, at most the room.
  Spc.Dsp.Debt = int64_t{1000} << 24 | 0x123456;
  SpcRenderAhead();
  EXPECT_EQ(SpcRingHeld(), 1000);
  EXPECT_EQ(Spc.Dsp.Debt, 0x123456);
  // A pull larger than the ring: the ring first, the rest directly, and the debt negative.
  std::vector<int16_t> out(2 * 1500);
  SpcPullSamples(out.data(), 2 * 1500, 0);
  EXPECT_EQ(SpcRingHeld(), 0);
  EXPECT_EQ(Spc.Dsp.Debt, -(int64_t{500} << 24));
  // A full ring renders nothing and marks it.
  Spc.Dsp.Debt = int64_t{4000} << 24;
  SpcRenderAhead();
  EXPECT_EQ(SpcRingHeld(), 3528);
  Spc.Dsp.Debt = int64_t{10} << 24;
  SpcRenderAhead();
  EXPECT_EQ(SpcRingHeld(), 3528);
  EXPECT_EQ(SpcRingFullMarks(), 50);
}

TEST_F(SpcMixer, LongRequestsAreSplit) {
  for (int32_t mix : {44100, 32000, 64000}) {
    Start(mix, mix == 64000 ? 32000 : mix);
    Load(ToneSong());
    const int32_t rate = SpcRates.Out;
    const std::vector<int16_t> out = Render(rate / 4, rate / 4);  // 250 ms in one block
    const std::vector<int16_t> tail(out.end() - rate / 10, out.end());
    int32_t loud = 0;
    for (int16_t x : tail) loud = std::max<int32_t>(loud, std::abs(x));
    EXPECT_GT(loud, 3000) << mix;
  }
}

int16_t Reentered[64];
bool ReenterDone;
void Reenter() {
  if (ReenterDone) return;
  ReenterDone = true;
  SpcPullSamples(Reentered, 64, 0);
}

TEST_F(SpcMixer, ReentrantPullReturns) {
  Load(ToneSong());
  ReenterDone = false;
  SpcSetStepCallback(Reenter);
  std::vector<int16_t> out(2 * 441);
  SpcPullSamples(out.data(), 2 * 441, 0);
  EXPECT_TRUE(ReenterDone);
  SpcInstallStepCallback(true);
}

// The renderer runs the memory-shift kernels inline: the same samples and memory as the routines.
int32_t Chosen;
void ViaRoutine(SpcVoice* s, int32_t* x) { SpcKernels[Chosen](s, x); }

TEST_F(SpcMixer, InlineKernelsMatchTheirRoutines) {
  for (int32_t k : {11, 16, 18, 19}) {
    std::vector<int32_t> runs[2];
    int32_t memory[2][8];
    for (int32_t pass = 0; pass < 2; ++pass) {
      Start(44100, 44100);
      Load(ToneSong());
      Chosen = k;
      Spc.Dsp.Voice[0].Kernel = pass ? ViaRoutine : SpcKernels[k];
      SpcRenderVoices(200, 0);  // past the direct-GAIN ramp, which takes the general path
      for (int32_t n = 0; n < 5; ++n) {  // runs of 1, 3, 7, 15 and 31 samples
        const int32_t count = (2 << n) - 1;
        SpcRenderVoices(count, 0);
        runs[pass].insert(runs[pass].end(), SpcVoiceOut(0), SpcVoiceOut(0) + count);
      }
      std::memcpy(memory[pass], Spc.Dsp.Voice[0].KernelMem, sizeof memory[pass]);
    }
    EXPECT_EQ(runs[0], runs[1]) << "K" << k;
    EXPECT_EQ(std::memcmp(memory[0], memory[1], sizeof memory[0]), 0) << "K" << k;
  }
}

// ---- kernels ----

TEST(SpcKernels, PickersFollowTheirBounds) {
  struct Case {
    int32_t mix;          // 0: the native picker, -1: the double picker
    int32_t pitch;
    int32_t kernel;       // 0: none
  } cases[] = {
      {50000, 0x100, 1}, {50000, 0x101, 2}, {50000, 0x97F, 10}, {50000, 0x980, 11}, {50000, 0xAFF, 11},
      {50000, 0xB00, 16}, {44100, 0x200, 8}, {44100, 0x1FFF, 16}, {44100, 0x2000, 0}, {36000, 0x600, 10},
      {32000, 0x15F, 12}, {32000, 0x160, 13}, {32000, 0x900, 17}, {21999, 0x100, 12}, {21999, 0x4FF, 15},
      {21999, 0x500, 0},  {0, 0x800, 19},     {0, 0x801, 11},     {0, 0xEFF, 18},     {0, 0xF00, 16},
      {-1, 0x800, 16},    {-1, 0xD7F, 11},
  };
  for (const Case& c : cases) {
    SpcRates.Mix = c.mix > 0 ? c.mix : 32000;
    Spc.Dsp.Voice[0].Kernel = nullptr;
    if (c.mix > 0) SpcPickKernel(0, c.pitch);
    else if (c.mix == 0) SpcPickKernelNative(0, c.pitch);
    else SpcPickKernelDouble(0, c.pitch);
    EXPECT_EQ(Spc.Dsp.Voice[0].Kernel, SpcKernels[c.kernel]) << c.mix << " " << std::hex << c.pitch;
  }
}

TEST(SpcKernels, OutputsForAShortInput) {
  // From empty memory, the inputs 1000, 1000, -600 (outputs worked out by hand, truncating).
  struct Case {
    int32_t kernel;
    int32_t out[3];
  } cases[] = {
      {1, {11, 28, 31}},      // seven averaging stages
      {11, {500, 875, 168}},  // (M0 + x) / 2, M0 = (M0 + 3x) / 4
      {12, {125, 312, 299}},
      {14, {500, 750, 75}},
      {15, {500, 1000, 200}},
      {16, {1000, 1000, -600}},
      {18, {500, 1000, 200}},
      {19, {666, 1000, -66}},
  };
  for (const Case& c : cases) {
    SpcVoice s{};
    const int32_t in[3] = {1000, 1000, -600};
    for (int i = 0; i < 3; ++i) {
      int32_t x = in[i];
      SpcKernels[c.kernel](&s, &x);
      EXPECT_EQ(x, c.out[i]) << "K" << c.kernel << " " << i;
    }
  }
}

TEST(SpcKernels, BankIsRedesignedOnlyForANewOrder) {
  SpcFilters.Order = 18;
  SpcDesignFilters();
  const int32_t designs = SpcFilters.Designs;
  SpcDesignFilters();
  EXPECT_EQ(SpcFilters.Designs, designs);
  SpcFilters.Order = 16;
  SpcDesignFilters();
  EXPECT_EQ(SpcFilters.Designs, designs + 1);
  // A low entry passes lows at unit gain.
  double sum = 0;
  for (int32_t t = 0; t <= 16; ++t) sum += SpcFilters.Bank[8][t];
  EXPECT_NEAR(sum, 1.0, 1e-3);
  SpcFilters.Order = 18;
  SpcDesignFilters();
}

// ---- time keeping ----

// Keys voice 0 on every 8 outputs of timer 0 at 80 Hz: every 100 ms.
const std::initializer_list<uint8_t> kEvery100Ms = {
    0x8F, 0x64, 0xFA,  // MOV $FA,#100      timer 0: 8 kHz / 100
    0x8F, 0x01, 0xF1,  // MOV $F1,#$01
    0xE4, 0xFD,        // MOV A,$FD         (0206)
    0xF0, 0xFC,        // BEQ $0206
    0x60,              // CLRC
    0x84, 0x10,        // ADC A,$10
    0xC4, 0x10,        // MOV $10,A
    0x68, 0x08,        // CMP A,#8
    0x90, 0xF3,        // BCC $0206
    0x8F, 0x00, 0x10,  // MOV $10,#0
    0x8F, 0x4C, 0xF2,  // MOV $F2,#$4C
    0x8F, 0x01, 0xF3,  // MOV $F3,#$01      KON voice 0
    0x2F, 0xE8,        // BRA $0206
};

// The frames where the tone starts again after a pause.
std::vector<int32_t> Onsets(const std::vector<int16_t>& out) {
  std::vector<int32_t> at;
  int32_t quiet = 1000;
  for (size_t i = 0; i < out.size(); i += 2) {
    if (std::abs(out[i]) > 2000) {
      if (quiet >= 200) at.push_back(static_cast<int32_t>(i / 2));
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return at;
}

TEST_F(SpcMixer, BothDriveModesKeepTime) {
  for (bool stepped : {true, false}) {
    Start(32000, 32000, 20);
    SpcInstallStepCallback(stepped);
    std::vector<uint8_t> song = ToneSong(kEvery100Ms, 0x8F, 0x1F, 0);  // attack 15, decay 0... short note
    song[0x10100 + 0x05] = 0xFF;  // ADSR: attack 15, decay 7
    song[0x10100 + 0x06] = 0x1F;  // sustain level 0, sustain rate 31
    song[0x10100 + 0x4D] = 0;     // no echo
    Load(song);
    std::vector<int16_t> out(2 * 32000);
    for (int32_t ms = 0; ms < 1000; ++ms) {
      if (!stepped) SpcRunTick();
      SpcRender(out.data() + 2 * 32 * ms, 32);
    }
    const std::vector<int32_t> at = Onsets(out);
    ASSERT_GE(at.size(), 8u) << stepped;
    for (size_t n = 1; n < at.size(); ++n) EXPECT_NEAR(at[n] - at[n - 1], 3200, 48) << stepped << " " << n;
  }
  SpcInstallStepCallback(true);
}

}  // namespace
