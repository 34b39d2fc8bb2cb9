// Loads any bytes as a module (XM first, then MOD), runs a few ticks of the sequencer dry and
// with sound, then starts it (the dry pre-scan, the filter bank) and renders blocks through the
// driver: the loader must stay inside the image and its buffers, the prepared samples must hold
// what the mixer reads, and a refused file must leave nothing allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "console/mod_load.h"
#include "console/mod_play.h"
#include "console/mod_seq.h"
#include "engine/cfg.h"
#include "engine/songwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<ModWork> w(new ModWork{});
  std::vector<uint8_t> file(data, data + size);  // a copy of the exact length, for ASan
  if (!ModLoadSong(&w->Song, file.data(), static_cast<uint32_t>(file.size()))) {
    for (ModPattern* p : w->Song.Patterns)
      if (p) std::abort();
    return 0;
  }
  int16_t out[2 * 512];
  for (int i = 0; i < 4; ++i) ModTick(w.get(), nullptr, 2000, 1);
  for (int i = 0; i < 2; ++i) ModTick(w.get(), out, 256, 0);
  // The start's pre-scan plays the whole song dry: tempos and pattern lengths past the format's
  // ranges (BPM 255, 256 rows) only make it long, so such files stop here.
  bool short_ = w->Song.Header.DefaultBpm <= 255;
  for (const ModPattern* p : w->Song.Patterns)
    if (p && p->Rows > 256) short_ = false;
  if (short_) {
    SongWork = &w->Head;
    SongWorkSize = sizeof(ModWork);
    w->Head.TickPeriod = 40000;
    // a new filter order or P designs the bank again: now and then, as it takes its time
    const bool redesign = size % 16 == 0;
    PreRender = redesign ? ((size & 16) ? 20 : 12) : 0;
    WriteTimedRender = redesign ? 2 + static_cast<int32_t>(size / 16 % 7) : 0;
    LoopCount = 1;
    ModStartWork(w.get(), 44100);
    for (int i = 0; i < 3; ++i) {
      ModRenderBlock(out, 300);
      ModAdvance();
    }
    SongWork = nullptr;
    SongWorkSize = 0;
  }
  ModFree(&w->Song);
  return 0;
}
