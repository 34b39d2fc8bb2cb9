// The module playback driver: the start's pre-scan (length, loop time, normalisation gain), the
// loop counts and the fade, pause, and seeks through the engine's seek ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "console/mod_play.h"
#include "engine/player.h"
#include "engine/seek.h"
#include "tests/native/mod_player_fixture.h"

namespace modt {
namespace {

constexpr int64_t kStep = 40000;        // one 4 ms engine tick, 100 ns units
constexpr int32_t kRowFrames = 6 * 882;  // speed 6, BPM 125

// An XM of one channel: patterns of 16 rows in the given orders, a sine note on the first row
// of the first pattern (none when silent), and cells to add.
modw::XmSong Song(std::vector<uint8_t> orders, bool silent = false, uint16_t restart = 0) {
  modw::XmSong x;
  x.Channels = 1;
  x.Orders = orders;
  x.Restart = restart;
  const int patterns = *std::max_element(orders.begin(), orders.end()) + 1;
  x.Patterns.assign(static_cast<size_t>(patterns), modw::XmPattern{});
  for (modw::XmPattern& p : x.Patterns) {
    p.Rows = 16;
    p.Cells.assign(16, modw::XmCell{});
  }
  if (!silent) x.Patterns[0].Cells[0] = {49, 1, 0, 0, 0};
  x.Instruments = {modw::XmOneSample(SineSample(32, false, 100))};
  return x;
}

int64_t Steps(int64_t frames) { return (frames + 175) / 176; }

TEST(ModStart, PrescanGivesLengthLoopAndGain) {
  ModPlayer p(modw::WriteXm(Song({0, 1}, false, 1)));
  // the scan ran to the end of both patterns; the length leaves out the last 0.9 s
  // the end of the order list is seen at the start of the last tick
  EXPECT_EQ(ModInfo.Ticks, Steps((32 * 6 - 1) * 882 + 1));
  EXPECT_EQ(ModInfo.SongLength, ModInfo.Ticks * kStep - 9000000);
  // the loop point is the restart position's order, reached at the last tick of the first pattern
  EXPECT_EQ(ModInfo.LoopFlag, 2);
  EXPECT_EQ(ModInfo.LoopTime, Steps((16 * 6 - 1) * 882 + 1) * kStep);
  // full volume at the centre (512 each side) times the sine's peak of 100 x 256
  EXPECT_DOUBLE_EQ(p.S().NormGain, 33554432.0 / (512.0 * 25600));
  EXPECT_EQ(p.S().PeakProduct, 512 * 25600);
  EXPECT_EQ(ModInfo.Channels, 1);
  EXPECT_STREQ(ModInfo.Title, "test module");
  // reset for play afterwards
  EXPECT_EQ(p.S().OrderPos, 0);
  EXPECT_EQ(p.S().AmpFactor, 1024);
  EXPECT_EQ(p.S().DoneFlag, 0);
  EXPECT_EQ(ModMixSet.Started, 1);
}

TEST(ModStart, SilentScanAndOneEntryOrderList) {
  ModPlayer p(modw::WriteXm(Song({0}, true)));
  EXPECT_EQ(p.S().NormGain, 1.0);
  // a song ending at order position 1 is one module tick (882 frames) shorter than the scan
  // (882 frames of 226.757 units: 200,000, give or take the truncation of the product)
  EXPECT_NEAR(static_cast<double>(ModInfo.SongLength), static_cast<double>(ModInfo.Ticks * kStep - 200000), 1);
  EXPECT_EQ(ModInfo.LoopFlag, 0);
  EXPECT_EQ(ModInfo.LoopTime, -1);
}

TEST(ModStart, LoopCountSetsThePasses) {
  struct Case {
    int32_t loops, left;
  } cases[] = {{0, -1}, {1, 0}, {2, 2}, {5, 5}};
  for (const Case& c : cases) {
    PlayerSettings s;
    s.Loops = c.loops;
    ModPlayer p(modw::WriteXm(Song({0})), s);
    EXPECT_EQ(p.S().LoopsLeft, c.left) << c.loops;
  }
}

TEST(ModPlay, OnePassEndsAfterItsTail) {
  // A backward jump at the end of the second pattern: with LoopCount 1 it is ignored, the song
  // runs out and rings for 32 ticks, then the player is done.
  modw::XmSong x = Song({0, 1});
  x.Patterns[1].Cells[15] = {0, 0, 0, 0xB, 0x00};
  ModPlayer p(modw::WriteXm(x));
  int64_t frames = 0, stopped = -1;
  bool silentAfter = true;
  std::vector<int16_t> block(2 * 176);
  while (frames < 60 * 44100) {
    ModRenderBlock(block.data(), 176);
    if (stopped >= 0 && std::count(block.begin(), block.end(), 0) != 2 * 176) silentAfter = false;
    frames += 176;
    if (stopped < 0 && p.S().StopFlag) stopped = frames;
    if (!ModAdvance()) break;
  }
  // the end of the order list is seen at the start of the last tick, then 32 ticks ring on
  const int64_t expect = (32 * 6 - 1) * 882 + 32 * 882;
  EXPECT_GE(stopped, expect);
  EXPECT_LE(stopped, expect + 882 + 176);
  EXPECT_TRUE(silentAfter);
  // the loop count's fade began at the song length and ends the song within its 255 ticks
  EXPECT_EQ(p.S().DoneFlag, 1);
  EXPECT_LE(frames, stopped + 255 * 176);
}

TEST(ModPlay, EndlessLoopKeepsPlaying) {
  PlayerSettings s;
  s.Loops = 0;
  modw::XmSong x = Song({0, 1});
  x.Patterns[1].Cells[15] = {0, 0, 0, 0xB, 0x00};
  ModPlayer p(modw::WriteXm(x), s);
  std::vector<int16_t> out = p.Render(6 * 32 * kRowFrames);  // six passes
  EXPECT_EQ(p.S().DoneFlag, 0);
  EXPECT_EQ(p.W()->Head.FadeRate, 0);
  EXPECT_NE(*std::max_element(out.end() - 2000, out.end()), 0);
}

TEST(ModAdvance, LoopCountFadeStartsAtLengthPlusLoops) {
  struct Case {
    int32_t loops;
    int64_t at;  // song time the fade starts at
  } cases[] = {{1, 100000000}, {2, 160000000}, {3, 220000000}};
  for (const Case& c : cases) {
    ModPlayer p(modw::WriteXm(Song({0})));
    SongWorkHead& h = p.W()->Head;
    ModInfo.SongLength = 100000000;  // 10 s, the loop from 4 s
    ModInfo.LoopTime = 40000000;
    ModInfo.FadeOffset = 0;
    LoopCount = c.loops;
    h.LoopsLeft = static_cast<uint8_t>(c.loops);
    h.SongTime = c.at - 1;
    ModAdvance();
    EXPECT_EQ(h.FadeRate, 0) << c.loops;
    h.SongTime = c.at;
    ModAdvance();
    EXPECT_EQ(h.FadeRate, 255) << c.loops;  // 256 - FadeSpeed
    EXPECT_EQ(ModInfo.FadeStartTime, c.at);
    // fewer passes than the count: no fade yet
    h.FadeRate = 0;
    h.LoopsLeft = static_cast<uint8_t>(c.loops - 1);
    h.SongTime = c.at + 1000000;
    ModAdvance();
    EXPECT_EQ(h.FadeRate, 0);
  }
}

TEST(ModAdvance, FadeRunsOutOverAbout255Ticks) {
  PlayerSettings s;
  s.Loops = 0;
  ModPlayer p(modw::WriteXm(Song({0})), s);
  SongWorkHead& h = p.W()->Head;
  p.Render(4000);
  h.FadeRate = 255;
  std::vector<int16_t> block(2 * 176);
  int ticks = 0;
  int64_t acc = h.FadeAcc;
  double first = 0, last = 1e9;
  bool falling = true;
  while (!p.S().DoneFlag && ticks < 1000) {
    ModRenderBlock(block.data(), 176);
    const double peak = *std::max_element(block.begin(), block.end());
    if (ticks == 0) first = peak;
    if (peak > last + 1) falling = false;
    last = peak;
    ModAdvance();
    EXPECT_EQ(h.FadeAcc - acc, 1020);
    acc = h.FadeAcc;
    ++ticks;
  }
  EXPECT_GT(first, 1000);
  EXPECT_TRUE(falling);
  EXPECT_NEAR(ticks, 255, 3);
}

TEST(ModPlay, PausedPlayerRendersSilenceAndKeepsItsPlace) {
  ModPlayer p(modw::WriteXm(Song({0})));
  p.Render(3000);
  const int64_t time = p.W()->Head.SongTime;
  const int32_t pos = p.Ch(0).SamplePos, row = p.S().Row, tick = p.S().Tick;
  TickStep.store(0);
  std::vector<int16_t> out(2 * 1000, 0x1234);
  ModRenderBlock(out.data(), 1000);
  TickStep.store(1);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 2000);
  EXPECT_EQ(p.W()->Head.SongTime, time);
  EXPECT_EQ(p.Ch(0).SamplePos, pos);
  EXPECT_EQ(std::make_pair(p.S().Row, p.S().Tick), std::make_pair(row, tick));
  out = p.Render(1000);
  EXPECT_NE(*std::max_element(out.begin(), out.end()), 0);
}

TEST(ModSeekEngine, ForwardAndBackLandAtTheTargetAndPlayOn) {
  // 16 patterns of 16 rows: 27 s, through the engine's seek ring of 6-second copies.
  std::vector<uint8_t> orders;
  for (uint8_t k = 0; k < 16; ++k) orders.push_back(k);
  modw::XmSong x = Song(orders);
  for (modw::XmPattern& pat : x.Patterns) pat.Cells[0] = {49, 1, 0, 0, 0};
  const modw::Bytes file = modw::WriteXm(x);
  // straight play: the row and tick of every engine tick
  std::vector<std::pair<int32_t, int32_t>> at;
  {
    ModPlayer p(file);
    for (int k = 0; k < 5000; ++k) {
      p.Render(176);
      at.push_back({p.S().OrderPos * 16 + p.S().Row, p.S().Tick});
    }
  }
  SongWorkFree();
  SongType = kSongXm;
  ModRegister();
  SongWorkSetSeekMinutes(kSongXm, 30);
  ASSERT_EQ(SongWorkAlloc(kSongXm), 1);
  ModWork* w = reinterpret_cast<ModWork*>(SongWork);
  ASSERT_EQ(ModLoad(file.data(), static_cast<uint32_t>(file.size())), 1);
  w->Head.TickPeriod = 40000;
  LoopCount = 1;
  TickStep.store(1);
  ModStart(0, 44100);
  std::vector<int16_t> block(2 * 176);
  auto play = [&](int ticks) {
    int16_t loudest = 0;
    for (int k = 0; k < ticks; ++k) {
      ModRenderBlock(block.data(), 176);
      loudest = std::max(loudest, *std::max_element(block.begin(), block.end()));
      ModAdvance();
    }
    return loudest;
  };
  play(3000);  // 12 s
  for (int64_t target : {int64_t{5000}, int64_t{17000}, int64_t{2000}}) {
    TickStep.store(static_cast<int32_t>(target - SongWork->SongTime / 10000));
    SeekToMs(target);
    TickStep.store(1);
    const int64_t ms = SongWork->SongTime / 10000;
    EXPECT_GE(ms, target);
    EXPECT_LE(ms, target + 4);
    // every tick, played or stepped, advances the song by 176 frames: 39,909 units, rounded
    const size_t k = static_cast<size_t>(SongWork->SongTime / 39909) - 1;
    EXPECT_EQ(std::make_pair(w->Song.OrderPos * 16 + w->Song.Row, w->Song.Tick), at[k]) << target;
    EXPECT_GT(play(500), 1000) << target;  // plays on
  }
  ModUnload();
  SongWorkFree();
  LoopCount = 0;
}

}  // namespace
}  // namespace modt
