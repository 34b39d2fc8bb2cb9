// GYM player on logs built by the test writer: frames and the song's end, the headers and their
// loops, refused and truncated files, the DAC values (detection, fade about the centre), the
// SN76489 bytes with fade and mutes, the timer re-arm keeping channel 3's mode, pause and resume,
// and the pre-scan on the idle thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "fm/dac_stream.h"
#include "fm/gym_work.h"
#include "fm/logframe.h"
#include "fm/looped_song.h"
#include "output/reglog.h"
#include "fm/mdx.h"
#include "gym_writer.h"

namespace {

struct Write {
  int Tick, Reg, Data;
};
int TickNo;
std::vector<Write> Writes;
std::vector<std::pair<int, int>> SnBytes;  // tick, byte

constexpr uint32_t kPeriod = 166667;  // 60 Hz in 100 ns

class GymPlayer : public ::testing::Test {
 protected:
  std::unique_ptr<uint8_t[]> image;  // exactly the log's size, so that ASan sees any over-read

  void SetUp() override {
    GymRegister();
    SongType = kSongGym;
    GymTimer = 60000;
    GymTimerDis = 0;
    GymClockT = 7670453;
    LoopCount = 0;
    FadeSpeed = 1;
    FadeEndLevel = 127;
    LengthFadeMs = 3000;
    FileOutput = 0;
    MasterTlOffset = 0;
    SongFlags = 0;
    LiveFlag = 0;
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
    OpnLogRegWriteFn = [](int32_t chip, int32_t reg, int32_t v) {
      EXPECT_EQ(chip, 0);
      Writes.push_back({TickNo, reg, v});
    };
    GymSnWriteFn = [](int32_t, int32_t b) { SnBytes.push_back({TickNo, b}); };
    ASSERT_EQ(DacStreamInit(1, 60000, 53267, 7670453, 0, kResampLagrange, 1.0f), 0);
    Writes.clear();
    SnBytes.clear();
    TickNo = 0;
  }
  void TearDown() override {
    GymClose();
    GymScanJoin(true);
    SongWorkFree();
    DacStreamFreeAll();
    OpnLogRegWriteFn = nullptr;
    SongType = 0;
    LiveFlag = 0;
    SongFlags = 0;
  }
  // Loads and starts the log; the writes of the start are kept until Start's caller clears them.
  int Open(const GymWriter& w) {
    SongWorkFree();
    EXPECT_EQ(SongWorkAlloc(kSongGym), 1);
    image.reset(new uint8_t[w.Size() ? w.Size() : 1]);
    if (w.Size()) std::memcpy(image.get(), w.Bytes.data(), w.Size());
    return PlayerTable[kSongGym].Open(image.get(), w.Size());
  }
  void Load(const GymWriter& w) {
    ASSERT_EQ(Open(w), 1);
    PlayerTable[kSongGym].Init();
    Writes.clear();
    SnBytes.clear();
    TickNo = 0;
  }
  GymWork* Work() { return reinterpret_cast<GymWork*>(SongWork); }
  int Tick() {
    TickNo++;
    return PlayerTable[kSongGym].Tick();
  }
  int Run(int limit = 100000) {
    int n = 0;
    while (n < limit && Tick()) n++;
    return n;
  }
  std::vector<int> TicksOf(int reg, int data) {
    std::vector<int> out;
    for (const Write& w : Writes)
      if (w.Reg == reg && w.Data == data) out.push_back(w.Tick);
    return out;
  }
};

TEST_F(GymPlayer, HeaderlessFramesAndTheEnd) {
  GymWriter g;
  for (int i = 0; i < 60; i++) g.Fm(0, 0x30, i).Frame();
  for (int32_t timer : {60000, 0, 999}) {  // below 1 Hz: 60 Hz
    GymTimer = timer;
    Load(g);
    EXPECT_EQ(Work()->Head.TickPeriod, kPeriod) << timer;
  }
  uint32_t size = 0;
  EXPECT_STREQ(PlayerTable[kSongGym].Title(&size), kGymTitle);
  EXPECT_EQ(LogSong.SongLength, 60 * int64_t{kPeriod});
  // 60 frames, then about 500 ms of ringing.
  const int ticks = Run();
  EXPECT_GE(ticks, 60 + 27);
  EXPECT_LE(ticks, 60 + 31);
  EXPECT_EQ(TicksOf(0x30, 59), std::vector<int>{60});
}

TEST_F(GymPlayer, HeaderLoops) {
  const struct {
    const char* magic;
    uint32_t loop;
    uint32_t addr;  // offset of the loop start
  } cases[] = {
      {"GYMX", 100, 428 + 100 * 4},  // frame 100: 3 command bytes and the frame end each
      {"gymx", 0x400, 428 + 0x400},
  };
  for (const auto& k : cases) {
    GymWriter g;
    g.Header(k.magic, k.loop, "A title of exactly thirty-two b!");
    for (int i = 0; i < 400; i++) g.Fm(0, 0x30, i & 0xFF).Frame();
    Load(g);
    EXPECT_EQ(LogSong.LoopAddr, k.addr) << k.magic;
    uint32_t size = 0;
    EXPECT_STREQ(PlayerTable[kSongGym].Title(&size), "A title of exactly thirty-two b!");
    for (int i = 0; i < 400; i++) ASSERT_EQ(Tick(), 1);
    EXPECT_EQ(Work()->Cursor, k.addr) << k.magic;
    EXPECT_EQ(LogSong.LoopReached, 1);
  }
}

// The row's looped song: the header's loop mode and value are written back with the loop found.
TEST_F(GymPlayer, WrittenBackWithItsLoop) {
  const struct {
    const char* magic;  // null: headerless
    uint32_t loop;
    const char* outMagic;
    uint32_t outLoop;
  } cases[] = {
      {"GYMX", 3, "GYMX", 3},
      {"gymx", 8, "gymx", 8},
      {"GYMX", 0, "GYMX", 0},    // no loop: the field stays 0
      {nullptr, 0, "gymx", 0},   // headerless: gains a header without a loop
  };
  for (const auto& k : cases) {
    GymWriter g;
    if (k.magic) g.Header(k.magic, k.loop);
    for (int i = 0; i < 6; i++) g.Fm(0, 0x30, i).Frame();
    Load(g);
    LoopedSongSource src{};
    ASSERT_EQ(PlayerTable[kSongGym].LoopedSong(&src), 1);
    uint8_t* out = nullptr;
    const uint32_t n = LoopedSongBuild(src, false, &out);
    ASSERT_EQ(n, 428u + 24u) << k.outMagic;
    EXPECT_EQ(std::memcmp(out, k.outMagic, 4), 0) << k.outMagic << " " << k.loop;
    uint32_t loop = 0;
    for (int i = 0; i < 4; i++) loop |= uint32_t{out[420 + i]} << (8 * i);
    EXPECT_EQ(loop, k.outLoop) << k.outMagic << " " << k.loop;
    EXPECT_EQ(std::memcmp(out + 428, g.Bytes.data() + (k.magic ? 428 : 0), 24), 0) << k.outMagic;
    std::free(out);
  }
}

// With a GYM register log open, the log holds every YM2612 write (port 0 or 1) and SN76489 byte
// the player makes, in order; another log kind gets none of them.
TEST_F(GymPlayer, GymLogHoldsItsWrites) {
  PlayerTableInstall();
  GymRegister();
  GymSnWriteFn = [](int32_t, int32_t b) { SnBytes.push_back({TickNo, b}); };
  const std::string path = ::testing::TempDir() + "gym_log_test.gym";
  GymWriter g;
  for (int i = 0; i < 8; i++) g.Fm(0, 0x30, i).Fm(1, 0xA4, i).Sn(0x90 | i).Frame();
  for (int32_t kind : {LogGym, LogCym}) {
    LogOpen(path.c_str(), kind, 0);
    LogBegin();
    ASSERT_EQ(Open(g), 1);
    PlayerTable[kSongGym].Init();
    Run(20);
    GymClose();
    LogClose();
    Writes.clear();
    SnBytes.clear();
    // Once more without a log, for what the player writes.
    ASSERT_EQ(Open(g), 1);
    PlayerTable[kSongGym].Init();
    Run(20);
    GymClose();
    std::vector<uint8_t> want;
    for (const Write& w : Writes)
      want.insert(want.end(), {static_cast<uint8_t>((w.Reg >> 8) + 1), static_cast<uint8_t>(w.Reg),
                               static_cast<uint8_t>(w.Data)});
    for (auto [tick, b] : SnBytes) want.insert(want.end(), {0x03, static_cast<uint8_t>(b)});
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> log;
    for (int c; (c = std::fgetc(f)) != EOF;) log.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    std::remove(path.c_str());
    // The log's records by kind, the frame marks left out.
    std::vector<uint8_t> fm, sn;
    for (size_t i = 0; i < log.size();) {
      if (log[i] == 0x00) i++;
      else if (log[i] == 0x03 && i + 1 < log.size()) sn.insert(sn.end(), {log[i], log[i + 1]}), i += 2;
      else if (i + 2 < log.size()) fm.insert(fm.end(), log.begin() + i, log.begin() + i + 3), i += 3;
      else break;
    }
    fm.insert(fm.end(), sn.begin(), sn.end());
    if (kind == LogGym) {
      EXPECT_GT(Writes.size(), 8u * 2);
      size_t d = 0;
      while (d < fm.size() && d < want.size() && fm[d] == want[d]) d++;
      EXPECT_EQ(fm, want) << "first difference at " << d << " of " << fm.size() << "/" << want.size();
    } else {
      EXPECT_TRUE(fm.empty()) << "a CYM log holds no GYM writes";
    }
  }
}

TEST_F(GymPlayer, RefusedAndHostileFiles) {
  GymWriter shortHeader;
  shortHeader.Header("GYMX", 0).Bytes.resize(427);
  EXPECT_EQ(Open(shortHeader), 0);
  // A loop beyond the data is cleared: the song ends.
  GymWriter far;
  far.Header("GYMX", 1000).Frame(20);
  Load(far);
  EXPECT_EQ(LogSong.LoopValue, 0);
  EXPECT_EQ(LogSong.LoopAddr, kLogNoPos);
  EXPECT_LT(Run(), 100);
  // Commands whose operands pass the end end the data (ASan checks every read).
  for (auto tail : {std::vector<uint8_t>{0x01, 0x30}, {0x02}, {0x03}}) {
    GymWriter cut;
    cut.Fm(0, 0x30, 1).Frame();
    cut.Bytes.insert(cut.Bytes.end(), tail.begin(), tail.end());
    Load(cut);
    EXPECT_EQ(LogSong.SongLength, kPeriod);
    EXPECT_LT(Run(), 100);
  }
  GymWriter empty;
  Load(empty);
  EXPECT_LT(Run(), 100);
}

TEST_F(GymPlayer, DacValues) {
  // Frames of 10 values while 0x2B is clear: the init switches the DAC on.
  GymWriter g;
  for (int f = 0; f < 3; f++) {
    for (int i = 0; i < 10; i++) g.Fm(0, 0x2A, 200);
    g.Frame();
  }
  Load(g);
  EXPECT_EQ(SongFlags & kGymFlagDacSeen, kGymFlagDacSeen);
  Writes.clear();
  ASSERT_EQ(DacStreamMix(0, nullptr, 0), 0);
  const int32_t before = DacStreams[0].FifoRead;
  Tick();
  EXPECT_TRUE(TicksOf(0x2A, 200).empty());  // the values went to the stream
  EXPECT_EQ(DacStreams[0].FifoRead, before + 10);
  EXPECT_EQ(DacStreams[0].Fifo[before], 200);
  // Fading, the values scale about the centre, never towards 0.
  SongWork->FadeAcc = int64_t{64} << kLogFadeLevelShift;
  const int32_t at = DacStreams[0].FifoRead;
  Tick();
  const int32_t v = DacStreams[0].Fifo[at];
  EXPECT_GT(v, 128);
  EXPECT_LT(v, 200);
  // 256 values in a frame still count as DAC data (the frame's count stops at 255).
  GymWriter many;
  for (int i = 0; i < 256; i++) many.Fm(0, 0x2A, 200);
  many.Frame(2);
  Load(many);
  EXPECT_EQ(SongFlags & kGymFlagDacSeen, kGymFlagDacSeen);
  // A log without the values keeps the DAC off.
  GymWriter plain;
  plain.Fm(0, 0x2A, 200).Frame(3);
  Load(plain);
  EXPECT_EQ(SongFlags & kGymFlagDacSeen, 0u);
  Tick();
  EXPECT_EQ(TicksOf(0x2A, 200), std::vector<int>{1});
}

TEST_F(GymPlayer, SnBytesFadeAndMutes) {
  GymWriter g;
  g.Sn(0x92).Sn(0x85).Sn(0x12).Sn(0xB4).Sn(0xF1).Frame(10);
  Load(g);
  ChannelMuteFlags[7] = 1;  // SN channel 1
  SongWork->FadeAcc = int64_t{8} << kLogFadeLevelShift;  // +2 steps
  Tick();
  const std::vector<std::pair<int, int>> expect = {{1, 0x94}, {1, 0x85}, {1, 0x12}, {1, 0xF3}};
  EXPECT_EQ(SnBytes, expect);
  EXPECT_EQ(Work()->SnAtt[1], 2);  // the log's own attenuations
  EXPECT_EQ(Work()->SnAtt[3], 4);
  // Pause silences the SN76489 and the DAC; resume puts the log's attenuations back, but the
  // muted channel 1 stays silent.
  SnBytes.clear();
  PlayerTable[kSongGym].PauseMixer(true);
  EXPECT_EQ(DacStreams[0].Enabled, 0);
  PlayerTable[kSongGym].PauseMixer(false);
  EXPECT_EQ(DacStreams[0].Enabled, 1);
  const std::vector<std::pair<int, int>> pause = {{1, 0x9F}, {1, 0xBF}, {1, 0xDF}, {1, 0xFF},
                                                  {1, 0x92}, {1, 0xBF}, {1, 0xDF}, {1, 0xF1}};
  EXPECT_EQ(SnBytes, pause);
}

TEST_F(GymPlayer, ChannelThreeModeStays) {
  GymTimerDis = 0;
  GymWriter g;
  g.Fm(0, 0x27, 0x40).Frame(10);
  Load(g);
  Run();
  // Every re-arm of the frame keeps the mode bits the log set.
  int rearms = 0;
  for (const Write& w : Writes)
    if (w.Reg == 0x27 && w.Tick > 1) {
      EXPECT_EQ(w.Data & 0xC0, 0x40) << "tick " << w.Tick;
      rearms++;
    }
  EXPECT_GT(rearms, 5);
}

TEST_F(GymPlayer, LargeFileScansOnTheIdleThread) {
  GymWriter g;
  g.Bytes.assign(kGymScanMinBytes, 0x00);  // 2 MB of frame ends
  bool ranOnThread = false;
  static bool* seen;
  seen = &ranOnThread;
  GymScanPriorityFn = [] { *seen = true; };
  Load(g);
  GymScanJoin(false);
  EXPECT_TRUE(ranOnThread);
  EXPECT_EQ(LogSong.SongLength, int64_t{kGymScanMinBytes} * kPeriod);
  // A close during the scan stops and joins it.
  ASSERT_EQ(Open(g), 1);
  PlayerTable[kSongGym].Init();
  GymClose();
  // With file output the scan runs in place.
  ranOnThread = false;
  FileOutput = 1;
  Load(g);
  EXPECT_FALSE(ranOnThread);
  GymScanPriorityFn = nullptr;
}

}  // namespace

namespace {

GymWriter SeekSong() {
  GymWriter g;
  g.Fm(0, 0xB0, 0x07).Fm(1, 0xB0, 0x04);
  for (int f = 0; f < 60 * 40; f++) {  // 40 s
    g.Fm(0, 0xA4, (f >> 4) & 0x3F).Fm(0, 0xA0, f & 0xFF).Fm(0, 0x4C, f % 100);
    if (f % 30 == 0) g.Fm(0, 0x28, 0xF0 | (f / 30) % 3).Fm(1, 0x44, f % 90);
    if (f % 30 == 15) g.Fm(0, 0x28, (f / 30) % 3);
    g.Sn(0x80 | (f & 15)).Sn((f >> 4) & 0x3F).Sn(0x90 | (f % 16)).Frame();
  }
  return g;
}

struct Landing {
  int64_t SongTime = 0;
  std::vector<uint8_t> Image;
  std::vector<std::pair<int, int>> Next;
  std::vector<int> Sn;
};

}  // namespace

TEST_F(GymPlayer, SeekLandsWhereStraightPlayDoes) {
  auto land = [&](int64_t from, int64_t to) {
    Load(SeekSong());
    auto playTo = [&](int64_t ms) {
      while (SongWork->SongTime < ms * 10000) ASSERT_EQ(Tick(), 1);
    };
    playTo(from < 0 ? to : from);
    if (from >= 0) SeekToMs(to);
    Landing l;
    l.SongTime = SongWork->SongTime;
    l.Image.assign(Work()->Log.Mirror, Work()->Log.Mirror + 512);
    Writes.clear();
    SnBytes.clear();
    for (int i = 0; i < 120; i++) Tick();
    for (const Write& w : Writes) l.Next.push_back({w.Reg, w.Data});
    for (auto [t, b] : SnBytes) l.Sn.push_back(b);
    return l;
  };
  struct Case {
    const char* Name;
    int64_t From, To;
  };
  for (const Case& c : {Case{"back", 25000, 9000}, Case{"forward", 3000, 20000}}) {
    const Landing straight = land(-1, c.To);
    const Landing seek = land(c.From, c.To);
    EXPECT_EQ(seek.SongTime, straight.SongTime) << c.Name;
    EXPECT_EQ(seek.Image, straight.Image) << c.Name;
    ASSERT_GT(straight.Next.size(), 200u) << c.Name;
    EXPECT_TRUE(seek.Next == straight.Next) << c.Name;
    EXPECT_TRUE(seek.Sn == straight.Sn) << c.Name;
  }
}
