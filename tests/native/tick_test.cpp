// Tick dispatch with a fake clock: catch-up allowance, pacing, song end, jumps, pause, A-B repeat,
// the write-timed render hook.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/opm_route.h"

namespace {

uint64_t FakeCounter;  // 100 ns units
uint32_t FakeMs;
int Ticks, TickResult = 1, Closes;
std::vector<int64_t> Seeks;
std::vector<std::pair<int, int>> Writes;
std::vector<int32_t> Pumps;
uint8_t Image[256];

uint64_t ReadCounter() { return FakeCounter; }
uint32_t ReadMs() { return FakeMs; }
int CountTick() {
  Ticks++;
  SongWork->SongTime += SongWork->TickPeriod;
  return TickResult;
}
void CountClose() { Closes++; }
int HasTitle() { return 1; }
void RecordSeek(int64_t ms) {
  Seeks.push_back(ms);
  SongWork->SongTime = ms * 10000;
}
void RecordWrite(int32_t r, int32_t d) { Writes.emplace_back(r, d); }
void RecordPump(int32_t n) { Pumps.push_back(n); }
const uint8_t* ImageNow() { return Image; }

class Tick : public ::testing::Test {
 protected:
  SongWorkHead work{};
  void SetUp() override {
    SongWork = &work;
    work.TickPeriod = 166666;  // 60 ticks per second
    SeqReadCounter = ReadCounter;
    SeqTickCount = ReadMs;
    PlayPostCloseFn = CountClose;
    SongHasTitleFn = HasTitle;
    SeekToMsFn = RecordSeek;
    OpmImageFn = ImageNow;
    SndPumpFn = RecordPump;
    OpmWriteFn = RecordWrite;
    SeqClock = SeqClockRec{10000000.0, 1.0, 10000.0, 0, 0};
    FakeCounter = 0;
    FakeMs = 1000;
    Ticks = Closes = 0;
    TickResult = 1;
    Seeks.clear();
    Writes.clear();
    Pumps.clear();
    for (int i = 0; i < 8; i++) Image[0x20 + i] = static_cast<uint8_t>(0xC0 | i);
    SongType = kSongGym;
    PlayerTable[kSongGym].Tick = CountTick;
    PlayerTable[kSongMdx].Tick = CountTick;
    PlayStarting = false;
    PlayStopping = false;
    KeepRunningAtEnd = 0;
    TickStep.store(1);
    LiveFlag = 1;
    TickResetForStart();
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
  }
  void TearDown() override {
    SongWork = nullptr;
    PlayerTable[kSongGym].Tick = nullptr;
    PlayerTable[kSongMdx].Tick = nullptr;
    OpmWriteFn = OpmRouteWrite;
    PlayStarting = true;
  }
  // Advances the fake clock by ms and runs one sequencer callback; returns the ticks it played.
  int Callback(uint32_t ms, uint32_t* delay = nullptr) {
    FakeCounter += uint64_t(ms) * 10000;
    FakeMs += ms;
    int before = Ticks;
    uint32_t d = PlaySeqCatchUp();
    if (delay) *delay = d;
    return Ticks - before;
  }
};

TEST_F(Tick, CatchUpStartsOneTickAtATimeThenDropsBacklogsBeyondTheAllowance) {
  uint32_t delay = 0;
  // While the allowance is below 1 a callback plays one tick and asks for 1 ms.
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(Callback(50, &delay), 1) << i;
    EXPECT_EQ(delay, 1u);
  }
  EXPECT_EQ(CatchUpAllowance, 1);
  for (int i = 0; i < 10; i++) Callback(17);
  EXPECT_EQ(CatchUpAllowance, 5);
  // A 200 ms stall at 60 ticks per second: 12 ticks due, at most allowance + 1 = 6 played.
  SeqClock.Accumulated = 0;
  EXPECT_EQ(Callback(200, &delay), 6);
  EXPECT_LT(SeqClock.Accumulated, 166666.0);  // the backlog is consumed, not kept
  // A normal callback: one tick, then a sleep of a tick less 2 ms.
  EXPECT_EQ(Callback(17, &delay), 1);
  EXPECT_EQ(delay, 14u);
}

// A callback that finds no tick due sleeps until the next one is due instead of looking again
// every millisecond; the tick then plays on the callback that the delay brings.
TEST_F(Tick, CatchUpWithNoTickDueSleepsUntilTheNextTick) {
  for (int i = 0; i < 12; i++) Callback(17);
  SeqClock.Accumulated = 0;
  uint32_t delay = 0;
  const struct {
    uint32_t Ms;
    int Played;
    uint32_t Delay;
  } steps[] = {{17, 1, 14}, {14, 0, 3}, {3, 1, 14}, {10, 0, 6}, {6, 1, 14}, {16, 0, 1}, {1, 1, 14}};
  for (const auto& s : steps) {
    EXPECT_EQ(Callback(s.Ms, &delay), s.Played) << s.Ms;
    EXPECT_EQ(delay, s.Delay) << s.Ms;
  }
}

TEST_F(Tick, ClockGoingBackRestarts) {
  Callback(100);
  FakeCounter = 5;  // went back
  EXPECT_EQ(Callback(0), 1);  // one tick period's worth taken as the new reading
}

TEST_F(Tick, SongEndClosesUnlessKeptRunning) {
  TickResult = 0;
  EXPECT_EQ(TickDispatch(0), 0);
  EXPECT_EQ(Closes, 1);
  KeepRunningAtEnd = 1;
  EXPECT_EQ(TickDispatch(0), 1);
  EXPECT_EQ(Closes, 1);
  PlayStarting = true;
  uint32_t before = TickCounter;
  EXPECT_EQ(TickDispatch(0), 0);
  EXPECT_EQ(TickCounter, before + 1);
  EXPECT_EQ(Ticks, 2);  // the blocked dispatch called no player
}

TEST_F(Tick, JumpSilencesPansAroundTheSeekAndPlaysOn) {
  SongType = kSongMdx;
  work.SongTime = 30000000;  // 3 s
  ChannelMuteFlags[2] = 1;
  TickStep.store(5000);
  EXPECT_EQ(TickDispatch(0), 1);
  ASSERT_EQ(Seeks.size(), 1u);
  EXPECT_EQ(Seeks[0], 8000);
  EXPECT_EQ(TickStep.load(), 1);
  EXPECT_EQ(Ticks, 1);
  ASSERT_GE(Writes.size(), 16u);
  for (int ch = 0; ch < 8; ch++) {
    EXPECT_EQ(Writes[ch].first, 0x20 + ch);
    EXPECT_EQ(Writes[ch].second & 0xC0, 0) << "silenced for the seek";
    EXPECT_EQ(Writes[8 + ch].second, ch == 2 ? (0xC0 | ch) & 0x3F : (0xC0 | ch)) << "restored";
  }
}

TEST_F(Tick, NegativeJumpStopsAtTheStart) {
  SongType = kSongMdx;
  work.SongTime = 10000000;  // 1 s
  TickStep.store(-5000);
  TickDispatch(0);
  ASSERT_EQ(Seeks.size(), 1u);
  EXPECT_EQ(Seeks[0], 0);
}

TEST_F(Tick, PauseSilencesOnceAndResumeRestores) {
  SongType = kSongMdx;
  TickDispatch(0);  // take pan copies
  Writes.clear();
  TickStep.store(0);
  TickDispatch(0);
  TickDispatch(0);
  EXPECT_EQ(Ticks, 1);
  EXPECT_EQ(Writes.size(), 8u) << "pans silenced on the first paused tick only";
  TickStep.store(1);
  TickDispatch(0);
  EXPECT_EQ(Ticks, 2);
  EXPECT_EQ(Writes.size(), 16u);
  EXPECT_EQ(Writes[8].second, 0xC0);
}

TEST_F(Tick, AbRepeatJumpsBackToTheStart) {
  SongType = kSongMdx;
  BufferMs = 200;
  ABStartMs = 0;
  ABEndMs = 10000;
  work.SongTime = (10000 + 200) * 10000LL - 2 * work.TickPeriod;  // two ticks before 10 s audible
  TickDispatch(0);
  EXPECT_TRUE(Seeks.empty());
  TickDispatch(0);  // reaches 10 s audible: jump by -1000 - 10000 and play on
  ASSERT_EQ(Seeks.size(), 1u);
  EXPECT_EQ(Seeks[0], 0);
  EXPECT_EQ(TickStep.load(), 1);
  ABEndMs = 0;
}

TEST_F(Tick, WriteTimedHookRendersHundredthsOfFrames) {
  LiveFlag = 0;
  WriteTimedRender = 150;
  for (int i = 0; i < 4; i++) PlayChipWriteHook(0, 0);
  EXPECT_EQ(Pumps, (std::vector<int32_t>{1, 2, 1, 2}));
  LiveFlag = 1;
  PlayChipWriteHook(0, 0);
  EXPECT_EQ(Pumps.size(), 4u);
  WriteTimedRender = 0;
}

TEST_F(Tick, PacingPlaysOneTickPerStepAndCatchesUpWhenLate) {
  SeqPacingRec r;
  PlayPacingInit(&r, 16);
  EXPECT_EQ(r.StartUpCount, 5);
  uint32_t period = 166666;
  auto tick = [](uint32_t) { Ticks++; return 1; };
  FakeMs = 0;
  int32_t d = PlayPacingStep(&r, 0, &period, tick);
  EXPECT_EQ(Ticks, 1);
  EXPECT_EQ(d, 32);  // 16 + 16 ms of the first period, nothing elapsed yet
  r.StartUpCount = 0;
  FakeMs = 100;  // far too late: ticks are run at once, at most twice more
  Ticks = 0;
  d = PlayPacingStep(&r, 100, &period, tick);
  EXPECT_GE(Ticks, 2);
  EXPECT_LE(Ticks, 3);
  EXPECT_GE(d, 1);
}

}  // namespace

namespace {

std::vector<int32_t> Gains;
int WaveTicks;
void RecordGain(int32_t g) { Gains.push_back(g); }
int WaveTick() {
  WaveTicks++;
  return 1;
}

class StreamTickTest : public Tick {
 protected:
  void SetUp() override {
    Tick::SetUp();
    SongType = kSongWav;
    StreamTick = StreamTickState{};
    StreamTick.HasBuffers = true;
    StreamTick.Rate = 44100;
    StreamTick.BlockAlign = 4;
    StreamTick.DataEnd = 44100 * 4 * 20;  // 20 s
    StreamTick.FadeStart = -1;
    StreamTick.GainApplied = 0;
    WaveFileTickFn = WaveTick;
    SndSetWaveGainFn = RecordGain;
    Gains.clear();
    WaveTicks = 0;
    work.TickPeriod = 666666;
    LoopCount = 0;
    FadeSpeed = 1;
    FadeEndLevel = 127;
  }
  void TearDown() override {
    WaveFileTickFn = nullptr;
    Tick::TearDown();
  }
};

TEST_F(StreamTickTest, FadeByTimeAfterTheLastLoop) {
  LoopCount = 2;
  StreamTick.LoopsDone = 2;
  StreamTick.IntroLength = 10000000;   // 1 s
  StreamTick.LoopLength = 20000000;    // 2 s
  work.SongTime = 60000000;            // 1 s past the second loop's end
  EXPECT_EQ(TickDispatch(0), 1);
  ASSERT_EQ(Gains.size(), 1u);
  EXPECT_EQ(Gains[0], -1912);  // g = 1 s x 255 x 0.75 = 191.25
  EXPECT_EQ(TickDispatch(0), 1);
  EXPECT_EQ(Gains.size(), 1u) << "unchanged g: no new gain";
  work.SongTime = 50000000 + 99700000;  // 9.97 s past: g 1906.7 reaches 127 x 15
  EXPECT_EQ(TickDispatch(0), 0);
  EXPECT_EQ(Closes, 1);
}

TEST_F(StreamTickTest, FadeFromAKeyRunsFromItsFirstTick) {
  work.SongTime = 30000000;
  work.FadeRate = 255;
  TickDispatch(0);
  EXPECT_EQ(StreamTick.FadeStart, 30000000);
  work.SongTime += 20000000;  // 2 s into the fade
  TickDispatch(0);
  ASSERT_FALSE(Gains.empty());
  EXPECT_EQ(Gains.back(), -3825);
}

TEST_F(StreamTickTest, JumpsFoldIntoTheLoop) {
  StreamTick.LoopStart = 44100 * 4 * 2;  // loop from 2 s to 4 s
  StreamTick.LoopEnd = 44100 * 4 * 4;
  work.SongTime = 30000000;
  TickStep.store(2000);  // to 5 s: one loop done, folded to 3 s
  TickDispatch(0);
  EXPECT_EQ(StreamTick.LoopsDone, 1);
  EXPECT_EQ(StreamTick.Position, 44100 * 4 * 3);
  EXPECT_EQ(TickStep.load(), 1);
  TickStep.store(-4000);  // back to 1 s
  TickDispatch(0);
  EXPECT_EQ(StreamTick.Position, 44100 * 4 * 1);
  TickStep.store(-9000);  // never before the start
  TickDispatch(0);
  EXPECT_EQ(work.SongTime, 0);
  EXPECT_EQ(StreamTick.Position, 0);
}

TEST_F(StreamTickTest, LoopOfLengthZeroAndTheEnd) {
  StreamTick.LoopStart = StreamTick.LoopEnd = 44100 * 4;  // no loop: no division by zero
  work.SongTime = 10000000;
  TickStep.store(-500);
  EXPECT_EQ(TickDispatch(0), 1);
  EXPECT_EQ(StreamTick.Position, 44100 * 2);
  TickStep.store(30000);  // beyond the end of a stream without a loop: the song ends
  EXPECT_EQ(TickDispatch(0), 0);
  // A stream that has ended ignores forward jumps and carries out backward ones.
  StreamTick.Ended = true;
  work.SongTime = 50000000;
  TickStep.store(3000);
  EXPECT_EQ(TickDispatch(0), 1);
  EXPECT_EQ(work.SongTime, 50000000);
  TickStep.store(-3000);
  TickDispatch(0);
  EXPECT_EQ(work.SongTime, 20000000);
}

TEST_F(StreamTickTest, PauseStopsTheStreamAndTicksPumpItsFrames) {
  TickStep.store(0);
  TickDispatch(0);
  EXPECT_TRUE(StreamTick.Paused);
  EXPECT_EQ(WaveTicks, 0);
  TickStep.store(1);
  TickDispatch(0);
  EXPECT_FALSE(StreamTick.Paused);
  EXPECT_EQ(WaveTicks, 1);
  ASSERT_FALSE(Pumps.empty());
  EXPECT_EQ(Pumps.back(), 2939);  // 44100 x 66.6666 ms
}

}  // namespace
