// NES machine around the NSF player's 6502: the CPU memory map (RAM, WRAM, banked ROM), a small
// PPU with vertical blank, sprite-0 hit and NMI, OAM DMA, pads that read 0, the NSF bank
// registers, and the routing of APU and expansion-chip addresses. All its state lives in the
// player's NsfWork (console/nsf.h); it fills M6502Bus.
//
// CPU map                           PPU registers
//   $0000-$1FFF RAM, 2 KB mirrored    $2000 control  -x------ NMI at sprite-0 hit
//   $2000-$2007 PPU                                  x------- NMI at vertical blank
//   $4000-$4013, $4015 APU                           -----x-- VRAM step 32 (else 1)
//   $4014 OAM DMA, $4016/$4017 pads   $2001 mask     ---x---- sprite-0 hit enabled
//   $5FF6-$5FFF bank registers        $2002 status   x------- vertical blank
//   $6000-$7FFF WRAM                                 -x------ sprite-0 hit
//   $8000-$FFFF banked ROM            $2003-$2007 OAM address and data, scroll, VRAM address, data
#pragma once
#include <cstdint>

#include "console/m6502.h"

uint8_t NesCpuRead(uint16_t address);
void NesCpuWrite(uint16_t address, uint8_t value);
void NesBusWrite(uint16_t address, uint8_t value);
void NesResetCpu(M6502Regs* regs);
int32_t NesScanline(M6502Regs* regs);
// Runs the CPU for budget cycles; 1 when the routine the player entered returned.
int32_t NsfRunCycles(uint32_t budget);
// Points M6502Bus at the NES machine.
void NesInstallBus();
