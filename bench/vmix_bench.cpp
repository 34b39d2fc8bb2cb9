// The PCM voice mixer alone: eight voices at the ADPCM rate resampled to 44100 Hz through the
// resampler kind of the argument (2, the spline, is the default), with the default delay lines and the PCM DacSlot's filters.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/pcm_voices.h"

namespace {

constexpr int32_t kOutRate = 44100;
constexpr int32_t kBlockFrames = 441;  // 10 ms

void BM_VmixRender(benchmark::State& state) {
  pcmvoices::Setup(kOutRate, static_cast<int32_t>(state.range(0)));
  std::vector<std::vector<uint8_t>> images;
  for (int ch = 0; ch < kVmixChannels; ch++) images.push_back(pcmvoices::Image(4.0, 300 + 70 * ch));
  for (int ch = 0; ch < kVmixChannels; ch++) pcmvoices::Play(ch, images[ch]);
  std::vector<int16_t> out(2 * kBlockFrames);
  int64_t frames = 0;
  int blocks = 0;
  for (auto _ : state) {
    VmixRender(out.data(), kOutRate, kBlockFrames);
    benchmark::DoNotOptimize(out.data());
    frames += kBlockFrames;
    if (++blocks == 300) {  // 3 s: every voice starts again before its sample ends
      blocks = 0;
      for (int ch = 0; ch < kVmixChannels; ch++) pcmvoices::Play(ch, images[ch]);
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kOutRate, benchmark::Counter::kIsRate);
  VmixStopAll();
}
BENCHMARK(BM_VmixRender)->Arg(kResampSpline)->Arg(kResampLinear)->Arg(kResampBlockSpline);

}  // namespace
