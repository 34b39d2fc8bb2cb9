// The MOD and XM loader on files from the test writer: header checks, pattern unpacking,
// envelopes, sample preparation (delta decoding, peak, ping-pong unroll, loop copy, fade tail,
// the cut to the position range), the MOD tags, loop fix-up, cells and notes, and refused or
// truncated files that must fail without leaving anything allocated (LeakSanitizer checks that).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "console/mod_load.h"
#include "console/mod_seq.h"
#include "tests/native/mod_writer.h"

namespace {

using modw::Bytes;

struct Loaded {
  std::unique_ptr<ModWork> W{new ModWork{}};
  ~Loaded() { ModFree(&W->Song); }
  int32_t Load(const Bytes& b) { return ModLoadSong(&W->Song, b.data(), static_cast<uint32_t>(b.size())); }
  ModSong& S() { return W->Song; }
  const int8_t* D8(int inst, int k = 0) { return reinterpret_cast<const int8_t*>(S().Samples[inst][k]->Data); }
  const int16_t* D16(int inst, int k = 0) { return reinterpret_cast<const int16_t*>(S().Samples[inst][k]->Data); }
};

modw::XmSample Sample8(std::vector<int32_t> v, uint8_t type = 0, uint32_t loopStart = 0, uint32_t loopLength = 0) {
  modw::XmSample s;
  s.Values = std::move(v);
  s.Type = type;
  s.LoopStart = loopStart;
  s.LoopLength = loopLength;
  return s;
}

modw::XmSong OneSampleXm(modw::XmSample s) {
  modw::XmSong x;
  x.Instruments = {modw::XmOneSample(std::move(s))};
  return x;
}

// ---- XM ----

TEST(ModLoadXm, RefusedFilesLeaveNoModule) {
  struct Case {
    const char* what;
    std::function<void(modw::XmSong&)> edit;
    std::function<void(Bytes&, const modw::XmLayout&)> patch;
  };
  const Case cases[] = {
      {"version 0x0102", [](modw::XmSong& x) { x.Version = 0x0102; }, nullptr},
      {"no channels", [](modw::XmSong& x) { x.Channels = 0; }, nullptr},
      {"33 channels", [](modw::XmSong& x) { x.Channels = 33; }, nullptr},
      {"empty order list", [](modw::XmSong& x) { x.Orders.clear(); }, nullptr},
      {"pattern of 0 rows", [](modw::XmSong& x) { x.Patterns[0].Rows = 0; }, nullptr},
      {"17 samples", [](modw::XmSong& x) { x.Instruments[0].StatedSamples = 17; }, nullptr},
      {"loop past the length",
       [](modw::XmSong& x) { x.Instruments = {modw::XmOneSample(Sample8({1, 2, 3, 4}, 1, 2, 3))}; }, nullptr},
      {"no 0x1A", nullptr, [](Bytes& b, const modw::XmLayout&) { b[37] = 0; }},
      {"bad tag", nullptr, [](Bytes& b, const modw::XmLayout&) { b[3] = 'x'; }},
      // 60 + header size wraps to 0 in 32 bits: the patterns would be read from the file start
      {"header size wrapping", nullptr,
       [](Bytes& b, const modw::XmLayout&) { b[60] = 0xC4, b[61] = b[62] = b[63] = 0xFF; }},
      // the sample header size, at the instrument's start + 29
      {"sample header past the end", nullptr,
       [](Bytes& b, const modw::XmLayout& l) { b[l.InstrumentHeader + 29] = b[l.InstrumentHeader + 30] = 0xFF; }},
      {"instrument header past the end", nullptr,
       [](Bytes& b, const modw::XmLayout& l) { b[l.InstrumentHeader + 3] = 0x7F; }},
  };
  for (const Case& c : cases) {
    modw::XmSong x = OneSampleXm(Sample8({1, 2, 3}));
    if (c.edit) c.edit(x);
    modw::XmLayout l;
    Bytes b = modw::WriteXm(x, &l);
    if (c.patch) c.patch(b, l);
    Loaded m;
    EXPECT_EQ(m.Load(b), 0) << c.what;
    EXPECT_EQ(m.S().Kind, ModKindNone) << c.what;
    EXPECT_EQ(m.S().Patterns[0], nullptr) << c.what;
    EXPECT_EQ(m.S().Instruments[0], nullptr) << c.what;
  }
}

TEST(ModLoadXm, VersionAboveOneTwoAndHeaderCopy) {
  for (uint16_t v : {0x0103, 0x0104}) {
    modw::XmSong x = OneSampleXm(Sample8({1}));
    x.Version = v;
    x.Speed = 3, x.Bpm = 150, x.Restart = 1;
    x.Orders = {0, 0, 0};
    Loaded m;
    ASSERT_EQ(m.Load(modw::WriteXm(x)), 1);
    const ModSong& s = m.S();
    EXPECT_EQ(s.Kind, ModKindXm);
    EXPECT_EQ(s.XmFlag, 1);
    EXPECT_STREQ(s.Header.Tag, "Extended Module: ");
    EXPECT_STREQ(s.Header.Name, "test module");
    EXPECT_STREQ(s.Header.Tracker, "korvel test");
    EXPECT_EQ(s.Header.Mark, 0x1A);
    EXPECT_EQ(s.Header.Version, v);
    EXPECT_EQ(s.Header.SongLength, 3);
    EXPECT_EQ(s.Header.RestartPosition, 1);
    EXPECT_EQ(s.Header.Flags, 1);
    // the song was reset: speed and tempo from the header
    EXPECT_EQ(s.Speed, 3);
    EXPECT_EQ(s.Bpm, 150);
  }
}

TEST(ModLoadXm, PatternsUnpackIntoFiveByteCells) {
  modw::XmSong x = OneSampleXm(Sample8({1}));
  x.Channels = 3;
  x.Patterns[0].Rows = 2;
  x.Patterns[0].Cells = {{49, 1, 0x40, 0x0C, 0x20},  // full: written unpacked
                         {97, 0, 0, 0, 0},           // key off alone
                         {0, 1, 0, 0x0F, 0},         // instrument and effect
                         {0, 0, 0, 0, 0},            // empty: a lone mask byte
                         {0, 0, 0x10, 0, 0x33},
                         {2, 0, 0, 0, 0}};
  Loaded m;
  ASSERT_EQ(m.Load(modw::WriteXm(x)), 1);
  const ModPattern* p = m.S().Patterns[0];
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Rows, 2);
  for (size_t k = 0; k < x.Patterns[0].Cells.size(); ++k)
    for (int f = 0; f < 5; ++f) EXPECT_EQ(p->Cells[5 * k + f], x.Patterns[0].Cells[k][f]) << k << " " << f;
}

TEST(ModLoadXm, PackedBytesStopAtTheirSizeOrAtTheFullBlock) {
  // One row of one channel: a second cell in the packed data has no room and is dropped; a mask
  // byte at the end of the data with its fields missing leaves them 0.
  for (const Bytes& packed : {Bytes{49, 1, 2, 3, 4, 50, 1, 2, 3, 4}, Bytes{0x9F, 49}}) {
    modw::XmSong x = OneSampleXm(Sample8({1}));
    x.Channels = 1;
    x.Patterns[0].Rows = 1;
    modw::XmLayout l;
    Bytes b = modw::WriteXm(x, &l);
    const size_t old = b[l.PatternHeader + 7];
    b.erase(b.begin() + l.PackedData, b.begin() + l.PackedData + old);
    b.insert(b.begin() + l.PackedData, packed.begin(), packed.end());
    b[l.PatternHeader + 7] = static_cast<uint8_t>(packed.size());
    Loaded m;
    ASSERT_EQ(m.Load(b), 1);
    const uint8_t* c = m.S().Patterns[0]->Cells;
    EXPECT_EQ(c[0], 49);
    EXPECT_EQ(c[1], packed.size() > 2 ? 1 : 0);
    // the instrument after the pattern is read from its own place
    ASSERT_NE(m.S().Samples[0][0], nullptr);
    EXPECT_EQ(m.D8(0)[0], 1);
  }
}

TEST(ModLoadXm, EnvelopesAreClampedAndTabulated) {
  modw::XmInstrument ins = modw::XmOneSample(Sample8({1}));
  for (int i = 0; i < 11; ++i) ins.Vol.Points.push_back({static_cast<uint16_t>(10 * i), static_cast<uint16_t>(4 * i)});
  ins.Vol.Points.push_back({400, 300});
  ins.Vol.Count = 13;
  ins.Vol.Sustain = 13;
  ins.Vol.LoopStart = ins.Vol.LoopEnd = 2;
  ins.Vol.Type = kModEnvOn | kModEnvSustain | kModEnvLoop;
  ins.Pan.Points = {{0, 300}, {8, 0}};
  ins.Pan.LoopStart = 0, ins.Pan.LoopEnd = 1;
  ins.Pan.Type = kModEnvOn | kModEnvLoop;
  modw::XmSong x;
  x.Instruments = {ins};
  Loaded m;
  ASSERT_EQ(m.Load(modw::WriteXm(x)), 1);
  const ModInstrument& i = *m.S().Instruments[0];
  EXPECT_EQ(i.VolPointCount, 12);
  EXPECT_EQ(i.VolPoints[22], 324);
  EXPECT_EQ(i.VolPoints[23], 255);
  EXPECT_EQ(i.VolEnv[0], 0);
  EXPECT_EQ(i.VolEnv[15], 4 + 5 * 4 / 10);
  EXPECT_EQ(i.VolEnv[212], 40 + 112 * 215 / 224);
  EXPECT_EQ(i.VolEnv[323], 40 + 223 * 215 / 224);
  EXPECT_EQ(i.VolEnv[324], 255);
  EXPECT_EQ(i.VolSustain, 324);  // index 13 taken as 11, then its tick
  EXPECT_EQ(i.VolLoopStart, 20);
  EXPECT_EQ(i.VolType, kModEnvOn | kModEnvSustain);  // a loop from 20 to 20 is no loop
  EXPECT_EQ(i.PanEnv[0], 255);
  EXPECT_EQ(i.PanEnv[4], 255 - 4 * 255 / 8);
  EXPECT_EQ(i.PanEnv[8], 0);
  EXPECT_EQ(i.PanEnv[324], 0);
  EXPECT_EQ(i.PanLoopEnd, 8);
  EXPECT_EQ(i.PanType, kModEnvOn | kModEnvLoop);
}

TEST(ModLoadXm, SamplesAreDeltaDecodedWithPeakAndFadeTail) {
  modw::XmSample wide;
  wide.Wide = true;
  wide.Values = {1000, -32768, 32767, -5};
  modw::XmInstrument ins = modw::XmOneSample(Sample8({10, -20, 30, -100, 100, 50}));
  ins.Samples.push_back(wide);
  modw::XmSong x;
  x.Instruments = {ins};
  Loaded m;
  ASSERT_EQ(m.Load(modw::WriteXm(x)), 1);
  const ModSample& a = *m.S().Samples[0][0];
  const int8_t* d = m.D8(0);
  EXPECT_EQ(std::vector<int8_t>(d, d + 6), (std::vector<int8_t>{10, -20, 30, -100, 100, 50}));
  EXPECT_EQ(a.Peak, -100 * 256);  // the first of equal magnitudes
  EXPECT_EQ(a.Length, 6 + 255);
  EXPECT_EQ(a.PlayFlags, kModSamplePresent);
  EXPECT_EQ(d[6], 50);
  EXPECT_EQ(d[7], 49);
  for (int k = 7; k < 6 + 256; ++k) EXPECT_LE(d[k], d[k - 1]);
  EXPECT_EQ(d[6 + 255], 0);
  const ModSample& b = *m.S().Samples[0][1];
  const int16_t* w = m.D16(0, 1);
  EXPECT_EQ(std::vector<int16_t>(w, w + 4), (std::vector<int16_t>{1000, -32768, 32767, -5}));
  EXPECT_EQ(b.Peak, -32768);
  EXPECT_EQ(b.Length, 4 + 255);  // frames, not bytes
  EXPECT_EQ(b.PlayFlags, kModSamplePresent | kModSample16);
  EXPECT_EQ(w[4], -5);
}

TEST(ModLoadXm, PingPongLoopsAtStartZeroUnroll) {
  // 8-bit data turn without repeating their end sample; 16-bit data repeat it. Nothing below
  // the loop start is read.
  modw::XmSample wide;
  wide.Wide = true;
  wide.Values = {100, 200, 300, 400};
  wide.Type = 2, wide.LoopStart = 0, wide.LoopLength = 8;
  modw::XmInstrument ins = modw::XmOneSample(Sample8({1, 2, 3, 4}, 2, 0, 4));
  ins.Samples.push_back(wide);
  modw::XmSong x;
  x.Instruments = {ins};
  Loaded m;
  ASSERT_EQ(m.Load(modw::WriteXm(x)), 1);
  const ModSample& a = *m.S().Samples[0][0];
  EXPECT_EQ(a.LoopStart, 0);
  EXPECT_EQ(a.LoopLength, 8);
  EXPECT_EQ(a.Length, 8);
  EXPECT_EQ(a.PlayFlags, kModSamplePresent | kModSampleLooped);
  const int8_t* d = m.D8(0);
  EXPECT_EQ(std::vector<int8_t>(d, d + 16), (std::vector<int8_t>{1, 2, 3, 4, 3, 2, 1, 1, 1, 2, 3, 4, 3, 2, 1, 1}));
  const ModSample& b = *m.S().Samples[0][1];
  EXPECT_EQ(b.LoopLength, 8);
  EXPECT_EQ(b.Length, 8);
  const int16_t* w = m.D16(0, 1);
  EXPECT_EQ(std::vector<int16_t>(w, w + 16),
            (std::vector<int16_t>{100, 200, 300, 400, 400, 300, 200, 100, 100, 200, 300, 400, 400, 300, 200, 100}));
}

TEST(ModLoadXm, LoopShorterThanTheCopyRepeats) {
  Loaded m;
  ASSERT_EQ(m.Load(modw::WriteXm(OneSampleXm(Sample8({5, 6, 7, 8, 9, 10}, 1, 2, 3)))), 1);
  const ModSample& s = *m.S().Samples[0][0];
  EXPECT_EQ(s.Length, 5);  // the loop end
  const int8_t* d = m.D8(0);
  EXPECT_EQ(std::vector<int8_t>(d + 5, d + 13), (std::vector<int8_t>{7, 8, 9, 7, 8, 9, 7, 8}));
}

TEST(ModLoadXm, SampleMapAndInstrumentWithoutSamples) {
  // The first instrument has no samples and a header longer than its 29 fields: the second
  // starts at its start + its header size.
  modw::XmInstrument empty;
  empty.HeaderSize = 40;
  modw::XmInstrument two = modw::XmOneSample(Sample8({7}));
  two.Samples.push_back(Sample8({9}));
  for (int k = 0; k < 96; ++k) two.Map[k] = static_cast<uint8_t>(k % 2);
  two.Map[20] = 16;
  two.Map[21] = 5;
  modw::XmSong x;
  x.Instruments = {empty, two};
  Loaded m;
  ASSERT_EQ(m.Load(modw::WriteXm(x)), 1);
  const ModInstrument& i = *m.S().Instruments[1];
  EXPECT_EQ(m.S().Instruments[0]->SampleCount, 0);
  EXPECT_EQ(i.SampleCount, 2);
  EXPECT_EQ(i.Samples[0], m.S().Samples[1][0]);
  EXPECT_EQ(i.Samples[1], m.S().Samples[1][1]);
  EXPECT_EQ(i.Samples[20], nullptr);  // map entry above 15
  EXPECT_EQ(i.Samples[21], nullptr);  // no sample 5
  EXPECT_EQ(m.D8(1, 0)[0], 7);
  EXPECT_EQ(m.D8(1, 1)[0], 9);
}

TEST(ModLoadXm, LongSamplesAreCutToThePositionRange) {
  constexpr int32_t kLimit = kModFramesMax - kModTailFrames;
  modw::XmInstrument ins = modw::XmOneSample(Sample8(std::vector<int32_t>(kModFramesMax + 100, 0)));
  ins.Samples.push_back(Sample8(std::vector<int32_t>(kModFramesMax + 2000, 0), 1, 1000, kModFramesMax));
  modw::XmSong x;
  x.Instruments = {ins};
  Loaded m;
  ASSERT_EQ(m.Load(modw::WriteXm(x)), 1);
  EXPECT_EQ(m.S().Samples[0][0]->Length, kLimit + 255);
  const ModSample& looped = *m.S().Samples[0][1];
  EXPECT_EQ(looped.LoopStart, 1000);
  EXPECT_EQ(looped.LoopLength, kLimit - 1000);
  EXPECT_EQ(looped.Length, kLimit);
}

TEST(ModLoadXm, TruncatedFilesFailCleanly) {
  modw::XmInstrument ins = modw::XmOneSample(Sample8({1, 2, 3, 4, 5, 6, 7, 8}, 2, 2, 4));
  ins.Samples.push_back(Sample8({9, 9, 9}));
  ins.Vol.Points = {{0, 64}, {10, 0}};
  ins.Vol.Type = kModEnvOn;
  modw::XmSong x;
  x.Instruments = {ins, ins};
  x.Patterns[0].Cells = {{49, 1, 0x40, 0x0C, 0x20}, {50, 2, 0, 0, 0}};
  modw::XmLayout l;
  const Bytes whole = modw::WriteXm(x, &l);
  {
    Loaded m;
    ASSERT_EQ(m.Load(whole), 1);
  }
  const size_t cuts[] = {30, 200, 335, l.PatternHeader + 4, l.PackedData + 1, l.InstrumentHeader + 10,
                         l.InstrumentHeader + 100, l.SampleHeader + 20, l.SampleData + 3, whole.size() - 1};
  for (size_t cut : cuts) {
    const Bytes b(whole.begin(), whole.begin() + static_cast<long>(cut));
    Loaded m;
    EXPECT_EQ(m.Load(b), 0) << cut;
    EXPECT_EQ(m.S().Kind, ModKindNone) << cut;
  }
}

// ---- MOD ----

TEST(ModLoadAmiga, TagsGiveChannelsAndSamples) {
  struct Case {
    const char* tag;
    int channels, samples;  // 0: not a module
  };
  const Case cases[] = {
      {"M.K.", 4, 31}, {"M!K!", 4, 31}, {"M&K!", 4, 31}, {"FLT4", 4, 31}, {"FLT8", 4, 31},
      {"N.T.", 4, 15}, {"CD81", 8, 31}, {"OKTA", 8, 31}, {"TDZ1", 1, 31}, {"TDZ9", 9, 31},
      {"1CHN", 1, 31}, {"8CHN", 8, 31}, {"9CHN", 9, 31}, {"10CH", 10, 31}, {"32CH", 32, 31},
      {"16CN", 16, 31}, {"32CN", 32, 31}, {"    ", 4, 15}, {"XXXX", 0, 31}, {"33CH", 0, 31},
      {"0CHN", 0, 31}, {"TDZ0", 0, 31},
  };
  for (const Case& c : cases) {
    modw::ModFile f;
    f.Tag = c.tag;
    f.Samples = c.samples;
    f.Channels = c.channels ? c.channels : 4;
    Loaded m;
    EXPECT_EQ(m.Load(modw::WriteMod(f)), c.channels ? 1 : 0) << c.tag;
    EXPECT_EQ(m.S().Kind, c.channels ? ModKindMod : ModKindNone) << c.tag;
    if (!c.channels) continue;
    EXPECT_EQ(m.S().Header.Channels, c.channels) << c.tag;
    EXPECT_EQ(m.S().Header.InstrumentCount, c.samples) << c.tag;
  }
}

TEST(ModLoadAmiga, HeaderDefaults) {
  modw::ModFile f;
  f.Orders = {0, 0};
  Loaded m;
  ASSERT_EQ(m.Load(modw::WriteMod(f)), 1);
  const ModSong& s = m.S();
  EXPECT_EQ(s.XmFlag, 0);
  EXPECT_STREQ(s.Header.Name, "amiga test");
  EXPECT_STREQ(s.Header.Tag, "");
  EXPECT_EQ(s.Header.Mark, 0);
  EXPECT_EQ(s.Header.Version, 0);
  EXPECT_EQ(s.Header.Flags, 0);
  EXPECT_EQ(s.Header.RestartPosition, 0);
  EXPECT_EQ(s.Header.DefaultSpeed, 6);
  EXPECT_EQ(s.Header.DefaultBpm, 125);
  EXPECT_EQ(s.Header.SongLength, 2);
}

TEST(ModLoadAmiga, LoopFixUp) {
  struct Case {
    int lengthWords, startWord, lengthWord;
    int loopStart, loopLength;  // bytes; length 0: no loop
  };
  const Case cases[] = {
      {0x100, 0x20, 0x40, 0x40, 0x80},       // in words, as written
      {0x2000, 0x2000, 0x1000, 0x2000, 0x2000},  // start taken in bytes
      {0x800, 0xF00, 0x100, 0xF00, 0x100},   // still past the end: clamped into the sample
      {0x800, 0xFFF, 0x10, 0, 0},            // one byte left of the loop: no loop
      {0x100, 0x20, 1, 0, 0},                // 2 bytes: no loop
      {0x100, 0x300, 0x10, 0, 0},            // starting past the end
  };
  for (const Case& c : cases) {
    modw::ModSampleDef d;
    for (int k = 0; k < 2 * c.lengthWords; ++k) d.Data.push_back(static_cast<int8_t>(k * 7));
    d.LoopStartWord = static_cast<uint16_t>(c.startWord);
    d.LoopLengthWord = static_cast<uint16_t>(c.lengthWord);
    modw::ModFile f;
    f.SampleDefs = {d};
    Loaded m;
    ASSERT_EQ(m.Load(modw::WriteMod(f)), 1);
    const ModSample& s = *m.S().Samples[0][0];
    const int8_t* data = m.D8(0);
    SCOPED_TRACE(c.startWord);
    if (c.loopLength == 0) {
      EXPECT_EQ(s.PlayFlags, kModSamplePresent);
      EXPECT_EQ(s.Length, 2 * c.lengthWords + 255);
      continue;
    }
    EXPECT_EQ(s.PlayFlags, kModSamplePresent | kModSampleLooped);
    EXPECT_EQ(s.Type, 1);
    EXPECT_EQ(s.LoopStart, c.loopStart);
    EXPECT_EQ(s.LoopLength, c.loopLength);
    EXPECT_EQ(s.Length, c.loopStart + c.loopLength);
    for (int k = 0; k < kModLoopCopy; ++k) EXPECT_EQ(data[s.Length + k], data[c.loopStart + k]);
  }
}

TEST(ModLoadAmiga, CellsSamplesAndPatternCount) {
  modw::ModSampleDef a, b;
  a.Data = {1, 2, 3, 4};
  a.Volume = 40;
  b.Data = {-5, -6};
  b.Volume = 70;  // above 64: taken as 64
  modw::ModFile f;
  f.SampleDefs = {a, b};
  f.Orders = {0, 2, 1};  // three patterns, from the highest order entry
  std::vector<modw::ModCell> p2(4 * 64);
  p2[0] = modw::Cell(1, 428, 0xC, 0x20);
  p2[1] = {0x80, 0x00, 0x10, 0x00};  // sample number 129: empty, and the next cell still reads right
  p2[2] = modw::Cell(2, 0, 0xF, 6);
  p2[3] = modw::Cell(0, 856);
  p2[4] = modw::Cell(9, 1712);     // sample 9 has no header data: no volume column
  p2[255] = modw::Cell(1, 113, 1, 2);
  f.Patterns = {{}, {}, p2};
  Loaded m;
  ASSERT_EQ(m.Load(modw::WriteMod(f)), 1);
  const ModSong& s = m.S();
  EXPECT_EQ(s.Header.PatternCount, 3);
  ASSERT_NE(s.Patterns[2], nullptr);
  EXPECT_EQ(s.Patterns[3], nullptr);
  const uint8_t* c = s.Patterns[2]->Cells;
  auto cell = [c](int k) { return std::vector<uint8_t>(c + 5 * k, c + 5 * k + 5); };
  EXPECT_EQ(cell(0), (std::vector<uint8_t>{49, 1, 0x10 + 40, 0xC, 0x20}));
  EXPECT_EQ(cell(1), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(cell(2), (std::vector<uint8_t>{0, 2, 0x10 + 64, 0xF, 6}));
  EXPECT_EQ(cell(3), (std::vector<uint8_t>{37, 0, 0, 0, 0}));
  EXPECT_EQ(cell(4), (std::vector<uint8_t>{25, 9, 0x10 + 64, 0, 0}));
  EXPECT_EQ(cell(255), (std::vector<uint8_t>{72, 1, 0x10 + 40, 1, 2}));
  EXPECT_EQ(std::vector<int8_t>(m.D8(0), m.D8(0) + 4), (std::vector<int8_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<int8_t>(m.D8(1), m.D8(1) + 2), (std::vector<int8_t>{-5, -6}));
  EXPECT_EQ(s.Samples[0][0]->Peak, 4 * 256);
  EXPECT_EQ(s.Samples[2][0]->Data, nullptr);  // an empty sample has no data
  // one instrument per sample, on every key
  EXPECT_EQ(s.Instruments[1]->Samples[0], s.Samples[1][0]);
  EXPECT_EQ(s.Instruments[1]->Samples[95], s.Samples[1][0]);
}

TEST(ModLoadAmiga, NoteOfAPeriod) {
  struct Case {
    int period, note;
  };
  const Case cases[] = {
      {0, 0},      // no note
      {1712, 25}, {1664, 25}, {1663, 26},
      {428, 49}, {856, 37},
      {53, 85},    // entry 60
      {13, 108},   // the midpoint of the last entry and the one computed after the table
      {12, 24},    // below every midpoint
      {4095, 25},
  };
  for (const Case& c : cases) EXPECT_EQ(ModAmigaNote(c.period), c.note) << c.period;
}

TEST(ModLoadAmiga, TruncatedFiles) {
  modw::ModSampleDef a;
  a.Data = std::vector<int8_t>(64, 3);
  a.LoopStartWord = 4, a.LoopLengthWord = 8;
  modw::ModFile f;
  f.SampleDefs = {a, a};
  const Bytes whole = modw::WriteMod(f);
  // Inside the header or the pattern data the load fails; inside the sample data the samples
  // that do not fit get no data.
  for (size_t cut : {size_t{500}, size_t{1083}, size_t{1084 + 100}, size_t{1084 + 1023}}) {
    Loaded m;
    EXPECT_EQ(m.Load(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))), 0) << cut;
    EXPECT_EQ(m.S().Kind, ModKindNone);
  }
  Loaded m;
  ASSERT_EQ(m.Load(Bytes(whole.begin(), whole.end() - 1)), 1);
  EXPECT_NE(m.S().Samples[0][0]->Data, nullptr);
  EXPECT_EQ(m.S().Samples[1][0]->Data, nullptr);
  EXPECT_EQ(m.S().Samples[1][0]->PlayFlags, 0);
}

TEST(ModLoad, XmFirstThenModWhateverTheName) {
  // A file that is both (an XM whose byte 1080 onwards reads "M.K.") loads as XM; an XM that
  // fails its checks is tried as MOD.
  modw::XmSong x = OneSampleXm(Sample8(std::vector<int32_t>(3000, 1)));
  Bytes b = modw::WriteXm(x);
  std::memcpy(b.data() + 1080, "M.K.", 4);
  Loaded m;
  ASSERT_EQ(m.Load(b), 1);
  EXPECT_EQ(m.S().Kind, ModKindXm);
  b[58] = 0x02, b[59] = 0x01;
  ASSERT_EQ(m.Load(b), 1);
  EXPECT_EQ(m.S().Kind, ModKindMod);
  EXPECT_EQ(m.S().XmFlag, 0);
  EXPECT_EQ(m.S().Header.Channels, 4);
}

}  // namespace
