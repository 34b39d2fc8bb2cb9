// The SPC machine and player: I/O registers, timers, boot ROM and its upload protocol, the halt,
// the title, the script lookup, the tick with its fade and hold handshake, and seek against
// straight play.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>

#include "console/spc.h"
#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "tests/native/spc_fixture.h"

namespace {

// Every test starts from the same global machine: step callback off, so that SpcRunTick itself
// runs the processor, and neither a pause nor a hold left over from the test before.
struct SpcMachine : ::testing::Test {
  void SetUp() override {
    SpcRegister();
    SpcInit(1, kSpcDspClock, nullptr, 0, 32000);
    SpcInstallStepCallback(false);
    SpcSetCpuHold(0);
    SpcSetOption(9, 0);
    FadeEndLevel = 127;
  }
  // TickPeriod counts 100 ns units, so the default 10000 is a 1 ms tick. It is set after the load
  // and before the counters are reset.
  void Load(const std::vector<uint8_t>& image, uint32_t tickPeriod = 10000) {
    SpcLoadImage(image.data(), image.size());
    Spc.Head.TickPeriod = tickPeriod;
    SpcResetCounters();
  }
  static void Write(uint16_t a, uint8_t v) { SpcIoWrite(a, v); }
  static uint8_t Read(uint16_t a) { return SpcIoRead(a); }
  // The address has to go to 0xF2 first, since 0xF3 reaches whichever register was selected last.
  // The selection stays, so a later access to 0xF3 hits the same register.
  static void Dsp(uint8_t reg, uint8_t v) {
    Write(0xF2, reg);
    Write(0xF3, v);
  }
};

// The cases are captureless lambdas held as function pointers, so run and holds can share nothing
// but the global machine. Some holds parts also read or write registers, which makes the order
// inside them part of the check.
TEST_F(SpcMachine, IoRegisterEdges) {
  struct Case {
    const char* what;
    void (*run)();
    bool (*holds)();
  };
  // In the first case 0x01 and 0x81 both have bit 0 set, so timer 0 sees no change and its count
  // of 5 stays. The second case passes through 0x00, and the count starts again from 0.
  const Case cases[] = {
      {"a running timer is not restarted",
       [] { Write(0xF1, 0x01); Spc.TimerCounter[0] = 5; Write(0xF1, 0x81); },
       [] { return Spc.TimerCounter[0] == 5; }},
      {"a stopped timer restarts",
       [] { Write(0xF1, 0x01); Spc.TimerCounter[0] = 5; Write(0xF1, 0x00); Write(0xF1, 0x01); },
       [] { return Spc.TimerCounter[0] == 0; }},
      {"0x30 leaves the input ports",
       [] { std::memset(Spc.Ram + 0xF4, 7, 4); Write(0xF1, 0x30); },
       [] { return Spc.Ram[0xF4] == 7 && Spc.Ram[0xF7] == 7; }},
      {"0x34 clears all four",
       [] { std::memset(Spc.Ram + 0xF4, 7, 4); Write(0xF1, 0x34); },
       [] { return Spc.Ram[0xF4] == 0 && Spc.Ram[0xF5] == 0 && Spc.Ram[0xF6] == 0 && Spc.Ram[0xF7] == 0; }},
      {"an output counter clears when read", [] { Spc.Ram[0xFD] = 3; Read(0xFD); },
       [] { return Read(0xFD) == 0; }},
      {"target 0 is 256",
       [] {
         Write(0xFA, 0);
         Write(0xF1, 0x01);
         // Timer 0 counts once in 8 steps, so these 2040 steps give 255 counts, one short of the
         // target.
         for (int i = 0; i < 8 * 255; ++i) Spc.PendingTimerSteps++, SpcTimerStep();
       },
       [] {
         // Looks at the RAM directly because Read(0xFD) would clear the counter. It must still be
         // 0 here; the next 8 steps make the 256th count and raise it to 1.
         const bool before = Spc.Ram[0xFD] == 0;
         for (int i = 0; i < 8; ++i) Spc.PendingTimerSteps++, SpcTimerStep();
         return before && Spc.TimerTarget[0] == 256 && Spc.Ram[0xFD] == 1;
       }},
      {"port writes go to the output ports",
       [] { Spc.Ram[0xF5] = 0x11; Write(0xF5, 0x22); },
       [] { return Spc.OutPorts[1] == 0x22 && Spc.Ram[0xF5] == 0x11 && Spc.PortWritten[1] == 2; }},
      {"DSP address 0x8C writes nothing, reads 0x0C",
       [] { Dsp(0x0C, 0x33); Dsp(0x8C, 0x44); Dsp(0x4C, 0); },
       [] { Write(0xF2, 0x8C); return Read(0xF3) == 0x33 && Spc.DspRegs[0x4C] == 0; }},
      {"KON then KOF", [] { Dsp(0x4C, 0x01); Dsp(0x5C, 0x01); },
       [] { return Spc.DspRegs[0x4C] == 0 && Spc.DspRegs[0x5C] == 0x01 && Spc.KeyedOn == 0; }},
      {"KON 0 keeps KON", [] { Dsp(0x4C, 0x03); Dsp(0x4C, 0x00); },
       [] { return Spc.DspRegs[0x4C] == 0x03; }},
      {"ENDX writes clear, reads clear",
       [] { Spc.DspRegs[0x7C] = 0x81; Write(0xF2, 0x7C); },
       [] {
         // The address 0x7C is still selected from run. The first read returns 0x81 and clears it,
         // the second finds 0, and the write of 0xFF must leave 0 as well.
         const uint8_t first = Read(0xF3);
         const uint8_t second = Read(0xF3);
         Dsp(0x7C, 0xFF);
         return first == 0x81 && second == 0 && Spc.DspRegs[0x7C] == 0;
       }},
      {"FLG 0x80 resets the voices", [] { Dsp(0x4C, 0x01); Dsp(0x5C, 0x02); Dsp(0x6C, 0x80); },
       [] { return Spc.DspRegs[0x6C] == 0x80 && !Spc.DspRegs[0x4C] && !Spc.DspRegs[0x5C] && !Spc.DspRegs[0x7C]; }},
      {"a write under the mapped ROM lands in the extra RAM", [] { Write(0xFFD0, 0x5A); },
       [] {
         // The ROM starts at 0xFFC0, so 0xFFD0 is offset 0x10 in both arrays. This has to be
         // evaluated before the write to 0xF1 unmaps the ROM and brings the 0x5A into view.
         const bool rom = Spc.Ram[0xFFD0] == SpcBootRom[0x10] && Spc.ExtraRam[0x10] == 0x5A;
         Write(0xF1, 0x00);
         return rom && Spc.Ram[0xFFD0] == 0x5A;
       }},
  };
  for (const Case& c : cases) {
    // A fresh machine for each case, with the boot ROM mapped again, so that ports, timers and DSP
    // registers set by one case cannot decide the next.
    SpcReset();
    c.run();
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

// Runs the real boot ROM while the test plays the other processor: it puts its bytes into the
// input ports at Ram 0xF4-0xF7 and reads the answers from OutPorts.
TEST_F(SpcMachine, BootRomSignalsReadyAndTakesAnUpload) {
  SpcReset();
  EXPECT_EQ(Spc.Cpu.Pc, 0xFFC0);
  // The limit of 200000 instructions turns a stalled handshake into a failed assertion instead of
  // an endless loop.
  auto runUntil = [](auto done) {
    for (int i = 0; i < 200000 && !done(); ++i) SpcCpuExecute();
    return done();
  };
  ASSERT_TRUE(runUntil([] { return Spc.OutPorts[0] == 0xAA && Spc.OutPorts[1] == 0xBB; }));
  // The main processor's side: destination, the kick, one byte per counter step, then the entry.
  const uint8_t program[] = {0x8F, 0x5A, 0xF7, 0x2F, 0xFE};  // MOV $F7,#$5A; BRA $
  // Ports 2 and 3 hold the destination, low byte first: 0x0300. A nonzero port 1 announces data,
  // and the ROM echoes the 0xCC of port 0 once it has accepted the address.
  Spc.Ram[0xF6] = 0x00;
  Spc.Ram[0xF7] = 0x03;
  Spc.Ram[0xF5] = 0x01;
  Spc.Ram[0xF4] = 0xCC;
  ASSERT_TRUE(runUntil([] { return Spc.OutPorts[0] == 0xCC; }));
  // Port 1 carries the byte and port 0 its index. The echo of the index has to be awaited, or the
  // next byte would replace one that the ROM has not taken yet.
  for (uint8_t i = 0; i < sizeof program; ++i) {
    Spc.Ram[0xF5] = program[i];
    Spc.Ram[0xF4] = i;
    ASSERT_TRUE(runUntil([&] { return Spc.OutPorts[0] == i; })) << int{i};
  }
  Spc.Ram[0xF6] = 0x00;
  Spc.Ram[0xF7] = 0x03;
  // Zero in port 1 asks for a jump to the address in ports 2 and 3 instead of another block.
  Spc.Ram[0xF5] = 0x00;
  // The last index was 4 and the ROM now expects 5, so 6 skips past it and ends the block.
  Spc.Ram[0xF4] = sizeof program + 1;
  // Only the uploaded program writes 0x5A to port 3, so this proves the jump as well as the copy.
  ASSERT_TRUE(runUntil([] { return Spc.OutPorts[3] == 0x5A; }));
  EXPECT_EQ(std::memcmp(Spc.Ram + 0x0300, program, sizeof program), 0);
}

// The vector of TCALL 0 is at 0xFFDE, inside the ROM's range. With the ROM mapped the jump must
// follow the ROM's bytes at offset 0x1E; once unmapped, the 0x1234 written beneath it.
TEST_F(SpcMachine, TcallReadsTheVectorTheProcessorSees) {
  for (bool mapped : {true, false}) {
    SpcReset();
    Write(0xFFDE, 0x34);  // the extra RAM beneath the ROM
    Write(0xFFDF, 0x12);
    if (!mapped) Write(0xF1, 0x00);
    Spc.Cpu.Pc = 0x0400;
    Spc.Ram[0x0400] = 0x01;  // TCALL 0
    SpcCpuExecute();
    EXPECT_EQ(Spc.Cpu.Pc, mapped ? (SpcBootRom[0x1E] | SpcBootRom[0x1F] << 8) : 0x1234) << mapped;
  }
}

TEST_F(SpcMachine, HaltedProcessorKeepsTheTimersCounting) {
  // The seven bytes are MOV $FA,#1, MOV $F1,#1 and SLEEP, loaded at 0x0200, which is why the
  // halted PC is 0x0207.
  Load(spcfix::Snapshot({0x8F, 0x01, 0xFA, 0x8F, 0x01, 0xF1, 0xEF}));  // timer 0 every 8 steps, SLEEP
  SpcRunTick();
  EXPECT_TRUE(Spc.Cpu.Halted);
  EXPECT_EQ(Spc.Cpu.Pc, 0x0207);
  const uint8_t first = Spc.Ram[0xFD];
  SpcRunTick();  // 64 more steps: 8 counts of timer 0
  // The output counter has four bits and wraps: a first value of 7 gives 15, a first value of 9
  // gives 1. Reading the RAM directly leaves it uncleared.
  EXPECT_EQ(Spc.Ram[0xFD], (first + 8) & 0x0F);
  EXPECT_TRUE(Spc.Cpu.Halted);
}

TEST_F(SpcMachine, RestoredPswWithNAndZIsPushedBack) {
  // 0x82 is N and Z together, a pair that no single result can produce, so the flags must be kept
  // as loaded. The push stores PSW in the stack page at 0x01EF.
  Load(spcfix::Snapshot({0x0D, 0x2F, 0xFE}, 0x82));  // PUSH PSW; BRA $
  SpcRunTick();
  EXPECT_EQ(Spc.Ram[0x01EF], 0x82);
}

TEST_F(SpcMachine, ShortFileKeepsNothingOfTheSongBefore) {
  Load(spcfix::Snapshot());
  std::vector<uint8_t> shortImage = spcfix::Snapshot();
  // The RAM starts at file offset 0x100, so 0x310 bytes hold only the addresses 0x0000-0x020F.
  shortImage.resize(0x310);  // the program, and no RAM past 0x0200
  Spc.Ram[0x8000] = 0x77;
  std::vector<uint8_t> full = spcfix::Snapshot();
  // File offset 0x8100 is RAM address 0x8000. Loading the full image puts 0x66 there, and the
  // short image loaded next must leave 0.
  full[0x100 + 0x8000] = 0x66;
  Load(full);
  Load(shortImage);
  EXPECT_EQ(Spc.Ram[0x8000], 0x00);
  EXPECT_EQ(Spc.Ram[0x0200], 0x8F);
}

TEST_F(SpcMachine, TickRunsSixtyFourStepsPerMillisecond) {
  Load(spcfix::Snapshot());
  for (int i = 0; i < 10; ++i) {
    const int32_t before = SpcCycleTotal;
    ASSERT_EQ(SpcRunTick(), 1);
    const int32_t ran = SpcCycleTotal - before;
    // Instructions are not split at the end of a tick, so the cycles run may miss the 64 steps
    // slightly; one step either way is accepted.
    EXPECT_GE(ran, 64 * kSpcStepUnits - kSpcStepUnits);
    EXPECT_LE(ran, 64 * kSpcStepUnits + kSpcStepUnits);
  }
  EXPECT_EQ(Spc.Head.SongTime, 10 * 10000);
  EXPECT_GT(Spc.Ram[0x11], 0);
}

TEST_F(SpcMachine, FadeEndsTwoHundredSixtyFourTicksAfterRate255) {
  Load(spcfix::Snapshot());
  Spc.Head.FadeRate = 255;
  // The loop counts only the ticks that answer 1. The one that ends the fade answers 0 and is
  // added below, so 263 counted ticks mean 264.
  int ticks = 0;
  while (SpcRunTick() == 1 && ticks < 1000) ++ticks;
  EXPECT_EQ(ticks + 1, 264);
  EXPECT_EQ(Spc.Head.EndFlag, 1);
  EXPECT_EQ(SpcRunTick(), 0);
  // Filled with ones so that the zeros checked below must have been written by SpcRender: 4 stereo
  // frames, 8 samples.
  int16_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  SpcRender(out, 4);
  for (int16_t s : out) EXPECT_EQ(s, 0);
}

// In SpcHoldByte the value 1 is the request and bit 0x80 the acknowledgement. With the callback
// installed, the callback runs the processor, and the tick may do so only after the
// acknowledgement.
TEST_F(SpcMachine, HoldAndPauseAreHonoured) {
  Load(spcfix::Snapshot());
  SpcInstallStepCallback(true);
  // Requested but not acknowledged: neither the processor nor the time move; the fade does.
  SpcHoldByte = 1;
  // A running fade shows that the tick did its other work although the PC and the song time stood
  // still.
  Spc.Head.FadeRate = 100;
  const uint16_t pc = Spc.Cpu.Pc;
  SpcRunTick();
  EXPECT_EQ(Spc.Cpu.Pc, pc);
  EXPECT_EQ(Spc.Head.SongTime, 0);
  EXPECT_GT(Spc.Head.FadeAcc, 0);
  // The step callback acknowledges without running.
  SpcRunStepCallback();
  EXPECT_EQ(Spc.Cpu.Pc, pc);
  EXPECT_TRUE(SpcHoldByte.load() & 0x80);
  // Acknowledged: the tick runs the processor itself.
  SpcRunTick();
  EXPECT_NE(Spc.Cpu.Pc, pc);
  EXPECT_EQ(Spc.Head.SongTime, 10000);
  SpcSetOption(9, 0);
  // Paused: the callback runs nothing, and a hold asked for now returns acknowledged.
  SpcSetCpuHold(1);
  // The PC has moved since the first part, so the pause needs its own reference value.
  const uint16_t paused = Spc.Cpu.Pc;
  SpcRunStepCallback();
  EXPECT_EQ(Spc.Cpu.Pc, paused);
  // Nothing else runs the callback during this call, so the acknowledgement has to be there
  // already when SpcSetOption returns.
  SpcSetOption(9, 1);
  EXPECT_TRUE(SpcHoldByte.load() & 0x80);
  // Asking for a hold must not lift the pause; the two are released separately below.
  EXPECT_EQ(SpcGetCpuHold(), 1);
  SpcSetOption(9, 0);
  SpcSetCpuHold(0);
  SpcRunStepCallback();
  EXPECT_NE(Spc.Cpu.Pc, paused);
  SpcInstallStepCallback(false);
}

// A null want normally means that SpcBuildTitle answers false. Two cases also have null but build
// a title; the loop recognises them by their what text, so that text must match in both places.
TEST(SpcTitle, TagRules) {
  struct Case {
    const char* what;
    void (*fill)(uint8_t* h);
    const char* want;  // null: the title is the path
  };
  const Case cases[] = {
      {"tag byte 27, fields empty", [](uint8_t* h) { h[0x23] = 27; }, nullptr},
      {"other tag byte", [](uint8_t* h) { h[0x23] = 1; std::memcpy(h + 0x4E, "Game", 4); }, nullptr},
      {"game and song of three letters",
       [](uint8_t* h) { std::memcpy(h + 0x4E, "Abc", 3); std::memcpy(h + 0x2E, "Xyz", 3); },
       "Abc                             Xyz                             "},
      {"text at 0x30 alone", [](uint8_t* h) { std::memcpy(h + 0x30, "Plain", 5); }, "Plain"},
      {"comment, date, artist from 0xB1, dumper",
       [](uint8_t* h) {
         std::memcpy(h + 0x4E, "G", 1);
         std::memcpy(h + 0x7E, "Note", 4);
         std::memcpy(h + 0x9E, "1/2", 3);
         h[0xB1] = 0x82;
         h[0xB2] = 0xA0;
         std::memcpy(h + 0x6E, "Dmp", 3);
       },
       nullptr},
      {"lead byte in a field's last column",
       [](uint8_t* h) {
         // The game field is 32 bytes at 0x4E: 31 letters, then a lead byte whose second half
         // would have to come from the next field.
         std::memset(h + 0x4E, 'a', 31);
         h[0x4E + 31] = 0x88;
         h[0x6E + 15] = 0x88;
         // Covers only the first 15 bytes of the dumper field, so the lead byte set at its
         // sixteenth, 0x7D, remains.
         std::memset(h + 0x6E, 'd', 15);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    uint8_t h[256] = {};
    c.fill(h);
    char title[kSpcTitleSize];
    const bool built = SpcBuildTitle(h, title);
    if (std::strcmp(c.what, "comment, date, artist from 0xB1, dumper") == 0) {
      // Game and song are each padded to 32 columns, the empty song too; each further field
      // follows after a blank, and the dumper also gets a two-byte mark in front.
      std::string want = std::string("G") + std::string(31, ' ') + std::string(32, ' ') + " Note 1/2 \x82\xA0" +
                         " \x81\xA4 Dmp";
      EXPECT_EQ(std::string(title), want) << c.what;
    } else if (std::strcmp(c.what, "lead byte in a field's last column") == 0) {
      EXPECT_TRUE(built);
      // The game title stops before the unpaired lead byte; the empty song title pads 32 blanks.
      EXPECT_EQ(std::string(title), std::string(31, 'a') + std::string(32, ' ') + " \x81\xA4 " + std::string(15, 'd'))
          << c.what;
    } else if (!c.want) {
      EXPECT_FALSE(built) << c.what;
    } else {
      EXPECT_TRUE(built) << c.what;
      EXPECT_STREQ(title, c.want) << c.what;
    }
  }
  uint8_t full[256];
  std::memset(full, 0x88, sizeof full);  // every field a run of lead bytes
  // Tag byte 0 is accepted, as in the cases above that leave it zero. The 0x88 of the fill would
  // be a different tag.
  full[0x23] = 0;
  char title[kSpcTitleSize];
  ASSERT_TRUE(SpcBuildTitle(full, title));
  // With no field terminated, the title must still end inside its buffer.
  EXPECT_LT(std::strlen(title), static_cast<size_t>(kSpcTitleSize));
}

TEST(SpcScript, SearchPathFirstThenTheFolderScript) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("korvel_spc_script_" + std::to_string(std::rand()));
  // An unseeded rand gives the same number in every run, so a folder left by a failed run has to
  // go before create_directory.
  fs::remove_all(base);
  ASSERT_TRUE(fs::create_directory(base));
  const std::string dir = base.string();
  const std::string sep(1, fs::path::preferred_separator);
  const std::string song = dir + sep + "a.spc";
  char name[512];
  EXPECT_EQ(SpcOpenScript(song.c_str(), name, sizeof name), nullptr);
  const std::string folder = dir + sep + "65816.700";
  std::fclose(std::fopen(folder.c_str(), "wb"));
  FILE* f = SpcOpenScript(song.c_str(), name, sizeof name);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(std::string(name), folder);
  // The folder's script is still there, so finding a.700 now shows that the song's own script
  // wins.
  const std::string own = dir + sep + "a.700";
  std::fclose(std::fopen(own.c_str(), "wb"));
  f = SpcOpenScript(song.c_str(), name, sizeof name);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(std::string(name), own);
  // A path without an extension gets .700 appended. The song files themselves are never created;
  // the lookup needs only their paths.
  const std::string bare = dir + sep + "b";
  std::fclose(std::fopen((bare + ".700").c_str(), "wb"));
  f = SpcOpenScript(bare.c_str(), name, sizeof name);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(std::string(name), bare + ".700");
  fs::remove_all(base);
}

// A seek lands on the state that straight play reaches.
TEST_F(SpcMachine, SeekGivesTheStateOfStraightPlay) {
  // SeekToMs works on the current song, so the type and the work area have to be set up first,
  // with SongWork pointing at the head of the global machine.
  SongWorkFree();
  HostResetPlayerState();
  SongType = kSongSpc;
  ASSERT_EQ(SongWorkAlloc(kSongSpc), 1);
  ASSERT_EQ(SongWork, &Spc.Head);
  const std::vector<uint8_t> image = spcfix::Snapshot();
  // A failing ASSERT in here leaves only the lambda, not the test.
  auto play = [](int64_t ms) {
    while (Spc.Head.SongTime < ms * 10000) ASSERT_EQ(SpcRunTick(), 1);
  };
  // 20000 ms is exactly 200 such ticks, so straight play and a seek can stop at the very same
  // time.
  Load(image, 1000000);  // 100 ms ticks
  play(20000);
  static SpcState straight;
  SpcCopyState(&straight, &Spc);
  // One start on each side of the target: 7 s forward and 5 s back.
  for (int64_t from : {13000, 25000}) {
    Load(image, 1000000);
    play(from);
    SeekToMs(20000);
    EXPECT_EQ(Spc.Head.SongTime, straight.Head.SongTime) << from;
    EXPECT_EQ(std::memcmp(Spc.Ram, straight.Ram, sizeof Spc.Ram), 0) << from;
    EXPECT_EQ(std::memcmp(&Spc.Cpu, &straight.Cpu, sizeof Spc.Cpu), 0) << from;
    EXPECT_EQ(std::memcmp(Spc.TimerCounter, straight.TimerCounter, sizeof Spc.TimerCounter), 0) << from;
    // After the seek all eight voices must be on, and the hold neither requested nor acknowledged.
    EXPECT_EQ(Spc.Dsp.VoiceMask, 0xFF) << from;
    EXPECT_FALSE(SpcHoldByte.load()) << from;
  }
  SongWorkFree();
  SongType = 0;
}

}  // namespace

namespace {

// The common driver of players without a register image, on a fake row.
int RowTicks;
// What the fake tick returns: 0 for the end, 1 to go on, 2 when the player paused for the system.
int RowAnswer;
// One entry per PauseMixer call: 1 silences, 0 resumes.
std::vector<int> RowPauses;
int64_t RowSeekMs;
int RowTick() {
  ++RowTicks;
  SongWork->SongTime += SongWork->TickPeriod;
  return RowAnswer;
}

// Borrows the kSongGym row and several globals and puts them back at the end. Only EXPECT checks
// are used, because an ASSERT would return early and leave SongWork pointing at a dead local.
TEST(TickRowDriver, PauseJumpAndHold) {
  const PlayerEntry saved = PlayerTable[kSongGym];
  SongWorkHead* savedWork = SongWork;
  void (*savedSeek)(int64_t) = SeekToMsFn;
  const int32_t savedRender = WriteTimedRender;
  SongWorkHead head{};
  head.TickPeriod = 100000;
  head.SongTime = 50000000;  // 5 s
  SongWork = &head;
  WriteTimedRender = 0;
  PlayerTable[kSongGym] = PlayerEntry{};
  PlayerTable[kSongGym].Tick = RowTick;
  PlayerTable[kSongGym].PauseMixer = [](bool silence) { RowPauses.push_back(silence); };
  SeekToMsFn = [](int64_t ms) { RowSeekMs = ms; };
  RowTicks = 0;
  RowAnswer = 1;
  RowPauses.clear();
  PausedOutput = false;
  TickHoldRequestMs = 0;

  // TickStep 0 pauses, 1 plays, and -2000 asks for a jump 2 s back.
  TickStep.store(0);
  EXPECT_EQ(TickRowDriver(kSongGym, 0), 1);
  EXPECT_EQ(TickRowDriver(kSongGym, 0), 1);
  EXPECT_EQ(RowTicks, 0);
  EXPECT_EQ(RowPauses, std::vector<int>{1});  // silenced once on the first paused tick
  TickStep.store(1);
  // The driver must still answer 1 here, and pass the pause on through TickHoldRequestMs.
  RowAnswer = 2;  // the player paused for the system
  EXPECT_EQ(TickRowDriver(kSongGym, 0), 1);
  EXPECT_EQ(RowPauses, (std::vector<int>{1, 0}));
  EXPECT_EQ(RowTicks, 1);
  EXPECT_EQ(TickHoldRequestMs, 1);
  TickHoldRequestMs = 0;
  RowAnswer = 1;
  TickStep.store(-2000);
  EXPECT_EQ(TickRowDriver(kSongGym, 0), 1);
  // The song started at 5000 ms and has run one 10 ms tick, so the jump from 5010 goes to 3010. A
  // tick run before the jump would have made it 3020.
  EXPECT_EQ(RowSeekMs, 5010 - 2000);
  // The jump is used up and normal play is set again, so the next tick does not jump once more.
  EXPECT_EQ(TickStep.load(), 1);
  RowAnswer = 0;
  EXPECT_EQ(TickRowDriver(kSongGym, 0), 0);

  PlayerTable[kSongGym] = saved;
  SongWork = savedWork;
  SeekToMsFn = savedSeek;
  WriteTimedRender = savedRender;
}

}  // namespace
