// NSF machine (6502, bus, silent APU placeholders) ticking songs through NsfTick. NsfChannelTicks
// plays the test tree's channels_3k.nsf, whose play routine writes every channel register and
// returns after about 3,000 cycles; NsfFlatOut plays an audio test whose play routine never
// returns, so each tick runs the full 29,781-cycle budget. "x_realtime" is song time played per
// second of run time; "emu_MHz" is emulated CPU cycles (millions) per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/nsf_rig.h"

namespace {

using namespace nsfrig;

void TickFile(benchmark::State& state, const std::string& path) {
  std::vector<uint8_t> file = ReadFile(path);
  if (file.empty()) {
    state.SkipWithError("song file not found");
    return;
  }
  if (!OpenSong(file, false)) {
    state.SkipWithError("song refused");
    return;
  }
  NsfWork* w = NsfLive();
  double cycles = 0, songTime = 0;
  for (auto _ : state) {
    const uint32_t before = w->Cpu.TotalCycles;
    NsfTick();
    cycles += w->Cpu.TotalCycles - before;
    songTime += w->Head.TickPeriod * 1e-7;
  }
  state.counters["x_realtime"] = benchmark::Counter(songTime, benchmark::Counter::kIsRate);
  state.counters["emu_MHz"] = benchmark::Counter(cycles / 1e6, benchmark::Counter::kIsRate);
  state.counters["cycles_per_tick"] = cycles / static_cast<double>(state.iterations());
  CloseSong();
}

void NsfChannelTicks(benchmark::State& state) {
  TickFile(state, KORVEL_SOURCE_DIR "/tests/data/channels_3k.nsf");
}
BENCHMARK(NsfChannelTicks)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void NsfFlatOut(benchmark::State& state) {
  TickFile(state, KORVEL_TESTDATA "/nes/nes-audio-tests/db_apu.nsf");
}
BENCHMARK(NsfFlatOut)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
