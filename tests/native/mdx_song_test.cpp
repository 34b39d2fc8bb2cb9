// MDX song file, work record and tempo: header parse, the reset writes of the init, the stop,
// and the tick period from the OPM timers.
#include "tests/native/mdx_fixture.h"

namespace mdxt {
namespace {

TEST_F(MdxTest, OpenReadsHeader) {
  Song s;
  s.title = "T\r\nitle";  // a CR LF without 0x1A belongs to the title
  s.pdx = "bank.pdx";
  s.voices = {VoiceRecord(0), VoiceRecord(1), VoiceRecord(7)};
  // TrackCount is how many offsets the header holds, so nine short tracks must give 9, and the
  // table entries from 9 up to kMdxTracks are filled with kMdxEndPos.
  for (int i = 0; i < 9; i++) s.tracks.push_back(Track().Note(10, 3).End());
  ASSERT_EQ(Load(s), 1);
  EXPECT_STREQ(MdxSongInfo.PdxName, "bank.pdx");
  EXPECT_EQ(MdxSongInfo.TrackCount, 9);
  EXPECT_EQ(MdxSongInfo.VoiceCount, 3);
  EXPECT_EQ(std::string(MdxSongInfo.Title, 7), "T\r\nitle");
  for (int i = 9; i < kMdxTracks; i++) EXPECT_EQ(MdxSongInfo.TrackStart[i], kMdxEndPos) << i;
}

TEST_F(MdxTest, OpenVoiceTableBeforeTracks) {
  Song s;
  s.voicesFirst = true;
  s.voices = {VoiceRecord(0), VoiceRecord(1)};
  // Two 27-byte voice records put the first track 54 bytes after the voice table, and 54 / 27
  // gives the count of 2.
  s.tracks = {Track().Note(10, 3).End(), Track().End()};
  ASSERT_EQ(Load(s), 1);
  EXPECT_EQ(MdxSongInfo.VoiceCount, 2);  // distance to the first track / 27
  EXPECT_EQ(MdxSongInfo.TrackCount, 2);
}

TEST_F(MdxTest, OpenZeroOffsetEndsList) {
  Song s;
  s.tracks = {Track().Note(10, 3).End(), Track().End(), Track().End()};
  image_ = s.Build();
  // p is the file position of the voice table offset: the title, its three end bytes (CR LF 0x1A),
  // the PDX name and its NUL come before it. Track offsets follow as two-byte values, high byte
  // first, so track 0 is at p + 2 and track 1 at p + 4.
  const size_t p = s.title.size() + 3 + s.pdx.size() + 1;
  image_[p + 4] = 0;  // second track offset
  image_[p + 5] = 0;
  ASSERT_EQ(LoadImage(), 1);
  // The third offset is still intact, but the zero before it ends the list, so the count is 1 and
  // not 2.
  EXPECT_EQ(MdxSongInfo.TrackCount, 1);
}

TEST_F(MdxTest, OpenFailsWithoutPlayableTrack) {
  Song s;
  s.tracks = {Track().Note(10, 3).End()};
  const Bytes good = s.Build();
  const size_t p = s.title.size() + 3 + s.pdx.size() + 1;
  struct Case {
    const char* name;
    Bytes image;
  };
  std::vector<Case> cases;
  Bytes noEnd(s.title.begin(), s.title.end());
  noEnd.insert(noEnd.end(), {0x0D, 0x0A, 0x0D, 0x0A});
  cases.push_back({"no title end", noEnd});
  cases.push_back({"no NUL after the PDX name", Bytes(good.begin(), good.begin() + p - 1)});
  // Only one byte of the two-byte voice offset is left.
  cases.push_back({"no voice offset", Bytes(good.begin(), good.begin() + p + 1)});
  Bytes noTracks = good;
  noTracks[p + 2] = noTracks[p + 3] = 0;
  cases.push_back({"no track offset", noTracks});
  Bytes absent = good;
  // As the high byte, 0x7F makes the offset at least 0x7F00 (32512), far more than this small
  // image holds.
  absent[p + 2] = 0x7F;  // beyond the file: not followed
  cases.push_back({"track beyond the file", absent});
  for (auto& c : cases) {
    image_ = c.image;
    EXPECT_EQ(MdxOpen(image_.data(), static_cast<uint32_t>(image_.size())), 0) << c.name;
  }
}

TEST_F(MdxTest, OpenVoiceTablePastEndMeansNone) {
  Song s;
  s.tracks = {Track().Voice(0).Note(10, 3).End()};
  image_ = s.Build();
  const size_t p = s.title.size() + 3 + s.pdx.size() + 1;
  image_[p] = 0xFF;  // voice table far beyond the file
  ASSERT_EQ(LoadImage(), 1);
  EXPECT_EQ(MdxSongInfo.VoiceTable, -1);
  EXPECT_EQ(MdxSongInfo.VoiceCount, 0);
  Run(2);
  EXPECT_EQ(W()->Track[0].VoiceReq, -2);  // the built-in voice
  EXPECT_EQ(Keys(0, true), std::vector<int>{0});
}

TEST_F(MdxTest, InitWritesResetSequence) {
  Song s;
  s.tracks = {Track().Note(10, 3).End()};
  image_ = s.Build();
  ASSERT_EQ(MdxOpen(image_.data(), static_cast<uint32_t>(image_.size())), 1);
  // Drops the writes made by the open, because the comparison below covers the init alone and
  // checks order as well as values.
  gWrites.clear();
  LiveFlag = 0;
  MdxInit();
  std::vector<Write> expect;
  auto add = [&](int r, int d) { expect.push_back({0, r, d}); };
  for (int pass = 0; pass < 2; pass++) {
    for (int r = 0xE0; r <= 0xFF; r++) add(r, 0x0F);
    for (int ch = 0; ch < 8; ch++) add(0x08, ch);
  }
  for (int r = 0x38; r <= 0x3F; r++) add(r, 0);
  add(0x01, 0);
  add(0x0F, 0);
  // On the OPM, bit 7 of register 0x19 picks which LFO depth is set, so clearing both the
  // amplitude and the pitch depth takes two writes.
  add(0x19, 0x00);
  add(0x19, 0x80);
  add(0x18, 0);
  add(0x1B, 0);
  for (int i = 0; i < 8; i++) {
    // The total levels of one channel's four operators are 8 registers apart: channel 3 uses 0x63,
    // 0x6B, 0x73 and 0x7B. 0x7F is the greatest attenuation.
    for (int op = 0; op < 4; op++) add(0x60 + 8 * op + i, 0x7F);
    add(0x30 + i, 0);
    add(0x20 + i, 0);
    add(0x38 + i, 0);
    add(0x08, i);
  }
  add(0x12, 200);
  add(0x14, 0x3A);
  EXPECT_EQ(gWrites, expect);
  EXPECT_EQ(LiveFlag & 1, 1u);
  // Periods count units of 100 ns: timer B at 200 has 56 steps of 256 us, which is 14.336 ms or
  // 143360.
  EXPECT_EQ(W()->Head.TickPeriod, 143360u);
  EXPECT_EQ(W()->Track[0].RlFbCon, 0xC0);  // present track: both sides
  EXPECT_EQ(W()->Track[1].RlFbCon, 0);
  EXPECT_EQ(W()->RandomState, 4968);
  EXPECT_EQ(W()->ExplicitScale, 0x8581);
}

TEST_F(MdxTest, SecondLoadKeepsRegistersAndCache) {
  Song s;
  s.tracks = {Track().Note(10, 3).End()};
  image_ = s.Build();
  MdxOpen(image_.data(), static_cast<uint32_t>(image_.size()));
  EXPECT_EQ(Values(0x20).size(), 1u);  // first load clears 0x20-0xFF
  MdxTempoCache[5] = 1234;
  // With a nonzero load count the open must neither clear the chip registers nor touch the tempo
  // cache; 1234 is a marker that would show a refill.
  SongLoadCount = 1;
  gWrites.clear();
  MdxOpen(image_.data(), static_cast<uint32_t>(image_.size()));
  SongLoadCount = 0;
  EXPECT_TRUE(gWrites.empty());
  EXPECT_EQ(MdxTempoCache[5], 1234);
}

TEST_F(MdxTest, StopSilencesAndForgets) {
  ASSERT_EQ(Load(OneTrack(Track().Note(10, 20).End())), 1);
  // The note is still held after two ticks, so the single key-off found later comes from the stop.
  Run(2);
  gWrites.clear();
  MdxStop();
  EXPECT_EQ(MdxSongInfo.Title, nullptr);
  EXPECT_EQ(MdxSongInfo.TrackStart[0], kMdxNoPos);
  EXPECT_EQ(Keys(0, false).size(), 1u);
  EXPECT_EQ(Values(0x20)[0], 0xC0);
  gWrites.clear();
  MdxStop();  // nothing the second time
  EXPECT_TRUE(gWrites.empty());
}

TEST(MdxTempo, PeriodFromTimerB) {
  Y36 = 0;
  // The cache outlives a test, and -1 marks an entry as not yet computed; a leftover entry would
  // be returned without any calculation.
  for (auto& c : MdxTempoCache) c = -1;
  // Each period is (256 - tb) x 2560 at 4 MHz. Only the low eight bits of tb count, so 456 gives
  // the same as 200.
  const struct {
    int tb;
    uint32_t period;
  } cases[] = {{200, 143360}, {255, 2560}, {0, 655360}, {200 + 256, 143360}};
  for (auto& c : cases) EXPECT_EQ(MdxTempoPeriod(c.tb), c.period) << c.tb;
  // Timer A at 4 MHz: (1024 - NA) x 160; timer B through the general routine.
  EXPECT_EQ(MdxTimerPeriod(1023, 64, 1024, 4000000), 160u);
  EXPECT_EQ(MdxTimerPeriod(0, 64, 1024, 4000000), 163840u);
  EXPECT_EQ(MdxTimerPeriod(200, 1024, 256, 4000000), 143360u);
  EXPECT_EQ(MdxTimerPeriod(5, 64, 1024, 0), 0u);  // no clock: no period rather than a division by 0
}

TEST(MdxTempo, CacheFollowsTheClockOfItsFirstUse) {
  for (auto& c : MdxTempoCache) c = -1;
  Y36 = 1;
  CymClockT = 3579545;
  const uint32_t a = MdxTempoPeriod(100);
  EXPECT_EQ(a, 446269u);  // 156 x 1024 / 0.3579545 = 446269.009, truncated
  CymClockT = 4000000;
  EXPECT_EQ(MdxTempoPeriod(100), a);
  Y36 = 0;
  // Entry 100 now holds a period for the other clock, which later tests must not pick up.
  for (auto& c : MdxTempoCache) c = -1;
}

TEST_F(MdxTest, TempoCommandsSetThePeriod) {
  ASSERT_EQ(Load(OneTrack(Track().Tempo(255).Note(10, 1).Reg(0x12, 0).Note(10, 1).End())), 1);
  Run(1);
  EXPECT_EQ(W()->Head.TickPeriod, 2560u);
  // The first note lasts two ticks (0 and 1), so the write to register 0x12 is read at tick 2, the
  // second tick of this run.
  Run(2);
  EXPECT_EQ(W()->Head.TickPeriod, 655360u);
  EXPECT_EQ(W()->OpmMirror[0x12], 0);
  // Plants a 0 that the timer formula cannot yield at this clock, to reach the lower limit of 1;
  // song time advances by the period and would stand still at 0.
  MdxTempoCache[7] = 0;
  MdxSetTempo(7);
  EXPECT_EQ(W()->Head.TickPeriod, 1u);  // a period of 0 is never stored
  for (auto& c : MdxTempoCache) c = -1;
}

TEST_F(MdxTest, TimerATempoUsesStoredLowBits) {
  MdxFlags = 55 | kMdxXTimerA;
  // Register 0x11 holds the two low bits of timer A and 0x10 the eight high ones, so the low bits
  // are in place when the 0x10 write sets the tempo.
  ASSERT_EQ(Load(OneTrack(Track().Reg(0x11, 0x03).Reg(0x10, 0xFF).Note(10, 3).End())), 1);
  Run(1);
  EXPECT_EQ(W()->TimerA, 1);
  EXPECT_EQ(W()->Head.TickPeriod, 160u);  // 0xFF x 4 + 3 = 1023
  const auto t14 = Values(0x14);
  ASSERT_FALSE(t14.empty());
  // 0x35 starts timer A and enables its interrupt, where the 0x3A of the init does so for timer B.
  EXPECT_EQ(t14.back(), 0x35);
}

}  // namespace
}  // namespace mdxt
