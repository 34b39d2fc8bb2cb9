// Register-log tick frame: the part of a tick that the register-log players (CYM/MYM, X1F, GYM,
// S98) share around their own command loops: loop bookkeeping, the loop-end fade, the song clock,
// the end countdown that lets notes ring after the data end, the fade step, the re-arming of the
// chip timers and the end decision. Its values live in the SongWork head and in LogSong.
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr uint32_t kLogNoPos = 0xFFFFFFFFu;  // no loop address
constexpr int32_t kLogEndHoldMs = 500;       // ringing time after the data end (default)
constexpr int32_t kLogUnitsPerMs = 10000;    // the end countdown counts in 100 ns
constexpr int64_t kLogNoTime = -1;           // song time at loop / fade start: none
constexpr int64_t kLogTimeMax = int64_t{1} << 52;  // song lengths saturate here (100 ns, ~14 years)
constexpr int32_t kLogFadeLevelShift = 11;   // fade level = accumulator >> 11
constexpr int64_t kLogFadeFull = int64_t{127} << kLogFadeLevelShift;

// Timer flags of a log state: which chip timer the log uses, and whether it wrote the control.
constexpr uint32_t kLogTimerB = 0x1, kLogTimerA = 0x2, kLogTimerCtl = 0x4;

// The song record of the register logs: loop, length and title of the current song, and the
// loop finder's search range and results (read by the loop editing of the main window).
struct LogSongRec {
  const char* Title;      // null: no song set up
  int64_t LoopValue;      // 0 no loop; else the header's loop offset (or the sign of a loop mark)
  uint32_t LoopAddr;      // data offset of the loop start, kLogNoPos none
  uint8_t LoopReached;
  int64_t LoopTime;       // song time when the loop start was first reached, kLogNoTime none
  int64_t FadeStartTime;  // kLogNoTime none
  int64_t SongLength;     // one pass, 100 ns
  int64_t FadeLength;     // fade lead time added by the pre-scan, 100 ns
  uint32_t FindStart, FindEnd, FindSplit;  // loop finder's search range (data offsets)
  uint32_t FindTicks;                      // tick marks of one pass
  uint32_t FindLoopStart;                  // with a header loop: its start ...
  int64_t FindLoopLength;                  // ... and the pass length
};
extern LogSongRec LogSong;

// What the frame needs of one player.
struct LogFrameOps {
  // The command loop: runs commands from the cursor until a tick mark or the data end. Calls
  // LogFrameBeforeCmd before each command and LogFrameDataEnd when it meets the data end.
  void (*Commands)();
  // Floor of the end countdown (ms) while data remains.
  int32_t (*EndHoldMs)();
  // Re-levels the chip's carriers (and PSG) after the fade level changed.
  void (*FadeRewrite)();
  // Writes one chip register for the timer re-arm.
  void (*ChipWrite)(int32_t reg, int32_t data);
  int32_t TimerA0, TimerA1, TimerB, TimerCtl;  // timer register numbers (OPM 0x10 0x11 0x12 0x14)
  // Mode bits of the timer control register that the re-arm keeps from the mirror (OPM 0x14:
  // 0x80 CSM; OPN 0x27: 0xC0 channel 3 mode).
  uint8_t CtlKeepMask;
  bool LoopByCounter;  // GYM, S98: a loop counter above 0 also marks the loop as reached
  // X1F: no end countdown and no loop bookkeeping; the song ends at the first tick that finds
  // the cursor at the data end with no wait left.
  bool NoCountdown;
};

// The player's live values that the frame reads and moves.
struct LogFrameVars {
  uint32_t* Cursor;
  uint32_t DataEnd;
  int32_t* EndCountdown;    // 100 ns; -1 requests a fade at the data end
  uint32_t* TimerFlags;     // the log state's live flags
  uint8_t* Mirror;          // register mirror, for the timer re-arm
  bool Waiting;             // waiting out a delay: the tick saves no timer flags
};

// One tick: 1 playing, 0 the song has ended.
int LogFrameTick(const LogFrameOps& ops, const LogFrameVars& v);
// Loop check before each command.
void LogFrameBeforeCmd(uint32_t pos);
// Loop bookkeeping when the command loop meets the data end: 1 when the cursor moved to the loop.
int LogFrameDataEnd(uint32_t* cursor);
// Clears the loop and fade bookkeeping for a playback start (the head is cleared by the player).
void LogFrameReset();

// Period in 100 ns of a chip timer: value counts up to base, one count every multiplier clocks.
// Computed in extended precision, then corrected by whole units until it converts back to the
// value. 0 when the clock or the multiplier is not positive.
uint32_t LogTimerPeriod(uint16_t value, double multiplier, double base, double clock);
