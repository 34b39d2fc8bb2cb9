// Song work records: the current song's self-contained work record (a common head, then the
// player's own state), the per-type table of record sizes and copy routines, the seek copies
// that the seek ring holds, and the boot-time resets of the playback globals.
#pragma once
#include <cstddef>
#include <cstdint>

#include "korvel/types.h"

constexpr int kSeekRingSlots = 300;    // 30 minutes of 6-second slots
constexpr int kSeekMinutesMax = 30;

struct SeekSlot {
  uint8_t Valid;
  SongWorkHead* Copy;
};

// One row of the SongWorkSpec table; each player fills its row when it exists.
struct SongWorkSpecRow {
  uint32_t Size;
  StateCopyFn Copy;
};

extern SongWorkHead* SongWork;   // current record; null when no song is set up
extern uint32_t SongWorkSize;    // its size in bytes
extern StateCopyFn SongStateCopyFn;  // copy routine of the current type
extern int32_t SeekSpanMinutes;
extern int32_t DisplayStepMs;
extern SeekSlot SeekRing[kSeekRingSlots];
extern int32_t SeekMinutes[kSongTypeCount];
extern SongWorkSpecRow SongWorkSpecTable[kSongTypeCount];
// The SPC player's static state block, which serves as its work record (never freed).
extern SongWorkHead* SpcStateBlock;

StateCopyFn SongWorkSpec(int32_t type, uint32_t* size);
int32_t SongWorkSeekMinutes(int32_t type);
// Replaces the seek span of one song type (fourth /T value), limited to 0..30 minutes.
void SongWorkSetSeekMinutes(int32_t type, int32_t minutes);
int SongWorkAlloc(int32_t type);
void SongWorkFree();
void SongWorkClearSlot(void* copy, size_t size);
void SeekRingClear();
void HostResetDisplayState();
void HostResetPlayerState();
void PlayResetGlobals();
