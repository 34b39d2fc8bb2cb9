// Opens, pre-scans and plays arbitrary bytes as an X1F log, its PSG writes going to the PSG core
// rendered after each tick: every read must stay within the file, every OPM write must be a
// register and a byte, every PSG write a register 0-15 and a byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "fm/opm_route.h"
#include "fm/opmlog.h"
#include "fm/psg.h"
#include "fm/x1f.h"

namespace {

constexpr int kMaxTicks = 3000;
constexpr int32_t kRate = 44100, kClock = 2000000;

void CheckWrite(int32_t reg, int32_t data) {
  if (reg < 0 || reg > 0xFF || data < 0 || data > 0xFF) std::abort();
}
void CheckPsg(int32_t chip, int32_t reg, int32_t data) {
  if (chip != 0 || reg < 0 || reg > 15 || data < 0 || data > 0xFF) std::abort();
  PsgQueueWrite(chip, reg, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool ready = false;
  if (!ready) {
    X1fRegister();
    OpmWriteFn = CheckWrite;
    OpmLogPsgWriteFn = CheckPsg;
    LiveFlag = 1;
    ready = true;
  }
  // The first byte picks the settings; the rest is the file.
  const uint8_t opt = data[0];
  SongType = kSongX1f;
  CymTimerDis = opt & 3;
  CymClockT = (opt & 4) ? 0 : 4000000;
  CymTimer = (opt & 8) ? 0 : 61460;
  FadeEndLevel = 127;
  if (!SongWork && !SongWorkAlloc(SongType)) return 0;
  PsgInit(0, "YM2149", kClock, kRate, 16, nullptr, nullptr, nullptr, nullptr, (opt >> 4) & 1);
  const uint32_t length = static_cast<uint32_t>(size - 1);
  uint8_t* file = length ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
  if (length) std::memcpy(file, data + 1, length);
  if (PlayerTable[kSongX1f].Open(file, length) != (length >= kX1fHeaderBytes ? 1 : 0)) std::abort();
  if (length >= kX1fHeaderBytes) {
    PlayerTable[kSongX1f].Init();
    if (opt & 0x20) SongWork->FadeRate = 200;
    int16_t out[64];
    for (int i = 0; i < kMaxTicks && PlayerTable[kSongX1f].Tick(); i++) {
      int16_t* p = out;
      PsgRender(0, &p, 1 + (i & 63));
    }
    PlayerTable[kSongX1f].Stop();
  }
  PsgFree(0);
  std::free(file);
  return 0;
}
