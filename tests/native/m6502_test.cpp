// 6502 interpreter: the functional conformance image run in place, then small programs for the
// rules the image does not reach (binary arithmetic under D, pointer and JMP indirect edges, cycles, the BRK
// and interrupt sequences, the CLI-delayed IRQ, the scanline hook) and the disassembler.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "console/m6502.h"

namespace {

uint8_t Mem[0x10000];
int32_t HookCalls;
int32_t HookResult;

uint8_t MemRead(uint16_t a) { return Mem[a]; }
void MemWrite(uint16_t a, uint8_t v) { Mem[a] = v; }
int32_t CountHook(M6502Regs*) {
  HookCalls++;
  return HookResult;
}

struct M6502Fixture : ::testing::Test {
  M6502Regs r{};
  M6502BusFns saved = M6502Bus;

  void SetUp() override {
    std::memset(Mem, 0, sizeof Mem);
    HookCalls = 0;
    HookResult = kM6502IntNone;
    M6502Bus = {MemRead, MemWrite, CountHook};
  }
  void TearDown() override { M6502Bus = saved; }

  // Program at $0200, reset vector pointing at it, IRQ at $0300, NMI at $0380 (both hold RTI).
  void Load(std::initializer_list<uint8_t> code, int32_t period = 1000) {
    uint16_t a = 0x0200;
    for (uint8_t b : code) Mem[a++] = b;
    Mem[kM6502VecReset] = 0x00, Mem[kM6502VecReset + 1] = 0x02;
    Mem[kM6502VecIrq] = 0x00, Mem[kM6502VecIrq + 1] = 0x03;
    Mem[kM6502VecNmi] = 0x80, Mem[kM6502VecNmi + 1] = 0x03;
    Mem[0x0300] = 0x40;
    Mem[0x0380] = 0x40;
    r = M6502Regs{};
    r.ScanlinePeriod = period;
    M6502Reset(&r);
  }
  void Steps(int n) {
    for (int i = 0; i < n; i++) ASSERT_EQ(M6502Step(&r), 1);
  }
};

TEST_F(M6502Fixture, FunctionalTestImage) {
  FILE* f = std::fopen(KORVEL_TESTDATA "/6502/6502_functional_test_nodecimal.bin", "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(Mem, 1, sizeof Mem, f), sizeof Mem);
  std::fclose(f);
  r.ScanlinePeriod = 115;
  M6502Reset(&r);
  r.PC = 0x0400;
  constexpr uint32_t kBound = 100000000;
  uint16_t pc = 0;
  while (r.TotalCycles < kBound) {
    pc = r.PC;
    ASSERT_EQ(M6502Step(&r), 1);
    if (r.PC == pc) break;  // a jump or branch to itself ends the test
  }
  EXPECT_EQ(pc, 0x336D) << "failed test " << static_cast<int>(Mem[0x0200]) << " trapped at "
                        << std::hex << pc;
}

struct ArithCase { uint8_t op, a, m, carry_in, result, carry_out; };

// The 2A03 has no decimal unit: with D set, ADC ($69) and SBC ($E9) still work in binary and set
// N, V and Z from the result.
TEST_F(M6502Fixture, BinaryArithmeticWithDecimalFlag) {
  const ArithCase cases[] = {
      {0x69, 0x09, 0x09, 0, 0x12, 0}, {0x69, 0x99, 0x01, 0, 0x9A, 0}, {0x69, 0xFF, 0x01, 0, 0x00, 1},
      {0xE9, 0x10, 0x01, 1, 0x0F, 1}, {0xE9, 0x00, 0x01, 1, 0xFF, 0},
  };
  for (const ArithCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.op) << " " << int(c.a) << " " << int(c.m));
    // LDA #a; SED; SEC or CLC; the operation.
    Load({0xA9, c.a, 0xF8, uint8_t(c.carry_in ? 0x38 : 0x18), c.op, c.m});
    Steps(4);
    EXPECT_EQ(r.A, c.result);
    EXPECT_EQ(r.P & kM6502FlagC, c.carry_out);
    EXPECT_EQ(r.P & kM6502FlagZ, c.result == 0 ? kM6502FlagZ : 0);
    EXPECT_EQ(r.P & kM6502FlagN, c.result & 0x80);
    EXPECT_NE(r.P & kM6502FlagD, 0);
  }
}

// Pointer, indirect-jump and index wrap rules, each a short program ending with the value in A
// or the jump target in PC.
TEST_F(M6502Fixture, AddressingEdges) {
  // JMP ($10FF): target low from $10FF, high from $1000 (the page wraps).
  Load({0x6C, 0xFF, 0x10});
  Mem[0x10FF] = 0x34, Mem[0x1100] = 0x12, Mem[0x1000] = 0x56;
  Steps(1);
  EXPECT_EQ(r.PC, 0x5634);

  // LDA ($FF,X) with X = 0: pointer from $00FF and $0000.
  Load({0xA2, 0x00, 0xA1, 0xFF});
  Mem[0x00FF] = 0x00, Mem[0x0100] = 0x40, Mem[0x0000] = 0x30;
  Mem[0x4000] = 0xA5, Mem[0x3000] = 0x11;
  Steps(2);
  EXPECT_EQ(r.A, 0x11);

  // LDA ($FF),Y with Y = 1: the same pointer, plus Y.
  Load({0xA0, 0x01, 0xB1, 0xFF});
  Mem[0x00FF] = 0x00, Mem[0x0100] = 0x40, Mem[0x0000] = 0x30, Mem[0x3001] = 0x5A;
  Steps(2);
  EXPECT_EQ(r.A, 0x5A);

  // LDA $F0,X with X = $20 wraps to $0010; LDA $FFF0,X wraps to $0010 as well.
  Load({0xA2, 0x20, 0xB5, 0xF0, 0xAA, 0xBD, 0xF0, 0xFF});
  Mem[0x0010] = 0x20, Mem[0x0110] = 0x99;
  Steps(2);
  EXPECT_EQ(r.A, 0x20);
  Steps(2);
  EXPECT_EQ(r.A, 0x20);

  // LDX $F0,Y with Y = $20 wraps inside page 0.
  Load({0xA0, 0x20, 0xB6, 0xF0});
  Mem[0x0010] = 0x77;
  Steps(2);
  EXPECT_EQ(r.X, 0x77);
}

struct CycleCase {
  const char* name;
  std::vector<uint8_t> code;  // the last instruction is the one measured
  int32_t steps;
  uint16_t pc;          // after the measured instruction
  uint32_t base;        // base cycles of the measured instruction (both counters)
  int32_t count_delta;  // what it took from the cycle count
};

TEST_F(M6502Fixture, Cycles) {
  const CycleCase cases[] = {
      {"SLO (zp,X) is two bytes", {0x03, 0x44, 0x55}, 1, 0x0202, 8, 8},
      {"ISC abs,X is three bytes", {0xFF, 0x44, 0x55}, 1, 0x0203, 7, 7},
      {"NOP zp is two bytes", {0x04, 0x44}, 1, 0x0202, 3, 3},
      {"NOP abs,X is three bytes", {0x1C, 0x44, 0x55}, 1, 0x0203, 5, 5},
      {"unstable $8B skips its operand", {0x8B, 0x44}, 1, 0x0202, 2, 2},
      {"unstable $9B skips its operands", {0x9B, 0x44, 0x55}, 1, 0x0203, 5, 5},
      {"KIL $02 is one byte", {0x02, 0x44}, 1, 0x0201, 2, 2},
      {"branch not taken", {0x18, 0xB0, 0x10}, 2, 0x0203, 2, 2},
      {"branch taken", {0x18, 0x90, 0x10}, 2, 0x0213, 2, 3},
      {"branch taken backwards across a page", {0x18, 0x90, 0x80}, 2, 0x0183, 2, 3},
      {"abs,X across a page has no penalty", {0xA2, 0xFF, 0xBD, 0x01, 0x02}, 2, 0x0205, 4, 4},
      {"(zp),Y across a page has no penalty", {0xA0, 0xFF, 0xB1, 0x10}, 2, 0x0204, 5, 5},
      {"STA abs,X", {0x9D, 0x00, 0x30}, 1, 0x0203, 5, 5},
      {"JSR", {0x20, 0x00, 0x30}, 1, 0x3000, 6, 6},
      {"BRK", {0x00, 0x00}, 1, 0x0300, 7, 7},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    r = M6502Regs{};
    std::memset(Mem, 0, sizeof Mem);
    Load({});
    std::memcpy(&Mem[0x0200], c.code.data(), c.code.size());
    Steps(c.steps - 1);
    const uint32_t total = r.TotalCycles, take = r.CyclesSinceTake;
    const int32_t count = r.CycleCount;
    Steps(1);
    EXPECT_EQ(r.PC, c.pc);
    EXPECT_EQ(r.TotalCycles - total, c.base);
    EXPECT_EQ(r.CyclesSinceTake - take, c.base);
    EXPECT_EQ(count - r.CycleCount, c.count_delta);
  }
}

// BRK skips its padding byte, pushes P with B set, sets I and clears D; RTI comes back after the
// padding byte with bit 5 set. JSR pushes the address of its last byte; RTS adds 1.
TEST_F(M6502Fixture, BrkRtiJsrRts) {
  Load({0xF8, 0x00, 0xEA, 0xEA, 0x20, 0x00, 0x40});
  Mem[0x4000] = 0x60;
  Steps(2);
  EXPECT_EQ(r.PC, 0x0300);
  EXPECT_EQ(r.S, 0xFC);
  EXPECT_EQ(Mem[0x01FF], 0x02);
  EXPECT_EQ(Mem[0x01FE], 0x03);
  EXPECT_EQ(Mem[0x01FD], kM6502ResetP | kM6502FlagD | kM6502FlagB);
  EXPECT_EQ(r.P & (kM6502FlagI | kM6502FlagD), kM6502FlagI);
  Steps(1);  // RTI
  EXPECT_EQ(r.PC, 0x0203);
  EXPECT_EQ(r.S, 0xFF);
  EXPECT_EQ(r.P, kM6502ResetP | kM6502FlagD | kM6502FlagB);
  Steps(2);  // NOP, JSR
  EXPECT_EQ(r.PC, 0x4000);
  EXPECT_EQ(Mem[0x01FF], 0x02);
  EXPECT_EQ(Mem[0x01FE], 0x06);
  Steps(1);  // RTS
  EXPECT_EQ(r.PC, 0x0207);
  EXPECT_EQ(r.S, 0xFF);
}

// PHP pushes B and bit 5 set whatever P holds; PLP sets bit 5 of what it pulls.
TEST_F(M6502Fixture, PhpPlp) {
  Load({0xA9, 0x00, 0x48, 0x28, 0x08});
  Steps(4);
  EXPECT_EQ(r.P, kM6502FlagR);
  EXPECT_EQ(Mem[0x01FF], kM6502FlagB | kM6502FlagR);
}

// NMI: taken with I clear or set, leaves I as it was, pushes P with B clear, charges 7 cycles to
// the cycle count only. IRQ: taken only with I clear, sets I.
TEST_F(M6502Fixture, InterruptEntry) {
  Load({0x58, 0xF8, 0xEA});
  Steps(2);  // CLI, SED
  const int32_t count = r.CycleCount;
  const uint32_t total = r.TotalCycles;
  M6502Interrupt(&r, kM6502IntNmi);
  EXPECT_EQ(r.PC, 0x0380);
  EXPECT_EQ(r.P & (kM6502FlagI | kM6502FlagD), 0);
  EXPECT_EQ(Mem[0x01FD] & kM6502FlagB, 0);
  EXPECT_EQ(Mem[0x01FF], 0x02);
  EXPECT_EQ(Mem[0x01FE], 0x02);
  EXPECT_EQ(count - r.CycleCount, kM6502InterruptCycles);
  EXPECT_EQ(r.TotalCycles, total);

  Load({0x78});
  Steps(1);
  M6502Interrupt(&r, kM6502IntIrq);  // ignored while I is set
  EXPECT_EQ(r.PC, 0x0201);
  EXPECT_EQ(r.S, 0xFF);
  M6502Interrupt(&r, kM6502IntNmi);
  EXPECT_EQ(r.PC, 0x0380);
  EXPECT_NE(r.P & kM6502FlagI, 0);

  Load({0x58});
  Steps(1);
  M6502Interrupt(&r, kM6502IntIrq);
  EXPECT_EQ(r.PC, 0x0300);
  EXPECT_NE(r.P & kM6502FlagI, 0);
}

// A request raised while I is set is taken one instruction after CLI; RTI returns with I clear and
// the request still pending, so a PLP that clears I takes it again. The cycle count comes out as
// if no detour had happened, apart from the 7 cycles of each entry.
TEST_F(M6502Fixture, IrqAfterCli) {
  Load({0x58, 0xEA, 0xEA, 0x78, 0xA9, 0x00, 0x48, 0x28, 0xEA, 0xEA});
  r.IntRequest = kM6502IntIrq;
  const int32_t start = r.CycleCount;
  Steps(1);  // CLI
  EXPECT_EQ(r.PC, 0x0201);
  EXPECT_EQ(r.AfterCli, 1);
  Steps(1);  // NOP, then the IRQ
  EXPECT_EQ(r.PC, 0x0300);
  EXPECT_EQ(r.AfterCli, 0);
  EXPECT_EQ(Mem[0x01FF], 0x02);
  EXPECT_EQ(Mem[0x01FE], 0x02);
  EXPECT_EQ(start - r.CycleCount, 2 + 2 + kM6502InterruptCycles);
  Steps(1);  // RTI
  EXPECT_EQ(r.PC, 0x0202);
  EXPECT_EQ(r.P & kM6502FlagI, 0);
  EXPECT_EQ(r.IntRequest, kM6502IntIrq);
  Steps(4);  // NOP, SEI, LDA #0, PHA
  EXPECT_EQ(r.PC, 0x0207);
  Steps(1);  // PLP clears I
  EXPECT_EQ(r.AfterCli, 1);
  Steps(1);  // NOP, then the IRQ again
  EXPECT_EQ(r.PC, 0x0300);
  EXPECT_EQ(HookCalls, 0);
}

// With I set again by the instruction after CLI, the due request is not taken.
TEST_F(M6502Fixture, SeiAfterCliBlocksIrq) {
  Load({0x58, 0x78, 0xEA});
  r.IntRequest = kM6502IntIrq;
  Steps(2);
  EXPECT_EQ(r.PC, 0x0202);
  EXPECT_EQ(r.AfterCli, 0);
}

// The hook runs when the cycle count reaches 0 or below; the count restarts at the period with
// the overshoot dropped. The hook's result is taken: NMI enters the handler, quit stops the step.
TEST_F(M6502Fixture, ScanlineHook) {
  Load({0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA}, 5);
  Steps(2);
  EXPECT_EQ(HookCalls, 0);
  EXPECT_EQ(r.CycleCount, 1);
  Steps(1);
  EXPECT_EQ(HookCalls, 1);
  EXPECT_EQ(r.CycleCount, 5);
  HookResult = kM6502IntNmi;
  Steps(3);
  EXPECT_EQ(HookCalls, 2);
  EXPECT_EQ(r.PC, 0x0380);
  EXPECT_EQ(r.CycleCount, 5 - kM6502InterruptCycles);
  HookResult = kM6502IntQuit;
  EXPECT_EQ(M6502Step(&r), 0);  // RTI with the count already below 0
  EXPECT_EQ(HookCalls, 3);
}

TEST_F(M6502Fixture, TrapReport) {
  Load({0x02, 0x02});
  testing::internal::CaptureStdout();
  Steps(1);
  r.TrapReport = r.TraceFlag = 1;
  r.UserWord = 0x2A;
  Steps(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[M6502 2A] Unrecognized instruction: $02 at PC=$0201\n");
}

struct DisasmCase {
  uint8_t bytes[3];
  uint16_t address;
  const char* text;
  int32_t length;
};

TEST(M6502Disasm, Modes) {
  const DisasmCase cases[] = {
      {{0x0A, 0, 0}, 0x8000, "asl a", 1},
      {{0x60, 0, 0}, 0x8000, "rts", 1},
      {{0xA9, 0x3F, 0}, 0x8000, "lda #$3F", 2},
      {{0x8D, 0x00, 0x40}, 0x8000, "sta $4000", 3},
      {{0xA5, 0x10, 0}, 0x8000, "lda $10", 2},
      {{0xB5, 0x10, 0}, 0x8000, "lda $10,x", 2},
      {{0xB6, 0x10, 0}, 0x8000, "ldx $10,y", 2},
      {{0xBD, 0x34, 0x12}, 0x8000, "lda $1234,x", 3},
      {{0x99, 0x34, 0x12}, 0x8000, "sta $1234,y", 3},
      {{0xD0, 0xFE, 0}, 0x8010, "bne $00008010", 2},
      {{0x10, 0x10, 0}, 0xFFF0, "bpl $00000002", 2},
      {{0x01, 0x20, 0}, 0x8000, "ora ($20,x)", 2},
      {{0x91, 0x20, 0}, 0x8000, "sta ($20),y", 2},
      {{0x6C, 0xFC, 0xFF}, 0x8000, "jmp ($FFFC)", 3},
      {{0xFF, 0x12, 0x34}, 0x8000, ".db $FF\t\t; <Invalid OPcode>", 1},
  };
  for (const DisasmCase& c : cases) {
    char text[kM6502DisasmMax];
    EXPECT_EQ(M6502Disassemble(text, sizeof text, c.bytes, c.address), c.length) << c.text;
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace
