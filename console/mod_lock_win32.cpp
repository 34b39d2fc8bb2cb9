// The module player's lock in the DLL: a critical section shared by the render thread and the
// sequencer timer, created at the first ModStart.
#include <windows.h>

#include "console/mod_play.h"

namespace {

CRITICAL_SECTION Section;

void Create() { InitializeCriticalSection(&Section); }
void Enter() { EnterCriticalSection(&Section); }
void Leave() { LeaveCriticalSection(&Section); }

}  // namespace

void ModLockInstallWin32() {
  if (!ModLockExists) ModLockOps = {Create, Enter, Leave};
}
