// Whole S98 player: a busy log ticking the YM2608 core at 55,466 Hz (converted to 44,100 Hz as the
// render engine does) and its SSG on the PSG core in resampled mode at 44,100 Hz: the default
// configuration (see log_rigs.h). "x_realtime" is seconds of song per second of CPU.
#include <benchmark/benchmark.h>

#include "bench/log_rigs.h"

namespace {

void BM_S98Player(benchmark::State& state) {
  logrig::S98Rig rig;
  rig.Start();
  for (auto _ : state) {
    rig.Step();
    benchmark::DoNotOptimize(rig.Conv.Out[0].data());
    benchmark::DoNotOptimize(rig.Conv.Out[1].data());
    benchmark::DoNotOptimize(rig.Ssg.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(rig.Conv.SongUnits) / logrig::kUnitsPerSecond, benchmark::Counter::kIsRate);
  rig.Stop();
}
BENCHMARK(BM_S98Player);

}  // namespace
