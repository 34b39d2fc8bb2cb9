// Playback state shared by the players, the render engine and the write router: the step word,
// the start/stop flags, the chip hook table and the engine clock.
#pragma once
#include <atomic>
#include <cstdint>

#include "korvel/types.h"

constexpr int kChipHookCount = 17;
using ChipHookFn = void (*)(int32_t reg, int32_t data);

// 0 paused; 1 playing; any other value a one-shot relative jump in ms taken by the next tick.
extern std::atomic<int32_t> TickStep;
extern volatile bool PlayStopping;     // tick drivers and callbacks do nothing
extern volatile bool PlayStarting;     // playback not yet started
extern volatile bool PlayKeepDevice;   // partial stop of a reload: keep timers, device, libraries
extern volatile bool PlayKeepPcm;      // partial stop that also keeps the converted samples
// Frees the PDX bank's image, converted samples and their sample buffers (null: none loaded yet).
extern void (*PlayFreePcmBuffersFn)();
extern volatile bool RegWritesSuspended;  // chip register writes are dropped
extern uint64_t EngineClock;           // sum of the tick periods played, 100 ns
extern ChipHookFn ChipHookTable[kChipHookCount];

void ChipHookNull(int32_t reg, int32_t data);

// Playback state read and written by the stream renderer and the render callbacks.
extern volatile bool ChipTimerMode;    // ticks come from a chip engine's own timer
extern volatile bool PlayActive;       // playback (or stream rendering) is active
extern volatile bool InRender;         // a block render runs on some thread: no tick starts another
extern std::atomic<uint32_t> RenderCounter;      // sequencer callbacks, stream passes, chip ticks
extern std::atomic<uint32_t> RenderPassCounter;  // render-timer passes and stream passes
// Per-channel mute flags (1 muted), index = track / channel number of the song.
extern uint8_t ChannelMuteFlags[32];
