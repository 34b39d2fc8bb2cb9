// Loads any bytes as a module (XM first, then MOD) and runs a few ticks of the sequencer, dry and
// with sound: the loader must stay inside the image and its buffers, the prepared samples must
// hold what the sequencer reads, and a refused file must leave nothing allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "console/mod_load.h"
#include "console/mod_seq.h"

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
  for (int i = 0; i < 4; ++i) ModTick(w.get(), out, 512, 0);
  ModFree(&w->Song);
  return 0;
}
