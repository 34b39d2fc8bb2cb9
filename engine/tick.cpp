// Tick dispatch and tick drivers (see tick.h).
#include "engine/tick.h"

#include <cmath>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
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
void (*TickPcmBeginFn)(uint32_t);
void (*TickPcmEndFn)();

uint32_t TickCounter;
StreamTickState StreamTick = {};
int (*WaveFileTickFn)();
void (*WaveResetReadFn)();
void (*SndSetWaveGainFn)(int32_t) = SndSetWaveGain;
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
    DisplayRingStamp(now);
    if (k <= CatchUpAllowance) {
      int32_t d = static_cast<int32_t>(period / 10000) - 2;
      delay = d < 1 ? 1 : static_cast<uint32_t>(d);
    }
  } else if (unitsPerTick > 0) {
    // No tick due yet: sleep until the next one is (whole ms, rounded up) rather than look again
    // every millisecond.
    const double ms = (unitsPerTick - SeqClock.Accumulated) * SeqClock.UnitNs100 / 10000.0;
    if (ms > 1) delay = static_cast<uint32_t>(std::ceil(ms));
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

// Writes the pan registers of the song's chip: silenced (pan bits cleared) or from the copies,
// honouring mutes.
void OpmPans(bool silence) {
  const ChipImageKind* kind = CurrentPlayer().ImageKind;
  if (!kind) return;
  for (uint32_t ch = 0; ch < kind->PanCount; ch++) {
    uint8_t v = PanCopies[ch];
    if (silence || ChannelMuteFlags[ch]) v &= 0x3F;
    kind->Write(kind->Pan[ch], v);
  }
}

void TakePanCopies() {
  const ChipImageKind* kind = CurrentPlayer().ImageKind;
  if (!kind) return;
  if (const uint8_t* img = OpmImageFn())
    for (uint32_t ch = 0; ch < kind->PanCount; ch++) PanCopies[ch] = img[kind->Pan[ch]];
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

namespace {

// The song's tone mixer besides the pans: silenced on the first paused tick, put back on resume.
void PsgMixer(int32_t songType, bool silence) {
  if (songType < 0 || songType >= kSongTypeCount || !SongWork) return;
  if (void (*mixer)(bool) = PlayerTable[songType].PauseMixer) mixer(silence);
}

}  // namespace

int TickOpmDriver(int32_t songType, uint32_t timeMs) {
  if (TickPcmBeginFn) TickPcmBeginFn(timeMs);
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
    PsgMixer(songType, false);
  }
  if (step == 0) {
    if (void (*refresh)() = CurrentPlayer().RefreshTimers) refresh();
    if (!PausedOutput) {
      PausedOutput = true;
      OpmPans(true);
      PsgMixer(songType, true);
    }
    return 1;
  }
  if (!RunPlayerTicks(songType)) return 0;
  TakePanCopies();
  if (TickPcmEndFn) TickPcmEndFn();
  return 1;
}

// The driver of a player without a register image: jumps through the seek, pauses through the
// row's mixer slot, and a tick answer of 2 (the player paused for the system) holds ticks 1 ms.
int TickRowDriver(int32_t songType, uint32_t) {
  if (songType < 0 || songType >= kSongTypeCount || !SongWork) return 1;
  const PlayerEntry& row = PlayerTable[songType];
  if (!row.Tick) return 1;
  int32_t step = TickStep.load();
  if (step != 0 && step != 1 && step != -1) {
    if (SeekToMsFn) {
      int64_t target = SongWork->SongTime / 10000 + step;
      SeekToMsFn(target < 0 ? 0 : target);
    }
    TickStep.store(1);
    step = 1;
  }
  if (step != 0 && PausedOutput) {
    PausedOutput = false;
    PsgMixer(songType, false);
  }
  if (step == 0) {
    if (void (*refresh)() = row.RefreshTimers) refresh();
    if (!PausedOutput) {
      PausedOutput = true;
      PsgMixer(songType, true);
    }
    return 1;
  }
  EngineClock += SongWork->TickPeriod;
  const int r = row.Tick();
  if (r == 0) return 0;
  if (r == 2) TickHoldRequestMs = 1;
  if (WriteTimedRender != 0 && !ChipTimerMode && !InRender && SongWork->TickPeriod) {
    int32_t n = static_cast<int32_t>(TickRenderRate / (10000000.0 / SongWork->TickPeriod));
    if (n > 0) SndPumpFn(n);
  }
  return 1;
}

namespace {

// A byte position for a song time, folded into the loop when it lies beyond the loop's end.
// Returns false when it lies beyond the end of a stream without a loop.
bool StreamPositionFor(int64_t songTime, bool countLoops) {
  StreamTickState& s = StreamTick;
  int64_t frames = static_cast<int64_t>(static_cast<long double>(s.Rate) * songTime / 10000000.0L);
  int64_t pos = frames * s.BlockAlign;
  const int64_t span = s.LoopEnd - s.LoopStart;
  if (span > 0 && pos > s.LoopEnd) {  // a loop of length 0 is no loop
    if (countLoops) s.LoopsDone = static_cast<int32_t>(1 + (pos - s.LoopEnd) / span);
    pos = s.LoopStart + (pos - s.LoopEnd) % span;
  } else if (span <= 0 && countLoops && s.DataEnd > 0 && pos >= s.DataEnd) {
    return false;
  }
  s.Position = pos;
  return true;
}

}  // namespace

int TickStreamDriver(uint32_t) {
  StreamTickState& s = StreamTick;
  if (!s.HasBuffers || PlayStopping || !SongWork) return 1;
  SongWorkHead& h = *SongWork;
  int32_t step = TickStep.load();
  const bool back = step < -1, forward = step > 1 && !s.Ended;
  if (back || forward) {
    if (s.SeekByTime) {
      // The seek restores the decoder state of an earlier copy; the stream decodes on from it to
      // the target itself, so the jump lands on the target rather than on the copy's time.
      int64_t target = h.SongTime / 10000 + step;
      if (target < 0) target = 0;
      if (SeekToMsFn) SeekToMsFn(target);
      h.SongTime = target * 10000;
    } else {
      int64_t t = h.SongTime + static_cast<int64_t>(step) * 10000;
      h.SongTime = t < 0 ? 0 : t;
    }
    if (!StreamPositionFor(h.SongTime, forward)) return 0;
    if (WaveResetReadFn) WaveResetReadFn();
    h.FadeRate = 0;
    TickStep.store(1);
    step = 1;
  } else if (step > 1) {
    TickStep.store(1);  // a forward jump after the end is ignored
    step = 1;
  }
  if (step == 0) {
    s.Paused = true;
  } else {
    s.Paused = false;
    if (WaveFileTickFn && !WaveFileTickFn()) return 0;
    if (!InRender && h.TickPeriod) {
      int32_t n = static_cast<int32_t>(static_cast<long double>(s.Rate) * h.TickPeriod / 10000000.0L);
      if (n > 0) SndPumpFn(n);
    }
  }
  // Fade by time: after the LoopCount-th loop, or from the start of a running fade.
  if (h.FadeRate == 0) {
    s.FadeStart = -1;
  } else if (s.FadeStart < 0) {
    s.FadeStart = h.SongTime;
  }
  long double a = 0, b = 0;
  if (h.FadeRate != 0) {
    b = (h.SongTime - s.FadeStart) / 10000000.0L;
  } else if (LoopCount != 0 && s.LoopsDone >= LoopCount && FadeSpeed != 0) {
    int64_t past = h.SongTime - s.IntroLength - static_cast<int64_t>(LoopCount) * s.LoopLength;
    a = (past < 0 ? 0 : past) / 10000000.0L;
  }
  long double g = (h.FadeRate != 0 ? b : a) * (256 - FadeSpeed) * 0.75L;
  if (g >= FadeEndLevel * 15.0L) return 0;
  int32_t gi = static_cast<int32_t>(g);
  if (gi != s.GainApplied) {
    s.GainApplied = gi;
    if (SndSetWaveGainFn) SndSetWaveGainFn(static_cast<int32_t>(g * -10));
  }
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
      case kSongWav: case kSongPcm: case kSongCapM: case kSongCapS: case kSongCapN: case kSongCapA:
        r = TickStreamDriver(now);
        break;
      default:
        // A row with a register image has pans to silence and restore around jumps and pauses.
        if (type >= 0 && type < kSongTypeCount && PlayerTable[type].ImageKind) r = TickOpmDriver(type, now);
        else r = TickRowDriver(type, now);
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
