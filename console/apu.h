// The 2A03 APU and the auxiliary APU as the NSF player reaches them: register writes and status
// reads from the bus, reset, timing and the mono render. The routines here are silent
// placeholders that keep the register traffic's shape; the APU unit replaces their bodies.
#pragma once
#include <cstdint>

// APU mode flags (the word the NSF player saves around a seek)
//   bit 4 0x10  seek replay in progress
//   bit 2 0x04  Sunsoft 5B present
//   bit 1 0x02  output silenced
extern uint32_t ApuModeFlags;

// The render engine's start: the APU's rate and the output rate (false: no APU).
bool ApuInit(double clockRate, int32_t rate);
void ApuWrite(uint32_t address, uint32_t value);
uint8_t ApuReadStatus(uint32_t address);
void ApuReset();
void ApuSetTiming(int32_t apuRate, int32_t outputRate, double cpuClock);
void ApuRender(int16_t* out, int32_t count);
void ApuFreeBuffers();

// The auxiliary APU (output engine type 5): register offsets from $4000.
void ApuAuxInit(int32_t chips, int32_t clock, int32_t rate);
void ApuAuxWrite(int32_t chip, uint32_t reg, uint32_t value);
uint8_t ApuAuxRead(int32_t chip, uint32_t reg);
void ApuAuxRender(int32_t chip, int32_t count, int16_t* out);
