// FFT and spectrum: the pitch analysis' size (4096 samples, Hamming window, peak search with the
// table square root), and the register-log writer's step-mode path into a buffered file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "output/fft.h"
#include "output/reglog.h"

namespace {

constexpr int32_t kLog2n = 12, kN = 1 << kLog2n;

void BM_FftSpectrumPeak4096(benchmark::State& state) {
  FftBuildSqrtTables();
  std::vector<int16_t> s(kN);
  for (int i = 0; i < kN; i++) s[i] = static_cast<int16_t>(9000 * std::sin(i * 0.37) + 2000 * std::sin(i * 1.9));
  std::vector<float> mag(kN / 2);
  for (auto _ : state) benchmark::DoNotOptimize(FftSpectrumPeak(s.data(), mag.data(), kLog2n, kFftHamming));
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_FftSpectrumPeak4096);

// Register writes of a busy CYM log: 64 writes per 60 Hz frame, marks owed every frame.
void BM_LogWriteCym(benchmark::State& state) {
  char path[L_tmpnam];
  if (!std::tmpnam(path)) return;
  LogOpen(path, LogCym, -1);
  LogBegin();
  uint64_t t = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; i++) LogWrite(t, 0, 0, 0x20 + (i & 31), i);
    t += 166666;
  }
  LogClose();
  std::remove(path);
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_LogWriteCym);

}  // namespace
