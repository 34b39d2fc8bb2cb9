// YM2151 core: 8 busy channels (all four operators sounding, LFO AM and PM on) rendered at the
// chip's own rate (clock / 64) and at the 44,100 Hz output rate. The "x_realtime" counter is
// seconds of sound per second of CPU.
#include <benchmark/benchmark.h>

#include <vector>

#include "fm/ym2151.h"

namespace {

constexpr int32_t kClock = 3579545;
constexpr int32_t kChipRate = kClock / 64;
constexpr int32_t kBlock = 1024;

void W(int reg, int value) { OpmCoreWrite(0, reg, value); }

void BusySong() {
  W(0x18, 0xD0);        // LFO about 5 Hz
  W(0x19, 0x40);        // AMD
  W(0x19, 0x80 | 0x30); // PMD
  W(0x1B, 2);           // triangle
  const int kc[8] = {0x2A, 0x3E, 0x41, 0x44, 0x4A, 0x4E, 0x51, 0x5A};
  for (int ch = 0; ch < 8; ch++) {
    W(0x20 + ch, 0xC0 | (3 << 3) | ch);  // both sides, feedback 3, every connection once
    W(0x28 + ch, kc[ch]);
    W(0x30 + ch, ch * 8);
    W(0x38 + ch, 0x31);                  // PMS 3, AMS 1
    for (int slot = 0; slot < 4; slot++) {
      const int op = slot * 8 + ch;
      W(0x40 + op, ((slot & 3) << 4) | (slot + 1));
      W(0x60 + op, 12 + slot * 4);
      W(0x80 + op, 0x40 | 28);
      W(0xA0 + op, 0x80 | 6);            // AM on, slow first decay
      W(0xC0 + op, (slot & 1) << 6 | 2);
      W(0xE0 + op, 0x4A);                // sustain 12 dB, release 10
    }
    W(0x08, 0x78 | ch);
  }
}

void Busy8(benchmark::State& state, int32_t rate) {
  OpmCoreFree();
  OpmCoreSetTick(0, 0);
  OpmCoreInit(1, kClock, rate);
  BusySong();
  std::vector<uint32_t> out(kBlock);
  OpmCoreRender(0, out.data(), kBlock);  // applies the set-up
  int64_t frames = 0, rekey = 0;
  for (auto _ : state) {
    OpmCoreRender(0, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    frames += kBlock;
    if (++rekey == 64) {  // fresh key-ons about every 1.2 s keep every envelope moving
      rekey = 0;
      for (int ch = 0; ch < 8; ch++) {
        W(0x08, ch);
        W(0x08, 0x78 | ch);
      }
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(frames);
  OpmCoreFree();
  OpmCoreSetTick(kOpmDefaultTick, 0);
}
void Ym2151Busy8(benchmark::State& state) { Busy8(state, kChipRate); }
void Ym2151Busy8At44100(benchmark::State& state) { Busy8(state, 44100); }
BENCHMARK(Ym2151Busy8)->MinTime(2.0);
BENCHMARK(Ym2151Busy8At44100)->MinTime(2.0);

}  // namespace
