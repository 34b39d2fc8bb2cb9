// Chip-timer mode (see chip_timer.h).
#include "engine/chip_timer.h"

#include "engine/cfg.h"
#include "engine/fifo.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "korvel/fpu.h"
#include "output/snd_ports.h"

namespace {

// OPM engines (DLLLtype) that can call back.
constexpr int32_t kEngineX68Sound = 1, kEngineCore = 2, kEngineCoreStatus = 5, kEngineDriver = 6;
constexpr int32_t kNoEngine = -1;
int32_t AttachedEngine = kNoEngine;  // DLLLtype the callback was handed to
int32_t AttachedFamily = kNoEngine;  // and the chip family it was handed to

// The OPN families whose own core (DLLLtype 2) calls back from its timers.
bool OpnFamily(int32_t family) { return family == kFamilyGym || family == kFamilyS98; }

// Hands the callback (or null) to the engine of type engine playing family.
void Hand(int32_t family, int32_t engine, void(KORVEL_CDECL* tick)()) {
  if (OpnFamily(family)) {
    if (engine == kEngineCore && SndSources.OpnSetTick) SndSources.OpnSetTick(family, tick);
    return;
  }
  switch (engine) {
    case kEngineX68Sound:
      if (X68Sound.OpmInt) X68Sound.OpmInt(tick);
      break;
    case kEngineCore:
    case kEngineCoreStatus:
      if (SndSources.OpmCoreSetIrq) SndSources.OpmCoreSetIrq(0, tick);
      break;
    case kEngineDriver:
      if (SndSources.OpmDrvSetIrq) SndSources.OpmDrvSetIrq(0, tick);
      break;
    default: break;
  }
}

}  // namespace

bool ChipTimerWanted() {
  if (Y36 != 0) return false;
  if (OpnFamily(ChipFamily)) return DLLLtype == kEngineCore && SndSources.OpnSetTick != nullptr;
  if (ChipFamily != kFamilyOpm) return false;
  switch (DLLLtype) {
    case kEngineX68Sound: return X68Sound.OpmInt != nullptr;
    case kEngineCore:
    case kEngineCoreStatus: return SndSources.OpmCoreSetIrq != nullptr;
    case kEngineDriver: return SndSources.OpmDrvSetIrq != nullptr;
    default: return false;
  }
}

void ChipTimerAttach() {
  Hand(ChipFamily, DLLLtype, PlayEngineTickCallback);
  AttachedEngine = DLLLtype;
  AttachedFamily = ChipFamily;
  if (void (*refresh)() = CurrentPlayer().RefreshTimers) refresh();
}

// The engine that got the callback is remembered: a reload may have changed DLLLtype and the
// song's family since.
void ChipTimerDetach() {
  if (AttachedEngine == kNoEngine) return;
  Hand(AttachedFamily, AttachedEngine, nullptr);
  AttachedEngine = AttachedFamily = kNoEngine;
}

void KORVEL_CDECL PlayEngineTickCallback() { PlayEngineTick(); }

void PlayEngineTick() {
  Fpu24ZeroScope fpu;
  RenderCounter.fetch_add(1);
  const uint32_t t = static_cast<uint32_t>(StreamClock / 10000);
  TickDispatch(t);
  DisplayRingStamp(t);
  StreamClock += SongWork ? SongWork->TickPeriod : 0;
}
