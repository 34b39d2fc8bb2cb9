// Register-log tick frame with a stand-in player whose every byte is one tick: the loop-end fade
// time, the ringing time after the data end, the end by fade level and the timer re-arm.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cfg.h"
#include "engine/songwork.h"
#include "fm/logframe.h"

namespace {

struct FakeLog {
  uint32_t Cursor, End;
  int32_t Countdown;
  uint32_t Flags, SetFlags;
  uint8_t Mirror[256];
  int Commands;
};
FakeLog F;
std::vector<std::pair<int, int>> Writes;

void OneByteCommands() {
  if (F.Cursor >= F.End) {
    LogFrameDataEnd(&F.Cursor);
    return;
  }
  LogFrameBeforeCmd(F.Cursor);
  F.Cursor++;
  F.Commands++;
  F.Flags |= F.SetFlags;
}
void Record(int32_t r, int32_t d) { Writes.emplace_back(r, d); }

LogFrameOps Ops() {
  return LogFrameOps{OneByteCommands, nullptr, nullptr, Record, 0x10, 0x11, 0x12, 0x14, 0x80, false, false};
}

class LogFrame : public ::testing::Test {
 protected:
  SongWorkHead head{};
  void SetUp() override {
    SongWork = &head;
    F = FakeLog{};
    Writes.clear();
    LoopCount = 0;
    FadeSpeed = 1;
    FadeEndLevel = 127;
    LogSong = LogSongRec{};
    LogSong.LoopAddr = kLogNoPos;
    LogFrameReset();
  }
  void TearDown() override { SongWork = nullptr; }
  int Tick() {
    LogFrameOps ops = Ops();
    LogFrameVars v{&F.Cursor, F.End, &F.Countdown, &F.Flags, F.Mirror, false};
    return LogFrameTick(ops, v);
  }
};

constexpr int64_t kSecond = 10000000;

TEST_F(LogFrame, LoopEndFadeStartsAfterTheCountedLoopsAndTheFadeLength) {
  // 60 s song, loop from 20 s, fade length 3 s, two loops: 60 + 3 + 1 x 40 = 103 s.
  head.TickPeriod = kSecond;
  F.End = 60;
  LogSong.LoopAddr = 20;
  LogSong.LoopValue = 20;
  LogSong.SongLength = 60 * kSecond;
  LogSong.FadeLength = 3 * kSecond;
  LoopCount = 2;
  for (int i = 0; i < 200 && head.FadeRate == 0; i++) ASSERT_EQ(Tick(), 1);
  EXPECT_EQ(LogSong.LoopTime, 20 * kSecond);
  EXPECT_EQ(LogSong.FadeStartTime, 103 * kSecond);
  EXPECT_EQ(head.FadeRate, 255);
  EXPECT_EQ(head.LoopsLeft, 2);
}

TEST_F(LogFrame, SongWithoutLoopRingsForTheHoldTimeAfterTheDataEnd) {
  head.TickPeriod = 166666;  // 60 Hz: 16.67 ms per tick
  F.End = 3;
  int playing = 0;
  while (playing < 1000 && Tick()) playing++;
  EXPECT_EQ(F.Commands, 3);
  // 500 ms from the tick that met the data end, then the end; the last tick is not counted.
  EXPECT_EQ(playing - 3, 29);
  EXPECT_EQ(head.SongTime, static_cast<int64_t>(playing) * head.TickPeriod);
  EXPECT_EQ(head.EndFlag, 1);
  EXPECT_EQ(Tick(), 0);  // stays over
}

TEST_F(LogFrame, FadeLevelAtTheEndLevelEndsTheSongWithDataLeft) {
  head.TickPeriod = 166666;
  F.End = 100;
  head.FadeRate = kLogFadeFull;
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(head.EndFlag, 1);
  EXPECT_EQ(head.SongTime, 0);
  EXPECT_EQ(head.FadeLevel, 127);
}

TEST_F(LogFrame, TimerRearm) {
  struct Case {
    uint32_t Saved, Written;
    uint8_t CtlMirror;
    std::vector<std::pair<int, int>> Expect;
  };
  const std::vector<Case> cases = {
      // Timer A registers written without the control register: still re-armed with 0x35.
      {0, kLogTimerA, 0, {{0x10, 0xAB}, {0x11, 0x02}, {0x14, 0x35}}},
      // The log wrote timer B and the control register itself: nothing to do.
      {kLogTimerA, kLogTimerB | kLogTimerCtl, 0, {}},
      // Nothing written this tick: the saved flags decide.
      {kLogTimerA | kLogTimerB, 0, 0, {{0x10, 0xAB}, {0x11, 0x02}, {0x12, 0xC8}, {0x14, 0x3F}}},
      {0, 0, 0, {{0x14, 0x30}}},
      // The mode bits of the control register stay; the flag and load bits are the re-arm's.
      {kLogTimerA | kLogTimerB, 0, 0x8F, {{0x10, 0xAB}, {0x11, 0x02}, {0x12, 0xC8}, {0x14, 0xBF}}},
      {0, 0, 0xC5, {{0x14, 0xB0}}},
  };
  for (const Case& c : cases) {
    SetUp();
    head.TickPeriod = 166666;
    F.End = 10;
    F.Mirror[0x10] = 0xAB;
    F.Mirror[0x11] = 0x02;
    F.Mirror[0x12] = 0xC8;
    F.Mirror[0x14] = c.CtlMirror;
    F.Flags = c.Saved;
    F.SetFlags = c.Written;
    ASSERT_EQ(Tick(), 1);
    EXPECT_EQ(Writes, c.Expect) << "saved " << c.Saved << " written " << c.Written;
  }
  // OPN players keep the channel 3 mode bits of 0x27.
  SetUp();
  head.TickPeriod = 166666;
  F.End = 10;
  F.Mirror[0x27] = 0xC0;
  LogFrameOps ops{OneByteCommands, nullptr, nullptr, Record, 0x24, 0x25, 0x26, 0x27, 0xC0, false, false};
  LogFrameVars v{&F.Cursor, F.End, &F.Countdown, &F.Flags, F.Mirror, false};
  ASSERT_EQ(LogFrameTick(ops, v), 1);
  EXPECT_EQ(Writes, (std::vector<std::pair<int, int>>{{0x27, 0xF0}}));
}

TEST(LogTimerPeriodTest, OpmTimersAt4MHz) {
  EXPECT_EQ(LogTimerPeriod(1023, 64, 1024, 4000000), 160u);
  EXPECT_EQ(LogTimerPeriod(0, 64, 1024, 4000000), 163840u);
  EXPECT_EQ(LogTimerPeriod(200, 1024, 256, 4000000), 143360u);
  EXPECT_EQ(LogTimerPeriod(255, 1024, 256, 4000000), 2560u);
  EXPECT_EQ(LogTimerPeriod(200, 1024, 256, 0), 0u);  // no clock: no period, no division
}

}  // namespace
