// ADPCM codec throughput: the capture's encoder and the table decoder, one second of 44.1 kHz audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fm/adpcm.h"

namespace {

// Times each codec direction on a synthetic signal built before the timed loop, resetting the
// codec state at the start of each pass so that a pass does not carry on from the one before.
constexpr int kSamples = 44100;

void BM_AdpcmEncode(benchmark::State& state) {
  std::vector<int16_t> in(kSamples);
  for (int i = 0; i < kSamples; ++i) in[i] = static_cast<int16_t>(1500 * std::sin(i * 0.07) + 300 * std::sin(i * 0.9));
  // Two samples share a byte, so 44,100 samples need 22,050 bytes.
  std::vector<uint8_t> out(kSamples / 2);
  AdpcmEncoder enc;
  for (auto _ : state) {
    AdpcmEncReset(&enc);
    benchmark::DoNotOptimize(AdpcmEncode(out.data(), in.data(), kSamples, &enc));
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_AdpcmEncode);

void BM_AdpcmDecodeStereo(benchmark::State& state) {
  std::vector<AdpcmDecEntry> table(kAdpcmDecTableEntries);
  AdpcmDecoder dec;
  AdpcmDecInit(table.data(), &dec);
  std::vector<uint8_t> in(kSamples);
  // The cast keeps the low 8 bits: i = 8 gives 296 + 1 = 297, stored as 41. The shifted term
  // stretches the pattern's repeat from 256 bytes to 2048.
  for (int i = 0; i < kSamples; ++i) in[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  std::vector<int16_t> out(2 * kSamples);
  for (auto _ : state) {
    AdpcmDecReset(1, &dec);
    benchmark::DoNotOptimize(AdpcmDecode(kSamples, in.data(), out.data(), &dec));
  }
  // Items are output values, two for each input byte, so a pass counts 88,200.
  state.SetItemsProcessed(state.iterations() * 2 * kSamples);
}
BENCHMARK(BM_AdpcmDecodeStereo);

}  // namespace
