// OPN-family core: six busy channels (all operators sounding, LFO AM and PM on) at the engine
// rates the default configuration gives for 44,100 Hz output: the YM2612 at 53,267 Hz, and the
// YM2608 at 55,466 Hz with the six rhythm voices re-keyed as they end. Queue drain, envelopes,
// LFO, mixing and level control included. "x_realtime" is seconds of sound per second of CPU.
#include <benchmark/benchmark.h>

#include <vector>

#include "fm/opn.h"

namespace {

constexpr int32_t kBlock = 1024;

using WriteFn = int32_t (*)(int32_t, int32_t, int32_t);

void W(WriteFn w, int32_t reg, int32_t value) {
  const int32_t port = reg & 0x100 ? 2 : 0;
  w(0, port, reg & 0xFF);
  w(0, port + 1, value);
}

void KeyAll(WriteFn w, bool on) {
  for (int32_t ch = 0; ch < 6; ch++) W(w, 0x28, (on ? 0xF0 : 0) | (ch >= 3 ? 4 : 0) | ch % 3);
}

void BusySong(WriteFn w) {
  W(w, 0x22, 0x08 | 3);
  W(w, 0x29, 0x80);  // YM2608: six channels
  const int32_t fnum[6] = {617, 693, 778, 824, 925, 1038};
  for (int32_t ch = 0; ch < 6; ch++) {
    const int32_t base = (ch >= 3 ? 0x100 : 0) + ch % 3;
    for (int32_t s = 0; s < 4; s++) {
      const int32_t o = base + 4 * s;
      W(w, 0x30 + o, (s << 4) | (s + 1));
      W(w, 0x40 + o, 8 + 4 * s);
      W(w, 0x50 + o, 0x40 | 28);
      W(w, 0x60 + o, 0x80 | 6);
      W(w, 0x70 + o, 2);
      W(w, 0x80 + o, 0x4A);
    }
    W(w, 0xB0 + base, (3 << 3) | (ch + 2) % 8);
    W(w, 0xB4 + base, 0xC0 | 0x10 | 3);  // AMS 1, PMS 3
    W(w, 0xA4 + base, (4 << 3) | (fnum[ch] >> 8));
    W(w, 0xA0 + base, fnum[ch] & 0xFF);
  }
  KeyAll(w, true);
}

template <typename RenderFn>
void Run(benchmark::State& state, WriteFn w, RenderFn render, int32_t rate, bool rhythm) {
  std::vector<uint32_t> out(kBlock);
  BusySong(w);
  if (rhythm) {
    W(w, 0x11, 0x3F);
    for (int32_t v = 0; v < 6; v++) W(w, 0x18 + v, 0xDF);
  }
  render(0, out.data(), kBlock);
  int64_t frames = 0, rekey = 0;
  for (auto _ : state) {
    if (rhythm) W(w, 0x10, 0x3F);  // key on again the voices that ended
    render(0, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    frames += kBlock;
    if (++rekey == 64) {
      rekey = 0;
      KeyAll(w, false);
      KeyAll(w, true);
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(frames);
}

void Ym2612Busy6(benchmark::State& state) {
  Opn2Shutdown();
  Opn2Init(1, 7670400, 53267, nullptr, nullptr);
  Run(state, Opn2Write, Opn2Render, 53267, false);
  Opn2Shutdown();
}
BENCHMARK(Ym2612Busy6)->MinTime(2.0);

void Ym2608Busy6Rhythm(benchmark::State& state) {
  OpnaShutdown();
  OpnaInit(1, 7987200, 55466, nullptr, nullptr, nullptr, nullptr);
  for (int32_t a : {0x2F, 0x2E, 0x2D}) OpnaWrite(0, 0, a);  // freqbase 1.0
  Run(state, OpnaWrite, OpnaRender, 55466, true);
  OpnaShutdown();
}
BENCHMARK(Ym2608Busy6Rhythm)->MinTime(2.0);

}  // namespace
