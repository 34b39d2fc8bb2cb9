// A libFuzzer target with a signed overflow on purpose: its run on overflow.txt must fail, which
// shows that the fuzz tree stops at a sanitizer report instead of printing it and going on.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t v;
  std::memcpy(&v, data, 4);
  volatile int32_t big = v;
  volatile int32_t sum = big + 0x7FFFFFFF;  // overflows for every positive v
  return sum == 0 ? 0 : 0;
}
