// Opens, pre-scans and plays arbitrary bytes as a CYM or MYM log: every read must stay within the
// log, every write must be a register and a byte, and every PCM call must be within the tables.
// The PCM calls go on through the router, on a route the first byte picks, to a small bank: what
// reaches the back ends must lie within the bank and its converted images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/cym.h"
#include "fm/opm_route.h"
#include "output/outside_opm.h"
#include "fm/pcm_queue.h"
#include "fm/pdx.h"
#include "output/snd_ports.h"
#include "tests/native/pdx_fixture.h"

namespace {

constexpr int kMaxTicks = 4000;

void CheckWrite(int32_t reg, int32_t data) {
  if (reg < 0 || reg > 0xFF || data < 0 || data > 0xFF) std::abort();
}
void CheckPcm(int32_t ch, int32_t sample, int32_t pan, int32_t vol, int32_t rate, int32_t bank,
              int32_t ri, int32_t vi) {
  int32_t s = sample < 0 ? ~sample : sample;
  if (ch < 0 || ch > 7 || pan < 0 || pan > 3 || bank != 0 || s >= kPdxMapEntries) std::abort();
  if (ri < 0 || ri >= kPcmRateEntries || vi < -1 || vi >= kPcmVolumeEntries) std::abort();
  PcmVoice(ch, sample, pan, vol, rate, bank, ri, vi);
}

// The bank: 100 entries (two banks), every fifth one holding 40 bytes; images for every entry.
pdxt::Bytes gBank;
std::vector<PcmSampleImage> gImages;
uint8_t gImageData[48];

void Within(const void* p, uint32_t n, const void* base, uint32_t size) {
  const auto* b = static_cast<const uint8_t*>(base);
  const auto* q = static_cast<const uint8_t*>(p);
  if (q < b || q > b + size || n > static_cast<uint32_t>(b + size - q)) std::abort();
}
int KORVEL_CDECL CheckOut(int ch, void* data, int, int length) {
  if (ch < 0 || ch > 7 || length < 0) std::abort();
  Within(data, static_cast<uint32_t>(length), gBank.data(), static_cast<uint32_t>(gBank.size()));
  return 0;
}
int KORVEL_CDECL CheckMode(int ch, int) {
  if (ch < 0 || ch > 7) std::abort();
  return 0;
}
void CheckMix(int32_t ch, const void* image, uint32_t size, int32_t, int32_t, int32_t, int32_t,
              int32_t, int32_t, int32_t) {
  if (ch < 0 || ch > 7) std::abort();
  if (image) Within(image, size, gImageData, sizeof gImageData);
}
void CheckVoice(int32_t slot, int32_t voice, int32_t, int32_t, int32_t pan, int32_t) {
  if (slot < 0 || slot >= static_cast<int32_t>(gImages.size()) || voice < 0 || voice > 7) std::abort();
  if (pan < -10000 || pan > 10000) std::abort();
}

void UseBank() {
  std::vector<pdxt::Bytes> samples(100);
  for (size_t k = 0; k < samples.size(); k += 5) samples[k] = pdxt::Bytes(40, static_cast<uint8_t>(k));
  gBank = pdxt::BuildBank(samples);
  pdxt::UseBank(gBank);
  gImages.assign(static_cast<size_t>(PdxLoaded.Bank.Banks) * kPdxBankNotes,
                 PcmSampleImage{reinterpret_cast<WaveImage*>(gImageData), sizeof gImageData});
  PdxLoaded.Samples = gImages.data();
  PdxLoaded.SampleCount = static_cast<int32_t>(gImages.size());
  BufferMs = 20;
  PcmqAlloc(PdxLoaded.Samples, PdxLoaded.SampleCount);
  X68Sound.Pcm8Out = CheckOut;
  X68Sound.Pcm8SetMode = CheckMode;
  PcmPorts.VmixVoice = CheckMix;
  SndBackend.Voice = CheckVoice;
  SongHasTitleFn = [] { return 1; };
  RandomPan = 100;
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
    UseBank();
    ready = true;
  }
  // The first byte picks the song type and settings; the rest is the file.
  uint8_t opt = data[0];
  SongType = (opt & 1) ? kSongMym : kSongCym;
  CymTimerDis = (opt >> 1) & 3;
  CymClockT = (opt & 8) ? 0 : 4000000;
  CymTimer = (opt & 16) ? 0 : kCymDefaultTimer;
  LoopCount = (opt >> 5) & 1;
  PCMtype = (opt >> 6) & 3;
  MdxFlags = (opt & 0x20) ? 0x01 : 0;  // the all-channel pan
  if (!SongWork && !SongWorkAlloc(SongType)) return 0;
  // An exact-size copy: the player takes a writable image.
  uint32_t length = static_cast<uint32_t>(size - 1);
  uint8_t* file = length ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
  if (length) std::memcpy(file, data + 1, length);
  if (!PlayerTable[SongType].Open(file, length)) std::abort();
  CymPrescan(CheckSample);
  PlayerTable[SongType].Init();
  PcmqReset();
  for (int i = 0; i < kMaxTicks; i++) {
    PcmqTickBegin(static_cast<uint32_t>(i + 1));
    const int going = PlayerTable[SongType].Tick();
    PcmqTickEnd();
    PcmqDispatch(static_cast<uint32_t>(i + 1));
    if (!going) break;
  }
  PlayerTable[SongType].Stop();
  std::free(file);
  return 0;
}
