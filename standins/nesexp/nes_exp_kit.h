// Stand-ins of the FDS, MMC5 and N106 sound modules the NSF player calls (console/nes_exp.h),
// written from public descriptions of the chips: each chip's main channels at the right pitch,
// without the fine points (no FDS modulation or envelopes, no MMC5 PCM read mode or IRQ, the
// N106's channels mixed rather than time-multiplexed). Samples come at the output rate on the
// scale of the VRC6 (a full-volume square about +-19).
#pragma once
#include <cstdint>
#include <cstring>

#include "console/nes_exp.h"

extern const NesExpKit NesExpStandin;

// The shared level tables, and how often they were built (once per process).
constexpr int kNesExpLevels = 64;
extern int32_t NesExpLevel[kNesExpLevels];  // gain 0..63 as a fraction of 2^12
extern int32_t NesExpTableBuilds;
void NesExpBuildTables();

// The modules, by chip.
void FdsReset(double clock, int32_t rate);
void FdsWrite(uint16_t address, uint8_t value);
void FdsRead(uint16_t address, uint8_t pair[2]);
int32_t FdsRender();
uint8_t FdsPeek(uint16_t address);
void Mmc5Reset(double clock, int32_t rate);
void Mmc5Write(uint16_t address, uint8_t value);
void Mmc5Read(uint16_t address, uint8_t pair[2]);
int32_t Mmc5Render();
void N106Reset(double clock, int32_t rate);
void N106Write(uint16_t address, uint8_t value);
void N106Read(uint16_t address, uint8_t pair[2]);
int32_t N106Render();

// A module's reset: its record cleared and its CPU cycles per output sample from the module
// clock (the CPU clock x 12).
template <class T>
void NesExpClear(T* chip, double clock, int32_t rate) {
  std::memset(static_cast<void*>(chip), 0, sizeof *chip);
  chip->Cycles = rate > 0 && clock > 0 ? clock / 12.0 / rate : 0.0;
}
