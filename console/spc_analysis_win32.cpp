// The pitch analysis' thread in the DLL: created suspended, set to idle priority and resumed;
// terminated when a stop has waited too long. The handle is closed by the controlling side (at
// the next start or the termination), never by the thread itself, so that the two cannot race.
#include <windows.h>

#include "console/spc_analysis.h"

namespace {

HANDLE Thread;
void (*Body)();

DWORD WINAPI Entry(LPVOID) {
  Body();
  return 0;
}

bool Start(void (*body)()) {
  if (Thread) CloseHandle(Thread);
  Body = body;
  DWORD id = 0;
  Thread = CreateThread(nullptr, 0, Entry, nullptr, CREATE_SUSPENDED, &id);
  if (!Thread) return false;
  SetThreadPriority(Thread, THREAD_PRIORITY_IDLE);
  ResumeThread(Thread);
  return true;
}

void Terminate() {
  if (!Thread) return;
  TerminateThread(Thread, 0);
  CloseHandle(Thread);
  Thread = nullptr;
}

void Pause(int32_t ms, bool alertable) { SleepEx(static_cast<DWORD>(ms), alertable ? TRUE : FALSE); }

}  // namespace

void SpcAnalysisInstallWin32() { SpcAnalysisThread = {Start, Terminate, Pause}; }
