// Opens, pre-scans and plays arbitrary bytes as a GYM log with the SN76489 and the DAC stream
// behind it: every read must stay within the log, every chip write must be a register of the two
// ports and a byte, and the song must end within a bounded number of ticks or keep looping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/dac_stream.h"
#include "fm/gym.h"
#include "fm/opnlog.h"
#include "fm/sn76489.h"

namespace {

constexpr int kMaxTicks = 3000;

void CheckWrite(int32_t chip, int32_t reg, int32_t data) {
  if (chip != 0 || reg < 0 || reg > 0x1FF || data < 0 || data > 0xFF) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    GymRegister();
    OpnLogRegWriteFn = CheckWrite;
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  SongType = kSongGym;
  GymTimer = 60000;
  GymTimerDis = data[0] & 3;
  GymClockT = 7670453;
  LoopCount = 2;
  FadeSpeed = 8;
  FadeEndLevel = 127;
  LengthFadeMs = 100;
  FileOutput = 1;  // in place: one input at a time
  std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
  ChannelMuteFlags[(data[0] >> 2) & 15] = 1;
  SnInit(0, 3579545, 44100, 16, data[0] >> 7);
  DacStreamFreeAll();
  DacStreamInit(1, 60000, 53267, 7670453, 0, kResampLagrange, 1.0f);
  // The log itself, in a buffer of its own size.
  const uint32_t n = static_cast<uint32_t>(size - 1);
  std::unique_ptr<uint8_t[]> image(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(image.get(), data + 1, n);
  if (SongWorkAlloc(kSongGym) != 1) std::abort();
  if (PlayerTable[kSongGym].Open(image.get(), n)) {
    PlayerTable[kSongGym].Init();
    int16_t mono[256], stereo[512];
    for (int t = 0; t < kMaxTicks && PlayerTable[kSongGym].Tick(); t++) {
      if ((t & 15) == 0) {
        SnRender(0, mono, 256);
        std::memset(stereo, 0, sizeof stereo);
        DacStreamMix(0, stereo, 256);
      }
    }
    PlayerTable[kSongGym].Stop();
  }
  SongWorkFree();
  SnFree(0);
  DacStreamFreeAll();
  return 0;
}
