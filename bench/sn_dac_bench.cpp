// SN76489 core throughput at 44,100 Hz output, clock 3,579,545 Hz (the Mega Drive's): three tones
// and white noise, all audible, a few command bytes through the queue every 10 ms, in the default
// resampled mode (clock / 16 through the 10-point spline) and in direct mode. And the DAC stream
// at the engine rate for 44,100 Hz output (53,267 Hz): 60 frames a second of 888 values pushed,
// converted and mixed into the engine's stereo block. "x_realtime" is seconds of output per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fm/dac_stream.h"
#include "fm/sn76489.h"

namespace {

constexpr int32_t kOutRate = 44100;
constexpr int32_t kSnClock = 3579545;
constexpr int32_t kBlock = 441;  // 10 ms

void SnRun(benchmark::State& state, bool resample) {
  std::unique_ptr<SnChip> chip(new SnChip());
  SnChip* c = chip.get();
  SnInitChip(c, kSnClock, kOutRate, resample);
  for (int b : {0x8E, 0x0F, 0x90, 0xA5, 0x0A, 0xB2, 0xC9, 0x04, 0xD4, 0xE4, 0xF3}) SnWriteByte(c, b);
  std::vector<int16_t> out(kBlock);
  int64_t samples = 0;
  int step = 0;
  for (auto _ : state) {
    // Channel 1 moves and the noise is re-triggered, as a log does every frame or so.
    SnQueueWriteChip(c, 0xA0 | (step & 15));
    SnQueueWriteChip(c, 0x08 + (step & 7));
    if ((step & 3) == 0) SnQueueWriteChip(c, 0xE4);
    step++;
    SnRenderChip(c, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    samples += kBlock;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / kOutRate, benchmark::Counter::kIsRate);
  SnFreeChip(c);
}

void BM_SnResampled(benchmark::State& state) { SnRun(state, true); }
void BM_SnDirect(benchmark::State& state) { SnRun(state, false); }
BENCHMARK(BM_SnResampled);
BENCHMARK(BM_SnDirect);

void BM_DacStream(benchmark::State& state) {
  constexpr int32_t kEngineRate = 53267, kFrameRate = 60000, kValues = 888;
  DacStreamFreeAll();
  DacStreamInit(1, kFrameRate, kEngineRate, 7670453, 0, kResampLagrange, 1.0f);
  std::vector<int16_t> block(2 * kEngineRate / 60 + 4, 0);
  std::vector<int32_t> wave(kValues);  // a sampled tone, the same every frame
  for (int32_t i = 0; i < kValues; i++) wave[i] = 128 + static_cast<int32_t>(100 * std::sin(i * 0.0123));
  int64_t frames = 0, owed = 0;
  for (auto _ : state) {
    for (int32_t v : wave) DacStreamPush(0, v);
    DacStreamRender(0);
    owed += kEngineRate;  // one frame of engine samples, in 1/60 units
    const int32_t n = static_cast<int32_t>(owed / 60);
    owed -= int64_t{n} * 60;
    DacStreamMix(0, block.data(), n);
    benchmark::DoNotOptimize(block.data());
    frames++;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / 60, benchmark::Counter::kIsRate);
  DacStreamFreeAll();
}
BENCHMARK(BM_DacStream);

}  // namespace
