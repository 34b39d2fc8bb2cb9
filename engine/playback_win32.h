// The Windows side of playback control: the three playback locks and the multimedia timers.
#pragma once
#include <windows.h>

// A critical section with the flag that says it exists. Order: sequencer, render, FIFO.
struct PlayLockRec {
  CRITICAL_SECTION Cs;
  bool Created;
};

extern PlayLockRec SeqTimerLock, RenderLock, FifoLockCs;
extern UINT SeqTimerId, RenderTimerId, PcmqTimerId;

// The reload's hold on playback: the locks that exist, taken in their order and released in the
// same order.
void PlayLockAll();
void PlayUnlockAll();
