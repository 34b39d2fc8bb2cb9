// Unit connections that need no platform (see engine_ports.h).
#include "engine/engine_ports.h"

#include "engine/fifo.h"
#include "engine/playback.h"
#include "engine/tick.h"
#include "fm/opm_drv.h"
#include "fm/opm_route.h"
#include "fm/opm_tune.h"
#include "fm/ym2151.h"
#include "output/capture.h"
#include "output/resamp.h"
#include "output/snd_engine.h"
#include "output/snd_ports.h"

namespace {

void CoreInit(int32_t, int32_t clock, int32_t rate) { OpmCoreInit(1, clock, rate); }
void CoreRender(int32_t chip, int16_t** out, int32_t frames) {
  OpmCoreRender(chip, reinterpret_cast<uint32_t*>(*out), frames);
}
void CoreWrite(int32_t chip, int32_t reg, int32_t value) { OpmCoreWrite(chip, reg, value); }
void CoreSetVolume(int32_t chip, float left, float right) { OpmCoreSetVolume(chip, left, right); }
// The core raises its interrupt when a timer flag goes up. The handler resets the flags first, as
// the X68000's timer interrupt routine does, so that the next overflow raises it again; the
// song's own writes of the tick follow the reset in the core's register queue.
void (*CoreTick)();
void CoreIrq(int32_t) {
  if (OpmCores && OpmCoreCount > 0) {
    const OpmCoreInstance& c = OpmCores[0];
    OpmCoreWrite(0, 0x14, (c.Csm << 7) | 0x30 | (c.IrqEnable << 2) | (c.TimerBRun << 1) | c.TimerARun);
  }
  if (CoreTick) CoreTick();
}
void CoreSetIrq(int32_t chip, void (*tick)()) {
  CoreTick = tick;
  OpmCoreSetIrq(chip, tick ? CoreIrq : nullptr);
}
void DrvCreate(int32_t count, int32_t clock, int32_t rate, int32_t tick, int32_t flags) {
  OpmDrvCreate(count, clock, rate, tick, flags);
}
void DrvRender(int32_t chip, int16_t* out, int32_t frames) {
  OpmDrvRender(chip, reinterpret_cast<uint32_t*>(out), frames);
}
void CaptureWrite(const int16_t* data, uint32_t bytes) {
  WavCaptureWrite(data, static_cast<int32_t>(bytes));
}
int DispatchTick(uint32_t ms) { return TickDispatch(ms); }

}  // namespace

void EnginePortsInstall() {
  PlayerTableInstall();
  ResampInstallPorts();
  SndSources.OpmCoreInit = CoreInit;
  SndSources.OpmCoreSetClock = OpmCoreSetClock;
  SndSources.OpmCoreRender = CoreRender;
  SndSources.OpmCoreWrite = CoreWrite;
  SndSources.OpmCoreFree = OpmCoreFree;
  SndSources.OpmCoreSetVolume = CoreSetVolume;
  SndSources.OpmCoreResetLevel = OpmCoreResetLevel;
  SndSources.OpmCoreSetIrq = CoreSetIrq;
  SndSources.OpmDrvCreate = DrvCreate;
  SndSources.OpmDrvRender = DrvRender;
  SndSources.OpmDrvWrite = OpmDrvWrite;
  SndSources.OpmDrvDestroy = OpmDrvDestroy;
  SndSources.OpmDrvSetIrq = OpmDrvSetIrq;
  SndCaptureWrite = CaptureWrite;
  StreamTickFn = DispatchTick;
  OpmSndRegWriteFn = SndRegWrite;
  // The driver's writes take the render engine's path too: queued while a block renders.
  OpmDrvWriteFn = SndRegWrite;
  OpmTuneInstall();
}
