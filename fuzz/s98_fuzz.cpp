// Opens, pre-scans and plays arbitrary bytes as an S98 log (with a valid header in front when
// the first byte asks for one): every read must stay within the file, every chip write must be a
// register of the two ports and a byte, and a tick must return however the loop points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/opnlog.h"
#include "fm/s98.h"

namespace {

constexpr int kMaxTicks = 3000;

void CheckWrite(int32_t chip, int32_t reg, int32_t data) {
  if (chip != 0 || reg < 0 || reg > 0x1FF || data < 0 || data > 0xFF) std::abort();
}
void CheckPsg(int32_t chip, int32_t reg, int32_t data) {
  if (chip != 0 || reg < 0 || reg > 15 || data < 0 || data > 0xFF) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    S98Register();
    OpnLogRegWriteFn = CheckWrite;
    S98PsgWriteFn = CheckPsg;
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  SongType = kSongS98;
  GymTimerDis = data[0] & 3;
  GymClockT = 7987200;
  LoopCount = 2;
  FadeSpeed = 8;
  FadeEndLevel = 127;
  LengthFadeMs = 100;
  SongFlags = (data[0] & 4) ? 0x40 : 0;
  std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
  ChannelMuteFlags[(data[0] >> 3) & 15] = 1;
  // With bit 7: a header with numerator 1, data at 28, and the loop offset from bytes 1-2.
  const bool header = data[0] & 0x80;
  const size_t body = size - 1, n = body + (header ? 28 : 0);
  std::unique_ptr<uint8_t[]> image(new uint8_t[n ? n : 1]);
  if (header) {
    std::memset(image.get(), 0, 28);
    std::memcpy(image.get(), "S98", 3);
    image[4] = 1;
    image[20] = 28;
    image[24] = size > 1 ? data[1] : 0;
    image[25] = size > 2 ? data[2] & 3 : 0;
  }
  if (body) std::memcpy(image.get() + (header ? 28 : 0), data + 1, body);
  if (SongWorkAlloc(kSongS98) != 1) std::abort();
  if (PlayerTable[kSongS98].Open(image.get(), static_cast<uint32_t>(n))) {
    PlayerTable[kSongS98].Init();
    for (int t = 0; t < kMaxTicks && PlayerTable[kSongS98].Tick(); t++) {
    }
    PlayerTable[kSongS98].Stop();
  }
  SongWorkFree();
  return 0;
}
