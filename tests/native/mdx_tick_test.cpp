// MDX tick: gate cases, legato, key-on delay, repeats, sync, track end and the song's end.
#include "tests/native/mdx_fixture.h"

namespace mdxt {
namespace {

// The gate as the tick computes it: a note read at tick 0 keys off at tick `gate`.
TEST_F(MdxTest, MdxGate) {
  const struct Case {
    const char* name;
    int q, len;
    int options;     // FE 05 bits
    bool dialectB;   // song flag of the dialect-B extensions
    int keyOffTick;  // -1: no key-off by the gate
  } cases[] = {
      {"q 8 full length", 8, 47, 0, false, 48},
      {"q 4", 4, 47, 0, false, 24},
      {"q 1", 1, 47, 0, false, 6},
      {"L 0 lasts one tick", 8, 0, 0, false, 1},
      {"q 0 never keys off", 0, 47, 0, false, -1},
      // Clock gate: L - (255 - q). The prose says 5 ticks before the next event; the next event
      // comes at tick 48, so the algorithm keys off 6 ticks before it.
      {"clock gate q 250", 250, 47, 0, false, 42},
      {"clock gate q 255", 255, 47, 0, false, 47},
      {"clock gate below 1", 9, 47, 0, false, 1},
      {"clock gate fixed maximum", 250, 47, kMdxOptClockMax, false, 6},
      {"sixteenths q 8", 8, 47, kMdxOptSixteenths, false, 24},
      {"sixteenths q 16", 16, 47, kMdxOptSixteenths, false, 48},
      {"dialect B q 9 as q 5", 9, 47, 0, true, 30},
      {"dialect B q 13 as q 7", 13, 47, 0, true, 42},
      {"dialect B q 15 full", 15, 47, 0, true, 48},
      {"dialect B q 16 clamped", 16, 47, 0, true, 48},
  };
  for (const Case& c : cases) {
    SetUp();
    SongFlags = c.dialectB ? kSongFlagDialectB : 0;
    Track t;
    if (c.options) t.Reg(0x05, c.options);
    t.Q(c.q).Note(40, c.len).Rest(100).End();
    ASSERT_EQ(Load(OneTrack(t)), 1) << c.name;
    Run(c.len + 3);
    EXPECT_EQ(Keys(0, true), std::vector<int>{0}) << c.name;
    EXPECT_EQ(OffAfterOn(0), c.keyOffTick) << c.name;
    TearDown();
  }
}

TEST_F(MdxTest, RestAndNoteLengths) {
  ASSERT_EQ(Load(OneTrack(Track().Rest(0).Note(40, 2).Rest(0).Note(41, 0).Note(42, 5).End())), 1);
  Run(10);
  EXPECT_EQ(Keys(0, true), (std::vector<int>{1, 5, 6}));  // rest 0: one tick; note L: L + 1 ticks
}

TEST_F(MdxTest, LegatoTiesTwoNotes) {
  ASSERT_EQ(Load(OneTrack(Track().Legato().Note(40, 3).Note(45, 3).Rest(10).End())), 1);
  Run(12);
  EXPECT_EQ(Keys(0, true), std::vector<int>{0});  // the second note is not keyed on
  EXPECT_EQ(OffAfterOn(0), 8);                  // no key-off between them
  const auto kc = Values(0x28);
  ASSERT_EQ(kc.size(), 2u);                     // only the second note's pitch is written
  EXPECT_EQ(kc[1], 0x3C);
}

TEST_F(MdxTest, KeyOnDelay) {
  ASSERT_EQ(Load(OneTrack(Track().KeyDelay(3).Note(40, 10).End())), 1);
  Run(6);
  EXPECT_EQ(Keys(0, true), std::vector<int>{3});
}

TEST_F(MdxTest, RandomKeyOnWaitIsRepeatable) {
  RandomKeyonWait = 1.0f;
  auto once = [&] {
    SetUp();
    RandomKeyonWait = 1.0f;
    EXPECT_EQ(Load(OneTrack(Track().Note(40, 40).Note(40, 40).Note(40, 40).End())), 1);
    Run(130);
    auto k = Keys(0, true);
    TearDown();
    return k;
  };
  const auto a = once();
  const auto b = once();
  EXPECT_EQ(a, b);  // the random state lives in the work record
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(a[0] > 0 || a[1] > 41 || a[2] > 82);
  RandomKeyonWait = 0.0f;
}

TEST_F(MdxTest, RepeatsPlayBodyAndEscape) {
  for (int mode = 0; mode < 2; mode++) {
    SetUp();
    MdxRepeatMode = mode;
    Track t;
    const size_t body = t.RepeatStart(3);
    t.Note(40, 1);
    const size_t esc = t.RepeatEscape();
    t.Note(50, 1);
    const size_t f5 = t.RepeatEnd(body);
    t.PatchEscape(esc, f5);
    t.Note(60, 1).End();
    Song s = OneTrack(t);
    ASSERT_EQ(Load(s), 1);
    Run(20);
    // A B A B A C: the escape leaves on the third pass.
    EXPECT_EQ(Values(0x28), (std::vector<int>{0x35, 0x42, 0x35, 0x42, 0x35, 0x50})) << mode;
    TearDown();
  }
}

TEST_F(MdxTest, SyncWaitAndSignal) {
  Song s;
  s.tracks.push_back(Track().Voice(0).WaitSync().Note(40, 10).End());
  s.tracks.push_back(Track().Rest(4).SendSync(0).Rest(50).End());
  ASSERT_EQ(Load(s), 1);
  Run(10);
  EXPECT_EQ(Keys(0, true), std::vector<int>{6});  // the tick after the signal

  SetUp();
  Song early;
  early.tracks.push_back(Track().Voice(0).Rest(3).WaitSync().Note(40, 10).End());
  early.tracks.push_back(Track().SendSync(0).Rest(50).End());
  ASSERT_EQ(Load(early), 1);
  Run(10);
  EXPECT_EQ(Keys(0, true), std::vector<int>{5});  // the stored signal releases the wait at once
}

TEST_F(MdxTest, SongEndsWhenAllTracksEnd) {
  ASSERT_EQ(Load(OneTrack(Track().Note(40, 3).End())), 1);
  const uint32_t period = W()->Head.TickPeriod;
  int played = Run(100);
  // All tracks have ended by tick 4; the release grace of the PCM tracks (500 ms, 14 ms a tick)
  // runs out at tick 35.
  EXPECT_EQ(played, 35);
  EXPECT_EQ(W()->Head.EndFlag, 1);
  EXPECT_EQ(W()->Head.SongTime, static_cast<int64_t>(played) * period);  // the end tick adds nothing
  EXPECT_EQ(MdxTick(), 0);
  EXPECT_EQ(MdxTick(), 0);
}

// FM tracks that never select a voice keep the release rate 15 the song start writes on every
// channel: they ring for 100 ms at most and do not hold the song's end, whether they play notes or
// not and whether the song has a voice table or not.
TEST_F(MdxTest, FmTracksWithoutAVoiceDoNotHoldTheEnd) {
  for (bool voiceTable : {true, false}) {
    SetUp();
    Song s;
    if (!voiceTable) s.voices.clear();
    s.tracks.push_back(Track().Note(40, 3).End());
    for (int i = 1; i < 16; i++) s.tracks.push_back(Track().End());
    ASSERT_EQ(Load(s), 1) << voiceTable;
    EXPECT_EQ(Run(100), 35) << voiceTable;  // the PCM tracks' grace of 500 ms, as with a voice
    EXPECT_EQ(W()->Head.EndFlag, 1) << voiceTable;
    EXPECT_EQ(W()->Head.FadeRate, 0) << voiceTable;
    TearDown();
  }
}

TEST_F(MdxTest, EndlessReleaseEndsByFade) {
  Song s = OneTrack(Track().Note(40, 3).End());
  s.voices = {VoiceRecord(0, 0x3A, 0)};  // RR 0: the release never ends
  FadeEndLevel = 4;
  ASSERT_EQ(Load(s), 1);
  const int played = Run(2000);
  EXPECT_EQ(W()->GraceMs, -1);
  EXPECT_EQ(W()->Head.FadeRate, 255);
  EXPECT_GE(W()->Head.FadeAcc / 2048, 4);
  EXPECT_LT(played, 2000);
  EXPECT_GT(played, 30);
}

TEST_F(MdxTest, LoopCounterCountsJumpsAndFades) {
  Track t;
  t.Voice(0);
  const size_t top = t.Here();
  t.Note(40, 3).JumpTo(top);
  Song s;
  s.tracks.push_back(t);
  ASSERT_EQ(Load(s), 1);
  // Loop results as the pre-scan leaves them: track 0 loops at its start every 4 ticks.
  MdxSongInfo.LoopTrack = 0;
  MdxSongInfo.LoopAddr = MdxSongInfo.TrackStart[0];
  MdxSongInfo.LoopTick = 0;
  MdxSongInfo.PassLength = 4 * static_cast<int64_t>(W()->Head.TickPeriod);
  LoopCount = 2;
  Run(5);  // the jump of tick 4 ends pass 1
  EXPECT_EQ(W()->F1Count, 32);
  EXPECT_EQ(W()->Head.LoopsLeft, 1);
  EXPECT_EQ(W()->Head.FadeRate, 0);
  Run(4);  // the jump of tick 8 ends pass 2, at the song time of pass + loop length: no fade yet
  EXPECT_EQ(W()->Head.LoopsLeft, 2);
  EXPECT_EQ(W()->Head.FadeRate, 0);
  Run(1);  // LoopCount reached, and the song time is past the loops
  EXPECT_EQ(W()->Head.FadeRate, 255);
  EXPECT_EQ(MdxSongInfo.FadeStartTime, 9 * static_cast<int64_t>(W()->Head.TickPeriod));
  EXPECT_LT(Run(5000), 5000);  // the fade ends the song
}

TEST_F(MdxTest, SeekReplayKeepsKeyAndPanOffTheChip) {
  ASSERT_EQ(Load(OneTrack(Track().Reg(0x20, 0xC7).Note(40, 3).Reg(0x08, 0x7F).Rest(10).End())), 1);
  LiveFlag = 0;
  Run(8);
  for (auto& w : gWrites) EXPECT_TRUE(w.reg != 0x08 && (w.reg < 0x20 || w.reg > 0x27)) << w.reg;
  EXPECT_EQ(W()->OpmMirror[0x20], 0xC0 | 0x3A);  // FE 20's pan with the voice's FB/CON
  EXPECT_EQ(W()->OpmMirror[0x08] & 0x78, 0x78);
}

}  // namespace
}  // namespace mdxt
