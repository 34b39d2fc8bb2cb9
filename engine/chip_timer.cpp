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

// Hands the callback (or null) to the OPM-family engine of type engine.
void Hand(int32_t engine, void(KORVEL_CDECL* tick)()) {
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
  if (Y36 != 0 || ChipFamily != kFamilyOpm) return false;
  switch (DLLLtype) {
    case kEngineX68Sound: return X68Sound.OpmInt != nullptr;
    case kEngineCore:
    case kEngineCoreStatus: return SndSources.OpmCoreSetIrq != nullptr;
    case kEngineDriver: return SndSources.OpmDrvSetIrq != nullptr;
    default: return false;
  }
}

void ChipTimerAttach() {
  Hand(DLLLtype, PlayEngineTickCallback);
  AttachedEngine = DLLLtype;
  if (void (*refresh)() = CurrentPlayer().RefreshTimers) refresh();
}

// The engine that got the callback is remembered: a reload may have changed DLLLtype since.
void ChipTimerDetach() {
  if (AttachedEngine == kNoEngine) return;
  Hand(AttachedEngine, nullptr);
  AttachedEngine = kNoEngine;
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
