// PSG core throughput at 44,100 Hz output: three tones, noise on one channel and the envelope on
// another, clock 2 MHz (the X1F and CYM PSG), in the default resampled mode and in direct mode;
// and the whole X1F player: a busy log ticking the YM2151 core (converted to 44,100 Hz as the
// render engine does) and the PSG in resampled mode. "x_realtime" is seconds of output per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/player_chain.h"
#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/songwork.h"
#include "fm/cym.h"
#include "fm/psg.h"
#include "fm/x1f.h"

namespace {

constexpr int32_t kPsgClock = 2000000;
constexpr int32_t kBlock = 441;  // 10 ms

void BusyPsg(PsgChip* c) {
  const std::pair<int, int> regs[] = {{0, 0x1C}, {1, 1}, {2, 0xEE}, {3, 0}, {4, 0x77}, {5, 2},
                                      {6, 7},    {7, 0x30}, {8, 13}, {9, 0x10}, {10, 11},
                                      {11, 0x40}, {12, 0}, {13, 0x0E}};
  for (auto [r, v] : regs) PsgWriteRegister(c, r, v);
}

void PsgRun(benchmark::State& state, bool resample) {
  std::unique_ptr<PsgChip> chip(new PsgChip());
  PsgInitChip(chip.get(), kPsgClock, chain::kOutRate, resample);
  BusyPsg(chip.get());
  std::vector<int16_t> out(kBlock);
  int64_t samples = 0;
  for (auto _ : state) {
    int16_t* p = out.data();
    PsgRenderChip(chip.get(), &p, kBlock);
    benchmark::DoNotOptimize(out.data());
    samples += kBlock;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / chain::kOutRate, benchmark::Counter::kIsRate);
  PsgFreeChip(chip.get());
}

void BM_PsgResampled(benchmark::State& state) { PsgRun(state, true); }
void BM_PsgDirect(benchmark::State& state) { PsgRun(state, false); }
BENCHMARK(BM_PsgResampled);
BENCHMARK(BM_PsgDirect);

// Tick 0 sets up the eight OPM channels and keys them on, and starts three PSG tones; every
// later tick moves the eight pitches and the three PSG tones, re-keys two channels and waits.
std::vector<uint8_t> BusyX1f(int ticks) {
  std::vector<uint8_t> b(kX1fHeaderBytes, 0);
  auto word = [&](int h, int l) {
    b.push_back(static_cast<uint8_t>(l));
    b.push_back(static_cast<uint8_t>(h));
  };
  word(0x18, 0xD0);
  word(0x19, 0x40);
  word(0x19, 0xB0);
  word(0x1B, 2);
  for (int ch = 0; ch < 8; ch++) {
    word(0x20 + ch, 0xC0 | (3 << 3) | ch);
    word(0x30 + ch, ch * 8);
    word(0x38 + ch, 0x31);
    for (int slot = 0; slot < 4; slot++) {
      const int op = slot * 8 + ch;
      word(0x40 + op, ((slot & 3) << 4) | (slot + 1));
      word(0x60 + op, 12 + slot * 4);
      word(0x80 + op, 0x40 | 28);
      word(0xA0 + op, 0x80 | 6);
      word(0xC0 + op, (slot & 1) << 6 | 2);
      word(0xE0 + op, 0x4A);
    }
    word(0x08, 0x78 | ch);
  }
  auto psg = [&](int r, int v) {
    word(2, r);
    word(3, v);
  };
  psg(7, 0x30);
  psg(8, 13);
  psg(9, 0x10);
  psg(10, 11);
  psg(6, 7);
  psg(11, 0x40);
  psg(13, 0x0E);
  word(0, 1);
  for (int t = 1; t < ticks; t++) {
    for (int ch = 0; ch < 8; ch++) word(0x28 + ch, 0x20 + (t * 5 + ch * 9) % 0x5F);
    for (int ch = 0; ch < 3; ch++) psg(2 * ch, (t * 7 + ch * 40) & 0xFF);
    const int k = t % 8;
    word(0x08, k);
    word(0x08, 0x78 | k);
    word(0, 1);
  }
  return b;
}

// PSG chip 0, where the logs' PSG writes go, rendered for each tick.
struct PsgSide {
  std::vector<int16_t> Out;
  int64_t Carry = 0;
  void Render(uint32_t period) {
    Carry += static_cast<int64_t>(period) * chain::kOutRate;
    const auto n = static_cast<int32_t>(Carry / chain::kUnitsPerSecond);
    Carry %= chain::kUnitsPerSecond;
    if (n <= 0) return;
    if (Out.size() < static_cast<size_t>(n)) Out.resize(n);
    int16_t* p = Out.data();
    PsgRender(0, &p, n);
    benchmark::DoNotOptimize(Out.data());
  }
};

void BM_X1fPlayer(benchmark::State& state) {
  static std::vector<uint8_t> log = BusyX1f(2048);
  X1fRegister();
  LiveFlag = 1;
  SongType = kSongX1f;
  SongWorkAlloc(kSongX1f);
  chain::Chain c;
  c.Start(4000000);
  PsgSide side;
  PsgInit(0, "YM2149", kPsgClock, chain::kOutRate, 16, nullptr, nullptr, nullptr, nullptr, 1);
  OpmLogPsgConnect();
  PlayerTable[kSongX1f].Open(log.data(), static_cast<uint32_t>(log.size()));
  for (auto _ : state) {
    PlayerTable[kSongX1f].Init();
    while (PlayerTable[kSongX1f].Tick()) {
      c.Render(SongWork->TickPeriod);
      side.Render(SongWork->TickPeriod);
    }
  }
  c.Report(state);
  PlayerTable[kSongX1f].Stop();
  PsgFree(0);
  SongWorkFree();
  c.Stop();
}
BENCHMARK(BM_X1fPlayer)->Unit(benchmark::kMillisecond);

}  // namespace
