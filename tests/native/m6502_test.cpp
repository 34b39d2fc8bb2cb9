// 6502 interpreter: the functional conformance image run in place, then small programs for the
// rules the image does not reach (decimal mode, pointer and JMP indirect edges, cycles, the BRK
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

}  // namespace
