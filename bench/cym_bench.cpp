// CYM player throughput: ticks of a dense log (key-ons, TLs, pitches, a fade) per second, and
// the whole player: a busy log driving the YM2151 core at 3579545 Hz (55930 Hz) with the
// conversion to 44100 Hz.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "fm/cym.h"
#include "fm/opm_route.h"
#include "bench/player_chain.h"

namespace {

void Sink(int32_t, int32_t) {}

std::vector<uint8_t> DenseLog(int ticks) {
  std::vector<uint8_t> b;
  for (int t = 0; t < ticks; t++) {
    for (int ch = 0; ch < 8; ch++) {
      uint8_t c = static_cast<uint8_t>(ch);
      b.insert(b.end(), {static_cast<uint8_t>(0x20 + c), static_cast<uint8_t>(0xC0 | (t & 7)),
                         static_cast<uint8_t>(0x28 + c), static_cast<uint8_t>(t & 0x7F),
                         static_cast<uint8_t>(0x78 + c), static_cast<uint8_t>(t & 0x3F),
                         0x08, static_cast<uint8_t>(0x78 | c)});
    }
    b.push_back(0x00);
  }
  return b;
}

void BM_CymTick(benchmark::State& state) {
  static std::vector<uint8_t> log = DenseLog(4096);
  CymRegister();
  OpmWriteFn = Sink;
  LiveFlag = 1;
  SongType = kSongCym;
  SongWorkAlloc(kSongCym);
  PlayerTable[kSongCym].Open(log.data(), static_cast<uint32_t>(log.size()));
  int64_t ticks = 0;
  for (auto _ : state) {
    PlayerTable[kSongCym].Init();
    SongWork->FadeRate = 64;  // the carrier rewrite runs too
    while (PlayerTable[kSongCym].Tick()) ticks++;
  }
  state.SetItemsProcessed(ticks);
  PlayerTable[kSongCym].Stop();
  SongWorkFree();
}
BENCHMARK(BM_CymTick);

// Tick 0 sets up every channel (all four operators, both sides, LFO AM and PM, every connection
// once) and keys it on; every later tick changes all eight pitches, and each channel is keyed
// again every 16 ticks (staggered), so that the envelopes keep moving.
std::vector<uint8_t> BusyLog(int ticks) {
  std::vector<uint8_t> b;
  auto w = [&](int reg, int data) {
    b.push_back(static_cast<uint8_t>(reg));
    b.push_back(static_cast<uint8_t>(data));
  };
  w(0x18, 0xD0);
  w(0x19, 0x40);
  w(0x19, 0x80 | 0x30);
  w(0x1B, 2);
  for (int ch = 0; ch < 8; ch++) {
    w(0x20 + ch, 0xC0 | (3 << 3) | ch);
    w(0x30 + ch, ch * 8);
    w(0x38 + ch, 0x31);
    for (int slot = 0; slot < 4; slot++) {
      const int op = slot * 8 + ch;
      w(0x40 + op, ((slot & 3) << 4) | (slot + 1));
      w(0x60 + op, 12 + slot * 4);
      w(0x80 + op, 0x40 | 28);
      w(0xA0 + op, 0x80 | 6);
      w(0xC0 + op, (slot & 1) << 6 | 2);
      w(0xE0 + op, 0x4A);
    }
    w(0x08, 0x78 | ch);
  }
  b.push_back(0x00);
  for (int t = 1; t < ticks; t++) {
    for (int ch = 0; ch < 8; ch++) {
      w(0x28 + ch, 0x20 + (t * 5 + ch * 9) % 0x5F);
      if ((t + 2 * ch) % 16 == 0) {
        w(0x08, ch);
        w(0x08, 0x78 | ch);
      }
    }
    b.push_back(0x00);
  }
  return b;
}

void BM_CymPlayer(benchmark::State& state) {
  static std::vector<uint8_t> log = BusyLog(2048);
  CymRegister();
  LiveFlag = 1;
  SongType = kSongCym;
  SongWorkAlloc(kSongCym);
  chain::Chain c;
  c.Start(3579545);
  PlayerTable[kSongCym].Open(log.data(), static_cast<uint32_t>(log.size()));
  for (auto _ : state) {
    PlayerTable[kSongCym].Init();
    while (PlayerTable[kSongCym].Tick()) c.Render(SongWork->TickPeriod);
  }
  c.Report(state);
  PlayerTable[kSongCym].Stop();
  SongWorkFree();
  c.Stop();
}
BENCHMARK(BM_CymPlayer)->Unit(benchmark::kMillisecond);

}  // namespace
