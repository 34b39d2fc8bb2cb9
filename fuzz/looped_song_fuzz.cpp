// Builds arbitrary bytes as a looped GYM, CYM, MYM or S98 song: the first 17 bytes choose the
// form, the stop flag and the data, loop and GYM loop positions, the rest is the song image (an
// exact-size copy). Every header read, tag copy and record walk must stay within the image, and
// the file must fit the size the builder allotted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fm/looped_song.h"

namespace {

constexpr size_t kControlBytes = 17;

uint32_t Pos(const uint8_t* p, size_t imageSize) {
  const uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  // Mostly positions near the image, sometimes anything.
  return (v & 0x80000000u) ? v : static_cast<uint32_t>(v % (imageSize + 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  const size_t n = size - kControlBytes;
  uint8_t* image = static_cast<uint8_t*>(std::malloc(n ? n : 1));
  if (!image) return 0;
  std::memcpy(image, data + kControlBytes, n);
  LoopedSongSource s{};
  s.Kind = 1 + data[0] % 4;
  s.Image = image;
  s.Size = static_cast<uint32_t>(n);
  s.DataStart = Pos(data + 1, n);
  s.DataEnd = Pos(data + 5, n);
  s.LoopStart = (data[0] & 0x80) ? kLoopedNoLoop : Pos(data + 9, n);
  s.LoopEnd = Pos(data + 13, n);
  s.GymLoopState = static_cast<int8_t>(data[1]) % 3 - 1;
  s.GymLoopFrame = data[2];
  uint8_t* out = nullptr;
  const uint32_t written = LoopedSongBuild(s, (data[0] & 0x40) != 0, &out);
  if ((written == 0) != (out == nullptr)) std::abort();
  if (written > 2 * n + 430) std::abort();
  std::free(out);
  std::free(image);
  return 0;
}
