// Chip-timer ticks from the OPN cores (YM2612, YM2608). With a tick attached the core does not
// count its timers: it reports each load, value change and stop to OpnTimerHandler, and
// OpnTimerRender cuts the render at every overflow of a running timer, so that the tick runs at
// that sample and its register writes reach the core before the rest of the block renders.
#pragma once
#include <cstdint>

using OpnTimerTick = void (*)();
using OpnBlockRender = void (*)(int32_t chip, uint32_t* out, int32_t frames);

// The core's output rate (frames per second) that the timer periods are counted in.
void OpnTimerSetRate(int32_t rate);
// The core's timer handler: (chip, 0 = A / 1 = B, count or 0 for a stop, seconds per count).
void OpnTimerHandler(int32_t chip, int32_t timer, int32_t count, double timerBase);
// Attaches the tick (null detaches); both timers start stopped.
void OpnTimerAttach(OpnTimerTick tick);
bool OpnTimerAttached();
// Renders frames of chip through render, running the tick at each timer overflow inside them.
void OpnTimerRender(int32_t chip, uint32_t* out, int32_t frames, OpnBlockRender render);

// The register writes that run one chip timer with the overflow period nearest to period (100 ns
// units) at base seconds per count: timer A while its 1024 counts reach, else timer B. mode is
// register 0x27's current value; its channel 3 bits are kept. Both timers are stopped first.
struct OpnTimerLoad {
  int32_t Reg[4], Value[4];
  int32_t Count;
};
OpnTimerLoad OpnTimerLoadFor(int64_t period, double base, int32_t mode);
// With a tick attached (nothing otherwise): writes OpnTimerLoadFor's registers through write,
// with the timer base of the family's chip 0 (3 YM2612, 4 YM2608) and the mode in mirror[0x27],
// and keeps them in mirror (a log's per-tick timer re-arm then rewrites the same timer). A null
// write only puts the timer values into mirror, for the re-arm to write. Returns the timer
// chosen: 0 A, 1 B, -1 none.
int32_t OpnTimerRefresh(int32_t family, int64_t period, uint8_t* mirror,
                        void (*write)(int32_t chip, int32_t reg, int32_t value));
