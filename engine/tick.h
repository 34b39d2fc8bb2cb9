// Tick dispatch and tick drivers: turns clock time into ticks and ticks into player calls (the
// sequencer timer's catch-up rule, the tick-count pacing mode, song end, A-B repeat, pauses,
// jumps and channel mutes). Platform-free: the clock and the one-shot timer come through seams
// that the Windows timer code fills (and the tests fake).
#pragma once
#include <atomic>
#include <cstdint>

#include "korvel/types.h"

// ---- seams ----
extern uint64_t (*SeqReadCounter)();   // performance counter (or tick count)
extern uint32_t (*SeqTickCount)();     // GetTickCount scale, ms
extern void (*PlayPostCloseFn)();      // posts WM_CLOSE to the main window
extern int (*SongHasTitleFn)();        // a song is set up (its title is known)
extern void (*SndPumpFn)(int32_t frames);  // renders frames (whole block when 0)
// Jump to an absolute song position in ms (the seek work); null = jumps are not possible yet.
extern void (*SeekToMsFn)(int64_t ms);
// The current song's register image (the pan copies are read from it after a jump and a tick).
extern const uint8_t* (*OpmImageFn)();
// The PCM event queue around each tick of the OPM-family drivers: the write slot is stamped with
// the tick's time before the tick and published after it (null: no queue).
extern void (*TickPcmBeginFn)(uint32_t timeMs);
extern void (*TickPcmEndFn)();

// ---- state ----
struct SeqClockRec {
  double Frequency;      // counter units per second
  double UnitNs100;      // 100 ns per counter unit
  double UnitsPerMs;
  uint64_t Last;         // last counter value read
  double Accumulated;    // counter units not yet played as ticks
};

struct SeqPacingRec {
  int32_t StartUpCount;
  int32_t LateCount;
  uint32_t PrevTickMs;
  int32_t NextDelayMs;
  uint32_t Carry;  // 100 ns units
};

extern uint32_t TickCounter;
extern int32_t CatchUpAllowance;
extern int32_t WriteTimedCarry;
extern int32_t TickRenderRate;
extern volatile bool TimersKilled;
extern std::atomic<int32_t> TimerInFlight;
extern SeqClockRec SeqClock;
extern SeqPacingRec SeqPacing;
extern int32_t ABStartMs, ABEndMs;
extern bool ABJumpRequested;
extern int32_t TickHoldRequestMs;
extern uint8_t PanCopies[8];
extern bool PausedOutput;

// Plays the due ticks of one sequencer callback (clock catch-up). Returns the delay in ms after
// which the one-shot timer is to fire again.
uint32_t PlaySeqCatchUp();
void PlayPacingInit(SeqPacingRec* r, int32_t periodMs);
// One pacing step: plays ticks and returns the next delay in ms (the caller arms the timer).
int32_t PlayPacingStep(SeqPacingRec* r, uint32_t now, const uint32_t* period, int (*tick)(uint32_t));
int TickDispatch(uint32_t timeMs);
void PlayPostClose();
void PlayChipWriteHook(int32_t reg, int32_t data);
// The stream players' state that the stream tick driver moves (filled by the wave-file player).
struct StreamTickState {
  bool HasBuffers;        // the stream's buffers exist
  bool SeekByTime;        // .PCM and the .N/.A captures: jumps go through the seek
  bool Ended;             // the stream has reached its end
  bool Paused;            // set while TickStep is 0: no data is played
  int32_t Rate;           // frames per second
  int32_t BlockAlign;     // bytes per frame
  int64_t Position;       // byte position in the stream's data
  int64_t LoopStart;      // byte positions of the loop; LoopEnd <= LoopStart: no loop
  int64_t LoopEnd;
  int64_t DataEnd;        // byte length of the data
  int32_t LoopsDone;
  int64_t IntroLength;    // 100 ns: song time before the loop
  int64_t LoopLength;     // 100 ns: one pass of the loop
  int64_t FadeStart;      // song time at the first tick of a running fade; -1 none
  int32_t GainApplied;    // trunc(g) last applied by the fade by time
};
extern StreamTickState StreamTick;
// The wave-file player's tick (1 playing, 0 end) and its buffer read reset after a jump.
extern int (*WaveFileTickFn)();
extern void (*WaveResetReadFn)();
// The render engine's wave gain: gain 1 - g / 960 for an argument of trunc(g x -10).
extern void (*SndSetWaveGainFn)(int32_t);

// The stream tick driver (WAV, .PCM, captures): jumps, pause, one player tick, the fade by time.
int TickStreamDriver(uint32_t timeMs);

// Common form of the OPM-family tick drivers (MDX, CYM, MYM, X1F).
int TickOpmDriver(int32_t songType, uint32_t timeMs);
// Players without a register image (the SPC player).
int TickRowDriver(int32_t songType, uint32_t timeMs);
// Resets the tick state for a playback start.
void TickResetForStart();
