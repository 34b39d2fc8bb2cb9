// NES expansion sound of the NSF player: the dispatch of expansion-chip writes, reads and samples
// to the chips that header byte 123 names, the Konami VRC6 (two pulses and a sawtooth) and the
// Sunsoft 5B on the engine's YM2149 core. The FDS, MMC5 and N106 come from outside modules
// reached through NsfExpKit (stand-ins here). VRC7 is not played. Relies on the APU
// (console/apu.h) for the cycles per output sample and the mode flags, and on the PSG core.
//
// VRC6 ($9000 pulse 1, $A000 pulse 2, $B000 saw; $D000-$F000 alias them, the group being
// address & $B000; an address with low bits 3 sets the channel's step counter)
//   +0 pulse: m ddd vvvv  mode, duty, volume      saw: --rrrrrr  accumulator rate
//   +1 period low                                  +2 e --- pppp  enable, period high
// Sunsoft 5B: $C000 register latch, $E000 data (the YM2149's registers).
#pragma once
#include <cstdint>

#include "fm/psg.h"

// One outside expansion module: reset(clock, output rate) clears the chip; write ignores the
// addresses that are not the chip's; read claims only the chip's readable addresses (pair[0]
// nonzero, the value in pair[1]); render gives the next sample at the output rate.
struct NesExpModule {
  void (*Reset)(double clock, int32_t rate);
  void (*Write)(uint16_t address, uint8_t value);
  void (*Read)(uint16_t address, uint8_t pair[2]);
  int32_t (*Render)();
};
struct NesExpKit {
  NesExpModule Fds, Mmc5, N106;
  void (*BuildTables)();            // the modules' shared logarithmic tables
  uint8_t (*FdsPeek)(uint16_t a);   // the FDS's stored bytes, $4040-$40AF
};
// Filled by the registration; null: the three chips are absent.
extern const NesExpKit* NsfExpKit;

constexpr uint8_t kNsfChipVrc6 = 0x01, kNsfChipVrc7 = 0x02, kNsfChipMmc5 = 0x08,
                  kNsfChipN106 = 0x10;

// ---- dispatch ----
uint32_t NsfInitExpansion();
void NsfExpansionWrite(uint16_t address, uint8_t value);
int32_t NsfExpansionRead(uint16_t address, uint8_t* value);  // 1 when a chip claimed it
int32_t NsfExpansionMix();
uint8_t ApuFdsPeek(uint16_t address);
// The modules' tables, built at the first call only.
void NsfExpBuildTables();

// ---- VRC6 ----
struct Vrc6Channel {
  float Phase;
  uint8_t Reg[3];
  uint8_t Step;
};
struct Vrc6State {
  Vrc6Channel Ch[3];
  int32_t SawAcc;
  float PhaseStep;  // CPU cycles per output sample
};
extern Vrc6State Vrc6;
void Vrc6Reset();
void Vrc6Write(uint16_t address, uint8_t value);
int32_t Vrc6Render();

// ---- Sunsoft 5B ----
extern PsgChip Ym2149Exp;
void Ym2149ExpInit(double clock2, int32_t rate, int32_t internalRate);
void Ym2149ExpWrite(uint16_t address, uint8_t value);
void Ym2149ExpRead(uint16_t address, uint8_t pair[2]);
int32_t Ym2149ExpRender();
void Ym2149ExpFree();
