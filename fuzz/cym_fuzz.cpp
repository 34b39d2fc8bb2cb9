// Opens, pre-scans and plays arbitrary bytes as a CYM or MYM log: every read must stay within the
// log, every write must be a register and a byte, and every PCM call must be within the tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "fm/cym.h"
#include "fm/opm_route.h"

namespace {

constexpr int kMaxTicks = 4000;

void CheckWrite(int32_t reg, int32_t data) {
  if (reg < 0 || reg > 0xFF || data < 0 || data > 0xFF) std::abort();
}
void CheckPcm(int32_t ch, int32_t sample, int32_t pan, int32_t, int32_t, int32_t bank, int32_t ri,
              int32_t vi) {
  int32_t s = sample < 0 ? ~sample : sample;
  if (ch < 0 || ch > 7 || pan < 0 || pan > 3 || bank != 0 || s >= kPdxMapEntries) std::abort();
  if (ri < 0 || ri >= kPcmRateEntries || vi < -1 || vi >= kPcmVolumeEntries) std::abort();
}
void CheckSample(int32_t index, int32_t type, int32_t vi) {
  if (index < 0 || index >= kPdxMapEntries || type < 1 || type > kPcmRateEntries) std::abort();
  if (vi < 0 || vi >= kPcmVolumeEntries) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool ready = false;
  if (!ready) {
    CymRegister();
    OpmWriteFn = CheckWrite;
    PcmVoiceFn = CheckPcm;
    LiveFlag = 1;
    ready = true;
  }
  // The first byte picks the song type and settings; the rest is the file.
  uint8_t opt = data[0];
  SongType = (opt & 1) ? kSongMym : kSongCym;
  CymTimerDis = (opt >> 1) & 3;
  CymClockT = (opt & 8) ? 0 : 4000000;
  CymTimer = (opt & 16) ? 0 : kCymDefaultTimer;
  LoopCount = (opt >> 5) & 3;
  if (!SongWork && !SongWorkAlloc(SongType)) return 0;
  // An exact-size copy: the player takes a writable image.
  uint32_t length = static_cast<uint32_t>(size - 1);
  uint8_t* file = length ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
  if (length) std::memcpy(file, data + 1, length);
  if (!PlayerTable[SongType].Open(file, length)) std::abort();
  CymPrescan(CheckSample);
  PlayerTable[SongType].Init();
  for (int i = 0; i < kMaxTicks && PlayerTable[SongType].Tick(); i++) {
  }
  PlayerTable[SongType].Stop();
  std::free(file);
  return 0;
}
