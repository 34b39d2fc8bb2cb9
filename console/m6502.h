// 6502 CPU of the NSF player: an interpreter of the NMOS 6502 documented instruction set, one
// instruction per M6502Step, with base-cycle counting, a periodic hook every scanline, NMI and IRQ
// entry, and a one-line disassembler. Every memory access, zero page and stack included, goes
// through M6502Bus, which the NES machine fills (open bus and no hook until then).
#pragma once
#include <cstddef>
#include <cstdint>

// Status register P
//   bit  7 N  negative        3 D  decimal (kept, but ADC/SBC stay binary on the 2A03)
//        6 V  overflow        2 I  IRQ disable
//        5 -  set by PLP/RTI  1 Z  zero
//        4 B  break           0 C  carry
constexpr uint8_t kM6502FlagC = 0x01;
constexpr uint8_t kM6502FlagZ = 0x02;
constexpr uint8_t kM6502FlagI = 0x04;
constexpr uint8_t kM6502FlagD = 0x08;
constexpr uint8_t kM6502FlagB = 0x10;
constexpr uint8_t kM6502FlagR = 0x20;
constexpr uint8_t kM6502FlagV = 0x40;
constexpr uint8_t kM6502FlagN = 0x80;

// Vectors and the stack page.
constexpr uint16_t kM6502VecNmi = 0xFFFA;
constexpr uint16_t kM6502VecReset = 0xFFFC;
constexpr uint16_t kM6502VecIrq = 0xFFFE;
constexpr uint16_t kM6502StackPage = 0x0100;

// Interrupt kinds (interrupt request, hook results).
enum : int32_t { kM6502IntNone = 0, kM6502IntIrq = 1, kM6502IntNmi = 2, kM6502IntQuit = 3 };

constexpr uint8_t kM6502ResetP = 0x22;
constexpr int32_t kM6502InterruptCycles = 7;
constexpr size_t kM6502DisasmMax = 32;  // room for the longest line and its NUL

struct M6502Regs {
  uint8_t A;
  uint8_t P;
  uint8_t X, Y;
  uint8_t S;                 // the stack is page $01
  uint16_t PC;
  int32_t ScanlinePeriod;    // cycles between two hook calls
  int32_t CycleCount;        // cycles left before the next hook call
  uint8_t IntRequest;        // pending interrupt kind: none, IRQ or NMI
  uint8_t AfterCli;          // an IRQ is due after the next instruction
  int32_t BackupCount;       // cycle count saved while AfterCli is set
  int32_t UserWord;          // printed by the trap report
  uint8_t TrapReport;        // an unrecognised opcode prints a report line
  uint8_t TraceFlag;         // set together with TrapReport; no other effect
  uint32_t CyclesSinceTake;  // base cycles since the APU last took them
  uint32_t TotalCycles;      // base cycles since the song start
};

// The CPU's bus: the NES machine's read and write of any address, and its scanline hook (called
// when the cycle count runs out; returns the interrupt kind to take, or quit to stop the CPU).
struct M6502BusFns {
  uint8_t (*Read)(uint16_t address);
  void (*Write)(uint16_t address, uint8_t value);
  int32_t (*Scanline)(M6502Regs* regs);
};
extern M6502BusFns M6502Bus;

// Base cycles by opcode; a taken branch adds 1 to the cycle count only.
extern const uint8_t kM6502Cycles[256];

void M6502Reset(M6502Regs* regs);
void M6502Interrupt(M6502Regs* regs, int32_t kind);
int32_t M6502Step(M6502Regs* regs);  // 1, or 0 when the hook returned quit
// One line of disassembly of the instruction at bytes (at least 3 readable) located at address;
// returns the instruction length 1-3.
int32_t M6502Disassemble(char* text, size_t size, const uint8_t* bytes, uint16_t address);
