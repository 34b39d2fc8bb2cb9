// PCM event queue throughput: ticks that start all eight channels through PcmVoice, each slot
// played by the dispatch into a voice sink that does nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/cfg.h"
#include "engine/tick.h"
#include "fm/pcm_queue.h"
#include "fm/pdx.h"
#include "output/snd_ports.h"

namespace {

void NoVoice(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

void BM_PcmQueueTick(benchmark::State& state) {
  std::vector<uint8_t> data(48);
  std::vector<PcmSampleImage> images(96, PcmSampleImage{reinterpret_cast<WaveImage*>(data.data()), 48});
  PdxLoaded.Samples = images.data();
  PdxLoaded.SampleCount = 96;
  PCMtype = 0;
  BufferMs = 200;
  PcmqAlloc(images.data(), 96);
  SndBackend.Voice = NoVoice;
  SongHasTitleFn = [] { return 1; };
  uint32_t now = 1;
  for (auto _ : state) {
    PcmqTickBegin(now);
    for (int ch = 0; ch < kPcmChannels; ch++) PcmVoice(ch, ch * 3, 3, -300, 15625, 0, 10, 8);
    PcmqTickEnd();
    PcmqDispatch(now);
    now++;
  }
  state.SetItemsProcessed(state.iterations() * kPcmChannels);
  PcmqFree();
  PdxLoaded = PdxLoadedBank{};
}
BENCHMARK(BM_PcmQueueTick);

}  // namespace
