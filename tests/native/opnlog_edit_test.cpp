// Loop editing of the GYM and S98 logs from the keys: tick steps over the GYM records (both ways,
// a negative tick skipped, a truncated log ending the walk, the loop field as a frame index or a
// byte offset that the pre-scan reads back), the loop search (masked, the S98 end code, the pass
// length up to the found loop end), and clearing back to the song's own loop or to none.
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
#include "fm/gym_work.h"
#include "fm/logframe.h"
#include "fm/s98_work.h"
#include "tests/native/gym_writer.h"
#include "tests/native/s98_writer.h"
#include "ui/win_keys.h"

namespace {

constexpr uint32_t kGymData = 428;

struct OpnLogEdit : ::testing::Test {
  std::unique_ptr<uint8_t[]> image;  // the log's exact size, for AddressSanitizer
  uint32_t size = 0;
  void SetUp() override {
    GymRegister();
    S98Register();
    GymTimer = 60000;
    FileOutput = 0;
    SongFlags = 0;
    LoopSearchMode = 0;
    ABStartMs = 100;
    ABEndMs = 200;
  }
  void TearDown() override {
    LogSong.Title = nullptr;
    GymScanJoin(true);
    SongWorkFree();
    SongType = 0;
    SongFlags = 0;
    LoopSearchMode = 0;
    ABStartMs = ABEndMs = 0;
  }
  void Load(int32_t type, const std::vector<uint8_t>& bytes) {
    SongWorkFree();
    SongType = type;
    ASSERT_EQ(SongWorkAlloc(type), 1);
    size = static_cast<uint32_t>(bytes.size());
    image.reset(new uint8_t[size]);
    std::memcpy(image.get(), bytes.data(), size);
    ASSERT_EQ(PlayerTable[type].Open(image.get(), size), 1);
    LogSong.Title = "log";  // the keys act only on a song that is set up
  }
  GymWork* Gym() { return reinterpret_cast<GymWork*>(SongWork); }
  S98Work* S98() { return reinterpret_cast<S98Work*>(SongWork); }
  void Search(uint32_t a, uint32_t split, uint32_t b, int32_t masked) {
    LogSong.FindStart = a;
    LogSong.FindSplit = split;
    LogSong.FindEnd = b;
    LoopSearchMode = masked;
    WinMarkerLoopSearch();
  }
};

// Five frames over every GYM record length; the frames start at 0, 4, 7, 11, 13 and the data
// ends at 14 (from the data start).
GymWriter FiveFrames(bool header, uint32_t loop = 0) {
  GymWriter w;
  if (header) w.Header("GYMX", loop);
  w.Fm(0, 0x28, 0xF0).Frame().Sn(0x9F).Frame().Fm(1, 0xB4, 0xC0).Frame();
  w.Bytes.push_back(0x55);  // an unknown byte: skipped alone
  return w.Frame().Frame();
}

TEST_F(OpnLogEdit, GymTickStepsGiveAFrameIndexOrAByteOffset) {
  struct Step {
    int32_t a, b;
    uint32_t start, end;  // the loop afterwards, from the data start
    int64_t tick;         // the new start's frame
  };
  const Step steps[] = {
      {2, -1, 7, 13, 2},   // from the whole log (frames 0 and 5): frames 2 and 4
      {-1, 1, 4, 14, 1},   // back: frames 1 and 5
      {-5, -1, 4, 13, 1},  // frame -4 is skipped: the start stays at frame 1
      {-1, 0, 4, 13, 1},   // a start at frame 0: nothing changes
      {0, 3, 4, 13, 1},    // past the last frame: the second walk does not get there
  };
  for (bool header : {true, false}) {
    SCOPED_TRACE(header ? "GYMX: frame indexes" : "no header: byte offsets");
    Load(kSongGym, FiveFrames(header).Bytes);
    const uint32_t data = header ? kGymData : 0;
    for (const Step& s : steps) {
      int32_t a = s.a, b = s.b;
      WinMarkerStep(&a, &b);
      EXPECT_TRUE(a == 0 && b == 0) << "both counters applied";
      EXPECT_EQ(LogSong.LoopAddr, data + s.start) << s.a << " " << s.b;
      EXPECT_EQ(Gym()->DataEnd, data + s.end) << s.a << " " << s.b;
      EXPECT_EQ(LogSong.LoopValue, header ? s.tick : static_cast<int64_t>(s.start));
      EXPECT_EQ(GymLoopModeRef(), header ? 0 : -1);
      GymPrescan();
      EXPECT_EQ(LogSong.LoopAddr, data + s.start) << "the pre-scan reads the loop field back";
    }
    EXPECT_EQ(ABEndMs, 0) << "the A-B range is cleared";
  }

  // A record cut by the file's end ends the walk: the loop end is never reached.
  GymWriter cut = FiveFrames(true);
  cut.Bytes.insert(cut.Bytes.end(), {0x01, 0x28});
  Load(kSongGym, cut.Bytes);
  int32_t a = 1, b = 0;
  WinMarkerStep(&a, &b);
  EXPECT_EQ(LogSong.LoopAddr, kLogNoPos);
  EXPECT_EQ(Gym()->DataEnd, cut.Size());
}

TEST_F(OpnLogEdit, GymMarkersSearchAndClear) {
  // An intro, then a pass whose timer write the second pass lacks.
  GymWriter w;
  w.Header("GYMX", 0).Fm(0, 0x28, 0x01).Frame().Sn(0x9F);
  w.Fm(0, 0x27, 0x15).Fm(0, 0x28, 0xF0).Frame().Fm(0, 0x28, 0x00).Frame();
  w.Fm(0, 0x28, 0xF0).Frame().Fm(0, 0x28, 0x00).Frame();
  Load(kSongGym, w.Bytes);
  Gym()->Cursor = kGymData + 17;
  WinMarkerStore(2);
  EXPECT_EQ(LogSong.FindSplit, kGymData + 17);

  Search(kGymData, kGymData + 17, w.Size(), 1);
  EXPECT_EQ(LogSong.LoopAddr, kGymData + 6) << "masked: the loop starts with the timer write";
  EXPECT_EQ(Gym()->DataEnd, kGymData + 17);
  EXPECT_EQ(LogSong.LoopValue, 6) << "a byte offset";
  EXPECT_EQ(GymLoopModeRef(), 1);
  EXPECT_EQ(ABEndMs, 0);
  Search(kGymData, kGymData + 17, w.Size(), 0);
  EXPECT_EQ(LogSong.LoopAddr, kGymData + 9) << "unmasked: the timer write is no part of the loop";

  // Clearing: a loop of the file's own comes back as the header gives it, else the loop goes.
  struct Own {
    const char* magic;
    uint32_t value, addr;
    int32_t mode;
  };
  for (const Own& o : {Own{"GYMX", 2, 7, 0}, Own{"gymx", 11, 11, 1}}) {
    SCOPED_TRACE(o.magic);
    GymWriter f = FiveFrames(true, o.value);
    std::memcpy(f.Bytes.data(), o.magic, 4);
    Load(kSongGym, f.Bytes);
    ASSERT_EQ(LogSong.LoopAddr, kGymData + o.addr);
    int32_t a = 1, b = -1;
    WinMarkerStep(&a, &b);
    ASSERT_NE(LogSong.LoopAddr, kGymData + o.addr);
    WinMarkerClearLog(false);
    EXPECT_EQ(LogSong.LoopAddr, kGymData + o.addr);
    EXPECT_EQ(LogSong.LoopValue, o.value);
    EXPECT_EQ(GymLoopModeRef(), o.mode);
    EXPECT_EQ(Gym()->DataEnd, f.Size());
    LogSong.FindStart = kGymData + 4;
    WinMarkerClearLog(true);
    EXPECT_EQ(LogSong.LoopAddr, kLogNoPos);
    EXPECT_EQ(LogSong.LoopValue, 0);
    EXPECT_EQ(LogSong.FindStart, kGymData) << "Shift: the markers span the data again";
    EXPECT_EQ(LogSong.FindEnd, f.Size());
  }
}

TEST_F(OpnLogEdit, S98SearchLeavesTheEndCodeOutAndEndsThePassAtTheLoop) {
  constexpr uint32_t d = 28;  // data start
  S98Writer w;
  w.Set(24, d + 8);  // the file's own loop
  w.Reg(0, 0x28, 0x01).Wait(1);
  w.Reg(0, 0x27, 0x15).Reg(0, 0x28, 0xF0).Sync().Reg(0, 0x28, 0x00).Sync();
  w.Reg(0, 0x28, 0xF0).Sync().Reg(0, 0x28, 0x00).Sync().End();
  const int64_t period = 10 * 10000;
  Load(kSongS98, w.Bytes);
  ASSERT_EQ(S98()->DataEnd, w.Size());
  ASSERT_EQ(LogSong.LoopAddr, d + 8);

  Search(d, d + 16, w.Size(), 1);  // B at the data end, after the end code
  EXPECT_EQ(LogSong.LoopAddr, d + 5);
  EXPECT_EQ(LogSong.LoopValue, d + 5) << "the loop offset counts from the file start";
  EXPECT_EQ(S98()->DataEnd, d + 16) << "the found loop end stays in force";
  EXPECT_EQ(image[d + 24], 0xF0) << "the end code is disabled";
  EXPECT_EQ(LogSong.SongLength, 5 * period) << "one pass ends at the loop end, not at the file's end";

  WinMarkerClearLog(false);  // the file's own loop back, up to its end code
  EXPECT_EQ(LogSong.LoopAddr, d + 8);
  EXPECT_EQ(S98()->DataEnd, w.Size());
  EXPECT_EQ(image[d + 24], 0xFD);
  EXPECT_EQ(LogSong.SongLength, 7 * period);

  WinMarkerClearLog(true);
  EXPECT_EQ(LogSong.LoopAddr, kLogNoPos);
  EXPECT_EQ(S98()->DataEnd, w.Size()) << "the data end of the loaded song";
  EXPECT_EQ(LogSong.FindStart, d);
  EXPECT_EQ(LogSong.FindEnd, w.Size());

  // Tick steps are the GYM, CYM and MYM logs' only: the counters just return to 0.
  int32_t a = 1, b = 1;
  WinMarkerStep(&a, &b);
  EXPECT_TRUE(a == 0 && b == 0);
  EXPECT_EQ(S98()->DataEnd, w.Size());
}

}  // namespace
