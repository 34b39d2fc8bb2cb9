// Arbitrary register writes and render lengths on the PSG core in both modes: renders stay in
// their buffers, the direct mix stays within 0 .. 12,285, and the queue drops what is no register.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fm/psg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static std::unique_ptr<PsgChip> chip(new PsgChip());
  PsgChip* c = chip.get();
  // Settings: clock, rate and mode from the first bytes.
  const int32_t clock = 100000 + (data[0] << 14);
  const int32_t rate = (data[1] & 1) ? 96000 : 22050 + (data[1] << 6);
  const bool resample = data[2] & 1;
  PsgInitChip(c, clock, rate, resample);
  if (data[2] & 2) PsgSetEffectsChip(c, 0.9994f, 0.84f, data[3] & 15);
  PsgBuildVolumeTable(c, data[3] >> 4);
  int16_t out[300];
  for (size_t i = 4; i + 2 < size; i += 3) {
    const uint8_t op = data[i];
    if (op & 0x80) {
      const int32_t n = 1 + data[i + 1];
      int16_t* p = out;
      PsgRenderChip(c, &p, n);
      if (p != out + n) std::abort();
      if (!resample)
        for (int32_t k = 0; k < n; k++)
          if (out[k] < 0 || out[k] > kPsgDirectMax) std::abort();
    } else if (op & 0x40) {
      PsgSetClockChip(c, clock + (data[i + 1] << 10) - (data[i + 2] << 12));
    } else {
      PsgQueueWriteChip(c, op & 0x1F, data[i + 1]);
    }
  }
  PsgFreeChip(c);
  return 0;
}
