// S98 player on logs built by the test writer: the sync period, waits, the SSG fade and mutes,
// the end marks and the loop editing's re-scan, loops that must not hold the sequencer, refused
// files, titles bounded by the file, and pause and resume of the SSG mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/logframe.h"
#include "fm/looped_song.h"
#include "fm/mdx.h"
#include "fm/s98_work.h"
#include "s98_writer.h"

namespace {

struct Write {
  int Tick, Reg, Data;
};
int TickNo;
std::vector<Write> Writes, Psg;

class S98Player : public ::testing::Test {
 protected:
  std::unique_ptr<uint8_t[]> image;  // exactly the log's size, so that ASan sees any over-read

  void SetUp() override {
    S98Register();
    SongType = kSongS98;
    GymTimerDis = 3;
    GymClockT = 7987200;
    LoopCount = 2;
    FadeSpeed = 1;
    FadeEndLevel = 127;
    LengthFadeMs = 100;
    MasterTlOffset = 0;
    SongFlags = 0;
    LiveFlag = 0;
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
    OpnLogRegWriteFn = [](int32_t, int32_t reg, int32_t v) { Writes.push_back({TickNo, reg, v}); };
    S98PsgWriteFn = [](int32_t, int32_t reg, int32_t v) { Psg.push_back({TickNo, reg, v}); };
    Writes.clear();
    Psg.clear();
    TickNo = 0;
  }
  void TearDown() override {
    S98Close();
    SongWorkFree();
    OpnLogRegWriteFn = nullptr;
    SongType = 0;
    LiveFlag = 0;
    SongFlags = 0;
  }
  int Open(const S98Writer& w) {
    SongWorkFree();
    EXPECT_EQ(SongWorkAlloc(kSongS98), 1);
    image.reset(new uint8_t[w.Size()]);
    std::memcpy(image.get(), w.Bytes.data(), w.Size());
    return PlayerTable[kSongS98].Open(image.get(), w.Size());
  }
  void Load(const S98Writer& w) {
    ASSERT_EQ(Open(w), 1);
    PlayerTable[kSongS98].Init();
    Writes.clear();
    Psg.clear();
    TickNo = 0;
  }
  S98Work* Work() { return reinterpret_cast<S98Work*>(SongWork); }
  int Tick() {
    TickNo++;
    return PlayerTable[kSongS98].Tick();
  }
  int Run(int limit = 100000) {
    int n = 0;
    while (n < limit && Tick()) n++;
    return n;
  }
  std::vector<int> TicksOf(int reg) {
    std::vector<int> out;
    for (const Write& w : Writes)
      if (w.Reg == reg) out.push_back(w.Tick);
    return out;
  }
};

TEST_F(S98Player, SyncPeriod) {
  const struct {
    uint32_t num, den, period;
  } cases[] = {{0, 0, 100000}, {16, 1000, 160000}, {1, 0, 10000}};
  for (const auto& k : cases) {
    S98Writer s;
    s.Timer(k.num, k.den).Sync().End();
    Load(s);
    EXPECT_EQ(Work()->Head.TickPeriod, k.period) << k.num;
    EXPECT_EQ(LogSong.SongLength, k.period);
  }
  uint32_t size = 0;
  EXPECT_STREQ(PlayerTable[kSongS98].Title(&size), kS98Title);
}

TEST_F(S98Player, Waits) {
  S98Writer s;
  s.Reg(0, 0x30, 1).Wait(0).Reg(0, 0x31, 2).Wait(200).Reg(0, 0x32, 3).Sync().End();
  Load(s);
  EXPECT_EQ(LogSong.SongLength, (2 + 202 + 1) * 100000);
  Run();
  EXPECT_EQ(TicksOf(0x30), std::vector<int>{1});
  EXPECT_EQ(TicksOf(0x31), std::vector<int>{3});  // 0xFE 0x00: two syncs in all
  EXPECT_EQ(TicksOf(0x32), std::vector<int>{3 + 202});  // a count of 128 or more as it stands
}

TEST_F(S98Player, SsgFadeAndMutes) {
  S98Writer s;
  s.Sync().Reg(0, 8, 0x1F).Reg(0, 9, 0x1F).Reg(0, 10, 0x03).Sync().Sync().End();
  Load(s);
  ChannelMuteFlags[7] = 1;  // SSG channel B
  Tick();
  SongWork->FadeAcc = int64_t{4} << 14;
  Writes.clear();
  Tick();
  const std::vector<std::pair<int, int>> expect = {{8, 0x1B}, {9, 0x00}, {10, 0x00}};
  std::vector<std::pair<int, int>> got;
  for (const Write& w : Writes)
    if (w.Reg >= 8 && w.Reg <= 10) got.push_back({w.Reg, w.Data});
  EXPECT_EQ(got, expect);
  EXPECT_EQ(Work()->Log.Mirror[8], 0x1F);  // the log's values stay in the mirror and copies
  EXPECT_EQ(Work()->SsgCopy[10], 0x03u);
  // Pause and resume of the SSG mixer.
  Psg.clear();
  PlayerTable[kSongS98].PauseMixer(true);
  PlayerTable[kSongS98].PauseMixer(false);
  ASSERT_EQ(Psg.size(), 2u);
  EXPECT_EQ(Psg[0].Data, 0x3F);
  EXPECT_EQ(Psg[1].Data, 0x3F);  // the init's mixer value
}

TEST_F(S98Player, EndMarksAndTheRescan) {
  S98Writer s;
  s.Reg(0, 0x30, 1).Sync().End();
  const uint32_t second = s.Here();
  s.Reg(0, 0x31, 2).Sync().End();
  Load(s);
  EXPECT_EQ(Work()->DataEnd, second);
  EXPECT_EQ(LogSong.SongLength, 100000);
  // The loop editing gives the whole file and asks for the re-scan: the marks become 0xF0.
  Work()->DataEnd = s.Size();
  SongFlags |= kS98FlagRescan;
  S98Prescan();
  EXPECT_EQ(image[second - 1], 0xF0);
  EXPECT_EQ(image[s.Size() - 1], 0xF0);
  EXPECT_EQ(Work()->DataEnd, s.Size());
  PlayerTable[kSongS98].Init();
  Writes.clear();
  TickNo = 0;
  Run();
  EXPECT_EQ(TicksOf(0x31), std::vector<int>{2});
  // A normal scan turns them back.
  S98Prescan();
  EXPECT_EQ(image[second - 1], 0xFD);
}

TEST_F(S98Player, LoopsThatMustNotHold) {
  const struct {
    const char* name;
    bool atLastEnd;  // the loop offset points at the final 0xFD; else a body without a sync
  } cases[] = {{"loop at the last 0xFD", true}, {"loop body without a sync", false}};
  for (const auto& k : cases) {
    S98Writer s;
    s.Reg(0, 0x30, 1);
    if (k.atLastEnd) s.Sync();
    s.Set(24, k.atLastEnd ? s.Here() : 28).End();
    Load(s);
    ASSERT_NE(LogSong.LoopAddr, kLogNoPos) << k.name;
    const int ticks = Run(5000);
    EXPECT_LT(ticks, 5000) << k.name;  // the loops count and the loop-end fade ends the song
    if (!k.atLastEnd) {
      // Each tick meets the data end twice at most.
      EXPECT_LE(std::count_if(Writes.begin(), Writes.end(), [](const Write& w) { return w.Tick == 3 && w.Reg == 0x30; }), 2);
    }
  }
}

// The row's looped song: the loop offset in force is written back, none as 0.
TEST_F(S98Player, WrittenBackWithItsLoop) {
  for (bool looped : {true, false}) {
    S98Writer w;
    w.Reg(0, 0x30, 1).Sync();
    const uint32_t loopAt = w.Here();
    w.Reg(0, 0x30, 2).Sync().Sync().End();
    if (looped) w.Set(24, loopAt);
    Load(w);
    LoopedSongSource src{};
    ASSERT_EQ(PlayerTable[kSongS98].LoopedSong(&src), 1);
    uint8_t* out = nullptr;
    const uint32_t n = LoopedSongBuild(src, false, &out);
    ASSERT_GT(n, 0u);
    ASSERT_NE(out, nullptr);
    uint32_t loop = 0, data = 0;
    for (int i = 0; i < 4; i++) loop |= uint32_t{out[24 + i]} << (8 * i);
    for (int i = 0; i < 4; i++) data |= uint32_t{out[20 + i]} << (8 * i);
    ASSERT_LE(data + 4, n);
    EXPECT_EQ(std::memcmp(out + data, w.Bytes.data() + 28, 4), 0) << looped;
    if (looped) {
      ASSERT_LE(loop + 3, n);
      EXPECT_EQ(std::memcmp(out + loop, w.Bytes.data() + loopAt, 3), 0);  // 00 30 02
    } else {
      EXPECT_EQ(loop, 0u);
    }
    std::free(out);
  }
}

TEST_F(S98Player, RefusedFilesTitlesAndLoops) {
  S98Writer bad;
  bad.Sync().End();
  bad.Bytes[0] = 'X';
  EXPECT_EQ(Open(bad), 0);
  S98Writer packed;
  packed.Set(12, 1).Sync().End();
  EXPECT_EQ(Open(packed), 0);
  S98Writer past;
  past.Set(20, 1000).Sync().End();
  EXPECT_EQ(Open(past), 0);
  S98Writer tiny;
  tiny.Bytes.resize(27);
  EXPECT_EQ(Open(tiny), 0);
  // A title without its NUL ends at the file's end; one beyond the file is the default.
  S98Writer titled;
  titled.Sync().End().Raw({'A', 'B', 'C'});
  titled.Set(16, titled.Size() - 3);
  Load(titled);
  uint32_t size = 0;
  EXPECT_STREQ(PlayerTable[kSongS98].Title(&size), "ABC");
  titled.Set(16, titled.Size() + 5);
  Load(titled);
  EXPECT_STREQ(PlayerTable[kSongS98].Title(&size), kS98Title);
  // A loop offset past the data end is no loop; a cut command ends the data.
  S98Writer loop;
  loop.Sync().End().Sync().Sync();
  loop.Set(24, loop.Size() - 1);
  Load(loop);
  EXPECT_EQ(LogSong.LoopValue, 0);
  EXPECT_EQ(LogSong.LoopAddr, kLogNoPos);
  S98Writer cut;
  cut.Sync().Raw({0x00, 0x30});
  Load(cut);
  EXPECT_EQ(Work()->DataEnd, cut.Size() - 2);
  EXPECT_LT(Run(), 100);
}

}  // namespace
