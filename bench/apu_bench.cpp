// NES APU at the internal rate (111,860 Hz) converted to 44,100 Hz output, with the NSF
// defaults' post filter (Chebyshev, order 26, before the conversion) and effects (drive 0.7, DC
// cut 0.9994, final filter kind 1). NsfPlayerChain plays tests/data/channels_3k.nsf, whose play
// routine writes every channel register and returns after about 3,000 cycles: per tick NsfTick
// (6502, bus, catch-up renders at the writes) and NsfRender of the tick's output samples.
// ApuAlone renders 735-sample blocks of the APU alone while a register script keeps all five
// channels sounding. "x_realtime" is output time rendered per second of run time.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "bench/nsf_rig.h"

namespace {

using namespace nsfrig;

void NsfPlayerChain(benchmark::State& state) {
  std::vector<uint8_t> file = ReadFile(KORVEL_SOURCE_DIR "/tests/data/channels_3k.nsf");
  if (file.empty()) {
    state.SkipWithError("song file not found");
    return;
  }
  if (!OpenSong(file, true)) {
    state.SkipWithError("song refused");
    return;
  }
  PlayChain(state);
}
BENCHMARK(NsfPlayerChain)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void ApuAlone(benchmark::State& state) {
  if (!SetUpApu()) {
    state.SkipWithError("no APU buffers");
    return;
  }
  ApuModeFlags = 0;
  ApuReset();
  // Squares with envelope loops and a sweep, the triangle held by its control bit, looping noise
  // and a looping DMC sample.
  const std::pair<uint16_t, uint8_t> script[] = {
      {0x4015, 0x1F}, {0x4000, 0xBF}, {0x4001, 0x00}, {0x4002, 0xFD}, {0x4003, 0x08},
      {0x4004, 0x66}, {0x4005, 0xA9}, {0x4006, 0x40}, {0x4007, 0x09}, {0x4008, 0xFF},
      {0x400A, 0x7E}, {0x400B, 0x08}, {0x400C, 0x38}, {0x400E, 0x05}, {0x400F, 0x08},
      {0x4010, 0x4C}, {0x4012, 0x00}, {0x4013, 0x10}, {0x4015, 0x1F}};
  for (auto [a, v] : script) ApuWriteRegister(a, v);
  std::vector<int16_t> out(735);
  uint32_t k = 0;
  double seconds = 0;
  for (auto _ : state) {
    // Each block moves the pitches a little, as a song's frame would.
    ApuWriteRegister(0x4002, static_cast<uint8_t>(0xC0 + (k & 0x3F)));
    ApuWriteRegister(0x400A, static_cast<uint8_t>(0x60 + (k & 0x1F)));
    ApuWriteRegister(0x400E, static_cast<uint8_t>(k & 0x0F));
    k++;
    ApuRender(out.data(), static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
    seconds += static_cast<double>(out.size()) / kOutputRate;
  }
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  ApuFreeBuffers();
}
BENCHMARK(ApuAlone)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
