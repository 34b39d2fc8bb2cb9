// Loop editing of the CYM and MYM logs from the keys: markers at the read position, tick steps of
// the loop start and end (both ways, a negative tick skipped, a truncated log ending the walk, the
// loop mark rewritten), clearing the loop, and the loop search between the markers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "engine/status_lines.h"
#include "engine/tick.h"
#include "fm/cym.h"
#include "fm/log_edit.h"
#include "fm/logframe.h"
#include "fm/opmlog.h"
#include "fm/x1f.h"
#include "ui/win_keys.h"

namespace {

// Five ticks of two-byte records; the tick marks end at 2, 5, 8, 11 and 14.
const std::vector<uint8_t> kFiveTicks = {0x20, 0xC7, 0, 0x28, 0x3E, 0, 0x28, 0x40, 0, 0x08, 0x00, 0, 0x28, 0x3E, 0};

struct LogEdit : ::testing::Test {
  std::unique_ptr<uint8_t[]> image;  // the log's exact size, for AddressSanitizer
  size_t size = 0;
  void SetUp() override {
    CymRegister();
    SongType = kSongCym;
    CymTimer = kCymDefaultTimer;
    CymTimerDis = 3;
    SongFlags = 0;
    ABStartMs = 100;
    ABEndMs = 200;
  }
  void TearDown() override {
    LogSong.Title = nullptr;
    SongWorkFree();
    SongType = 0;
    LogStepA = LogStepB = LogStepTotal = 0;
    ABStartMs = ABEndMs = 0;
  }
  void Load(const std::vector<uint8_t>& bytes) {
    SongWorkFree();
    ASSERT_EQ(SongWorkAlloc(kSongCym), 1);
    size = bytes.size();
    image.reset(new uint8_t[size]);
    std::memcpy(image.get(), bytes.data(), size);
    ASSERT_EQ(CymOpen(image.get(), static_cast<uint32_t>(size)), 1);
    CymPrescan(nullptr);
    LogSong.Title = "log";  // the keys act only on a song that is set up
  }
  OpmLogWork* W() { return reinterpret_cast<OpmLogWork*>(SongWork); }
  uint32_t End() { return W()->DataEnd; }
};

TEST_F(LogEdit, MarkersTakeTheReadPosition) {
  Load(kFiveTicks);
  struct Case {
    int32_t marker;
    uint32_t cursor;
    uint32_t LogSongRec::*field;
  };
  const Case cases[] = {{0, 3, &LogSongRec::FindStart}, {1, 12, &LogSongRec::FindEnd}, {2, 6, &LogSongRec::FindSplit}};
  for (const Case& c : cases) {
    W()->Cursor = c.cursor;
    WinMarkerStore(c.marker);
    EXPECT_EQ(LogSong.*c.field, c.cursor) << c.marker;
  }
  // An X1F log takes the markers too, and leaves its loop alone.
  X1fRegister();
  OpmLogStatusRegister();
  SongType = kSongX1f;
  SongWorkFree();
  ASSERT_EQ(SongWorkAlloc(kSongX1f), 1);
  W()->Cursor = 40;
  W()->DataEnd = 64;
  WinMarkerStore(1);
  EXPECT_EQ(LogSong.FindEnd, 40u);
  WinMarkerClearLog(true);
  EXPECT_EQ(W()->DataEnd, 64u);
}

TEST_F(LogEdit, TickStepsMoveTheLoopStartAndEnd) {
  Load(kFiveTicks);
  struct Step {
    int32_t a, b;
    uint32_t start, end;  // the loop afterwards
  };
  const Step steps[] = {
      {2, -1, 6, 12},   // from the whole log (ticks 0 and 5): ticks 2 and 4
      {-1, 1, 3, 15},   // back: ticks 1 and 5
      {-5, -1, 3, 12},  // tick -4 is skipped: the start stays at tick 1
      {-1, 0, 3, 12},   // a start at tick 0: nothing changes
      {0, 3, 3, 12},    // past the last tick: the second walk does not get there
  };
  for (const Step& s : steps) {
    int32_t a = s.a, b = s.b;
    WinMarkerStep(&a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(LogSong.LoopAddr, s.start) << s.a << " " << s.b;
    EXPECT_EQ(End(), s.end) << s.a << " " << s.b;
    EXPECT_EQ(LogSong.LoopValue, static_cast<int64_t>(s.start)) << "the loop field: the start's offset";
  }
  EXPECT_EQ(ABEndMs, 0) << "the A-B range is cleared";
}

TEST_F(LogEdit, KeysCountStepsAndApplyThemOnRelease) {
  Load(kFiveTicks);
  WinKeyDown(kVkControl);
  WinKeyDown(kVkRight);
  WinKeyDown(kVkRight);
  WinKeyUp(kVkRight);
  EXPECT_EQ(LogStepA, 2);
  WinKeyUp(kVkControl);
  EXPECT_EQ(LogStepA, 0);
  EXPECT_EQ(LogStepTotal, -2);
  EXPECT_EQ(LogSong.LoopAddr, 6u);
  WinKeyDown(kVkShift);
  WinKeyDown(kVkLeft);
  WinKeyUp(kVkLeft);
  WinKeyUp(kVkShift);
  EXPECT_EQ(End(), 12u) << "the end one tick earlier";
  EXPECT_EQ(LogStepTotal, -3);
  TickStep = 1;
}

TEST_F(LogEdit, WalksStopAtTheDataEndAndRewriteTheLoopMark) {
  std::vector<uint8_t> cut = kFiveTicks;
  cut.push_back(0x28);  // a record without its value byte
  Load(cut);
  int32_t a = 1, b = 0;
  WinMarkerStep(&a, &b);
  EXPECT_EQ(LogSong.LoopAddr, kLogNoPos) << "the walk never reached the data end: nothing changes";
  EXPECT_EQ(End(), cut.size());

  Load({0x20, 0xC7, 0, 0x06, 0x0A, 0, 0x28, 0x3E, 0, 0x28, 0x40, 0});
  ASSERT_NE(LogSong.LoopValue, 0) << "the pre-scan saw the loop mark";
  a = 1;
  b = 0;
  W()->DataEnd = static_cast<uint32_t>(size);
  LogSong.LoopAddr = kLogNoPos;
  WinMarkerStep(&a, &b);
  EXPECT_EQ(image[4], 0) << "6, 10 became 6, 0";
  EXPECT_EQ(LogSong.LoopAddr, 3u);
}

TEST_F(LogEdit, ClearDropsTheLoopAndShiftResetsTheMarkers) {
  Load(kFiveTicks);
  int32_t a = 2, b = -1;
  WinMarkerStep(&a, &b);
  LogSong.FindStart = 3;
  LogSong.FindEnd = 9;
  WinMarkerClearLog(false);
  EXPECT_EQ(LogSong.LoopAddr, kLogNoPos);
  EXPECT_EQ(LogSong.LoopValue, 0);
  EXPECT_EQ(End(), kFiveTicks.size()) << "the loop end is the data end again";
  EXPECT_EQ(LoopOffsetState, -1);
  EXPECT_EQ(LogSong.FindStart, 3u) << "without Shift the markers stay";
  WinMarkerClearLog(true);
  EXPECT_EQ(LogSong.FindStart, 0u);
  EXPECT_EQ(LogSong.FindEnd, kFiveTicks.size());
}

TEST_F(LogEdit, LoopSearchSetsTheLoopFoundBetweenTheMarkers) {
  // An intro, then a pattern twice: the second pass repeats the first.
  Load({0x20, 0xC7, 0x28, 0x3E, 0, 0x28, 0x40, 0, 0x28, 0x3E, 0, 0x28, 0x40, 0});
  LogSong.FindStart = 0;
  LogSong.FindSplit = 8;
  LogSong.FindEnd = 14;
  WinMarkerLoopSearch();
  EXPECT_EQ(LogSong.LoopAddr, 2u);
  EXPECT_EQ(End(), 8u);
  EXPECT_EQ(ABEndMs, 0);

  // Markers out of order are put in order first; a log without a repeated byte keeps its loop.
  Load({0x20, 0x01, 0x21, 0x02, 0x22, 0x03, 0x23, 0x04, 0x24, 0x05, 0x25, 0x06, 0x26, 0x07, 0x27});
  LogSong.FindStart = 15;
  LogSong.FindEnd = 0;
  LogSong.FindSplit = 40;
  WinMarkerLoopSearch();
  EXPECT_EQ(LogSong.FindStart, 0u);
  EXPECT_EQ(LogSong.FindEnd, 15u);
  EXPECT_EQ(LogSong.FindSplit, 7u) << "the third mark midway";
  EXPECT_EQ(LogSong.LoopAddr, kLogNoPos);
}

}  // namespace
