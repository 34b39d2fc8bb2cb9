// Sequence-status area: a small named shared mapping in which the engine publishes the displayed
// snapshot of the playing song for outside visualisers (little-endian, 32-bit fields):
//
//   0x0000 u32  size 9264 (written by the engine that creates the area)
//   0x0004 i32  record count: per-track songs the channel count, voice songs 8, register logs -2,
//               others 0
//   0x0008 u32  tick period / 1000 (0.1 ms units)
//   0x000C i64  song time / 1000
//   0x0014 u32  loops left
//   0x0018 i64  song length / 1000
//   0x0020 u32  tick count
//   0x0024 u32  tick count when the loop point was reached
//   0x0028 u32  the pre-scan's loop tick
//   0x002C i32  SongType
//   0x0030      32 records of 256 bytes
//   0x2030      256-byte register image
// The builders here are platform-free; the mapping is Windows code (seq_status_win32.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "korvel/types.h"

constexpr const char* kSeqStatusName = "KORVEL Sequence status [MDX]";
constexpr uint32_t kSeqStatusSize = 9264;
constexpr size_t kSeqStatusCount = 0x04, kSeqStatusTimes = 0x08, kSeqStatusType = 0x2C,
                 kSeqStatusRecords = 0x30, kSeqStatusImage = 0x2030;
constexpr int kSeqStatusSlots = 32;
constexpr uint32_t kSeqStatusSlotBytes = 256;
constexpr uint32_t kSeqStatusTimesBytes = 36;  // tick period through the pre-scan's loop tick

// A private copy of the displayed snapshot, so that no reader mixes two ticks: taken again when
// the display ring moved while it was copied. fresh: a new choice (a mailbox request), else the
// choice of the host loop's pass. The copy stays valid until the next call.
const SongWorkHead* SeqStatusSnapshot(bool fresh);
// The current song's channel count (0..32; 0 without a song).
int32_t SeqStatusChannels();
// The nine time words of the area at 0x08 (and of the mailbox's song status). lengthAtLeastOne:
// a song length of 1..999 counts as 1 rather than 0.
void SeqStatusTimesOf(uint8_t* out, const SongWorkHead* snapshot, bool lengthAtLeastOne);
// One 256-byte record of the current song's kind from a snapshot (zeros when it has none).
void SeqStatusRecordOf(uint8_t* out, const SongWorkHead* snapshot, int32_t index);
// Refreshes a mapped area of kSeqStatusSize bytes from the displayed snapshot.
void SeqStatusFill(uint8_t* area);

// A voice record (13 words) from a player's 13-word voice display record: words 0 key-on count,
// 2 pitch, 3 the source's base frequency, 4 pitch offset, 5-12 shown as they are. The display's
// word 1 receives the note code. A base frequency of 0 writes 4 into every fourth word alone.
void SeqStatusVoiceRecord(int32_t* record, int32_t* display);
// The note of a frequency in Hz: note code in the low byte, its fine position from bit 23 up
// (NoteFromFreq's word).
extern int32_t (*NoteFromFreqFn)(double hz);

int SeqStatusOpen();
int SeqStatusAttach();
void SeqStatusUpdate();
void SeqStatusRelease();
