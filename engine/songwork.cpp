// Song work records (see songwork.h).
#include "engine/songwork.h"

#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/seek.h"
#include "output/fft.h"

// Looks up a song type's record size and copy routine, and allocates, clears and frees the current
// record together with the ring of seek copies. SongWorkAlloc fills only what is still empty, so
// blocks sized for another type stay until SongWorkFree releases record and ring together. The
// boot-time resets at the end put the shared globals back to their starting values.
SongWorkHead* SongWork;
uint32_t SongWorkSize;
StateCopyFn SongStateCopyFn = EmptyHook;
int32_t SeekSpanMinutes = 10;
int32_t DisplayStepMs;
SeekSlot SeekRing[kSeekRingSlots];
SongWorkHead* SpcStateBlock;

namespace {
// Seek span in minutes per song type: none for type 0, 10 for SPC and NSF, 30 for the rest.
constexpr int32_t kSeekMinutesDefault[kSongTypeCount] = {0,  30, 30, 30, 30, 30, 30, 30, 30,
                                                         30, 10, 30, 30, 30, 10, 30, 30, 30};
// Ten slots per minute, held within the array: a span of 10 gives 100 slots, 30 gives all 300, a
// negative one gives 0.
int32_t UsedSlots() {
  int32_t n = SeekSpanMinutes * 10;
  return n < 0 ? 0 : (n > kSeekRingSlots ? kSeekRingSlots : n);
}
}  // namespace

int32_t SeekMinutes[kSongTypeCount] = {0,  30, 30, 30, 30, 30, 30, 30, 30,
                                       30, 10, 30, 30, 30, 10, 30, 30, 30};

// A row with a size but no copy routine still yields EmptyHook, so the result is never null.
StateCopyFn SongWorkSpec(int32_t type, uint32_t* size) {
  if (type < 0 || type >= kSongTypeCount || SongWorkSpecTable[type].Size == 0) {
    *size = 0;
    return EmptyHook;
  }
  *size = SongWorkSpecTable[type].Size;
  return SongWorkSpecTable[type].Copy ? SongWorkSpecTable[type].Copy : EmptyHook;
}

int32_t SongWorkSeekMinutes(int32_t type) {
  if (type < 0 || type >= kSongTypeCount) return 30;
  return SeekMinutes[type];
}

void SongWorkSetSeekMinutes(int32_t type, int32_t minutes) {
  if (type < 0 || type >= kSongTypeCount) return;
  SeekMinutes[type] = minutes < 0 ? 0 : (minutes > kSeekMinutesMax ? kSeekMinutesMax : minutes);
}

void SongWorkClearSlot(void* copy, size_t size) {
  if (copy) std::memset(copy, 0, size);
}

int SongWorkAlloc(int32_t type) {
  uint32_t size;
  SongStateCopyFn = SongWorkSpec(type, &size);
  // The span is set before the ring is filled below, because UsedSlots derives the slot count from
  // it.
  if (!SongWork && size != 0) {
    SeekSpanMinutes = SongWorkSeekMinutes(type);
    SongWorkSize = size;
    if (type == kSongSpc && SpcStateBlock) {
      SongWork = SpcStateBlock;
    } else {
      SongWork = static_cast<SongWorkHead*>(std::malloc(size));
      if (!SongWork) {
        // SongWork is null here; the call puts SongWorkSize back to 0 and releases any seek
        // copies.
        SongWorkFree();
        return 0;
      }
    }
    std::memset(SongWork, 0, size);
  }
  // Slot 0 stands for the whole ring: if it has a copy, no slot is allocated.
  if (!SeekRing[0].Copy && size != 0) {
    for (int32_t i = 0; i < UsedSlots(); i++) {
      SeekRing[i].Copy = static_cast<SongWorkHead*>(std::malloc(size));
      if (!SeekRing[i].Copy) {
        SongWorkFree();
        return 0;
      }
      SongWorkClearSlot(SeekRing[i].Copy, size);
      SeekRing[i].Valid = 0;
    }
  }
  // Refreshed on each successful call, even when record and ring were already there.
  DisplayStepMs = StampStepMs;
  return 1;
}

void SongWorkFree() {
  // SpcStateBlock is static storage, so passing it to free would corrupt the heap.
  if (SongWork && SongWork != SpcStateBlock) std::free(SongWork);
  SongWork = nullptr;
  SongWorkSize = 0;
  // Every slot is visited: a failed allocation may have left copies past the used span.
  for (auto& s : SeekRing) {
    std::free(s.Copy);
    s.Copy = nullptr;
    s.Valid = 0;
  }
}

void SeekRingClear() {
  // Copies stay allocated for reuse; only these head fields are zeroed, and Valid marks the rest
  // as stale.
  for (int32_t i = 0; i < UsedSlots(); i++) {
    SeekRing[i].Valid = 0;
    if (SongWorkHead* h = SeekRing[i].Copy) {
      h->SongTime = 0;
      h->TickCount = 0;
      h->FadeRate = 0;
      h->FadeAcc = 0;
      h->FadeLevel = 0;
      h->LoopsLeft = 0;
      h->EndFlag = 0;
      h->SeekWrap = 0;
      h->DisplayStamp = 0;
    }
  }
}

void HostResetDisplayState() {
  FftBuildSqrtTables();
  for (auto& s : SeekRing) {
    s.Valid = 0;
    if (s.Copy) {
      s.Copy->SeekWrap = 0;
      s.Copy->DisplayStamp = 0;
    }
  }
  SongWork = nullptr;  // dropped, not freed
}

void PlayResetGlobals() {}

void HostResetPlayerState() {
  SongWork = nullptr;
  LiveFlag = 0;
  SeekSpanMinutes = 10;
  // Undoes changes made through SongWorkSetSeekMinutes.
  for (int i = 0; i < kSongTypeCount; i++) SeekMinutes[i] = kSeekMinutesDefault[i];
  // Kept across parses and in-place reloads, reset by every boot (a restart too).
  TakeOverEngine = 0;
  SongNumber = -1;
  ChMaskSw = -1;
  VolumeStep = 0.1f;
  PlayResetGlobals();
}
