// The pitch analysis of one sample source: the scratch decode of 4096 samples of a looping BRR
// sample of eight filtered blocks, the smoother and the 4096-point spectrum (the address cache
// cleared before each estimate, so every iteration analyses afresh).
#include <benchmark/benchmark.h>

#include <cstring>

#include "console/spc.h"
#include "console/spc_analysis.h"
#include "output/fft.h"

namespace {

void SpcEstimateOneSource(benchmark::State& state) {
  FftBuildSqrtTables();
  SpcAnalysisStop();
  std::memset(Spc.Ram, 0, sizeof Spc.Ram);
  for (int32_t b = 0; b < 8; ++b) {
    uint8_t* block = Spc.Ram + 0x1000 + 9 * b;
    block[0] = static_cast<uint8_t>(0xB0 | (b & 3) << 2 | (b == 7 ? 3 : 0));
    for (int32_t i = 1; i < 9; ++i) block[i] = static_cast<uint8_t>(0x17 * (i + b));
  }
  Spc.Ram[0x0300] = 0x00, Spc.Ram[0x0301] = 0x10, Spc.Ram[0x0302] = 0x12, Spc.Ram[0x0303] = 0x10;
  Spc.DspRegs[0x5D] = 0x03;
  for (auto _ : state) {
    SpcEstimateSourcePitch(-1);
    benchmark::DoNotOptimize(SpcEstimateSourcePitch(0));
  }
}
BENCHMARK(SpcEstimateOneSource)->Unit(benchmark::kMicrosecond);

}  // namespace
