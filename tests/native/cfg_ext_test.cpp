// Extended switches, the render settings record, the timing derivation and the settings dump.
#include <functional>

#include "tests/native/cfg_fixture.h"

namespace {

using CfgExt = CfgTest;

// One row of the table below: a command line and the check run straight after it is parsed. The
// checks capture nothing and read the settings globals, so each must run before the next row's
// parse changes them.
struct Case {
  const char* line;
  std::function<void()> check;
};

TEST_F(CfgExt, ExtendedSwitchValues) {
  WriteMdx("song.mdx");
  Write("a.gym", std::string(64, '\0'));
  std::vector<Case> cases = {
      {"/Y 19 3 3 3 song.mdx",
       [] { EXPECT_EQ(PCMresample.TypeS32, 3); EXPECT_EQ(PCMresample.TypeNormal, 3); EXPECT_EQ(PCMresample.TypeStream, 3); EXPECT_EQ(Y19, 1); }},
      {"/Y19 20 -1 4 song.mdx",
       [] { EXPECT_EQ(PCMresample.TypeS32, 11); EXPECT_EQ(PCMresample.TypeNormal, 11); EXPECT_EQ(PCMresample.TypeStream, 4); }},
      {"/Y65 7 /Y0 7 song.mdx", [] { EXPECT_EQ(Y19, 0); EXPECT_EQ(DsPrmMode, 0); EXPECT_EQ(CaptureKind, 0); }},
      {"/Y20 1 999 song.mdx", [] { EXPECT_EQ(LagrangeFrames, 3); EXPECT_EQ(SPlineFrames, 256); }},
      {"/Y20 100 song.mdx", [] { EXPECT_EQ(LagrangeFrames, 64); }},
      {"/Y51 -123456 2 song.mdx", [] {
         // The skipped first word leaves the default 1 while the second is stored as 2, and the
         // same 2 has to reach the live render record.
         EXPECT_EQ(ir_type[0][1][0], 1); EXPECT_EQ(ir_type[0][1][1], 2); EXPECT_EQ(SndSettingsLive.ir_type[0][1], 2); }},
      {"/Y7 song.mdx", [] { EXPECT_EQ(Y7[0], 1); EXPECT_EQ(Y7[1], 0); EXPECT_EQ(nY7, 0); EXPECT_EQ(PCMExmode & 1, 1); }},
      {"/Y7 1 song.mdx", [] { EXPECT_EQ(Y7[0], 0); EXPECT_EQ(Y7[1], 1); }},
      {"/Y7 2 song.mdx", [] { EXPECT_EQ(Y7[0], 1); EXPECT_EQ(Y7[1], 0); }},
      {"/Y59 song.mdx", [] { EXPECT_EQ(ModNormalize, 1); }},
      {"/Y59 0 song.mdx", [] { EXPECT_EQ(ModNormalize, 0); }},
      {"/Y59 -123456 song.mdx", [] { EXPECT_EQ(ModNormalize, 1); }},
      {"/Y42 3 song.mdx", [] { EXPECT_EQ(VmixMode, 3); }},
      {"/Y42 6 a.gym", [] { EXPECT_EQ(VmixMode, 3); }},  // kept for songs other than MDX
      {"a.gym", [] { EXPECT_EQ(VmixMode, 3); }},
      {"song.mdx", [] { EXPECT_EQ(VmixMode, 1); }},
      {"/Y8 150 0.5 +2.25 song.mdx",
       [] { EXPECT_EQ(RandomPan, 100); EXPECT_FLOAT_EQ(RandomKeyonWait, 0.5f); EXPECT_FLOAT_EQ(RandomQtz, 2.25f); }},
      {"/Y8 -3 song.mdx", [] { EXPECT_EQ(RandomPan, 0); EXPECT_FLOAT_EQ(RandomQtz, 2.25f); }},
      {"/Y9 5 5 -1 song.mdx", [] { EXPECT_EQ(DispTimeMs, 10); EXPECT_EQ(DispStatusMs, 10); EXPECT_EQ(DispTrackStatusMs, 0); }},
      {"/Y26 5 song.mdx", [] { EXPECT_EQ(PdxMulCnv, 2); }},
      {"/Y26 -1 song.mdx", [] { EXPECT_EQ(PdxMulCnv, 0); }},
      {"/Y28 50 0 song.mdx", [] { EXPECT_FLOAT_EQ(LPFperS, 0.5f); EXPECT_FLOAT_EQ(LPFperR, 1.0f); }},
      {"/Y4 song.mdx", [] { EXPECT_EQ(Y4, 1); }},
      {"/Y4 0 song.mdx", [] { EXPECT_EQ(Y4, 0); }},
      {"/Y3 /Y16 /Y25x /Y33 /Y39 song.mdx",
       [] { EXPECT_EQ(Y3, 0); EXPECT_EQ(Y16, 1); EXPECT_EQ(NoActivate, 1); EXPECT_EQ(Y39, 1); EXPECT_EQ(Y25, 0); }},
      {"/Y22 2 3 /Y23 -1 /Y10 0 /Y5 1 song.mdx",
       [] { EXPECT_EQ(DsGUID, 2); EXPECT_EQ(WaveGUID, 3); EXPECT_EQ(CaptureKind, -1); EXPECT_EQ(ZerocrossLogic, 0); EXPECT_EQ(DsPrmMode, 1); }},
      {"/Y14 1 2 3 4 /Y15 5 6 7 8 song.mdx",
       [] { EXPECT_EQ(GymTimerDis, 2); EXPECT_EQ(GymClockT, 4); EXPECT_EQ(CymTimer, 5); EXPECT_EQ(CymClock, 7); EXPECT_EQ(MasterClock[1], 7); }},
      {"/Y17 1 2 /Y31 4 5 6 /Y43 3000 /Y60 0 song.mdx",
       [] {
         // The third /Y31 word lands in TypeStream unchanged at 6.
         EXPECT_EQ(PCM8PPMM, 1); EXPECT_EQ(PCMresampleFilter.TypeStream, 6); EXPECT_EQ(ResampCutoffHz, 3000);
         EXPECT_EQ(ShowMainWindow, 0);
       }},
      {"/Y63 1 -123456 2 /Y64 , 4 song.mdx",
       [] {
         // A lone comma and -123456 both skip a word without moving the ones after it: the middle
         // /Y63 value stays 0.5 and the first /Y64 value stays 3.5, while the 2 and the 4 still
         // land in their own places.
         EXPECT_FLOAT_EQ(PcmDelayFromPan[0], 1); EXPECT_FLOAT_EQ(PcmDelayFromPan[1], 0.5f); EXPECT_FLOAT_EQ(PcmDelayFromPan[2], 2);
         EXPECT_FLOAT_EQ(PcmDelayToPan[0], 3.5f); EXPECT_FLOAT_EQ(PcmDelayToPan[1], 4);
       }},
      {"/Y41 0.5 , -123456 0.25 2.7 song.mdx",
       [] {
         // The words fill indexes 0 to 4 in order, skipped ones included, so 0.25 is index 3 and
         // 2.7 is index 4. The fifth word is taken as a whole number, which turns 2.7 into 2.
         EXPECT_FLOAT_EQ(DAC_comp[1][0], 0.5f); EXPECT_FLOAT_EQ(DAC_comp[1][1], 0); EXPECT_FLOAT_EQ(DAC_comp[1][3], 0.25f);
         EXPECT_FLOAT_EQ(DAC_comp[1][4], 2.0f);
       }},
      {"/Y41 , , , , 3000000000 /Y46 , , , , -5000000000 /Y47 , , , , 2147483648 song.mdx",
       [] {
         // The fifth word is held to the signed 32-bit range before it becomes a float. 2147483520
         // is the largest float below 2 to the 31st, so 3000000000 and 2147483648 both end there,
         // while -5000000000 stops at -2147483648, which a float holds exactly.
         EXPECT_FLOAT_EQ(DAC_comp[1][4], 2147483520.0f);
         EXPECT_FLOAT_EQ(emi_hipass[1][4], -2147483648.0f);
         EXPECT_FLOAT_EQ(emi_phaseCnv[1][4], 2147483520.0f);
       }},
      {"/Y62 123456 song.mdx", [] { EXPECT_EQ(MasterClock[1], 123456); }},
      {"/Y34 0x10 /Y35 3 /Y37 0.25 /Y12 2 song.mdx",
       [] { EXPECT_EQ(SongNumber, 16); EXPECT_EQ(ChMaskSw, 3); EXPECT_FLOAT_EQ(VolumeStep, 0.25f); EXPECT_EQ(WinFontScale, 2); }},
      {"/Y6 song.mdx", [] { EXPECT_EQ(DProcPri, 0x20); }},
  };
  // Start value for the last row: /Y6 without words has to leave the process priority as it finds
  // it.
  DProcPri = 0x20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Parse(c.line);
    c.check();
  }
}

// Follows five name settings through a full parse, a check parse, a parse with names that are too
// long and one with the longest mutex name that fits. What a setting holds after a refusal depends
// on the name.
TEST_F(CfgExt, ObjectNamesAndLibraryName) {
  WriteMdx("song.mdx");
  Parse("/Y1 my.dll /Y2 \"mutex\" /Y48 Win /Y61 Box /Y40 snap.spc song.mdx");
  EXPECT_STREQ(X68SoundDllName, "my.dll");
  // The quotes are part of the stored name; the parser does not strip them here.
  EXPECT_STREQ(MutexName, "\"mutex\"");
  EXPECT_STREQ(WindowClassName, "Win");
  EXPECT_STREQ(MailboxName, "Box");
  EXPECT_STREQ(SpcSnapshotName, "snap.spc");
  // A check parse takes no window, mailbox or snapshot name.
  Parse("/Y48 W2 /Y61 B2 /Y40 s2 song.mdx", 1);
  EXPECT_STREQ(WindowClassName, "Win");
  EXPECT_STREQ(MailboxName, "Box");
  EXPECT_STREQ(SpcSnapshotName, "snap.spc");
  // Names that do not fit their buffers are refused.
  std::string name256(256, 'n'), name255(255, 'n'), path1024(1024, 'p');
  // Each name is one character too long once its ending zero is counted: 256 characters for the
  // object names, 1024 for the two file names.
  Parse("/Y1 " + path1024 + " /Y2 " + name256 + " /Y48 " + name256 + " /Y61 " + name256 + " /Y40 " + path1024 +
        " song.mdx");
  // After the refusal the library, mutex and snapshot names hold their defaults, not the values of
  // the first parse, while the window class and mailbox names keep what that parse gave them.
  EXPECT_STREQ(X68SoundDllName, "X68SOUND.DLL");
  EXPECT_STREQ(MutexName, "KORVEL WIN32");
  EXPECT_STREQ(WindowClassName, "Win");
  EXPECT_STREQ(MailboxName, "Box");
  EXPECT_STREQ(SpcSnapshotName, "");
  // The other side of the limit: 255 characters and the ending zero make 256 bytes, so this name
  // is taken whole.
  Parse("/Y2 " + name255 + " song.mdx");
  EXPECT_EQ(std::string(MutexName), name255);
}

// /Y11 and /Y13 each drop the switch that follows them on one Windows family only. In the table
// /Y11 acts for kOsXp and NT 10.0, and /Y13 for 0xC0000A04, whose top bit is set.
TEST_F(CfgExt, VersionFamilyBlanksTheNextSwitch) {
  WriteMdx("song.mdx");
  struct {
    uint32_t version;
    const char* line;
    // Expected NoPdxLoad, which /Z sets: 0 means /Z was dropped, 1 means it took effect.
    int32_t noPdx;
  } cases[] = {
      {kOsXp, "/Y11 /Z song.mdx", 0},      {0xC0000A04, "/Y11 /Z song.mdx", 1},
      {kOsXp, "/Y13 /Z song.mdx", 1},      {0xC0000A04, "/Y13 /Z song.mdx", 0},
      {0x4A61000A, "/Y11 /Z song.mdx", 0},  // NT 10.0 build 19041
      {kOsXp, "/Y11 5 /Z song.mdx", 1},    // the next word is no switch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The version must be in place before the parse, because the switches are judged against it
    // while the line is read.
    OsVersion = c.version;
    Parse(c.line);
    EXPECT_EQ(NoPdxLoad, c.noPdx);
  }
}

// The default buffers depend on the version. The two values with low byte 4 and a clear top bit
// get 300 ms and 40 blocks; 0xC0000A04 shares that low byte but has the top bit set and gets 80 ms
// and 30 blocks like the rest.
TEST_F(CfgExt, DirectSoundBufferPresetsByVersion) {
  Write("a.gym", std::string(64, '\0'));
  struct {
    uint32_t version;
    int32_t bufferMs, blocks;
  } cases[] = {
      {kOsXp, 80, 30}, {0xC0000A04, 80, 30}, {0x05650004, 300, 40}, {0x07FF0004, 300, 40}, {0x08000005, 80, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    OsVersion = c.version;
    Parse("a.gym");
    EXPECT_EQ(BufferMs, c.bufferMs);
    EXPECT_EQ(BufferBlocks, c.blocks);
    EXPECT_EQ(BlockMs, 80);
    // The display lags by two buffers: 160 ms for the 80 ms preset and 600 ms for the 300 ms one.
    EXPECT_EQ(DisplayDelayMs, 2 * c.bufferMs);
  }
}

// The /S bits pick the buffer preset and the timing mode. Bit 0x80 keeps the default 80/30/80
// buffers but switches to timing 2, and it overrides 0x200 when both are given. /B 120 gives a
// BufferMs of 60, half its value.
TEST_F(CfgExt, OutputPresetsAndStreamMode) {
  Write("a.gym", std::string(64, '\0'));
  struct {
    const char* line;
    int32_t buf, blocks, block, dev, timing;
  } cases[] = {
      {"/S 0x200 a.gym", 40, 5, 100, 24, 2},   {"/S 0x100 a.gym", 100, 200, 1000, 24, 2},
      {"/S 0x400 a.gym", 1, 20, 2, 1, 2},      {"/S 0x280 a.gym", 80, 30, 80, 24, 2},
      {"/B 120 a.gym", 60, 30, 80, 24, 1},     {"/S 0x80 a.gym", 80, 30, 80, 24, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Parse(c.line);
    EXPECT_EQ(BufferMs, c.buf);
    EXPECT_EQ(BufferBlocks, c.blocks);
    EXPECT_EQ(BlockMs, c.block);
    EXPECT_EQ(DeviceBlocks, c.dev);
    EXPECT_EQ(DLLInttype, c.timing);
  }
  Parse("/S 0x280 a.gym");
  EXPECT_EQ(SFlags & 0x200, 0);
  EXPECT_EQ(DisplayDelayMs, 0);  // stream timing shows no display delay
  // Here 0x80 is the bit that loses: 0x400 clears it and selects the ASIO output.
  Parse("/S 0x480 a.gym");
  EXPECT_EQ(SFlags & 0x80, 0);
  EXPECT_EQ(SndSettingsLive.OutAsio, 1);
}

// RenderMs is 4 in every row, so what varies is PreRender and WriteTimedRender, a sample count
// converted from 44100 Hz to the chip's rate and rounded down. 240 * 53266 / 44100 is 289.9,
// giving 289. At 70000 Hz only 70000 - 65536 = 4464 survives the wrap, and 240 * 4464 / 44100
// gives 24. With /Y3 the count stays 240.
TEST_F(CfgExt, RenderParameters) {
  WriteMdx("song.mdx");
  Write("a.gym", std::string(64, '\0'));
  Write("a.cym", std::string(64, '\0'));
  Write("a.mod", std::string(64, '\0'));
  struct {
    const char* line;
    int32_t render, pre, wtr;
  } cases[] = {
      {"song.mdx", 4, 240, 1},
      {"a.cym", 4, 260, 1},
      {"/Y3 /I 4 a.gym", 4, 0, 240},
      {"/I 4 a.gym", 4, 0, 289},  // 240 samples at 44100 Hz at the chip's native 53266 Hz
      {"/L 7 /I 4 0 8 a.gym", 4, 0, 4},    // 8 samples at 44100 Hz are 4 at 22050 Hz
      {"/I 4 /Y18 70000 a.gym", 4, 0, 24},  // the 32-bit product wraps above 65535 Hz
      {"a.mod", 4, 20, 8},
      {"/Y3 /I 0 a.gym", 4, 0, 240},
      {"/L 0 song.mdx", 4, 240, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Parse(c.line);
    EXPECT_EQ(RenderMs, c.render);
    EXPECT_EQ(PreRender, c.pre);
    EXPECT_EQ(WriteTimedRender, c.wtr);
  }
}

TEST_F(CfgExt, PcmLevelsAndRates) {
  WriteMdx("song.mdx");
  Parse("song.mdx");
  EXPECT_EQ(PcmConvLevel, 9);
  EXPECT_EQ(PcmGain, -16);  // converted for the sample voice mixer
  EXPECT_EQ(PcmLevelA, 0);
  EXPECT_EQ(PcmLevelB, 1600);
  EXPECT_EQ(PCM8PPvol, 0);
  EXPECT_EQ(EngineRate, 44100);
  // 80 ms at 44100 Hz: 44100 * 80 / 1000 = 3528 samples.
  EXPECT_EQ(BlockSamples, 3528);
  EXPECT_EQ(EffBufferMs, 80);
  EXPECT_EQ(PcmEventDelayMs, 10 - 80);
  Parse("/P 25 song.mdx");
  EXPECT_EQ(PcmConvLevel, -16);
  Parse("/P 10 song.mdx");
  // Integer division at each step matters: 10 * 256 / 25 is 102, times 16 is 1632, and 4096 - 1632
  // = 2464. Divided by 1638 that gives 1, so the level is -17. With /P 25 the difference is 0,
  // which leaves -16.
  EXPECT_EQ(PcmConvLevel, -16 - (16 * 256 - (10 * 256 / 25) * 16) / (16 * 2560 / 25));
  EXPECT_EQ(PcmGain, -17);
  Parse("/P 1 1400 2800 1 song.mdx");
  EXPECT_EQ(PcmConvLevel, -21);
  EXPECT_EQ(PcmGain, -19);  // the converted gain stops at -19
  Parse("/S |0x20 song.mdx");
  EXPECT_EQ(PcmBaseRate, 15625);  // every /S clears 0x20
  // With no /S on the line, the 0x20 given through StartFlags survives the parse and raises the
  // base rate from 15625 to 44100.
  StartFlags = 0x80000020u;
  Parse("song.mdx");
  EXPECT_EQ(PcmBaseRate, 44100);
}

// The first /Y18 word overrides the rate in RateTable and the second the one in AltRateTable; with
// both given, EngineRate follows the second.
TEST_F(CfgExt, RateOverridesAndTheMark) {
  WriteMdx("song.mdx");
  Parse("/Y18 30000 40000 song.mdx");
  EXPECT_EQ(RateTable[11], 30000);
  EXPECT_EQ(AltRateTable[11], 40000);
  EXPECT_EQ(EngineRate, 40000);
  EXPECT_EQ(Y18Mark, 1);
  EXPECT_EQ(RateTable[5], 44100);  // no native clock rate once a first rate was applied
  // A later /Y18 -1 on the same line cancels both rates and clears the mark, so slot 11 is back at
  // 44100.
  Parse("/Y18 30000 40000 /Y18 -1 song.mdx");
  EXPECT_EQ(Y18[0], -1);
  EXPECT_EQ(Y18[1], -1);
  EXPECT_EQ(Y18Mark, 0);
  EXPECT_EQ(RateTable[11], 44100);
  // With /L 6 the second rate is written to slots 6, 11 and 14, not just to the slot of the chosen
  // type.
  Parse("/L 6 /Y18 -1 32000 song.mdx");
  EXPECT_EQ(AltRateTable[6], 32000);
  EXPECT_EQ(AltRateTable[14], 32000);
  EXPECT_EQ(AltRateTable[11], 32000);
  EXPECT_EQ(EngineRate, 32000);
}

// A second rate of 48000 lowers the default cutoff from 0.9 to 0.825, but a value given with /Y44
// wins. The last parse shows that neither 0.825 nor 0.7 carries over to a line without them.
TEST_F(CfgExt, CutoffAt48kHz) {
  WriteMdx("song.mdx");
  Parse("/Y18 -1 48000 song.mdx");
  EXPECT_FLOAT_EQ(ir_cutoff[0][1][0], 0.825f);
  EXPECT_FLOAT_EQ(SndSettingsLive.ir_cutoff[0][0], 0.825f);
  Parse("/Y18 -1 48000 /Y44 0.7 song.mdx");
  EXPECT_FLOAT_EQ(SndSettingsLive.ir_cutoff[0][0], 0.7f);
  Parse("/Y18 -1 44100 song.mdx");
  EXPECT_FLOAT_EQ(SndSettingsLive.ir_cutoff[0][0], 0.9f);
}

// The changed flags outlast the values they report: a full parse resets the values but keeps the
// flags, and a check parse clears the flags, Y32Changed excepted.
TEST_F(CfgExt, ChangedFlagLifetimes) {
  Write("a.gym", std::string(64, '\0'));
  Parse("a.gym", 1);
  // Cleared by hand, since the check parse above does not do it and an earlier test in the same
  // process may have set it.
  Y32Changed = 0;
  Parse("/Y29 -1 40 a.gym");
  EXPECT_EQ(DAC_seq[2][0], 36);
  EXPECT_EQ(DAC_seq[2][1], 40);
  EXPECT_EQ(Y29Changed, 1);
  Parse("a.gym");
  EXPECT_EQ(DAC_seq[2][1], 36);  // the row is reset, the flag stays
  EXPECT_EQ(Y29Changed, 1);
  Parse("a.gym", 1);
  EXPECT_EQ(Y29Changed, 0);
  Parse("/Y29 -1 36 /Y41 0.78 /Y46 0.9994 /Y47 0 a.gym");  // same values: no change
  EXPECT_EQ(Y29Changed, 0);
  EXPECT_EQ(Y41Changed, 0);
  EXPECT_EQ(Y46Changed, 0);
  EXPECT_EQ(Y47Changed, 0);
  Parse("/Y32 1 /Y41 0.5 /Y46 0.5 /Y47 1 a.gym");
  EXPECT_EQ(Y32Changed, 1);
  EXPECT_EQ(Y41Changed, 1);
  EXPECT_EQ(Y46Changed, 1);
  EXPECT_EQ(Y47Changed, 1);
  Parse("a.gym", 1);
  EXPECT_EQ(Y32Changed, 1);  // never cleared
  EXPECT_EQ(Y41Changed + Y46Changed + Y47Changed, 0);
}

// Unlike the DAC_seq rows, the /Y30 gains are not reset by the next parse. The second parse has no
// /Y30 and must still find them, also in the live record, where the first two gains sit in slots 4
// and 6.
TEST_F(CfgExt, DacGainsLiveForTheProcess) {
  Write("a.gym", std::string(64, '\0'));
  Parse("/Y30 0.5 -1 , 3 a.gym");
  Parse("a.gym");
  EXPECT_FLOAT_EQ(DAC_vol[2][0], 0.5f);
  EXPECT_FLOAT_EQ(DAC_vol[2][1], 2.0f);
  EXPECT_FLOAT_EQ(DAC_vol[2][3], 3.0f);
  EXPECT_FLOAT_EQ(SndSettingsLive.DAC_vol[4], 0.5f);
  EXPECT_FLOAT_EQ(SndSettingsLive.DAC_vol[6], 2.0f);
  // Puts back the two gains that were given as numbers, because they would otherwise leak into
  // later tests of the process.
  DAC_vol[2][0] = 1.0f, DAC_vol[2][3] = 1.0f;
}

// Checks the record handed to the renderer: its default slots, the output route flags, and which
// parts survive another parse or a check parse.
TEST_F(CfgExt, RenderSettingsRecord) {
  WriteMdx("song.mdx");
  Write("a.mod", std::string(64, '\0'));
  Parse("song.mdx");
  // A reference, so every later check through s sees the record as the latest parse left it.
  const SndSettings& s = SndSettingsLive;
  EXPECT_EQ(s.enable[0], 1);
  EXPECT_EQ(s.DAC_seq[0], 33);
  EXPECT_FLOAT_EQ(s.DAC_vol[0], 1.0f);
  EXPECT_EQ(s.DAC_Bit[0], 0);
  EXPECT_FLOAT_EQ(s.DAC_comp[0], 0.999f);
  EXPECT_FLOAT_EQ(s.emi_hipass[0], 0.9994f);
  EXPECT_FLOAT_EQ(s.emi_phaseCnv[0], 1.5f);
  EXPECT_EQ(s.DAC_seq[11], 26);
  EXPECT_EQ(s.DAC_Bit[11], 10);
  EXPECT_FLOAT_EQ(s.emi_hipass[11], 0.987f);
  EXPECT_EQ(s.enable[18], 1);
  EXPECT_FLOAT_EQ(s.DAC_comp[18], 0.91f);
  EXPECT_FLOAT_EQ(s.emi_phaseCnv[18], 0.86f);
  // Slot 19 reads as a neutral slot: gain 1 and everything else 0.
  DacSlot last = SndSlot(s, 19);
  EXPECT_EQ(last.DAC_seq, 0);
  EXPECT_FLOAT_EQ(last.DAC_vol, 1.0f);
  EXPECT_EQ(last.DAC_Bit + last.enable, 0);
  EXPECT_FLOAT_EQ(last.DAC_comp + last.emi_hipass + last.emi_phaseCnv, 0.0f);
  EXPECT_EQ(s.ir_type[0][0], 1);
  EXPECT_EQ(s.ir_type[1][0], 3);
  EXPECT_EQ(s.OutEngine, 1);
  EXPECT_EQ(s.OutLibrary, 0);  // the MDX default routes PCM through the engine (second Y7 word)

  // Each row lists the expected route flags and the timing mode. With 0x200 and 0x400 both set,
  // waveOut is chosen over ASIO. Writing to a file with /O drops either device and returns to
  // library and engine with timing 1. /L 3 uses the library alone, and /L 1 neither.
  struct {
    const char* line;
    uint8_t lib, eng, wave, asio, pull;
    int32_t timing;
  } cases[] = {
      {"/L 11 song.mdx", 1, 1, 0, 0, 0, 1},
      {"/L 11 /S 0x200 song.mdx", 0, 0, 1, 0, 0, 2},
      {"/L 11 /S 0x600 song.mdx", 0, 0, 1, 0, 0, 2},
      {"/L 11 /S 0x100 song.mdx", 0, 0, 0, 0, 1, 2},
      {"/L 11 /S 0x600 /O cap.wav song.mdx", 1, 1, 0, 0, 0, 1},
      {"/L 3 song.mdx", 1, 0, 0, 0, 0, 0},
      {"/L 1 song.mdx", 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Parse(c.line);
    EXPECT_EQ(s.OutLibrary, c.lib);
    EXPECT_EQ(s.OutEngine, c.eng);
    EXPECT_EQ(s.OutWaveOut, c.wave);
    EXPECT_EQ(s.OutAsio, c.asio);
    EXPECT_EQ(s.OutHostPull, c.pull);
    EXPECT_EQ(DLLInttype, c.timing);
  }
  // A MOD song's slot stays as it set it; a check parse leaves the live record alone.
  Parse("a.mod");
  EXPECT_EQ(s.enable[13], 1);
  Parse("song.mdx");
  EXPECT_EQ(s.enable[13], 1);
  // A marker planted before the copy is taken, so the comparison covers it too.
  SndSettingsLive.SndRequestedRate = 12345;
  SndSettings before = SndSettingsLive;
  Parse("/Y29 1 2 3 /S 0x200 a.gym", 1);
  EXPECT_EQ(std::memcmp(&before, &SndSettingsLive, sizeof before), 0);
  Parse("a.gym");
  EXPECT_EQ(SndSettingsLive.SndRequestedRate, 12345);  // the set-up's rates survive a parse
  EXPECT_EQ(s.enable[11], 0);
  EXPECT_EQ(s.enable[4], 1);
  EXPECT_EQ(s.enable[17], 0);
  EXPECT_FLOAT_EQ(s.DAC_comp[17], 0.0f);
}

int32_t ApuMode;
int32_t ApuSetCalls;
void FakeApuSet(int32_t m) { ApuMode = m, ApuSetCalls++; }
int32_t FakeApuGet() { return ApuMode; }
// The last thing done to each SPC option: -1 for a reset, otherwise the value it was set to.
int32_t SpcSet[32];
// Returns the option's start value, 1 for option 7 and 0 for the others. The parser toggles from
// this value, so the test can tell a toggle from a plain switch-on.
int FakeSpcReset(int32_t i) {
  SpcSet[i] = -1;
  return i == 7 ? 1 : 0;
}
void FakeSpcSet(int32_t i, int32_t on) { SpcSet[i] = on; }

// For an NSF song the /Y38 mask goes to the chip mode; for an SPC song its bits toggle numbered
// options after they have been reset. Expert mode decides which of those options may change.
TEST_F(CfgExt, OptionsAndExpertMode) {
  Write("a.nsf", std::string(64, '\0'));
  Write("a.spc", std::string(64, '\0'));
  CfgApuSetModeFn = FakeApuSet, CfgApuGetModeFn = FakeApuGet;
  CfgSpcResetOptionFn = FakeSpcReset, CfgSpcSetOptionFn = FakeSpcSet;
  // A value none of the masks below produces, so a mode that was never written would show.
  ApuMode = 0x55;
  Parse("/Y38 3 a.nsf");
  EXPECT_EQ(ApuMode, 3);
  EXPECT_EQ(OptionMask, 3);
  EXPECT_EQ(ExpertMode, 0);
  Parse("/Y38 4 a.nsf");
  // Bit 2 is not passed on, so a mask of 4 alone yields mode 0, whereas 3 and 0x183 arrive whole.
  EXPECT_EQ(ApuMode, 0);
  Parse("/Y38 0x183 a.nsf");
  EXPECT_EQ(ApuMode, 0x183);
  Parse("/Y38 73920417 0x491 9 a.spc");
  EXPECT_EQ(ExpertMode, 1);
  // The first word turns expert mode on and the mask follows it. 0x491 has bits 0, 4, 7 and 10
  // set; option 1 is not among them and stays at its reset mark.
  EXPECT_EQ(OptionMask, 0x491);
  EXPECT_EQ(SpcSet[0], 1);
  EXPECT_EQ(SpcSet[4], 1);
  EXPECT_EQ(SpcSet[7], 0);  // toggled from its start value 1
  EXPECT_EQ(SpcSet[10], 1);
  EXPECT_EQ(SpcSet[1], -1);
  Parse("/Y38 0x491 a.spc");  // without expert mode only options 4, 7, 8 and 10 toggle
  EXPECT_EQ(ExpertMode, 0);
  EXPECT_EQ(SpcSet[0], -1);
  EXPECT_EQ(SpcSet[4], 1);
  Parse("a.spc");
  EXPECT_EQ(ExpertMode, 0);
  // Without /Y38 the mask goes back to -1 and the options are only reset, so nothing from the
  // previous line remains.
  EXPECT_EQ(OptionMask, -1);
  EXPECT_EQ(SpcSet[4], -1);
  // The hooks are process-wide, so they are cleared before other tests parse NSF or SPC songs.
  CfgApuSetModeFn = nullptr, CfgApuGetModeFn = nullptr;
  CfgSpcResetOptionFn = nullptr, CfgSpcSetOptionFn = nullptr;
}

TEST_F(CfgExt, IdlePriorityForFileOutput) {
  WriteMdx("song.mdx");
  DProcPri = 0x20, DThrdPri = 0;
  Parse("/O cap.wav song.mdx");
  // 0x40 and -15 are the Windows idle priority class and idle thread priority.
  EXPECT_EQ(DProcPri, 0x40);
  EXPECT_EQ(DThrdPri, -15);
  // Back to the starting priorities, so that the second parse can show it leaves them alone.
  DProcPri = 0x20, DThrdPri = 0;
  StartFlags = 0x80000000u;  // started by a host through the library
  Parse("/O cap.wav song.mdx");
  EXPECT_EQ(DProcPri, 0x20);
}

// The call-outs in the order they were made, as text, so that one comparison checks calls,
// arguments and order.
std::vector<std::string> LogCalls;
void FakeLogOpen(const char* path, int32_t kind, int32_t rate) {
  LogCalls.push_back(std::string(path) + "|" + std::to_string(kind) + "|" + std::to_string(rate));
}
void FakeLogClose() { LogCalls.push_back("close"); }
void FakeLoadData(const char* path) { LogCalls.push_back(std::string("data ") + path); }

// Every row starts with one close, and each accepted /Y24 adds a close and an open. The switch's
// kinds 0, 1 and 2 open as 1, 2 and 3 with CYM, X1F and GYM. A star takes the song's name, a comma
// reuses the previous path, and a missing rate is -1. A kind that does not suit the song opens
// nothing.
TEST_F(CfgExt, RegisterLogAndDataFileCallOuts) {
  WriteMdx("song.mdx");
  Write("a.gym", std::string(64, '\0'));
  CfgLogOpenFn = FakeLogOpen, CfgLogCloseFn = FakeLogClose, CfgLoadDataFileFn = FakeLoadData;
  struct {
    const char* line;
    std::vector<std::string> calls;
  } cases[] = {
      {"/Y24 * 1 song.mdx", {"close", "close", "song.X1F|2|-1"}},
      {"/Y24 out 0 8000 song.mdx", {"close", "close", "out.CYM|1|8000"}},
      {"/Y24 out.cym 0 /Y24 , 1 song.mdx", {"close", "close", "out.cym|1|-1", "close", "out.cym.X1F|2|-1"}},
      {"/Y24 out 3 song.mdx", {"close"}},
      {"/Y24 g 2 a.gym", {"close", "close", "g.GYM|3|-1"}},
      {"/Y24 g 1 a.gym", {"close"}},
      {"/Y27 tune.opw song.mdx", {"close", "data tune.opw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCalls.clear();
    Parse(c.line);
    EXPECT_EQ(LogCalls, c.calls);
  }
  LogCalls.clear();
  Parse("/Y27 tune.opw song.mdx", 1);  // a check parse loads no data file
  EXPECT_TRUE(LogCalls.empty());
  CfgLogOpenFn = nullptr, CfgLogCloseFn = nullptr, CfgLoadDataFileFn = nullptr;
}

void FakePriorities(int32_t* process, int32_t* thread) { *process = 0x80, *thread = 2; }

// While SongLoadCount is 0, a parse without /Y6 takes the priorities the hook reports, and /Y6
// overrides them. Once a song has been loaded the hook's values are no longer taken.
TEST_F(CfgExt, PrioritiesTakenUntilTheFirstLoad) {
  WriteMdx("song.mdx");
  CfgReadPrioritiesFn = FakePriorities;
  Parse("/Y6 0x20 1 song.mdx");
  EXPECT_EQ(DProcPri, 0x20);
  Parse("song.mdx");
  EXPECT_EQ(DProcPri, 0x80);
  EXPECT_EQ(DThrdPri, 2);
  SongLoadCount = 1;
  // A value neither the hook nor a switch supplies, so finding it again proves the priority was
  // left alone.
  DProcPri = 5;
  Parse("song.mdx");
  EXPECT_EQ(DProcPri, 5);
  CfgReadPrioritiesFn = nullptr;
}

// Reads a golden file beside this source (under wine through the Z: drive).
std::string ReadGolden(const std::string& name) {
  std::string here = __FILE__;
  // The separator is kept by the + 1. If the path has none, npos + 1 wraps to 0 and the folder
  // becomes plain "golden/", relative to the working directory.
  std::string dir = here.substr(0, here.find_last_of("/\\") + 1) + "golden/";
  for (std::string p : {dir + name, "Z:" + dir + name}) {
    std::ifstream in(p, std::ios::binary);
    if (in) return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ADD_FAILURE() << "no golden file " << name;
  return "";
}

// Replaces the time in the first line, which differs on each run, so the rest can be compared
// exactly. A dump that does not begin with the expected heading comes back unchanged and then
// fails the comparison. The heading must be followed by a CRLF.
std::string MaskTime(std::string dump) {
  const std::string head = "KORVEL executive switch: ";
  if (dump.rfind(head, 0) != 0) return dump;
  size_t eol = dump.find("\r\n");
  return head + "<time>" + dump.substr(eol);
}

TEST_F(CfgExt, SettingsDumpMatchesGoldenFiles) {
  WriteMdx("song.mdx");
  Write("song.gym", std::string(64, '\0'));
  for (const char* song : {"song.mdx", "song.gym"}) {
    SCOPED_TRACE(song);
    ASSERT_EQ(Parse(std::string("/Y25 ") + song), 1);
    std::string dump;
    {
      // Binary mode keeps the CRLF line ends for an exact comparison, and the block closes the
      // file before the next song's parse writes it again.
      std::ifstream in(Path("korvel_sw.txt"), std::ios::binary);
      dump.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string golden = ReadGolden(std::string(song) == "song.mdx" ? "korvel_sw_mdx.txt" : "korvel_sw_gym.txt");
    EXPECT_EQ(MaskTime(dump), golden);
  }
}

TEST_F(CfgExt, SettingsDumpLines) {
  WriteMdx("song.mdx");
  Parse("/Y25 /U dir song.mdx");
  std::string dump;
  {
    std::ifstream in(Path("korvel_sw.txt"), std::ios::binary);
    dump.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Each text carries the line ends on both sides, so only a whole line can match.
  for (const char* line : {"\r\n:0xA280105\r\n", "\r\n/A 0 1 127 0 3000 0\r\n", "\r\n/X 55\r\n", "\r\n/U dir\r\n",
                           "\r\n/Y29[5] DAC_seq=33,0,26,0,0\r\n", "\r\n/Y30[4] DAC_vol=1.000000,1.000000,1.000000,1.000000\r\n",
                           "\r\n/Y48[1]=KORVEL TOVAMIRE\r\n", "\r\n/Y61[1]=KORVEL work\r\n", "\r\n/S 16\r\n"})
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  // A second dump replaces the first; a parse that fails writes none.
  Parse("/Y25 song.mdx");
  std::string second;
  {
    std::ifstream again(Path("korvel_sw.txt"), std::ios::binary);
    second.assign(std::istreambuf_iterator<char>(again), {});
  }
  // The empty /U line comes from the second parse, which gave no folder.
  EXPECT_NE(second.find("\r\n/U \r\n"), std::string::npos);
  EXPECT_EQ(second.find("unknown capture kind"), std::string::npos);
  Parse("/Y25 /Y23 99 song.mdx");
  std::string unknownKind;
  {
    std::ifstream again(Path("korvel_sw.txt"), std::ios::binary);
    unknownKind.assign(std::istreambuf_iterator<char>(again), {});
  }
  EXPECT_NE(unknownKind.find("\r\n/Y23 99: unknown capture kind, nothing is captured and the file is left alone\r\n"),
            std::string::npos);
  // The old dump is removed first; otherwise its presence would hide whether the failing parse
  // wrote one.
  fs::remove(Path("korvel_sw.txt"));
  EXPECT_EQ(Parse("/Y25 missing.mdx"), 0);
  EXPECT_FALSE(fs::exists(Path("korvel_sw.txt")));
}

}  // namespace
