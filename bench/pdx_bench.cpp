// PDX sample conversion throughput: one second of a 15625 Hz ADPCM sample (decode, automatic gain,
// clean-up) kept at 15625 Hz and resampled to 44100 Hz, the same kept at 15625 Hz with noise
// reduction (a profile per sample), and one second of 16-bit PCM at 22050 Hz resampled to
// 15625 Hz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fm/pdx.h"
#include "fm/pdx_conv.h"
#include "output/resamp.h"

namespace {

constexpr int kAdpcmBytes = 15625 / 2;  // one second: two samples per byte
const PdxResampCfg kLinear{kResampLinear, 1, 0.0f};

std::vector<uint8_t> AdpcmSample() {
  std::vector<uint8_t> b(kAdpcmBytes);
  for (int i = 0; i < kAdpcmBytes; ++i) b[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  return b;
}

void BM_PdxConvertAdpcm(benchmark::State& state) {
  const int32_t rate = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> src = AdpcmSample();
  std::vector<uint8_t> image(kWaveHeaderBytes + static_cast<size_t>(kAdpcmBytes) * 4 * rate / 15625 + 4096);
  const uint32_t cap = static_cast<uint32_t>(image.size() - kWaveHeaderBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PdxConvertAdpcm(src.data(), kAdpcmBytes, image.data(), cap, 45, rate, 1,
                                             kPdxGainAuto, 2048, kLinear));
  }
  state.SetItemsProcessed(state.iterations() * 2 * kAdpcmBytes);
}
BENCHMARK(BM_PdxConvertAdpcm)->Arg(15625)->Arg(44100);

void BM_PdxConvertAdpcmNoise(benchmark::State& state) {
  const std::vector<uint8_t> src = AdpcmSample();
  std::vector<uint8_t> image(kWaveHeaderBytes + static_cast<size_t>(kAdpcmBytes) * 4 + 4096);
  const uint32_t cap = static_cast<uint32_t>(image.size() - kWaveHeaderBytes);
  const PdxNoiseReduction noise{kPdxNoisePerSample, nullptr};
  for (auto _ : state) {
    benchmark::DoNotOptimize(PdxConvertAdpcm(src.data(), kAdpcmBytes, image.data(), cap, 45, kPdxAdpcmRate, 1,
                                             kPdxGainAuto, 2048, kLinear, noise));
  }
  state.SetItemsProcessed(state.iterations() * 2 * kAdpcmBytes);
}
BENCHMARK(BM_PdxConvertAdpcmNoise);

void BM_PdxConvertPcm16(benchmark::State& state) {
  std::vector<uint8_t> src(2 * 22050);
  for (int i = 0; i < 22050; ++i) {
    const int16_t v = static_cast<int16_t>(9000 * std::sin(i * 0.05));
    src[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    src[2 * i + 1] = static_cast<uint8_t>(v);
  }
  std::vector<uint8_t> image(kWaveHeaderBytes + 2 * 15625 + 4096);
  const uint32_t cap = static_cast<uint32_t>(image.size() - kWaveHeaderBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PdxConvertPcm(src.data(), static_cast<uint32_t>(src.size()), image.data(), cap, 0,
                                           22050, 15625, 1, 1, kPdxGainNone, 16, kLinear));
  }
  state.SetItemsProcessed(state.iterations() * 22050);
}
BENCHMARK(BM_PdxConvertPcm16);

}  // namespace
