// Unit connections that need no platform (see engine_ports.h).
#include "engine/engine_ports.h"

#include "engine/cfg.h"
#include "engine/fifo.h"
#include "engine/playback.h"
#include "engine/tick.h"
#include "output/capture.h"
#include "output/filter.h"
#include "output/postfilt.h"
#include "output/resamp.h"
#include "output/snd_engine.h"
#include "output/snd_ports.h"

namespace {

// Fills the routine pointers through which the engine's units call each other. The two small
// adapters only fit existing functions to the pointer types, here by turning the unsigned byte
// count into a signed one.
void CaptureWrite(const int16_t* data, uint32_t bytes) {
  WavCaptureWrite(data, static_cast<int32_t>(bytes));
}
int DispatchTick(uint32_t ms) { return TickDispatch(ms); }

}  // namespace

// Needed before streaming: while StreamTickFn is null, PlayStreamRender advances past ticks
// without dispatching them.
void EnginePortsInstall() {
  PlayerTableInstall();
  ResampInstallPorts();
  ChipPortsInstall();
  FiltInstallPorts();
  PostFiltInstallPorts();
  SndCaptureWrite = CaptureWrite;
  StreamTickFn = DispatchTick;
  CfgResampleFactorFn = CfgResampleFactor;
  CfgLoadDataFileFn = CfgLoadDataFile;
}
