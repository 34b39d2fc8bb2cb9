// SPC700 interpreter: the SNES sound unit's 8-bit processor as a table of 256 routines, one per
// opcode, each executing one whole instruction. Registers and the unpacked flag holders live in a
// plain record (SpcCpuState) that the machine record owns; the processor reaches its 64 KB RAM
// directly and the I/O registers through two hooks that the I/O unit fills (flat RAM by default).
#pragma once
#include <cstdint>

// PSW   N V P B H I Z C
//       x-------  N negative        (kept in the zero/negative holder while running)
//       -x------  V overflow        (kept in the overflow byte)
//       --x-----  P direct page 1   (0x100) / 0 (0x000)
//       ---x----  B break
//       ----x---  H half carry
//       -----x--  I interrupt enable
//       ------x-  Z zero            (kept in the zero/negative holder)
//       -------x  C carry           (kept in the carry byte)
constexpr uint8_t kSpcFlagN = 0x80;
constexpr uint8_t kSpcFlagV = 0x40;
constexpr uint8_t kSpcFlagP = 0x20;
constexpr uint8_t kSpcFlagB = 0x10;
constexpr uint8_t kSpcFlagH = 0x08;
constexpr uint8_t kSpcFlagI = 0x04;
constexpr uint8_t kSpcFlagZ = 0x02;
constexpr uint8_t kSpcFlagC = 0x01;
constexpr uint8_t kSpcPswKept = 0x3C;  // P B H I live in the PSW byte itself

// Address map seen by the processor
//   0000-00EF  RAM (direct page 0)
//   00F0-00FF  I/O registers: reads and writes go to the hooks (direct page 0 and absolute only)
//   0100-01FF  RAM (direct page 1, stack)
//   0200-FFBF  RAM
//   FFC0-FFFF  boot ROM while mapped (shown in RAM); absolute writes go to the write hook,
//              the 64 bytes beneath the ROM are the extra RAM (TCALL and BRK vectors)
// Operand bytes, stack bytes and the pointer bytes of (dp+X) and (dp)+Y come from RAM directly.
constexpr int32_t kSpcRamSize = 0x10000;
constexpr int32_t kSpcExtraRamSize = 64;
constexpr uint16_t kSpcIoBase = 0x00F0;
constexpr uint16_t kSpcRomBase = 0xFFC0;
constexpr uint16_t kSpcStackPage = 0x0100;
constexpr uint16_t kSpcResetVector = 0xFFFE;
constexpr uint16_t kSpcTcallVector = 0xFFDE;  // TCALL n: word at 0xFFDE - 2n
constexpr uint16_t kSpcBrkVector = 0xFFDE;   // BRK shares TCALL 0's vector
constexpr uint16_t kSpcPcallBase = 0xFF00;
constexpr int32_t kSpcOpcodes = 256;

// Processor record: registers, the unpacked flags and the step counter. Pointer-free, so the
// machine record that holds it can be copied whole.
//
// The zero/negative holder keeps an 8-bit result as it is (Z = low byte 0, N = bit 7). A PSW with
// N and Z both set, which no result gives but POP PSW and a restore can, is held as 0x8000: low
// byte 0 and bit 15 set. So every PSW survives an unpack and a pack.
struct SpcCpuState {
  int32_t StepCounter;  // cycle units
  int32_t OneCycle;     // one-cycle multiplier (1)
  int32_t TwoCycles;    // added by a taken conditional branch
  uint16_t DpBase;      // 0x000 or 0x100, follows P
  uint16_t Nz;          // Z = (Nz & 0xFF) == 0; N = Nz & 0x8080
  uint8_t Carry;        // 0 or 1
  uint8_t Overflow;     // 0 or 1
  uint8_t Halted;       // SLEEP or STOP ran: no instruction until reset or restore
  uint8_t Psw;          // packed; P B H I are live here
  uint8_t A;
  uint8_t Y;
  uint8_t X;
  uint8_t Sp;
  uint16_t Pc;
};
constexpr int32_t kSpcHaltedCycles = 2;  // what each execute of a halted processor spends

// Base SPC700 cycles per opcode (row = high nibble).
extern const uint8_t SpcCycles[kSpcOpcodes];
// The step's cycle table: SpcCycles x the one-cycle multiplier (built by SpcCpuSetMultiplier).
extern int32_t SpcStepCycles[kSpcOpcodes];

using SpcOpFn = void (*)();
extern const SpcOpFn SpcOpTable[kSpcOpcodes];

// I/O hooks: reads of 0x00F0-0x00FF, writes of 0x00F0-0x00FF and absolute writes of 0xFFC0-0xFFFF.
using SpcIoReadFn = uint8_t (*)(uint16_t address);
using SpcIoWriteFn = void (*)(uint16_t address, uint8_t value);
extern SpcIoReadFn SpcIoRead;
extern SpcIoWriteFn SpcIoWrite;

// The processor being run, its RAM (64 KB) and the extra RAM (64 bytes beneath the boot ROM).
extern SpcCpuState* SpcCpu;
extern uint8_t* SpcRam;
extern uint8_t* SpcExtraRam;

// Points the processor at a record and RAM; extra RAM null = RAM 0xFFC0 (a flat machine). Installs
// the flat hooks; the I/O unit replaces them afterwards.
void SpcCpuAttach(SpcCpuState* cpu, uint8_t* ram, uint8_t* extraRam);
// Step cycle table and two-cycle value from the multiplier.
void SpcCpuSetMultiplier(int32_t oneCycle);
// Processor part of the machine reset: registers cleared, SP 0xFF, Z clear, page 0, not halted,
// PC from 0xFFFE.
void SpcCpuReset();
// Runs one instruction at PC: adds its cycles to the step counter and calls its routine. A halted
// processor runs nothing and spends kSpcHaltedCycles.
void SpcCpuExecute();
// PSW from the flag holders, and the holders (and direct page) from PSW. Unpacking also clears the
// halt (a restore).
uint8_t SpcPackPsw();
void SpcUnpackPsw(uint8_t psw);

// Memory accessors of the routines (I/O addresses go to the hooks).
uint8_t SpcReadDirect(uint8_t offset);
void SpcWriteDirect(uint8_t value, uint8_t offset);
uint8_t SpcReadAbsolute(uint16_t address);
void SpcWriteAbsolute(uint16_t address, uint8_t value);
