// Module playback driver: ModStart prepares a loaded module for playback (mixer settings, a dry
// pre-scan for the song length, loop point and loudness, the normalisation gain, the pitch-filter
// bank), ModRenderBlock renders each output block with the fade, ModAdvance is the engine tick
// (seek stepping, the loop-count fade, the end) and ModUnload frees the module. All of them but
// ModStart serialise on ModLock.
#pragma once
#include <cstdint>

#include "console/mod_model.h"

// The module player's lock. The DLL fills the seam with a critical section; natively it is a
// mutex. It exists from the first ModStart on.
struct ModLockSeam {
  void (*Create)();
  void (*Enter)();
  void (*Leave)();
};
extern ModLockSeam ModLockOps;
extern bool ModLockExists;
// Fills the seam with the DLL's critical section (mod_lock_win32.cpp).
void ModLockInstallWin32();
// Holds ModLock, when it exists, for a scope.
struct ModLockGuard {
  bool Held = ModLockExists;
  ModLockGuard() {
    if (Held) ModLockOps.Enter();
  }
  ~ModLockGuard() {
    if (Held) ModLockOps.Leave();
  }
  ModLockGuard(const ModLockGuard&) = delete;
  ModLockGuard& operator=(const ModLockGuard&) = delete;
};

// The playing module's facts (times in 100 ns units, -1 none).
struct ModSongInfo {
  const char* Title;     // the module name; null while no song is set up
  int32_t LoopFlag;      // loop-start order + 1 when the song loops
  uint8_t LoopReached;
  int64_t LoopTime;
  int64_t SongLength;
  int64_t FadeStartTime;
  uint32_t LoopTick, Ticks;  // pre-scanned tick counts: at the loop point, in all
  int32_t Channels;
  int64_t FadeOffset;    // not set by the module player
};
extern ModSongInfo ModInfo;
extern uint8_t ModSongFade;  // the fade is the song's own (the loop count's); seek copies keep it

// Sets up the current module for playback at an output rate; the clock is not used.
void ModStart(int32_t clock, int32_t rate);
// The same on a given work record (ModStart passes the current one).
void ModStartWork(ModWork* w, int32_t rate);
// Renders one output block (stereo frames) with the fade.
void ModRenderBlock(int16_t* out, int32_t frames);
// One engine tick of the current module song: 1 while it plays, 0 when it has ended.
int32_t ModAdvance();
// Frees the current module (the row's stop).
void ModUnload();
// Fills the module player's rows of the player table.
void ModRegister();
