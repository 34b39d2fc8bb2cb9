// The GYM player's Windows side: the pre-scan of a large file runs at idle priority.
#include <windows.h>

#include "fm/gym.h"

namespace {

void ScanAtIdlePriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE); }

}  // namespace

void GymInstallWin32() { GymScanPriorityFn = ScanAtIdlePriority; }
