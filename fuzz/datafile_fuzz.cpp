// Fuzzes the data-file loader: the input as a data file of an OPM song, found beside the host
// program, read whole and handed to the tuning table with the loader's read-ahead past its end.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cfg.h"
#include "engine/host.h"
#include "fm/opm_route.h"
#include "fm/opm_tune.h"

namespace {

std::string Dir;

void Setup() {
  if (!Dir.empty()) return;
  Dir = "/tmp/korvel_datafile_fuzz_" + std::to_string(getpid());
  (void)!mkdir(Dir.c_str(), 0700);
  (void)!chdir("/");
  std::snprintf(HostPath, sizeof HostPath, "%s/korvel.exe", Dir.c_str());
  CfgOpmTuneLoadFn = [](const uint8_t* text, int32_t length) {
    OpmRouteMonitor(OpmTuneParse(text, length) ? 1 : 0);
  };
  ChipFamily = kFamilyOpm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  const std::string path = Dir + "/tune.opw";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  DataFilePath[0] = 0;
  CfgLoadDataFile("tune.opw");  // found by the third try, beside the host program
  if (std::strcmp(DataFilePath, path.c_str()) != 0) std::abort();
  if ((OpmWriteFn != OpmEngineWriteFn) != OpmTuneActive()) std::abort();
  for (int16_t p : OpmPitchWork.Pitch)
    if (p < 0 || p > kOpmTuneRange) std::abort();
  return 0;
}
