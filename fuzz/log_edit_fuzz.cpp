// The loop editing of the register logs over arbitrary bytes as a GYM, S98, CYM or MYM log, with
// markers and tick steps from the input: every walk and search must stay within the log, and the
// loop it leaves must lie inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/cym.h"
#include "fm/gym_work.h"
#include "fm/logframe.h"
#include "fm/opmlog.h"
#include "fm/s98_work.h"

namespace {

constexpr size_t kHead = 12;       // options, cursor positions and steps
constexpr size_t kMaxLog = 4096;   // the search is quadratic
constexpr int32_t kTypes[4] = {kSongGym, kSongS98, kSongCym, kSongMym};

// The data start, data end and cursor of the live record.
struct Fields {
  uint32_t *Start, *End, *Cursor;
};
template <typename Work>
Fields Bounds() {
  Work* w = reinterpret_cast<Work*>(SongWork);
  return {&w->DataStart, &w->DataEnd, &w->Cursor};
}
Fields LogBounds() {
  if (SongType == kSongGym) return Bounds<GymWork>();
  if (SongType == kSongS98) return Bounds<S98Work>();
  return Bounds<OpmLogWork>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    GymRegister();
    S98Register();
    CymRegister();
    return true;
  }();
  (void)once;
  if (size < kHead) return 0;
  SongType = kTypes[data[0] & 3];
  GymTimer = 60000;
  CymTimer = kCymDefaultTimer;
  FileOutput = 1;  // the GYM pre-scan in place
  const int32_t masked = data[0] >> 2 & 1;
  const size_t n = size - kHead > kMaxLog ? kMaxLog : size - kHead;
  std::unique_ptr<uint8_t[]> image(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(image.get(), data + kHead, n);
  if (SongWorkAlloc(SongType) != 1) std::abort();
  const PlayerEntry& row = PlayerTable[SongType];
  if (row.Open(image.get(), static_cast<uint32_t>(n))) {
    if (SongType == kSongCym || SongType == kSongMym) CymPrescan(nullptr);
    const LogEditOps& e = *row.LogEdit;
    const uint32_t len = static_cast<uint32_t>(n) + 1;
    for (int32_t m = 0; m < 3; m++) {
      *LogBounds().Cursor = (data[1 + 2 * m] | data[2 + 2 * m] << 8) % len;
      e.Store(m);
    }
    for (int k = 0; k < 2; k++) {
      if (e.Step) e.Step(static_cast<int8_t>(data[7 + 2 * k]) % 8, static_cast<int8_t>(data[8 + 2 * k]) % 8);
      if (data[11] >> k & 1) e.LoopSearch(masked);
      if (data[11] >> (k + 2) & 1) e.ClearLog(data[11] >> (k + 4) & 1);
    }
    const uint32_t start = *LogBounds().Start, end = *LogBounds().End;
    if (start > end || end > n) std::abort();
    if (LogSong.LoopAddr != kLogNoPos && (LogSong.LoopAddr < start || LogSong.LoopAddr > end)) std::abort();
    row.Stop();
  }
  LogSong.Title = nullptr;
  SongWorkFree();
  return 0;
}
