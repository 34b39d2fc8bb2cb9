// Loop editing of the register logs: markers, clearing, tick steps of the loop and the loop search.
#include "fm/log_edit.h"

#include "engine/cfg.h"
#include "engine/loopfind.h"
#include "fm/cym.h"
#include "fm/logframe.h"
#include "fm/opmlog.h"

uint32_t LogEditFullEnd;

namespace {

constexpr uint32_t kSongFlagRescan = 0x40;  // the pre-scan fills the loop-result fields again
constexpr uint8_t kOpmTickMark = 0x00, kOpmModeReg = 0x06, kOpmLoopMarkMode = 10;

struct Live {
  uint8_t* Image;
  uint32_t Size;
  uint32_t *Start, *End, *Cursor;
  uint32_t Full;  // the loaded data end: the walks cover the whole log whatever the loop end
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
  return true;
}

uint32_t LoopStartOf(const Live& l) { return LogSong.LoopAddr == kLogNoPos ? *l.Start : LogSong.LoopAddr; }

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
    if (l.Image[pos] == kOpmTickMark) {
      ticks++;
      pos++;
      continue;
    }
    if (l.Full - pos < 2) break;
    if (rewrite && l.Image[pos] == kOpmModeReg && l.Image[pos + 1] == kOpmLoopMarkMode) l.Image[pos + 1] = 0;
    pos += 2;
  }
}

void SetLoop(const Live& l, uint32_t start, uint32_t end) {
  *l.End = end;
  LogSong.LoopValue = static_cast<int64_t>(start) - *l.Start;
  LogSong.LoopAddr = start;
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
    if (shift && own) SongFlags |= kSongFlagRescan;
  } else {
    *l.End = full;
    uint32_t start = LogSong.FindLoopStart;
    if (start < *l.Start || start > full) start = *l.Start;
    SetLoop(l, start, full);
    LoopOffsetState = 0;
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
  SetLoop(l, to.Pos[0], to.Pos[1]);
  s.Prescan();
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
  SetLoop(l, start, end);
  s.Prescan();
  LogSong.LoopAddr = start;
}
