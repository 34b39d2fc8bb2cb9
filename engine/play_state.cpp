// Playback state globals (see play.h).
#include "engine/play.h"

// Holds the flags, counters and chip hooks that playback control shares with the timer callbacks,
// initialised to a stopped player.
std::atomic<int32_t> TickStep{1};
volatile bool PlayStopping;
volatile bool PlayStarting = true;
volatile bool PlayKeepDevice;
volatile bool PlayKeepPcm;
void (*PlayFreePcmBuffersFn)();
volatile bool RegWritesSuspended;
uint64_t EngineClock;
volatile bool ChipTimerMode;
volatile bool PlayActive;
volatile bool InRender;
// PlayWaitProgress only tests for a changed value, so wrap-around does no harm.
std::atomic<uint32_t> RenderCounter;
std::atomic<uint32_t> RenderPassCounter;

void ChipHookNull(int32_t, int32_t) {}

// PlayStart copies entry 0 over entries 1 to 16 to drop old hooks, so entry 0 must stay the no-op.
ChipHookFn ChipHookTable[kChipHookCount] = {
    ChipHookNull, ChipHookNull, ChipHookNull, ChipHookNull, ChipHookNull, ChipHookNull,
    ChipHookNull, ChipHookNull, ChipHookNull, ChipHookNull, ChipHookNull, ChipHookNull,
    ChipHookNull, ChipHookNull, ChipHookNull, ChipHookNull, ChipHookNull};

