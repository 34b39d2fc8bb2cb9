// Fuzz target of the wave-file player: the first byte picks the song type (RIFF WAVE, .PCM or a
// capture) and the render block size, the rest is the file. The open walks and checks the file,
// then the stream plays with ticks, a jump and odd block sizes; every read must stay within the
// file and every write within the buffers. Compressed formats go through a codec of the target's
// own (each source byte becomes two 16-bit samples), so the format copy, the converted reads, the
// block jumps and the loops in converted frames are covered too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fm/wave_file.h"

namespace {

constexpr uint32_t kSrcMax = 1u << 14;
uint8_t Src[kSrcMax], Dst[4 * kSrcMax];
bool Failing;  // the conversion fails once the source holds 0xEE first

int64_t Convert(void*, uint32_t n, bool) {
  if (n > kSrcMax) std::abort();
  if (Failing && Src[0] == 0xEE) return -1;
  for (uint32_t i = 0; i < n; i++) {
    const int16_t a = static_cast<int16_t>(Src[i] * 257), b = static_cast<int16_t>(~a);
    std::memcpy(Dst + 4 * i, &a, 2);
    std::memcpy(Dst + 4 * i + 2, &b, 2);
  }
  return 4 * static_cast<int64_t>(n);
}
void Close(void*) {}

bool Open(const uint8_t* fmt, uint32_t size, WaveCodec* out) {
  WaveFormatEx f;
  if (size < sizeof f) std::abort();
  std::memcpy(&f, fmt, sizeof f);
  if (sizeof f + f.cbSize > size) std::abort();  // the codec reads every extra byte
  if (!f.nBlockAlign || f.nBlockAlign > kSrcMax) return false;
  *out = WaveCodec{};
  const uint16_t ch = f.nChannels == 2 ? 2 : 1;
  out->Pcm = WaveFormatEx{1, ch, f.nSamplesPerSec, f.nSamplesPerSec * 2u * ch, static_cast<uint16_t>(2 * ch), 16, 0};
  out->Src = Src;
  out->Dst = Dst;
  uint32_t src = f.nAvgBytesPerSec < kSrcMax ? f.nAvgBytesPerSec : kSrcMax;
  src = src < f.nBlockAlign ? f.nBlockAlign : src - src % f.nBlockAlign;
  out->SrcSize = src;
  out->DstSize = 4 * src;
  out->DstPerBlock = (f.cbSize & 1) ? 0 : 4u * f.nBlockAlign;
  out->Convert = Convert;
  out->Close = Close;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int32_t kTypes[8] = {3, 3, 3, 4, 6, 7, 8, 9};
  const int32_t type = kTypes[data[0] & 7];
  const int32_t block = 1 + (data[0] >> 3) * 97;
  WaveMemFile mem{data + 1, size - 1, 0};
  WaveIo io = WaveIoMemory(&mem);
  WaveCodecOpenFn = Open;
  Failing = data[0] & 0x40;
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
