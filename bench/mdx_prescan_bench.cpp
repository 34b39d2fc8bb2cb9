// MDX length and loop pre-scan at song load: a looped song of 16 tracks with repeats, and a song
// whose track never ends, which the scan's read budget stops.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/songwork.h"
#include "fm/mdx.h"
#include "fm/opm_route.h"

namespace {

using Bytes = std::vector<uint8_t>;

void DropWrite(int32_t, int32_t) {}

void Rel(Bytes* t, size_t to) {
  const int v = static_cast<int>(to) - static_cast<int>(t->size() + 2);
  t->push_back(static_cast<uint8_t>(v >> 8));
  t->push_back(static_cast<uint8_t>(v));
}

Bytes Build(const std::vector<Bytes>& tracks) {
  Bytes out = {'b', 0x0D, 0x0A, 0x1A, 0};
  size_t pos = 2 + 2 * tracks.size();
  Bytes head = {0, 0};
  for (auto& t : tracks) {
    head.push_back(static_cast<uint8_t>(pos >> 8));
    head.push_back(static_cast<uint8_t>(pos));
    pos += t.size();
  }
  head[0] = static_cast<uint8_t>(pos >> 8);
  head[1] = static_cast<uint8_t>(pos);
  out.insert(out.end(), head.begin(), head.end());
  for (auto& t : tracks) out.insert(out.end(), t.begin(), t.end());
  out.resize(out.size() + kMdxVoiceSize, 0);
  return out;
}

// Track i: an intro, then a loop of two repeated phrases whose length differs per track.
Bytes LoopedTrack(int i) {
  Bytes t = {0xFD, 0x00, 0x80 + 20, 47};
  const size_t top = t.size();
  for (int phrase = 0; phrase < 2; phrase++) {
    t.insert(t.end(), {0xF6, static_cast<uint8_t>(2 + phrase + i % 3), 0x00});
    const size_t body = t.size();
    for (int n = 0; n < 16; n++) {
      t.insert(t.end(), {0xF8, 6, static_cast<uint8_t>(0x80 + 30 + (n * 7 + i) % 40), static_cast<uint8_t>(5 + i % 4)});
    }
    t.push_back(0xF5);
    Rel(&t, body);
  }
  t.push_back(0xF1);
  Rel(&t, top);
  return t;
}

void Scan(benchmark::State& state, const Bytes& song) {
  SongWorkSetSeekMinutes(kSongMdx, 0);
  if (!SongWorkAlloc(kSongMdx)) {
    state.SkipWithError("no work record");
    return;
  }
  OpmWriteFn = DropWrite;
  Bytes image = song;
  for (auto _ : state) {
    MdxOpen(image.data(), static_cast<uint32_t>(image.size()));
    benchmark::DoNotOptimize(MdxPrescan(nullptr));
  }
  SongWorkFree();
}

void BM_MdxPrescanLoopedSong(benchmark::State& state) {
  std::vector<Bytes> tracks;
  for (int i = 0; i < 16; i++) tracks.push_back(LoopedTrack(i));
  Scan(state, Build(tracks));
}
BENCHMARK(BM_MdxPrescanLoopedSong)->Unit(benchmark::kMicrosecond);

void BM_MdxPrescanBudgetBound(benchmark::State& state) {
  Bytes t = {0x00};  // the counter byte (0) before the body: the repeat end always jumps
  const size_t body = t.size();
  t.insert(t.end(), {0x80 + 40, 0, 0xF5});
  Rel(&t, body);
  Scan(state, Build({t}));
}
BENCHMARK(BM_MdxPrescanBudgetBound)->Unit(benchmark::kMillisecond);

}  // namespace
