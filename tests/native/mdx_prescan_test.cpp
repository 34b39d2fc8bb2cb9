// MDX pre-scan: length and loop point against what the player does, repeats, endless repeats, the
// bounds of songs that never end, the PCM sample callback, the song flags, and the loop bookkeeping
// of playback that reads the scan's results.
#include <algorithm>
#include <string>

#include "tests/native/mdx_fixture.h"

namespace mdxt {
namespace {

constexpr int64_t kPeriod = 143360;  // TB 200

struct Sample {
  int32_t index, type, vol;
  bool operator==(const Sample& o) const { return index == o.index && type == o.type && vol == o.vol; }
};
std::vector<Sample> gSamples;
void RecordSample(int32_t index, int32_t type, int32_t vol) { gSamples.push_back({index, type, vol}); }

class MdxScanTest : public MdxTest {
 protected:
  void SetUp() override {
    MdxTest::SetUp();
    LengthFadeMs = 3000;
    PCM8PPMM = 0;
    MdxPdxLoadFn = nullptr;
    NoPdxLoad = 0;
    gSamples.clear();
  }
  void TearDown() override {
    MdxTest::TearDown();
    LengthFadeMs = 3000;
    PCM8PPMM = 0;
  }
  // Opens the song through the song load's open, which runs the pre-scan; then starts playback.
  int LoadScan(const Song& s) {
    image_ = s.Build();
    const int r = MdxLoad(image_.data(), static_cast<uint32_t>(image_.size()));
    if (r) MdxInit();
    gWrites.clear();
    return r;
  }
  int64_t Scan(const Song& s, PdxSampleTypeFnT cb = nullptr) {
    image_ = s.Build();
    EXPECT_EQ(MdxOpen(image_.data(), static_cast<uint32_t>(image_.size())), 1);
    return MdxPrescan(cb);
  }
  // Song time at which each track first reached F1 or its end during play (-1: never).
  std::vector<int64_t> PlayReach(int ticks) {
    std::vector<int64_t> r(kMdxTracks, -1);
    for (int k = 0; k < ticks; k++) {
      const int64_t now = W()->Head.SongTime;
      const bool go = MdxTick();
      for (int i = 0; i < kMdxTracks; i++) {
        if (r[i] < 0 && (W()->Track[i].EndState & 1)) r[i] = now;
      }
      if (!go) break;
    }
    return r;
  }
  uint32_t Start(int track) const { return MdxSongInfo.TrackStart[track]; }
};

// Repeat body x n; with escape, the part after the F4 is left out on the last pass.
Track Repeat(int n, const Track& a, const Track* b = nullptr) {
  Track t;
  const size_t body = t.RepeatStart(n);
  t.Raw(a.b);
  size_t esc = 0;
  if (b) {
    esc = t.RepeatEscape();
    t.Raw(b->b);
  }
  const size_t f5 = t.RepeatEnd(body);
  if (b) t.PatchEscape(esc, f5);
  return t;
}

// The pass length the scan finds is the time at which the player's last sounding track first
// reaches its end or loop; the tracks of each song all sound.
TEST_F(MdxScanTest, PassLengthMatchesPlay) {
  const Track n1 = Track().Note(40, 1);
  const Track n0 = Track().Note(41, 0);
  const Track inner = Repeat(3, n1);
  Track outer;
  {
    Track body = inner;
    body.Note(42, 0);
    outer = Repeat(2, body);
  }
  Track looped;
  looped.Note(40, 3);
  const size_t top = looped.Here();
  looped.Note(41, 7).JumpTo(top);
  Track sync0 = Track().Note(40, 2).WaitSync().Note(40, 5).End();
  Track sync1 = Track().Note(40, 6).SendSync(0).Note(40, 1).End();
  Track sync2 = Track().Note(40, 1).WaitSync().Note(40, 3).End();
  constexpr int kData = 1, kStack = 2, kBoth = 3;  // repeat modes a case runs in
  const struct Case {
    const char* name;
    std::vector<Track> tracks;
    int modes = kBoth;
  } cases[] = {
      {"tracks of different lengths", {Track().Note(40, 3).End(), Track().Note(40, 20).Rest(4).End(),
                                       Track().Note(40, 9).End()}},
      {"repeat x3", {Track(Repeat(3, n1)).End()}},
      {"repeat with escape", {Track(Repeat(3, n1, &n0)).Note(43, 2).End()}},
      {"escape on the only pass", {Track(Repeat(1, n1, &n0)).Note(43, 2).End()}},
      {"nested repeats", {Track(outer).End(), Track().Note(40, 3).End()}},
      {"repeat count 0 in stack mode: 256 passes", {Track(Repeat(0, n0)).Note(40, 0).End()}, kStack},
      {"endless repeat before the end", {Track(Repeat(0, n0)).End(), Track().Note(40, 9).End()}, kBoth},
      {"tempo change by another track", {Track().Note(40, 30).End(), Track().Rest(5).Tempo(100).Note(40, 3).End()}},
      {"timer A", {Track().Reg(0x10, 0xF0).Note(40, 3).Reg(0x11, 2).Note(40, 3).End()}},
      {"loop", {looped, Track().Note(40, 1).End()}},
      {"sync from a later track", {sync0, sync1}},
      {"sync from an earlier track", {Track().Note(40, 4).SendSync(1).Note(40, 1).End(), sync2}},
      {"note without new pitch", {Track().Raw({0xE7, 0x05, 0x09}).Note(40, 2).End()}},
      {"explicit-pitch note", {Track().Raw({0xEC, 0x10, 0x01, 0x12, 0x34, 0x07}).Note(40, 1).End()}},
      {"all tracks sent to the end", {Track().Note(40, 9).Note(40, 9).End(),
                                      Track().Note(40, 3).Raw({0xE0, 0x80}).Note(40, 50).End()}},
      {"jump out of the song", {Track().Note(40, 3).Raw({0xF1, 0x7F, 0x00}), Track().Note(40, 1).End()}},
  };
  for (const Case& c : cases) {
    for (int mode = 0; mode < 2; mode++) {
      if (!(c.modes & (mode ? kStack : kData))) continue;
      SetUp();
      MdxRepeatMode = mode;
      Song s;
      s.tracks = c.tracks;
      s.tracks[0].b.insert(s.tracks[0].b.begin(), {0xFD, 0x00});
      ASSERT_EQ(LoadScan(s), 1) << c.name;
      const int64_t pass = MdxSongInfo.PassLength;
      const auto reach = PlayReach(800);
      int64_t latest = -1;
      for (size_t i = 0; i < c.tracks.size(); i++) {
        ASSERT_GE(reach[i], 0) << c.name << " track " << i;
        latest = std::max(latest, reach[i]);
      }
      EXPECT_EQ(pass, latest) << c.name << " mode " << mode;
      TearDown();
    }
  }
}

TEST_F(MdxScanTest, SongWithoutLoop) {
  Song s;
  s.tracks = {Track().Voice(0).Note(40, 3).End(), Track().Note(40, 9).End(),
              Track().Rest(100).Rest(100).End()};  // silent and longest: not the length
  EXPECT_EQ(Scan(s), 30000000);
  EXPECT_EQ(MdxSongInfo.LoopTrack, -1);
  EXPECT_EQ(MdxSongInfo.PassLength, 10 * kPeriod);
  for (int i = 0; i < kMdxTracks; i++) EXPECT_EQ(W()->Cursor[i], Start(i)) << i;
}

TEST_F(MdxScanTest, SilentSongTakesItsLongestTrack) {
  Song s;
  s.tracks = {Track().Rest(7).End(), Track().Rest(2).End()};
  Scan(s);
  EXPECT_EQ(MdxSongInfo.PassLength, 8 * kPeriod);
}

TEST_F(MdxScanTest, LoopPointOfTheLastTrackToLoop) {
  LengthFadeMs = 1500;
  Song s;
  Track a;  // loops every 4 ticks from tick 2
  a.Voice(0).Note(40, 1);
  const size_t aTop = a.Here();
  a.Note(41, 3).JumpTo(aTop);
  Track b;  // intro of 4 ticks, then a loop of 8 ticks
  b.Note(40, 3);
  const size_t bTop = b.Here();
  b.Note(41, 7).JumpTo(bTop);
  s.tracks = {a, b, Track().Note(40, 5).End()};
  EXPECT_EQ(Scan(s), 15000000);
  EXPECT_EQ(MdxSongInfo.FadeLead, 15000000);
  EXPECT_EQ(MdxSongInfo.LoopTrack, 1);
  EXPECT_EQ(MdxSongInfo.LoopAddr, Start(1) + bTop);
  EXPECT_EQ(MdxSongInfo.LoopTick, 12u);
  EXPECT_EQ(MdxSongInfo.PassLength, 12 * kPeriod);
  for (int i = 0; i < kMdxTracks; i++) EXPECT_EQ(MdxSongInfo.PrescanMark[i], 0);
}

TEST_F(MdxScanTest, LoopRecordedAfterTheLastTrackEnds) {
  // The last track to reach ends; the looping track's next jump gives the loop point.
  Song s;
  Track a;
  a.Voice(0);
  const size_t top = a.Here();
  a.Note(41, 4).JumpTo(top);
  s.tracks = {a, Track().Note(40, 11).End()};
  Scan(s);
  EXPECT_EQ(MdxSongInfo.LoopTrack, 0);
  EXPECT_EQ(MdxSongInfo.LoopAddr, Start(0) + top);
  EXPECT_EQ(MdxSongInfo.LoopTick, 15u);
  EXPECT_EQ(MdxSongInfo.PassLength, 12 * kPeriod);
  // With a loop point the player counts the loops and fades out after LoopCount of them.
  LoopCount = 2;
  LengthFadeMs = 0;
  MdxPrescan(nullptr);
  MdxInit();
  EXPECT_LT(Run(5000), 5000);
  EXPECT_GE(W()->Head.LoopsLeft, 2);
  // The jumps of ticks 15 and 20 end passes 1 and 2; the fade waits for pass + loop length (24).
  EXPECT_EQ(MdxSongInfo.FadeStartTime, 25 * kPeriod);
}

TEST_F(MdxScanTest, EndlessRepeatBecomesTheLoop) {
  for (int count : {0, 255}) {
    SetUp();
    Track t;
    t.Voice(0).Note(40, 1);
    const size_t body = t.RepeatStart(count);
    t.Note(41, 3);
    t.RepeatEnd(body);
    t.End();
    Song s;
    s.tracks = {t};
    Scan(s);
    const uint32_t at = Start(0) + static_cast<uint32_t>(body);
    EXPECT_EQ(MdxSongInfo.PrescanMark[0], 1) << count;
    EXPECT_EQ(MdxSongInfo.LoopTrack, 0);
    EXPECT_EQ(MdxSongInfo.LoopAddr, at);
    EXPECT_EQ(MdxSongInfo.LoopTick, 6u);
    EXPECT_EQ(MdxSongInfo.PassLength, 6 * kPeriod);
    EXPECT_EQ(image_[at - 2], 1);  // count and counter written into the song
    EXPECT_EQ(image_[at - 1], 1);
    // Played, the F1 00 after it never ends the track.
    MdxInit();
    gWrites.clear();
    EXPECT_EQ(Run(400), 400);
    EXPECT_GE(Keys(0, true).size(), 90u);
    EXPECT_EQ(MdxSongInfo.LoopReached, 1);
    TearDown();
  }
}

TEST_F(MdxScanTest, RepeatEditsOtherwiseLeaveTheSongAlone) {
  Song s;
  s.tracks = {Track(Repeat(3, Track().Note(40, 1))).End()};
  image_ = s.Build();
  const Bytes before = image_;
  ASSERT_EQ(MdxOpen(image_.data(), static_cast<uint32_t>(image_.size())), 1);
  MdxPrescan(nullptr);
  EXPECT_EQ(image_, before);
  EXPECT_EQ(MdxSongInfo.PassLength, 6 * kPeriod);
}

TEST_F(MdxScanTest, NeverEndingSongsStop) {
  // Repeats nested three deep: far beyond the bound of ten hours.
  {
    Track t = Repeat(255, Repeat(255, Repeat(255, Track().Note(40, 255))));
    Song s;
    s.tracks = {t.End()};
    Scan(s);
    EXPECT_EQ(MdxSongInfo.PassLength, kMdxPrescanMaxTime);
    EXPECT_EQ(MdxSongInfo.LoopTrack, -1);
  }
  // A repeat end without its start whose counter stays 0: the read budget stops the scan.
  {
    SetUp();
    Song s;
    Track t;
    t.Rest(0);
    const size_t body = t.Here();
    t.Note(40, 0);
    t.RepeatEnd(body);
    s.tracks = {t};
    Scan(s);
    EXPECT_EQ(MdxSongInfo.LoopTrack, -1);
    EXPECT_GT(MdxSongInfo.PassLength, 100000 * kPeriod);
    EXPECT_LT(MdxSongInfo.PassLength, kMdxPrescanMaxTime);
    TearDown();
  }
  // A body that skips 65536 bytes and comes back through repeat ends inside the skipped bytes:
  // the bytes skipped count against the budget.
  {
    SetUp();
    Song s;
    s.voicesFirst = true;
    Track t;
    t.b.assign(65545, 0x00);  // byte 0: the counter (0) before the body at 1
    t.b[1] = 0x80 + 40;
    t.b[3] = 0xE0, t.b[4] = 0x0E, t.b[5] = 0x00;
    auto f5 = [&](size_t at, size_t to) {
      const Bytes r = Track::Rel(at + 1, to);
      t.b[at] = 0xF5, t.b[at + 1] = r[0], t.b[at + 2] = r[1];
    };
    f5(30000, 1);
    f5(60000, 30000);
    f5(65542, 60000);
    s.tracks = {t};
    Scan(s);
    EXPECT_EQ(MdxSongInfo.LoopTrack, -1);
    EXPECT_GT(MdxSongInfo.PassLength, 0);
    EXPECT_LT(MdxSongInfo.PassLength, 1000 * kPeriod);
    TearDown();
  }
  // A track that waits for a signal nobody sends: the scan ends with the other tracks.
  {
    SetUp();
    Song s;
    s.tracks = {Track().Note(40, 4).WaitSync().Note(40, 1).End(), Track().Note(40, 9).End()};
    Scan(s);
    EXPECT_EQ(MdxSongInfo.LoopTrack, -1);
    EXPECT_EQ(MdxSongInfo.PassLength, 10 * kPeriod);
    TearDown();
  }
  // In song-data mode a repeat of count 0 that is not followed by the end never ends.
  {
    SetUp();
    MdxRepeatMode = 0;
    Song s;
    s.tracks = {Track(Repeat(0, Track().Note(40, 1))).Note(40, 1).End(), Track().Note(40, 20).End()};
    Scan(s);
    EXPECT_EQ(MdxSongInfo.LoopTrack, -1);
    EXPECT_EQ(MdxSongInfo.PassLength, 21 * kPeriod);
    TearDown();
  }
}

TEST_F(MdxScanTest, FadeCommandEndsTheScan) {
  FadeEndLevel = 2;
  Song s;  // E7 01 m: fade rate 256 - 56 = 200; level 2 (4096) is reached in the 21st tick
  s.tracks = {Track().Voice(0).Note(40, 3).Raw({0xE7, 0x01, 56}).Note(40, 100).End()};
  Scan(s);
  EXPECT_EQ(MdxSongInfo.PassLength, (4 + 20) * kPeriod);
  EXPECT_EQ(MdxSongInfo.LoopTrack, -1);
}

TEST_F(MdxScanTest, PcmNotesTellTheirSamples) {
  const struct Case {
    const char* name;
    Bytes cmds;
    int xflags, pcm8ppmm;
    std::vector<Sample> want;
    uint32_t flags;
  } cases[] = {
      {"defaults", {0x85, 0}, 0, 0, {{5, 5, 8}}, 0},
      {"bank and rate", {0xFD, 2, 0xED, 3, 0x8A, 0}, 0, 0, {{2 * 96 + 10, 4, 8}}, 0},
      {"rate index of 58 and above", {0xED, 63, 0x81, 0}, 0, 0, {{1, 8, 8}}, 0},
      {"PCM8 volume", {0xE8, 0xFB, 12, 0xED, 9, 0x81, 0}, 0, 0, {{1, 10, 12}}, 0x02 | 0x04 | 0x08},
      {"PCM8 attenuation", {0xE8, 0xFB, 0x90, 0x81, 0}, 0, 0, {{1, 5, 10}}, 0x04 | 0x08},
      {"PCM8 volume steps", {0xE8, 0xFB, 7, 0xF9, 0xF9, 0x81, 0}, 0, 0, {{1, 5, 9}}, 0x04 | 0x08},
      {"attenuation off the table", {0xE8, 0xFB, 0xC0, 0x81, 0}, 0, 0, {{1, 5, 0}}, 0x04},
      {"attenuation off the table muted", {0xE8, 0xFB, 0xC0, 0x81, 0}, 0x40, 0, {}, 0x04},
      {"PCM8PPMM fixes the index", {0xE8, 0xFB, 12, 0x81, 0}, 0, 1, {{1, 5, 8}}, 0x04},
      {"empty bank still told", {0xFD, 255, 0xDF, 0}, 0, 0, {{255 * 96 + 95, 5, 8}}, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    MdxFlags = 55 | c.xflags;
    PCM8PPMM = c.pcm8ppmm;
    Song s;
    for (int i = 0; i < 8; i++) s.tracks.push_back(Track().Note(40, 0).End());  // FM: not told
    s.tracks.push_back(Track().Raw(c.cmds).End());
    Scan(s, RecordSample);
    EXPECT_EQ(gSamples, c.want) << c.name;
    EXPECT_EQ(SongFlags, c.flags) << c.name;
    TearDown();
  }
}

TEST_F(MdxScanTest, SongFlags) {
  const struct Case {
    const char* name;
    Bytes cmds;
    int xflags;
    uint32_t want;
  } cases[] = {
      {"dialect B by E6", {0xE6, 0x02, 0x01}, 0, kSongFlagDialectB},
      {"dialect B cleared by /X 0x08", {0xE6, 0x02, 0x01}, 0x08, 0},
      {"dialect B by a pseudo-register", {0xFE, 0x05, 0x01}, 0, kSongFlagDialectB},
      {"fade is not dialect B", {0xE7, 0x01, 0x10}, 0, 0},
      {"dialect A by E1", {0xE1, 0x80}, 0, kSongFlagDialectA},
      {"dialect A by E6 80", {0xE6, 0x80}, 0, kSongFlagDialectA},
      {"E0", {0xE0, 0x0A}, 0, kSongFlagE0},
      {"PCM8", {0xE8}, 0, kSongFlagPcm8},
  };
  for (const Case& c : cases) {
    SetUp();
    MdxFlags = 55 | c.xflags;
    SongFlags = kSongFlagQvk | 0x80 | kSongFlagPcm8;  // only the QVK bit survives the scan
    Song s;
    Track t;
    t.Raw(c.cmds).Note(40, 0).End();
    s.tracks = {t};
    Scan(s);
    EXPECT_EQ(SongFlags, c.want | kSongFlagQvk) << c.name;
    EXPECT_EQ(MdxSongInfo.PassLength, kPeriod) << c.name;  // the arguments were skipped right
    TearDown();
  }
}

TEST_F(MdxScanTest, DialectAFormOfE6Skipped) {
  // In dialect A, E6 takes a wave byte and two words: the note after it is at the right place.
  Song s;
  s.tracks = {Track().Raw({0xE1, 0x80, 0xE6, 0x02, 0x01, 0x00, 0x01, 0x00}).Note(40, 4).End()};
  Scan(s);
  EXPECT_EQ(MdxSongInfo.PassLength, 5 * kPeriod);
  EXPECT_EQ(SongFlags, kSongFlagDialectA);
}

TEST_F(MdxScanTest, LoadRunsThePdxLoaderOrTheScan) {
  static int calls;
  static std::string name;
  calls = 0;
  MdxPdxLoadFn = [](const char* n) {
    calls++;
    name = n;
    MdxPrescan(nullptr);
    return 1;
  };
  Song s = OneTrack(Track().Note(40, 3).End());
  s.pdx = "BANK";
  ASSERT_EQ(LoadScan(s), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(name, "BANK");
  NoPdxLoad = 1;  // no bank: the scan still runs
  MdxSongInfo.PassLength = 0;
  ASSERT_EQ(LoadScan(s), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(MdxSongInfo.PassLength, 4 * kPeriod);
  MdxPdxLoadFn = nullptr;
  image_ = {1, 2, 3};
  EXPECT_EQ(MdxLoad(image_.data(), 3), 0);
}

// Playback after the scan: the loop is reached when the loop track first passes the loop point;
// after LoopCount passes the fade starts at fade lead + pass + (LoopCount - 1) x loop length.
TEST_F(MdxScanTest, LoopBookkeepingDuringPlay) {
  for (int lead : {0, 3000}) {
    SetUp();
    LengthFadeMs = lead;
    LoopCount = 2;
    Track t;
    t.Voice(0).Note(40, 3);
    const size_t top = t.Here();
    t.Note(41, 7).JumpTo(top);
    Song s;
    s.tracks = {t, Track().Note(40, 1).End()};
    ASSERT_EQ(LoadScan(s), 1);
    ASSERT_EQ(MdxSongInfo.LoopTrack, 0);
    ASSERT_EQ(MdxSongInfo.PassLength, 12 * kPeriod);
    EXPECT_EQ(MdxSongInfo.LoopReached, 0);
    Run(4);
    EXPECT_EQ(MdxSongInfo.LoopReached, 0);
    Run(1);
    EXPECT_EQ(MdxSongInfo.LoopReached, 1);
    EXPECT_EQ(MdxSongInfo.LoopReachedTime, 4 * kPeriod);
    EXPECT_EQ(MdxSongInfo.LoopReachedTick, 4u);
    // Loop length 8 ticks; LoopCount is reached at the jump of tick 20, the end of pass 2, so the
    // fade waits for the first tick past the bound.
    const int64_t at = int64_t{lead} * 10000 + 12 * kPeriod + 8 * kPeriod;
    const int64_t startTick = (at / kPeriod) + 1;
    Run(static_cast<int>(startTick) - 5);
    EXPECT_EQ(W()->Head.FadeRate, 0) << lead;
    Run(1);
    EXPECT_EQ(W()->Head.FadeRate, 255) << lead;
    EXPECT_EQ(MdxSongInfo.FadeStartTime, startTick * kPeriod) << lead;
    EXPECT_LT(Run(5000), 5000);
    TearDown();
  }
}

// A track with an intro of `intro` ticks, then a loop of `loop` ticks (notes of at most 256 ticks).
Track Looping(int intro, int loop, int tb = 200) {
  Track t;
  if (tb != 200) t.Tempo(tb);
  t.Voice(0).Note(40, intro - 1);
  const size_t top = t.Here();
  for (int left = loop; left > 0; left -= 256) t.Note(41, std::min(left, 256) - 1);
  t.JumpTo(top);
  return t;
}
Track Silent(int ticks) { return Track().Rest(ticks - 1).End(); }

// Whatever the order in which the tracks reach their jumps, the head's loop counter reaches n with
// the jump that ends pass n; with LoopCount n the fade starts at the first tick past fade lead +
// pass length + (n - 1) x loop length, and the song ends when the fade is done. The loop fixtures
// with loops of minutes check the bound beyond 2^31 units (about 215 s).
TEST_F(MdxScanTest, LoopCountEndsAtPassN) {
  const struct Case {
    const char* name;
    std::vector<Track> tracks;
    int tb;
    int loopTrack, firstJump, loop;  // ticks
    int leadMs;
    std::vector<int> counts;
  } cases[] = {
      {"all tracks jump in one tick", {Looping(4, 8), Looping(4, 8), Looping(4, 8)}, 200, 2, 12, 8, 50, {1, 2, 3}},
      // Track 1 reached its jump first; at tick 16 the loop track 0 jumps, then track 1 again.
      {"loop track jumps first", {Looping(8, 8), Looping(4, 4)}, 200, 0, 16, 8, 50, {1, 2, 3}},
      {"one looping track, silent others", {Silent(7), Looping(2, 6), Silent(4)}, 200, 1, 8, 6, 50, {1, 2, 3}},
      {"130 s loop", {Looping(10, 1984, 0)}, 0, 0, 1994, 1984, 3000, {3}},
      {"220 s loop", {Looping(10, 3357, 0)}, 0, 0, 3367, 3357, 3000, {3}},
  };
  // FadeSpeed 1 adds 255 a tick from the start tick on; FadeEndLevel 127 ends the song on the tick
  // the accumulator reaches 127 x 2048.
  const int fadeTicks = (127 * 2048 + 254) / 255;
  for (const Case& c : cases) {
    for (int n : c.counts) {
      SetUp();
      LengthFadeMs = c.leadMs;
      LoopCount = n;
      Song song;
      song.tracks = c.tracks;
      ASSERT_EQ(LoadScan(song), 1) << c.name;
      const int64_t period = MdxTempoPeriod(c.tb);
      EXPECT_EQ(MdxSongInfo.LoopTrack, c.loopTrack) << c.name;
      EXPECT_EQ(MdxSongInfo.PassLength, c.firstJump * period) << c.name;
      std::vector<int> passEnds;  // tick at which the counter reached 1, 2, ...
      int played = 0;
      while (played < 100000 && MdxTick()) {
        while (W()->Head.LoopsLeft > passEnds.size()) passEnds.push_back(played);
        played++;
      }
      const std::string at = std::string(c.name) + ", LoopCount " + std::to_string(n);
      EXPECT_EQ(MdxSongInfo.LoopReachedTime, (c.firstJump - c.loop) * period) << at;
      ASSERT_GE(passEnds.size(), static_cast<size_t>(n)) << at;
      for (int m = 1; m <= n; m++) EXPECT_EQ(passEnds[m - 1], c.firstJump + (m - 1) * c.loop) << at << ", pass " << m;
      const int64_t bound = int64_t{c.leadMs} * 10000 + (c.firstJump + int64_t{n - 1} * c.loop) * period;
      const int64_t fadeTick = bound / period + 1;
      EXPECT_EQ(MdxSongInfo.FadeStartTime, fadeTick * period) << at;
      EXPECT_EQ(played, fadeTick + fadeTicks - 1) << at;
      TearDown();
    }
  }
}

}  // namespace
}  // namespace mdxt
