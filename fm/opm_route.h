// OPM write router: every YM2151 register write of the X68000 players goes through OpmWriteFn.
#pragma once
#include <cstdint>

using OpmWriteFnT = void (*)(int32_t reg, int32_t data);

extern OpmWriteFnT OpmWriteFn;        // the writer, or the monitor wrapper (tuning, register log)
extern OpmWriteFnT OpmEngineWriteFn;  // the chosen engine's plain writer

// Late-binding writer: chooses by the current DLLLtype on every call.
void OpmRouteWrite(int32_t reg, int32_t data);
