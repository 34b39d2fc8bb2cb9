// Whole GYM player: a busy log (five FM channels re-pitched every frame and one re-keyed, the DAC
// playing 300 values a frame, three SN76489 tones and the noise moved every frame) ticking the
// YM2612 core at 53,267 Hz with the DAC stream mixed in, converted to 44,100 Hz (block spline, four
// points, as the render engine does), and the SN76489 in resampled mode at 44,100 Hz: the default
// configuration. "x_realtime" is seconds of song per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/dac_stream.h"
#include "fm/gym.h"
#include "fm/opn.h"
#include "fm/opnlog.h"
#include "fm/sn76489.h"
#include "bench/opn_chain.h"

namespace {

constexpr int32_t kOutRate = 44100, kEngineRate = 53267, kClock = 7670453;
constexpr int kFrames = 600;  // 10 s, then the loop

std::vector<uint8_t> BusyGym() {
  std::vector<uint8_t> b(428, 0);
  std::memcpy(b.data(), "GYMX", 4);
  b[420] = 1;  // loop to frame 1
  auto fm = [&](int reg, int v) {
    b.insert(b.end(), {static_cast<uint8_t>(reg & 0x100 ? 2 : 1), static_cast<uint8_t>(reg), static_cast<uint8_t>(v)});
  };
  auto sn = [&](int v) { b.insert(b.end(), {0x03, static_cast<uint8_t>(v)}); };
  const int fnum[5] = {617, 693, 778, 824, 925};
  for (int ch = 0; ch < 6; ch++) {
    const int base = (ch >= 3 ? 0x100 : 0) + ch % 3;
    for (int s = 0; s < 4; s++) {
      const int o = base + 4 * s;
      fm(0x30 + o, (s << 4) | (s + 1));
      fm(0x40 + o, 8 + 4 * s);
      fm(0x50 + o, 0x40 | 28);
      fm(0x60 + o, 6);
      fm(0x70 + o, 2);
      fm(0x80 + o, 0x4A);
    }
    fm(0xB0 + base, (3 << 3) | (ch + 2) % 8);
    fm(0xB4 + base, 0xC0);
  }
  fm(0x2B, 0x80);
  for (int ch = 0; ch < 5; ch++) fm(0x28, 0xF0 | (ch >= 3 ? 4 : 0) | ch % 3);
  for (int v : {0x90, 0xB2, 0xD4, 0xF3, 0xE4}) sn(v);
  b.push_back(0);
  for (int f = 1; f < kFrames; f++) {
    for (int ch = 0; ch < 5; ch++) {
      const int base = (ch >= 3 ? 0x100 : 0) + ch % 3;
      const int n = fnum[ch] + (f * 7 + ch * 13) % 64;
      fm(0xA4 + base, (4 << 3) | (n >> 8));
      fm(0xA0 + base, n & 0xFF);
    }
    const int k = f % 5;
    fm(0x28, (k >= 3 ? 4 : 0) | k % 3);
    fm(0x28, 0xF0 | (k >= 3 ? 4 : 0) | k % 3);
    for (int i = 0; i < 300; i++) fm(0x2A, 128 + static_cast<int>(90 * std::sin((f * 300 + i) * 0.07)));
    for (int ch = 0; ch < 3; ch++) {
      const int p = 200 + ((f * 5 + ch * 40) % 300);
      sn(0x80 | (ch << 5) | (p & 15));
      sn(p >> 4);
    }
    if (f % 4 == 0) sn(0xE4);
    b.push_back(0);
  }
  return b;
}

void BM_GymPlayer(benchmark::State& state) {
  GymRegister();
  SongType = kSongGym;
  ChipFamily = kFamilyGym;
  GymTimer = 60000;
  GymTimerDis = 0;
  GymClockT = kClock;
  FileOutput = 1;
  OpnLogRegWriteFn = opnchain::PortWrite<Opn2Write>;
  Opn2Shutdown();
  Opn2Init(1, kClock, kEngineRate, nullptr, nullptr);
  SnInit(0, static_cast<int32_t>(int64_t{kClock} * 7 / 15), kOutRate, 16, 1);
  DacStreamFreeAll();
  DacStreamInit(1, 60000, kEngineRate, kClock, 0, kResampLagrange, 1.0f);
  std::vector<uint8_t> log = BusyGym();
  SongWorkAlloc(kSongGym);
  PlayerTable[kSongGym].Open(log.data(), static_cast<uint32_t>(log.size()));
  PlayerTable[kSongGym].Init();
  opnchain::Chain chain;
  chain.Start(kEngineRate);
  std::vector<int16_t> sn(2048);
  for (auto _ : state) {
    PlayerTable[kSongGym].Tick();
    int32_t n, m;
    chain.Due(SongWork->TickPeriod, &n, &m);
    Opn2Render(0, chain.Frames.data(), n);
    DacStreamMix(0, reinterpret_cast<int16_t*>(chain.Frames.data()), n);
    chain.Convert(n);
    SnRender(0, sn.data(), m);
    benchmark::DoNotOptimize(sn.data());
  }
  chain.Report(state);
  PlayerTable[kSongGym].Stop();
  SongWorkFree();
  Opn2Shutdown();
  SnFree(0);
  DacStreamFreeAll();
  OpnLogRegWriteFn = nullptr;
}
BENCHMARK(BM_GymPlayer);

}  // namespace
