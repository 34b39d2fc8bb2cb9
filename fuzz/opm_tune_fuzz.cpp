// Parses arbitrary bytes as a tuning file: every read must stay within the text, every pitch
// must end within the eight octaves, and the tuned writes must be registers and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fm/opm_tune.h"

namespace {

void CheckWrite(int32_t reg, int32_t data) {
  if (reg < 0x28 || reg > 0x37 || data < 0 || data > 0xFF) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
  const int32_t active = OpmTuneParse(data, n);
  if (active != (OpmTuneActive() ? 1 : 0)) std::abort();
  for (int16_t p : OpmPitchWork.Pitch)
    if (p < 0 || p > kOpmTuneRange) std::abort();
  for (int32_t kc = 0; kc < 0x80; kc += 5) {
    OpmTuneWrite(0x28 + (kc & 7), kc, CheckWrite);
    OpmTuneWrite(0x30 + (kc & 7), (kc * 7) & 0xFF, CheckWrite);
  }
  return 0;
}
