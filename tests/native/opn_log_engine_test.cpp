// The engine's generic paths on the GYM and S98 rows: the tick driver's pause, resume and jumps
// (pans silenced and put back with the mutes, the DAC stream quiet through the seek, the SN76489
// and SSG pause values), and the mailbox's register image and channel mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/mbox.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/dac_stream.h"
#include "fm/gym_work.h"
#include "fm/s98_work.h"
#include "gym_writer.h"
#include "s98_writer.h"

namespace {

struct Write {
  int Reg, Data;
  bool operator==(const Write&) const = default;
};
std::vector<Write> Pans;             // the tick driver's pan writes (the row's chip kind)
std::vector<Write> Resent;           // the seek's re-send, through the same write
std::vector<int> SnBytes;
std::vector<Write> SsgWrites;
std::vector<bool> DacPushEnabled;    // the DAC stream's state at each value the log pushed
bool InSeek;
int SeekCalls;
uint8_t Landed[512];                 // the image as the seek left it

bool IsPan(int reg) { return (reg & 0xFF) >= 0xB4 && (reg & 0xFF) <= 0xB6; }
void RecordChipWrite(int32_t reg, int32_t v) {
  if (InSeek) Resent.push_back({reg, v});
  else if (IsPan(reg)) Pans.push_back({reg, v});
}
void SeekRecorded(int64_t ms) {
  SeekCalls++;
  InSeek = true;
  SeekToMs(ms);
  InSeek = false;
  std::memcpy(Landed, SongImage(), sizeof Landed);
}
int Titled() { return 1; }

constexpr int kPanRegs[6] = {0xB4, 0xB5, 0xB6, 0x1B4, 0x1B5, 0x1B6};

// A row's tick through the engine's dispatcher, with its chip kind's writes recorded.
class OpnLogEngine : public ::testing::TestWithParam<int32_t> {
 protected:
  std::unique_ptr<uint8_t[]> image;
  ChipImageKind kind{};
  PlayerEntry saved{};

  void SetUp() override {
    GymRegister();
    S98Register();
    SongType = GetParam();
    ChipFamily = SongType == kSongGym ? kFamilyGym : kFamilyS98;
    saved = PlayerTable[SongType];
    kind = kOpnImage;
    kind.Write = RecordChipWrite;
    PlayerTable[SongType].ImageKind = &kind;
    GymTimer = 60000;
    GymTimerDis = SongType == kSongGym ? 0 : 3;
    GymClockT = SongType == kSongGym ? 7670453 : 7987200;
    LoopCount = 0;
    FadeSpeed = 1;
    FadeEndLevel = 127;
    LengthFadeMs = 3000;
    FileOutput = 1;
    MasterTlOffset = 0;
    SongFlags = 0;
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
    OpnLogRegWriteFn = [](int32_t, int32_t, int32_t) {};
    OpnLogDacPushFn = [](int32_t stream, int32_t v) {
      DacPushEnabled.push_back(DacStreams[stream].Enabled != 0);
      DacStreamPush(stream, v);
    };
    GymSnWriteFn = [](int32_t, int32_t b) { SnBytes.push_back(b); };
    S98PsgWriteFn = [](int32_t, int32_t reg, int32_t v) { SsgWrites.push_back({reg, v}); };
    ASSERT_EQ(DacStreamInit(1, 60000, 53267, 7670453, 0, kResampLagrange, 1.0f), 0);
    SongHasTitleFn = Titled;
    OpmImageFn = SongImage;
    SeekToMsFn = SeekRecorded;
    PlayStarting = false;
    PlayStopping = false;
    KeepRunningAtEnd = 0;
    WriteTimedRender = 0;
    LiveFlag = 1;
    TickStep.store(1);
    TickResetForStart();
    Clear();
    SeekCalls = 0;
  }
  void TearDown() override {
    if (SongWork) PlayerTable[SongType].Stop();
    PlayerTable[SongType] = saved;
    SongWorkFree();
    DacStreamFreeAll();
    OpnLogRegWriteFn = nullptr;
    OpnLogDacPushFn = DacStreamPush;
    SeekToMsFn = nullptr;
    PlayStarting = true;
    TickStep.store(1);
    SongType = 0;
    SongFlags = 0;
  }
  static void Clear() {
    Pans.clear();
    Resent.clear();
    SnBytes.clear();
    SsgWrites.clear();
    DacPushEnabled.clear();
  }
  template <typename Writer>
  void Load(const Writer& w) {
    SongWorkFree();
    ASSERT_EQ(SongWorkAlloc(SongType), 1);
    image.reset(new uint8_t[w.Size()]);
    std::memcpy(image.get(), w.Bytes.data(), w.Size());
    ASSERT_EQ(PlayerTable[SongType].Open(image.get(), w.Size()), 1);
    PlayerTable[SongType].Init();
    Clear();
  }
  // 40 s of ticks: a pan of its own on every channel, keys, and on GYM the DAC playing.
  void LoadBusy() {
    const int pans[6] = {0x80, 0x40, 0xC0, 0x40, 0x80, 0xC0};
    if (SongType == kSongGym) {
      GymWriter g;
      g.Fm(0, 0x2B, 0x80);
      for (int ch = 0; ch < 6; ch++) g.Fm(ch / 3, 0xB4 + ch % 3, pans[ch]);
      for (int f = 0; f < 60 * 40; f++) {
        g.Fm(0, 0xA0, f & 0xFF).Fm(0, 0x28, f % 2 ? 0xF0 : 0x00);
        for (int i = 0; i < 12; i++) g.Fm(0, 0x2A, 128 + (f + i) % 64);
        g.Sn(0x90 | f % 16).Frame();
      }
      Load(g);
    } else {
      S98Writer s;
      for (int ch = 0; ch < 6; ch++) s.Reg(ch / 3, 0xB4 + ch % 3, pans[ch]);
      s.Reg(0, 0x07, 0x3A);
      for (int t = 0; t < 100 * 40; t++) s.Reg(0, 0xA0, t & 0xFF).Reg(0, 0x28, t % 2 ? 0xF0 : 0x00).Reg(0, 8, t % 16).Sync();
      s.End();
      Load(s);
    }
  }
  int Dispatch(int n = 1) {
    int r = 1;
    for (int i = 0; i < n && r; i++) r = TickDispatch(0);
    return r;
  }
  const uint8_t* Image() { return SongImage(); }
  // A full set of pan writes: each register once, from an image, silenced or with the mutes.
  std::vector<Write> PanSet(bool silence, const uint8_t* from = nullptr) {
    if (!from) from = Image();
    std::vector<Write> out;
    for (int ch = 0; ch < 6; ch++) {
      int v = from[kPanRegs[ch]];
      if (silence || ChannelMuteFlags[ch]) v &= 0x3F;
      out.push_back({kPanRegs[ch], v});
    }
    return out;
  }
};

TEST_P(OpnLogEngine, PauseSilencesOnceAndResumePutsItBack) {
  LoadBusy();
  Dispatch(30);
  ChannelMuteFlags[1] = 1;
  const std::vector<Write> heard = PanSet(false);
  ASSERT_EQ(heard[0].Data & 0xC0, 0x80) << "the log's own pans are in the image";
  Clear();
  TickStep.store(0);
  const int64_t at = SongWork->SongTime;
  EXPECT_EQ(Dispatch(3), 1);
  EXPECT_EQ(SongWork->SongTime, at) << "paused ticks play nothing";
  EXPECT_EQ(Pans, PanSet(true)) << "the pans are silenced on the first paused tick only";
  if (SongType == kSongGym) {
    EXPECT_EQ(DacStreams[0].Enabled, 0);
    EXPECT_EQ(SnBytes, (std::vector<int>{0x9F, 0xBF, 0xDF, 0xFF}));
  } else {
    EXPECT_EQ(SsgWrites, (std::vector<Write>{{7, 0x3F}}));
  }
  Clear();
  const auto* gym = reinterpret_cast<const GymWork*>(SongWork);
  const int paused0 = SongType == kSongGym ? gym->SnAtt[1] & 15 : 0;
  TickStep.store(1);
  EXPECT_EQ(Dispatch(), 1);
  EXPECT_GT(SongWork->SongTime, at);
  ASSERT_GE(Pans.size(), 6u);
  EXPECT_EQ(std::vector<Write>(Pans.begin(), Pans.begin() + 6), heard) << "put back, muted channel 1 silent";
  if (SongType == kSongGym) {
    EXPECT_EQ(DacStreams[0].Enabled, 1);
    ASSERT_GE(SnBytes.size(), 4u);
    const std::vector<int> resumed(SnBytes.begin(), SnBytes.begin() + 4);
    EXPECT_EQ(resumed, (std::vector<int>{0x90 | paused0, 0xBF, 0xDF, 0xFF}))
        << "the log's attenuations (only channel 0 was set)";
    EXPECT_NE(paused0, 15);
  } else {
    ASSERT_FALSE(SsgWrites.empty());
    EXPECT_EQ(SsgWrites[0], (Write{7, 0x3A})) << "the log's own mixer value";
  }
}

TEST_P(OpnLogEngine, JumpsSilenceThePansAroundTheSeekAndPutThemBack) {
  struct Case {
    const char* Name;
    int32_t PlayMs, Step;
  };
  for (const Case& c : {Case{"forward", 2000, 15000}, Case{"back", 25000, -20000}, Case{"before the start", 3000, -9000}}) {
    LoadBusy();
    ChannelMuteFlags[4] = 0;
    while (SongWork->SongTime < int64_t{c.PlayMs} * 10000) ASSERT_EQ(Dispatch(), 1) << c.Name;
    const std::vector<Write> before = PanSet(true);
    ChannelMuteFlags[4] = 1;
    Clear();
    const int calls = SeekCalls;
    const int64_t target = std::max<int64_t>(0, c.PlayMs + c.Step);
    TickStep.store(c.Step);
    EXPECT_EQ(Dispatch(), 1) << c.Name;
    EXPECT_EQ(SeekCalls, calls + 1) << c.Name;
    EXPECT_EQ(TickStep.load(), 1) << c.Name;
    EXPECT_GE(SongWork->SongTime / 10000, target) << c.Name;
    EXPECT_LT(SongWork->SongTime / 10000, target + 100) << c.Name;
    // Silenced before the seek, the re-send leaves them silent, then the pans of the image the
    // seek landed on, with the mutes.
    ASSERT_GE(Pans.size(), 12u) << c.Name;
    EXPECT_EQ(std::vector<Write>(Pans.begin(), Pans.begin() + 6), before) << c.Name;
    for (const Write& w : Resent) {
      if (IsPan(w.Reg)) {
        EXPECT_EQ(w.Data & 0xC0, 0) << c.Name << " re-sent pan " << w.Reg;
      }
    }
    EXPECT_EQ(std::vector<Write>(Pans.begin() + 6, Pans.begin() + 12), PanSet(false, Landed)) << c.Name;
    EXPECT_EQ(Pans[6 + 4].Data & 0xC0, 0) << c.Name << ": channel 4 muted";
    EXPECT_NE(Pans[6].Data & 0xC0, 0) << c.Name;
    if (target > 1000) {
      EXPECT_EQ(Pans[6].Data & 0xC0, 0x80) << c.Name << ": the log's own pan";
    }
    if (SongType == kSongGym) {
      // Values the seek's replay pushed found the stream off; the tick after it, on.
      ASSERT_FALSE(DacPushEnabled.empty()) << c.Name;
      EXPECT_TRUE(DacPushEnabled.back()) << c.Name;
      EXPECT_EQ(DacStreams[0].Enabled, 1) << c.Name;
      const size_t replayed = DacPushEnabled.size() - 12;
      EXPECT_EQ(std::count(DacPushEnabled.begin(), DacPushEnabled.begin() + replayed, true), 0) << c.Name;
    }
  }
}

// A command list handed to the mailbox; the page with the reply list (code, length, status, data).
std::vector<uint8_t> Ask(const std::vector<uint8_t>& list) {
  std::vector<uint8_t> page(kMboxSize, 0);
  std::memcpy(&page[kMboxList], list.data(), list.size());
  const int32_t state = 6;
  std::memcpy(&page[kMboxState], &state, 4);
  EXPECT_EQ(MboxProcess(page.data(), 1), 1);
  return page;
}
int32_t WordAt(const std::vector<uint8_t>& page, size_t word) {
  int32_t v;
  std::memcpy(&v, &page[kMboxList + 4 * word], 4);
  return v;
}

// Mailbox command 6: {516, 0, the record's 512-byte OPN image, port 0 then port 1}.
TEST_P(OpnLogEngine, MailboxRegisterImage) {
  LoadBusy();
  Dispatch(10);
  const std::vector<uint8_t> page = Ask({6, 0, 0, 0});
  EXPECT_EQ(WordAt(page, 0), 6);
  EXPECT_EQ(WordAt(page, 1), 516);
  EXPECT_EQ(WordAt(page, 2), 0);
  const uint8_t* got = &page[kMboxList + 12];
  EXPECT_EQ(std::memcmp(got, Image(), 512), 0);
  EXPECT_EQ(got[0x1B4] & 0xC0, 0x40) << "port 1 follows port 0";
  EXPECT_EQ(got[0xB4] & 0xC0, 0x80);
  EXPECT_EQ(WordAt(page, 3 + 128), 0) << "the list's end follows the image";
}

// The status window: the register-log lines in the channel view, and a dump of both ports from
// register 0x40 on.
TEST_P(OpnLogEngine, StatusWindowShowsTheLogAndBothPorts) {
  OpnLogStatusRegister();
  LoadBusy();
  Dispatch(10);
  const PlayerEntry& row = PlayerTable[SongType];
  ASSERT_TRUE(row.StatusStreamForm);
  for (int32_t line = 0; line < 8; line++)
    EXPECT_EQ(std::strlen(row.StatusLine(kStatusGroupChannel, line, SongWork)), 32u) << line;
  EXPECT_STREQ(row.StatusLine(kStatusGroupRegister, 0, SongWork), std::string(32, ' ').c_str());
  const uint8_t* image = row.StatusImage(SongWork);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::memcmp(image, Image() + 0x40, 128), 0);
  EXPECT_EQ(std::memcmp(image + 128, Image() + 0x140, 128), 0);
  EXPECT_EQ(image[0xB4 - 0x40] & 0xC0, 0x80) << "port 0's first pan";
  EXPECT_EQ(image[128 + 0xB4 - 0x40] & 0xC0, 0x40) << "port 1's first pan";
}

// Mailbox command 2: the mask runs over the song information's nine channels.
TEST_P(OpnLogEngine, MailboxChannelMask) {
  LoadBusy();
  std::vector<uint8_t> list = {2, 0, 0, 0};
  list.resize(4 + 32, 0xFF);
  list[4 + 0] = 1;
  list[4 + 9] = 1;  // beyond the song's channels: ignored
  const std::vector<uint8_t> page = Ask(list);
  EXPECT_EQ(WordAt(page, 1), 36);
  EXPECT_EQ(WordAt(page, 2), 0);
  const uint8_t* muted = &page[kMboxList + 12];
  for (int ch = 0; ch < 32; ch++) EXPECT_EQ(muted[ch], ch == 0 || ch >= 9 ? 1 : 0) << ch;
  EXPECT_EQ(ChannelMuteFlags[0], 1);
  EXPECT_EQ(ChannelMuteFlags[9], 0);
}

INSTANTIATE_TEST_SUITE_P(Types, OpnLogEngine, ::testing::Values(kSongGym, kSongS98),
                         [](const auto& info) { return info.param == kSongGym ? "Gym" : "S98"; });

}  // namespace
