// Fuzz target of the wave-file player: the first byte picks the song type (RIFF WAVE, .PCM or a
// capture) and the render block size, the rest is the file. The open walks and checks the file,
// then the stream plays with ticks, a jump and odd block sizes; every read must stay within the
// file and every write within the buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fm/wave_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int32_t kTypes[8] = {3, 3, 3, 4, 6, 7, 8, 9};
  const int32_t type = kTypes[data[0] & 7];
  const int32_t block = 1 + (data[0] >> 3) * 97;
  WaveMemFile mem{data + 1, size - 1, 0};
  WaveIo io = WaveIoMemory(&mem);
  WaveStream w{};
  w.Type = type;
  if (type == 3) {
    if (!WaveParseRiff(io, &w)) return 0;
  } else {
    const uint16_t ch = (type == 7 || type == 9) ? 2 : 1;
    const uint16_t bits = (type == 6 || type == 7) ? 16 : 4;
    w.Format = WaveFormatEx{0x20, ch, 8000, 8000u * ch * bits / 8, static_cast<uint16_t>(ch * bits / 8 ? ch * bits / 8 : 1), bits, 0};
    w.DataSize = static_cast<uint32_t>(size - 1);
  }
  if (WaveStreamOpen(io, &w, {static_cast<int32_t>(data[0] % 3), 45, 2048, 23})) {
    std::vector<int16_t> out(2 * static_cast<size_t>(block));
    for (int i = 0; i < 64; i++) {
      WaveFileRender(&w, out.data(), block, {0.7f, i & 1 ? 12 : 0}, nullptr);
      if (!WaveFileTickStep(io, &w, 100000, true)) break;
      if (i == 20) WaveStreamReposition(io, &w, static_cast<uint64_t>(block) * 7);
    }
  }
  WaveStreamClose(&w);
  return 0;
}
