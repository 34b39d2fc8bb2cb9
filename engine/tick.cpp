// Tick dispatch and tick drivers (see tick.h).
#include "engine/tick.h"

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "fm/opm_route.h"
#include "output/snd_engine.h"

namespace {
uint64_t NoCounter() { return 0; }
uint32_t NoTicks() { return 0; }
void NoClose() {}
int NoTitle() { return 0; }
void Pump(int32_t frames) { SndPump(frames); }
const uint8_t* NoImage() { return nullptr; }

bool HoldRunning;
uint32_t HoldEndMs;
}  // namespace

uint64_t (*SeqReadCounter)() = NoCounter;
uint32_t (*SeqTickCount)() = NoTicks;
void (*PlayPostCloseFn)() = NoClose;
int (*SongHasTitleFn)() = NoTitle;
void (*SndPumpFn)(int32_t) = Pump;
void (*SeekToMsFn)(int64_t);
const uint8_t* (*OpmImageFn)() = NoImage;

uint32_t TickCounter;
int32_t CatchUpAllowance = -5;
int32_t WriteTimedCarry;
int32_t TickRenderRate = 44100;
volatile bool TimersKilled;
std::atomic<int32_t> TimerInFlight;
SeqClockRec SeqClock;
SeqPacingRec SeqPacing;
int32_t ABStartMs, ABEndMs;
bool ABJumpRequested;
int32_t TickHoldRequestMs;

uint8_t PanCopies[8];
bool PausedOutput;

void TickResetForStart() {
  WriteTimedCarry = 0;
  CatchUpAllowance = -5;
  ABStartMs = ABEndMs = 0;
  ABJumpRequested = false;
  HoldRunning = false;
  TickHoldRequestMs = 0;
  PausedOutput = false;
}

void PlayPostClose() {
  PlayActive = false;
  PlayPostCloseFn();
}

uint32_t PlaySeqCatchUp() {
  RenderCounter++;
  uint32_t period = SongWork ? SongWork->TickPeriod : 0;
  uint64_t reading = SeqReadCounter();
  if (reading < SeqClock.Last) {  // the clock went back: restart from one tick's worth
    SeqClock.Accumulated = 0;
    SeqClock.Last = 0;
    reading = SeqClock.UnitNs100 > 0 ? static_cast<uint64_t>(period / SeqClock.UnitNs100) : 0;
  }
  SeqClock.Accumulated += static_cast<double>(reading - SeqClock.Last);
  SeqClock.Last = reading;
  double unitsPerTick = SeqClock.UnitNs100 > 0 ? period / SeqClock.UnitNs100 : 0;
  uint32_t delay = 1;
  if (unitsPerTick > 0 && SeqClock.Accumulated >= unitsPerTick) {
    uint32_t now = SeqTickCount();
    int32_t k = CatchUpAllowance < 0 ? CatchUpAllowance : 0;
    while (SeqClock.Accumulated >= unitsPerTick) {
      if (k <= CatchUpAllowance) TickDispatch(now);
      SeqClock.Accumulated -= unitsPerTick;
      k++;
    }
    if (k <= CatchUpAllowance) {
      int32_t d = static_cast<int32_t>(period / 10000) - 2;
      delay = d < 1 ? 1 : static_cast<uint32_t>(d);
    }
  }
  if (CatchUpAllowance < 5) CatchUpAllowance++;
  return delay;
}

void PlayPacingInit(SeqPacingRec* r, int32_t periodMs) {
  r->StartUpCount = 5;
  r->LateCount = 0;
  r->PrevTickMs = 0;
  r->NextDelayMs = periodMs;
  r->Carry = 0;
}

int32_t PlayPacingStep(SeqPacingRec* r, uint32_t now, const uint32_t* period, int (*tick)(uint32_t)) {
  for (int guard = 0; guard < 64; guard++) {
    tick(now);
    uint32_t t = SeqTickCount();
    int32_t interval = static_cast<int32_t>(t - r->PrevTickMs);
    r->PrevTickMs = t;
    uint32_t total = r->Carry + *period;
    r->NextDelayMs = r->NextDelayMs - interval + static_cast<int32_t>(total / 10000);
    r->Carry = total % 10000;
    if (r->NextDelayMs > 0) break;
    if (r->LateCount >= 2) {
      r->NextDelayMs = 1;
      break;
    }
    r->LateCount++;
    if (r->StartUpCount != 0) {
      r->NextDelayMs = 1;
      break;
    }
  }
  if (r->NextDelayMs <= 0) r->NextDelayMs = 1;
  r->LateCount = 0;
  return r->NextDelayMs;
}

void PlayChipWriteHook(int32_t, int32_t) {
  if (InRender || (LiveFlag & 1)) return;
  WriteTimedCarry += WriteTimedRender;
  int32_t n = WriteTimedCarry / 100;
  if (n != 0) {
    InRender = true;
    SndPumpFn(n);
    InRender = false;
  }
  WriteTimedCarry %= 100;
}

namespace {

// Writes the OPM pan registers: silenced (pan bits cleared) or from the copies, honouring mutes.
void OpmPans(bool silence) {
  for (int ch = 0; ch < 8; ch++) {
    uint8_t v = PanCopies[ch];
    if (silence || ChannelMuteFlags[ch]) v &= 0x3F;
    OpmWriteFn(0x20 + ch, v);
  }
}

void TakePanCopies() {
  if (const uint8_t* img = OpmImageFn())
    for (int ch = 0; ch < 8; ch++) PanCopies[ch] = img[0x20 + ch];
}

int RunPlayerTicks(int32_t songType) {
  int (*tick)() = PlayerTable[songType].Tick;
  if (!tick || !SongWork) return 1;
  EngineClock += SongWork->TickPeriod;
  if (!tick()) return 0;
  if (WriteTimedRender != 0 && !InRender && SongWork->TickPeriod) {
    int32_t n = static_cast<int32_t>(TickRenderRate / (10000000.0 / SongWork->TickPeriod));
    if (n > 0) SndPumpFn(n);
  }
  return 1;
}

}  // namespace

int TickOpmDriver(int32_t songType, uint32_t) {
  int32_t step = TickStep.load();
  if (step != 0 && step != 1 && step != -1) {
    OpmPans(true);
    if (SeekToMsFn && SongWork) {
      int64_t target = SongWork->SongTime / 10000 + step;
      SeekToMsFn(target < 0 ? 0 : target);  // jumps never go before the start
    }
    TakePanCopies();
    OpmPans(false);
    TickStep.store(1);
    step = 1;
  }
  if (step != 0 && PausedOutput) {
    PausedOutput = false;
    OpmPans(false);
  }
  if (step == 0) {
    if (!PausedOutput) {
      PausedOutput = true;
      OpmPans(true);
    }
    return 1;
  }
  if (!RunPlayerTicks(songType)) return 0;
  TakePanCopies();
  return 1;
}

int TickDispatch(uint32_t now) {
  if (!SongHasTitleFn() || PlayStopping || PlayStarting) {
    TickCounter++;
    return 0;
  }
  if (TickHoldRequestMs) {
    HoldEndMs = now + static_cast<uint32_t>(TickHoldRequestMs);
    HoldRunning = true;
    TickHoldRequestMs = 0;
  }
  if (HoldRunning) {
    // The end may lie past the 32-bit wrap of the clock: compare by signed difference.
    if (static_cast<int32_t>(now - HoldEndMs) > 0) HoldRunning = false;
    return 1;
  }
  int32_t type = SongType;
  for (int pass = 0; pass < 2; pass++) {
    int r = 1;
    switch (type) {
      case kSongMdx: case kSongCym: case kSongMym: case kSongX1f:
        r = TickOpmDriver(type, now);
        break;
      default:
        if (type >= 0 && type < kSongTypeCount && PlayerTable[type].Tick && SongWork) {
          EngineClock += SongWork->TickPeriod;
          r = PlayerTable[type].Tick();
        }
        break;
    }
    if (r == 0) {
      if (ABEndMs != 0) {
        ABJumpRequested = true;
      } else {
        if (type == kSongMdx || type == kSongSpc || type == kSongNsf || type == kSongMod ||
            type == kSongXm)
          PlayActive = false;
        if (!KeepRunningAtEnd) {
          PlayPostClose();
          TickCounter++;
          return 0;
        }
      }
    }
    if (ABEndMs == 0 || !SongWork) break;
    int64_t audible = ((SongWork->SongTime - static_cast<int64_t>(BufferMs) * 10000) / 1000) / 10;
    if (audible < ABEndMs && !ABJumpRequested) break;
    ABJumpRequested = false;
    int64_t step = ABStartMs - audible - (ABStartMs <= 1 ? 1000 : 0);
    if (step >= -33) break;
    TickStep.store(static_cast<int32_t>(step));
  }
  TickCounter++;
  return 1;
}
