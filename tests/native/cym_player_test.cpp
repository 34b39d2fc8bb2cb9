// CYM and MYM player on logs built by the test writer: writes at their ticks, PCM modes, timer
// registers, carrier levels, the MYM header, loops with the loop-end fade, the end after the
// release time, the pre-scan, and hostile bytes (truncated commands, out-of-range table indexes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cym_writer.h"
#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/cym.h"
#include "fm/logframe.h"
#include "fm/opm_route.h"
#include "fm/opmlog.h"
#include "fm/psg.h"

namespace {

struct Write {
  int Tick, Reg, Data;
};
struct PcmCall {
  int32_t Ch, Sample, Pan, Vol, Rate, Bank, Ri, Vi;
  bool operator==(const PcmCall&) const = default;
};
struct SampleCb {
  int32_t Index, Type, Vi;
  bool operator==(const SampleCb&) const = default;
};

int TickNo;
std::vector<Write> Writes;
std::vector<PcmCall> Pcm;
std::vector<SampleCb> Samples;

void RecordWrite(int32_t r, int32_t d) { Writes.push_back({TickNo, r, d}); }
void RecordPcm(int32_t ch, int32_t s, int32_t pan, int32_t vol, int32_t rate, int32_t bank,
               int32_t ri, int32_t vi) {
  Pcm.push_back({ch, s, pan, vol, rate, bank, ri, vi});
}
void RecordSample(int32_t i, int32_t t, int32_t v) { Samples.push_back({i, t, v}); }

bool IsTimerReg(int r) { return r >= 0x10 && r <= 0x14; }

class CymPlayer : public ::testing::Test {
 protected:
  std::unique_ptr<uint8_t[]> image;  // exactly the log's size, so that ASan sees any over-read
  const uint8_t* (*savedImageFn)() = nullptr;

  void SetUp() override {
    CymRegister();
    SongType = kSongCym;
    CymTimer = kCymDefaultTimer;
    CymTimerDis = 3;
    CymClockT = 4000000;
    LoopCount = 0;
    FadeSpeed = 1;
    FadeEndLevel = 127;
    LengthFadeMs = 3000;
    MasterTlOffset = 0;
    SongFlags = 0;
    LiveFlag = 0;
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
    OpmWriteFn = RecordWrite;
    PcmVoiceFn = RecordPcm;
    CymPdxLoadFn = nullptr;
    savedImageFn = OpmImageFn;
    Writes.clear();
    Pcm.clear();
    Samples.clear();
    TickNo = 0;
  }
  void TearDown() override {
    CymClose();
    SongWorkFree();
    OpmWriteFn = OpmRouteWrite;
    PcmVoiceFn = nullptr;
    OpmImageFn = savedImageFn;
    SongType = 0;
    LiveFlag = 0;
  }
  void Reset() {
    TearDown();
    SetUp();
  }
  // Loads and starts the log; the writes of the start are dropped.
  void Load(const CymWriter& w, int32_t type = kSongCym) {
    SongType = type;
    SongWorkFree();
    ASSERT_EQ(SongWorkAlloc(type), 1);
    image.reset(new uint8_t[w.Size() ? w.Size() : 1]);
    if (w.Size()) std::memcpy(image.get(), w.Bytes.data(), w.Size());
    ASSERT_EQ(PlayerTable[type].Open(image.get(), w.Size()), 1);
    PlayerTable[type].Init();
    Writes.clear();
  }
  OpmLogWork* Work() { return reinterpret_cast<OpmLogWork*>(SongWork); }
  int Tick() {
    TickNo++;
    return PlayerTable[SongType].Tick();
  }
  // Ticks until the song ends; the number of ticks that returned 1.
  int Run(int limit = 100000) {
    int n = 0;
    while (n < limit && Tick()) n++;
    return n;
  }
  // Non-timer writes of one tick.
  std::vector<std::pair<int, int>> FmAt(int tick) {
    std::vector<std::pair<int, int>> out;
    for (const Write& w : Writes)
      if (w.Tick == tick && !IsTimerReg(w.Reg)) out.emplace_back(w.Reg, w.Data);
    return out;
  }
  std::vector<int> TicksOf(int reg, int data) {
    std::vector<int> out;
    for (const Write& w : Writes)
      if (w.Reg == reg && w.Data == data) out.push_back(w.Tick);
    return out;
  }
};

using Pairs = std::vector<std::pair<int, int>>;

TEST_F(CymPlayer, WritesReachTheChipAtTheirTicks) {
  CymWriter w;
  w.Reg(0x30, 0x11).Reg(0x38, 0x22).Mark().Mark().Reg(0x31, 0x33).Mark().Mark();
  Load(w);
  EXPECT_EQ(Tick(), 1);
  EXPECT_EQ(Tick(), 1);  // two marks in a row: an empty tick
  EXPECT_EQ(Tick(), 1);
  EXPECT_EQ(FmAt(1), (Pairs{{0x30, 0x11}, {0x38, 0x22}}));
  EXPECT_EQ(FmAt(2), Pairs{});
  EXPECT_EQ(FmAt(3), (Pairs{{0x31, 0x33}}));
  EXPECT_EQ(Work()->Head.TickCount, 3u);
  EXPECT_EQ(Work()->Head.SongTime, 3 * static_cast<int64_t>(Work()->Head.TickPeriod));
}

TEST_F(CymPlayer, PcmPseudoRegisterByMode) {
  const int32_t v8 = PcmVolumeTable[8];
  struct Case {
    const char* Name;
    uint8_t Mode;
    CymWriter Cmd;
    std::vector<PcmCall> Expect;
  };
  std::vector<Case> cases;
  auto add = [&](const char* n, uint8_t m, CymWriter c, std::vector<PcmCall> e) {
    cases.push_back({n, m, std::move(c), std::move(e)});
  };
  add("mode 8 stop (4 bytes)", 8, CymWriter().Pcm8(3, 0), {{3, 0, 0, 0, 0, 0, 0, -1}});
  add("mode 8 sample 5 (6 bytes)", 8, CymWriter().Pcm8(2, 5, 4 << 2 | 3),
      {{2, 5, 3, v8, 15625, 0, 4, 8}});
  add("mode 8 channel masked", 8, CymWriter().Pcm8(0x0A, 5, 0), {{2, 5, 0, v8, 3906, 0, 0, 8}});
  add("mode 8 rate index past the table", 8, CymWriter().Pcm8(1, 5, 60 << 2), {});
  add("mode 9 bank 2 sample 3 is entry 195", 9, CymWriter().Pcm9(1, 2, 3, 15, 4, 3),
      {{1, 195, 3, 0, 15625, 0, 4, 15}});
  add("mode 9 negated channel updates", 9, CymWriter().Pcm9(0xFB, 2, 3, 10, 9, 1),
      {{5, ~195, 1, PcmVolumeTable[10], 16000, 0, 9, 10}});
  add("mode 9 volume index taken as 15", 9, CymWriter().Pcm9(0, 0, 1, 20, 4, 3),
      {{0, 1, 3, PcmVolumeTable[15], 15625, 0, 4, 15}});
  add("mode 9 rate index past the table", 9, CymWriter().Pcm9(0, 0, 1, 8, 58, 3), {});
  add("mode 9 entry past the sample map", 9, CymWriter().Pcm9(0, 255, 255, 8, 4, 3), {});
  add("mode 9 last entry of the map", 9, CymWriter().Pcm9(0, 255, 95, 8, 4, 3),
      {{0, 24575, 3, v8, 15625, 0, 4, 8}});
  add("mode 9 channel and pan masked", 9, CymWriter().Pcm9(9, 0, 1, 8, 4, 7),
      {{1, 1, 3, v8, 15625, 0, 4, 8}});
  add("no mode: an OPM register", 0, CymWriter().Raw({0x05, 0x38, 0x12}), {});
  for (Case& c : cases) {
    Reset();
    CymWriter w;
    if (c.Mode) w.Mode(c.Mode);
    w.Bytes.insert(w.Bytes.end(), c.Cmd.Bytes.begin(), c.Cmd.Bytes.end());
    w.Reg(0x30, 0x55).Mark(2);  // lands only when the command took its exact length
    Load(w);
    ASSERT_EQ(Tick(), 1) << c.Name;
    EXPECT_EQ(Pcm, c.Expect) << c.Name;
    Pairs fm = FmAt(1);
    ASSERT_FALSE(fm.empty()) << c.Name;
    EXPECT_EQ(fm.back(), (std::pair<int, int>{0x30, 0x55})) << c.Name;
    if (!c.Mode) {
      EXPECT_EQ(fm.front(), (std::pair<int, int>{0x38, 0x12}));
    }
  }
}

TEST_F(CymPlayer, TruncatedCommandsAtTheDataEndEndThePass) {
  const std::vector<CymWriter> logs = {
      CymWriter().Mode(9).Note(0, 7, 9).Mark().Raw({0x05, 1, 0x05, 2, 0x05, 3, 0x05}),
      CymWriter().Mode(8).Note(0, 7, 9).Mark().Raw({0x05, 1, 0x05, 7, 0x05}),
      CymWriter().Note(0, 7, 9).Mark().Raw({0x05, 0x30}),
      CymWriter().Note(0, 7, 9).Mark().Raw({0x30}),
  };
  for (const CymWriter& w : logs) {
    Reset();
    Load(w);
    CymPrescan(RecordSample);
    EXPECT_EQ(Samples, std::vector<SampleCb>{});
    EXPECT_GT(Run(), 1);
    EXPECT_EQ(Pcm, std::vector<PcmCall>{});
    EXPECT_EQ(TicksOf(0x30, 0).size(), 0u);
  }
}

TEST_F(CymPlayer, TimerRegistersSetTheTickPeriod) {
  CymWriter w;
  w.Reg(0x12, 200).Mark().Reg(0x10, 0xFF).Reg(0x11, 0x03).Mark().Mark();
  Load(w);
  ASSERT_EQ(Tick(), 1);
  EXPECT_EQ(Work()->Head.TickPeriod, 143360u);  // timer B 200 at 4 MHz, at once
  EXPECT_EQ(TicksOf(0x12, 200).front(), 1);
  ASSERT_EQ(Tick(), 1);
  EXPECT_EQ(Work()->Head.TickPeriod, 160u);  // timer A 1023
  // The log wrote timer A without the control register: re-armed with 0x35.
  EXPECT_EQ(TicksOf(0x14, 0x35), std::vector<int>{2});

  // "MYM0": the log's timers do not time the song.
  Reset();
  CymWriter m;
  m.MymHeader('0', 2, 1, 0).Mark().Reg(0x12, 200).Mark();
  Load(m, kSongMym);
  uint32_t before = Work()->Head.TickPeriod;
  Run();
  EXPECT_EQ(Work()->Head.TickPeriod, before);

  // No clock (a "MYMC" header without clock pairs): the default clock, no division by zero.
  Reset();
  CymClockT = 0;
  Load(CymWriter().Reg(0x12, 200).Mark());
  Tick();
  EXPECT_EQ(Work()->Head.TickPeriod, LogTimerPeriod(200, 1024, 256, 3579545));
}

TEST_F(CymPlayer, CarrierLevelsKeyOnsAndMutes) {
  MasterTlOffset = 8;
  CymWriter w;
  w.Reg(0x25, 0xC4)   // channel 5, algorithm 4: carriers C1 and C2
      .Reg(0x65, 0x20)  // M1: not a carrier
      .Reg(0x75, 0x20)  // C1
      .Mark()
      .Reg(0x7D, 0x30)  // C2
      .Reg(0x08, 0x7D)  // key on channel 5, slots 0x78
      .Mark()
      .Reg(0x22, 0xC7)  // channel 2 is muted
      .Reg(0x08, 0x05)  // key off channel 5
      .Mark();
  ChannelMuteFlags[2] = 1;
  Load(w);
  Tick();
  EXPECT_EQ(FmAt(1), (Pairs{{0x25, 0xC4}, {0x65, 0x20}, {0x75, 0x28}}));
  Work()->Head.FadeAcc = 16 << kLogFadeLevelShift;  // fade level 16
  Tick();
  // C2 written with offset and fade; the key-on re-levels C1 (its copy 0x20 + 8 + 16).
  EXPECT_EQ(FmAt(2), (Pairs{{0x7D, 0x30 + 24}, {0x75, 0x20 + 24}, {0x08, 0x7D}}));
  EXPECT_EQ(Work()->Channel[5].KeyOn, 1);
  EXPECT_EQ(Work()->Channel[5].KeyBits, 0x78);
  Tick();
  EXPECT_EQ(FmAt(3), (Pairs{{0x08, 0x05}}));  // 0x22 kept in the mirror only
  EXPECT_EQ(CymOpmImage()[0x22], 0xC7);
  EXPECT_EQ(Work()->Channel[5].KeyOn, 0);
}

// After a backward seek the row keys on again what the record holds on, with the slot bits it
// was keyed with.
TEST_F(CymPlayer, SeekRekeysTheChannelsTheRecordHoldsOn) {
  Load(CymWriter().Reg(0x08, 0x7D).Reg(0x08, 0x4A).Reg(0x08, 0x03).Mark());
  Tick();
  Writes.clear();
  PlayerTable[kSongCym].SeekRekey();
  EXPECT_EQ(FmAt(TickNo), (Pairs{{0x08, 0x4A}, {0x08, 0x7D}}));
}

TEST_F(CymPlayer, KeyAndPanWritesWaitWhileASeekRuns) {
  Load(CymWriter().Reg(0x20, 0xC7).Reg(0x08, 0x78).Reg(0x30, 1).Mark());
  EXPECT_EQ(LiveFlag & 1, 1u);  // set by the start
  LiveFlag = 0;
  Tick();
  EXPECT_EQ(FmAt(1), (Pairs{{0x30, 1}}));
  EXPECT_EQ(CymOpmImage()[0x20], 0xC7);
}

TEST_F(CymPlayer, MymHeader) {
  struct Case {
    char Kind;
    uint8_t B, A;
    int32_t Timer;
    bool TimersFollow;
  };
  const Case cases[] = {
      {'0', 2, 1, 61460, false},   // b / 2a = 1
      {'1', 1, 1, 122920, true},   // doubled
      {'1', 0, 1, 61460, true},    // a zero byte leaves the rate alone
      {'1', 3, 0, 61460, true},
      {'2', 1, 1, 61460, true},    // not a MYM header: nothing is read
  };
  for (const Case& c : cases) {
    Reset();
    CymWriter w;
    w.MymHeader(c.Kind, c.B, c.A, 0).Mark().Reg(0x12, 100).Mark();
    Load(w, kSongMym);
    EXPECT_EQ(CymTimer, c.Timer) << c.Kind << int(c.B) << int(c.A);
    uint32_t start = Work()->Head.TickPeriod;
    Run();
    EXPECT_EQ(Work()->Head.TickPeriod,
              c.TimersFollow ? LogTimerPeriod(100, 1024, 256, 4000000) : start) << c.Kind;
  }
  // The same header in a .CYM file is plain pairs.
  Reset();
  Load(CymWriter().MymHeader('1', 1, 1, 0).Mark());
  EXPECT_EQ(CymTimer, 61460);
  // Without the tick-scale pair the header plays as writes of register 0x4D, without loop.
  Reset();
  Load(CymWriter().Raw({'M', 'Y', 'M', '1', 'X', 'Y'}).Mark(), kSongMym);
  Tick();
  EXPECT_EQ(FmAt(1), (Pairs{{0x4D, 'Y'}, {0x4D, '1'}, {'X', 'Y'}}));
  EXPECT_EQ(LogSong.LoopAddr, kLogNoPos);
  EXPECT_EQ(SongFlags, 0u);
}

TEST_F(CymPlayer, LoopsPlayTheSetNumberOfTimesThenFadeAndEnd) {
  LoopCount = 2;
  LengthFadeMs = 100;
  CymWriter w;
  w.MymHeader('1', 2, 1, 0);
  w.Note(0, 7, 5).Mark(10);  // intro: 10 ticks
  uint32_t loop = w.Size();
  w.Reg(0x0F, 0x81).Mark(20);  // loop body: 20 ticks, marked by a noise write
  w.Bytes[13] = static_cast<uint8_t>(loop >> 8);
  w.Bytes[15] = static_cast<uint8_t>(loop);
  Load(w, kSongMym);
  EXPECT_EQ(LogSong.LoopAddr, loop);
  EXPECT_EQ(SongFlags, 0x30u);
  const int64_t p = Work()->Head.TickPeriod;
  EXPECT_EQ(LogSong.SongLength, 30 * p);
  int fadeTick = 0;
  int playing = 0;
  int64_t fadeStart = 0;
  while (playing < 100000 && Tick()) {
    playing++;
    if (!fadeTick && Work()->Head.FadeRate) {
      fadeTick = TickNo;
      fadeStart = LogSong.FadeStartTime;
    }
  }
  EXPECT_EQ(LogSong.LoopTime, 10 * p);
  // Two loops end at 50 ticks; the fade starts at song length + fade length + one loop.
  int64_t at = 30 * p + 1000000 + 20 * p;
  EXPECT_EQ(fadeStart, (at + p - 1) / p * p);
  std::vector<int> passes = TicksOf(0x0F, 0x81);
  ASSERT_GE(passes.size(), 3u);
  EXPECT_EQ(passes[0], 11);
  EXPECT_EQ(passes[1], 31);
  EXPECT_EQ(passes[2], 51);
  EXPECT_LT(passes[2], fadeTick);
  // The fade re-levels the carriers until the song ends at the fade end level.
  EXPECT_EQ(Work()->Head.FadeLevel, 127);
  EXPECT_EQ(Work()->Head.EndFlag, 1);
  EXPECT_FALSE(TicksOf(0x78, 100).empty());
  EXPECT_EQ(Work()->Head.SongTime, static_cast<int64_t>(playing) * p);
}

TEST_F(CymPlayer, SongWithoutLoopEndsAfterTheReleaseTimeOfItsChannels) {
  struct Case {
    uint8_t Rr;
    int32_t HoldMs;
  };
  for (const Case c : {Case{8, 250}, Case{3, 5000}, Case{15, 100}, Case{0, 20000}}) {
    Reset();
    CymWriter w;
    w.Note(0, 4, 15).Note(1, 4, c.Rr).Mark();
    Load(w);
    ASSERT_EQ(Tick(), 1);
    EXPECT_EQ(CymReleaseEstimate(), c.HoldMs);
    int ringing = Run();
    double ms = ringing * Work()->Head.TickPeriod / 10000.0;
    EXPECT_GE(ms, c.HoldMs - 2 * Work()->Head.TickPeriod / 10000.0) << int(c.Rr);
    EXPECT_LE(ms, c.HoldMs * 1.03) << int(c.Rr);
  }
  // Nothing keyed on: nothing rings, the song ends with its data.
  Reset();
  Load(CymWriter().Reg(0x30, 1).Mark().Reg(0x30, 2).Mark());
  EXPECT_EQ(Tick(), 1);
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(Work()->Head.SongTime, Work()->Head.TickPeriod);
}

TEST_F(CymPlayer, PsgWritesReachTheCore) {
  // The logs' PSG seam goes to the queue of PSG chip 0: the start's levels and mixer, then the
  // pause mixer, are applied by the chip's drain.
  auto saved = OpmLogPsgWriteFn;
  OpmLogPsgConnect();
  PsgInitChip(&PsgChips[0], 2000000, 44100, false);
  PsgWriteRegister(&PsgChips[0], 8, 9);
  Load(CymWriter().Mark());
  PsgQueueDrain(0);
  EXPECT_EQ(PsgChips[0].Regs[7], 0x3F);
  EXPECT_EQ(PsgChips[0].Regs[8], 0);
  Work()->PsgCopy[7] = 0x38;
  PlayerTable[kSongCym].PauseMixer(false);
  PsgQueueDrain(0);
  EXPECT_EQ(PsgChips[0].Regs[7], 0x38);
  PsgFree(0);
  OpmLogPsgWriteFn = saved;
}

TEST_F(CymPlayer, TicksShorterThanAMillisecondStillRingOut) {
  // Timer A at 1023: a tick of 16 us. The 100 ms release runs down in 100 ns units.
  Load(CymWriter().Reg(0x10, 0xFF).Reg(0x11, 0x03).Note(0, 4, 15).Mark());
  ASSERT_EQ(Tick(), 1);
  ASSERT_EQ(Work()->Head.TickPeriod, 160u);
  const int ringing = Run(20000);
  EXPECT_LT(ringing, 20000);
  EXPECT_NEAR(ringing * 160.0, 100 * 10000.0, 2 * 160.0);
}

TEST_F(CymPlayer, TimerRearmKeepsCsm) {
  // The log sets CSM in 0x14; the re-arm of the same tick keeps bit 7.
  Load(CymWriter().Reg(0x14, 0x80).Mark().Mark());
  ASSERT_EQ(Tick(), 1);
  std::vector<int> ctl;
  for (const Write& w : Writes)
    if (w.Reg == 0x14) ctl.push_back(w.Data);
  EXPECT_EQ(ctl, (std::vector<int>{0x80, 0xBF}));
  EXPECT_EQ(Work()->Log.Mirror[0x14], 0xBF);
}

TEST_F(CymPlayer, LoopMarkEndsThePass) {
  CymWriter w;
  w.Note(0, 7, 15).Mark(2).Mode(10).Reg(0x30, 0x77).Mark(5);
  Load(w);
  EXPECT_LT(LogSong.LoopValue, 0);  // a loop mark was seen
  EXPECT_EQ(LogSong.SongLength, 2 * static_cast<int64_t>(Work()->Head.TickPeriod));
  Run();
  EXPECT_TRUE(TicksOf(0x30, 0x77).empty());
  EXPECT_LT(Work()->Head.TickCount, 20u);
}

TEST_F(CymPlayer, PrescanTellsTheSamplesAndFollowsTheTimers) {
  CymWriter w;
  w.Mode(8).Pcm8(0, 7, 2 << 2).Pcm8(0, 0).Mark();
  w.Mode(9).Pcm9(1, 2, 3, 12, 9, 3).Pcm9(1, 2, 3, 12, 200, 3).Mark();
  w.Reg(0x12, 200).Mark(2);
  Load(w);
  CymPrescan(RecordSample);
  EXPECT_EQ(Samples, (std::vector<SampleCb>{{7, 3, 8}, {195, 10, 12}}));
  uint32_t start = static_cast<uint32_t>(10000000.0 / (kCymDefaultTimer * 0.001) + 0.5);
  EXPECT_EQ(LogSong.SongLength, 2 * static_cast<int64_t>(start) + 2 * 143360);
  EXPECT_EQ(LogSong.FadeLength, 3000 * 10000);
  EXPECT_EQ(LogSong.FindTicks, 4u);
  EXPECT_EQ(LogSong.FindSplit, w.Size() / 2);
  // The walk keeps its own timer state: the playing song's is untouched.
  EXPECT_EQ(Work()->Log.Mirror[0x12], 0);
}

TEST_F(CymPlayer, InitAndClose) {
  CymWriter w;
  w.Reg(0x20, 0xC5).Reg(0x08, 0x7D).Mark(3);
  SongType = kSongCym;
  ASSERT_EQ(SongWorkAlloc(kSongCym), 1);
  image.reset(new uint8_t[w.Size()]);
  std::memcpy(image.get(), w.Bytes.data(), w.Size());
  ASSERT_EQ(CymLoad(image.get(), w.Size()), 1);
  CymInit();
  EXPECT_STREQ(LogSong.Title, kCymTitle);
  EXPECT_EQ(TicksOf(0x60, 127).size(), 1u);
  EXPECT_EQ(TicksOf(0xFF, 15).size(), 1u);
  EXPECT_EQ(TicksOf(0x08, 7).size(), 1u);
  EXPECT_EQ(Work()->PsgCopy[7], 0x3Fu);
  EXPECT_EQ(CymOpmImage(), Work()->Log.Mirror);
  Tick();
  // A key-on before the log's TL writes leaves the carriers silent, as on the chip.
  EXPECT_EQ(FmAt(1), (Pairs{{0x20, 0xC5}, {0x08, 0x7D}}));
  Writes.clear();
  CymClose();
  EXPECT_EQ(LogSong.Title, nullptr);
  EXPECT_EQ(TicksOf(0x20, 0x05).size(), 1u);  // pan bits cleared
  EXPECT_EQ(TicksOf(0x08, 5).size(), 1u);
  EXPECT_EQ(CymTick(), 0);
}

TEST_F(CymPlayer, OpenRefusesAWorkRecordOfAnotherType) {
  SongType = kSongCym;
  SongWorkHead other{};
  SongWork = &other;
  SongWorkSize = sizeof other;
  uint8_t b[2] = {0x30, 0};
  EXPECT_EQ(CymOpen(b, 2), 0);
  SongWork = nullptr;
  SongWorkSize = 0;
}

}  // namespace
