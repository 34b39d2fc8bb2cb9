// Whole S98 player: a busy log (six FM channels re-pitched every 10 ms sync and one re-keyed,
// three SSG tones moved, the bass drum and hi-hat every eighth sync) ticking the YM2608 core at
// 55,466 Hz (converted to 44,100 Hz as the render engine does) and its SSG on the PSG core in
// resampled mode at 44,100 Hz: the default configuration. "x_realtime" is seconds of song per
// second of CPU.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/opn_chain.h"
#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/opn.h"
#include "fm/opnlog.h"
#include "fm/psg.h"
#include "fm/s98.h"

namespace {

constexpr int32_t kEngineRate = 55466, kClock = 7987200;
constexpr int kSyncs = 1000;  // 10 s, then the loop

std::vector<uint8_t> BusyS98() {
  std::vector<uint8_t> b(28, 0);
  b[0] = 'S', b[1] = '9', b[2] = '8', b[3] = '3';
  b[4] = 10;  // 10 ms a sync
  b[20] = 28;
  auto reg = [&](int r, int v) {
    b.insert(b.end(), {static_cast<uint8_t>(r & 0x100 ? 1 : 0), static_cast<uint8_t>(r), static_cast<uint8_t>(v)});
  };
  reg(0x29, 0x80);
  const int fnum[6] = {617, 693, 778, 824, 925, 1038};
  for (int ch = 0; ch < 6; ch++) {
    const int base = (ch >= 3 ? 0x100 : 0) + ch % 3;
    for (int s = 0; s < 4; s++) {
      const int o = base + 4 * s;
      reg(0x30 + o, (s << 4) | (s + 1));
      reg(0x40 + o, 8 + 4 * s);
      reg(0x50 + o, 0x40 | 28);
      reg(0x60 + o, 6);
      reg(0x70 + o, 2);
      reg(0x80 + o, 0x4A);
    }
    reg(0xB0 + base, (3 << 3) | (ch + 2) % 8);
    reg(0xB4 + base, 0xC0);
    reg(0x28, 0xF0 | (ch >= 3 ? 4 : 0) | ch % 3);
  }
  reg(0x07, 0x38);
  for (int r = 8; r <= 10; r++) reg(r, 12);
  reg(0x11, 0x3F);
  for (int v = 0; v < 6; v++) reg(0x18 + v, 0xDF);
  b.push_back(0xFF);
  const uint32_t loop = static_cast<uint32_t>(b.size());
  for (int t = 0; t < kSyncs; t++) {
    for (int ch = 0; ch < 6; ch++) {
      const int base = (ch >= 3 ? 0x100 : 0) + ch % 3;
      const int n = fnum[ch] + (t * 7 + ch * 13) % 64;
      reg(0xA4 + base, (4 << 3) | (n >> 8));
      reg(0xA0 + base, n & 0xFF);
    }
    const int k = t % 6;
    reg(0x28, (k >= 3 ? 4 : 0) | k % 3);
    reg(0x28, 0xF0 | (k >= 3 ? 4 : 0) | k % 3);
    for (int ch = 0; ch < 3; ch++) {
      const int p = 200 + ((t * 5 + ch * 40) % 300);
      reg(2 * ch, p & 0xFF);
      reg(2 * ch + 1, p >> 8);
    }
    if (t % 8 == 0) reg(0x10, 0x09);  // bass drum and hi-hat
    b.push_back(0xFF);
  }
  b.push_back(0xFD);
  for (int i = 0; i < 4; i++) b[24 + i] = static_cast<uint8_t>(loop >> (8 * i));
  return b;
}

void BM_S98Player(benchmark::State& state) {
  S98Register();
  SongType = kSongS98;
  ChipFamily = kFamilyS98;
  GymTimerDis = 3;
  GymClockT = kClock;
  OpnLogRegWriteFn = opnchain::PortWrite<OpnaWrite>;
  S98PsgWriteFn = PsgQueueWrite;
  OpnSsg = {PsgPortWrite, PsgPortRead, PsgSetClock, PsgReset};
  PsgInit(0, "YM2149", kClock / 4, opnchain::kOutRate, 16, nullptr, nullptr, nullptr, nullptr, 1);
  OpnaShutdown();
  OpnaInit(1, kClock, kEngineRate, nullptr, nullptr, nullptr, nullptr);
  std::vector<uint8_t> log = BusyS98();
  SongWorkAlloc(kSongS98);
  PlayerTable[kSongS98].Open(log.data(), static_cast<uint32_t>(log.size()));
  PlayerTable[kSongS98].Init();
  opnchain::Chain chain;
  chain.Start(kEngineRate);
  std::vector<int16_t> ssg(2048);
  for (auto _ : state) {
    PlayerTable[kSongS98].Tick();
    int32_t n, m;
    chain.Due(SongWork->TickPeriod, &n, &m);
    OpnaRender(0, chain.Frames.data(), n);
    chain.Convert(n);
    int16_t* p = ssg.data();
    PsgRender(0, &p, m);
    benchmark::DoNotOptimize(ssg.data());
  }
  chain.Report(state);
  PlayerTable[kSongS98].Stop();
  SongWorkFree();
  OpnaShutdown();
  PsgFree(0);
  OpnLogRegWriteFn = nullptr;
}
BENCHMARK(BM_S98Player);

}  // namespace
