// Loads arbitrary bytes as an SPC snapshot (a short input leaves the rest zero), builds its title
// and runs the machine for a few thousand CPU steps in both drive modes, then keys on all eight
// voices over the arbitrary RAM (the directory page and the voice registers taken from the input)
// and renders them; estimates the pitch of a source over that RAM and builds the MIDI tracks of
// what the voices did: the processor, the I/O registers, the title builder, the S-DSP voices, the
// pitch estimate, the MIDI recorder and, last, the status lines with their instruction listing
// must stay inside their buffers. The analysis runs on the fuzzer's thread, one source an input.
#include <cstddef>
#include <cstdint>

#include "console/spc.h"
#include "console/spc_status.h"
#include "console/spc_analysis.h"
#include "console/spc_midi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    SpcInit(1, kSpcDspClock, nullptr, 0, 32000);
    SpcAnalysisThread.Start = [](void (*)()) { return false; };
    SpcAnalysisRunFn = [] {};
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
  // Every voice keyed on, with the input's registers, noise and pitch modulation on some.
  auto dsp = [](uint8_t reg, uint8_t v) {
    Spc.Ram[0xF2] = reg;
    SpcDspWrite(v);
  };
  const uint8_t* regs = size >= 0x10180 ? data + 0x10100 : nullptr;
  dsp(0x6C, regs ? regs[0x6C] & 0x7F : 0x1F);
  if (regs) {
    for (uint8_t reg : {0x5D, 0x3D, 0x2D}) dsp(reg, regs[reg]);
  }
  dsp(0x4C, 0xFF);
  for (int i = 0; i < 24; ++i) SpcRenderVoices(64, 0);
  Spc.Head.EndFlag = 0;
  for (int i = 0; i < 4; ++i) SpcRender(out, 64);
  Spc.Head.DisplayStamp = 1;
  for (int32_t group = 0; group < 3; ++group)
    for (int32_t line = 0; line < 8; ++line) SpcStatusLine(group, line, &Spc.Head);
  for (int32_t i = 1; i <= 256; ++i) SpcEstimateSourcePitch(-i);
  SpcEstimateSourcePitch(Spc.DspRegs[0x04]);  // voice 0's source; the spectrum is most of the time
  for (int32_t stream = 0; stream < kSpcVoices; ++stream) {
    ChunkBuf track{};
    SpcMidiWriteTrack(&track, stream, 480, 1.0);
    ChunkFree(&track);
  }
  return 0;
}
