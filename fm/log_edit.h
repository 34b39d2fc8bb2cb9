// Loop editing of the register logs (the key commands' markers): the markers are the loop
// finder's search range in LogSong, the loop start is LogSong.LoopAddr and the loop end is the
// log's data end, where the frame jumps back to the loop start. A player hands in its image, its
// data bounds and its pre-scan; the record walks know the log's layout.
#pragma once
#include <cstdint>

#include "engine/player.h"

enum LogRecordKind : uint8_t {
  kLogRecordsOpm,  // CYM, MYM: 0 ends a tick (one byte), every other record is two bytes
  kLogRecordsGym,  // GYM: 00 ends a tick, 01 r v and 02 r v three bytes, 03 b two, others one
};

struct LogEditSource {
  uint8_t* (*Image)(uint32_t* size);
  uint32_t* (*DataStart)();  // the live record's fields; null without a song
  uint32_t* (*DataEnd)();
  uint32_t* (*Cursor)();
  void (*Prescan)();
  LogRecordKind Records;
  uint32_t OwnLoopFlag;  // song flag of a loop of the song's own
  // The loop field for a loop start at pos, tick its tick index (-1: found by position); null:
  // the start's offset from the data start.
  int64_t (*LoopField)(uint32_t pos, int64_t tick) = nullptr;
  // Puts back the song's own loop field; null: from the pre-scan's loop-result fields.
  void (*RestoreOwnLoop)() = nullptr;
  // The pre-scan keeps an edited data end only when asked by the re-scan flag (S98).
  bool PrescanNeedsRescan = false;
};

void LogEditStore(const LogEditSource& s, int32_t marker);
void LogEditClear(const LogEditSource& s, bool shift);
void LogEditStep(const LogEditSource& s, int32_t startTicks, int32_t endTicks);
void LogEditLoopSearch(const LogEditSource& s, int32_t masked);

// The full data end of the loaded log, which a cleared loop returns to (set by the player's open).
extern uint32_t LogEditFullEnd;

// The CYM and MYM rows' loop editing, and the X1F row's markers.
extern const LogEditOps kCymLogEdit;
extern const LogEditOps kX1fLogEdit;
// The song flag of the loop editing's re-scan request.
constexpr uint32_t kLogEditRescanFlag = 0x40;
