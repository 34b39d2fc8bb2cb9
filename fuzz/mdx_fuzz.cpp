// Fuzz target of the MDX loader and sequencer: the input is played as an MDX file, and once more
// behind a fixed title and PDX name so that most inputs reach the offset table and the tracks.
// Each is opened, pre-scanned (the sample callback checks what it is told), initialised and played
// for a few hundred ticks with the OPM writes dropped. A small fixed bank stands loaded, so that
// the PDX-sample pitch waves and sample notes read real programs. The pre-scan reads a few thousand
// song bytes at most: its bound is the same code path as the full one, and a song that repeats for
// ever (nested 255-fold repeats) would otherwise cost seconds of sanitized reads per input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "fm/mdx_lfo.h"
#include "fm/opm_route.h"
#include "fm/pdx.h"

namespace {

constexpr int kTicksPerInput = 300;
constexpr int32_t kPrescanReads = 4096;

void DropWrite(int32_t, int32_t) {}

// Three samples: a point list with a loop, a byte program with waits and a restart, a point list
// that holds.
uint8_t kBank[] = {0, 0, 0, 24, 0, 0, 0, 6,  0, 0, 0, 30, 0, 0, 0, 5,  0, 0, 0, 35, 0, 0, 0, 3,
                   100, 0xFD, 130, 60, 0xFE, 0,  0x90, 0x02, 0x74, 0x01, 0x80,  100, 0xF0, 200};

void CheckSample(int32_t index, int32_t type, int32_t vol) {
  if (index < 0 || index >= kPdxMapEntries || type < 1 || type > kPcmRateEntries || vol < 0 ||
      vol >= kPcmVolumeEntries)
    std::abort();
}

bool Setup() {
  SongWorkSetSeekMinutes(kSongMdx, 0);
  if (!SongWorkAlloc(kSongMdx)) return false;
  OpmWriteFn = DropWrite;
  MdxLfoInstall();
  PdxLoaded.Image = kBank;
  PdxLoaded.Length = sizeof kBank;
  PdxLoaded.Bank = PdxParse(kBank, sizeof kBank);
  MdxPcm.BankHasSample = PdxBankHasSample;
  // The PCM tracks route to no back end: the bank's entries are still checked for each note.
  MdxPcmInstall();
  PCMtype = 3;
  SongType = kSongMdx;
  LiveFlag = 1;
  MdxPrescanReadBudget = kPrescanReads;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready || size > 0x100000) return 0;
  static constexpr uint8_t kHeader[] = {'t', 0x0D, 0x0A, 0x1A, 0x00};
  for (int pass = 0; pass < 2; pass++) {
    // The player writes into the image (repeat counters), so it gets its own copy.
    std::vector<uint8_t> image;
    if (pass == 1) image.assign(kHeader, kHeader + sizeof kHeader);
    image.insert(image.end(), data, data + size);
    MdxFlags = 55 | ((size & 2) ? kMdxXTimerA : 0);
    MdxRepeatMode = size & 1;
    MdxFlags = MdxFlags | ((size & 4) ? kMdxXPcmAttenMute : 0);
    if (MdxOpen(image.data(), static_cast<uint32_t>(image.size()))) {
      MdxPrescan(CheckSample);
      if (MdxSongInfo.PassLength < 0 || MdxSongInfo.PassLength > kMdxPrescanMaxTime ||
          (MdxSongInfo.LoopTrack >= 0 && MdxSongInfo.LoopAddr >= image.size()))
        std::abort();
      MdxInit();
      for (int i = 0; i < kTicksPerInput && MdxTick(); i++) {
      }
      MdxStop();
    }
    MdxSongInfo.Image = nullptr;
    MdxSongInfo.Length = 0;
  }
  return 0;
}
