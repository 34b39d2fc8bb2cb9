// Arbitrary SN76489 command bytes and render lengths in both modes, and arbitrary DAC frames (value
// counts, pans, renders, mixes, stops) on a DAC stream: renders stay in their buffers and the
// direct mix stays within 0 .. 6,143.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fm/dac_stream.h"
#include "fm/sn76489.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static std::unique_ptr<SnChip> chip(new SnChip());
  SnChip* c = chip.get();
  const int32_t clock = 100000 + (data[0] << 15);
  const int32_t rate = (data[1] & 1) ? 96000 : 8000 + (data[1] << 8);
  const bool resample = data[2] & 1;
  SnInitChip(c, clock, rate, resample);
  if (data[2] & 2) SnSetEffectsChip(c, 0.9994f, 0.84f, data[3] & 15);
  SnBuildVolumeTableChip(c, static_cast<int8_t>(data[3]) >> 3);
  // Frame rates from below 1 Hz to 250 Hz, output rates up to about 96 kHz.
  const int32_t frameRate = data[4] * 1000 + (data[2] >> 2);
  DacStreamFreeAll();
  DacStreamInit(1, frameRate, 8000 + data[1] * 350, 7670453, 0, data[2] >> 6, 1.0f);
  int16_t out[2 * 300];
  for (size_t i = 5; i + 2 < size; i += 3) {
    const uint8_t op = data[i], a = data[i + 1], b = data[i + 2];
    switch (op >> 5) {
      case 0:
      case 1:
        SnQueueWriteChip(c, a);
        SnQueueWriteChip(c, b);
        break;
      case 2: {
        const int32_t n = 1 + a;
        SnRenderChip(c, out, n);
        if (!resample)
          for (int32_t k = 0; k < n; k++)
            if (out[k] < 0 || out[k] > kSnDirectMax) std::abort();
        break;
      }
      case 3:
        SnSetClockChip(c, clock + (a << 10) - (b << 12));
        break;
      case 4:  // a frame of a x 8 + (op & 31) values from b on
        for (int32_t k = 0; k < a * 8 + (op & 31); k++) DacStreamPush(0, b + k);
        break;
      case 5:
        DacStreamSetPan(0, op);
        DacStreamRender(0);
        break;
      case 6:
        DacStreamMix(0, out, 1 + (a % 300));
        break;
      default:
        if (op & 1) DacStreamStop(0);
        else DacStreamEnable(0, true);
        break;
    }
  }
  SnFreeChip(c);
  DacStreamFreeAll();
  return 0;
}
