// Chip-timer mode (see chip_timer.h).
#include "engine/chip_timer.h"

#include "engine/cfg.h"
#include "engine/fifo.h"
#include "engine/play.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/mdx.h"
#include "fm/opm_route.h"
#include "korvel/fpu.h"
#include "output/snd_ports.h"

namespace {

constexpr int32_t kNoEngine = -1;
int32_t AttachedEngine = kNoEngine;  // DLLLtype the callback was handed to

// Hands the callback (or null) to the OPM-family engine of type engine.
void Hand(int32_t engine, void(KORVEL_CDECL* tick)()) {
  switch (engine) {
    case kOpmEngineX68Sound:
      if (X68Sound.OpmInt) X68Sound.OpmInt(tick);
      break;
    case kOpmEngineCore:
    case kOpmEngineCoreStatus:
      if (SndSources.OpmCoreSetIrq) SndSources.OpmCoreSetIrq(0, tick);
      break;
    case kOpmEngineDriver:
      if (SndSources.OpmDrvSetIrq) SndSources.OpmDrvSetIrq(0, tick);
      break;
    default: break;
  }
}

}  // namespace

bool ChipTimerWanted() {
  if (Y36 != 0 || ChipFamily != kFamilyOpm) return false;
  switch (DLLLtype) {
    case kOpmEngineX68Sound: return X68Sound.OpmInt != nullptr;
    case kOpmEngineCore:
    case kOpmEngineCoreStatus: return SndSources.OpmCoreSetIrq != nullptr;
    case kOpmEngineDriver: return SndSources.OpmDrvSetIrq != nullptr;
    default: return false;
  }
}

void ChipTimerAttach() {
  Hand(DLLLtype, PlayEngineTickCallback);
  AttachedEngine = DLLLtype;
  MdxRefreshTimers();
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
