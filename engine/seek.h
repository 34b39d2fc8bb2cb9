// Seek and display snapshots of the song work record. The seek ring keeps one copy per 6 s of
// song time, so that a jump restores the nearest earlier copy and replays only the rest with the
// chip writes held back; the display ring keeps a copy per display step of play-clock time, so
// that the displays show what is audible now rather than what the ticks have already reached.
#pragma once
#include <cstdint>

#include "engine/player.h"
#include "korvel/types.h"

struct DisplayRingRec {
  uint32_t Count;   // copies, at least 2
  uint32_t Read;    // kept by SeqStatusSelectSnapshot
  uint32_t Write;   // 0 until the first copy, then at least Count; newest = [Write mod Count]
  uint8_t* Entries; // Count x SongWorkSize bytes
};
extern DisplayRingRec* DisplayRing;   // null when there is none
extern uint32_t StatusDelayMs;        // the mailbox's status delay, 0..DisplayDelayMs
extern void* DisplaySnapshotCache;    // the copy chosen for the current pass of the host loop

void SeekToMs(int64_t target);
void SeekBack(int64_t back);
void SeekResendRegisters();
void SeekSetLive(uint32_t live);
void DisplayRingAlloc(uint32_t count);
void DisplayRingFree();
void DisplayRingStamp(uint32_t now);
const SongWorkHead* SeqStatusSelectSnapshot();
