// The SPC700 trace: listing lines of every operand form (the flags, a branch's target, operands
// that wrap at 64 KB), every opcode's length against the processor's own PC advance, and the
// trace file: its header, when lines are due, pauses every 64 KB in both drive modes, turning
// trace mode off and on, a file that cannot be created, and /Y38 with the file in the folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "console/spc.h"
#include "console/spc_trace.h"
#include "engine/cfg.h"
#include "tests/native/cfg_fixture.h"
#include "tests/native/spc_fixture.h"

namespace {

// The trace file in memory: what was written, how often it was created, where it paused.
struct MemoryFile {
  std::string Text;
  int32_t Opens = 0;
  bool Fails = false;
  std::vector<int64_t> Pauses;
};
MemoryFile Mem;

void InstallMemory(bool fails = false) {
  Mem = MemoryFile{};
  Mem.Fails = fails;
  SpcTraceSetOps({[](const char* name) -> void* {
                    ++Mem.Opens;
                    EXPECT_STREQ(name, "apu_trace.log");
                    return Mem.Fails ? nullptr : &Mem;
                  },
                  [](void*, const char* text, size_t size) { Mem.Text.append(text, size); },
                  [](void*) { return static_cast<int64_t>(Mem.Text.size()); },
                  [] { Mem.Pauses.push_back(static_cast<int64_t>(Mem.Text.size())); }});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

struct SpcTrace : ::testing::Test {
  void SetUp() override {
    SpcRegister();
    SpcInit(1, kSpcDspClock, nullptr, 0, 32000);
    SpcInstallStepCallback(false);
    SpcSetCpuHold(0);
    SpcSetOption(kSpcOptionCpuHold, 0);
    FadeEndLevel = 127;
    savedFade_ = AutoFadeSec;
    AutoFadeSec = 0;
    SpcTraceMode = 0;
    InstallMemory();
  }
  void TearDown() override {
    SpcTraceMode = 0;
    AutoFadeSec = savedFade_;
    SpcInstallStepCallback(false);
    SpcTraceSetOps(SpcTraceStdOps());
  }
  static void Load(const std::vector<uint8_t>& image) {
    SpcLoadImage(image.data(), image.size());
    Spc.Head.TickPeriod = 10000;  // 1 ms
    SpcResetCounters();
  }
  static std::string List(uint16_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Spc.Ram[at++] = b;
    char line[kSpcTraceLineMax];
    SpcDisassemble(line, static_cast<uint16_t>(at - bytes.size()));
    return line;
  }
  int32_t savedFade_ = 0;
};

TEST_F(SpcTrace, ListingOfEachForm) {
  Load(spcfix::Snapshot());
  SpcCpuState& c = Spc.Cpu;
  c.A = 0, c.X = 1, c.Y = 2, c.Sp = 0xEF;
  SpcUnpackPsw(kSpcFlagZ);
  EXPECT_EQ(List(0x0400, {0xE8, 0x12}), "0400 E8 12     MOV A,#$12           A:00 X:01 Y:02 S:EF P:nvpbhiZc");
  struct Case {
    uint16_t at;
    std::initializer_list<uint8_t> bytes;
    const char* text;  // the prefix and the mnemonic, 35 columns
  };
  const Case cases[] = {
      {0x0210, {0x00}, "0210 00        NOP                 "},
      {0x0500, {0x2F, 0xFE}, "0500 2F FE     BRA $0500           "},
      {0x0500, {0xD0, 0x05}, "0500 D0 05     BNE $0507           "},
      {0x1234, {0xE5, 0x78, 0x56}, "1234 E5 78 56  MOV A,$5678         "},
      {0x0300, {0xFA, 0x10, 0x20}, "0300 FA 10 20  MOV $20,$10         "},   // destination first
      {0x0300, {0x8F, 0x34, 0xF1}, "0300 8F 34 F1  MOV $F1,#$34        "},
      {0x0600, {0x03, 0x10, 0xFD}, "0600 03 10 FD  BBS0 $10,$0600      "},
      {0x0600, {0xDE, 0x44, 0x10}, "0600 DE 44 10  CBNE $44+X,$0613    "},
      {0x0300, {0x0A, 0x34, 0xE2}, "0300 0A 34 E2  OR1 C,$0234,7       "},   // 13-bit address, bit 7
      {0x0300, {0x6A, 0x01, 0x20}, "0300 6A 01 20  AND1 C, $0001, not 1"},
      {0xFFF0, {0x10, 0x7F}, "FFF0 10 7F     BPL $0071           "},        // the target wraps too
  };
  for (const Case& k : cases) EXPECT_EQ(List(k.at, k.bytes).substr(0, 35), k.text);
  // N and Z together (a restored PSW), every other flag set too.
  SpcUnpackPsw(0xFF);
  EXPECT_EQ(List(0x0210, {0x00}).substr(56), "P:NVPBHIZC");
}

// The operands of an instruction at the end of the RAM come from its start, as the processor
// fetches them; the RAM here is a heap block of exactly 64 KB, so a read past it is reported.
TEST_F(SpcTrace, OperandsWrapAtTheEndOfTheRam) {
  std::vector<uint8_t> ram(kSpcRamSize, 0);
  SpcCpuState cpu{};
  SpcCpuAttach(&cpu, ram.data(), nullptr);
  ram[0x0000] = 0x34, ram[0x0001] = 0x12;
  ram[0xFFFF] = 0xE5;
  ram[0xFFFE] = 0x8F;
  char line[kSpcTraceLineMax];
  EXPECT_EQ(SpcDisassemble(line, 0xFFFF), 3);
  EXPECT_EQ(std::string(line).substr(0, 35), "FFFF E5 34 12  MOV A,$1234         ");
  EXPECT_EQ(SpcDisassemble(line, 0xFFFE), 3);
  EXPECT_EQ(std::string(line).substr(0, 35), "FFFE 8F E5 34  MOV $34,#$E5        ");
  SpcIoAttach();
}

// Every opcode lists with its form's length, its format takes the arguments of its form, and
// an instruction that does not jump moves the processor's PC by that length.
TEST_F(SpcTrace, EveryOpcodeHasItsFormsLength) {
  static const char* const kConversions[8] = {"%02X", "%04X", "", "%02X%02X", "%02X%02X", "%02X%04X", "%04X%d",
                                              "%04X"};
  const std::regex conversion("%0?[0-9]*[Xd]");
  std::vector<uint8_t> ram(kSpcRamSize, 0);
  SpcCpuState cpu{};
  SpcCpuAttach(&cpu, ram.data(), nullptr);
  SpcCpuSetMultiplier(1);
  for (int32_t op = 0; op < kSpcOpcodes; ++op) {
    SCOPED_TRACE(op);
    const uint8_t form = SpcOperandForms[op];
    ASSERT_LT(form, 8);
    std::string found;
    const std::string format = SpcMnemonics[op];
    for (auto it = std::sregex_iterator(format.begin(), format.end(), conversion); it != std::sregex_iterator(); ++it)
      found += it->str();
    EXPECT_EQ(found, kConversions[form]) << format;

    std::fill(ram.begin(), ram.end(), 0);
    ram[0x0400] = static_cast<uint8_t>(op), ram[0x0401] = 0x20, ram[0x0402] = 0x30;
    char line[kSpcTraceLineMax];
    EXPECT_EQ(SpcDisassemble(line, 0x0400), SpcFormLength[form]);
    // Branches, jumps, calls, returns and the halts set the PC themselves.
    const bool jumps = form == 5 || form == 7 || (op & 0x0F) == 0x01 || op == 0x0F || op == 0x1F || op == 0x3F ||
                       op == 0x4F || op == 0x5F || op == 0x6F || op == 0x7F || op == 0xEF || op == 0xFF;
    if (jumps) continue;
    cpu = SpcCpuState{};
    cpu.Pc = 0x0400, cpu.Sp = 0xEF, cpu.X = 0x40, cpu.Y = 0x50;
    SpcCpuExecute();
    EXPECT_EQ(cpu.Pc - 0x0400, SpcFormLength[form]) << format;
  }
  SpcIoAttach();
}

TEST_F(SpcTrace, FileStartsWithPortsAndRamAndAppendsAcrossToggles) {
  std::vector<uint8_t> image = spcfix::Snapshot();
  for (int32_t n = 0; n < 0x200; ++n)
    if (n < 0xF0 || n > 0xFF) image[0x100 + n] = static_cast<uint8_t>(n * 7);
  image[0x100 + 0xF4] = 0x01, image[0x100 + 0xF5] = 0xA0, image[0x100 + 0xF6] = 0x00, image[0x100 + 0xF7] = 0x3C;
  Load(image);
  SpcSetOption(kSpcOptionTrace, 0);
  SpcRunTick();
  const std::vector<std::string> lines = Lines(Mem.Text);
  ASSERT_GT(lines.size(), 40u);
  EXPECT_EQ(lines[0], "\tP0:1 P1:a0 P2:0 P3:3c");
  EXPECT_EQ(lines[1].substr(0, 7), "   00:\t");
  EXPECT_EQ(lines[2], "   10:\t70 77 7e 85 8c 93 9a a1 a8 af b6 bd c4 cb d2 d9");
  EXPECT_EQ(lines[32].substr(0, 8), "   1f0:\t");
  EXPECT_EQ(lines[33].substr(0, 35), "0200 8F 10 FA  MOV $FA,#$10        ");
  EXPECT_EQ(lines[34].substr(0, 4), "0203");
  for (size_t k = 33; k < lines.size(); ++k) ASSERT_EQ(lines[k].size(), 66u) << lines[k];

  // Off: nothing more. On again: the same file goes on, with no second header.
  SpcSetOption(kSpcOptionTrace, 0);
  const size_t before = Mem.Text.size();
  SpcRunTick();
  EXPECT_EQ(Mem.Text.size(), before);
  SpcSetOption(kSpcOptionTrace, 0);
  SpcRunTick();
  EXPECT_GT(Mem.Text.size(), before);
  EXPECT_EQ(Mem.Opens, 1);
  EXPECT_EQ(Mem.Text.find("\tP0:", 1), std::string::npos);
}

// Lines are due once the song time reaches AutoFadeSec tenths of a second.
TEST_F(SpcTrace, LinesWaitForTheAutoFadeTime) {
  AutoFadeSec = 5;
  Load(spcfix::Snapshot());
  SpcSetOption(kSpcOptionTrace, 0);
  while (Spc.Head.SongTime < 5000000) ASSERT_EQ(SpcRunTick(), 1);
  EXPECT_TRUE(Mem.Text.empty());
  SpcRunTick();
  EXPECT_FALSE(Mem.Text.empty());
}

// Both drive modes pause every 64 KB of trace output; the tick that paused answers 2.
TEST_F(SpcTrace, PausesEverySixtyFourKilobytes) {
  for (bool stepDriven : {false, true}) {
    SCOPED_TRACE(stepDriven ? "step-driven" : "tick-driven");
    InstallMemory();
    Load(spcfix::Snapshot());
    SpcTraceMode = 1;
    int32_t twos = 0;
    if (stepDriven) {
      for (int32_t n = 0; n < 3000; ++n) SpcRunStepCallback();
    } else {
      for (int32_t n = 0; n < 40; ++n) twos += SpcRunTick() == 2;
    }
    ASSERT_GT(Mem.Text.size(), 3u * 65536);
    EXPECT_GE(Mem.Pauses.size(), 2u);
    int64_t last = 0;
    for (int64_t at : Mem.Pauses) {
      EXPECT_GE(at - last, 65536);
      EXPECT_LT(at - last, 65536 + 4096) << "a pause comes after the step that passed the mark";
      last = at;
    }
    EXPECT_LT(static_cast<int64_t>(Mem.Text.size()) - last, 65536 + 4096) << "no pause is missed";
    if (!stepDriven) {
      EXPECT_EQ(twos, static_cast<int32_t>(Mem.Pauses.size()));
    }
    SpcTraceMode = 0;
  }
}

// A trace file that cannot be created: nothing is written or paused for, and it is tried once.
TEST_F(SpcTrace, NoFileDropsLinesAndPauses) {
  InstallMemory(true);
  Load(spcfix::Snapshot());
  SpcSetOption(kSpcOptionTrace, 0);
  for (int32_t n = 0; n < 40; ++n) ASSERT_EQ(SpcRunTick(), 1);
  for (int32_t n = 0; n < 100; ++n) SpcRunStepCallback();
  EXPECT_EQ(Mem.Opens, 1);
  EXPECT_TRUE(Mem.Text.empty());
  EXPECT_TRUE(Mem.Pauses.empty());
}

using SpcTraceSwitch = CfgTest;

// /Y38 16 sets option 4: the song's first tick writes apu_trace.log into the current folder.
void* StdFile;  // the C stream the platform-free operations made, closed by the test

TEST_F(SpcTraceSwitch, Y38SixteenWritesTheFileInTheCurrentFolder) {
  SpcTraceFileOps ops = SpcTraceStdOps();
  static void* (*open)(const char*);
  open = ops.Open;
  StdFile = nullptr;
  ops.Open = [](const char* name) { return StdFile = open(name); };
  SpcTraceSetOps(ops);
  SpcRegister();
  SpcInit(1, kSpcDspClock, nullptr, 0, 32000);
  SpcInstallStepCallback(false);
  SpcTraceMode = 0;
  Write("a.spc", std::string(64, '\0'));
  Parse("/Y38 16 0 0 a.spc");
  SpcApplyOptionQueue();
  EXPECT_EQ(SpcGetOption(kSpcOptionTrace), 1);
  const int32_t fade = AutoFadeSec;
  AutoFadeSec = 0;
  const std::vector<uint8_t> image = spcfix::Snapshot();
  SpcLoadImage(image.data(), image.size());
  Spc.Head.TickPeriod = 10000;
  SpcResetCounters();
  SpcRunTick();
  SpcTraceMode = 0;
  AutoFadeSec = fade;
  SpcTraceSetOps(SpcTraceStdOps());  // forgets the open file, which the folder's removal needs closed
  ASSERT_NE(StdFile, nullptr);
  std::fclose(static_cast<FILE*>(StdFile));
  std::ifstream in(Path("apu_trace.log"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.substr(0, 4), "\tP0:");
  EXPECT_NE(text.find("\n0200 8F 10 FA  MOV $FA,#$10"), std::string::npos);
}

}  // namespace
