// CYM player throughput: ticks of a dense log (key-ons, TLs, pitches, a fade) per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "fm/cym.h"
#include "fm/opm_route.h"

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

}  // namespace
