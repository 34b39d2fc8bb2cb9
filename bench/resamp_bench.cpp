// Rate conversion throughput: one second of stereo converted to 44100 Hz 16-bit by a left and a
// right resampler: from 62500 Hz for each kind at the points the engine's defaults give it and
// the block spline at its largest window, and from 55930 Hz (the YM2151 core's rate, clock / 64)
// with the engine's default kind.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "output/resamp.h"

namespace {

constexpr int32_t kOut = 44100;

// Butterworth sections, so that the low-pass kind runs its cascade.
int BenchDesign(int32_t order, double rate, double cutoff, double, double (*sec)[5]) {
  if (order < 2 || order > 40 || cutoff <= 0 || cutoff >= rate / 2) return 0;
  const double e = std::tan(3.141592653589793 * cutoff / rate);
  for (int i = 0; i < order / 2; i++) {
    const double angle = (2 * i + 1) * 3.141592653589793 / (2 * order);
    const double u = e * e, t = 2 * e * std::cos(angle), den = u + t + 1;
    sec[i][0] = -2 * (u - 1) / den;
    sec[i][1] = -(u + 1 - t) / den;
    sec[i][2] = sec[i][4] = u / den;
    sec[i][3] = 2 * u / den;
  }
  return 1;
}

void BM_ResampSecond(benchmark::State& state) {
  const auto mode = static_cast<int32_t>(state.range(0));
  const auto points = static_cast<int32_t>(state.range(1));
  const auto inRate = static_cast<int32_t>(state.range(2));
  ResampDesignLowpass = BenchDesign;
  ResampInitTables(-1);
  std::vector<float> in(2 * inRate);
  for (int i = 0; i < inRate; i++) {
    in[2 * i] = static_cast<float>(12000 * std::sin(2 * 3.141592653589793 * 1000 * i / inRate));
    in[2 * i + 1] = static_cast<float>(9000 * std::sin(2 * 3.141592653589793 * 440 * i / inRate));
  }
  std::vector<int16_t> out[2] = {std::vector<int16_t>(kOut + 64), std::vector<int16_t>(kOut + 64)};
  static Resampler rs[2];
  for (auto _ : state) {
    for (int side = 0; side < 2; side++) {
      ResampSetup(mode, &rs[side], out[side].data(), inRate, kOut, points, 1.0f, 0);
      rs[side].OutEnd.I16 = out[side].data() + out[side].size();
    }
    for (int i = 0; i < inRate; i++) {
      rs[0].Push(&rs[0], in[2 * i]);
      rs[1].Push(&rs[1], in[2 * i + 1]);
    }
    benchmark::DoNotOptimize(out[0].data());
    benchmark::DoNotOptimize(out[1].data());
  }
  state.counters["x realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  ResampDesignLowpass = nullptr;
}
// Kinds 0..5; points: the linear factor 8 of the default block search, Lagrange 3 raised to 8,
// the spline's ResampChoosePoints(4, 8) = 48, the block spline's SPlineFrames 4 and its maximum.
BENCHMARK(BM_ResampSecond)
    ->ArgNames({"mode", "points", "in"})
    ->Args({0, 8, 62500})
    ->Args({1, 8, 62500})
    ->Args({2, 48, 62500})
    ->Args({3, 1, 62500})
    ->Args({4, 1, 62500})
    ->Args({5, 4, 62500})
    ->Args({5, 128, 62500})
    ->Args({5, 4, 55930})
    ->Unit(benchmark::kMillisecond);

}  // namespace
