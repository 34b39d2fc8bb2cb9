// OPM write router (see opm_route.h).
#include "fm/opm_route.h"

#include "engine/cfg.h"
#include "engine/play.h"
#include "output/outside_opm.h"

// Hands a register write to an engine's writer, if wanted through tuning and a log first.
// OpmWriteFn is the entry: it holds a plain writer or MonitorWrite, whose path is tuning,
// LogAndWrite, then OpmEngineWriteFn. The five function pointers declared here may be null and are
// then passed over. RegWritesSuspended is tested in the plain writers, so tuning and log still see
// suspended writes.
void (*OpmSndRegWriteFn)(int32_t, int32_t, int32_t);
void (*OpmDrvWriteFn)(int32_t, int32_t, int32_t);
void (*OpmTuneWriteFn)(int32_t, int32_t, OpmWriteFnT);
void (*OpmLogWriteFn)(int32_t, int32_t);
int (*OpmLogActiveFn)();

namespace {

void WriteOpmEmu(int32_t reg, int32_t data) {
  if (RegWritesSuspended) return;
  if (X68OpmEmu.Y) X68OpmEmu.Y(reg & 0xFF, data & 0xFF);
}

void WriteX68Sound(int32_t reg, int32_t data) {
  if (RegWritesSuspended) return;
  if (X68Sound.OpmReg && X68Sound.OpmPoke) {
    X68Sound.OpmReg(reg);
    X68Sound.OpmPoke(data);
  }
  ChipHookTable[1](reg, data);
}

void CallFamilyHook(int32_t reg, int32_t data) {
  if (ChipFamily >= 0 && ChipFamily < kChipHookCount) ChipHookTable[ChipFamily](reg, data);
}

void WriteCore(int32_t reg, int32_t data) {
  if (RegWritesSuspended) return;
  if (OpmSndRegWriteFn) OpmSndRegWriteFn(0, reg, data);
  CallFamilyHook(reg, data);
}

void WriteDriver(int32_t reg, int32_t data) {
  if (RegWritesSuspended) return;
  if (OpmDrvWriteFn) OpmDrvWriteFn(0, reg, data);
  CallFamilyHook(reg, data);
}

OpmWriteFnT WriterFor(int32_t engine) {
  switch (engine) {
    case kOpmEngineOpmEmu: return WriteOpmEmu;
    case kOpmEngineX68Sound: return WriteX68Sound;
    case kOpmEngineCore: case kOpmEngineCoreStatus: return WriteCore;
    case kOpmEngineDriver: return WriteDriver;
    // An unknown engine makes OpmRouteWrite drop the write and OpmRouteSelect keep the writer it
    // had.
    default: return nullptr;
  }
}

void LogAndWrite(int32_t reg, int32_t data) {
  if (OpmLogWriteFn) OpmLogWriteFn(reg, data);
  OpmEngineWriteFn(reg, data);
}

// Tuning remap, then the register log, then the engine writer.
void MonitorWrite(int32_t reg, int32_t data) {
  if (OpmTuneWriteFn) OpmTuneWriteFn(reg, data, LogAndWrite);
  else LogAndWrite(reg, data);
}

}  // namespace

void OpmRouteWrite(int32_t reg, int32_t data) {
  if (OpmWriteFnT w = WriterFor(DLLLtype)) w(reg, data);
}

OpmWriteFnT OpmWriteFn = OpmRouteWrite;
OpmWriteFnT OpmEngineWriteFn = OpmRouteWrite;

void OpmRouteSelect(int32_t engine) {
  if (OpmWriteFnT w = WriterFor(engine)) OpmEngineWriteFn = w;
  if (OpmLogActiveFn && OpmLogActiveFn()) OpmWriteFn = MonitorWrite;
}

// Mode 0 copies the present engine writer, so it belongs after OpmRouteSelect; modes other than 0
// and 1 change nothing.
void OpmRouteMonitor(int32_t mode) {
  if (mode == 1) OpmWriteFn = MonitorWrite;
  else if (mode == 0) OpmWriteFn = OpmEngineWriteFn;
}
