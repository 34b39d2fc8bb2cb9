// Seek and display snapshots on a fake song type: 6-second copies, forward and backward seeks,
// the fast-forward bound, the display ring's stamps.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"

namespace {

// Drives the seek and display code with a song record that merely counts its ticks, so that the
// results can be worked out by hand. FakeTick advances the counter and the song time and then
// offers the record to the snapshot ring; a seek restores a copy or goes on from the present
// state, and runs FakeTick up to its target. Counter is part of the copied record while Ticks is
// not, which tells restored progress from replayed ticks. The fixture puts the record into the GYM
// rows of the engine's global tables.
struct FakeWork {
  SongWorkHead Head;
  int32_t Counter;  // ticks played since the song start, restored with the copy
};

int Ticks;
int FakeTick() {
  Ticks++;
  auto* w = reinterpret_cast<FakeWork*>(SongWork);
  w->Counter++;
  // Times are in units of 100 ns. The time moves on before the snapshot is offered, so a copy
  // holds the state after its tick.
  w->Head.SongTime += w->Head.TickPeriod;
  SeekTakeSnapshot();
  return 1;
}
void CopyFake(void* d, const void* s) { std::memcpy(d, s, sizeof(FakeWork)); }
int Title() { return 1; }

class Seek : public ::testing::Test {
 protected:
  void SetUp() override {
    SongWorkFree();
    HostResetPlayerState();
    saved_ = SongWorkSpecTable[kSongGym];
    // The row has to be in place before SongWorkAlloc, which is given a type and no size: the
    // record needs room for Counter behind the head.
    SongWorkSpecTable[kSongGym] = {sizeof(FakeWork), CopyFake};
    SongType = kSongGym;
    ASSERT_EQ(SongWorkAlloc(kSongGym), 1);
    W()->Head.TickPeriod = 1000000;  // 100 ms ticks
    PlayerTable[kSongGym].Tick = FakeTick;
    SongHasTitleFn = Title;
    PlayStopping = false;
    Ticks = 0;
    // Fills slot 0 at time 0; FakeTick would first offer the record at 100 ms.
    SeekTakeSnapshot();
  }
  void TearDown() override {
    DisplayRingFree();
    // The snapshot picked for display points into the ring's entries, so it must not outlive the
    // ring.
    DisplaySnapshotCache = nullptr;
    PlayerTable[kSongGym].Tick = nullptr;
    SongWorkFree();
    SongWorkSpecTable[kSongGym] = saved_;
  }
  static FakeWork* W() { return reinterpret_cast<FakeWork*>(SongWork); }
  void PlayTo(int64_t ms) {
    while (SongWork->SongTime < ms * 10000) FakeTick();
    // Drops the ticks spent on getting here, so that a test counts just those of its seek.
    Ticks = 0;
  }
  SongWorkSpecRow saved_;
};

TEST_F(Seek, OneCopyPerSixSeconds) {
  PlayTo(20000);
  // Slots 0 to 3 begin at 0, 6, 12 and 18 s; slot 4 would begin at 24 s, beyond the 20 s played.
  for (int s = 0; s < 4; s++) {
    ASSERT_TRUE(SeekRing[s].Valid) << s;
    EXPECT_EQ(SeekRing[s].Copy->SongTime / 10000000, s * 6) << "the first tick of the slot";
  }
  EXPECT_FALSE(SeekRing[4].Valid);
}

TEST_F(Seek, ForwardRestoresTheSlotWithinSixSeconds) {
  PlayTo(13000);
  SeekToMs(14000);
  EXPECT_EQ(W()->Head.SongTime, 140000000);
  EXPECT_EQ(Ticks, 20) << "restored to 12 s, replayed 2 s";
  // 120 ticks come from the 12 s copy and 20 from the replay.
  EXPECT_EQ(W()->Counter, 140);
  EXPECT_EQ(LiveFlag & 1, 1u);
}

TEST_F(Seek, FarForwardFastForwardsFromWhereItIs) {
  PlayTo(7000);
  SeekToMs(40000);
  // 33 s in 100 ms ticks; going back to the 6 s copy first would have taken 340.
  EXPECT_EQ(Ticks, 330);
  EXPECT_EQ(W()->Head.SongTime, 400000000);
}

TEST_F(Seek, BackRestoresTheSlotAndReplays) {
  PlayTo(20000);
  SeekToMs(15000);
  EXPECT_EQ(W()->Head.SongTime, 150000000);
  EXPECT_EQ(Ticks, 30) << "from the 12 s copy";
  EXPECT_EQ(W()->Counter, 150);
}

TEST_F(Seek, KeyFadeIsNotRestoredAndNoSpanDoesNothing) {
  W()->Head.FadeRate = 255;
  W()->Head.FadeAcc = 1000;
  PlayTo(13000);
  EXPECT_EQ(SeekRing[2].Copy->FadeRate, 0);
  SeekToMs(12500);
  EXPECT_EQ(W()->Head.FadeRate, 0) << "a fade from a key is not in the copies";
  SeekSpanMinutes = 0;
  int64_t t = W()->Head.SongTime;
  SeekToMs(30000);
  EXPECT_EQ(W()->Head.SongTime, t);
  SeekSpanMinutes = 30;
}

TEST_F(Seek, DisplayRingStampsAndClockGoingBack) {
  DisplayStepMs = 15;
  DisplayRingAlloc(1);
  EXPECT_EQ(DisplayRing, nullptr);
  DisplayRingAlloc(4);
  ASSERT_NE(DisplayRing, nullptr);
  DisplayRingStamp(1000);
  EXPECT_EQ(DisplayRing->Write, 5u) << "the first copy goes into entry 1";
  // 1000 rounded down to a 15 ms step: 66 x 15 = 990.
  EXPECT_EQ(SongWork->DisplayStamp, 990u);
  FakeTick();
  DisplayRingStamp(1000);  // same step: no copy
  EXPECT_EQ(DisplayRing->Write, 5u);
  DisplayRingStamp(1020);
  EXPECT_EQ(DisplayRing->Write, 6u);
  DisplayRingStamp(970);  // the play clock went back 50 ms: every stamp shifts, no copy
  EXPECT_EQ(DisplayRing->Write, 6u);
  const auto* oldest = reinterpret_cast<const SongWorkHead*>(DisplayRing->Entries + 3 * sizeof(FakeWork));
  EXPECT_EQ(oldest->DisplayStamp, 960u);
  // With no lag the displays get the copy before the newest.
  DisplayDelayMs = 100;
  StatusDelayMs = 0;
  DispTimeMs = DispStatusMs = DispTrackStatusMs = 100;
  DLLInttype = 1;
  const SongWorkHead* pick = SeqStatusSelectSnapshot();
  // Write is 6 and 6 mod 4 is 2, so the newest copy is in entry 2 and the one before it in entry
  // 1.
  EXPECT_EQ(pick, reinterpret_cast<const SongWorkHead*>(DisplayRing->Entries + 1 * sizeof(FakeWork)));
  EXPECT_EQ(SeqStatusSelectSnapshot(), pick) << "cached for the pass";
}

std::vector<std::pair<int, int>> Resent;
uint8_t ResendImage[512];
void RecordResend(int32_t r, int32_t d) { Resent.emplace_back(r, d); }
const uint8_t* ResendImageNow() { return ResendImage; }

// The re-send of a restored image follows its chip: the OPM's common, channel (pans cleared) and
// operator registers; the OPN's two ports, prescaler registers only for the families that have
// them, pans last.
TEST_F(Seek, ResendFollowsTheChipKind) {
  // 7 is odd, so the 256 registers of a port all hold different values; the second port repeats
  // them and is told apart by its register numbers.
  for (int r = 0; r < 512; r++) ResendImage[r] = static_cast<uint8_t>(r * 7 + 0xC3);
  ResendImage[0x2E] = 0;
  using Writes = std::vector<std::pair<int, int>>;
  auto plain = [](Writes& w, int first, int last, int mask) {
    for (int r = first; r <= last; r++) w.emplace_back(r, ResendImage[r] & mask);
  };
  Writes opm, opn, opnOtherFamily;
  for (int r : {0x08, 0x0F, 0x18, 0x19}) opm.emplace_back(r, ResendImage[r]);
  plain(opm, 0x20, 0x27, 0x3F);
  plain(opm, 0x28, 0xFF, 0xFF);
  plain(opn, 0x22, 0x2C, 0xFF);
  // Copied before the prescaler writes are added, which is the one difference between the two
  // lists.
  opnOtherFamily = opn;
  opn.emplace_back(0x2D, 1);
  opn.emplace_back(0x2F, 1);
  for (Writes* w : {&opn, &opnOtherFamily}) {
    plain(*w, 0x30, 0xB3, 0xFF);
    plain(*w, 0x122, 0x1B3, 0xFF);
    // The mask clears the top two bits: 0xB4 holds 0xAF and is expected as 0x2F.
    plain(*w, 0xB4, 0xB6, 0x3F);
    plain(*w, 0x1B4, 0x1B6, 0x3F);
  }
  struct Case {
    const char* Name;
    const ChipImageKind* Kind;
    int32_t Family;
    const Writes& Expected;
  };
  const PlayerEntry saved = PlayerTable[kSongGym];
  const int32_t savedFamily = ChipFamily;
  for (const Case& c : {Case{"OPM", &kOpmImage, 1, opm}, Case{"OPN, family 2", &kOpnImage, 2, opn},
                        Case{"OPN, family 3", &kOpnImage, 3, opnOtherFamily}}) {
    // A copy, because the shared kinds are const and the write must go to the recorder. The row
    // points at this local until the next case or the final restore replaces it.
    ChipImageKind kind = *c.Kind;
    kind.Write = RecordResend;
    PlayerTable[kSongGym].Image = ResendImageNow;
    PlayerTable[kSongGym].ImageKind = &kind;
    ChipFamily = c.Family;
    Resent.clear();
    SeekResendRegisters();
    EXPECT_EQ(Resent, c.Expected) << c.Name;
  }
  PlayerTable[kSongGym] = saved;
  ChipFamily = savedFamily;
}

}  // namespace
