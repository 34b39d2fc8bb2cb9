// Silent APU placeholders (see apu.h): writes are taken, status reads show no channel active, and
// renders produce silence.
#include "console/apu.h"

#include <cstring>

uint32_t ApuModeFlags;

bool ApuInit(double, int32_t) { return true; }
void ApuWrite(uint32_t, uint32_t) {}
uint8_t ApuReadStatus(uint32_t) { return 0; }
void ApuReset() {}
void ApuSetTiming(int32_t, int32_t, double) {}
void ApuRender(int16_t* out, int32_t count) {
  if (out && count > 0) std::memset(out, 0, static_cast<size_t>(count) * sizeof *out);
}
void ApuFreeBuffers() {}

void ApuAuxInit(int32_t, int32_t, int32_t) {}
void ApuAuxWrite(int32_t, uint32_t, uint32_t) {}
uint8_t ApuAuxRead(int32_t, uint32_t) { return 0; }
void ApuAuxRender(int32_t, int32_t count, int16_t* out) { ApuRender(out, count); }
