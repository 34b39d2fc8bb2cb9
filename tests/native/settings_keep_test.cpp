// Settings kept across a reload: the group the comparison reports for each kind of change, the
// rules of the module and PCM groups, and a check parse that leaves the saved groups as they were.
#include <functional>

#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/settings_keep.h"
#include "tests/native/cfg_fixture.h"

namespace {

// With the players' rows of the work-record table, as in the engine.
class SettingsKeep : public CfgTest {
 protected:
  void SetUp() override {
    CfgTest::SetUp();
    // The cases read and change rows of SongWorkSpecTable, so these must be filled before a test
    // body runs.
    PlayerTableInstall();
  }
};

// One case of the comparison: before runs ahead of the save and after follows it, so just the
// second one makes a difference to report. Group 0 means that nothing calls for a report.
struct Change {
  const char* what;
  std::function<void()> before;  // the state in force when the settings are saved
  std::function<void()> after;   // what the new parse changed
  int group;
};

TEST_F(SettingsKeep, CompareReportsTheFirstGroupThatDiffers) {
  WriteMdx("song.mdx");
  auto none = [] {};
  // The numbers also fix the order of the checks. Blocks and block length changed together give
  // 12, while the block length alone gives 13. A move from MOD to XM ends the comparison at the
  // type, so later differences give 0 but an earlier one still counts. The PCM levels are skipped
  // when the new PCMtype is 2, and the change of PCMtype itself is then reported as 20.
  const std::vector<Change> cases = {
      {"nothing", none, none, 0},
      {"take-over given", none, [] { TakeOverEngine = 1; }, 1},
      {"Y3", none, [] { Y3 = 0; }, 2},
      {"Y18 mark", none, [] { Y18Mark = 1; }, 6},
      {"render period", none, [] { RenderMs++; }, 7},
      {"buffer blocks before block length", none, [] { BufferBlocks++; BlockMs++; }, 12},
      {"PCM gain", none, [] { PcmGain++; }, 16},
      {"PcmLevelA", [] { PCMtype = 0; }, [] { PcmLevelA++; }, 17},
      {"PcmLevelB", [] { PCMtype = 0; }, [] { PcmLevelB++; }, 18},
      {"PCM levels under PCMtype 2", [] { PCMtype = 2; }, [] { PcmLevelA++; PcmLevelB++; }, 0},
      {"PcmLevelA under a new PCMtype 2", [] { PCMtype = 0; }, [] { PcmLevelA++; PCMtype = 2; }, 20},
      {"MDX to GYM, only DLLtype differs", none, [] { SongType = kSongGym; DLLtype = 9; }, 28},
      {"MDX to GYM, DLLtype and family", none,
       [] { SongType = kSongGym; DLLtype = 9; ChipFamily = kFamilyGym; }, 28},
      {"family alone", none, [] { ChipFamily = kFamilyGym; }, 36},
      {"pacing mode", none, [] { PacingMode = 2; }, 32},
      {"MOD to XM, later groups differ", [] { SongType = kSongMod; },
       [] { SongType = kSongXm; ChipFamily = 5; DeviceBlocks++; SndSettingsLive.OutAsio ^= 1; }, 0},
      {"MOD to XM, an earlier group differs", [] { SongType = kSongMod; }, [] { SongType = kSongXm; BlockMs++; }, 13},
      {"MOD to MDX", [] { SongType = kSongMod; }, [] { SongType = kSongMdx; ChipFamily = 5; }, 35},
      {"WAV sample rate", none, [] { WaveProbe.SampleRate = 48000; }, 37},
      {"stream resampler", none, [] { PCMresample.TypeStream = 2; }, 38},
      {"record size of the type", none, [] { SongWorkSpecTable[SongType].Size = 64; }, 41},
      {"seek minutes of the type", none, [] { SongWorkSetSeekMinutes(SongType, 5); }, 42},
      {"display step", none, [] { StampStepMs++; }, 43},
      {"waveOut device", none, [] { WaveGUID = 2; }, 45},
      {"HL cutoff", none, [] { SndSettingsLive.ir_cutoff[0][4] += 100; }, 47},
      {"LH cutoff", none, [] { SndSettingsLive.ir_cutoff[1][0] += 100; }, 48},
      {"cutoff 0 becomes -0 (floats as floats)", [] { SndSettingsLive.ir_cutoff[0][2] = 0.0f; },
       [] { SndSettingsLive.ir_cutoff[0][2] = -0.0f; }, 0},
      {"LH filter kind", none, [] { SndSettingsLive.ir_type[1][3] ^= 1; }, 52},
      {"LH FIR attenuation", none, [] { SndSettingsLive.fir_att[1][1] += 1; }, 58},
      {"host-pull output", none, [] { SndSettingsLive.OutHostPull ^= 1; }, 59},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Parse("song.mdx"), 1);
    // One case overwrites the size in this row, which belongs to the table and not to the record,
    // so it is kept here and put back by hand after the comparison.
    const uint32_t rowSize = SongWorkSpecTable[kSongMdx].Size;
    c.before();
    SettingsSave();
    c.after();
    EXPECT_EQ(SettingsCompare(), c.group);
    SongWorkSpecTable[kSongMdx].Size = rowSize;
    SongWorkFree();
    HostResetPlayerState();
  }
}

TEST_F(SettingsKeep, ReloadLinesThroughTheParser) {
  WriteMdx("song.mdx");
  WriteMdx("other.mdx");
  // Both files are all zeros, so nothing in their contents tells a MOD from an XM; only the names
  // differ.
  Write("a.mod", std::string(2048, '\0'));
  Write("b.xm", std::string(2048, '\0'));
  const struct {
    const char *first, *second;
    int group;
  } cases[] = {
      {"song.mdx", "/A 2 0 100 other.mdx", 0},
      {"song.mdx", "/A -1 other.mdx", 0},
      {"a.mod", "/B 160 30 80 48 b.xm", 0},  // the device blocks, compared after the type
      {"a.mod", "/B 300 b.xm", 10},           // the buffer length, compared before it
      {"song.mdx", "/B 160 30 80 48 other.mdx", 44},
      {"song.mdx", "/B 300 other.mdx", 10},
      {"song.mdx", "/E other.mdx", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    // A /E from an earlier case would stay in force and turn each later result into 1.
    TakeOverEngine = 0;
    Parse(c.first);
    SettingsSave();
    Parse(c.second);
    EXPECT_EQ(SettingsCompare(), c.group);
  }
  // /E stays in force: every later reload rebuilds.
  SettingsSave();
  // The saved state already has the take-over set by the last case, so saved and new values agree
  // here. Group 1 is still reported: it depends on the flag being set, not on a change.
  Parse("song.mdx");
  EXPECT_EQ(SettingsCompare(), 1);
}

// The kept values that the comparison does not look at, as one list.
std::vector<int32_t> KeptValues() {
  // The braces reject narrowing, so a value added here must fit int32_t by its type. Strings and
  // the sound settings cannot go in this list and are compared separately.
  return {LoopCount,      FadeSpeed,      FadeEndLevel,       KeepRunningAtEnd,   LengthFadeMs,
          AutoFadeSec,    FadeCmdOffset,  PcmEventDelayMs,    MdxFlags,           SeekBackMs,
          SeekForwardMs,  MdxRepeatMode,  NoPdxLoad,          AdditionalEngine,   ModNormalize,
          GymClock,       CymClock,       GymTimer,           CymTimer,           GymTimerDis,
          CymTimerDis,    PCMresample.TypeNormal, PCMresample.TypeS32, SPlineFrames, LagrangeFrames,
          ZerocrossLogic, PreRender,      WriteTimedRender,   EffBufferMs,        WriteTimedRate,
          PcmBaseRate,    TimerResMs,     TimerStepMs,        DispTimeMs,         DispStatusMs,
          PCMExmode,      SongType,       ExtIndex,           PcmQueueMs,         PcmConvLength,
          PCM8PPMM,       CaptureKind,    WinFontScale,       SeekSpanMinutes};
}

TEST_F(SettingsKeep, CheckParseThenApplyLeavesTheSavedGroups) {
  WriteMdx("song.mdx");
  Write("a.gym", std::string(64, '\0'));
  // Gives the capture path, the library name and some options values of their own first, so that
  // the check lines below have something to overwrite.
  ASSERT_EQ(Parse("/O cap.wav /Y1 LIB.DLL /A 1 song.mdx"), 1);
  // The reference values are taken once, before the loop. Each round saves again, so a value
  // leaked by one line would be saved as the new state in the next and SettingsCompare would find
  // no difference; these copies would still show it.
  const std::vector<int32_t> kept = KeptValues();
  const SndSettings live = SndSettingsLive;
  const std::string capture = CapturePath, library = X68SoundDllName;
  const char* lines[] = {
      "/A 3 10 20 1 /B 350 /C 4 5 /L 9 /P 30 1000 2000 1 1 3 1 512 /R 1 /S 0x40 /T 5 3 30 /X 7 /Z "
      "a.gym",
      "/M /O other.wav /Y1 OTHER.DLL /Y3 /Y4 /Y7 1 /Y16 /Y18 -1 48000 /Y19 1 2 3 /Y20 8 16 song.mdx",
      "/Y44 8000 /Y45 1 /Y46 100 /Y47 1 1 /Y12 3 /Y14 1 2 3 4 /Y15 5 6 7 8 song.mdx",
      "/I 2 3 4 /N 9 /F -3 -4 /D 1 /U x /Y59 /Y5 1 /Y10 0 /Y22 1 1 /Y23 -1 x.mod",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    SettingsSave();
    // The second argument asks for a check parse. Its result is not tested, since the point is the
    // state after SettingsApply, whatever the line gave; this test creates no x.mod, for example.
    Parse(line, 1);
    SettingsApply();
    EXPECT_EQ(SettingsCompare(), 0);
    EXPECT_EQ(KeptValues(), kept);
    // Compares bytes, which is stricter than SettingsCompare: a cutoff that went from 0 to -0
    // would pass there and fail here.
    EXPECT_EQ(std::memcmp(&SndSettingsLive, &live, sizeof live), 0);
    EXPECT_EQ(CapturePath, capture);
    EXPECT_EQ(X68SoundDllName, library);
  }
}

// A record that the full parse allocated (none was in force) is freed when the save area comes
// back, not dropped: the leak checker of the native tree sees the difference.
TEST_F(SettingsKeep, ApplyFreesTheParsesOwnRecord) {
  WriteMdx("song.mdx");
  ASSERT_EQ(Parse("song.mdx"), 1);
  // Freed before the save, so that the save area holds no record and the next parse has to
  // allocate one.
  SongWorkFree();
  SettingsSave();
  ASSERT_EQ(Parse("song.mdx"), 1);
  ASSERT_NE(SongWork, nullptr);
  // The record itself is the difference: none was saved and one is now in force. The same song was
  // parsed both times, so no earlier group differs.
  EXPECT_EQ(SettingsCompare(), 39);
  SettingsApply();
  // The pointer and the size must both go back to the saved empty state. These checks alone would
  // also pass if the record were merely dropped.
  EXPECT_EQ(SongWork, nullptr);
  EXPECT_EQ(SongWorkSize, 0u);
}

}  // namespace
