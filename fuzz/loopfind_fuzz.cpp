// The loop finder over arbitrary log bytes with arbitrary markers, song types and masks: every
// read must stay within the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/loopfind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // Markers and options from the first 8 bytes; the search is quadratic, so the image is bounded.
  uint16_t a, b;
  std::memcpy(&a, data, 2);
  std::memcpy(&b, data + 2, 2);
  const int32_t types[] = {2, 12, 5, 15};
  int32_t type = types[data[4] & 3];
  int masked = data[4] >> 2 & 1;
  std::vector<uint8_t> image(data + 8, data + (size - 8 > 4096 ? 4104 : size));
  uint32_t n = static_cast<uint32_t>(image.size()) + 2;
  uint32_t start = a % n, middle = b % n, end = (data[5] | data[6] << 8) % n;
  int32_t r[2];
  LoopFindInLog(image.data(), image.size(), start, middle, end, r, type, masked);
  return 0;
}
