// OPN-family FM core: frequency base, tone and envelopes, registers, timers, the YM2608 rhythm
// and DELTA-T units, and the render engine's paths with no chip allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/play.h"
#include "engine/playback.h"
#include "fm/opn.h"
#include "output/snd_engine.h"
#include "output/snd_ports.h"

namespace {

// Both rates are the clock divided by 144 and rounded: 7670400 / 144 is 53266.7 and 7987200 / 144
// is 55466.7. The frequency base therefore comes out a hair off 1 and the tests expect it to be
// snapped to exactly 1.0.
constexpr int32_t kGymClock = 7670400, kGymRate = 53267;
constexpr int32_t kS98Clock = 7987200, kS98Rate = 55466;

// The chips, the queue rates and the SSG ports are global state, so each test starts and ends with
// none of the three chip kinds allocated and calls the Init it needs itself.
class Opn : public ::testing::Test {
 protected:
  void SetUp() override {
    Clear();
    // Set while no chip exists, so the tests depend on the rate still holding after their own Init
    // call.
    Opn2SetQueueRate(0, 0);  // every queued write applies before the next sample
    OpnaSetQueueRate(0, 0);
  }
  void TearDown() override {
    Clear();
    // A rate of 0 left behind would carry over into tests that expect the default queueing.
    Opn2SetQueueRate(0, kOpnDefaultQueueRate);
    OpnaSetQueueRate(0, kOpnDefaultQueueRate);
  }
  static void Clear() {
    OpnShutdown();
    OpnaShutdown();
    Opn2Shutdown();
    // Drops a SetClock hook installed by an earlier test, so later chips do not call it.
    OpnSsg = OpnSsgPorts{};
  }
};

// Register write on a YM2612 or YM2608: reg bit 8 selects port 1.
template <typename WriteFn>
void Reg(WriteFn w, int32_t reg, int32_t value) {
  // Register 0x1B4 becomes address 0xB4 on port 2 and the value on port 3; 0xB4 alone uses ports 0
  // and 1. The address has to go first, since the data write lands on whatever was last selected.
  const int32_t port = (reg & 0x100) ? 2 : 0;
  w(0, port, reg & 0xFF);
  w(0, port + 1, value);
}
void R2(int32_t reg, int32_t value) { Reg(Opn2Write, reg, value); }
void Ra(int32_t reg, int32_t value) { Reg(OpnaWrite, reg, value); }

// One channel (0-5) as a plain tone: the given algorithm, every operator MUL 1, the given TL
// per operator (register order 1, 3, 2, 4), AR 31, no decay, RR 15, centre pan, then key on.
template <typename RegFn>
void Tone(RegFn reg, int32_t ch, int32_t alg, const int32_t tl[4], int32_t fnum, int32_t block,
          int32_t fb = 0) {
  // Channels 3-5 repeat the offsets of 0-2 on the second port, so channel 4 gives base 0x101.
  const int32_t base = (ch >= 3 ? 0x100 : 0) + ch % 3;
  for (int32_t s = 0; s < 4; s++) {
    // The four operators of a channel sit 4 registers apart in the order 1, 3, 2, 4, so tl[1]
    // reaches operator 3 and tl[2] operator 2.
    const int32_t o = base + 4 * s;
    reg(0x30 + o, 0x01);
    reg(0x40 + o, tl[s]);
    reg(0x50 + o, 0x1F);
    reg(0x60 + o, 0x00);
    reg(0x70 + o, 0x00);
    reg(0x80 + o, 0x0F);
  }
  reg(0xB0 + base, (fb << 3) | alg);
  reg(0xB4 + base, 0xC0);
  // The high byte goes first because the chip only latches it; the write to 0xA0 puts both into
  // effect. F-number 1083 in block 4 is sent as 0x24, then 0x3B.
  reg(0xA4 + base, (block << 3) | (fnum >> 8));
  reg(0xA0 + base, fnum & 0xFF);
  // The key register's channel code skips 3, so channels 3-5 are sent as 4-6. The high nibble keys
  // all four operators: channel 5 gives 0xF6.
  reg(0x28, 0xF0 | (ch >= 3 ? 4 : 0) | ch % 3);
}
constexpr int32_t kLoud[4] = {0, 0, 0, 0};

// Rendering is also what applies the queued register writes, so many tests call this with 1 sample
// just to bring the chip's state up to date and ignore the result.
std::vector<int16_t> Left2612(int32_t samples) {
  std::vector<uint32_t> buf(static_cast<size_t>(samples));
  Opn2Render(0, buf.data(), samples);
  std::vector<int16_t> l;
  // The left sample is the low half of each stereo word; the cast brings back its sign.
  for (uint32_t w : buf) l.push_back(static_cast<int16_t>(w & 0xFFFF));
  return l;
}
std::vector<int16_t> LeftOpna(int32_t samples) {
  std::vector<uint32_t> buf(static_cast<size_t>(samples));
  OpnaRender(0, buf.data(), samples);
  std::vector<int16_t> l;
  for (uint32_t w : buf) l.push_back(static_cast<int16_t>(w & 0xFFFF));
  return l;
}
// Looks at samples from up to but not including to, clipped to the vector's end; an empty range
// gives 0.
int32_t Peak(const std::vector<int16_t>& v, size_t from = 0, size_t to = SIZE_MAX) {
  int32_t p = 0;
  for (size_t i = from; i < std::min(to, v.size()); i++) p = std::max(p, std::abs(int32_t{v[i]}));
  return p;
}
// Counts only upward passes through zero, one per cycle of a plain tone, so over one second of
// output the count is the frequency in Hz.
int32_t Crossings(const std::vector<int16_t>& v) {
  int32_t n = 0;
  for (size_t i = 1; i < v.size(); i++)
    if (v[i - 1] < 0 && v[i] >= 0) n++;
  return n;
}

// ---- freqbase ----

TEST_F(Opn, FreqbaseSnapsAndScalesThePhaseSteps) {
  // A clock of exactly 144 times the rate gives base 1 and the reference step for the comparison
  // below.
  ASSERT_EQ(Opn2Init(1, 144 * 44100, 44100, nullptr, nullptr), 0);
  Tone(R2, 0, 7, kLoud, 1083, 4);
  Left2612(1);
  // Copied by value, since the shutdown on the next line releases the chip. Index 3 is operator 4.
  const uint32_t reference = Opn2Chips[0].Fm.Ch[0].Slot[3].Incr;
  Opn2Shutdown();
  ASSERT_EQ(Opn2Init(1, 3175264, 44100, nullptr, nullptr), 0);  // 0.50001
  EXPECT_EQ(Opn2Chips[0].Fm.Freqbase, 0.5);
  Tone(R2, 0, 7, kLoud, 1083, 4);
  Left2612(1);
  // Same note at half the base: the step must be exactly half the reference, which checks that the
  // base reaches the phase steps.
  EXPECT_EQ(Opn2Chips[0].Fm.Ch[0].Slot[3].Incr * 2, reference);
  Opn2Shutdown();
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  EXPECT_EQ(Opn2Chips[0].Fm.Freqbase, 1.0);
}

// At file scope so that a lambda without captures can store into it.
int32_t LastPsgClock;
TEST_F(Opn, Ym2608PrescalerWritesSetFreqbaseAndTheSsgClock) {
  OpnSsg.SetClock = [](int32_t, int32_t clock) { LastPsgClock = clock; };
  ASSERT_EQ(OpnaInit(1, kS98Clock, kS98Rate, nullptr, nullptr, nullptr, nullptr), 0);
  // The YM2608 core keeps half the clock it is given.
  EXPECT_EQ(OpnaChips[0].Fm.Clock, kS98Clock / 2);
  // The prescaler is chosen by the address write alone, with no data byte. After this sequence the
  // FM base is 1.0 and the SSG clock a quarter of the input: 7987200 / 4 = 1996800.
  for (int32_t a : {0x2F, 0x2E, 0x2D}) OpnaWrite(0, 0, a);
  LeftOpna(1);
  EXPECT_EQ(OpnaChips[0].Fm.Freqbase, 1.0);
  EXPECT_EQ(LastPsgClock, 1996800);
  EXPECT_EQ(OpnaChips[0].DeltaT.Freqbase, 1.0);
}

TEST_F(Opn, RateZeroIsSilent) {
  // A rate of 0 cannot be divided by; Init still succeeds, leaves the base at 0, and a keyed tone
  // then produces nothing.
  ASSERT_EQ(Opn2Init(1, kGymClock, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Opn2Chips[0].Fm.Freqbase, 0.0);
  Tone(R2, 0, 7, kLoud, 1083, 4);
  EXPECT_EQ(Peak(Left2612(2000)), 0);
}

// ---- tone and envelope ----

TEST_F(Opn, Ym2612ToneIs440Hz) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  // F-number 1083 in block 4 is 1083 * 53267 * 2^3 / 2^20, or 440.1 Hz.
  Tone(R2, 0, 7, kLoud, 1083, 4);
  const std::vector<int16_t> s = Left2612(kGymRate);  // one second
  EXPECT_NEAR(Crossings(s), 440, 1);
  EXPECT_GT(Peak(s), 20000);
}

// Samples from the event to the attenuation reaching a bound, for one operator.
int32_t SamplesUntil(int32_t slotIndex, bool (*done)(const OpnSlot&), int32_t limit) {
  // The condition is tested before each render, so one that already holds returns 0 with nothing
  // rendered. Reaching the limit returns -1, which fails the caller's range check.
  for (int32_t n = 0; n < limit; n++) {
    if (done(Opn2Chips[0].Fm.Ch[0].Slot[slotIndex])) return n;
    Left2612(1);
  }
  return -1;
}

TEST_F(Opn, EnvelopeTimesFollowTheRates) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  const double msPerSample = 1000.0 / kGymRate;
  // Only operator 4 is audible, and it alone is keyed for the measurements.
  const int32_t tl[4] = {127, 127, 127, 0};
  Tone(R2, 0, 7, tl, 1083, 0);  // block 0: key-scale code 0 with KS 0
  R2(0x28, 0x00);
  // Release rate 15 runs the envelope down to silence here; otherwise the attack below would start
  // from a louder level and measure too short.
  Left2612(3000);
  // attack rate 20 (rate 40): the exponential attack from silence takes about 18 ms
  R2(0x5C, 0x14);
  R2(0x6C, 0x14);
  // Sustain level 15 with release rate 10. Level 15 stands for attenuation 992, not 15 * 32 = 480,
  // which is why the decay is timed to 992.
  R2(0x8C, 0xFA);
  // Bit 7 keys operator 4 alone.
  R2(0x28, 0x80);
  const int32_t attack = SamplesUntil(3, [](const OpnSlot& s) { return s.Volume == 0; }, 100000);
  EXPECT_NEAR(attack * msPerSample, 18.0, 3.0);
  // decay rate 20 (rate 40) to SL 15: 992 steps of half a step per two envelope ticks
  const int32_t decay = SamplesUntil(3, [](const OpnSlot& s) { return s.Volume >= 992; }, 100000);
  // One envelope tick is 3 samples, hence the factor 3: 992 / 0.5 * 2 * 3 is 11904 samples, about
  // 223 ms.
  EXPECT_NEAR(decay * msPerSample, 992 / 0.5 * 2 * 3 * msPerSample, 5.0);
  // release rate 10 (rate 42) from the sustain level: 31 steps at 0.75 per two ticks
  R2(0x28, 0x00);
  const int32_t release = SamplesUntil(3, [](const OpnSlot& s) { return s.State == kOpnEgOff; }, 100000);
  // From 992 to 1023 is 31 steps: 31 / 0.75 * 2 * 3 is 248 samples, about 4.7 ms.
  EXPECT_NEAR(release * msPerSample, 31 / 0.75 * 2 * 3 * msPerSample, 1.0);
  // and from full level
  R2(0x5C, 0x1F);
  R2(0x6C, 0x00);
  R2(0x8C, 0x0A);
  R2(0x28, 0x80);
  // Long enough for attack rate 31 to reach full level, and decay rate 0 holds it there, so the
  // release has to cross all 1023 steps: 8184 samples, about 154 ms.
  Left2612(200);
  R2(0x28, 0x00);
  const int32_t full = SamplesUntil(3, [](const OpnSlot& s) { return s.State == kOpnEgOff; }, 100000);
  EXPECT_NEAR(full * msPerSample, 1023 / 0.75 * 2 * 3 * msPerSample, 5.0);
}

TEST_F(Opn, EachAlgorithmSoundsItsCarriersOnly) {
  // carriers by algorithm, bits = operators 1-4
  constexpr uint8_t kCarriers[8] = {0x8, 0x8, 0x8, 0x8, 0xA, 0xE, 0xE, 0xF};
  constexpr int32_t kRegSlot[4] = {0, 2, 1, 3};  // operator n's register slot
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  for (int32_t alg = 0; alg < 8; alg++)
    for (int32_t op = 0; op < 4; op++) {
      // One operator at full level, the rest at maximum attenuation: as a carrier it is heard, as
      // a modulator it only acts on operators too quiet to hear.
      int32_t tl[4] = {127, 127, 127, 127};
      tl[kRegSlot[op]] = 0;
      // The previous tone is released and given time to die away, so its tail is not taken for
      // sound from the next combination.
      R2(0x28, 0x00);
      Left2612(500);
      Tone(R2, 0, alg, tl, 1083, 4);
      const bool sounds = Peak(Left2612(400)) > 1000;
      // Algorithm 4 has 0xA, binary 1010, so operators 2 and 4 must sound and 1 and 3 must not.
      EXPECT_EQ(sounds, (kCarriers[alg] >> op & 1) != 0) << "algorithm " << alg << " operator " << op + 1;
    }
}

TEST_F(Opn, FeedbackChangesOperatorOnesWave) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  // With algorithm 7 and the other operators silenced, the output is operator 1's own wave.
  const int32_t tl[4] = {0, 127, 127, 127};
  Tone(R2, 0, 7, tl, 1083, 4, 0);
  const std::vector<int16_t> plain = Left2612(2000);
  // Puts the chip back to its starting state, so the two renders can be compared sample by sample
  // and differ only through feedback.
  Opn2Reset(0);
  Tone(R2, 0, 7, tl, 1083, 4, 7);
  const std::vector<int16_t> fed = Left2612(2000);
  int32_t diff = 0;
  for (size_t i = 0; i < plain.size(); i++) diff = std::max(diff, std::abs(plain[i] - fed[i]));
  EXPECT_GT(diff, 2000);
  // The expected count is an integer division: 2000 * 440 / 53267 gives 16 cycles.
  EXPECT_NEAR(Crossings(plain), 2000 * 440 / kGymRate, 1);
}

TEST_F(Opn, LfoAmAndPmDepths) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  const int32_t tl[4] = {127, 127, 127, 0};
  Tone(R2, 0, 7, tl, 1083, 4);
  R2(0x22, 0x08);  // LFO rate 0: about 4 Hz
  R2(0x6C, 0x80);      // AM on operator 4
  R2(0xB4, 0xC0 | (3 << 4));
  // AMS 3: about 11.8 dB between the loudest and the quietest cycles
  const std::vector<int16_t> s = Left2612(kGymRate);
  int32_t hi = 0, lo = 1 << 20;
  // 121 samples are one cycle at 440 Hz (53267 / 440), so each window's peak is the tone's level
  // during that cycle.
  for (size_t at = 0; at + 121 <= s.size(); at += 121) {
    const int32_t p = Peak(s, at, at + 121);
    hi = std::max(hi, p);
    lo = std::min(lo, p);
  }
  EXPECT_NEAR(20.0 * std::log10(static_cast<double>(hi) / lo), 11.8, 1.0);
  // PMS 7: the phase step swings about 80 cents either way
  R2(0x6C, 0x00);
  R2(0xB4, 0xC0 | 7);
  Left2612(1);
  // Incr is taken as the unmodulated step; the vibrato is measured from how far Phase really moves
  // each sample.
  const uint32_t base = Opn2Chips[0].Fm.Ch[0].Slot[3].Incr;
  uint32_t top = 0, bottom = UINT32_MAX;
  for (int32_t i = 0; i < 14000; i++) {  // one LFO cycle
    const uint32_t before = Opn2Chips[0].Fm.Ch[0].Slot[3].Phase;
    Left2612(1);
    // Unsigned subtraction keeps the step right when the phase wraps past its top.
    const uint32_t step = Opn2Chips[0].Fm.Ch[0].Slot[3].Phase - before;
    top = std::max(top, step);
    bottom = std::min(bottom, step);
  }
  EXPECT_NEAR(1200.0 * std::log2(static_cast<double>(top) / base), 80.0, 8.0);
  EXPECT_NEAR(1200.0 * std::log2(static_cast<double>(base) / bottom), 80.0, 8.0);
}

TEST_F(Opn, Channel3SpecialModeGivesOperatorsTheirOwnFrequencies) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  Tone(R2, 2, 7, kLoud, 1200, 4);
  // Operator 4 has no entry because it keeps the channel's own F-number, 1200.
  const int32_t fn[3][2] = {{0xA9, 600}, {0xAA, 800}, {0xA8, 1000}};  // operators 1, 2, 3
  for (const auto& f : fn) {
    R2(f[0] + 4, (4 << 3) | (f[1] >> 8));
    R2(f[0], f[1] & 0xFF);
  }
  Left2612(1);
  const OpnChannel& c = Opn2Chips[0].Fm.Ch[2];
  // Outside special mode the extra frequencies are stored but have no effect, so all operators
  // share one step.
  EXPECT_EQ(c.Slot[0].Incr, c.Slot[3].Incr);
  R2(0x27, 0x40);
  Left2612(1);
  // All four use block 4, so the steps stand in the ratio of the F-numbers: 600 * 2, 800 * 3 =
  // 1200 * 2 and 1000 * 6 = 1200 * 5. Slot indexes follow register order, so operator 2 is
  // Slot[2].
  EXPECT_EQ(c.Slot[0].Incr * 2, c.Slot[3].Incr);      // operator 1: 600
  EXPECT_EQ(c.Slot[2].Incr * 3, c.Slot[3].Incr * 2);  // operator 2: 800
  EXPECT_EQ(c.Slot[1].Incr * 6, c.Slot[3].Incr * 5);  // operator 3: 1000
}

TEST_F(Opn, SsgTypeEnvelopeShapes) {
  enum Shape { kRepeats, kHeldLoud, kHeldQuiet };
  const struct { int32_t ssg; Shape shape; } cases[] = {
      {0x08, kRepeats}, {0x09, kHeldQuiet}, {0x0A, kRepeats}, {0x0B, kHeldLoud},
      {0x0C, kRepeats}, {0x0D, kHeldLoud},  {0x0E, kRepeats}, {0x0F, kHeldQuiet},
  };
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  for (const auto& c : cases) {
    Opn2Reset(0);
    const int32_t tl[4] = {127, 127, 127, 0};
    Tone(R2, 0, 7, tl, 1083, 4);
    R2(0x28, 0x00);
    // The envelope must be fully off before the new settings are keyed, so that each shape starts
    // from the same state.
    Left2612(3000);
    R2(0x5C, 0x1F);
    R2(0x6C, 0x10);  // decay rate 16
    R2(0x8C, 0xFF);
    R2(0x9C, c.ssg);
    R2(0x28, 0x80);
    const std::vector<int16_t> s = Left2612(20000);
    int32_t loud = 0, quiet = 0;
    // The first 10000 samples are skipped so that a held shape has settled at its final level.
    for (size_t at = 10000; at + 121 <= s.size(); at += 121) {
      const int32_t p = Peak(s, at, at + 121);
      // Peaks from 100 to 1000 count as neither loud nor quiet, so a held shape fails if even one
      // window falls in between.
      if (p > 1000) loud++;
      if (p < 100) quiet++;
    }
    // 82 whole windows, the same number the loop visits.
    const int32_t windows = 10000 / 121;
    switch (c.shape) {
      case kRepeats:
        EXPECT_GT(loud, 0) << c.ssg;
        EXPECT_GT(quiet, 0) << c.ssg;
        break;
      case kHeldLoud: EXPECT_EQ(loud, windows) << c.ssg; break;
      case kHeldQuiet: EXPECT_EQ(quiet, windows) << c.ssg; break;
    }
  }
}

// ---- registers ----

TEST_F(Opn, ResetLeavesEveryOperatorOff) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  Tone(R2, 4, 7, kLoud, 1083, 4);
  // Applies the writes and starts the envelopes, so the reset has running operators to switch off.
  Left2612(10);
  Opn2Reset(0);
  for (const OpnChannel& c : Opn2Chips[0].Fm.Ch)
    for (const OpnSlot& s : c.Slot) {
      EXPECT_EQ(s.State, kOpnEgOff);
      EXPECT_EQ(s.Volume, kOpnEnvSilent);
    }
}

TEST_F(Opn, DacEnableMutesChannel6FromTheNextCall) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  Tone(R2, 5, 7, kLoud, 1083, 4);
  EXPECT_GT(Peak(Left2612(500)), 1000);
  R2(0x2B, 0x80);
  EXPECT_GT(Peak(Left2612(500)), 1000);  // applied during this call: still sounding
  EXPECT_EQ(Peak(Left2612(500)), 0);
  // Leaving DAC mode is delayed by one call as well. The tone then returns without a new key on,
  // so the mode hides the channel but does not stop it.
  R2(0x2B, 0x00);
  EXPECT_EQ(Peak(Left2612(500)), 0);
  EXPECT_GT(Peak(Left2612(500)), 1000);
}

TEST_F(Opn, KeyOnOfMissingChannelAndStrayPortDataAreIgnored) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  // 3 and 7 are the unused channel codes; neither may key a neighbouring channel.
  R2(0x28, 0xF3);
  R2(0x28, 0xF7);
  Left2612(1);
  for (const OpnChannel& c : Opn2Chips[0].Fm.Ch)
    for (const OpnSlot& s : c.Slot) EXPECT_EQ(s.Key, 0);
  // port 3 data after a port 0 address, port 1 data after a port 2 address
  Opn2Write(0, 0, 0x40);
  Opn2Write(0, 3, 0x55);
  Opn2Write(0, 2, 0x41);
  Opn2Write(0, 1, 0x66);
  Left2612(1);
  // Channel index 3 is where 0x55 would land as register 0x140, and index 1 is where 0x66 would
  // land as 0x41.
  EXPECT_EQ(Opn2Chips[0].Fm.Ch[3].Slot[0].Tl, 0u);
  EXPECT_EQ(Opn2Chips[0].Fm.Ch[1].Slot[0].Tl, 0u);
  Opn2Write(0, 3, 0x22);  // with the flag set it lands on channel 5
  Left2612(1);
  // The accepted write is register 0x141. Total level is stored shifted left by 3, so 0x22 reads
  // back as 0x110.
  EXPECT_EQ(Opn2Chips[0].Fm.Ch[4].Slot[0].Tl, 0x22u << 3);
}

// ---- timers ----

TEST_F(Opn, TimersOverflowAfterTheirCounts) {
  // Timer A runs 1024 - N samples and register 0x24 holds N's upper eight bits: 1000 >> 2 gives 24
  // samples. Timer B runs (256 - N) * 16. In the mode byte, bits 0 and 1 start A and B, and bits 2
  // and 3 let them set their status flags.
  const struct { int32_t reg, value, mode, samples, bit; } cases[] = {
      {0x24, 1000 >> 2, 0x05, 1024 - 1000, 0x01},
      {0x24, 0, 0x05, 1024, 0x01},
      {0x26, 250, 0x0A, (256 - 250) * 16, 0x02},
      {0x26, 0, 0x02, 256 * 16, 0x00},  // not enabled: no status bit
  };
  for (const auto& c : cases) {
    Opn2Shutdown();
    ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
    R2(c.reg, c.value);
    R2(0x27, c.mode);
    Left2612(1);  // the write applies and counting starts in this sample
    // With the sample before it this makes one less than the full count, so the flag must still be
    // clear; the next single sample sets it.
    Left2612(c.samples - 2);
    EXPECT_EQ(Opn2Read(0, 0) & 3, 0) << c.reg;
    Left2612(1);
    EXPECT_EQ(Opn2Read(0, 0) & 3, c.bit) << c.reg;
  }
  // bits 4 and 5 of 0x27 clear the flags
  R2(0x27, 0x00);
  R2(0x24, 0xFF);
  R2(0x25, 0x03);
  R2(0x26, 0xFF);
  R2(0x27, 0x0F);
  // A now overflows every sample and B every 16, so 40 samples set both flags.
  Left2612(40);
  EXPECT_EQ(Opn2Read(0, 0) & 3, 3);
  // 0x1B keeps both timers running, resets A's flag and leaves only B's flag enabled. A still
  // overflows every sample, so without dropping its enable bit the flag would come straight back.
  R2(0x27, 0x1B);  // clear A and stop flagging it
  Left2612(1);
  EXPECT_EQ(Opn2Read(0, 0) & 3, 2);
  R2(0x27, 0x23);
  Left2612(1);
  EXPECT_EQ(Opn2Read(0, 0) & 3, 0);
}

std::vector<std::pair<int32_t, int32_t>> IrqCalls;
TEST_F(Opn, IrqRisesAndFalls) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr,
                     [](int32_t chip, int32_t raised) { IrqCalls.push_back({chip, raised}); }), 0);
  // Cleared after Init, so only calls caused by the writes below are counted.
  IrqCalls.clear();
  R2(0x24, 0xFF);
  R2(0x25, 0x03);
  R2(0x27, 0x05);
  // Timer A overflows in each of these samples, yet one call is expected: the handler hears
  // changes of the line, not every overflow.
  Left2612(4);
  ASSERT_EQ(IrqCalls.size(), 1u);
  EXPECT_EQ(IrqCalls[0], std::make_pair(0, 1));
  // A write returns the interrupt state, 1 while the line is up.
  EXPECT_EQ(Opn2Write(0, 0, 0x27), 1);
  R2(0x27, 0x10);
  Left2612(1);
  ASSERT_EQ(IrqCalls.size(), 2u);
  EXPECT_EQ(IrqCalls[1], std::make_pair(0, 0));
}

// One call to the timer handler: timer 0 is A and 1 is B, count times base is the period in
// seconds, and a count of 0 means stop.
struct TimerCall {
  int32_t chip, timer, count;
  double base;
};
std::vector<TimerCall> TimerCalls;
TEST_F(Opn, HandlerGetsLoadsStopsAndReloads) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate,
                     [](int32_t chip, int32_t timer, int32_t count, double base) {
                       TimerCalls.push_back({chip, timer, count, base});
                     }, nullptr), 0);
  TimerCalls.clear();
  R2(0x24, 0x80);
  R2(0x26, 0xF0);
  R2(0x27, 0x03);
  R2(0x26, 0xF8);
  R2(0x27, 0x00);
  Left2612(2000);  // no self-counting under a handler
  const double base = 144.0 / kGymClock;
  // Starting both reports B before A. Rewriting 0x26 while B runs reports its new count at once,
  // (256 - 0xF8) * 16 = 128, and clearing 0x27 reports a stop for each timer.
  const TimerCall want[] = {{0, 1, 16 * 16, base}, {0, 0, 1024 - 512, base}, {0, 1, 8 * 16, base},
                            {0, 1, 0, base}, {0, 0, 0, base}};
  ASSERT_EQ(TimerCalls.size(), std::size(want));
  for (size_t i = 0; i < TimerCalls.size(); i++) {
    EXPECT_EQ(TimerCalls[i].timer, want[i].timer) << i;
    EXPECT_EQ(TimerCalls[i].count, want[i].count) << i;
    EXPECT_DOUBLE_EQ(TimerCalls[i].base, want[i].base) << i;
  }
  EXPECT_EQ(Opn2Read(0, 0) & 3, 0);
}

TEST_F(Opn, CsmKeysChannel3AtEachOverflow) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  Tone(R2, 2, 7, kLoud, 1083, 4);
  R2(0x28, 0x02);  // key off: only CSM keys it now
  Left2612(3000);
  // Divides evenly by 4, so timer A overflows every 100 samples and 1000 samples should give about
  // 10 key ons.
  R2(0x24, (1024 - 100) >> 2);
  // Bit 7 selects CSM and bit 0 starts timer A; the status flag is not enabled and is not needed
  // for the keying.
  R2(0x27, 0x81);
  int32_t keyOns = 0;
  uint8_t was = 0;
  for (int32_t i = 0; i < 1000; i++) {
    Left2612(1);
    const uint8_t key = Opn2Chips[0].Fm.Ch[2].Slot[3].Key;
    // Counts changes from off to on, so a key held over several samples counts once.
    if (key && !was) keyOns++;
    was = key;
  }
  EXPECT_NEAR(keyOns, 10, 1);
  EXPECT_EQ(Opn2Chips[0].Fm.Ch[0].Slot[3].Key, 0);
}

TEST_F(Opn, Ym2203BusyLastsForTheTickOfTheWrite) {
  ASSERT_EQ(OpnInit(1, 3993600, 55466, nullptr, nullptr), 0);
  EngineClock = 1000000;
  EXPECT_EQ(OpnRead(0, 0) & 0x80, 0);
  OpnWrite(0, 0, 0x40);
  OpnWrite(0, 1, 0x10);
  EXPECT_EQ(OpnRead(0, 0) & 0x80, 0x80);
  // Read twice because reading must not clear the busy bit; only the engine clock moving on does.
  EXPECT_EQ(OpnRead(0, 0) & 0x80, 0x80);
  EngineClock += 10000;  // one tick of song time
  EXPECT_EQ(OpnRead(0, 0) & 0x80, 0);
  EngineClock = 0;
}

// ---- rhythm ----

class OpnaRhythmTest : public Opn {
 protected:
  void SetUp() override {
    // Must come first, since it shuts down any chip that is already allocated.
    Opn::SetUp();
    ASSERT_EQ(OpnaInit(1, kS98Clock, kS98Rate, nullptr, nullptr, nullptr, nullptr), 0);
    for (int32_t a : {0x2F, 0x2E, 0x2D}) OpnaWrite(0, 0, a);
  }
};

TEST_F(OpnaRhythmTest, BassDrumPlays894NibblesThenSetsItsEndBit) {
  // Full total level, then full level and both sides for voice 0, then its key on.
  Ra(0x11, 0x3F);
  Ra(0x18, 0xDF);
  Ra(0x10, 0x01);
  const RhythmVoice& v = OpnaChips[0].Rhythm.Voice[0];
  LeftOpna(1);
  ASSERT_EQ(v.Playing, 1);
  // Starts at 1 for the sample already rendered; the limit ends the loop if the voice never stops.
  int32_t samples = 1;
  while (v.Playing && samples < 10000) {
    LeftOpna(1);
    samples++;
  }
  EXPECT_EQ(v.Playing, 0);
  EXPECT_EQ(v.Address, 894u);
  EXPECT_NEAR(samples, 894 * 3, 6);  // a step of 21,845: slightly under a third
  EXPECT_EQ(OpnaChips[0].Rhythm.EndReached, 0x01);
}

TEST_F(OpnaRhythmTest, TomAndRimShotRunAtHalfUntilTheirFirstKeyOn) {
  const OpnaRhythm& r = OpnaChips[0].Rhythm;
  EXPECT_EQ(r.Voice[4].Step, r.Voice[0].Step / 2);
  EXPECT_EQ(r.Voice[5].Step, r.Voice[0].Step / 2);
  Ra(0x10, 0x3F);
  LeftOpna(1);
  for (const RhythmVoice& v : r.Voice) EXPECT_EQ(v.Step, 65536u / 3);
}

TEST_F(OpnaRhythmTest, LowestLevelsAreSilent) {
  Ra(0x11, 0x00);
  Ra(0x18, 0x00 | 0xC0);
  Ra(0x10, 0x01);
  EXPECT_EQ(Peak(LeftOpna(2000)), 0);
  // The voice must still be running, which shows the silence comes from the levels and not from a
  // key on that failed.
  EXPECT_EQ(OpnaChips[0].Rhythm.Voice[0].Playing, 1);
}

TEST(OpnaRhythmImage, HoldsSixSoundsAtTheirAddresses) {
  // No chip is initialised in this test, so the tables have to be built here before the unit is
  // used on its own.
  RhythmTablesBuild();
  for (int32_t i = 0; i < kRhythmVoices; i++) {
    OpnaRhythm r{};
    r.Rom = kOpnaRhythmRom;
    r.RomSize = kRhythmRomSize;
    RhythmReset(r, 1.0);
    RhythmWrite(r, 0x11, 0x3F, 1.0);
    RhythmWrite(r, 0x18 + i, 0xDF, 1.0);
    RhythmWrite(r, 0x10, 1 << i, 1.0);
    int32_t peak = 0, samples = 0;
    while (r.Voice[i].Playing && samples < 100000) {
      RhythmRender(r);
      peak = std::max(peak, std::abs(r.Sum[kOutCentre]));
      samples++;
    }
    EXPECT_GT(peak, 4000) << "voice " << i;
    // The voice address counts nibbles while the tables hold byte offsets, hence the factor 2; at
    // a third of a nibble per sample the length takes a further factor of 3.
    EXPECT_EQ(r.Voice[i].Address, kRhythmEnd[i] * 2) << "voice " << i;
    EXPECT_NEAR(samples, (kRhythmEnd[i] - kRhythmStart[i]) * 2 * 3, 6) << "voice " << i;
  }
}

// ---- DELTA-T ----

class OpnaDeltaTTest : public Opn {
 protected:
  static constexpr uint32_t kMemSize = 64;
  uint8_t mem[kMemSize];
  // Always fills mem with a fixed, uneven pattern, but the chip gets only what the caller passes,
  // so a null pointer with size 0 tests a unit without memory.
  void Init(const uint8_t* memory, uint32_t size) {
    for (uint32_t i = 0; i < kMemSize; i++) mem[i] = static_cast<uint8_t>(0x71 + i * 37);
    const uint8_t* m[1] = {memory};
    const uint32_t s[1] = {size};
    ASSERT_EQ(OpnaInit(1, kS98Clock, kS98Rate, m, s, nullptr, nullptr), 0);
    for (int32_t a : {0x2F, 0x2E, 0x2D}) OpnaWrite(0, 0, a);
    Ra(0x101, 0xC0);
    Ra(0x10B, 0x80);
    Ra(0x109, 0x00);
    Ra(0x10A, 0x80);  // delta-N 0x8000: a nibble every second sample
  }
  // Addresses are in units of 32 bytes and the end unit is included: 0 to 0 covers bytes 0-31, and
  // the 64-byte memory holds units 0 and 1.
  void Span(int32_t start, int32_t end) {
    Ra(0x102, start & 0xFF);
    Ra(0x103, start >> 8);
    Ra(0x104, end & 0xFF);
    Ra(0x105, end >> 8);
  }
  const OpnaDeltaT& D() { return OpnaChips[0].DeltaT; }
};

TEST_F(OpnaDeltaTTest, RepeatRestartsFromAFreshDecoder) {
  Init(mem, kMemSize);
  Span(0, 0);  // bytes 0-31: 64 nibbles, 128 samples
  Ra(0x100, 0x90);
  // the decoder value after each nibble: the second pass repeats the first exactly
  std::vector<int32_t> values;
  uint32_t last = 0;
  for (int32_t i = 0; i < 300; i++) {
    LeftOpna(1);
    // A change of address marks a newly decoded nibble, so about every second sample adds a value
    // and 300 samples are enough for the two runs compared.
    if (D().Address != last) values.push_back(D().Value);
    last = D().Address;
  }
  ASSERT_GE(values.size(), 124u);
  EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + 62),
            std::vector<int32_t>(values.begin() + 62, values.begin() + 124));
  EXPECT_EQ(D().PortState & kDeltaTPlaying, kDeltaTPlaying);
}

TEST_F(OpnaDeltaTTest, VolumeChangeRescalesTheOutputAtOnce) {
  Init(mem, kMemSize);
  Span(0, 0);
  Ra(0x100, 0x80);
  LeftOpna(21);
  const int32_t before = D().Out;
  ASSERT_NE(before, 0);
  // Called directly rather than through the register queue, so the output must change without
  // another sample. 64 is half the volume of 0x80 set by Init.
  DeltaTWrite(OpnaChips[0].DeltaT, 0x0B, 64);
  EXPECT_EQ(D().Out, before / 2);
}

TEST_F(OpnaDeltaTTest, StaysInsideItsMemory) {
  // A start at unit 2 is byte 64, just past the memory, and must be refused. The last case starts
  // normally and moves the end out of range while playing; a laterEnd of -1 means no rewrite.
  const struct { const char* what; bool memory; int32_t start, end, laterEnd; bool starts; } cases[] = {
      {"no memory", false, 0, 0, -1, false},
      {"start beyond", true, 2, 3, -1, false},
      {"start above end", true, 1, 0, -1, true},
      {"end rewritten beyond", true, 0, 0, 0xFFFF, true},
  };
  for (const auto& c : cases) {
    // The chip of the previous case has to go before Init can allocate again.
    Clear();
    Init(c.memory ? mem : nullptr, c.memory ? kMemSize : 0);
    Span(c.start, c.end);
    Ra(0x100, 0x80);
    LeftOpna(1);
    EXPECT_EQ((D().PortState & kDeltaTPlaying) != 0, c.starts) << c.what;
    if (c.laterEnd >= 0) Span(c.start, c.laterEnd);
    LeftOpna(1000);  // the sanitizers report a read past the memory
    EXPECT_EQ(D().PortState, 0) << c.what;
  }
}

// ---- no chip allocated ----

TEST_F(Opn, NothingAllocatedDoesNothing) {
  // Filled with a marker so that the zeros checked below must have been written by the render
  // call.
  std::vector<uint32_t> buf(64, 0xDEADBEEF);
  EXPECT_EQ(Opn2Write(0, 0, 0x28), 0);
  EXPECT_EQ(OpnaWrite(0, 1, 0xF0), 0);
  EXPECT_EQ(Opn2Read(0, 0), 0);
  EXPECT_EQ(OpnaRead(0, 2), 0);
  Opn2Render(0, buf.data(), 64);
  EXPECT_EQ(*std::max_element(buf.begin(), buf.end()), 0u);
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  EXPECT_EQ(Opn2Write(1, 0, 0x28), 0);  // beyond the count
  std::fill(buf.begin(), buf.end(), 0xDEADBEEF);
  // Only a YM2612 exists at this point, so the YM2608 side must still clear its buffer.
  OpnaRender(0, buf.data(), 64);
  EXPECT_EQ(*std::max_element(buf.begin(), buf.end()), 0u);
  EXPECT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), -1);  // already allocated
}

TEST_F(Opn, EngineWritesAndRendersWithoutAChip) {
  // The ports, family and type are engine globals, restored at the end for the tests that follow.
  const SndSourcePorts saved = SndSources;
  const int32_t savedFamily = ChipFamily, savedType = DLLLtype;
  ChipPortsInstall();
  DLLLtype = 6;
  std::vector<int16_t> buf(128, 0x1234);
  for (int32_t family : {kFamilyGym, kFamilyS98}) {
    ChipFamily = family;
    SndRegWriteNow(0, 0x28, 0xF0);
    SndRegWriteNow(0, 0x1B4, 0xC0);
    int16_t* p = buf.data();
    (family == kFamilyGym ? SndSources.Opn2Render : SndSources.OpnaRender)(0, &p, 64);
    EXPECT_EQ(*std::max_element(buf.begin(), buf.end()), 0);
  }
  SndSources = saved;
  ChipFamily = savedFamily;
  DLLLtype = savedType;
}


// ---- output checksum ----

// FNV-1a over the rendered stereo words of a fixed register stream: any change to the core's
// arithmetic shows here, so speed work must keep it bit for bit.
uint64_t Hash(const std::vector<uint32_t>& buf) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t w : buf)
    for (int32_t b = 0; b < 4; b++) h = (h ^ ((w >> (8 * b)) & 0xFF)) * 1099511628211ull;
  return h;
}

// Six channels over every algorithm, with feedback, LFO, SSG-type envelope and decays, then a
// second run of writes mid-song (key off, TL and frequency changes).
template <typename RegFn>
void Stream(RegFn reg, int32_t phase) {
  const int32_t tl[4] = {0x20 + phase, 0x18, 0x28, 0x04};
  for (int32_t ch = 0; ch < 6; ch++) {
    // Each phase shifts algorithm, pitch, block and feedback. The algorithms run 0-5, 1-6 and 2-7,
    // so all eight are reached only over the three phases together.
    Tone(reg, ch, (ch + phase) % 8, tl, 0x200 + 97 * ch + 31 * phase, 3 + (ch + phase) % 3,
         (ch + 2 * phase) % 8);
    const int32_t base = (ch >= 3 ? 0x100 : 0) + ch % 3;
    reg(0x60 + base + 4, 0x85);  // AM on, decay
    reg(0x70 + base + 8, 0x03);
    reg(0x80 + base + 12, 0x2A);
    // One channel only, so the SSG-type envelope is heard beside ordinary ones.
    reg(0x90 + base, ch == 1 ? 0x0A : 0);
    reg(0xB4 + base, 0x40 + 0x40 * (ch % 3 == 2) + 0x80 * (ch % 2) + 0x13);
  }
  reg(0x22, 0x0B + phase);
}

TEST_F(Opn, Ym2612OutputMatchesItsChecksum) {
  ASSERT_EQ(Opn2Init(1, kGymClock, kGymRate, nullptr, nullptr), 0);
  std::vector<uint32_t> all, buf(4000);
  for (int32_t phase = 0; phase < 3; phase++) {
    Stream(R2, phase);
    Opn2Render(0, buf.data(), 4000);
    all.insert(all.end(), buf.begin(), buf.end());
    // These wait in the queue until the next render, by which time the next phase has keyed the
    // same channels on again: channels 1 and 4 get an off and on between two samples. After the
    // last phase they have no effect on the hash.
    R2(0x28, 0x01);
    R2(0x28, 0x05);
  }
  // Fewer than 1000 of the 12000 words may be zero, so a silent stream cannot pass as the expected
  // output.
  EXPECT_LT(std::count(all.begin(), all.end(), 0u), 1000);  // the stream sounds
  EXPECT_EQ(Hash(all), 10248444727822917898ull);
}

TEST_F(Opn, Ym2608WithRhythmOutputMatchesItsChecksum) {
  ASSERT_EQ(OpnaInit(1, kS98Clock, kS98Rate, nullptr, nullptr, nullptr, nullptr), 0);
  for (int32_t a : {0x2F, 0x2E, 0x2D}) OpnaWrite(0, 0, a);
  std::vector<uint32_t> all, buf(4000);
  Ra(0x11, 0x30);
  // Voice levels fall in steps of 3 from 0x1F to 0x10, so a mix-up between voices changes the sum.
  for (int32_t i = 0; i < 6; i++) Ra(0x18 + i, 0xC0 | (0x1F - 3 * i));
  for (int32_t phase = 0; phase < 3; phase++) {
    Stream(Ra, phase);
    // The middle phase keys voices 1, 3 and 5 only; the others key all six.
    Ra(0x10, phase == 1 ? 0x2A : 0x3F);
    OpnaRender(0, buf.data(), 4000);
    all.insert(all.end(), buf.begin(), buf.end());
    Ra(0x28, 0x02);
    // Bit 7 turns the write into a stop, here for voices 0 and 2.
    Ra(0x10, 0x80 | 0x05);
  }
  EXPECT_LT(std::count(all.begin(), all.end(), 0u), 1000);
  EXPECT_EQ(Hash(all), 6112698402349343674ull);
}

}  // namespace
