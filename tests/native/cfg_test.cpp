// The switch line: letter switches, song type and selectors, kept settings, option file, probe.
#include <functional>

#include "tests/native/cfg_fixture.h"

namespace {

// One switch line and the checks to run once it has been parsed. The lambdas capture nothing: they
// read the parser's global settings, so each must run before the next parse.
struct Case {
  const char* line;
  std::function<void()> check;
};

using CfgSwitches = CfgTest;

// The cases share one fixture, and settings such as the volume levels and TakeOverEngine outlive a
// parse, so the order of the rows matters. "/F 5" and "/F" expect VolumeLevelA at 4 only because
// "/F -4 2" ran just before them. The fade values show the edge rules: a speed of -300 gives 212,
// its value modulo 256, while 0 and -2147483648, both 0 modulo 256, give 256. An end level of 300
// stops at 127, and -5 counts back from 127 to 122.
TEST_F(CfgSwitches, LetterValues) {
  WriteMdx("song.mdx");
  std::vector<Case> cases = {
      {"/A 2 , 64", [] { EXPECT_EQ(LoopCount, 2); EXPECT_EQ(FadeSpeed, 1); EXPECT_EQ(FadeEndLevel, 64); }},
      {"/A 2,3", [] { EXPECT_EQ(LoopCount, 2); EXPECT_EQ(FadeSpeed, 1); }},
      {"/A -1", [] { EXPECT_EQ(LoopCount, -1); EXPECT_EQ(FadeSpeed, 1); }},
      {"/A 0 0", [] { EXPECT_EQ(FadeSpeed, 256); }},
      {"/A 0 -300", [] { EXPECT_EQ(FadeSpeed, 212); }},
      {"/A 0 -2147483648", [] { EXPECT_EQ(FadeSpeed, 256); }},
      {"/A 0 1 300", [] { EXPECT_EQ(FadeEndLevel, 127); }},
      {"/A 0 1 -5", [] { EXPECT_EQ(FadeEndLevel, 122); }},
      {"/A0x10", [] { EXPECT_EQ(LoopCount, 16); }},
      {"/A 1 x 5", [] { EXPECT_EQ(LoopCount, 1); EXPECT_EQ(FadeEndLevel, 127); }},
      {"/C 1 5", [] { EXPECT_EQ(SeekBackMs, 0); EXPECT_EQ(SeekForwardMs, 5); EXPECT_EQ(MdxRepeatMode, 0); }},
      {"/C 3", [] { EXPECT_EQ(SeekBackMs, 3); EXPECT_EQ(MdxRepeatMode, 1); }},
      {"-x&2", [] { EXPECT_EQ(MdxFlags, 53); }},
      {"/X &2", [] { EXPECT_EQ(MdxFlags, 53); }},
      {"/X", [] { EXPECT_EQ(MdxFlags, 375); }},
      {"/X -1", [] { EXPECT_EQ(MdxFlags, 375); }},
      {"/X =7", [] { EXPECT_EQ(MdxFlags, 7); }},
      {"/S &", [] { EXPECT_EQ(SFlags, 16); }},
      {"/S |0x20", [] { EXPECT_EQ(SFlags, 16); }},
      {"/S 3", [] { EXPECT_EQ(SFlags, 3); }},
      {"/P 25 1400 2800 2 7", [] { EXPECT_EQ(PcmConvFlag, 0); }},
      {"/P 1 2 3 4 5 99", [] { EXPECT_EQ(PcmQueueMs, 10); EXPECT_EQ(TP8, 0); }},
      {"/P 1 2 3 4 5 -1", [] { EXPECT_EQ(PcmQueueMs, 10); }},
      {"/P 1 2 3 4 5 6 7 512", [] { EXPECT_EQ(PcmQueueMs, 6); EXPECT_EQ(PcmConvLength, 512); EXPECT_EQ(TP8, 1); }},
      {"/P 1 2 3 4 5 6 7 0", [] { EXPECT_EQ(PcmConvLength, 1024); EXPECT_EQ(TP8, 0); }},
      {"/T 0 0 -1 45",
       [] {
         // Zero for the first two values is raised to 1. The fourth value, 45 minutes, is cut to
         // 30; a value within the limit, such as the 20 in SettingsKeptAcrossParses, is stored
         // unchanged.
         EXPECT_EQ(TimerResMs, 1); EXPECT_EQ(TimerStepMs, 1); EXPECT_EQ(StampStepMs, 1);
         EXPECT_EQ(DisplayDelayMs, 0); EXPECT_EQ(SeekMinutes[kSongMdx], 30);
       }},
      {"/T 10 2", [] { EXPECT_EQ(TimerResMs, 10); EXPECT_EQ(StampStepMs, 15); }},
      {"/F -3", [] { EXPECT_EQ(VolumeLevelA, 3); EXPECT_EQ(VolumeLevelB, 3); EXPECT_EQ(VolumeLevelBGiven, 1); }},
      {"/F -3 -7", [] { EXPECT_EQ(VolumeLevelA, 3); EXPECT_EQ(VolumeLevelB, 7); }},
      {"/F -4 2", [] { EXPECT_EQ(VolumeLevelB, 4); EXPECT_EQ(VolumeLevelBGiven, 0); EXPECT_EQ(VolumeLevelChanged, 1); }},
      {"/F 5", [] { EXPECT_EQ(FadeCmdOffset, 5); EXPECT_EQ(VolumeLevelA, 4); }},
      {"/F", [] { EXPECT_EQ(FadeCmdOffset, 0); EXPECT_EQ(VolumeLevelA, 4); }},
      {"/Z -1 /E", [] { EXPECT_EQ(NoPdxLoad, 1); EXPECT_EQ(TakeOverEngine, 1); }},
      {"/M /R 2", [] { EXPECT_EQ(AdditionalEngine, 1); EXPECT_EQ(PacingMode, 2); }},
      {"/L 3 /N 7", [] { EXPECT_EQ(PcmEventDelayMs, 7); }},
      {"/L 3 /N 0x10", [] { EXPECT_EQ(PcmEventDelayMs, 0); }},
      {"/U C:\\data", [] { EXPECT_STREQ(DataFolder, "C:\\data"); }},
      {"/Ufolder /Z", [] { EXPECT_STREQ(DataFolder, "folder"); EXPECT_EQ(NoPdxLoad, 1); }},
      {"/Q 5 /9", [] { EXPECT_EQ(LoopCount, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The song goes last, so the value scan of the final switch runs into a word that is not a
    // number, and the parse has an MDX song to derive its settings from.
    Parse(std::string(c.line) + " song.mdx");
    c.check();
  }
}

// No song.gym is written here. The flag words depend on the song's type, which comes from the
// name, so they are checked without looking at the parse result.
TEST_F(CfgSwitches, BitWordsOnAGymSong) {
  Parse("-x|0x2 song.gym");
  EXPECT_EQ(MdxFlags, 182);
  // The host passes three bits, but the expected word is 16 | 0x120 = 0x130: the top bit must not
  // reach SFlags. StartFlags is not reset between parses, so the host's bits are still offered to
  // the /S line below.
  StartFlags = 0x80000000u | 0x120;
  Parse("song.gym");
  EXPECT_EQ(SFlags, 16 | 0x120);
  Parse("/S 0x200 song.gym");  // a replacing /S drops the host's flags
  EXPECT_EQ(SFlags & 0x120, 0);
}

TEST_F(CfgSwitches, BufferLimitsAndZeroBlock) {
  // Class 3 leaves the buffers to the switches; a zero block length is raised to 1 ms before
  // the block size is derived, so the block size stays finite.
  WriteMdx("song.mdx");
  Parse("/L 3 /B 0 1 -5 0 song.mdx");
  EXPECT_EQ(BufferMs, 200);
  EXPECT_EQ(BufferBlocks, 2);
  EXPECT_EQ(DeviceBlocks, 2);
  EXPECT_EQ(BlockMs, 1);
  // 1 ms at 44100 samples per second is 44.1 samples, cut to 44.
  EXPECT_EQ(BlockSamples, 44);
  // A block length of two billion is cut to 60000 ms. Even then 60000 * 44100 is 2,646,000,000,
  // above the signed 32-bit maximum of 2,147,483,647, so the check for a positive BlockSamples
  // would expose a product that wrapped to a negative number.
  Parse("/L 3 /B 10 10 2000000000 song.mdx");
  EXPECT_EQ(BlockMs, 60000);
  EXPECT_GT(BlockSamples, 0);
}

// A "*" in the path stands for the song's name without its extension, and the parser adds the
// capture extension: .WAV here, .PCM under "/Y23 -1". A path without "*" is taken as written. The
// number after the path decides FileOutput: 1 turns it off, and leaving it out turns it on.
TEST_F(CfgSwitches, CapturePath) {
  WriteMdx("song.mdx");
  Parse("/O C:\\cap\\* 1 song.mdx");
  EXPECT_STREQ(CapturePath, "C:\\cap\\song.WAV");
  EXPECT_EQ(FileOutput, 0);
  EXPECT_EQ(PCMtype, 2);
  Parse("/O C:\\cap\\* song.mdx");
  EXPECT_EQ(FileOutput, 1);
  Parse("/Y23 -1 /O C:\\cap\\* song.mdx");
  EXPECT_STREQ(CapturePath, "C:\\cap\\song.PCM");
  Parse("/OC:\\x.wav 1 song.mdx");
  EXPECT_STREQ(CapturePath, "C:\\x.wav");
  EXPECT_EQ(FileOutput, 0);
  Parse("/O C:\\cap\\* 1 song.mdx", 1);  // a check parse takes no capture path
  // This is still the path from the parse before, so a check parse neither replaces nor empties
  // it. The step depends on running after the "/OC:\x.wav" line.
  EXPECT_STREQ(CapturePath, "C:\\x.wav");
}

// A text that is too long leaves the setting empty rather than cut short, since a shortened path
// would name a different place. 1023 characters are accepted whole and 1100 are refused, so the
// limit lies between the two.
TEST_F(CfgSwitches, TextThatDoesNotFitIsRefused) {
  WriteMdx("song.mdx");
  std::string longPath(1100, 'p');
  Parse("/U " + longPath + " /O " + longPath + " song.mdx");
  EXPECT_STREQ(DataFolder, "");
  EXPECT_STREQ(CapturePath, "");
  std::string fits(1023, 'q');
  Parse("/U " + fits + " song.mdx");
  EXPECT_EQ(std::string(DataFolder), fits);
}

// The class selects table entries such as the engine rate, so a number outside the table has to be
// replaced before it is used as an index. The rows try both signs, the value 17 and the largest
// 32-bit integer; all end at class 11 with library 1 and 44100 Hz.
TEST_F(CfgSwitches, ClassOutsideTheTableIsRefused) {
  WriteMdx("song.mdx");
  for (const char* l : {"/L 100", "/L -1", "/L 17", "/L 0x7FFFFFFF"}) {
    SCOPED_TRACE(l);
    Parse(std::string(l) + " song.mdx");
    EXPECT_EQ(DLLtype, 11);
    EXPECT_EQ(DLLLtype, 1);
    EXPECT_EQ(EngineRate, 44100);
  }
  // On this PCM line the class passes through PcmRemap. The refused 100 must come out as the entry
  // for class 5, not as a read far beyond the table.
  Parse("/L 100 /Y7 1 x.pcm");
  EXPECT_EQ(DLLtype, PcmRemap[5]);
}

// None of these files exist, so type and family come from the name alone. Case does not matter, a
// name without an extension counts as MDX, and "MOD.tune" is matched by its prefix.
TEST_F(CfgTest, SongTypeAndFamilyByExtension) {
  struct {
    const char* word;
    int32_t type, family;
  } cases[] = {
      {"a.mdx", 1, 1},  {"a.QVK", 1, 1},  {"song", 1, 1},   {"a.gym", 2, 3},  {"a.wav", 3, 0},
      {"a.pcm", 4, 0},  {"a.cym", 5, 1},  {"a.m16", 6, 0},  {"a.S44", 7, 0},  {"a.n22", 8, 0},
      {"a.a48", 9, 0},  {"a.spc", 10, 8}, {"a.x1f", 11, 1}, {"a.s98", 12, 4}, {"a.nsf", 14, 0},
      {"a.mym", 15, 1}, {"a.mod", 16, 13}, {"a.xm", 17, 13}, {"MOD.tune", 16, 13}, {"a.opw", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Parse(c.word);
    EXPECT_EQ(SongType, c.type);
    EXPECT_EQ(ChipFamily, c.family);
  }
  // The GYM parse comes first to give the song type a value other than the MDX default, so that
  // the bank's parse can be seen to leave it alone.
  Parse("a.gym");
  Parse("bank.PDX");  // a bank keeps the song type
  EXPECT_EQ(SongType, kSongGym);
}

// The class asked for is not always the class used: it depends on the song type and on other
// switches. "/L 13 a.gym" falls back to class 5 while "/L 7 a.gym" stays at 7; "/L 11 a.spc" also
// becomes 5 unless /Y3 is given. /Y39 changes the library instead, to 5 for class 13 and 6 for
// class 5, and bit 0x200 of /S moves the timing selector from 1 to 2.
TEST_F(CfgTest, SelectorDerivation) {
  WriteMdx("song.mdx");
  struct {
    const char* line;
    int32_t type, lib, timing, pcm;
  } cases[] = {
      {"song.mdx", 0xB, 1, 1, 2},
      {"/L 12 song.mdx", 12, 1, 1, 0},
      {"/L 9 song.mdx", 9, 1, 1, 1},
      {"/L 13 /Y39 song.mdx", 13, 5, 1, 0},
      {"/L 5 /Y39 song.mdx", 5, 6, 1, 0},
      {"/L 13 a.gym", 5, 2, 1, 2},
      {"/L 7 a.gym", 7, 2, 1, 2},
      {"/L 2 a.spc", 5, 2, 1, 1},
      {"/L 11 a.spc", 5, 2, 1, 0},
      {"/Y3 /L 11 a.spc", 11, 2, 1, 0},
      {"/Y7 1 /L 6 a.pcm", 6, 3, 1, 2},
      {"/S 0x200 song.mdx", 0xB, 1, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Parse(c.line);
    EXPECT_EQ(DLLtype, c.type);
    EXPECT_EQ(DLLLtype, c.lib);
    EXPECT_EQ(DLLInttype, c.timing);
    EXPECT_EQ(PCMtype, c.pcm);
  }
}

TEST_F(CfgTest, ClockRules) {
  WriteMdx("song.mdx");
  Parse("song.mdx");
  EXPECT_EQ(RateTable[5], 62500);
  EXPECT_EQ(RateTable[13], 62500);
  EXPECT_EQ(ChipFamily, 1);
  Parse("a.gym");
  EXPECT_EQ(GymTimer, 60000);
  // Integer division: 7670400 / 144 is 53266.67, stored as 53266.
  EXPECT_EQ(RateTable[5], 7670400 / 144);
  Parse("/Y3 a.gym");
  EXPECT_EQ(RateTable[5], 44100);
  // MYM: the clock follows "MYMC" as "M" byte pairs, most significant first.
  std::string mym(32, '\0');
  std::memcpy(&mym[16], "MYMC", 4);
  // The three "M" pairs give 0x00, 0x3D and 0x09, which join to 0x003D09, or 15625. The "X" ends
  // the run; if its zero byte were taken too, the clock would become 0x3D0900.
  const char pairs[] = {'M', 0x00, 'M', 0x3D, 'M', 0x09, 'X', 0x00};
  std::memcpy(&mym[20], pairs, sizeof pairs);
  Write("a.mym", mym);
  Parse("a.mym");
  EXPECT_EQ(CymClock, 0x3D09);
  EXPECT_EQ(CymClockT, 0x3D09);
  EXPECT_EQ(MasterClock[kSongMym], 0x3D09);
  // Cleared so that the value expected next can only come from the check parse, not from the full
  // parse before it.
  CymClock = 0;
  Parse("a.mym", 1);  // also on a check parse
  EXPECT_EQ(CymClock, 0x3D09);
  // Full of "M" bytes but without the "MYMC" mark, so nothing may be read as a clock. The default
  // must return, and the 0x3D09 of the previous song must not carry over.
  Write("b.mym", std::string(32, 'M'));
  Parse("b.mym");
  EXPECT_EQ(CymClock, 3579545);
}

TEST_F(CfgTest, SettingsKeptAcrossParses) {
  WriteMdx("song.mdx");
  Parse("/E /F -3 /A 4 /T 1 1 1 20 /Y34 5 /Y35 7 /Y37 0.5 /Y30 0.5 /Y48 Cls /Y61 Box /Y1 lib.dll "
        "/Y2 mtx /U dir /L 3 song.mdx");
  // Shows that the first line was really taken. Without it, the later test for LoopCount back at 0
  // would also pass if the switches had been ignored.
  ASSERT_EQ(LoopCount, 4);
  Parse("song.mdx");
  EXPECT_EQ(TakeOverEngine, 1);
  EXPECT_EQ(VolumeLevelA, 3);
  // "/F -3" gave one level only, which was copied to both A and B; both copies have to last.
  EXPECT_EQ(VolumeLevelB, 3);
  EXPECT_EQ(SongNumber, 5);
  EXPECT_EQ(ChMaskSw, 7);
  EXPECT_FLOAT_EQ(VolumeStep, 0.5f);
  EXPECT_FLOAT_EQ(DAC_vol[kSongMdx][0], 0.5f);
  EXPECT_EQ(SeekMinutes[kSongMdx], 20);
  EXPECT_STREQ(WindowClassName, "Cls");
  EXPECT_STREQ(MailboxName, "Box");
  // Everything else is back at its default.
  EXPECT_EQ(LoopCount, 0);
  EXPECT_EQ(DLLtype, 11);
  EXPECT_EQ(TimerResMs, 20);
  EXPECT_STREQ(X68SoundDllName, "X68SOUND.DLL");
  EXPECT_STREQ(MutexName, "KORVEL WIN32");
  EXPECT_STREQ(DataFolder, "");
  // This volume outlives a parse, so it is put back by hand for tests that run later in the same
  // process.
  DAC_vol[kSongMdx][0] = 1.0f;
}

TEST_F(CfgTest, CheckParseKeepsRateTablesAndReturnsEarly) {
  WriteMdx("song.mdx");
  Parse("/Y18 30000 song.mdx");
  EXPECT_EQ(RateTable[11], 30000);
  // The file does not exist, so the result 1 can only mean that the probe was not reached.
  EXPECT_EQ(Parse("nothing.mdx", 1), 1);  // a check parse returns before the probe
  EXPECT_EQ(RateTable[11], 30000);
  // A full parse without /Y18 rebuilds the table, so the 30000 that lasted through the check parse
  // is gone.
  Parse("song.mdx");
  EXPECT_EQ(RateTable[11], 44100);
}

TEST_F(CfgTest, OptionFileLineBySongType) {
  // Each line sets a different loop count, so LoopCount tells which line was used. A GYM song
  // takes the fourth, which gives 9.
  Write("korvel.opt", "/A 1\r\n/A 2\r\n/A 3\r\n/B 300 /A 9\r\n/A 5\r\n");
  Write("song.gym", std::string(64, '\0'));
  words_ = {HostPath, "song.gym"};
  EXPECT_EQ(ParseWords(), 1);
  EXPECT_EQ(LoopCount, 9);
  EXPECT_EQ(BufferMs, 150);  // 300 from the line, halved for an engine-rendered class
  // LF line ends select the same line; the song alone (no program word) also takes the file.
  Write("korvel.opt", "/A 1\n/A 2\n/A 3\n/A 6\n");
  words_ = {"song.gym"};
  ParseWords();
  EXPECT_EQ(LoopCount, 6);
  // A line with switches does not read the option file.
  Parse("/C 5 song.gym");
  EXPECT_EQ(LoopCount, 0);
  // Three lines and an S98 song: no line, defaults.
  Write("korvel.opt", "/A 1\n/A 2\n/A 3\n");
  Write("a.s98", std::string(64, '\0'));
  // S98 songs use a line after the third, so a file of three lines gives them nothing. The parser
  // must then use defaults rather than fall back to an earlier line.
  words_ = {HostPath, "a.s98"};
  ParseWords();
  EXPECT_EQ(LoopCount, 0);
  fs::remove(Path("korvel.opt"));
  words_ = {HostPath, "song.gym"};
  EXPECT_EQ(ParseWords(), 1);  // no option file: no error
}

TEST_F(CfgTest, OptionFileNestsAndStopsAtItsLine) {
  Write("song.gym", std::string(64, '\0'));
  Write("other.opt", "\n\n\n/C 7 /B 400\n");
  // The value scan of the line's last switch stops at the line's end and does not take the
  // following word "3" as its second value.
  Write("korvel.opt", "\n\n\n/A 4 /Y21 other.opt /C 9\n");
  words_ = {HostPath, "song.gym"};
  ParseWords();
  EXPECT_EQ(LoopCount, 4);
  EXPECT_EQ(SeekBackMs, 9);
  EXPECT_EQ(BufferMs, 200);
  // The same order holds on the command line: /C 3 follows the spliced words and replaces their /C
  // 7.
  Parse("/Y21 other.opt /C 3 song.gym");
  EXPECT_EQ(SeekBackMs, 3);
  EXPECT_EQ(BufferMs, 200);
  Parse("/Y21 other.opt 3 song.gym");
  EXPECT_EQ(SeekBackMs, 7);
  EXPECT_EQ(SeekForwardMs, 2000);
}

TEST_F(CfgTest, OptionFileLimits) {
  Write("song.gym", std::string(64, '\0'));
  // A self-nesting line: at most 68 reads; the word array never overflows.
  Write("loop.opt", "\n\n\n/A 1 /Y21 loop.opt\n");
  Parse("/Y21 loop.opt song.gym");
  EXPECT_EQ(LoopCount, 1);
  // A line of more words than the array holds is not spliced.
  std::string many = "\n\n\n";
  // 300 pairs make 600 words, which are refused as a whole: LoopCount stays 0 rather than becoming
  // 8 from a partly copied line. The 200 words of some.opt below are accepted.
  for (int i = 0; i < 300; i++) many += "/A 8 ";
  Write("many.opt", many + "\n");
  Parse("/Y21 many.opt song.gym");
  EXPECT_EQ(LoopCount, 0);
  std::string some = "\n\n\n";
  for (int i = 0; i < 100; i++) some += "/A 8 ";
  Write("some.opt", some + "\n");
  Parse("/Y21 some.opt song.gym");
  EXPECT_EQ(LoopCount, 8);
}

TEST_F(CfgTest, LongHostPathIsRecognised) {
  fs::path deep = dir_ / std::string(150, 'd');
  fs::create_directories(deep);
  std::string host = (deep / "korvel.exe").string();
  // Guards the test itself: with a shorter path it would pass without trying a host path of more
  // than 127 characters.
  ASSERT_GT(host.size(), 127u);
  std::strcpy(HostPath, host.c_str());
  // The option file lies only in the deep folder while the current folder is still dir_, so
  // finding it shows that the lookup follows HostPath.
  std::ofstream((deep / "korvel.opt").string()) << "\n\n\n/A 3\n";
  Write("song.gym", std::string(64, '\0'));
  // The first word must be recognised as the program's own path. Only then does the line count as
  // a song without switches, which is what makes the parser read the option file.
  words_ = {host, Path("song.gym")};
  EXPECT_EQ(ParseWords(), 1);
  EXPECT_EQ(LoopCount, 3);
}

TEST_F(CfgTest, ProbeResults) {
  EXPECT_EQ(Parse("missing.mdx"), 0);
  // 21 bytes are too few for an MDX song and 22 are enough, whatever the bytes hold.
  Write("short.mdx", std::string(21, 'x'));
  EXPECT_EQ(Parse("short.mdx"), 0);
  Write("ok.mdx", std::string(22, 'x'));
  EXPECT_EQ(Parse("ok.mdx"), 1);
  words_ = {HostPath};
  // Built by hand to end in a null pointer instead of the fixture's empty word. With a count of 1
  // there is no song to probe, so the result is 0.
  ptrs_ = {words_[0].data(), nullptr};
  EXPECT_EQ(CfgParse(1, ptrs_.data(), 0), 0);  // the program word alone
  WriteMdx("only.QVK");
  // A name without an extension is completed from the files present. Bit 0x40 of SongFlags records
  // that the .QVK file was chosen; when both exist, .MDX wins and the bit stays clear.
  EXPECT_EQ(Parse(Path("only")), 1);
  EXPECT_EQ(SongFlags & 0x40u, 0x40u);
  EXPECT_TRUE(std::string(ProbedSongPath).ends_with(".QVK"));
  WriteMdx("both.MDX");
  WriteMdx("both.QVK");
  EXPECT_EQ(Parse(Path("both")), 1);
  EXPECT_EQ(SongFlags & 0x40u, 0u);
  EXPECT_TRUE(std::string(ProbedSongPath).ends_with(".MDX"));
  EXPECT_EQ(Parse("x.opw"), 1);  // a tuning file ends before the probe
}

TEST_F(CfgTest, PdxNamePreRead) {
  WriteMdx("a.mdx", "voice");
  Parse("a.mdx");
  EXPECT_STREQ(PdxName, "voice.PDX");
  EXPECT_FALSE(PlayKeepPcm);
  WriteMdx("b.mdx", "VOICE.pdx");
  Parse("b.mdx");
  // "voice.PDX" and "VOICE.pdx" are the same bank when case is ignored, so the loaded PCM data can
  // be kept. PdxName still takes the new spelling.
  EXPECT_TRUE(PlayKeepPcm);
  EXPECT_STREQ(PdxName, "VOICE.pdx");
  WriteMdx("c.mdx", "other");
  Parse("c.mdx");
  EXPECT_FALSE(PlayKeepPcm);
  EXPECT_STREQ(PdxNamePrev, "");
  // 253 characters and ".PDX" do not fit the 256-byte name: the name stays.
  WriteMdx("d.mdx", std::string(253, 'n'));
  // Set by hand, because the parse of c.mdx left it false. Only from true can the test show that a
  // name which does not fit clears it.
  PlayKeepPcm = true;
  Parse("d.mdx");
  EXPECT_FALSE(PlayKeepPcm);
  EXPECT_STREQ(PdxName, "other.PDX");
  WriteMdx("e.mdx", std::string(300, 'n'));
  PlayKeepPcm = true;
  Parse("e.mdx");
  EXPECT_FALSE(PlayKeepPcm);
  WriteMdx("f.mdx", "\x01\x02");  // nothing printable: no change
  PlayKeepPcm = true;
  Parse("f.mdx");
  EXPECT_TRUE(PlayKeepPcm);
  EXPECT_STREQ(PdxName, "other.PDX");
}

// Builds one RIFF chunk: a four-character id, the body size as 32 bits with the low byte first,
// then the body. An odd body gets a zero byte that the size does not count, so "abc" takes 4 + 4 +
// 3 + 1 = 12 bytes but states 3. A reader that steps by the stated size alone lands one byte short
// of the next chunk.
std::string Chunk(const char* id, const std::string& body, bool pad = true) {
  std::string s(id, 4);
  uint32_t n = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; i++) s += static_cast<char>((n >> (8 * i)) & 0xFF);
  s += body;
  if (pad && (n & 1)) s += '\0';
  return s;
}

// Builds the body of a "fmt " chunk: 16 bytes, or 18 with the extra-size field. Byte rate and
// block size are derived; 44100 Hz, 2 channels and 16 bits give 176400 bytes per second and 4
// bytes per block.
std::string Fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, bool withCb) {
  std::string s;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(tag, 2), put(ch, 2), put(rate, 4), put(rate * ch * bits / 8, 4), put(ch * bits / 8, 2), put(bits, 2);
  // A value that is easy to tell apart, so the test can see whether cbSize was read from the file.
  // With the 16-byte body it must be 0 instead of leftover data.
  if (withCb) put(0x1234, 2);
  return s;
}

std::string Riff(const std::string& body) { return Chunk("RIFF", "WAVE" + body, false); }

// The parser must find "fmt " and "data" in either order and step over other chunks, even one
// before RIFF. The truncated file keeps 24 bytes: 12 of RIFF header, 8 of chunk header and only 4
// of the 16 format bytes. The huge chunk states a size of 0xFFFFFFFF, which must end the walk in
// failure rather than wrap the position.
TEST_F(CfgTest, WavChunkWalk) {
  struct {
    const char* name;
    std::string file;
    int result;
    uint16_t cbSize;
    uint32_t dataSize;
  } cases[] = {
      {"plain", Riff(Chunk("fmt ", Fmt(1, 2, 44100, 16, false)) + Chunk("data", std::string(8, 'd'))), 1, 0, 8},
      {"list first", Riff(Chunk("LIST", "abc") + Chunk("fmt ", Fmt(1, 1, 22050, 16, true)) + Chunk("data", "xy")), 1,
       0x1234, 2},
      {"data before fmt", Riff(Chunk("data", "xyz") + Chunk("fmt ", Fmt(1, 1, 8000, 8, false))), 1, 0, 3},
      {"junk before riff", Chunk("JUNK", "j") + Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8, false)) + Chunk("data", "")), 1, 0, 0},
      {"no data", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8, false))), 0, 0, 0},
      {"truncated fmt", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8, false))).substr(0, 24), 0, 0, 0},
      {"no codec", Riff(Chunk("fmt ", Fmt(0x55, 2, 44100, 0, true)) + Chunk("data", "zz")), 0, 0, 0},
      {"huge chunk", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8, false)) + "LIST\xff\xff\xff\xff"), 0, 0, 0},
      {"empty", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.wav", c.file);
    EXPECT_EQ(Parse("a.wav"), c.result);
    // The probe fields are compared only after success; a failed parse promises nothing about
    // them.
    if (c.result) {
      EXPECT_EQ(WaveProbe.Format.cbSize, c.cbSize);
      EXPECT_EQ(WaveProbe.DataSize, c.dataSize);
      EXPECT_EQ(PCMtype, 0);
      EXPECT_EQ(DLLLtype, 3);
    }
  }
  // The data offset points at the first data byte, after the padded odd chunk.
  Write("a.wav", Riff(Chunk("LIST", "abc") + Chunk("fmt ", Fmt(1, 1, 22050, 16, false)) + Chunk("data", "xy")));
  ASSERT_EQ(Parse("a.wav"), 1);
  // 12 bytes of RIFF header, 12 of padded LIST chunk, 24 of format chunk and 8 of data header put
  // the first data byte at 56. The format body starts at 12 + 12 + 8 = 32.
  EXPECT_EQ(WaveProbe.DataOffset, 12u + 12u + 24u + 8u);
  EXPECT_EQ(WaveProbe.FmtOffset, 12u + 12u + 8u);
}

// These files have no header: the format follows from the extension and the whole file is data, so
// 100 bytes on disk give a DataSize of 100.
TEST_F(CfgTest, StreamFormats) {
  Write("a.n22", std::string(100, '\0'));
  ASSERT_EQ(Parse("a.n22"), 1);
  EXPECT_EQ(WaveProbe.Format.wFormatTag, 0x20);
  EXPECT_EQ(WaveProbe.Format.wBitsPerSample, 4);
  EXPECT_EQ(WaveProbe.Format.nChannels, 1);
  EXPECT_EQ(WaveProbe.Format.nSamplesPerSec, 22050u);
  // One channel of 4 bits is half a byte, which integer division makes 0. The byte rate therefore
  // cannot be derived from the block size; it is 22050 * 4 / 8 = 11025.
  EXPECT_EQ(WaveProbe.Format.nBlockAlign, 0);
  EXPECT_EQ(WaveProbe.Format.nAvgBytesPerSec, 11025u);
  EXPECT_EQ(WaveProbe.DataSize, 100u);
  Write("a.s48", std::string(10, '\0'));
  ASSERT_EQ(Parse("a.s48"), 1);
  EXPECT_EQ(WaveProbe.Format.nBlockAlign, 4);
  EXPECT_EQ(WaveProbe.Format.nSamplesPerSec, 48000u);
  Write("a.pcm", std::string(10, '\0'));
  ASSERT_EQ(Parse("a.pcm"), 1);
  EXPECT_EQ(WaveProbe.Format.nSamplesPerSec, 15625u);
}

}  // namespace
