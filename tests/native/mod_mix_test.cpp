// The module mixer: chunks, the pitch-filter bank and its switches, the pre-roll, the tail to
// idle, the output stage (clipping, master and normalisation gains), mute and normalisation
// switches, the status lines, and sound checks on small modules from the test writer: pitch,
// clicks at jumps, and golden checksums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/player.h"
#include "tests/native/mod_player_fixture.h"

namespace modt {
namespace {

using modw::Bytes;

constexpr double kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// An XM of one channel whose first row plays note with instrument 1 and whose pattern is long
// enough for the tests; more cells may follow.
modw::XmSong ToneXm(modw::XmSample s, int note, bool linear = true, int rows = 64) {
  modw::XmSong x;
  x.Channels = 1;
  x.Flags = linear ? 1 : 0;
  x.Patterns[0].Rows = rows;
  x.Patterns[0].Cells.assign(static_cast<size_t>(rows), modw::XmCell{});
  x.Patterns[0].Cells[0] = {static_cast<uint8_t>(note), 1, 0, 0, 0};
  x.Instruments = {modw::XmOneSample(std::move(s))};
  return x;
}

// Frequency of the strongest component between lo and hi Hz, in 0.25 % steps.
double PeakFrequency(const std::vector<double>& x, double lo, double hi) {
  double best = lo, power = -1;
  for (double f = lo; f < hi; f *= 1.0025) {
    const double p = PowerAt(x, f, kRate);
    if (p > power) power = p, best = f;
  }
  return best;
}

TEST(ModMix, BlocksAreMixedInChunksWithTheSameResult) {
  // 600 frames in one call (chunks of 256, 256 and 88) and in three calls of those sizes
  const Bytes file = modw::WriteXm(ToneXm(SineSample(32, false, 100), 49));
  std::vector<int16_t> whole(1200), parts(1200);
  {
    ModPlayer p(file);
    p.Render(882, 882, false);  // past the first tick
    ModMix(&p.S(), whole.data(), 600);
  }
  {
    ModPlayer p(file);
    p.Render(882, 882, false);
    ModMix(&p.S(), parts.data(), 256);
    ModMix(&p.S(), parts.data() + 512, 256);
    ModMix(&p.S(), parts.data() + 1024, 88);
  }
  EXPECT_EQ(whole, parts);
  EXPECT_GT(*std::max_element(whole.begin(), whole.end()), 1000);
  EXPECT_EQ(ModMix(nullptr, whole.data(), 10), 0);
}

TEST(ModMix, LagrangeReadsThroughFourNodes) {
  // exact at the nodes and for any cubic through them; 8-bit samples on the 16-bit scale
  const int8_t ramp[4] = {-3, 1, 5, 9};
  const int8_t cube[4] = {0, 1, 8, 27};  // x^3 at 0..3
  for (double x : {0.0, 0.25, 0.5, 0.999}) {
    EXPECT_NEAR(ModLagrange8(ramp, x), (-3 + 4 * x) * 256, 1e-9) << x;
    EXPECT_NEAR(ModLagrange8(cube, x), x * x * x * 256, 1e-9) << x;
  }
}

TEST(ModMix, FilterIndexFromThePlayedFrequency) {
  EXPECT_EQ(ModBankSize(44100), 1024);
  EXPECT_EQ(ModBankSize(48000), 1114);
  struct Case {
    int note;
    int index;
    bool top;
  } cases[] = {
      {49, 194, false},   // C-4: 8,363 Hz, cutoff about 4,200 Hz
      {37, 97, false},    // an octave lower
      {83, 1023, true},   // about 58 kHz: the top of the bank
  };
  for (const Case& c : cases) {
    ModPlayer p(modw::WriteXm(ToneXm(SineSample(32, false, 100), c.note)));
    // the row tick without the mixer, which takes the top flag when it switches at once
    ModTick(p.W(), nullptr, 1, 1);
    EXPECT_EQ(p.Ch(0).FilterIndex, c.index) << c.note;
    EXPECT_EQ((p.Ch(0).Flags & kModChFilterTop) != 0, c.top) << c.note;
  }
}

TEST(ModMix, SongSoundsTheSameWhateverPlayedBefore) {
  // A start clears the channels' filter states. A note at the top of the bank switches its filter
  // only once no settle count runs, so one left by a song stopped just after its own first switch
  // would hold the next song's back.
  const Bytes file = modw::WriteXm(ToneXm(SineSample(32, false, 100), 83));
  ModPlayer(file).Render(4410);  // plays past its settle count
  const std::vector<int16_t> first = ModPlayer(file).Render(4410);
  ModPlayer(file).Render(1);     // stopped during it
  EXPECT_TRUE(ModPlayer(file).Render(4410) == first);
}

TEST(ModMix, SwitchHoldsTheNewFilterBesideTheOld) {
  // With the allow flag clear, a small step of the filter index (below bank size / 64) runs
  // both filters for the hold length before the crossfade; a large one waits the filter order.
  struct Case {
    int32_t from, to, frames;
  } cases[] = {{100, 105, 260}, {100, 300, 24}};
  for (const Case& c : cases) {
    ModPlayer p(modw::WriteXm(ToneXm(SineSample(32, false, 100), 49)));
    ASSERT_EQ(ModMixSet.FilterOrder, 24);
    ASSERT_EQ(ModMixSet.HoldLength, 260);
    ModChannel& ch = p.Ch(0);
    ch.Sample = p.S().Samples[0][0];
    ModFilterReset(0);
    ModFilterState& f = ModMixFilters[0];
    f.Index = c.from;
    ch.FilterIndex = c.to;
    ModMixAllow[0] = 0;
    int32_t mode = 1;
    ModPitchFilter(ch, 1000, mode);
    EXPECT_EQ(f.Index, c.to);
    int frames = 1;
    while (f.Crossfade == ModMixSet.CrossfadeLength && frames < 1000) {
      mode = 0;
      ModPitchFilter(ch, 1000, mode);
      ++frames;
    }
    EXPECT_EQ(frames, c.frames + 1) << c.to;
    EXPECT_EQ(mode, 2);
  }
}

TEST(ModMix, TriggerPreRollAndOneShotTailToIdle) {
  // A one-shot sample of DC, played at 33,452 Hz.
  modw::XmSample s;
  s.Values.assign(60, 100);
  ModPlayer p(modw::WriteXm(ToneXm(s, 49 + 24)));
  std::vector<int16_t> out(2);
  ModTick(p.W(), out.data(), 1, 0);  // the first tick and one frame
  const ModChannel& c = p.Ch(0);
  const int32_t step = c.Step;
  // the first frame after the trigger consumed two frames' worth of steps
  EXPECT_NEAR(c.SamplePos, 2 * step, 1);
  ModTick(p.W(), out.data(), 1, 0);
  EXPECT_NEAR(c.SamplePos, 3 * step, 1);
  // After the end the last output decays through the pitch filter, by 1/32 per frame (at least
  // 1) before the filter, until the channel goes idle: the largest magnitude of every 64 frames
  // is below that of the 64 before.
  std::vector<int32_t> tail;
  while (c.IdleMarker != -1 && tail.size() < 4000) {
    ModTick(p.W(), out.data(), 1, 0);
    if (c.MixStatus & kModMixTail) tail.push_back(std::abs(c.LastOut));
  }
  ASSERT_GT(tail.size(), 128u);
  int32_t window = INT32_MAX;
  for (size_t k = 0; k + 64 <= tail.size(); k += 64) {
    const int32_t m = *std::max_element(tail.begin() + k, tail.begin() + k + 64);
    EXPECT_LT(m, window) << k;
    window = m;
  }
  EXPECT_EQ(c.IdleMarker, -1);
  EXPECT_TRUE(c.MixStatus & kModMixIdle);
  EXPECT_EQ(ModMixCounterH[0], 10);
  EXPECT_LT(tail.size(), 1500u);
  // idle frames are silent
  std::vector<int16_t> quiet(200);
  ModTick(p.W(), quiet.data(), 100, 0);
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), 0), 200);
}

TEST(ModMix, OutputStageGainsAndClipping) {
  // A DC sample held by its loop: the steady output scales with the normalisation gain while
  // the switch is on, and clips at +-32,767.
  struct Case {
    int value;
    double norm;
    int32_t normalize;
    double expect;  // 0: the steady level at gain 1, times the case's factor below
    double factor;
  } cases[] = {
      {100, 1.0, 1, 0, 1.0}, {100, 2.0, 1, 0, 2.0}, {100, 2.0, 0, 0, 1.0},
      {100, 100.0, 1, 32767, 0}, {-100, 100.0, 1, -32767, 0},
  };
  double unit = 0;
  for (const Case& c : cases) {
    modw::XmSample s;
    s.Values.assign(64, c.value);
    s.Type = 1, s.LoopLength = 64;
    ModPlayer p(modw::WriteXm(ToneXm(s, 49)));
    p.S().NormGain = c.norm;
    ModSetNormalize(c.normalize);
    const std::vector<int16_t> out = p.Render(4000);
    const double level = out[2 * 3999];
    if (unit == 0) unit = level;
    if (c.expect != 0) {
      EXPECT_EQ(level, c.expect);
    } else {
      EXPECT_NEAR(level, unit * c.factor, 2) << c.norm << " " << c.normalize;
    }
  }
  EXPECT_GT(unit, 1000);
}

TEST(ModMix, MuteAndNormaliseSwitchesReadWithTheirMarker) {
  ModSetNormalize(1);
  EXPECT_EQ(ModSetNormalize(-1), 1);
  EXPECT_EQ(ModSetNormalize(0), 1);
  EXPECT_EQ(ModSetNormalize(-1), 0);
  EXPECT_EQ(ModSetNormalize(5), 0);
  EXPECT_EQ(ModSetNormalize(-1), 1);
  ModChannelMute(3, 7);
  EXPECT_EQ(ModChannelMute(3, 0xFF), 7);
  EXPECT_EQ(ModChannelMute(3, 0x1FF), 7);
  EXPECT_EQ(ModChannelMute(3, 0), 7);
  EXPECT_EQ(ModChannelMute(3, 0xFF), 0);
  EXPECT_EQ(ModChannelMute(40, 1), 0);
  // a muted channel adds nothing
  ModPlayer p(modw::WriteXm(ToneXm(SineSample(32, false, 100), 49)));
  ModChannelMute(0, 1);
  std::vector<int16_t> out(2 * 882);
  ModTick(p.W(), out.data(), 882, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 2 * 882);
  EXPECT_NE(p.Ch(0).LastOut, 0);
  ModChannelMute(0, 0);
}

TEST(ModMix, StatusLines) {
  modw::XmSample s;
  s.Values.assign(40, 100);
  modw::XmSong x = ToneXm(s, 49);
  x.Bpm = 125, x.Speed = 6;
  x.Patterns[0].Cells[1] = {97, 0, 0, 0, 0};  // key off: silent from row 1, so the channel stays idle
  ModPlayer p(modw::WriteXm(x));
  p.Render(3000);
  EXPECT_EQ(std::string(ModTrackStatus(1, 0, p.W())), "Tm:06 BP:7D Id:000 R:00 dy:00:00");
  ModRegister();  // the status window asks the row, two lines a channel
  EXPECT_EQ(std::string(PlayerTable[kSongXm].StatusLine(1, 0, &p.W()->Head)), ModTrackStatus(1, 0, p.W()));
  EXPECT_EQ(PlayerTable[kSongXm].StatusLinesPerChannel, 2);
  const std::string line = ModTrackStatus(0, 0, p.W());
  p.Render(20000);
  EXPECT_EQ(std::string(ModTrackStatus(1, 1, p.W())), "Vol:0040:0000                   ");
  // full volume shows as 40, centre panning as 80
  EXPECT_EQ(line.substr(0, 2), "H:");
  EXPECT_EQ(line.substr(8, 2), "40");
  EXPECT_EQ(line.substr(22, 2), "80");
  EXPECT_EQ(std::string(ModTrackStatus(1, 2, p.W())), std::string(32, ' '));
  // the one-shot sample has ended and the channel went idle: "h" for ten refreshes
  ASSERT_EQ(p.Ch(0).IdleMarker, -1);
  ModMixCounterH[0] = 10;
  ModMixFilters[0].CounterO = 0;
  for (int k = 0; k < 10; ++k) EXPECT_EQ(ModTrackStatus(0, 1, p.W())[28], 'h') << k;
  EXPECT_EQ(ModTrackStatus(0, 1, p.W())[28], ' ');
  ModMixSet.Started = 0;
  EXPECT_EQ(std::string(ModTrackStatus(1, 0, p.W())), std::string(32, ' '));
}

// ---- sound ----

TEST(ModSound, SineNotesPeakAtTheirFrequency) {
  struct Case {
    bool linear, wide;
    int note;
  } cases[] = {{true, false, 49}, {true, true, 61}, {true, false, 58}, {true, false, 43},
               {false, false, 49}, {false, true, 56}, {false, false, 66}};
  for (const Case& c : cases) {
    ModPlayer p(modw::WriteXm(ToneXm(SineSample(32, c.wide, c.wide ? 20000 : 100), c.note, c.linear)));
    p.Render(2000);
    const std::vector<double> x = Side(p.Render(8192), 0);
    // linear: 8,363 Hz at C-4, 12 notes an octave; Amiga: the period table's notes
    const double play = 8363.0 * std::pow(2.0, (c.note - 49) / 12.0);
    const double want = play / 32;
    SCOPED_TRACE(c.note);
    EXPECT_NEAR(PeakFrequency(x, want / 2, want * 2) / want, 1.0, 0.01);
  }
}

TEST(ModSound, AmigaPeriodsPeakAtTheirFrequency) {
  for (int period : {428, 214, 320, 856}) {
    modw::ModSampleDef d;
    for (int k = 0; k < 32; ++k) d.Data.push_back(static_cast<int8_t>(std::lround(100 * std::sin(2 * kPi * k / 32))));
    d.LoopStartWord = 0, d.LoopLengthWord = 16;
    modw::ModFile f;
    f.SampleDefs = {d};
    std::vector<modw::ModCell> pat(4 * 64);
    pat[0] = modw::Cell(1, period);
    f.Patterns = {pat};
    ModPlayer p(modw::WriteMod(f), {20, 8});
    p.Render(2000);
    const std::vector<double> l = Side(p.Render(8192), 0);  // channel 0 is on the left
    const double want = 3546894.6 / period / 32;
    SCOPED_TRACE(period);
    EXPECT_NEAR(PeakFrequency(l, want / 2, want * 2) / want, 1.0, 0.01);
  }
}

// Largest difference between neighbouring samples of one side.
double LargestStep(const std::vector<double>& x) {
  double m = 0;
  for (size_t k = 1; k < x.size(); ++k) m = std::max(m, std::fabs(x[k] - x[k - 1]));
  return m;
}

TEST(ModSound, NoteChangeAndOffsetJumpLeaveNoClick) {
  // A slow sine of 200 samples a cycle: a jump to another phase would step by up to twice its
  // amplitude, its own largest step is small.
  modw::XmSample s = SineSample(200, true, 20000);
  s.Values.resize(200 * 20);
  for (size_t k = 200; k < s.Values.size(); ++k) s.Values[k] = s.Values[k % 200];
  s.LoopLength = static_cast<uint32_t>(2 * s.Values.size());
  modw::XmSong x = ToneXm(s, 37);
  x.Patterns[0].Cells[8] = {40, 0, 0, 0, 0};     // another note, same sample: no retrigger
  x.Patterns[0].Cells[16] = {37, 1, 0, 9, 0x03};  // retriggers at offsets 0x300 and 0x500, and at 0
  x.Patterns[0].Cells[24] = {37, 1, 0, 9, 0x05};
  x.Patterns[0].Cells[32] = {37, 1, 0, 0, 0};
  ModPlayer p(modw::WriteXm(x));
  p.Render(4000);
  const std::vector<double> steady = Side(p.Render(8 * 6 * 882 - 4000 - 2000), 0);
  const double natural = LargestStep(steady);
  const std::vector<double> jumps = Side(p.Render(4 * 8 * 6 * 882), 0);
  const double peak = *std::max_element(jumps.begin(), jumps.end());
  EXPECT_GT(peak, 2000);
  EXPECT_GT(natural, 0);
  // without the declick the retriggers step by more than 8 % of the peak
  EXPECT_LT(LargestStep(jumps), peak / 20) << natural;
}

// FNV-1a of the rendered samples.
uint64_t Hash(const std::vector<int16_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (int16_t s : v) {
    for (int b = 0; b < 2; ++b) {
      h ^= static_cast<uint8_t>(static_cast<uint16_t>(s) >> (8 * b));
      h *= 1099511628211ull;
    }
  }
  return h;
}

// The golden MOD: two channels (a note, a portamento, a volume slide).
Bytes GoldenMod() {
  modw::ModSampleDef d;
  for (int k = 0; k < 64; ++k) d.Data.push_back(static_cast<int8_t>(std::lround(90 * std::sin(2 * kPi * k / 64))));
  d.LoopStartWord = 0, d.LoopLengthWord = 32;
  modw::ModFile f;
  f.SampleDefs = {d, d};
  std::vector<modw::ModCell> pat(4 * 64);
  pat[0] = modw::Cell(1, 428);
  pat[1] = modw::Cell(2, 320, 0xA, 0x02);
  pat[4 * 8] = modw::Cell(0, 214, 3, 0x10);
  pat[4 * 16 + 1] = modw::Cell(1, 285, 0xC, 0x20);
  f.Patterns = {pat};
  return modw::WriteMod(f);
}

// The golden XM: an envelope, vibrato and a ping-pong loop.
Bytes GoldenXm() {
  modw::XmSample s = SineSample(48, true, 12000);
  s.Type = 2;
  modw::XmInstrument ins = modw::XmOneSample(s);
  ins.Vol.Points = {{0, 64}, {20, 30}, {60, 50}};
  ins.Vol.Type = kModEnvOn;
  ins.VibDepth = 6, ins.VibRate = 20;
  modw::XmSong x;
  x.Channels = 2;
  x.Instruments = {ins};
  x.Patterns[0].Rows = 16;
  x.Patterns[0].Cells.assign(32, modw::XmCell{});
  x.Patterns[0].Cells[0] = {49, 1, 0, 4, 0x46};
  x.Patterns[0].Cells[1] = {56, 1, 0x30, 0, 0};
  x.Patterns[0].Cells[16] = {53, 1, 0, 0, 0};
  return modw::WriteXm(x);
}

// A busier XM: eight channels of a looped 16-bit sine and a one-shot 8-bit one, new notes every
// four rows (filter switches and crossfades), sample offsets, volume slides and note cuts.
Bytes BusyXm() {
  modw::XmSample loop = SineSample(64, true, 12000);
  modw::XmSample once = SineSample(40, false, 90);
  once.Values.resize(900);
  for (size_t k = 40; k < once.Values.size(); ++k) once.Values[k] = once.Values[k % 40];
  once.LoopLength = 0, once.Type = 0;
  modw::XmSong x;
  x.Channels = 8;
  x.Instruments = {modw::XmOneSample(loop), modw::XmOneSample(once)};
  x.Patterns[0].Rows = 32;
  x.Patterns[0].Cells.assign(32 * 8, modw::XmCell{});
  for (int row = 0; row < 32; row += 4)
    for (int ch = 0; ch < 8; ++ch) {
      const uint8_t note = static_cast<uint8_t>(25 + (row * 5 + ch * 11) % 60);
      modw::XmCell& cell = x.Patterns[0].Cells[static_cast<size_t>(row * 8 + ch)];
      cell = {note, static_cast<uint8_t>(ch == 7 ? 2 : 1), 0, 0, 0};
      if (ch == 2) cell[3] = 9, cell[4] = static_cast<uint8_t>(row);  // sample offset
      if (ch == 3) cell[3] = 0xA, cell[4] = 0x04;                    // volume slide
      if (ch == 4 && row % 8 == 4) cell = {97, 0, 0, 0, 0};                // key off
    }
  return modw::WriteXm(x);
}

// Loops at high notes: a 16-bit loop longer than the mixer's sample window (a chunk that wraps it
// reads straight from the sample) and a short 8-bit one that wraps many times a chunk.
Bytes WrappingXm() {
  modw::XmSong x;
  x.Channels = 2;
  x.Instruments = {modw::XmOneSample(SineSample(3000, true, 15000)), modw::XmOneSample(SineSample(6, false, 100))};
  x.Patterns[0].Rows = 32;
  x.Patterns[0].Cells.assign(32 * 2, modw::XmCell{});
  for (int row = 0; row < 32; row += 8) {
    x.Patterns[0].Cells[static_cast<size_t>(row * 2)] = {static_cast<uint8_t>(84 + row / 8), 1, 0, 0, 0};
    x.Patterns[0].Cells[static_cast<size_t>(row * 2 + 1)] = {static_cast<uint8_t>(70 + row / 4), 2, 0, 0, 0};
  }
  return modw::WriteXm(x);
}

// Largest difference between two renders.
int LargestDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int m = 0;
  for (size_t k = 0; k < a.size() && k < b.size(); ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return m;
}

TEST(ModSound, ChunkWideMixMatchesThePlainOne) {
  // The mixer reads, FIR-filters and pitch-filters each chunk in runs, with SSE2 or AVX kernels;
  // the plain path does it one frame at a time. Same operations in the same order: equal with
  // SSE2 arithmetic, and within one step of the 16-bit output where x87 registers round
  // differently.
  struct Case {
    const char* name;
    Bytes file;
    PlayerSettings settings;
  };
  const Case cases[] = {
      {"golden MOD, P 8, order 40", GoldenMod(), {20, 8}},
      {"golden XM, P 4, order 24", GoldenXm(), {}},
      {"busy XM, P 4, order 24", BusyXm(), {}},
      {"busy XM, P 3, order 16", BusyXm(), {8, 3}},
      {"busy XM, P 2, order 18", BusyXm(), {9, 2}},
      {"busy XM, P 8, order 40", BusyXm(), {20, 8}},
      {"wrapping XM, P 4, order 24", WrappingXm(), {}},
      {"wrapping XM, P 8, order 40", WrappingXm(), {20, 8}},
      {"wrapping XM, P 3, order 16", WrappingXm(), {8, 3}},
  };
  const bool avx = ModMixAvx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModMixPlain = true;
    const std::vector<int16_t> plain = ModPlayer(c.file, c.settings).Render(60000, 441);
    ModMixPlain = false;
    for (const bool wide : {false, true}) {
      if (wide && !avx) continue;
      SCOPED_TRACE(wide ? "AVX" : "SSE2");
      ModMixAvx = wide;
      const std::vector<int16_t> fast = ModPlayer(c.file, c.settings).Render(60000, 441);
      EXPECT_GT(*std::max_element(fast.begin(), fast.end()), 1000);
#if defined(__i386__) && !defined(__SSE2_MATH__)
      EXPECT_LE(LargestDifference(plain, fast), 1);
#else
      EXPECT_EQ(LargestDifference(plain, fast), 0);
#endif
    }
  }
  ModMixAvx = avx;
}

TEST(ModSound, GoldenRenders) {
  // The golden MOD and XM: the checksums were taken once after listening to them.
  const uint64_t mod = Hash(ModPlayer(GoldenMod(), {20, 8}).Render(44100));
  const uint64_t xm = Hash(ModPlayer(GoldenXm()).Render(44100));
#if defined(__i386__)
  // The mixer runs in SSE2 here too; the MOD's pitch arithmetic outside it is x87.
  EXPECT_EQ(mod, 3819994352043734126u);
  EXPECT_EQ(xm, 3588534641643780899u);
#else
  EXPECT_EQ(mod, 13434235729286596205u);
  EXPECT_EQ(xm, 3588534641643780899u);
#endif
}

}  // namespace
}  // namespace modt
