// Loads arbitrary bytes as an SPC snapshot (a short input leaves the rest zero), builds its title
// and runs the machine for a few thousand CPU steps in both drive modes: the processor, the I/O
// registers and the title builder must stay inside their buffers.
#include <cstddef>
#include <cstdint>

#include "console/spc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    SpcInit(1, kSpcDspClock, nullptr, 0, 32000);
    ready = true;
  }
  SpcLoadImage(data, size);
  if (size >= 256) {
    char title[kSpcTitleSize];
    SpcBuildTitle(data, title);
  }
  Spc.Head.TickPeriod = 10000;  // 1 ms: 64 steps a tick
  SpcResetCounters();
  SpcInstallStepCallback(false);
  for (int i = 0; i < 24 && SpcRunTick(); ++i) {
  }
  SpcInstallStepCallback(true);
  int16_t out[2 * 64];
  for (int i = 0; i < 8; ++i) SpcRender(out, 64);  // the mixer runs the step callback
  SpcInstallStepCallback(false);
  return 0;
}
