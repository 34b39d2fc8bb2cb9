// X1F player on logs built by the test writer: waits and the song end, PSG levels with the fade
// and mutes, hostile files, the pre-scan's timer words, the start-up writes, and a seek against
// straight play.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/cym.h"
#include "fm/logframe.h"
#include "fm/opm_route.h"
#include "fm/opmlog.h"
#include "fm/x1f.h"
#include "x1f_writer.h"

namespace {

struct Write {
  int Tick, Reg, Data;
  bool operator==(const Write&) const = default;
};

int TickNo;
std::vector<Write> Opm, Psg;

void RecordOpm(int32_t r, int32_t d) { Opm.push_back({TickNo, r, d}); }
void RecordPsg(int32_t, int32_t r, int32_t d) { Psg.push_back({TickNo, r, d}); }

class X1fPlayer : public ::testing::Test {
 protected:
  std::unique_ptr<uint8_t[]> image;  // exactly the file's size, so that ASan sees any over-read
  void (*savedPsg_)(int32_t, int32_t, int32_t) = nullptr;

  void SetUp() override {
    X1fRegister();
    SongType = kSongX1f;
    CymTimer = kCymDefaultTimer;
    CymTimerDis = 3;
    CymClockT = 4000000;
    LoopCount = 0;
    FadeSpeed = 1;
    FadeEndLevel = 127;
    LengthFadeMs = 0;
    MasterTlOffset = 0;
    LiveFlag = 0;
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
    OpmWriteFn = RecordOpm;
    savedPsg_ = OpmLogPsgWriteFn;
    OpmLogPsgWriteFn = RecordPsg;
    Opm.clear();
    Psg.clear();
    TickNo = 0;
  }
  void TearDown() override {
    X1fClose();
    SongWorkFree();
    OpmWriteFn = OpmRouteWrite;
    OpmLogPsgWriteFn = savedPsg_;
    SongType = 0;
    LiveFlag = 0;
  }
  void Reset() {
    TearDown();
    SetUp();
  }
  int Open(const X1fWriter& w) {
    SongWorkFree();
    EXPECT_EQ(SongWorkAlloc(kSongX1f), 1);
    image.reset(new uint8_t[w.Size() ? w.Size() : 1]);
    if (w.Size()) std::memcpy(image.get(), w.Bytes.data(), w.Size());
    return PlayerTable[kSongX1f].Open(image.get(), w.Size());
  }
  // Loads and starts the log; the writes of the start are dropped.
  void Load(const X1fWriter& w) {
    ASSERT_EQ(Open(w), 1);
    PlayerTable[kSongX1f].Init();
    Opm.clear();
    Psg.clear();
  }
  OpmLogWork* Work() { return reinterpret_cast<OpmLogWork*>(SongWork); }
  int Tick() {
    TickNo++;
    return PlayerTable[kSongX1f].Tick();
  }
  int Run(int limit = 100000) {
    int n = 0;
    while (n < limit && Tick()) n++;
    return n;
  }
};

TEST_F(X1fPlayer, WaitsAndTheSongEnd) {
  struct Case {
    const char* Name;
    X1fWriter File;
    int Ticks;  // ticks that return 1
  };
  const std::vector<Case> cases = {
      {"header only: the first tick ends it", X1fWriter(), 0},
      {"0x0005 waits 5 ticks", X1fWriter().Word(0x0005), 5},
      {"0x0000 0x0100 waits 256", X1fWriter().Words({0x0000, 0x0100}), 256},
      {"0x0000 then 0 waits like 1", X1fWriter().Words({0x0000, 0x0000}), 1},
      {"0x0000 without a count", X1fWriter().Opm(0x30, 1).Word(0x0000), 1},
      {"a final wait plays out", X1fWriter().Opm(0x30, 1).Wait(2).Opm(0x31, 1).Wait(3), 5},
      {"writes after the last wait", X1fWriter().Wait(2).Opm(0x30, 1), 3},
      {"an odd trailing byte is no word", X1fWriter().Wait(2).Byte(0x03), 2},
  };
  for (const Case& c : cases) {
    Reset();
    Load(c.File);
    EXPECT_EQ(Run(), c.Ticks) << c.Name;
    EXPECT_EQ(Tick(), 0) << c.Name;  // stays over
    EXPECT_EQ(Work()->Head.SongTime, int64_t{c.Ticks} * Work()->Head.TickPeriod) << c.Name;
  }
}

TEST_F(X1fPlayer, WritesReachTheChipsAtTheirTicks) {
  Load(X1fWriter().Opm(0x30, 7).Psg(0, 0x1C).Wait(2).Opm(0x31, 9).Psg(1, 0x01).Wait(1));
  ASSERT_EQ(Run(), 3);
  auto fm = [](const std::vector<Write>& ws) {
    std::vector<Write> out;
    for (const Write& w : ws)
      if (w.Reg < 0x10 || w.Reg > 0x14) out.push_back(w);
    return out;
  };
  EXPECT_EQ(fm(Opm), (std::vector<Write>{{1, 0x30, 7}, {3, 0x31, 9}}));
  EXPECT_EQ(Psg, (std::vector<Write>{{1, 0, 0x1C}, {3, 1, 0x01}}));
  EXPECT_EQ(Work()->PsgCopy[0], 0x1Cu);
}

TEST_F(X1fPlayer, PsgLevelsFollowTheFadeAndTheMutes) {
  struct Case {
    uint8_t Value;
    int32_t Fade;  // a = accumulator >> 14
    bool Muted;
    int Sent;
  };
  for (const Case& c : {Case{0x0F, 0, false, 0x0F}, Case{0x0F, 3, false, 0x0C},
                        Case{0x10, 2, false, 0x0E}, Case{0x02, 5, false, 0x00},
                        Case{0xEF, 1, false, 0xEE}, Case{0x0F, 0, true, 0x00}}) {
    Reset();
    Load(X1fWriter().Psg(9, c.Value).Wait(1));
    ChannelMuteFlags[9] = c.Muted;
    Work()->Head.FadeAcc = int64_t{c.Fade} << 14;
    ASSERT_EQ(Tick(), 1);
    ASSERT_EQ(Psg.size(), 1u);
    EXPECT_EQ(Psg[0].Reg, 9);
    EXPECT_EQ(Psg[0].Data, c.Sent) << int(c.Value) << " fade " << c.Fade;
    EXPECT_EQ(Work()->PsgCopy[9], c.Value);  // the copy keeps the log's value
  }
  // The fade step rewrites the levels from the copies.
  Reset();
  Load(X1fWriter().Psg(8, 0x0F).Wait(255).Wait(255));
  Work()->Head.FadeRate = 1 << 14;  // a grows by 1 a tick
  for (int i = 0; i < 4; i++) ASSERT_EQ(Tick(), 1);
  std::vector<int> levels;
  for (const Write& w : Psg)
    if (w.Reg == 8) levels.push_back(w.Data);
  EXPECT_EQ(levels, (std::vector<int>{0x0F, 0x0F, 0x0E, 0x0D, 0x0C}));
}

TEST_F(X1fPlayer, HostileFiles) {
  // Shorter than the header: refused.
  for (uint32_t n : {0u, 1u, 255u}) {
    X1fWriter w;
    w.Bytes.resize(n);
    EXPECT_EQ(Open(w), 0) << n;
  }
  // A select above 15 stores nothing and drops its data; the next good select works.
  Load(X1fWriter().Words({0x0210, 0x0305, 0x02FF, 0x0306}).Psg(3, 4).Wait(1));
  std::vector<uint32_t> before(Work()->PsgCopy, Work()->PsgCopy + kPsgRegs);
  ASSERT_EQ(Tick(), 1);
  EXPECT_EQ(Psg, (std::vector<Write>{{1, 3, 4}}));
  before[3] = 4;
  EXPECT_EQ(std::vector<uint32_t>(Work()->PsgCopy, Work()->PsgCopy + kPsgRegs), before);
}

TEST_F(X1fPlayer, PrescanFollowsTheTimerWords) {
  // Timer B 200 then 255 at 4 MHz: 14,336 and 256 x 100 ns per tick.
  Load(X1fWriter().Opm(0x12, 200).Wait(10).Opm(0x12, 255).Wait(5));
  EXPECT_EQ(LogSong.SongLength, 10 * 143360 + 5 * 2560);
  EXPECT_EQ(Work()->Head.TickPeriod, 2560u);  // the last period stays in force
  EXPECT_EQ(Run(), 15);
  // Without timer words the period is the CymTimer rate.
  Reset();
  Load(X1fWriter().Wait(3));
  EXPECT_EQ(Work()->Head.TickPeriod, 162707u);  // 10^7 / 61.46 Hz, rounded
  EXPECT_EQ(LogSong.SongLength, 3 * 162707);
}

TEST_F(X1fPlayer, InitWritesTheImageAndSetsUpTheChannels) {
  MasterTlOffset = 4;
  X1fWriter w;
  w.Image(0x20, 0xC7).Image(0x78, 0x20).Image(0x60, 0x11).Image(0x30, 0x55).Wait(1);
  ASSERT_EQ(Open(w), 1);
  PlayerTable[kSongX1f].Init();
  // The image follows the start-up writes in ascending order; then the carrier (C2 of
  // algorithm 7) gets the master attenuation.
  auto pos = [](int reg, int data) {
    auto it = std::find(Opm.begin(), Opm.end(), Write{0, reg, data});
    return it - Opm.begin();
  };
  EXPECT_LT(pos(0x20, 0xC7), pos(0x30, 0x55));
  EXPECT_LT(pos(0x30, 0x55), pos(0x78, 0x20));
  EXPECT_LT(pos(0x78, 0x20), pos(0x78, 0x24));
  EXPECT_EQ(Work()->Log.Mirror[0x60], 0x15);  // algorithm 7: every slot carries
  EXPECT_EQ(Psg, (std::vector<Write>{{0, 8, 0}, {0, 9, 0}, {0, 10, 0}, {0, 7, 0x3F}}));
  uint32_t size = 0;
  EXPECT_STREQ(PlayerTable[kSongX1f].Title(&size), kX1fTitle);
  const int kinds[16] = {1, 1, 1, 1, 1, 1, 1, 1, 12, 12, 12, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; i++) EXPECT_EQ(Work()->Channel[i].Kind, kinds[i]) << i;
  EXPECT_EQ(Work()->Channel[10].Number, 2);
}

// A seek lands where straight play does: the OPM image, the song time, the PSG registers the
// chip holds and the writes of the ticks that follow.
struct Landing {
  int64_t SongTime = 0;
  std::vector<uint8_t> Image;
  std::vector<int> PsgRegs = Started();
  // The chip's registers after the start: reset, then the levels 0 and the mixer off.
  static std::vector<int> Started() {
    std::vector<int> r(16, 0);
    r[7] = 0x3F;
    return r;
  }
  std::vector<Write> Next;
};

X1fWriter SeekSong() {
  X1fWriter w;
  w.Image(0x20, 0xC7);
  for (int bar = 0; bar < 60; bar++) {
    const uint8_t k = static_cast<uint8_t>(bar);
    w.Opm(0x28, static_cast<uint8_t>(0x30 + (bar % 7) * 4)).Opm(0x08, 0x78).Psg(0, k).Psg(8, k & 15);
    w.Wait(static_cast<uint16_t>(20 + bar % 3)).Opm(0x08, 0x00).Psg(7, 0x38 | (bar & 7)).Wait(17);
  }
  return w;
}

TEST_F(X1fPlayer, SeekLandsWhereStraightPlayDoes) {
  auto land = [&](int64_t from, int64_t to) {
    Reset();
    Load(SeekSong());
    TickNo = 0;
    auto playTo = [&](int64_t ms) {
      while (SongWork->SongTime < ms * 10000) ASSERT_EQ(Tick(), 1);
    };
    playTo(from < 0 ? to : from);
    if (from >= 0) SeekToMs(to);
    Landing l;
    l.SongTime = SongWork->SongTime;
    l.Image.assign(Work()->Log.Mirror, Work()->Log.Mirror + 256);
    for (const Write& w : Psg) l.PsgRegs[w.Reg] = w.Data;
    Psg.clear();
    Opm.clear();
    for (int i = 0; i < 200; i++) Tick();
    for (const Write& w : Psg) l.PsgRegs[w.Reg] = w.Data;  // after the re-send
    for (const Write& w : Opm) l.Next.push_back({0, w.Reg, w.Data});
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
    EXPECT_EQ(seek.PsgRegs, straight.PsgRegs) << c.Name;
    ASSERT_GT(straight.Next.size(), 20u) << c.Name;
    EXPECT_TRUE(seek.Next == straight.Next) << c.Name;
  }
}

}  // namespace
