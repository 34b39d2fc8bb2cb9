// Loads any bytes as an NSF file and runs its init and two ticks and renders: the loader, the bank mapping
// (header and bank registers), the bus, the CPU, the APU (its catch-up renders and DMC fetches
// from the file's pages, at the internal or the output rate) and the expansion chips the header
// names must stay inside their buffers, and a refused file must leave the player stopped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console/apu.h"
#include "console/nsf.h"
#include "engine/cfg.h"
#include "engine/songwork.h"
#include "standins/nesexp/nes_exp_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    SongType = kSongNsf;
    NsfRegister();
    if (!SongWorkAlloc(kSongNsf)) std::abort();
    MasterClock[kSongNsf] = 3579545;
    FadeEndLevel = 127;
    NsfExpKit = &NesExpStandin;
    ExpertMode = 1;  // the FDS sounds too
    ready = true;
  }
  // The last byte picks the song number the options would give.
  SongNumber = size ? static_cast<int8_t>(data[size - 1]) : -1;
  std::vector<uint8_t> file(data, data + size);  // a copy of the exact length, for ASan
  const bool internal = size & 2;
  if (!ApuInit(internal ? 111860 : 22050, internal ? 44100 : 22050)) std::abort();
  if (NsfLoad(file.data(), static_cast<uint32_t>(file.size())) == 0) {
    if (!Nsf.Stopped) std::abort();
    ApuFreeBuffers();
    return 0;
  }
  NsfStartSong(MasterClock[kSongNsf] / 2, 44100, size & 1);
  int16_t out[64];
  for (int i = 0; i < 2; i++) {
    NsfTick();
    NsfRender(out, 64);
  }
  NsfClose();
  return 0;
}
