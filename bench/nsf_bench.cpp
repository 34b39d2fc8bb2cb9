// NSF machine (6502, bus, silent APU placeholders) ticking songs through NsfTick. NsfChannelTicks
// plays the test tree's channels_3k.nsf, whose play routine writes every channel register and
// returns after about 3,000 cycles; NsfFlatOut plays an audio test whose play routine never
// returns, so each tick runs the full 29,781-cycle budget. "x_realtime" is song time played per
// second of run time; "emu_MHz" is emulated CPU cycles (millions) per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/nsf.h"
#include "engine/cfg.h"
#include "engine/songwork.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

void TickFile(benchmark::State& state, const std::string& path) {
  std::vector<uint8_t> file = ReadFile(path);
  if (file.empty()) {
    state.SkipWithError("song file not found");
    return;
  }
  SongWorkFree();
  SongType = kSongNsf;
  NsfRegister();
  SongWorkAlloc(kSongNsf);
  SongWorkSetSeekMinutes(kSongNsf, 10);
  MasterClock[kSongNsf] = 3579545;
  FadeEndLevel = 127;
  if (!NsfLoad(file.data(), static_cast<uint32_t>(file.size()))) {
    state.SkipWithError("song refused");
    return;
  }
  NsfStartSong(MasterClock[kSongNsf] / 2, 44100, 1);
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
  NsfClose();
  SongWorkFree();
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
