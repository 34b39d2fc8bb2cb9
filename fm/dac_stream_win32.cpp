// The DAC stream's lock in the Windows build: a critical section per stream.
#include <windows.h>

#include <new>

#include "fm/dac_stream.h"

namespace {

void* SectionCreate() {
  auto* cs = new (std::nothrow) CRITICAL_SECTION;
  if (cs) InitializeCriticalSection(cs);
  return cs;
}
void SectionDestroy(void* lock) {
  auto* cs = static_cast<CRITICAL_SECTION*>(lock);
  DeleteCriticalSection(cs);
  delete cs;
}
void SectionEnter(void* lock) { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(lock)); }
void SectionLeave(void* lock) { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(lock)); }

}  // namespace

void DacStreamInstallWin32() {
  DacLockPorts = {SectionCreate, SectionDestroy, SectionEnter, SectionLeave};
}
