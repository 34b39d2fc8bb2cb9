// Loop editing of the register logs: markers, clearing, tick steps of the loop and the loop search.
#include "fm/log_edit.h"

#include "engine/cfg.h"
#include "engine/loopfind.h"
#include "fm/cym.h"
#include "fm/logframe.h"
#include "fm/opmlog.h"

uint32_t LogEditFullEnd;

namespace {

constexpr uint8_t kTickMark = 0x00;  // a tick ends at a 0 in both layouts
constexpr uint8_t kOpmModeReg = 0x06, kOpmLoopMarkMode = 10;
constexpr uint8_t kGymPort0 = 0x01, kGymPort1 = 0x02, kGymPsg = 0x03;

struct Live {
  uint8_t* Image;
  uint32_t Size;
  uint32_t *Start, *End, *Cursor;
  uint32_t Full;  // the loaded data end: the walks cover the whole log whatever the loop end
  LogRecordKind Records;
};

bool Get(const LogEditSource& s, Live* l) {
  l->Image = s.Image(&l->Size);
  l->Start = s.DataStart();
  l->End = s.DataEnd();
  l->Cursor = s.Cursor();
  if (!l->Start || !l->End || !l->Cursor || (!l->Image && l->Size != 0) || *l->End > l->Size ||
      *l->Start > *l->End)
    return false;
  l->Full = LogEditFullEnd >= *l->End && LogEditFullEnd <= l->Size ? LogEditFullEnd : *l->End;
  l->Records = s.Records;
  return true;
}

uint32_t LoopStartOf(const Live& l) { return LogSong.LoopAddr == kLogNoPos ? *l.Start : LogSong.LoopAddr; }

// Bytes of the record at pos, or 0 when it would run past the walk's end.
uint32_t RecordLength(const Live& l, uint32_t pos) {
  const uint8_t c = l.Image[pos];
  uint32_t len = 1;
  if (c != kTickMark) {
    if (l.Records == kLogRecordsOpm) len = 2;
    else len = c == kGymPort0 || c == kGymPort1 ? 3 : (c == kGymPsg ? 2 : 1);
  }
  return l.Full - pos >= len ? len : 0;
}

// One walk over the records from the data start to the data end: tick marks counted, the tick
// index at two positions noted (or the positions of two tick indexes found). A record that would
// run past the data end ends the walk. With rewrite, a mode record that makes the loop mark
// (6, 10) becomes 6, 0: a moved loop must not stop at the old mark.
struct Walk {
  uint32_t Pos[2];
  int64_t Tick[2];
  bool Found[2];
};

void WalkTicks(const Live& l, bool rewrite, bool byPosition, Walk* w) {
  w->Found[0] = w->Found[1] = false;
  uint32_t pos = *l.Start;
  int64_t ticks = 0;
  for (;;) {
    for (int k = 0; k < 2; k++) {
      if (w->Found[k]) continue;
      if (byPosition ? pos >= w->Pos[k] : ticks == w->Tick[k]) {
        if (byPosition) w->Tick[k] = ticks;
        else w->Pos[k] = pos;
        w->Found[k] = true;
      }
    }
    if (pos >= l.Full) break;
    const uint32_t len = RecordLength(l, pos);
    if (len == 0) break;
    if (l.Image[pos] == kTickMark) ticks++;
    if (rewrite && l.Records == kLogRecordsOpm && l.Image[pos] == kOpmModeReg &&
        l.Image[pos + 1] == kOpmLoopMarkMode)
      l.Image[pos + 1] = 0;
    pos += len;
  }
}

// The loop from start (tick index tick, -1 unknown) to end, in the source's loop field.
void SetLoop(const LogEditSource& s, const Live& l, uint32_t start, uint32_t end, int64_t tick) {
  *l.End = end;
  LogSong.LoopValue = s.LoopField ? s.LoopField(start, tick) : static_cast<int64_t>(start) - *l.Start;
  LogSong.LoopAddr = start;
}

// The pre-scan after an edit of the loop end.
void PrescanKeepingEnd(const LogEditSource& s) {
  if (s.PrescanNeedsRescan) SongFlags |= kLogEditRescanFlag;
  s.Prescan();
}

void CymStore(int32_t m);
void CymClear(bool shift);
void CymStep(int32_t a, int32_t b);
void CymSearch(int32_t masked);

uint32_t* CymField(uint32_t OpmLogWork::*field) {
  if (!SongWork || SongWorkSize != sizeof(OpmLogWork)) return nullptr;
  return &(reinterpret_cast<OpmLogWork*>(SongWork)->*field);
}

const LogEditSource kCymSource = {
    CymSongImage,
    [] { return CymField(&OpmLogWork::DataStart); },
    [] { return CymField(&OpmLogWork::DataEnd); },
    [] { return CymField(&OpmLogWork::Cursor); },
    [] { CymPrescan(nullptr); },
    kLogRecordsOpm,
    0x10,
};

void CymStore(int32_t m) { LogEditStore(kCymSource, m); }
void CymClear(bool shift) { LogEditClear(kCymSource, shift); }
void CymStep(int32_t a, int32_t b) { LogEditStep(kCymSource, a, b); }
void CymSearch(int32_t masked) { LogEditLoopSearch(kCymSource, masked); }

}  // namespace

const LogEditOps kCymLogEdit = {CymStore, CymClear, CymStep, CymSearch};

// X1F logs take the markers only: their loop is not edited.
const LogEditOps kX1fLogEdit = {
    [](int32_t marker) {
      uint32_t* cursor = CymField(&OpmLogWork::Cursor);
      uint32_t* target[3] = {&LogSong.FindStart, &LogSong.FindEnd, &LogSong.FindSplit};
      if (cursor && marker >= 0 && marker < 3) *target[marker] = *cursor;
    },
    nullptr, nullptr, nullptr};

void LogEditStore(const LogEditSource& s, int32_t marker) {
  Live l;
  if (!Get(s, &l)) return;
  uint32_t* target[3] = {&LogSong.FindStart, &LogSong.FindEnd, &LogSong.FindSplit};
  if (marker >= 0 && marker < 3) *target[marker] = *l.Cursor;
}

void LogEditClear(const LogEditSource& s, bool shift) {
  Live l;
  if (!Get(s, &l)) return;
  LogSong.LoopReached = 0;
  const bool own = (SongFlags & s.OwnLoopFlag) != 0;
  const uint32_t full = l.Full;
  if (!own || shift) {
    LogSong.LoopValue = 0;
    LogSong.LoopAddr = kLogNoPos;
    *l.End = full;
    LoopOffsetState = -1;
    if (shift) {
      LogSong.FindStart = *l.Start;
      LogSong.FindEnd = full;
    }
    if (shift && own) SongFlags |= kLogEditRescanFlag;
  } else {
    *l.End = full;
    uint32_t start = LogSong.FindLoopStart;
    if (start < *l.Start || start > full) start = *l.Start;
    SetLoop(s, l, start, full, -1);
    LoopOffsetState = 0;
    if (s.RestoreOwnLoop) s.RestoreOwnLoop();
  }
  s.Prescan();
}

void LogEditStep(const LogEditSource& s, int32_t startTicks, int32_t endTicks) {
  Live l;
  if (!Get(s, &l)) return;
  Walk w{{LoopStartOf(l), *l.End}, {0, 0}, {false, false}};
  WalkTicks(l, true, true, &w);
  if (!w.Found[0] || !w.Found[1]) return;
  Walk to{{0, 0}, {w.Tick[0], w.Tick[1]}, {false, false}};
  if (w.Tick[0] + startTicks >= 0) to.Tick[0] += startTicks;
  if (w.Tick[1] + endTicks >= 0) to.Tick[1] += endTicks;
  if (to.Tick[0] == 0) return;
  WalkTicks(l, false, false, &to);
  if (!to.Found[0] || !to.Found[1] || to.Pos[0] > to.Pos[1]) return;
  SetLoop(s, l, to.Pos[0], to.Pos[1], to.Tick[0]);
  PrescanKeepingEnd(s);
  LogSong.LoopAddr = to.Pos[0];
}

void LogEditLoopSearch(const LogEditSource& s, int32_t masked) {
  Live l;
  if (!Get(s, &l)) return;
  uint32_t a = LogSong.FindStart, b = LogSong.FindEnd;
  if (a > b) {
    LogSong.FindStart = b;
    LogSong.FindEnd = a;
    a = LogSong.FindStart;
    b = LogSong.FindEnd;
  }
  if (!(LogSong.FindSplit > a && LogSong.FindSplit < b)) LogSong.FindSplit = a + (b - a) / 2;
  int32_t result[2] = {0, 0};
  LoopFindInLog(l.Image, l.Size, a, LogSong.FindSplit, b, result, SongType, masked);
  if (result[0] == 0) return;
  const uint32_t start = a + static_cast<uint32_t>(result[0]), end = a + static_cast<uint32_t>(result[1]);
  if (end > l.Size || start > end || start < *l.Start) return;
  SetLoop(s, l, start, end, -1);
  PrescanKeepingEnd(s);
  LogSong.LoopAddr = start;
}
