// Render engine throughput: whole buffers rendered block by block and fed, with a trivial source,
// so that the figure is the engine's own cost per frame (bookkeeping, mix, volume, publish).
#include <benchmark/benchmark.h>

#include "engine/cfg.h"
#include "output/snd_engine.h"

namespace {

void FlatRender(int32_t, int16_t** out, int32_t frames) {
  int16_t* p = *out;
  for (int32_t i = 0; i < 2 * frames; i++) p[i] = 1000;
}

void BM_SndBufferRenderAndFeed(benchmark::State& state) {
  SndClearState();
  for (float& v : SndSettingsLive.DAC_vol) v = 1.0f;
  SndSettingsLive.OutHostPull = 1;
  SongType = kSongCym;
  ChipFamily = kFamilyOpm;
  DLLLtype = 5;
  SndSources.OpmCoreRender = FlatRender;
  if (SndStart(4000000, 44100, nullptr, 44100) != 44100) {
    state.SkipWithError("start failed");
    return;
  }
  OutVolumeLeft = OutVolumeRight = 0.5f;
  SndSetVolume(0.5f, 0.5f);
  int64_t frames = 0;
  for (auto _ : state) {
    for (uint32_t b = 0; b <= SndBlocksPerBuffer(); b++) SndPump(0);
    frames += SndBlockBytes / 4;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  SndStop();
}
BENCHMARK(BM_SndBufferRenderAndFeed);

}  // namespace
