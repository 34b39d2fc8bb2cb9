// The key commands: the requests posted to the own mailbox (seek targets, restarts, a busy lock),
// the A-B ordering, the volume steps, pause and fast play, the fade key and the MDX channel mutes.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "console/apu.h"
#include "console/mod_mix.h"
#include "console/mod_play.h"
#include "console/nsf.h"
#include "console/spc.h"
#include "engine/cfg.h"
#include "engine/mbox.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/player.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/gym_work.h"
#include "fm/mdx.h"
#include "fm/opm_route.h"
#include "fm/opmlog.h"
#include "fm/s98_work.h"
#include "fm/x1f.h"
#include "ui/win_keys.h"

namespace {

// The mailbox memory the key code posts into. SetUp's host callback hands out its address, so the
// tests read a request straight from the bytes at the kMbox offsets.
std::vector<uint8_t> Box(kMboxSize);
int VolumeRefreshes, TimeRefreshes;
int64_t PassLength;  // the test song's length, 100 ns
std::vector<std::pair<int32_t, int32_t>> Opm;
std::vector<const MdxTrack*> PcmUpdates;

// Reports a length of 4, which matches the text without its terminator. With it the test row has a
// title even though no song is loaded.
const char* TestTitle(uint32_t* size) {
  *size = 4;
  return "song";
}
// Fills the pass length alone; the other facts keep the values the caller put in.
void TestFacts(PlayerSongFacts* f) { f->PassLength = PassLength; }

// Runs the key commands on an otherwise empty player row, with the record head as the live song
// and Box as the mailbox. Keys act on globals, so SetUp puts each one a test relies on into a
// known state. A test that switches SongType must set it back to kSongUnused13 before it ends,
// because TearDown writes savedRow to the row SongType names at that moment.
struct KeyCommands : ::testing::Test {
  SongWorkHead head{};
  PlayerEntry savedRow{};
  int32_t savedType = 0;
  void SetUp() override {
    std::fill(Box.begin(), Box.end(), 0);
    // -1 is the free lock. A zeroed box would look as if another requester held it, and the posts
    // would be dropped.
    int32_t unlocked = -1;
    std::memcpy(Box.data() + kMboxLock, &unlocked, 4);
    ::WinKeys = WinKeyHost{nullptr, nullptr, [] { TimeRefreshes++; }, [] { VolumeRefreshes++; }, nullptr,
                           [] { return Box.data(); }, [] { return uint8_t{3}; }};
    savedType = SongType;
    SongType = kSongUnused13;
    savedRow = PlayerTable[SongType];
    PlayerTable[SongType] = PlayerEntry{};
    PlayerTable[SongType].Title = TestTitle;
    PlayerTable[SongType].Facts = TestFacts;
    SongHasTitleFn = SongHasTitle;
    SongWork = &head;
    DisplaySnapshotCache = nullptr;  // the live record is the display copy
    BufferMs = 0;
    // 183 s in units of 100 ns, which the key code turns into 183000 ms for End and for an A-B
    // range without B.
    PassLength = 183 * 10000000LL;
    WinKeysResetVolume();
    WinKeysResetMarkers();
    TickStep = 1;
    // Cleared after the resets above, so that a refresh they may cause is not counted with those
    // of the key presses.
    VolumeRefreshes = TimeRefreshes = 0;
  }
  void TearDown() override {
    PlayerTable[SongType] = savedRow;
    SongType = savedType;
    // The head is a member of the fixture and goes away with it, so the global pointer must not
    // outlive it.
    SongWork = nullptr;
    DisplaySnapshotCache = nullptr;
    ::WinKeys = WinKeyHost{};
    OutVolumeLeft = OutVolumeRight = 1.0f;
    ABStartMs = ABEndMs = 0;
    AbRepeatActive = 0;
    TickStep = 1;
  }
  // SongTime counts 100 ns: 50000 ms is stored as 500000000. With BufferMs at 0 this is also the
  // audible time.
  void At(int64_t ms) { head.SongTime = ms * 10000; }
  // The held keys go down before the key and up after it, so that the key code sees the modifiers
  // during both the press and the release.
  void Press(const std::vector<int32_t>& held, int32_t vk) {
    for (int32_t h : held) WinKeyDown(h);
    WinKeyDown(vk);
    WinKeyUp(vk);
    for (int32_t h : held) WinKeyUp(h);
  }
  int32_t Word(size_t off) const {
    int32_t v;
    std::memcpy(&v, Box.data() + off, 4);
    return v;
  }
  // The posted list, or {} when nothing was posted since the last look.
  std::vector<int32_t> Posted() {
    // State 5 marks a posted request. Clearing the state below consumes it, so a second look
    // without a new post returns an empty list and one case cannot pass on the request of another.
    if (Word(kMboxState) != 5) return {};
    EXPECT_EQ(Box[kMboxAddressee], 3) << "addressed to this engine";
    EXPECT_EQ(Word(kMboxLock), -1) << "the lock is let go";
    // The first word is the command: 4 is a seek with its target in ms, 1 is a restart whose kind,
    // 2 or 3, follows.
    std::vector<int32_t> list = {Word(kMboxList), Word(kMboxList + 4), Word(kMboxList + 8)};
    std::memset(Box.data() + kMboxState, 0, 4);
    return list;
  }
};

// Targets follow from the audible time and the length. Shift+Home at 50000 ms gives 50000 / 2 =
// 25000; at 8 ms it gives 1, the lowest target, and not 4. Shift+End at 1000 of 3000 ms gives 1000
// + (3000 - 1000) / 2 = 2000.
TEST_F(KeyCommands, SeekAndRestartRequestsArePosted) {
  using List = std::vector<int32_t>;
  struct Case {
    const char* what;
    int64_t audibleMs, lengthMs;
    std::vector<int32_t> held;
    int32_t vk;
    List posted;
  } cases[] = {
      {"Home", 50000, 183000, {}, kVkHome, {4, 1, 0}},
      {"Shift+Home halves the time", 50000, 183000, {kVkShift}, kVkHome, {4, 25000, 0}},
      {"Shift+Home in the first 10 ms", 8, 183000, {kVkShift}, kVkHome, {4, 1, 0}},
      {"End", 1000, 183000, {}, kVkEnd, {4, 183000, 0}},
      {"Shift+End halfway to the end", 1000, 3000, {kVkShift}, kVkEnd, {4, 2000, 0}},
      {"End of a song of 10 hours or more: the seek span", 1000, 36000000, {}, kVkEnd, {4, 0, 0}},
      {"End without a length", 1000, 0, {}, kVkEnd, {}},
      {"Shift+Return", 0, 183000, {kVkShift}, kVkReturn, {1, 2, 0}},
      {"Ctrl+Return", 0, 183000, {kVkControl}, kVkReturn, {1, 3, 0}},
  };
  for (const Case& c : cases) {
    At(c.audibleMs);
    PassLength = c.lengthMs * 10000;
    List expected = c.posted;
    // The 0 in the ten hour row only holds the place: the expected target depends on
    // SeekSpanMinutes, so it is worked out here. The row without a length expects an empty list,
    // which has no element to replace.
    if (c.lengthMs >= 36000000 && !expected.empty()) expected[1] = SeekSpanMinutes * 60000;
    Press(c.held, c.vk);
    EXPECT_EQ(Posted(), expected) << c.what;
  }
}

TEST_F(KeyCommands, ABusyLockDropsThePostAndStaysAsItWas) {
  // 0 differs from the free value -1, so the post must give up without touching the state or the
  // lock word.
  int32_t held = 0;  // another requester holds the lock
  std::memcpy(Box.data() + kMboxLock, &held, 4);
  Press({}, kVkHome);
  EXPECT_EQ(Word(kMboxState), 0) << "nothing posted";
  EXPECT_EQ(Word(kMboxLock), 0) << "the lock word is left as it was";
  // The lock is still held here, so a direct call reports the refusal by returning 0.
  EXPECT_EQ(WinOwnPost(nullptr, 1, 4, 1), 0);
}

// Backspace takes A and B in either order and stores the smaller as the start. Without B the end
// is the pass length, 183000 ms. A seek to the start is posted if the audible time lies past the
// end, as at 6000 with the range 2000 to 5000, or at once with Shift.
TEST_F(KeyCommands, AbRepeatOrdersTheMarkers) {
  struct Case {
    int32_t a, b;
    int64_t audible;
    bool shift;
    int32_t start, end;
    bool seek;
  } cases[] = {
      {5000, 2000, 1000, false, 2000, 5000, false},   // ordered
      {2000, 5000, 1000, false, 2000, 5000, false},
      {2000, 0, 1000, false, 2000, 183000, false},    // no B: the song's end
      {2000, 5000, 6000, false, 2000, 5000, true},    // past the end: back to A
      {0, 5000, 1000, true, 0, 5000, true},           // Shift seeks at once, to 1 ms at least
  };
  for (const Case& c : cases) {
    WinMarkA = c.a;
    WinMarkB = c.b;
    At(c.audible);
    // Cleared for each case, so that the 1 expected below comes from this press and not from the
    // case before.
    AbRepeatActive = 0;
    Press(c.shift ? std::vector<int32_t>{kVkShift} : std::vector<int32_t>{}, kVkBack);
    EXPECT_EQ(ABStartMs, c.start) << c.a << "-" << c.b;
    EXPECT_EQ(ABEndMs, c.end) << c.a << "-" << c.b;
    EXPECT_EQ(AbRepeatActive, 1);
    // A start of 0 is posted as 1, the same lowest target Home uses.
    std::vector<int32_t> seek = {4, c.start > 1 ? c.start : 1, 0};
    EXPECT_EQ(Posted(), c.seek ? seek : std::vector<int32_t>{}) << c.a << "-" << c.b;
  }
  // Delete ends the repeat but leaves the two markers, so the range can be started again; with
  // Shift the markers go as well.
  WinMarkA = 2000;
  WinMarkB = 5000;
  Press({}, kVkDelete);
  EXPECT_EQ(ABStartMs, 0);
  EXPECT_EQ(ABEndMs, 0);
  EXPECT_EQ(AbRepeatActive, 0);
  EXPECT_EQ(WinMarkA, 2000) << "Delete without Shift keeps A and B";
  EXPECT_EQ(WinMarkB, 5000);
  Press({kVkShift}, kVkDelete);
  EXPECT_EQ(WinMarkA, 0);
  EXPECT_EQ(WinMarkB, 0);
}

TEST_F(KeyCommands, VolumeStepsSnapToTheBaseAndStopAtZero) {
  VolumeStep = 0.1f;
  Press({}, kVkUp);
  Press({}, kVkUp);
  // Steps of 0.1 are not exact in float, so the way up is compared with a tolerance. The way back
  // has to be exact, which plain subtraction would not guarantee; a step count of 0 means the base
  // values themselves.
  EXPECT_NEAR(OutVolumeLeft, 1.2f, 1e-6);
  EXPECT_NEAR(OutVolumeRight, 1.2f, 1e-6);
  EXPECT_EQ(VolumeStepCount, 2);
  Press({}, kVkDown);
  Press({}, kVkDown);
  EXPECT_EQ(OutVolumeLeft, 1.0f) << "back at the base values exactly";
  EXPECT_EQ(VolumeStepCount, 0);
  // Ten steps of 0.1 lead from 1.0 to about 0. Rounding can leave a tiny rest above 0, and then
  // one more step goes to about -0.1, hence the range checked below instead of one value.
  for (int i = 0; i < 12; i++) Press({}, kVkDown);
  EXPECT_LE(OutVolumeLeft, 0.0f + 1e-6);
  EXPECT_GE(OutVolumeLeft, -0.1f);
  const int32_t count = VolumeStepCount;
  const float level = OutVolumeLeft;
  Press({}, kVkDown);
  EXPECT_EQ(VolumeStepCount, count) << "Down does nothing at 0 or below";
  EXPECT_EQ(OutVolumeLeft, level);
  // 17 presses in all, among them those at 0 or below that changed nothing: they refresh the field
  // too.
  EXPECT_EQ(VolumeRefreshes, 2 + 2 + 12 + 1) << "the volume field is refreshed every time";
}

TEST_F(KeyCommands, PauseFastPlayAndFade) {
  Press({}, kVkSpace);
  // A TickStep of 0 is pause and 1 is normal play; any other value is the distance in ms moved at
  // each tick while Left or Right is down.
  EXPECT_EQ(TickStep.load(), 0);
  Press({}, kVkSpace);
  EXPECT_EQ(TickStep.load(), 1);
  SeekBackMs = 2000;
  SeekForwardMs = 3000;
  WinKeyDown(kVkLeft);
  EXPECT_EQ(TickStep.load(), -2000);
  WinKeyUp(kVkLeft);
  EXPECT_EQ(TickStep.load(), 1) << "normal play when the key is let go";
  WinKeyDown(kVkRight);
  EXPECT_EQ(TickStep.load(), 3000);
  WinKeyUp(kVkRight);
  SeekBackMs = SeekForwardMs = 0;
  WinKeyDown(kVkLeft);
  EXPECT_EQ(TickStep.load(), 1) << "/C 0 0 turns Left and Right off";
  WinKeyDown(kVkRight);
  EXPECT_EQ(TickStep.load(), 1);
  SeekBackMs = SeekForwardMs = 2000;
  FadeSpeed = 1;
  Press({}, 'F');
  EXPECT_EQ(head.FadeRate, 255);
  // Any rate other than 0 counts as a running fade. 7 differs from the 255 a new fade gets here,
  // so a restart would show.
  head.FadeRate = 7;
  Press({}, 'F');
  EXPECT_EQ(head.FadeRate, 7) << "a running fade is kept";
}

void RecordOpm(int32_t r, int32_t d) { Opm.emplace_back(r, d); }
void RecordPcm(MdxTrack* t) { PcmUpdates.push_back(t); }

// A new song with as many channels keeps the mutes and hears them at once (nothing is written
// after a stop); a song with another count starts with none.
int32_t SongChannelCount = 0;
// The channel and mute state of each ApplyMute call, in call order.
std::vector<std::pair<int32_t, bool>> Applied;

TEST_F(KeyCommands, MutesCarryOverToASongWithAsManyChannels) {
  PlayerTable[SongType].Facts = [](PlayerSongFacts* f) { f->Channels = SongChannelCount; };
  PlayerTable[SongType].ApplyMute = [](int32_t c, bool muted, bool) { Applied.emplace_back(c, muted); };
  const bool savedActive = PlayActive;
  PlayActive = true;
  SongChannelCount = 4;
  // Makes 4 the channel count known from the last song. The flag set next then meets an unchanged
  // count at the second reset and survives it.
  WinKeysResetMarkers();
  ChannelMuteFlags[1] = 1;
  Applied.clear();
  WinKeysResetMarkers();
  // All four channels are applied and not just the muted one, so the new song's channels agree
  // with the flags whatever state they had.
  EXPECT_EQ(Applied, (std::vector<std::pair<int32_t, bool>>{{0, false}, {1, true}, {2, false}, {3, false}}));
  // With play inactive the flags are kept but no channel is applied.
  PlayActive = false;
  Applied.clear();
  WinKeysResetMarkers();
  EXPECT_TRUE(Applied.empty());
  EXPECT_EQ(ChannelMuteFlags[1], 1);
  PlayActive = true;
  // A change from 4 to 6 channels drops the mutes; the six calls that follow all say unmuted.
  SongChannelCount = 6;
  WinKeysResetMarkers();
  EXPECT_EQ(ChannelMuteFlags[1], 0);
  EXPECT_EQ(Applied.size(), 6u);
  for (const auto& [c, muted] : Applied) EXPECT_FALSE(muted) << c;
  PlayActive = savedActive;
  std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
}

TEST_F(KeyCommands, NumberKeysMuteMdxChannels) {
  // The fixture's head is not an allocation. The pointer is dropped first, so that the test works
  // on a block from SongWorkAlloc, which SongWorkFree can release at the end.
  SongWork = nullptr;
  SongType = kSongMdx;
  ASSERT_EQ(SongWorkAlloc(kSongMdx), 1);
  MdxWork* w = MdxW();
  w->Track[2].Kind = MdxTrackFm;
  w->Track[2].Channel = 2;
  // Register 0x20 + channel holds the pan in its top two bits. Muting channel 2 clears them, 0xC7
  // to 0x07, and leaves the other bits; unmuting writes the mirror's 0xC7 again.
  w->OpmMirror[0x22] = 0xC7;
  w->Track[8].Kind = MdxTrackPcm;
  PlayerEntry saved = PlayerTable[kSongMdx];
  PlayerTable[kSongMdx].ApplyMute = MdxApplyMute;
  PlayerTable[kSongMdx].Title = TestTitle;
  auto savedWrite = OpmWriteFn;
  auto savedUpdate = MdxPcm.Update;
  OpmWriteFn = RecordOpm;
  MdxPcm.Update = RecordPcm;
  std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
  Opm.clear();
  PcmUpdates.clear();

  Press({}, '3');
  EXPECT_EQ(ChannelMuteFlags[2], 1);
  Press({}, '3');
  // Muting still writes while paused, which makes the third entry expected below. The fourth press
  // leaves no entry.
  TickStep = 0;
  Press({}, '3');
  Press({}, '3');  // unmuting while paused writes nothing
  TickStep = 1;
  EXPECT_EQ(Opm, (std::vector<std::pair<int32_t, int32_t>>{{0x22, 0x07}, {0x22, 0xC7}, {0x22, 0x07}}));
  EXPECT_EQ(w->OpmMirror[0x22], 0xC7) << "the mirror keeps the song's pan";
  // Shift adds 8 to the key's channel and Ctrl adds 16: Shift+1 is index 8 and Ctrl+2 is index 17.
  Press({kVkShift}, '1');
  EXPECT_EQ(ChannelMuteFlags[8], 1);
  ASSERT_EQ(PcmUpdates.size(), 1u);
  EXPECT_EQ(PcmUpdates[0], &w->Track[8]);
  Press({kVkControl}, '2');
  EXPECT_EQ(ChannelMuteFlags[17], 1);
  // As channel index 8 this press would turn the mute set by Shift+1 off again; the flag staying 1
  // shows that the key was ignored.
  Press({}, '9');
  EXPECT_EQ(ChannelMuteFlags[8], 1) << "key 9 is not an MDX song's";

  OpmWriteFn = savedWrite;
  MdxPcm.Update = savedUpdate;
  PlayerTable[kSongMdx] = saved;
  std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
  SongWorkFree();
  SongType = kSongUnused13;
}

std::vector<std::pair<int32_t, int32_t>> Psg;
void RecordPsg(int32_t, int32_t r, int32_t d) { Psg.emplace_back(r, d); }

// Channels 0 to 7 are FM and 8 to 10 are the PSG's three, whose level registers have the same
// numbers. Shift+2 is channel 9 and so register 9: muting writes 0x00, unmuting the 0x1F kept in
// PsgCopy. The FM mute turns 0xC5 into 0x05 in register 0x21.
TEST_F(KeyCommands, NumberKeysMuteX1fFmAndPsgChannels) {
  SongWork = nullptr;
  X1fRegister();
  SongType = kSongX1f;
  ASSERT_EQ(SongWorkAlloc(kSongX1f), 1);
  auto* w = reinterpret_cast<OpmLogWork*>(SongWork);
  w->Log.Mirror[0x21] = 0xC5;
  w->PsgCopy[9] = 0x1F;
  PlayerTable[kSongX1f].ApplyMute = X1fApplyMute;
  auto savedWrite = OpmWriteFn;
  auto savedPsg = OpmLogPsgWriteFn;
  OpmWriteFn = RecordOpm;
  OpmLogPsgWriteFn = RecordPsg;
  std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
  Opm.clear();
  Psg.clear();
  Press({}, '2');
  Press({kVkShift}, '2');  // channel 9: the PSG's second level
  Press({kVkShift}, '2');
  Press({kVkShift}, '4');  // channel 11: the song has none
  EXPECT_EQ(Opm, (std::vector<std::pair<int32_t, int32_t>>{{0x21, 0x05}}));
  EXPECT_EQ(Psg, (std::vector<std::pair<int32_t, int32_t>>{{9, 0x00}, {9, 0x1F}}));
  // None of the starting values is 11, so the count checked below can only come from the row's
  // Facts.
  PlayerSongFacts f{-1, -1, 0, 0, 0, nullptr, 0};
  PlayerTable[kSongX1f].Facts(&f);
  EXPECT_EQ(f.Channels, 11) << "the mailbox's channel mask runs over the FM and PSG channels";
  OpmWriteFn = savedWrite;
  OpmLogPsgWriteFn = savedPsg;
  std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
  SongWorkFree();
  SongType = kSongUnused13;
}

// The number keys on the other players' rows: each key press leaves the writes the row makes, or
// (for the players that keep their mutes as state) the state of the channel it toggled.
std::vector<std::pair<int32_t, int32_t>> Writes;

// One player's row with its key presses. The pairs in expected are register and value for the
// players that write to a chip, or channel and state if the state function is set.
struct MuteCase {
  const char* what;
  int32_t type;
  int32_t channels;  // the song information's, over which the mailbox's channel mask runs
  void (*setUp)();
  int32_t (*state)(int32_t channel);  // null: the recorded writes
  std::vector<std::pair<std::vector<int32_t>, int32_t>> presses;  // held keys, number key
  std::vector<std::pair<int32_t, int32_t>> expected;
};

TEST_F(KeyCommands, NumberKeysMuteEveryPlayersChannels) {
  GymRegister();
  S98Register();
  SpcRegister();
  NsfRegister();
  ModRegister();
  auto savedOpn = OpnLogRegWriteFn;
  auto savedSn = GymSnWriteFn;
  auto savedPsg = S98PsgWriteFn;
  // Each hook drops its first argument. The registers stay distinct without it, as those of the
  // second FM port carry 0x100.
  OpnLogRegWriteFn = [](int32_t, int32_t r, int32_t v) { Writes.emplace_back(r, v); };
  GymSnWriteFn = [](int32_t, int32_t b) { Writes.emplace_back(-1, b); };  // -1: an SN76489 byte
  S98PsgWriteFn = [](int32_t, int32_t r, int32_t v) { Writes.emplace_back(-2, r << 8 | v); };  // -2: SSG
  const int32_t savedReady = SpcReady;
  const MuteCase cases[] = {
      {"GYM: FM pans on both ports, SN76489 latches of 15 and the log's attenuation, key 9",
       kSongGym, 9,
       [] {
         auto* w = reinterpret_cast<GymWork*>(SongWork);
         // 0xB5 is the pan of FM channel 1 and 0x1B4, on the second port, that of channel 3.
         // Muting clears the top two bits: 0xC3 becomes 0x03 and 0x85 becomes 0x05.
         w->Log.Mirror[0xB5] = 0xC3;
         w->Log.Mirror[0x1B4] = 0x85;
         // Key 8 is the SN76489's channel 1. Its attenuation latch is 0xB0 with the value in the
         // low four bits: 0xBF silences it, and 0xB4 brings back the 4 stored here. Key 9, channel
         // 2, gives 0xDF.
         w->SnAtt[3] = 4;  // channel 1's attenuation register
       },
       nullptr,
       {{{}, '2'}, {{}, '4'}, {{}, '2'}, {{}, '8'}, {{}, '8'}, {{}, '9'}},
       {{0xB5, 0x03}, {0x1B4, 0x05}, {0xB5, 0xC3}, {-1, 0xBF}, {-1, 0xB4}, {-1, 0xDF}}},
      {"S98: FM pans, SSG levels with their level bits cleared, key 9, nothing past the SSG",
       kSongS98, 9,
       [] {
         // Key 6 is channel 5, the third on the second port: 0x47 becomes 0x07.
         auto* w = reinterpret_cast<S98Work*>(SongWork);
         w->Log.Mirror[0x1B6] = 0x47;
         // Keys 7 and 9 are the SSG's first and third channels, with level registers 8 and 10. The
         // hook packs register and value, so muting the first gives 0x0800 and unmuting 0x081C.
         w->SsgCopy[8] = 0x1C;
         w->SsgCopy[10] = 0x0A;
       },
       nullptr,
       {{{}, '6'}, {{}, '7'}, {{}, '7'}, {{}, '9'}, {{kVkShift}, '2'}},
       {{0x1B6, 0x07}, {-2, 0x0800}, {-2, 0x081C}, {-2, 0x0A00}}},
      {"SPC: the voice mask has a bit for every unmuted voice",
       kSongSpc, 8, [] { SpcReady = 1; }, [](int32_t) { return static_cast<int32_t>(Spc.Dsp.VoiceMask); },
       {{{}, '1'}, {{}, '8'}, {{}, '1'}, {{}, '9'}},
       {{0, 0xFE}, {7, 0x7E}, {0, 0x7F}}},
      {"NSF: the APU channels' enables", kSongNsf, 6,
       [] {
         // All enables start at 1, so a 0 read after a press can only be that channel's mute.
         std::fill(std::begin(Apu.Enable), std::end(Apu.Enable), uint8_t{1});
         Nsf.ChannelCount = 6;  // the APU's five and one shown expansion channel
       },
       [](int32_t c) { return static_cast<int32_t>(Apu.Enable[c]); },
       {{{}, '3'}, {{}, '6'}, {{}, '3'}},
       {{2, 0}, {5, 0}, {2, 1}}},
      {"MOD: the mixer's mutes of the song's channels only", kSongMod, 4,
       [] {
         // Four channels make key 5, channel 4, one too many: the mixer's mute there must stay 0,
         // which is the pair {4, 0}.
         ModInfo.Channels = 4;
         std::fill(std::begin(ModMixSet.Mute), std::end(ModMixSet.Mute), uint8_t{0});
       },
       [](int32_t c) { return static_cast<int32_t>(ModMixSet.Mute[c]); },
       {{{}, '4'}, {{}, '5'}, {{}, '4'}},
       {{3, 1}, {4, 0}, {3, 0}}},
  };
  for (const MuteCase& c : cases) {
    SCOPED_TRACE(c.what);
    SongWork = nullptr;
    SongType = c.type;
    ASSERT_EQ(SongWorkAlloc(c.type), 1);
    PlayerEntry saved = PlayerTable[c.type];
    // Only the title is replaced. The mute function, the key 9 setting and the facts stay those of
    // the player's own registration, since they are what is tested.
    PlayerTable[c.type].Title = TestTitle;
    std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
    c.setUp();
    // Cleared after setUp, so that only the writes made by the key presses are compared.
    Writes.clear();
    for (const auto& [held, key] : c.presses) {
      for (int32_t h : held) WinKeyDown(h);
      WinKeyDown(key);
      // The state is read while the key is still down, so the mute has to take effect on the press
      // and not on the release.
      if (c.state) {
        // The cases hold no modifier but Shift, so any held key means 8 channels further.
        int32_t ch = key - '1' + (held.empty() ? 0 : 8);
        // Key 9 adds a pair only if the row accepts it. For the SPC it does not, so four presses
        // leave three pairs: 0xFE without voice 0, 0x7E without voices 0 and 7, and 0x7F with
        // voice 0 back.
        if (key != '9' || PlayerTable[c.type].MuteKeyNine) Writes.emplace_back(ch, c.state(ch));
      }
      WinKeyUp(key);
      for (int32_t h : held) WinKeyUp(h);
    }
    EXPECT_EQ(Writes, c.expected);
    EXPECT_TRUE(PlayerTable[c.type].ChannelMask);
    PlayerSongFacts f{-1, -1, 0, 0, 0, nullptr, 0};
    PlayerTable[c.type].Facts(&f);
    EXPECT_EQ(f.Channels, c.channels);
    PlayerTable[c.type] = saved;
    SongWorkFree();
  }
  SpcReady = savedReady;
  OpnLogRegWriteFn = savedOpn;
  GymSnWriteFn = savedSn;
  S98PsgWriteFn = savedPsg;
  std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
  // TearDown restores the row by SongType, so it has to find the type the fixture replaced.
  SongType = kSongUnused13;
}

}  // namespace
