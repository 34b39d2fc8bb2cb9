// OPM.cpp driver (DLLLtype 6): the YM2151 emulated by the chip class of the outside OPM.cpp kit,
// which the engine only calls. Every register write costs a fixed amount of chip time; a render is
// cut at the chip's next timer event so that the timer-interrupt callback runs at its sample; the
// kit's 32-bit stereo mix becomes packed 16-bit frames through a level control per chip.
#pragma once
#include <cstdint>

#include "fm/timed_queue.h"

// The kit's chip class, as the driver uses it: one opaque object per chip.
struct OpmKitOps {
  void* (*Create)();
  bool (*Init)(void* chip, uint32_t clock, uint32_t rate, bool interpolate);
  void (*Reset)(void* chip);
  void (*SetVolume)(void* chip, int32_t db);
  void (*SetReg)(void* chip, uint32_t reg, uint32_t value);
  void (*Count)(void* chip, int32_t us);           // advance the timers by us microseconds
  int32_t (*GetNextEvent)(void* chip);             // microseconds to the next timer event
  void (*Mix)(void* chip, int32_t* pairs, int32_t frames);  // adds interleaved 32-bit pairs
  void (*Destroy)(void* chip);
};
extern const OpmKitOps* OpmDrvKit;  // the kit in use; without one every creation fails

constexpr int32_t kOpmDrvMaxChips = 4;
constexpr int32_t kOpmDrvMixFrames = 16384;  // frames of one kit mix at most
constexpr int32_t kOpmDrvDefaultTick = 240;  // write tick when the creation gives 0
constexpr int32_t kOpmDrvVolume = -2;        // kit volume of every chip

using OpmDrvIrqFn = void (*)();

// count chips at clock Hz, output rate Hz; tick / 10 us of chip time per register write; flags
// bit 0 = the kit's interpolation. 1 created, 0 failed (nothing is left created).
int32_t OpmDrvCreate(int32_t count, int32_t clock, int32_t rate, int32_t tick, int32_t flags);
void OpmDrvDestroy();
void OpmDrvWrite(int32_t chip, int32_t reg, int32_t value);
void OpmDrvSetIrq(int32_t chip, OpmDrvIrqFn callback);
// frames packed words: side A (the kit's second channel) high, side B (its first) low.
void OpmDrvRender(int32_t chip, uint32_t* out, int32_t frames);
const LevelControl* OpmDrvLevel(int32_t chip);  // null for an absent chip
