// Whole module player at 44,100 Hz: ModRenderBlock (sequencer and mixer) on modules from the test
// writer whose every channel plays a looped sample, new notes every 8 rows. ModMod4 is a
// 4-channel MOD with the MOD defaults (P 8, filter order 40), ModXm8 and ModXm32 XMs of 8 and
// 32 channels with the XM defaults (P 4, order 24). "x_realtime" is song time per second. The
// Sse2 variants run the mixer's kernels without AVX, as on a processor that lacks it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "console/mod_load.h"
#include "console/mod_mix.h"
#include "console/mod_play.h"
#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "tests/native/mod_writer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

modw::Bytes Mod4() {
  modw::ModSampleDef d;
  for (int k = 0; k < 256; ++k) d.Data.push_back(static_cast<int8_t>(std::lround(90 * std::sin(2 * kPi * k / 64))));
  d.LoopStartWord = 0, d.LoopLengthWord = 128;
  modw::ModFile f;
  f.SampleDefs = {d, d, d, d};
  std::vector<modw::ModCell> p(4 * 64);
  const int periods[] = {428, 320, 254, 214, 381, 285, 226, 190};
  for (int row = 0; row < 64; row += 8)
    for (int ch = 0; ch < 4; ++ch) p[4 * row + ch] = modw::Cell(ch + 1, periods[(row / 8 + ch) % 8]);
  f.Patterns = {p};
  return modw::WriteMod(f);
}

modw::Bytes Xm(int channels) {
  modw::XmSample s;
  for (int k = 0; k < 512; ++k) s.Values.push_back(static_cast<int32_t>(std::lround(12000 * std::sin(2 * kPi * k / 64))));
  s.Wide = true, s.Type = 1, s.LoopLength = 1024;
  modw::XmSong x;
  x.Channels = static_cast<uint16_t>(channels);
  x.Patterns[0].Rows = 64;
  x.Patterns[0].Cells.assign(static_cast<size_t>(64 * channels), modw::XmCell{});
  for (int row = 0; row < 64; row += 8)
    for (int ch = 0; ch < channels; ++ch)
      x.Patterns[0].Cells[static_cast<size_t>(row * channels + ch)] = {static_cast<uint8_t>(37 + (row / 8 * 5 + ch * 7) % 36), 1, 0, 0, 0};
  x.Instruments = {modw::XmOneSample(s)};
  return modw::WriteXm(x);
}

void Play(benchmark::State& state, const modw::Bytes& file, int32_t preRender, int32_t points, bool avx = true) {
  auto w = std::make_unique<ModWork>();
  SongWork = &w->Head;
  SongWorkSize = sizeof(ModWork);
  if (!ModLoadSong(&w->Song, file.data(), static_cast<uint32_t>(file.size()))) {
    state.SkipWithError("module refused");
    return;
  }
  const bool had = ModMixAvx;
  ModMixAvx = had && avx;
  PreRender = preRender;
  WriteTimedRender = points;
  LoopCount = 0;
  TickStep.store(1);
  w->Head.TickPeriod = 40000;
  ModStartWork(w.get(), 44100);
  std::vector<int16_t> out(2 * 441);
  double frames = 0;
  for (auto _ : state) {
    ModRenderBlock(out.data(), 441);
    ModAdvance();
    frames += 441;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(frames / 44100, benchmark::Counter::kIsRate);
  ModFree(&w->Song);
  SongWork = nullptr;
  SongWorkSize = 0;
  ModMixAvx = had;
}

void ModMod4(benchmark::State& state) { Play(state, Mod4(), 20, 8); }
void ModXm8(benchmark::State& state) { Play(state, Xm(8), 12, 4); }
void ModXm32(benchmark::State& state) { Play(state, Xm(32), 12, 4); }
void ModMod4Sse2(benchmark::State& state) { Play(state, Mod4(), 20, 8, false); }
void ModXm8Sse2(benchmark::State& state) { Play(state, Xm(8), 12, 4, false); }
void ModXm32Sse2(benchmark::State& state) { Play(state, Xm(32), 12, 4, false); }

}  // namespace

BENCHMARK(ModMod4)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModXm8)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModXm32)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModMod4Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModXm8Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModXm32Sse2)->Unit(benchmark::kMicrosecond);
