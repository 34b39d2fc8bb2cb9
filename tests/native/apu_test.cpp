// NES APU channels: register side effects and their edge cases, the tables, the shift register
// and golden outputs of each generator.

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/native/apu_fixture.h"

namespace nsft {
namespace {


// The APU at the internal rate with a small program mapped (DMC fetches read it).
class Apu111 : public ApuPlayer {
 protected:
  // The base SetUp must run first: it saves the globals that TearDown puts back and sets the
  // expansion kit before Open loads the song. The 32 KB image fills $8000-$FFFF, so index 0x4000
  // is $C000. Init and play are bare RTS, so the song itself writes no registers.
  void SetUp() override {
    ApuPlayer::SetUp();
    std::vector<uint8_t> data(0x8000, 0);
    // Sample bytes at $C000 on: FF 00 00 FF ..., the DAC runs up 8, down 16, up 8.
    for (size_t i = 0x4000; i < data.size(); i++) data[i] = ((i + 1) >> 1) & 1 ? 0x00 : 0xFF;
    data[0] = 0x60;  // init: RTS
    data[0x10] = 0x60;
    ASSERT_TRUE(Open(MakeNsf({}, data), kInternalRate, 44100));
    // Open has already started the song, so the reset comes after it, and $4015 = 0 then leaves
    // the channels disabled for the test.
    ApuReset();
    ApuWriteRegister(0x4015, 0);
  }
  // Writes go out in list order, and the order counts: $4015 has to enable a channel before its
  // length register is written, or no length loads.
  static void Writes(std::initializer_list<std::pair<uint16_t, uint8_t>> w) {
    for (auto [a, v] : w) ApuWriteRegister(a, v);
  }
};

// The top five bits of the length register pick the table entry, hence the shifts by 3. The APU
// counts the length down in samples, so an entry of 127 frames is expected as 127 x 1864 =
// 236,728.
TEST_F(Apu111, LengthCountersLoadFromTheTable) {
  struct Case {
    uint16_t enable, reg;
    uint8_t value;
    // A callable, because the counter has to be read after the case's writes and not when the
    // table is built.
    std::function<int32_t()> length;
    int32_t frames;
  };
  // 111860 / 60 truncates to 1864, and the expected lengths are multiples of this truncated value.
  const int32_t f = Apu.FrameLength;
  ASSERT_EQ(f, kInternalRate / 60);
  const Case cases[] = {
      {0x0F, 0x4003, 1 << 3, [] { return Apu.Sq[0].Length; }, 127},
      {0x0F, 0x4003, 4 << 3, [] { return Apu.Sq[0].Length; }, 19},
      {0x0F, 0x4007, 0 << 3, [] { return Apu.Sq[1].Length; }, 5},
      {0x0F, 0x400B, 31 << 3, [] { return Apu.Tri.Length; }, 15},
      {0x0F, 0x400F, 3 << 3, [] { return Apu.Noise.Length; }, 1},
      {0x0E, 0x4003, 1 << 3, [] { return Apu.Sq[0].Length; }, 0},  // disabled: nothing loads
  };
  for (const Case& c : cases) {
    ApuReset();
    Writes({{0x4015, static_cast<uint8_t>(c.enable)}, {c.reg, c.value}});
    EXPECT_EQ(c.length(), c.frames * f) << std::hex << c.reg << " " << int(c.value);
  }
  // A cleared enable bit zeroes the counter.
  Writes({{0x4015, 0x0F}, {0x4003, 0x08}, {0x4015, 0x0E}});
  // $4003 had loaded 127 frames while the channel was enabled; 0x0E then clears bit 0 alone.
  EXPECT_EQ(Apu.Sq[0].Length, 0);
}

// Period 1024 is split into low byte 0x00 in $4002 and high bits 4 in $4003; with length index 2
// that byte is 2 << 3 | 4 = 0x14. Index 1 is the 127-frame entry, which sounds in spite of the
// check.
TEST_F(Apu111, SweepMuteCheckExceptAtTheLongestLength) {
  struct Case {
    int32_t period, lengthIndex;
    bool sounds;
  };
  const Case cases[] = {{1024, 0, false}, {1024, 2, false}, {1024, 1, true}, {1023, 0, true}};
  for (const Case& c : cases) {
    ApuReset();
    // Volume bits below 3 arm the check; sweep on with shift 0 (it never steps the period).
    Writes({{0x4015, 0x01}, {0x4000, 0x82}, {0x4001, 0x80}, {0x4002, uint8_t(c.period)},
            {0x4003, uint8_t(c.lengthIndex << 3 | c.period >> 8)}});
    // The flag follows the period alone: it is also set in the case of index 1, which still
    // sounds. The exception therefore shows only in the output, not here.
    EXPECT_EQ(Apu.Sq[0].MuteCheck, c.period > 1023 ? 1 : 0);
    bool sound = false;
    // A single zero sample proves nothing, as a sounding square may start with some, so the loop
    // covers several periods of about 1024 samples.
    for (int i = 0; i < 4000; i++) sound |= ApuSquareAverage(&Apu.Sq[0]) != 0;
    EXPECT_EQ(sound, c.sounds) << c.period << " index " << c.lengthIndex;
  }
}

TEST_F(Apu111, DirectDacAndStatus) {
  // The DAC value is the low seven bits halved, less 32: 0x41 is 65, halved to 32, giving 0. Bit 7
  // is ignored, so 0xFF gives the same 31 as 0x7F.
  const std::pair<uint8_t, int8_t> dac[] = {{0x7F, 31}, {0x00, -32}, {0x41, 0}, {0xFF, 31}};
  for (auto [v, want] : dac) {
    ApuWriteRegister(0x4011, v);
    EXPECT_EQ(Apu.Dmc.Dac, want) << int(v);
  }
  // Bit 6 reads as set even with the channels off. The four running length counters then add 0x0F,
  // and the other addresses tried read 0xFF.
  EXPECT_EQ(ApuReadStatus(0x4015), 0x40);
  Writes({{0x4015, 0x0F}, {0x4003, 0x08}, {0x4007, 0x08}, {0x4008, 0x20}, {0x400B, 0x08}, {0x400F, 0x08}});
  EXPECT_EQ(ApuReadStatus(0x4015), 0x4F);
  EXPECT_EQ(ApuReadStatus(0x4014), 0xFF);
  EXPECT_EQ(ApuReadStatus(0x4000), 0xFF);
}

TEST_F(Apu111, EmptyDmcSampleRaisesTheIrqAtTheFirstStep) {
  // Cleared beforehand so that the request found below can only come from the steps of this test.
  W()->Cpu.IntRequest = kM6502IntNone;
  Writes({{0x4010, 0x80}, {0x4013, 0}, {0x4015, 0x10}});
  // The sample length is $4013 x 16 with no extra byte, so 0 means an empty sample. Bit 7 of $4010
  // allows the IRQ and the loop bit is off.
  EXPECT_EQ(Apu.Dmc.BytesLeft, 0);
  ApuDmcStep();
  EXPECT_EQ(Apu.Dmc.Irq, 1);
  EXPECT_EQ(W()->Cpu.IntRequest, kM6502IntIrq);
  EXPECT_EQ(ApuReadStatus(0x4015) & 0x80, 0x80);
  ApuWriteRegister(0x4015, 0);  // every $4015 write clears it
  EXPECT_EQ(Apu.Dmc.Irq, 0);
}

// The linear counter is held in samples: 0x20 quarter frames are 32 x 1864 / 4 = 14,912. Writing
// $400B a second time, even with the same value, adds a quarter: 14,912 + 3,728 = 18,640.
TEST_F(Apu111, SecondTriangleLengthWriteLengthensTheLinearCounter) {
  Writes({{0x4015, 0x04}, {0x4008, 0x20}, {0x400B, 0x08}});
  const int32_t first = Apu.Tri.Linear;
  EXPECT_EQ(first, (0x20 * Apu.FrameLength) >> 2);
  ApuWriteRegister(0x400B, 0x08);
  EXPECT_EQ(Apu.Tri.Linear, first + (first >> 2));
  // $4009 bits 4-6 lengthen the reload by eighths of a quarter.
  Writes({{0x4009, 0x40}, {0x4008, 0x20}});
  // The $4008 write loads the counter afresh, so the extra quarter above is gone. Bits 4-6 of 0x40
  // hold 4, and 4/32 of 14,912 is 1,864, giving 16,776. $4009 goes first because the reload uses
  // it.
  EXPECT_EQ(Apu.Tri.Linear, first + first * 4 / 32);
}

TEST_F(Apu111, LongestDmcSampleWrapsIntoTheRomPages) {
  // $C000 + 255 x 64 = $FFC0 and 4,080 bytes: the address runs on from $FFFF at $8000.
  Writes({{0x4010, 0x0F}, {0x4012, 0xFF}, {0x4013, 0xFF}, {0x4015, 0x10}});
  EXPECT_EQ(Apu.Dmc.Address, 0xFFC0);
  // Both start outside the address range on the far side, so the first step sets them.
  int32_t lowest = 0x10000, highest = 0;
  // The cap only stops a sample that never ends: 4,080 bytes are 32,640 bits, which leaves about
  // 12 steps for each bit.
  for (int i = 0; i < 400000 && Apu.Dmc.BytesLeft; i++) {
    ApuDmcStep();
    lowest = std::min(lowest, Apu.Dmc.Address);
    highest = std::max(highest, Apu.Dmc.Address);
  }
  EXPECT_EQ(Apu.Dmc.BytesLeft, 0);
  // $FFC0 + $0FF0 = $10FB0, which wraps to $8FB0.
  EXPECT_EQ(Apu.Dmc.Address, 0x8000 + 0xFFC0 + 4080 - 0x10000);
  EXPECT_GE(lowest, 0x8000);
  EXPECT_LE(highest, 0xFFFF);
}

// The ramp falls by 1/224 per entry. The correction table holds (n - 1) x factor with 20 fraction
// bits, truncated. The points sit in the different bands and at the last edge, where 283 is still
// corrected and 284 is not. Entry 2047 is 2046 x 1048576 = 2,145,386,496, which just fits an
// int32_t.
TEST_F(Apu111, CorrectionAndRampTables) {
  EXPECT_EQ(ApuRamp[0], 1.0f);
  EXPECT_NEAR(ApuRamp[112], 0.5f, 1e-5f);
  EXPECT_NEAR(ApuRamp[127], 1.0f - 127.0f / 224.0f, 1e-5f);
  const std::pair<int32_t, double> points[] = {
      {24, 1.04468},   {27, 1.04468},    {36, 1.03468},        {106, 1.01468},    {111, 1.014055},
      {116, 1.0133163636}, {159, 1.01218}, {175, 1.01183625}, {255, 1.00827375},
      {256, 1.00968 - 0.00125 * 1.25}, {283, 1.00968 - 0.00125 * 7.25}, {284, 1.0}, {2047, 1.0}};
  for (auto [n, factor] : points)
    EXPECT_EQ(ApuPeriodCorrection[n], static_cast<int32_t>((n - 1) * 1048576.0 * factor)) << n;
}

TEST(NesLfsr, PeriodsOfEachLength) {
  const std::pair<int32_t, int32_t> keys[] = {{4, 15}, {7, 127}, {15, 32767}};
  for (auto [key, period] : keys) {
    uint32_t reg = 3;
    int32_t entry = -1;
    // The period is counted from the first value returned, not from the seed. With n starting at
    // 1, the loop ends with n equal to the number of steps until that value comes back; 70,000 is
    // over twice the longest period.
    const uint32_t start = NesLfsrStep(key, &reg, &entry);
    int32_t n = 1;
    while (NesLfsrStep(key, &reg, &entry) != start && n < 70000) n++;
    EXPECT_EQ(n, period) << key;
  }
  uint32_t reg = 3;
  int32_t entry = -1;
  EXPECT_EQ(NesLfsrStep(5, &reg, &entry), 0u);
  // A key without a register length must leave the state alone; the 15-bit steps below rely on it
  // still being 3.
  EXPECT_EQ(reg, 3u);
  // The first step of the 15-bit register from 3: feedback 1 ^ 1 = 0, shifted right.
  EXPECT_EQ(NesLfsrStep(15, &reg, &entry), 1u);
  // From 1 the feedback is 1 ^ 0 = 1, which enters at bit 14 while the old bit 0 drops out.
  EXPECT_EQ(NesLfsrStep(15, &reg, &entry), 0x4000u);
}

// FNV-1a over the four bytes of v, lowest first whatever the host's byte order. The cast makes the
// shifts of negative samples plain unsigned ones.
uint32_t Fnv(uint32_t h, int32_t v) {
  for (int i = 0; i < 4; i++) h = (h ^ ((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF)) * 16777619u;
  return h;
}

// Golden outputs at the internal rate: a short register script per generator, its output
// checksummed over the samples that follow (reviewed against the generators' steps: the
// squares' period is the register period in samples, 16 cycles each, the triangle's 32 steps of
// p + 1 cycles, the noise and DMC at their table periods).
TEST_F(Apu111, GeneratorGoldens) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    // Advances the generator by one sample, so it must be called exactly once per hashed sample.
    // The case for the second square also steps the first and drops its output.
    std::function<int32_t()> step;
    uint32_t hash;
  };
  const Case cases[] = {
      {"square FIR, duty 2, constant volume", {{0x4015, 1}, {0x4000, 0xBF}, {0x4002, 0xFD}, {0x4003, 0x08}},
       [] { return ApuSquareFir(&Apu.Sq[0], 0); }, 2769968637u},
      {"square FIR, envelope and downward sweep",
       {{0x4015, 3}, {0x4004, 0x45}, {0x4005, 0x9B}, {0x4006, 0x80}, {0x4007, 0x01}},
       [] { ApuSquareFir(&Apu.Sq[0], 0); return ApuSquareFir(&Apu.Sq[1], 1); }, 1432542366u},
      {"square average, duty 1, envelope loop", {{0x4015, 1}, {0x4000, 0x63}, {0x4002, 0x40}, {0x4003, 0x09}},
       [] { return ApuSquareAverage(&Apu.Sq[0]); }, 614161060u},
      {"triangle", {{0x4015, 4}, {0x4008, 0x7F}, {0x400A, 0x7E}, {0x400B, 0x08}},
       [] { return ApuTriangleStep(); }, 1678545687u},
      {"noise, long mode, envelope", {{0x4015, 8}, {0x400C, 0x04}, {0x400E, 0x03}, {0x400F, 0x08}},
       [] { return ApuNoiseStep(); }, 435213587u},
      {"noise, short mode, constant volume", {{0x4015, 8}, {0x400C, 0x3C}, {0x400E, 0x88}, {0x400F, 0x08}},
       [] { return ApuNoiseStep(); }, 1729512708u},
      {"DMC sample with loop", {{0x4010, 0x4E}, {0x4011, 0x40}, {0x4012, 0x01}, {0x4013, 0x02}, {0x4015, 0x10}},
       [] { return ApuDmcStep(); }, 613282113u},
  };
  for (const Case& c : cases) {
    ApuReset();
    for (auto [a, v] : c.writes) ApuWriteRegister(a, v);
    // The FNV offset basis. Each hash feeds the next, so a change in one sample or in the order
    // changes the result.
    uint32_t h = 2166136261u;
    int32_t lo = 0, hi = 0;
    for (int i = 0; i < 20000; i++) {
      const int32_t v = c.step();
      lo = std::min(lo, v), hi = std::max(hi, v);
      h = Fnv(h, v);
    }
    // The range starts at 0 to 0, so these two checks demand a swing to both sides and keep a
    // silent generator from matching a golden hash.
    EXPECT_LT(lo, 0) << c.name;
    EXPECT_GT(hi, 0) << c.name;
    EXPECT_EQ(h, c.hash) << c.name << " range " << lo << ".." << hi;
  }
}

}  // namespace
}  // namespace nsft

namespace nsft {
namespace {

// The block form of the FIR squares against the sample-by-sample one: both squares under the same
// register scripts, written again at fixed samples (pitch, duty and volume changes), rendered in
// blocks of varying length; the outputs and the state they leave agree throughout.
TEST_F(Apu111, SquareBlocksMatchSampleBySample) {
  using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
  struct Case {
    const char* name;
    Writes start, again;  // again: written every 3,001 samples
  };
  const Case cases[] = {
      {"constant volume, long length", {{0x4000, 0xBF}, {0x4002, 0xFD}, {0x4003, 0x08}, {0x4004, 0x7A}, {0x4006, 0x40}, {0x4007, 0x09}},
       {{0x4002, 0xC3}, {0x4004, 0x3A}}},
      {"envelopes, one looping, the other decaying", {{0x4000, 0x82}, {0x4002, 0x80}, {0x4003, 0x01}, {0x4004, 0x65}, {0x4006, 0x20}, {0x4007, 0x02}},
       {{0x4003, 0x01}}},
      {"sweeps up and down, the length counting out", {{0x4000, 0x5F}, {0x4001, 0x9B}, {0x4002, 0x80}, {0x4003, 0x19}, {0x4004, 0x8F}, {0x4005, 0xA1}, {0x4006, 0x40}, {0x4007, 0x31}},
       {{0x4002, 0x90}, {0x4006, 0x30}, {0x4003, 0x18}, {0x4007, 0x18}}},
      {"short periods and a sweep past the top", {{0x4000, 0xFF}, {0x4001, 0x81}, {0x4002, 0x09}, {0x4003, 0x08}, {0x4004, 0x3C}, {0x4005, 0xF2}, {0x4006, 0xF0}, {0x4007, 0x0F}},
       {{0x4002, 0x0C}, {0x4006, 0xE0}}},
      {"volume 0 and an idle second square", {{0x4000, 0x30}, {0x4002, 0x40}, {0x4003, 0x08}}, {{0x4000, 0xB7}, {0x4000, 0x30}}},
      {"a sweep down to a muted short period", {{0x4000, 0xBF}, {0x4002, 0xFD}, {0x4003, 0x08}, {0x4004, 0x66}, {0x4005, 0xA9}, {0x4006, 0x40}, {0x4007, 0x09}},
       {{0x4002, 0xC0}, {0x4006, 0x40}, {0x4007, 0x09}}},
      {"period 1 and an unmuted sweep down to it", {{0x4000, 0x9F}, {0x4002, 0x01}, {0x4003, 0x08}, {0x4004, 0x56}, {0x4005, 0x99}, {0x4006, 0x40}, {0x4007, 0x08}},
       {{0x4000, 0x5F}}},
      {"period 0, duty 3, then a first period", {{0x4000, 0xF8}, {0x4004, 0xDF}}, {{0x4002, 0x7A}, {0x4003, 0x08}, {0x4006, 0x80}}},
  };
  // The rewrites fall at 3001, 6002 and so on up to 21,007, seven in all; the next would be
  // 24,008, past the end.
  constexpr int32_t kSamples = 24000, kEvery = 3001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> want[2], got[2];
    ApuSquare wantState[2];
    // Pass 0 renders single samples into want, pass 1 renders blocks into got. Both start from the
    // same reset and the same writes, so that a difference can only come from the block form.
    for (int pass = 0; pass < 2; pass++) {
      ApuReset();
      ApuWriteRegister(0x4015, 0x03);
      for (auto [a, v] : c.start) ApuWriteRegister(a, v);
      std::vector<int32_t>* out = pass ? got : want;
      for (int q = 0; q < 2; q++) out[q].assign(kSamples, 0);
      int32_t block = 1;
      for (int32_t i = 0; i < kSamples;) {
        const int32_t next = (i / kEvery + 1) * kEvery;
        // A block is cut short at the next rewrite and at the end, so registers change at the same
        // sample in both passes.
        int32_t n = std::min({pass ? block : 1, next - i, kSamples - i});
        if (pass) {
          // Here one square finishes its whole block before the other begins, while pass 0
          // alternates between them at each sample.
          ApuSquareFirBlock(&Apu.Sq[0], 0, out[0].data() + i, n);
          ApuSquareFirBlock(&Apu.Sq[1], 1, out[1].data() + i, n);
          // The lengths run 1, 8, 57, 400, 256 and on, within 1 to 509, so block edges fall at
          // varied points of the waveform.
          block = block * 7 % 509 + 1;
        } else {
          out[0][i] = ApuSquareFir(&Apu.Sq[0], 0);
          out[1][i] = ApuSquareFir(&Apu.Sq[1], 1);
        }
        i += n;
        // The value written grows with each round: i / kEvery is 1 at sample 3001, so 0xC3 goes
        // out as 0xC4 and ends at 0xCA. The blocks must land exactly on next for this to happen.
        if (i == next)
          for (auto [a, v] : c.again) ApuWriteRegister(a, static_cast<uint8_t>(v + i / kEvery));
      }
      // Copied now because the reset at the start of pass 1 wipes the live state.
      if (!pass) wantState[0] = Apu.Sq[0], wantState[1] = Apu.Sq[1];
    }
    for (int q = 0; q < 2; q++) {
      SCOPED_TRACE(q);
      EXPECT_EQ(got[q], want[q]);
      // Equal samples are not enough: the phases, counters and history must agree too, or the next
      // call after a block would drift.
      const ApuSquare &a = Apu.Sq[q], &b = wantState[q];
      EXPECT_EQ(a.SubHistory, b.SubHistory);
      EXPECT_EQ(a.OscPhase, b.OscPhase);
      EXPECT_EQ(a.Phase, b.Phase);
      EXPECT_EQ(a.Length, b.Length);
      EXPECT_EQ(a.EnvAcc, b.EnvAcc);
      EXPECT_EQ(a.SweepAcc, b.SweepAcc);
      EXPECT_EQ(a.Period, b.Period);
      EXPECT_EQ(a.Step, b.Step);
      EXPECT_EQ(a.LastOut, b.LastOut);
      EXPECT_EQ(a.Flags, b.Flags);
    }
    // Two flat outputs would agree trivially, so the first square has to vary. In the volume 0
    // case it does once the rewrite turns 0x30 into 0x31. The second square is left out, as one
    // case keeps it idle.
    EXPECT_NE(*std::max_element(want[0].begin(), want[0].end()), *std::min_element(want[0].begin(), want[0].end()));
  }
}

}  // namespace
}  // namespace nsft

namespace nsft {
namespace {

// The triangle, noise and DMC in blocks against sample by sample, through stretches where each
// is switched off and back on ($4015 every 2,003 samples, the other registers written again):
// the outputs and the counters they leave agree throughout.
TEST_F(Apu111, ChannelBlocksMatchSampleBySample) {
  const std::vector<std::pair<uint16_t, uint8_t>> start = {
      {0x4008, 0x81}, {0x400A, 0x7E}, {0x400B, 0x08}, {0x400C, 0x04}, {0x400E, 0x03}, {0x400F, 0x08},
      {0x4010, 0x4E}, {0x4012, 0x01}, {0x4013, 0x02}};
  // One mask for each stretch: 0x04 is the triangle, 0x08 the noise and 0x10 the DMC. The sample
  // count below is ten stretches, so it has to change along with the number of masks.
  const uint8_t enables[] = {0x1C, 0x00, 0x14, 0x08, 0x00, 0x1C, 0x10, 0x04, 0x00, 0x0C};
  constexpr int32_t kEvery = 2003, kSamples = kEvery * 10;
  std::vector<int32_t> want[3], got[3];
  ApuTriangle wantTri;
  ApuNoise wantNoise;
  ApuDmc wantDmc;
  for (int pass = 0; pass < 2; pass++) {
    ApuReset();
    for (auto [a, v] : start) ApuWriteRegister(a, v);
    std::vector<int32_t>* out = pass ? got : want;
    for (int c = 0; c < 3; c++) out[c].assign(kSamples, 0);
    int32_t block = 1;
    for (int32_t i = 0; i < kSamples;) {
      // Blocks are cut at each multiple of kEvery, so i always lands on it. The length registers
      // follow $4015 because a disabled channel would not load them.
      if (i % kEvery == 0) {
        ApuWriteRegister(0x4015, enables[i / kEvery]);
        ApuWriteRegister(0x400B, 0x08);
        ApuWriteRegister(0x400F, 0x08);
      }
      // No check against kSamples is needed, since the end is itself a multiple of kEvery.
      const int32_t n = std::min(pass ? block : 1, (i / kEvery + 1) * kEvery - i);
      if (pass) {
        ApuTriangleBlock(out[0].data() + i, n);
        ApuNoiseBlock(out[1].data() + i, n);
        ApuDmcBlock(out[2].data() + i, n);
        // Lengths of 1, 6, 31, 156, 380 and on, within 1 to 401.
        block = block * 5 % 401 + 1;
      } else {
        out[0][i] = ApuTriangleStep();
        out[1][i] = ApuNoiseStep();
        out[2][i] = ApuDmcStep();
      }
      i += n;
    }
    if (!pass) wantTri = Apu.Tri, wantNoise = Apu.Noise, wantDmc = Apu.Dmc;
  }
  for (int c = 0; c < 3; c++) {
    SCOPED_TRACE(c);
    EXPECT_EQ(got[c], want[c]);
    // Each of the three channels must have sounded at some point, or its comparison would be
    // empty.
    EXPECT_NE(*std::max_element(want[c].begin(), want[c].end()), *std::min_element(want[c].begin(), want[c].end()));
  }
  EXPECT_EQ(Apu.Tri.Step, wantTri.Step);
  EXPECT_EQ(Apu.Tri.Phase, wantTri.Phase);
  EXPECT_EQ(Apu.Noise.Lfsr, wantNoise.Lfsr);
  // The last mask, 0x0C, leaves the DMC off, so its counters are compared after a stretch in which
  // it was disabled.
  EXPECT_EQ(Apu.Dmc.Divide, wantDmc.Divide);
  EXPECT_EQ(Apu.Dmc.Timer, wantDmc.Timer);
  EXPECT_EQ(Apu.Dmc.Flags, wantDmc.Flags);
  EXPECT_EQ(Apu.Dmc.BitCounter, wantDmc.BitCounter);
}

}  // namespace
}  // namespace nsft
