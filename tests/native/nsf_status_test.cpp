// NSF status lines: the channel lines from the APU mirror and channel records (the shared buffer
// included), the DMC line, the CPU lines from the register snapshot, the disassembly line and its
// side-effect-free reads, the register rows with and without an FDS, and the blank engine type.
#include <string>

#include "tests/native/apu_fixture.h"

namespace nsft {
namespace {

std::string Line(int32_t group, int32_t line) {
  const char* t = NsfStatusLine(group, line, nullptr);
  return std::string(t, kStatusLineChars);
}

class NsfStatus : public ApuPlayer {
 protected:
  void SetUp() override {
    ApuPlayer::SetUp();
    ASSERT_TRUE(Open(StoreSong(0, {{0x0200, 0x10}}), kInternalRate, 44100));
  }
  void Mirror(int32_t channel, uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
    uint8_t* m = W()->ApuMirror + 4 * channel;
    m[0] = r0, m[1] = r1, m[2] = r2, m[3] = r3;
  }
};

TEST_F(NsfStatus, ChannelLinesShowTheMirrorAndTheLengthsPerFrame) {
  Apu.FrameLength = 16;
  Apu.Sq[0].LengthReload = 0x2A * 16, Apu.Sq[0].Length = 0x15 * 16 + 3, Apu.Sq[0].EnvCounter = 7;
  Apu.Sq[1].LengthReload = Apu.Sq[1].Length = 0, Apu.Sq[1].EnvCounter = 0;
  Apu.Tri.LengthReload = 0x10 * 16, Apu.Tri.Length = 0x0F * 16, Apu.Tri.Enabled = 1;
  Apu.Noise.LengthReload = 0xFE * 16, Apu.Noise.Length = 0x01 * 16;
  struct Case {
    int32_t line;
    uint8_t r[4];
    const char* text;
  };
  // The triangle comes first: its second volume digit at 9 must not survive into the next line.
  const Case cases[] = {
      {2, {0xFF, 0x00, 0x00, 0x07}, "75% HE :3fR:0>0 H:0ff T:10-0f:1 "},
      {0, {0xBF, 0x08, 0xFD, 0x00}, "50% HE :f R:0<0 H:702 T:2a-15:7 "},
      {1, {0x40, 0xF3, 0x00, 0x00}, "25%   S:0 R:7>3 H:7ff T:00-00:0 "},
      {3, {0x1A, 0x00, 0x0C, 0x00}, "12%  E :a R:0>0 H:00c T:fe-01:0 "},
  };
  for (const Case& c : cases) {
    Mirror(c.line, c.r[0], c.r[1], c.r[2], c.r[3]);
    EXPECT_EQ(Line(kStatusGroupChannel, c.line), c.text) << "line " << c.line;
  }
  // With no frame length yet the length fields read 0 instead of dividing by zero.
  Apu.FrameLength = 0;
  EXPECT_EQ(Line(kStatusGroupChannel, 0).substr(22), "T:00-00:7 ");
  for (int32_t line : {5, 7, -1}) EXPECT_EQ(Line(kStatusGroupChannel, line), std::string(32, ' '));
}

TEST_F(NsfStatus, DmcLineShowsDacOutputAddressAndCounts) {
  Mirror(4, 0x4F, 0x45, 0xC0, 0x21);
  Apu.Dmc.Dac = -3;
  Apu.Dmc.LengthReload = 0x210;
  Apu.Dmc.BytesLeft = 0x1F3;
  struct Case {
    int32_t out;
    const char* text;
  };
  const Case cases[] = {
      {-200, "25%   :f V:45-fd-ff A:c0 T:21-1f"},
      {0x1234, "25%   :f V:45-fd-12 A:c0 T:21-1f"},
      {0x2FFFF, "25%   :f V:45-fd-ff A:c0 T:21-1f"},
  };
  for (const Case& c : cases) {
    Apu.Dmc.LastOut = c.out;
    EXPECT_EQ(Line(kStatusGroupChannel, 4), c.text) << c.out;
  }
}

TEST_F(NsfStatus, CpuLinesShowTheSnapshotAndTheTickCount) {
  M6502Regs& s = W()->Snapshot;
  s.PC = 0x8123, s.P = 0xA5, s.S = 0xFD, s.A = 0x01, s.X = 0x80, s.Y = 0x7F;
  s.CyclesSinceTake = 0x1234567;
  W()->Head.TickCount = 0x99;
  W()->Cpu.PC = 0x9999;  // the live registers are not what the line shows
  EXPECT_EQ(Line(kStatusGroupGlobal, 0), "I:8123 P:5 S:fd: A:01: X:80:Y:7f");
  EXPECT_EQ(Line(kStatusGroupGlobal, 1), "Cycle:01234567 Int:00000099     ");
  for (int32_t line : {3, 7}) EXPECT_EQ(Line(kStatusGroupGlobal, line), std::string(32, ' '));
}

TEST_F(NsfStatus, DisassemblyReadsRomRamAndWramWithoutSideEffects) {
  NsfWork* w = W();
  w->Ram[0x12] = 0xE8;  // inx, reached through the RAM mirror at $0812
  w->Wram[0x100] = 0x4C, w->Wram[0x101] = 0x34, w->Wram[0x102] = 0x12;  // jmp at $6100
  struct Case {
    uint16_t pc;
    const char* text;
  };
  const Case cases[] = {{0x8000, "lda #$10"}, {0x0812, "inx"}, {0x6100, "jmp $1234"}};
  for (const Case& c : cases) {
    w->Snapshot.PC = c.pc;
    const char* t = NsfStatusLine(kStatusGroupGlobal, 2, nullptr);
    std::string want = c.text;
    want.resize(31, ' ');
    EXPECT_EQ(std::string(t, 31), want) << std::hex << c.pc;
    EXPECT_EQ(t[31], 0);
  }

  // The picture unit's status and data ports are not read: vertical blank, the VRAM address and
  // the first-read flag stay as they were, and so does the pad shift.
  w->PpuStatus = 0xC0;
  w->VramAddress = 0x2345;
  w->FirstRead = 1;
  w->PadBit = 3;
  for (uint16_t pc : {0x2002, 0x2007, 0x4016, 0xFFFE}) {
    w->Snapshot.PC = pc;
    NsfStatusLine(kStatusGroupGlobal, 2, nullptr);
  }
  EXPECT_EQ(w->PpuStatus, 0xC0);
  EXPECT_EQ(w->VramAddress, 0x2345);
  EXPECT_EQ(w->FirstRead, 1);
  EXPECT_EQ(w->PadBit, 3);
}

TEST_F(NsfStatus, RegisterRowsShowTheMirror) {
  Mirror(1, 0x12, 0x34, 0x56, 0x78);
  Mirror(4, 0x0F, 0x7F, 0x00, 0xFF);
  EXPECT_EQ(Line(kStatusGroupRegister, 1), "12 34 56 78" + std::string(21, ' '));
  EXPECT_EQ(Line(kStatusGroupRegister, 4), "0f 7f 00 ff" + std::string(21, ' '));
  EXPECT_EQ(NsfStatusLine(kStatusGroupRegister, 1, nullptr)[32], 0);
  for (int32_t line : {5, 8, 16, -1}) EXPECT_EQ(Line(kStatusGroupRegister, line), std::string(32, ' '));
  // Without an FDS its rows are zeros.
  for (int32_t line = 9; line < 16; line++) EXPECT_EQ(Line(kStatusGroupRegister, line), std::string(32, '0'));
}

TEST_F(ApuPlayer, NsfStatusFdsRowsShowWrittenBytes) {
  ASSERT_TRUE(Open(StoreSong(kNsfChipFds, {{0x4089, 0x80}, {0x4040, 0x3F}, {0x404F, 0x2A}, {0x4089, 0x00},
                                           {0x4080, 0xA0}}),
                   kInternalRate, 44100));
  const std::string wave = Line(kStatusGroupRegister, 11);  // $4040-$404F
  EXPECT_EQ(wave.substr(0, 2), "3f");
  EXPECT_EQ(wave.substr(30, 2), "2a");
  EXPECT_EQ(Line(kStatusGroupRegister, 15).substr(0, 2), "a0");  // $4080
  EXPECT_EQ(Line(kStatusGroupRegister, 9).substr(0, 2), "60");   // $4090, the gain as it reads
}

TEST_F(NsfStatus, BlankEngineTypeAndUnknownGroupsGiveBlanks) {
  Mirror(0, 0xBF, 0x08, 0xFD, 0x00);
  EXPECT_NE(Line(kStatusGroupChannel, 0), std::string(32, ' '));
  for (int32_t line = 0; line < 16; line++) EXPECT_EQ(Line(3, line), std::string(32, ' '));
  DLLLtype = 5;
  for (int32_t group : {kStatusGroupChannel, kStatusGroupGlobal, kStatusGroupRegister})
    for (int32_t line = 0; line < 16; line++)
      EXPECT_EQ(Line(group, line), std::string(32, ' ')) << group << " " << line;
}

TEST_F(NsfStatus, NsfRowOffersTheLines) {
  EXPECT_EQ(PlayerTable[kSongNsf].StatusLine, &NsfStatusLine);
  EXPECT_EQ(PlayerTable[kSongNsf].StatusRegisterLines, 16);
}

}  // namespace
}  // namespace nsft
