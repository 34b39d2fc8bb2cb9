// Whole GYM player: a busy log ticking the YM2612 core at 53,267 Hz with the DAC stream mixed in,
// converted to 44,100 Hz (block spline, four points, as the render engine does), and the SN76489
// in resampled mode at 44,100 Hz: the default configuration (see log_rigs.h). "x_realtime" is
// seconds of song per second of CPU.
#include <benchmark/benchmark.h>

#include "bench/log_rigs.h"

namespace {

void BM_GymPlayer(benchmark::State& state) {
  logrig::GymRig rig;
  rig.Start();
  for (auto _ : state) {
    rig.Step();
    benchmark::DoNotOptimize(rig.Conv.Out[0].data());
    benchmark::DoNotOptimize(rig.Conv.Out[1].data());
    benchmark::DoNotOptimize(rig.Sn.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(rig.Conv.SongUnits) / logrig::kUnitsPerSecond, benchmark::Counter::kIsRate);
  rig.Stop();
}
BENCHMARK(BM_GymPlayer);

}  // namespace
