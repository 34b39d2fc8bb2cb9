// ASIO buffer switch on the stream: two 32-bit outputs of 512 frames pulled through the sample
// queue, which renders on the switch's thread (a trivial source, so that the figure is the
// switch's own cost with the queue, the stream renderer and the render engine's bookkeeping).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/cfg.h"
#include "engine/fifo.h"
#include "engine/songwork.h"
#include "output/asio.h"
#include "output/snd_engine.h"

namespace {

void FlatRender(int32_t, int16_t** out, int32_t frames) {
  int16_t* p = *out;
  for (int32_t i = 0; i < 2 * frames; i++) p[i] = 1000;
}

void BM_AsioSwitchTwoInt32Outputs(benchmark::State& state) {
  constexpr uint32_t kFrames = 512;
  SndClearState();
  for (float& v : SndSettingsLive.DAC_vol) v = 1.0f;
  SndSettingsLive.OutAsio = 1;
  SongType = kSongCym;
  ChipFamily = kFamilyOpm;
  DLLLtype = 5;
  DLLInttype = 2;
  BufferMs = 1, BufferBlocks = 20, BlockMs = 2, RenderMs = 4, TimerStepMs = 1;  // the ASIO defaults
  SndSources.OpmCoreRender = FlatRender;
  SongWorkHead head{};
  head.TickPeriod = 143360;
  SongWork = &head;
  if (SndStart(4000000, 44100, nullptr, 44100) != 44100 || !FifoCreate(44100, kFifoLayoutChannel16) ||
      !FifoReserve(kFrames)) {
    state.SkipWithError("start failed");
    return;
  }
  std::vector<int32_t> mem(4 * kFrames);
  AsioBufferInfo buffers[2] = {{0, 0, {&mem[0], &mem[kFrames]}}, {0, 1, {&mem[2 * kFrames], &mem[3 * kFrames]}}};
  AsioChannelInfo infos[2] = {};
  infos[0].Type = infos[1].Type = kAsioInt32Lsb;
  infos[1].Channel = 1;
  FifoPullRequest req{};
  int half = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    AsioFillOutputs(buffers, infos, 2, half, kFrames, false, &req);
    half ^= 1;
    frames += kFrames;
  }
  state.counters["x real time"] = benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsRate);
  FifoFree();
  SndStop();
  SongWork = nullptr;
}
BENCHMARK(BM_AsioSwitchTwoInt32Outputs);

}  // namespace
