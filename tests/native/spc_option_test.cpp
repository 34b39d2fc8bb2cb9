// The SPC player's options (queue, hold, kernels, the switch parse), the seek's hold in every drive
// mode, and the snapshot writer (contents, the voice-end watch, the song file and failed writes).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/spc.h"
#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "tests/native/cfg_fixture.h"
#include "tests/native/spc_fixture.h"
#include "ui/win_keys.h"

namespace {

namespace fs = std::filesystem;

using spcfix::VoiceSong;

// Every test starts with mixing and host rate at 44100, no step callback, no processor hold and
// the options at their start values. Tests then load a song and move it on with SpcRunTick,
// SpcRender or both. The engine state is global, so whatever a test changes beyond what TearDown
// resets must be put back by the test itself.
struct SpcOptions : ::testing::Test {
  void SetUp() override {
    SpcRegister();
    Start(44100, 44100);
  }
  // The resets come before SpcApplyOptionQueue, so a change still waiting in the queue, the resets
  // included, is settled here and cannot land in the next test.
  void TearDown() override {
    SpcInstallStepCallback(false);
    SpcSetCpuHold(0);
    for (int id = 0; id < kSpcOptionSlots; ++id) SpcResetOption(id);
    SpcApplyOptionQueue();
  }
  // The mixing rate may differ from the host rate: 88200 over 44100 gives the double-rate mixer.
  static void Start(int32_t mix, int32_t host) {
    const uint32_t format[2] = {0x00020001u, static_cast<uint32_t>(host)};
    SpcInit(1, kSpcDspClock, format, 0, mix);
    SpcInstallStepCallback(false);
    SpcSetCpuHold(0);
    FadeEndLevel = 127;
    for (int id = 0; id < kSpcOptionSlots; ++id) SpcResetOption(id);
  }
  // Ticks are in the units of SongTime, 10000 to the millisecond, so the default is a 1 ms tick
  // and the seek test's 1000000 is 100 ms.
  static void Load(const std::vector<uint8_t>& song, uint32_t tick = 10000) {
    SpcLoadImage(song.data(), song.size());
    Spc.Head.TickPeriod = tick;
    SpcResetCounters();
  }
  // Renders in blocks of at most 441 frames, the last one cut to what is left; 4410 frames take
  // ten calls. A frame is two samples, hence the factor 2 in the size and the offset.
  static std::vector<int16_t> Render(int32_t frames) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    for (int32_t at = 0; at < frames; at += 441) SpcRender(out.data() + 2 * at, std::min(441, frames - at));
    return out;
  }
};

// The options are reset before each case, but the cases share the engine, so those that step the
// echo-delay counter or hold the processor undo it before they end.
TEST_F(SpcOptions, SetGetAndQueue) {
  struct Case {
    const char* what;
    void (*run)();
  };
  const Case cases[] = {
      {"a trace request toggles whatever the value",
       [] {
         SpcTraceMode = 0;
         // The return value is the state before the call: 0 here, then 1 at the second toggle,
         // although the values passed are 0 and 1.
         EXPECT_EQ(SpcSetOption(kSpcOptionTrace, 0), 0);
         EXPECT_EQ(SpcGetOption(kSpcOptionTrace), 1);
         EXPECT_EQ(SpcSetOption(kSpcOptionTrace, 1), 1);
         EXPECT_EQ(SpcGetOption(kSpcOptionTrace), 0);
       }},
      {"echo-delay steps before the engine is ready do nothing, then or later",
       [] {
         const int32_t counter = SpcEchoDelayAdjust;
         SpcReady = 0;
         // One step up and two down would leave the counter at -1 if they were kept and replayed
         // later; equal numbers would cancel out and hide it.
         EXPECT_EQ(SpcSetOption(kSpcOptionEchoDelayUp, 1), 0);
         EXPECT_EQ(SpcSetOption(kSpcOptionEchoDelayDown, 1), 0);
         EXPECT_EQ(SpcSetOption(kSpcOptionEchoDelayDown, 1), 0);
         SpcReady = 1;
         Load(VoiceSong());
         SpcRunTick();
         // Both a tick and a further option change get the chance to carry out queued steps before
         // the counter is compared.
         SpcSetOption(kSpcOptionKeyN, 1);
         EXPECT_EQ(SpcEchoDelayAdjust, counter);
         SpcSetOption(kSpcOptionEchoDelayDown, 1);
         EXPECT_EQ(SpcEchoDelayAdjust, counter - 1);
         SpcSetOption(kSpcOptionEchoDelayUp, 1);
       }},
      {"the echo-delay counter leaves the echo length as EDL gives it",
       [] {
         Load(VoiceSong());
         const int32_t size = Spc.Dsp.EchoSize;
         SpcSetOption(kSpcOptionEchoDelayUp, 1);
         SpcSetOption(kSpcOptionEchoDelayUp, 1);
         EXPECT_EQ(Spc.Dsp.EchoSize, size);
         SpcSetOption(kSpcOptionEchoDelayDown, 1);
         SpcSetOption(kSpcOptionEchoDelayDown, 1);
       }},
      {"a hold with no step callback running is acknowledged at once; 0 releases it",
       [] {
         EXPECT_EQ(SpcSetOption(kSpcOptionCpuHold, 1), 0);
         // Acknowledgement is the sign bit of the hold byte, so the byte has to be read as signed:
         // 0x80 and above come out negative.
         EXPECT_LT(static_cast<int8_t>(SpcHoldByte.load()), 0);
         EXPECT_LT(SpcSetOption(kSpcOptionCpuHold, 1), 0);  // stays acknowledged
         EXPECT_LT(SpcSetOption(kSpcOptionCpuHold, 0), 0);
         EXPECT_EQ(SpcHoldByte.load(), 0);
       }},
      {"options 5, 6, 8 and 9 read back as 0",
       [] {
         SpcSetOption(kSpcOptionNoRenderAhead, 1);
         SpcSetOption(kSpcOptionCpuHold, 1);
         for (int32_t id : {5, 6, 8, 9, 11, 31}) EXPECT_EQ(SpcGetOption(id), 0) << id;
         // These options read back as 0 even when set, so the field itself has to show that the
         // change arrived.
         EXPECT_EQ(SpcMixOpts.NoRenderAhead, 1);
         SpcSetOption(kSpcOptionCpuHold, 0);
       }},
      {"a change made before the engine is ready lands at the first tick",
       [] {
         Load(VoiceSong());
         SpcReady = 0;
         SpcSetOption(kSpcOptionEchoOff, 1);
         SpcSetOption(kSpcOptionOutputIir, 0);
         EXPECT_EQ(SpcMixOpts.EchoOff, 0);
         EXPECT_EQ(SpcGetOption(kSpcOptionEchoOff), 0);  // not ready: 0
         SpcReady = 1;
         // Setting the ready flag applies nothing by itself; the queue is emptied by the tick that
         // follows.
         EXPECT_EQ(SpcMixOpts.EchoOff, 0);
         SpcRunTick();
         EXPECT_EQ(SpcMixOpts.EchoOff, 1);
         EXPECT_EQ(SpcMixOpts.OutputIir, 0);
       }},
      {"start values",
       [] {
         const int32_t expect[11] = {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1};
         // SpcResetOption returns the start value it sets, so this loop checks the table and also
         // prepares the read-back below.
         for (int32_t id = 0; id < 11; ++id) EXPECT_EQ(SpcResetOption(id), expect[id]) << id;
         for (int32_t id : {0, 2, 7, 10}) EXPECT_EQ(SpcGetOption(id), 1) << id;
         for (int32_t id : {1, 3, 8, 9}) EXPECT_EQ(SpcGetOption(id), 0) << id;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int id = 0; id < kSpcOptionSlots; ++id) SpcResetOption(id);
    c.run();
  }
}

// The main window's SPC keys: E in any mode; D, L, N and W only in expert mode; T never.
TEST_F(SpcOptions, MainWindowKeysToggleTheOptions) {
  Load(VoiceSong());
  const int32_t savedType = SongType, savedExpert = ExpertMode;
  SongType = kSongSpc;
  const PlayerEntry saved = PlayerTable[kSongSpc];
  // The size of 4 counts the three letters and the closing zero.
  PlayerTable[kSongSpc].Title = [](uint32_t* size) {
    *size = 4;
    return "spc";
  };
  auto options = [] {
    return std::vector<int32_t>{SpcGetOption(kSpcOptionEchoOff), SpcGetOption(kSpcOptionVoiceFilters),
                                SpcGetOption(kSpcOptionTrace), SpcGetOption(kSpcOptionKeyN), SpcEchoDelayAdjust};
  };
  // The rows build on each other: each lists the full state after its key, starting from 0, 1, 0,
  // 1, 0. E turns echo off in the first row and on again in the sixth, and W followed by two
  // Shift+W takes the counter from 0 to 1, 0 and -1. A row cannot be moved or removed without
  // changing the ones after it.
  struct Case {
    int32_t expert;
    bool shift;
    int32_t key;
    std::vector<int32_t> after;  // echo off, voice filters, trace, key flag, echo-delay counter
  } cases[] = {
      {0, false, 'E', {1, 1, 0, 1, 0}}, {0, false, 'D', {1, 1, 0, 1, 0}}, {0, false, 'L', {1, 1, 0, 1, 0}},
      {0, false, 'N', {1, 1, 0, 1, 0}}, {0, false, 'W', {1, 1, 0, 1, 0}}, {1, false, 'E', {0, 1, 0, 1, 0}},
      {1, false, 'D', {0, 0, 0, 1, 0}}, {1, false, 'L', {0, 0, 1, 1, 0}}, {1, false, 'N', {0, 0, 1, 0, 0}},
      {1, false, 'W', {0, 0, 1, 0, 1}}, {1, true, 'W', {0, 0, 1, 0, 0}},  {1, true, 'W', {0, 0, 1, 0, -1}},
      {1, false, 'T', {0, 0, 1, 0, -1}},
  };
  SpcTraceMode = 0;
  SpcEchoDelayAdjust = 0;
  for (const Case& c : cases) {
    ExpertMode = c.expert;
    // Shift goes down before the key and up after it, so it is held while the key is handled.
    if (c.shift) WinKeyDown(kVkShift);
    WinKeyDown(c.key);
    WinKeyUp(c.key);
    if (c.shift) WinKeyUp(kVkShift);
    EXPECT_EQ(options(), c.after) << "expert " << c.expert << (c.shift ? " Shift+" : " ") << char(c.key);
  }
  // The rows are checked with EXPECT, which does not leave the test, so a failing row still
  // reaches these restores of global state.
  PlayerTable[kSongSpc] = saved;
  SongType = savedType;
  ExpertMode = savedExpert;
  SpcTraceMode = 0;
  SpcEchoDelayAdjust = 0;
}

TEST_F(SpcOptions, VoiceFiltersOffThenOnGiveTheKernelsBack) {
  std::vector<uint8_t> song = VoiceSong({0x2F, 0xFE}, 0xFF);
  // Register 3 of each voice is the high byte of its pitch. The values run from 0x02 for voice 0
  // to 0x17 for voice 7, so the voices are spread over the picker's pitch ranges.
  for (int v = 0; v < kSpcVoices; ++v) song[0x10100 + 16 * v + 3] = static_cast<uint8_t>(0x02 + 3 * v);
  Load(song);
  Render(441);
  SpcKernelFn before[kSpcVoices];
  int picked = 0;
  for (int v = 0; v < kSpcVoices; ++v) picked += (before[v] = Spc.Dsp.Voice[v].Kernel) != SpcNullHook;
  // Without a voice that has a real kernel, the comparisons below would hold trivially.
  ASSERT_GT(picked, 0);
  EXPECT_EQ(SpcSetOption(kSpcOptionVoiceFilters, 0), 1);
  EXPECT_EQ(SpcSetOption(kSpcOptionVoiceFilters, 0), 0);  // off twice keeps the first routines
  for (int v = 0; v < kSpcVoices; ++v) EXPECT_EQ(Spc.Dsp.Voice[v].Kernel, SpcNullHook) << v;
  Spc.Ram[0xF2] = 0x03;
  SpcDspWrite(0x05);  // a new pitch while off picks no kernel
  EXPECT_EQ(Spc.Dsp.Voice[0].Kernel, SpcNullHook);
  EXPECT_EQ(SpcSetOption(kSpcOptionVoiceFilters, 1), 0);
  // Voice 0 must get back the routine it had with pitch byte 0x02, although the byte is 0x05 by
  // now: the saved routines return, with no new pick.
  for (int v = 0; v < kSpcVoices; ++v) EXPECT_EQ(Spc.Dsp.Voice[v].Kernel, before[v]) << v;
}

TEST_F(SpcOptions, OutputIirOffChangesTheNativeAndDoubleRateOutput) {
  for (int32_t mix : {32000, 88200}) {
    SCOPED_TRACE(mix);
    Start(mix, mix == 32000 ? 32000 : 44100);
    std::vector<int16_t> out[2];
    for (int on = 0; on < 2; ++on) {
      SpcSetOption(kSpcOptionOutputIir, on);
      // The song is loaded again for each pass, so both renders start from the same point and
      // differ by the filter switch.
      Load(VoiceSong());
      out[on] = Render(4410);
    }
    EXPECT_NE(out[0], out[1]);
  }
}

using SpcOptionSwitches = CfgTest;

// Bit n of the mask toggles option n, counted from the start values and not from the previous row:
// 1024 is bit 10 and clears only option 10, although the row before had changed 0 to 3 as well.
// Option 8 reads back as 0, so its effect is checked through NoRenderAhead.
TEST_F(SpcOptionSwitches, Y38TogglesThroughTheOptions) {
  SpcRegister();
  const uint32_t format[2] = {0x00020001u, 44100};
  SpcInit(1, kSpcDspClock, format, 0, 44100);
  Write("a.spc", std::string(64, '\0'));
  struct Case {
    const char* line;
    int32_t expect[11];  // SpcGetOption after the parse
    int32_t noRenderAhead;
  };
  const Case cases[] = {
      {"a.spc", {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1}, 0},
      // 0x7FF: without the code only 4, 7, 8 and 10 toggle.
      {"/Y38 0x7FF a.spc", {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}, 1},
      {"/Y38 73920417 0x40F a.spc", {0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 0},
      {"/Y38 1024 a.spc", {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A trace request toggles the current mode, so the mode must be 0 before each parse for the
    // expected values to hold.
    SpcTraceMode = 0;
    Parse(c.line);
    SpcApplyOptionQueue();
    for (int32_t id = 0; id < 11; ++id) EXPECT_EQ(SpcGetOption(id), c.expect[id]) << id;
    EXPECT_EQ(SpcMixOpts.NoRenderAhead, c.noRenderAhead);
    EXPECT_EQ(SpcMixOpts.OutputIir, c.expect[10]);
  }
  for (int id = 0; id < kSpcOptionSlots; ++id) SpcResetOption(id);
  SpcTraceMode = 0;
}

// A straight run to 3000 ms is the reference. Each mode plays to 1000 ms, seeks to 3000 and must
// end with the same time, RAM and program counter; a processor step taken outside the seek's own
// ticks would show up as a difference.
TEST_F(SpcOptions, SeekHoldsTheProcessorInEveryDriveMode) {
  SongWorkFree();
  HostResetPlayerState();
  SongType = kSongSpc;
  ASSERT_EQ(SongWorkAlloc(kSongSpc), 1);
  const std::vector<uint8_t> image = spcfix::Snapshot();
  auto play = [](int64_t ms) {
    while (Spc.Head.SongTime < ms * 10000) ASSERT_EQ(SpcRunTick(), 1);
  };
  Load(image, 1000000);
  play(3000);
  // Static storage keeps this copy of the whole state, RAM included, off the stack.
  static SpcState straight;
  SpcCopyState(&straight, &Spc);
  struct Mode {
    const char* what;
    bool stepDriven, paused;
  };
  for (const Mode& m : {Mode{"tick-driven (/Y36)", false, false}, Mode{"step-driven", true, false},
                        Mode{"step-driven, paused", true, true}}) {
    SCOPED_TRACE(m.what);
    SpcInstallStepCallback(false);
    // Loading and playing to 1000 ms happen with the callback off in every mode, so all three
    // seeks start from the same state; the drive mode and the pause are set only afterwards.
    Load(image, 1000000);
    play(1000);
    SpcInstallStepCallback(m.stepDriven);
    SpcSetCpuHold(m.paused);
    SeekToMs(3000);
    SpcSetCpuHold(0);
    EXPECT_EQ(Spc.Head.SongTime, straight.Head.SongTime);
    EXPECT_EQ(std::memcmp(Spc.Ram, straight.Ram, sizeof Spc.Ram), 0);
    EXPECT_EQ(Spc.Cpu.Pc, straight.Cpu.Pc);
    EXPECT_EQ(SpcHoldByte.load(), 0);
  }
  SpcInstallStepCallback(false);
  SongWorkFree();
  SongType = 0;
}

// ---- the snapshot writer ----

struct SpcSnapshots : SpcOptions {
  void SetUp() override {
    SpcOptions::SetUp();
    // The object's address makes the folder name differ between fixtures alive at once; remove_all
    // clears what an earlier run may have left under the same name. Song and snapshots get
    // separate folders because a snapshot takes the song's file name.
    dir_ = fs::temp_directory_path() / ("korvel_snap_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "music");
    fs::create_directories(dir_ / "snap");
  }
  void TearDown() override {
    SpcSnapshotName[0] = 0;
    // Puts the real file operations back even when a test stopped while its failing Replace was
    // installed.
    SpcSnapOps = saved_;
    fs::remove_all(dir_);
    SpcOptions::TearDown();
  }
  // Writes the song and loads it through the player's file load.
  std::string LoadSong(const std::vector<uint8_t>& image) {
    const std::string path = (dir_ / "music" / "a.spc").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before SpcLoadFile opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    EXPECT_EQ(SpcLoadFile(path.c_str()), 1);
    Spc.Head.TickPeriod = 10000;
    SpcResetCounters();
    return path;
  }
  // A file that cannot be opened gives an empty vector, which then fails the size or content
  // check.
  static std::vector<uint8_t> Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  // Copied when the fixture is constructed, before a test body can replace an operation.
  SpcSnapFileOps saved_ = SpcSnapOps;
};

TEST_F(SpcSnapshots, WrittenAtTheFirstKeyOnOfAnAudibleVoice) {
  std::vector<uint8_t> song = spcfix::DelayedKeyOnSong(1);
  song[0x40] = 'T';  // a tag byte that must survive
  const std::string path = LoadSong(song);
  // Only the folder of this setting counts: the snapshot appears as a.spc, after the loaded song,
  // and x.spc must not exist.
  const std::string snapName = (dir_ / "snap" / "x.spc").string();
  std::snprintf(SpcSnapshotName, sizeof SpcSnapshotName, "%s", snapName.c_str());
  SpcSetOption(kSpcOptionSaveAtVoiceEnd, 1);
  EXPECT_EQ(SpcGetOption(kSpcOptionSaveAtVoiceEnd), 1);
  // The option clears itself once the snapshot is written, which ends the loop; the limit of 40
  // rounds keeps a watch that never fires from hanging the test.
  for (int i = 0; i < 40 && SpcGetOption(kSpcOptionSaveAtVoiceEnd); ++i) {
    SpcRunTick();
    Render(441);
  }
  EXPECT_EQ(SpcGetOption(kSpcOptionSaveAtVoiceEnd), 0);
  EXPECT_FALSE(fs::exists(dir_ / "snap" / "x.spc"));
  const std::vector<uint8_t> snap = Read(dir_ / "snap" / "a.spc");
  // 66048 is 256 header bytes, 65536 bytes of RAM and 256 bytes from the DSP registers on.
  ASSERT_EQ(snap.size(), 66048u);
  std::vector<int> differ;  // header bytes other than the registers'
  for (int i = 0; i < 256; ++i)
    if ((i < 0x25 || i > 0x2B) && snap[i] != song[i]) differ.push_back(i);
  EXPECT_TRUE(differ.empty());
  EXPECT_EQ(snap[0x25] | snap[0x26] << 8, spcfix::kDelayedKeyOnEnd);
  EXPECT_EQ(snap[0x100 + 0x0300], 0x00);
  // Bit 1 of the key-on register is voice 1, so the key-on that set off the snapshot is kept in
  // it.
  EXPECT_EQ(snap[0x10100 + 0x4C], 0x02);
  for (int i = 0x10180; i < 0x101C0; ++i) EXPECT_EQ(snap[i], 0) << i;
  EXPECT_EQ(Read(path), song);
}

TEST_F(SpcSnapshots, NeverOverTheSongAndNeverHalfWritten) {
  const std::vector<uint8_t> song = VoiceSong();
  const std::string path = LoadSong(song);
  // No folder in the setting: nothing is written.
  std::snprintf(SpcSnapshotName, sizeof SpcSnapshotName, "x.spc");
  EXPECT_EQ(SpcSaveSnapshotFile(), 0);
  SpcSnapshotName[0] = 0;
  EXPECT_EQ(SpcSaveSnapshotFile(), 0);
  // The song's own folder: the song file stays as it is.
  std::snprintf(SpcSnapshotName, sizeof SpcSnapshotName, "%s", path.c_str());
  // Makes the live RAM differ from the file, so an overwritten song would fail the comparison
  // below.
  Spc.Ram[0x1234] = 0x99;
  EXPECT_EQ(SpcSaveSnapshotFile(), 0);
  EXPECT_EQ(Read(path), song);
  // A failed replace keeps the older snapshot and leaves no temporary file.
  const fs::path old = dir_ / "snap" / "a.spc";
  std::ofstream(old, std::ios::binary) << "older";
  SpcSnapOps.Replace = [](const char*, const char*) { return 0; };
  EXPECT_EQ(SpcWriteSpcFile(old.string().c_str()), 0);
  EXPECT_EQ(Read(old), std::vector<uint8_t>({'o', 'l', 'd', 'e', 'r'}));
  // The one entry is the older snapshot; a temporary file left behind would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "snap"), fs::directory_iterator{}), 1);
  SpcSnapOps = saved_;
  EXPECT_EQ(SpcWriteSpcFile(old.string().c_str()), 1);
  EXPECT_EQ(Read(old).size(), 66048u);
  // The byte changed in live RAM is in the file, so the writer saves the running state and not the
  // image that was loaded.
  EXPECT_EQ(Read(old)[0x100 + 0x1234], 0x99);
}

}  // namespace
