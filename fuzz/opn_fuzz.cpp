// Feeds arbitrary register writes to each OPN kind (the YM2608's rhythm and DELTA-T registers
// included, with a small sample memory) and renders between them: the cores must stay inside
// their tables, their voices inside the rhythm image and the sample memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fm/opn.h"

namespace {

uint8_t Memory[256];

void Setup() {
  for (size_t i = 0; i < sizeof Memory; i++) Memory[i] = static_cast<uint8_t>(i * 73 + 11);
  Opn2SetQueueRate(0, 0);
  OpnaSetQueueRate(0, 0);
  const uint8_t* mem[1] = {Memory};
  const uint32_t size[1] = {sizeof Memory};
  OpnInit(1, 3993600, 55466, nullptr, nullptr);
  OpnaInit(1, 7987200, 55466, mem, size, nullptr, nullptr);
  Opn2Init(1, 7670400, 53267, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    Setup();
    ready = true;
  }
  OpnReset(0);
  OpnaReset(0);
  Opn2Reset(0);
  static std::vector<uint32_t> stereo(512);
  static std::vector<int16_t> mono(512);
  // records of three bytes: kind and port (and a render length), address, value
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const uint8_t head = data[i];
    const int32_t port = head & 3;
    const int32_t kind = (head >> 2) % 3;
    const int32_t addr = data[i + 1], value = data[i + 2];
    switch (kind) {
      case 0:
        OpnWrite(0, port & 1, addr);
        OpnWrite(0, port | 1, value);
        OpnRead(0, port);
        break;
      case 1:
        OpnaWrite(0, port & 2, addr);
        OpnaWrite(0, (port & 2) | 1, value);
        OpnaRead(0, port);
        break;
      default:
        Opn2Write(0, port & 2, addr);
        Opn2Write(0, (port & 2) | 1, value);
        Opn2Read(0, port);
        break;
    }
    if (head & 0x20) {
      const int32_t n = 1 + (head >> 6) * 100;
      OpnRender(0, mono.data(), n);
      OpnaRender(0, stereo.data(), n);
      Opn2Render(0, stereo.data(), n);
    }
  }
  OpnRender(0, mono.data(), 512);
  OpnaRender(0, stereo.data(), 512);
  Opn2Render(0, stereo.data(), 512);
  return 0;
}
