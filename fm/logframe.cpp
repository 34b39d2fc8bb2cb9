// Register-log tick frame (see logframe.h).
#include "fm/logframe.h"

#include <cstdint>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "korvel/fpu.h"

LogSongRec LogSong = {nullptr, 0, kLogNoPos, 0, kLogNoTime, kLogNoTime, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr uint8_t kLoopCounterMax = 255;
// Timer control values of the re-arm: reset both flags; load and enable timer A; timer B.
constexpr int32_t kCtlReset = 0x30, kCtlTimerA = 0x35, kCtlTimerB = 0x0A;


int64_t FadeRateStart() { return 256 - (FadeSpeed != 0 ? FadeSpeed : 1); }

}  // namespace

// The logs' timers follow the chip's timer arithmetic exactly as the MDX tempo does.
uint32_t LogTimerPeriod(uint16_t value, double multiplier, double base, double clock) {
  if (!(clock > 0.0) || !(multiplier > 0.0)) return 0;
  return MdxTimerPeriod(value, multiplier, base, clock);
}

void LogFrameReset() {
  LogSong.LoopReached = 0;
  LogSong.LoopTime = kLogNoTime;
  LogSong.FadeStartTime = kLogNoTime;
}

namespace {
// Set for the tick in progress: GYM and S98 also take a loop counter above 0 as the loop reached.
bool LoopByCounter;

void CountLoop() {
  if (SongWork->LoopsLeft < kLoopCounterMax) SongWork->LoopsLeft++;
}
}  // namespace

void LogFrameBeforeCmd(uint32_t pos) {
  if (LogSong.LoopReached) return;
  bool reached = LogSong.LoopAddr != kLogNoPos && pos >= LogSong.LoopAddr;
  if (reached || (LoopByCounter && SongWork->LoopsLeft != 0)) {
    LogSong.LoopReached = 1;
    LogSong.LoopTime = SongWork->SongTime;
  }
}

int LogFrameDataEnd(uint32_t* cursor) {
  if (LogSong.LoopTime == kLogNoTime) return 0;
  LogSong.FadeStartTime = SongWork->SongTime;
  CountLoop();
  if (LogSong.LoopValue != 0 && LogSong.LoopAddr != kLogNoPos) {
    *cursor = LogSong.LoopAddr;
    return 1;
  }
  return 0;
}

// The head's loop field (LoopsLeft) counts the passes that ended at the data end.
int LogFrameTick(const LogFrameOps& ops, const LogFrameVars& v) {
  SongWorkHead* h = SongWork;
  if (!h) return 0;
  int32_t& countdown = *v.EndCountdown;
  // 1. The song is over once the data end has been met and the ringing time (X1F: the wait)
  // has run out.
  if (*v.Cursor >= v.DataEnd && (ops.NoCountdown ? !v.Waiting : countdown == 0)) return 0;
  // 2.
  uint32_t saved = 0;
  if (!v.Waiting) {
    saved = *v.TimerFlags;
    *v.TimerFlags = 0;
  }
  // 3.
  LoopByCounter = ops.LoopByCounter;
  bool ran = false;
  if (!h->EndFlag) {
    ops.Commands();
    ran = true;
  }
  if (!ops.NoCountdown) {
    // 4. The countdown is held while data remains and through the tick that met the data end;
    // the ticks after that let it run down.
    if (ran) {
      int32_t holdMs = ops.EndHoldMs ? ops.EndHoldMs() : kLogEndHoldMs;
      int64_t hold = int64_t{holdMs} * kLogUnitsPerMs;
      if (hold > INT32_MAX) hold = INT32_MAX;
      if (countdown < hold) countdown = static_cast<int32_t>(hold);
    }
    if (*v.Cursor >= v.DataEnd) {
      CountLoop();
      if (LogSong.LoopValue != 0 && LogSong.LoopAddr != kLogNoPos) *v.Cursor = LogSong.LoopAddr;
    }
    // 5. Loop-end fade.
    if (LoopCount > 0 && h->LoopsLeft >= LoopCount) {
      int64_t loopLen = LogSong.SongLength - LogSong.LoopTime;
      int64_t at = LogSong.SongLength + LogSong.FadeLength + (LoopCount - 1) * loopLen;
      if (h->SongTime >= at && h->FadeRate == 0) {
        h->FadeRate = FadeRateStart();
        LogSong.FadeStartTime = h->SongTime;
      }
    }
  }
  // 6.
  h->SongTime += h->TickPeriod;
  h->TickCount++;
  SeekTakeSnapshot();
  // 7. In 100 ns, so that ticks shorter than 1 ms run the countdown down too.
  if (countdown > 0) {
    int64_t left = int64_t{countdown} - h->TickPeriod;
    countdown = left < 0 ? 0 : static_cast<int32_t>(left);
  }
  // 8.
  if (*v.Cursor >= v.DataEnd) {
    h->LoopsLeft = 0;
    if (countdown == -1) h->FadeRate = FadeRateStart();
  }
  // 9. Fade step.
  int64_t old = h->FadeAcc >> kLogFadeLevelShift;
  h->FadeAcc += h->FadeRate;
  h->FadeLevel = h->FadeAcc >> kLogFadeLevelShift;
  if (h->FadeAcc < kLogFadeFull && h->FadeLevel != old && ops.FadeRewrite) ops.FadeRewrite();
  // 10. Timer re-arm, unless the log itself wrote a timer and the control register this tick.
  // The control register's mode bits stay as the log set them.
  uint32_t& flags = *v.TimerFlags;
  if (!(flags & (kLogTimerA | kLogTimerB))) flags = saved;
  if (!((flags & (kLogTimerA | kLogTimerB)) && (flags & kLogTimerCtl))) {
    int32_t ctl = kCtlReset;
    if (flags & kLogTimerA) {
      ops.ChipWrite(ops.TimerA0, v.Mirror[ops.TimerA0]);
      ops.ChipWrite(ops.TimerA1, v.Mirror[ops.TimerA1]);
      ctl = kCtlTimerA;
    }
    if (flags & kLogTimerB) {
      ops.ChipWrite(ops.TimerB, v.Mirror[ops.TimerB]);
      ctl |= kCtlTimerB;
    }
    ctl |= v.Mirror[ops.TimerCtl] & ops.CtlKeepMask;
    v.Mirror[ops.TimerCtl] = static_cast<uint8_t>(ctl);
    ops.ChipWrite(ops.TimerCtl, ctl);
  }
  // 11. End decision. X1F: the tick that meets the data end still plays (a final wait plays
  // out); step 1 ends the song.
  if (h->FadeLevel >= FadeEndLevel) {
    h->SongTime -= h->TickPeriod;
    h->EndFlag = 1;
    return 0;
  }
  if (*v.Cursor >= v.DataEnd) {
    h->EndFlag = 1;
    if (!ops.NoCountdown && countdown == 0) {
      h->SongTime -= h->TickPeriod;
      return 0;
    }
    return 1;
  }
  h->EndFlag = 0;
  return 1;
}
