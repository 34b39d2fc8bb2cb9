// OPM write router: every YM2151 register write of the X68000 players goes through OpmWriteFn.
// Behind it sits the engine that DLLLtype selects (the outside x68opmemu or X68Sound library, the
// engine's own YM2151 core through the render engine's register path, or the OPM.cpp driver);
// after a write that reaches an engine-rendered chip the family's ChipHookTable entry runs.
#pragma once
#include <cstdint>

using OpmWriteFnT = void (*)(int32_t reg, int32_t data);

// DLLLtype values (the OPM engine).
enum : int32_t {
  kOpmEngineOpmEmu = 0, kOpmEngineX68Sound = 1, kOpmEngineCore = 2, kOpmEngineCoreStatus = 5,
  kOpmEngineDriver = 6,
};

extern OpmWriteFnT OpmWriteFn;        // the writer, or the monitor wrapper (tuning, register log)
extern OpmWriteFnT OpmEngineWriteFn;  // the chosen engine's plain writer

// Seams: the render engine's register write (chip, register, data), the OPM.cpp driver's write,
// the tuning remap (hands the possibly remapped pair on) and the register log.
extern void (*OpmSndRegWriteFn)(int32_t chip, int32_t reg, int32_t data);
extern void (*OpmDrvWriteFn)(int32_t chip, int32_t reg, int32_t data);
extern void (*OpmTuneWriteFn)(int32_t reg, int32_t data, OpmWriteFnT next);
extern void (*OpmLogWriteFn)(int32_t reg, int32_t data);
extern int (*OpmLogActiveFn)();

// Late-binding writer: chooses by the current DLLLtype on every call.
void OpmRouteWrite(int32_t reg, int32_t data);
void OpmRouteSelect(int32_t engine);
void OpmRouteMonitor(int32_t mode);
