// The NSF benchmarks' shared rig: reading a song file, the APU at the NSF defaults (internal rate
// 111,860 Hz to 44,100 Hz output, the order-26 Chebyshev post filter before the conversion, drive
// 0.7, DC cut 0.9994, final filter kind 1), opening a song as the engine does, and the whole-player
// loop: per tick NsfTick (6502, bus, catch-up renders at the writes) and NsfRender of the tick's
// output samples. "x_realtime" is output time rendered per second of run time.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/apu.h"
#include "console/nsf.h"
#include "engine/cfg.h"
#include "engine/songwork.h"

namespace nsfrig {

constexpr int32_t kInternalRate = 111860, kOutputRate = 44100;

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

inline bool SetUpApu() {
  MasterClock[kSongNsf] = 3579545;
  for (int hl = 0; hl < 2; hl++) {
    SndSettingsLive.ir_cutoff[hl][0] = hl ? 0.99f : 0.9f;
    SndSettingsLive.iir_rip[hl][0] = 0.0001f;
    SndSettingsLive.ir_type[hl][0] = kPostChebyshev;
    SndSettingsLive.iir_order[hl][0] = 26;
  }
  if (!ApuInit(kInternalRate, kOutputRate)) return false;
  ApuSetEffectsPort(0, 0.7f, 0.9994f, 0, 1);
  return true;
}

// Loads and starts the song in a fresh session, with the APU set up first when `apu` (else its
// buffers stay as they are); false when it is refused.
inline bool OpenSong(const std::vector<uint8_t>& file, bool apu) {
  SongWorkFree();
  SongType = kSongNsf;
  NsfRegister();
  SongWorkAlloc(kSongNsf);
  SongWorkSetSeekMinutes(kSongNsf, 10);
  MasterClock[kSongNsf] = 3579545;
  FadeEndLevel = 127;
  if ((apu && !SetUpApu()) || !NsfLoad(file.data(), static_cast<uint32_t>(file.size()))) return false;
  NsfStartSong(MasterClock[kSongNsf] / 2, kOutputRate, 1);
  return true;
}

inline void CloseSong() {
  NsfClose();
  SongWorkFree();
}

// The whole player on the open song, closed at the end.
inline void PlayChain(benchmark::State& state) {
  NsfWork* w = NsfLive();
  std::vector<int16_t> out(4096);
  double carry = 0, seconds = 0;
  for (auto _ : state) {
    NsfTick();
    carry += static_cast<double>(w->Head.TickPeriod) * 1e-7 * kOutputRate;
    const int32_t n = static_cast<int32_t>(carry);
    carry -= n;
    NsfRender(out.data(), n);
    benchmark::DoNotOptimize(out.data());
    seconds += static_cast<double>(n) / kOutputRate;
  }
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  CloseSong();
}

}  // namespace nsfrig
