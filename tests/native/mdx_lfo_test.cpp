// MDX LFOs, portamento and envelopes, seen through the OPM writes they cause: pitch LFO shapes in
// KC/KF, amplitude and modulator LFOs in TLs, portamento slides, key-on delays, the depth envelope,
// the E4 table envelope and hostile LFO arguments.
#include "fm/mdx_lfo.h"
#include "fm/pdx.h"
#include "tests/native/mdx_fixture.h"
#include "tests/native/pdx_fixture.h"

namespace mdxt {
namespace {

constexpr int kBaseNote = 40;
constexpr int kBasePitch = kBaseNote * 64 + 5;  // note x 64 + detune 0 + 5
constexpr int kC2Tl = 0x78;                      // TL of operator C2, the carrier of CON 2
constexpr int kM1Tl = 0x60;                      // TL of operator M1, a modulator of CON 2

Bytes Be(int v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes Le(int v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes PitchLfo(int b, int period, int amp) { return Cat(Cat({0xEC, static_cast<uint8_t>(b)}, Be(period)), Be(amp)); }
Bytes AmpLfo(int b, int period, int step) { return Cat(Cat({0xEB, static_cast<uint8_t>(b)}, Be(period)), Be(step)); }
Bytes OpTlLfo(int b, int period, int step) { return Cat(Cat({0xE0, 0x00, static_cast<uint8_t>(b)}, Le(period)), Le(step)); }
Bytes ModLfo(int b, int period, int step) { return Cat(Cat({0xE6, static_cast<uint8_t>(b)}, Le(period)), Le(step)); }
Bytes Porta(int v) { return Cat({0xF2}, Be(v)); }

// Pitch of a KC/KF pair in 1/64 semitones.
int PitchOf(int kc, int kf) {
  static constexpr int kCodeToNote[16] = {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1};
  return ((kc >> 4) * 12 + kCodeToNote[kc & 15]) * 64 + kf / 4;
}

class MdxLfoTest : public MdxTest {
 protected:
  void SetUp() override {
    MdxTest::SetUp();
    saved_ = MdxLfo;
    MdxLfoInstall();
  }
  void TearDown() override {
    MdxLfo = saved_;
    MdxTest::TearDown();
  }
  // Value a register holds at the end of each tick 0..n-1 (-1 before its first write).
  std::vector<int> PerTick(int reg, int n) {
    std::vector<int> out(n, -1);
    int v = -1;
    size_t i = 0;
    for (int tick = 0; tick < n; tick++) {
      for (; i < gWrites.size() && gWrites[i].tick <= tick; i++) {
        if (gWrites[i].reg == reg) v = gWrites[i].data;
      }
      out[tick] = v;
    }
    return out;
  }
  // Pitch offset of channel 0 from the played note at the end of each tick.
  std::vector<int> PitchOffsets(int n) {
    const auto kc = PerTick(0x28, n), kf = PerTick(0x30, n);
    std::vector<int> out;
    for (int i = 0; i < n; i++) out.push_back(PitchOf(kc[i], kf[i]) - kBasePitch);
    return out;
  }
  MdxLfoHooks saved_{};
};

TEST_F(MdxLfoTest, PitchLfoShapes) {
  // EC 4-7: amplitude in whole pitch units per step. Saw and triangle turn every period / 2 ticks
  // at first, then every period; the saw jumps to minus its value, the square holds +-amplitude.
  const struct {
    const char* name;
    int wave, period, amp;
    std::vector<int> offsets;  // ticks 0..n-1
  } cases[] = {
      {"saw", 4, 8, 2, {0, 2, 4, 6, -8, -6, -4, -2, 0, 2, 4, 6, -8, -6}},
      {"square", 5, 3, 5, {0, 5, 5, 5, -5, -5, -5, 5, 5, 5, -5}},
      {"triangle", 6, 4, 3, {3, 6, 9, 6, 3, 0, -3, 0, 3, 6, 9, 6, 3}},
      {"saw, negative amplitude", 4, 4, -3, {0, -3, 6, 3, 0, -3, 6}},
      {"fine saw", 0, 8, 1024, {0, 4, 8, 12, -16, -12, -8, -4, 0, 4}},  // 1024 x 256 / 65536 = 4
  };
  for (auto& c : cases) {
    SetUp();
    ASSERT_EQ(Load(OneTrack(Track().Raw(PitchLfo(c.wave, c.period, c.amp)).Note(kBaseNote, 60).End())), 1);
    const int n = static_cast<int>(c.offsets.size());
    Run(n);
    EXPECT_EQ(PitchOffsets(n), c.offsets) << c.name;
    TearDown();
  }
}

TEST_F(MdxLfoTest, PitchLfoRandomHoldsForItsPeriod) {
  ASSERT_EQ(Load(OneTrack(Track().Raw(PitchLfo(3, 2, 1)).Note(kBaseNote, 60).End())), 1);
  Run(9);
  // Seed 4968, state = 12 - state x 15031, value = state >> 8 as a signed 16-bit number; the
  // reload of 1 draws on tick 1, then every period of 2 ticks.
  uint32_t state = 4968;
  std::vector<int> expect = {0};
  for (int draw = 0; draw < 4; draw++) {
    state = 12u - state * 15031u;
    const int r = static_cast<int16_t>(static_cast<int32_t>(state) >> 8);
    const int off = (r * 256) >> 16;
    expect.push_back(off);
    expect.push_back(off);
  }
  EXPECT_EQ(PitchOffsets(9), expect);
}

TEST_F(MdxLfoTest, PitchLfoOffAndOnAgain) {
  Track t;
  t.Raw(PitchLfo(4, 8, 2)).Note(kBaseNote, 2).Raw({0xEC, 0x80}).Note(kBaseNote, 2).Raw({0xEC, 0x81});
  t.Note(kBaseNote, 3).End();
  ASSERT_EQ(Load(OneTrack(t)), 1);
  Run(10);
  // On for ticks 0-2; off (0) for ticks 3-5; on again from its start at tick 6.
  EXPECT_EQ(PitchOffsets(10), (std::vector<int>{0, 2, 4, 0, 0, 0, 0, 2, 4, 6}));
}

TEST_F(MdxLfoTest, AmplitudeLfoMovesCarrierTl) {
  // Voice TL 0x13 plus the attenuation of volume 8 (21): 40 without the LFO.
  const struct {
    const char* name;
    int wave, period, step;
    std::vector<int> tl;
  } cases[] = {
      {"triangle", 2, 4, 256, {40, 41, 42, 43, 44, 43, 42, 41, 40, 41}},
      {"saw from the top", 0, 4, -256, {44, 43, 42, 41, 44, 43, 42, 41, 44}},
      {"square", 1, 2, 512, {40, 40, 42, 42, 40, 40, 42}},
  };
  for (auto& c : cases) {
    SetUp();
    ASSERT_EQ(Load(OneTrack(Track().Raw(AmpLfo(c.wave, c.period, c.step)).Note(kBaseNote, 60).End())), 1);
    const int n = static_cast<int>(c.tl.size());
    Run(n);
    EXPECT_EQ(PerTick(kC2Tl, n), c.tl) << c.name;
    EXPECT_EQ(PerTick(kM1Tl, n).back(), 0x10) << c.name << ": modulators keep their TL";
    TearDown();
  }
  SetUp();
  ASSERT_EQ(Load(OneTrack(Track().Raw(AmpLfo(2, 4, 256)).Note(kBaseNote, 2).Raw({0xEB, 0x80}).Note(kBaseNote, 5).End())),
            1);
  Run(6);
  EXPECT_EQ(PerTick(kC2Tl, 6), (std::vector<int>{40, 41, 42, 40, 40, 40})) << "EB 80 takes the LFO off";
}

TEST_F(MdxLfoTest, ModulatorLfoMovesModulatorTl) {
  // E6 80 enters dialect A; E6 0: saw of period 4, step 1 on the modulators' TLs.
  ASSERT_EQ(Load(OneTrack(Track().Raw({0xE6, 0x80}).Raw(ModLfo(0, 4, 1)).Note(kBaseNote, 60).End())), 1);
  Run(9);
  EXPECT_EQ(PerTick(kM1Tl, 9), (std::vector<int>{0x10, 0x11, 0x12, 0x13, 0x10, 0x11, 0x12, 0x13, 0x10}));
  EXPECT_EQ(PerTick(kC2Tl, 9).back(), 40) << "carriers keep their TL";
}

TEST_F(MdxLfoTest, PortamentoSlidesToTheNextNote) {
  // F2 2048: 2048 x 256 per tick = 8 pitch units; 8 ticks reach the next semitone.
  ASSERT_EQ(Load(OneTrack(Track().Raw(Porta(2048)).Note(kBaseNote, 8).Note(kBaseNote + 1, 8).End())), 1);
  Run(11);
  EXPECT_EQ(PitchOffsets(11), (std::vector<int>{0, 8, 16, 24, 32, 40, 48, 56, 64, 64, 64}));
  EXPECT_EQ(W()->Track[0].Flags & kMdxPortaRun, 0u) << "the next note without F2 stops the slide";

  SetUp();
  ASSERT_EQ(Load(OneTrack(Track().Raw(Porta(-1024)).Note(kBaseNote, 4).End())), 1);
  Run(5);
  EXPECT_EQ(PitchOffsets(5), (std::vector<int>{0, -4, -8, -12, -16})) << "downwards";
}

// E1 (auto-portamento, no shortening): a note at a new pitch slides from the previous note's pitch
// over its L + 1 ticks and lands on its own pitch.
TEST_F(MdxLfoTest, AutoPortamentoSlidesFromThePreviousNote) {
  const Bytes e1 = {0xE1, 0x00, 0x00, 0x00};
  ASSERT_EQ(Load(OneTrack(Track().Raw(e1).Note(kBaseNote, 3).Note(kBaseNote + 1, 3).Rest(5).End())), 1);
  Run(10);
  EXPECT_EQ(PitchOffsets(10), (std::vector<int>{0, 0, 0, 0, 0, 16, 32, 48, 64, 64}));

  SetUp();  // downwards by a non-dividing interval still lands exactly
  ASSERT_EQ(Load(OneTrack(Track().Raw(e1).Note(kBaseNote, 3).Note(kBaseNote - 1, 2).Rest(5).End())), 1);
  Run(9);
  EXPECT_EQ(PitchOffsets(9), (std::vector<int>{0, 0, 0, 0, 0, -22, -43, -64, -64}));
}

TEST_F(MdxLfoTest, PortamentoPerNoteModeApproachesTarget) {
  // FE 06 0x80: per-note mode, each tick moves an eighth of the remaining distance. F2 2048 with
  // L = 7: distance 2048 x 8 x 256 / 65536 = 64 units, one semitone.
  ASSERT_EQ(Load(OneTrack(Track().Reg(6, 0x80).Raw(Porta(2048)).Note(kBaseNote, 7).End())), 1);
  Run(8);
  const auto off = PitchOffsets(8);
  EXPECT_EQ(off[1], 8);  // 64 / 8
  for (int i = 2; i < 8; i++) {
    EXPECT_GE(off[i], off[i - 1]) << i;
    EXPECT_LE(off[i], 64) << i;
  }
  EXPECT_GT(off[7], 32);
}

TEST_F(MdxLfoTest, KeyOnDelaysRestartLfosAtEachNote) {
  // Without delays the LFO runs on across notes.
  ASSERT_EQ(Load(OneTrack(Track().Raw(PitchLfo(6, 8, 1)).Note(kBaseNote, 2).Note(kBaseNote, 2).End())), 1);
  Run(6);
  EXPECT_EQ(PitchOffsets(6), (std::vector<int>{1, 2, 3, 4, 5, 4}));

  // E9 2: the pitch value is 0 at each key-on and the LFO takes its first step two ticks later.
  SetUp();
  ASSERT_EQ(Load(OneTrack(Track().Raw({0xE9, 2}).Raw(PitchLfo(4, 8, 2)).Note(kBaseNote, 3).Note(kBaseNote, 3).End())),
            1);
  Run(8);
  EXPECT_EQ(PitchOffsets(8), (std::vector<int>{0, 0, 2, 4, 0, 0, 2, 4}));

  // E0 04 3 delays the amplitude LFO alone: TL without it until its start.
  SetUp();
  ASSERT_EQ(Load(OneTrack(Track().Raw({0xE0, 0x04, 3}).Raw(AmpLfo(2, 4, 256)).Note(kBaseNote, 60).End())), 1);
  Run(6);
  EXPECT_EQ(PerTick(kC2Tl, 6), (std::vector<int>{40, 40, 40, 41, 42, 43}));
}

TEST_F(MdxLfoTest, OperatorTlLfoDelayOfOneStartsAtItsInitialValue) {
  // Step -2 x period 3: initial value 6.
  Track t;
  t.Raw({0xE0, 0x05, 1}).Raw(OpTlLfo(0, 3, -2)).Raw({0xE0, 0x00, 0x80}).Raw({0xE0, 0x00, 0x81});
  t.Note(kBaseNote, 20).End();
  ASSERT_EQ(Load(OneTrack(t)), 1);
  Run(1);
  const MdxOpTlLfo& o = W()->Track[0].OpLfo;
  EXPECT_EQ(o.Value, 6);
  EXPECT_EQ(o.DelayActive, 1);
  Run(1);
  EXPECT_EQ(o.Started, 1);
  EXPECT_EQ(o.DelayActive, 0);
  EXPECT_EQ(o.LastApplied, 4);  // started at 6, one saw step of -2
  EXPECT_EQ(o.Changed, 1);
}

TEST_F(MdxLfoTest, OperatorMaskClampsTheOffset) {
  MdxTrack* t = &W()->Track[0];
  t->OpLfo.Mask = 0x5;  // operators 0 and 2
  const struct {
    int v, want;
  } cases[] = {{-5, 0}, {0, 0}, {50, 50}, {127, 127}, {128, 255}, {300, 255}};
  for (auto& c : cases) {
    MdxOpMaskApply(t, c.v);
    EXPECT_EQ(t->OpLfo.OpOffset[0], c.want) << c.v;
    EXPECT_EQ(t->OpLfo.OpOffset[1], 0) << c.v;
    EXPECT_EQ(t->OpLfo.OpOffset[2], c.want) << c.v;
    EXPECT_EQ(t->OpLfo.OpOffset[3], 0) << c.v;
  }
}

TEST_F(MdxLfoTest, OperatorTlTableWavesFollowTheirTable) {
  // Wave 8 (table 0, the cosine), phase step 64, step 1: value = table[phase] + 128.
  ASSERT_EQ(Load(OneTrack(Track().Raw(OpTlLfo(8, 64, 1)).Note(kBaseNote, 20).End())), 1);
  Run(1);
  const MdxOpTlLfo& o = W()->Track[0].OpLfo;
  std::vector<int> got, want;
  for (int i = 0; i < 4; i++) {
    Run(1);
    got.push_back(o.Value);
    want.push_back(kMdxLfoTables[0][(64 * (i + 2)) & 255] + 128);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(want, (std::vector<int>{1, 128, 255, 128}));
}

TEST_F(MdxLfoTest, LfoTablesHaveTheirShape) {
  const int8_t t1[16] = {0, 23, 21, -16, -72, -117, -123, -78, 0, 78, 123, 117, 72, 16, -21, -23};
  const int8_t t2[16] = {0, -31, -21, 8, 0, -64, -123, -102, 0, 102, 123, 64, 0, -8, 21, 31};
  const int8_t t3[16] = {0, 16, -16, -33, 0, -10, -95, -119, 0, 119, 95, 10, 0, 33, 16, -16};
  const int8_t* odd[3] = {t1, t2, t3};
  for (int k = 0; k < 3; k++) {
    for (int j = 0; j < 16; j++) EXPECT_EQ(kMdxLfoTables[k + 1][16 * j], odd[k][j]) << k + 1 << " " << j;
    for (int i = 1; i < 128; i++) EXPECT_EQ(kMdxLfoTables[k + 1][256 - i], -kMdxLfoTables[k + 1][i]) << k + 1 << " " << i;
  }
  const int8_t cosStart[8] = {127, 127, 127, 127, 126, 126, 126, 125};
  for (int i = 0; i < 8; i++) EXPECT_EQ(kMdxLfoTables[0][i], cosStart[i]);
  EXPECT_EQ(kMdxLfoTables[0][64], 0);
  EXPECT_EQ(kMdxLfoTables[0][128], -127);
}

TEST_F(MdxLfoTest, DepthEnvelopeStepsRegister38) {
  // FE 07 3 (/X 0x20): register 0x38 := 0, then one table entry every 3 ticks from the note on.
  ASSERT_EQ(Load(OneTrack(Track().Reg(7, 3).Note(kBaseNote, 40).End())), 1);
  Run(40);
  std::vector<int> ticks, values;
  for (auto& w : gWrites) {
    if (w.reg == 0x38) {
      ticks.push_back(w.tick);
      values.push_back(w.data);
    }
  }
  EXPECT_EQ(values, (std::vector<int>{0, 0, 16, 33, 49, 66, 82, 99, 115}));
  EXPECT_EQ(ticks, (std::vector<int>{0, 1, 4, 7, 10, 13, 16, 19, 22}));
}

TEST_F(MdxLfoTest, TableEnvelopeStepsWithoutOutput) {
  // E4 with a first word of 8: the phase turns once per 16 ticks; nothing is written for it.
  const Bytes e4 = {0xE4, 0x00, 8, 0, 1, 0, 2, 0, 3, 0};
  ASSERT_EQ(Load(OneTrack(Track().Raw(e4).Note(kBaseNote, 40).End())), 1);
  Run(5);
  EXPECT_EQ(W()->Track[0].E4Phase, 4 * 4096);
  Run(12);
  EXPECT_EQ(W()->Track[0].E4Phase, 0);
  const auto with = gWrites;

  SetUp();
  ASSERT_EQ(Load(OneTrack(Track().Raw({0xE4, 0x80}).Note(kBaseNote, 40).End())), 1);
  Run(17);
  EXPECT_EQ(W()->Track[0].E4Phase, 0) << "E4 80 keeps it off";
  EXPECT_EQ(gWrites, with);
}

// Zero periods, extreme depths and steps: no fault under the sanitizers, and every KC and TL written
// stays a valid register value.
TEST_F(MdxLfoTest, HostileLfoArguments) {
  std::vector<Bytes> cmds;
  for (int b = 0; b < 8; b++) {
    for (int period : {0, 1, 0xFFFF}) {
      for (int amp : {0x7FFF, -0x8000}) cmds.push_back(PitchLfo(b, period, amp));
    }
  }
  for (int b = 0; b < 4; b++) {
    for (int period : {0, 0xFFFF}) {
      for (int step : {0x7FFF, -0x8000}) cmds.push_back(AmpLfo(b, period, step));
    }
  }
  for (int b = 0; b < 16; b++) {
    for (int period : {0, 0xFFFF}) cmds.push_back(Cat(Cat(OpTlLfo(b, period, -0x8000), {0xE0, 0x01, 0x0F}), {0xE0, 0x02, 0x7F}));
  }
  for (int b = 0; b < 4; b++) cmds.push_back(Cat({0xE6, 0x80}, ModLfo(b, 0, -0x8000)));
  cmds.push_back(Cat(Porta(0x7FFF), Porta(-0x8000)));
  cmds.push_back(Cat({0xFE, 0x06, 0xFF}, Porta(-0x8000)));
  cmds.push_back({0xFE, 0x07, 0x00});
  cmds.push_back({0xFE, 0x07, 0xFF});
  cmds.push_back({0xE9, 0xFF, 0xE0, 0x05, 0xFF});
  cmds.push_back({0xE4, 0x00, 1, 0, 0, 0, 0, 0, 0, 0});
  cmds.push_back({0xEC, 0x20, 0xFF, 0xFF, 0xFF, 0xFF});  // PDX-sample wave without a bank
  cmds.push_back({0xFE, 0x02, 0xFF, 0xFE, 0x03, 0xFF});
  for (const Bytes& cmd : cmds) {
    SetUp();
    Track t;
    t.Raw(cmd).Raw(AmpLfo(2, 3, 0x7FFF)).Raw({0xE7, 0x03, 0x01});  // hold mode re-applies carrier TLs
    t.Note(kBaseNote, 255).Note(0, 255).Note(95, 255).End();
    ASSERT_EQ(Load(OneTrack(t)), 1);
    Run(600);
    for (auto& w : gWrites) {
      if (w.reg >= 0x28 && w.reg < 0x30) {
        EXPECT_LE(w.data, 0x7E);
        EXPECT_NE(w.data & 3, 3);
      }
      if (w.reg >= 0x60 && w.reg < 0x80) {
        EXPECT_LE(w.data, 0x7F);
      }
      if (w.reg >= 0x30 && w.reg < 0x38) {
        EXPECT_EQ(w.data & 3, 0);
      }
    }
    TearDown();
  }
}

// ---- PDX-sample pitch waves, on a fixture bank ----

class PdxWaveTest : public MdxLfoTest {
 protected:
  void SetUp() override {
    MdxLfoTest::SetUp();
    savedBank_ = PdxLoaded;
  }
  void TearDown() override {
    PdxLoaded = savedBank_;
    MdxLfoTest::TearDown();
  }
  // Bank 0: the programs as notes 0, 1, ...; then a sample of points that would move the pitch if
  // a program read past its own end.
  void Bank(std::vector<Bytes> programs) {
    programs.push_back(Bytes(16, 200));
    bank_ = pdxt::BuildBank(programs);
    pdxt::UseBank(bank_);
  }
  // EC 8 + wave with depth and rate on sample 0 of bank 0, then extra commands and a long note.
  std::vector<int> Play(int wave, int depth, int rate, const Bytes& extra, int ticks, int sample = 0) {
    Track t;
    t.Raw({0xEC, static_cast<uint8_t>(8 + wave), static_cast<uint8_t>(depth), static_cast<uint8_t>(rate), 0,
           static_cast<uint8_t>(sample)});
    t.Raw(extra).Note(kBaseNote, 200).End();
    EXPECT_EQ(Load(OneTrack(t)), 1);
    Run(ticks);
    return PitchOffsets(ticks);
  }
  Bytes bank_;
  PdxLoadedBank savedBank_{};
};

TEST_F(PdxWaveTest, PointListFollowsItsPoints) {
  // Depth 8: point 108 is a value of 64, 8 pitch units. Rate 64 carries every 4 ticks, rate 128
  // every 2; the wave runs twice at the command, so tick 0 already shows one step.
  const struct {
    const char* name;
    Bytes program;
    int rate;
    std::vector<int> offsets;
  } cases[] = {
      {"up, then hold at FF", {100, 108, 0xFF}, 64, {2, 4, 6, 8, 8, 8, 8, 8, 8, 8}},
      {"up and down", {100, 108, 100, 0xF0}, 64, {2, 4, 6, 8, 6, 4, 2, 0, 0, 0, 0, 0}},
      {"FD marks the loop, FE returns", {100, 0xFD, 104, 108, 0xFE}, 128, {2, 4, 6, 8, 6, 4, 6, 8, 6, 4, 6, 8}},
      {"no FE: holds at the sample's end", {100, 108}, 128, {4, 8, 8, 8, 8, 8, 8, 8}},
      {"a loop start at the end holds", {100, 0xFD}, 64, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    SetUp();
    Bank({c.program});
    EXPECT_EQ(Play(0, 8, c.rate, {}, static_cast<int>(c.offsets.size())), c.offsets) << c.name;
    EXPECT_EQ(W()->PdxLfoMask, 0u) << c.name << ": the first segment was read";
    TearDown();
  }
}

TEST_F(PdxWaveTest, ByteProgramWaitsSetsAndRestarts) {
  // Depth 4: byte 0x90 is 144 (18 pitch units), 0x74 is -116 (-14); 02 waits two ticks.
  Bank({{0x90, 0x02, 0x74, 0x01, 0x80}});
  EXPECT_EQ(Play(1, 4, 0, {}, 9), (std::vector<int>{18, 18, 18, -14, -14, -14, -14, 18, 18}));
  // A program that runs off its sample holds its last value.
  TearDown();
  SetUp();
  Bank({{0x88}});
  EXPECT_EQ(Play(1, 8, 0, {}, 5), (std::vector<int>{34, 34, 34, 34, 34}));
}

TEST_F(PdxWaveTest, RegistersChangeDepthAndRate) {
  const struct {
    const char* name;
    Bytes extra;
    std::vector<int> offsets;
  } cases[] = {
      {"FE 02: the next segment at depth 16", {0xFE, 0x02, 16}, {2, 4, 6, 16, 16, 16}},
      {"FE 03 then EC 81: restarted at rate 128", {0xFE, 0x03, 128, 0xEC, 0x81}, {4, 8, 8, 8, 8, 8}},
      {"EC 81 alone: rate 64 again", {0xEC, 0x81}, {2, 4, 6, 8, 8, 8}},
  };
  for (auto& c : cases) {
    SetUp();
    Bank({{100, 108, 0xFF}});
    EXPECT_EQ(Play(0, 8, 64, c.extra, 6), c.offsets) << c.name;
    TearDown();
  }
}

TEST_F(PdxWaveTest, MissingSampleTurnsTheLfoOff) {
  Bank({{100, 108, 0xFF}});
  EXPECT_EQ(Play(0, 8, 64, {0xFE, 0x02, 16}, 4, 5), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_FALSE(W()->Track[0].PitchLfo.On);
  EXPECT_EQ(W()->Track[0].AmpLfo.Routine, MdxWaveNull);
}

TEST_F(PdxWaveTest, SampleNoteNeedsTheSample) {
  // EC 11 bank 0, sample s, length 5: with the sample the reading stops for 5 ticks. The bank
  // holds samples 0 and 1.
  for (int sample : {0, 2, 96}) {
    SetUp();
    Bank({{1, 2, 3}});
    MdxPcm.BankHasSample = PdxBankHasSample;
    Track t;
    t.Raw({0xEC, 0x11, 0, static_cast<uint8_t>(sample), 5, 0}).Raw({0xEC, 0x12, 0, 0, 0, 0}).Note(kBaseNote, 4).End();
    ASSERT_EQ(Load(OneTrack(t)), 1);
    Run(8);
    const std::vector<int> on = Keys(0, true);
    if (sample == 0) {
      EXPECT_TRUE(on.empty()) << "a sample note keys no FM note";
    } else {
      ASSERT_FALSE(on.empty()) << sample;
      EXPECT_EQ(on[0], 0) << sample;
    }
    TearDown();
  }
}

}  // namespace
}  // namespace mdxt
