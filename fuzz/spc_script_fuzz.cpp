// Runs arbitrary bytes as an SPC port script: both load passes (labels, the configuration
// section into the S-DSP's source tables), then two thousand CPU steps of the interpreter on
// the machine's ports, with a small data file beside it for P (the seeds load it as "fz").
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "console/spc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string base;
  if (base.empty()) {
    base = "/tmp/korvel_script_fuzz/";
    mkdir(base.c_str(), 0700);
    if (FILE* f = std::fopen((base + "fz.701").c_str(), "wb")) {
      for (int i = 0; i < 64; ++i) std::fputc(i * 37, f);
      std::fclose(f);
    }
    SpcScriptSetBaseDir((base + "song.spc").c_str());
  }
  SpcScriptState& s = Spc.Script;
  if (SpcScriptLoadText(&s, reinterpret_cast<const char*>(data), size, SpcScriptReadPort, SpcScriptWritePort) != 1)
    return 0;
  for (int step = 0; step < 2000 && s.W[kScrEnable]; ++step) {
    Spc.OutPorts[step & 3] = static_cast<uint8_t>(step);
    s.W[kScrWait] = static_cast<int32_t>(static_cast<uint32_t>(s.W[kScrWait]) - 32u);
    if (s.W[kScrWait] <= 0) SpcScriptStep(&s);
  }
  SpcScriptFree(&s);
  return 0;
}
