// NES expansion sound at 44,100 Hz output. NsfVrc6Chain and NsfN106Chain play songs built here
// (play returns within the frame, moving the chip's pitches every tick) through the whole NSF
// player with the APU at 111,860 Hz as in apu_bench.cpp: NsfTick and NsfRender of each tick's
// samples. The chip benchmarks render 735 samples of one chip alone, all its channels sounding.
// "x_realtime" is output time rendered per second of run time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/nsf_rig.h"
#include "console/apu.h"
#include "console/nes_exp.h"
#include "console/nsf.h"
#include "engine/cfg.h"
#include "engine/songwork.h"
#include "standins/nesexp/nes_exp_kit.h"

namespace {

using namespace nsfrig;

constexpr double kModuleClock = 1789772.5 * 12;
constexpr uint8_t kLda = 0xA9, kSta = 0x8D, kRts = 0x60, kIncZp = 0xE6, kLdaZp = 0xA5;

using Stores = std::vector<std::pair<uint16_t, uint8_t>>;

// init: the stores, RTS. play on the next page after them: INC $10, then $10 stored to each of
// the given addresses.
std::vector<uint8_t> Song(uint8_t chips, const Stores& init, const std::vector<uint16_t>& moved) {
  std::vector<uint8_t> code;
  for (auto [a, v] : init) code.insert(code.end(), {kLda, v, kSta, uint8_t(a), uint8_t(a >> 8)});
  code.push_back(kRts);
  code.resize((code.size() + 0xFF) & ~size_t{0xFF}, 0);
  const uint16_t play = static_cast<uint16_t>(0x8000 + code.size());
  code.insert(code.end(), {kIncZp, 0x10, kLdaZp, 0x10});
  for (uint16_t a : moved) code.insert(code.end(), {kSta, uint8_t(a), uint8_t(a >> 8)});
  code.push_back(kRts);
  std::vector<uint8_t> f(kNsfHeaderSize, 0);
  std::memcpy(f.data(), "NESM\x1A", 5);
  f[5] = 1, f[6] = 1, f[7] = 1;
  f[8] = 0x00, f[9] = 0x80, f[10] = 0x00, f[11] = 0x80, f[12] = uint8_t(play), f[13] = uint8_t(play >> 8);
  f[110] = 0xFF, f[111] = 0x40;  // 16,639 us
  f[123] = chips;
  f.resize(kNsfHeaderSize + code.size());
  std::copy(code.begin(), code.end(), f.begin() + kNsfHeaderSize);
  return f;
}

void Chain(benchmark::State& state, const std::vector<uint8_t>& file) {
  NsfExpKit = &NesExpStandin;
  if (!OpenSong(file, true)) {
    state.SkipWithError("song refused");
    return;
  }
  PlayChain(state);
}

const Stores kVrc6Voices = {{0x9000, 0x7F}, {0x9001, 0xFD}, {0x9002, 0x80}, {0xA000, 0x3A},
                            {0xA001, 0x7E}, {0xA002, 0x81}, {0xB000, 0x20}, {0xB001, 0x80},
                            {0xB002, 0x81}};

// Eight N106 channels on a 32-sample wave at $00, their frequencies at $40 + 8n.
Stores N106Voices() {
  Stores s = {{0xF800, 0x80}};
  for (int i = 0; i < 16; i++) s.push_back({0x4800, uint8_t(i < 8 ? 0xFF : 0x00)});
  for (int ch = 0; ch < 8; ch++) {
    s.push_back({0xF800, uint8_t(0x80 | (0x40 + 8 * ch))});
    const uint8_t regs[8] = {uint8_t(0x40 + 16 * ch), 0, 0x01, 0, 0xE0, 0, 0x00, uint8_t(ch == 7 ? 0x7F : 0x0F)};
    for (uint8_t r : regs) s.push_back({0x4800, r});
  }
  return s;
}

void NsfVrc6Chain(benchmark::State& state) {
  Chain(state, Song(kNsfChipVrc6, kVrc6Voices, {0x9001, 0xA001, 0xB001}));
}
BENCHMARK(NsfVrc6Chain)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void NsfN106Chain(benchmark::State& state) {
  Stores s = N106Voices();
  s.push_back({0xF800, 0x40});
  Chain(state, Song(kNsfChipN106, s, {0x4800}));
}
BENCHMARK(NsfN106Chain)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void Alone(benchmark::State& state, const std::function<int32_t()>& render) {
  double seconds = 0;
  for (auto _ : state) {
    int32_t sum = 0;
    for (int i = 0; i < 735; i++) sum += render();
    benchmark::DoNotOptimize(sum);
    seconds += 735.0 / kOutputRate;
  }
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void Vrc6Alone(benchmark::State& state) {
  ApuSetTiming(kOutputRate, kOutputRate, 1789772.5);
  Vrc6Reset();
  for (auto [a, v] : kVrc6Voices) Vrc6Write(a, v);
  Alone(state, Vrc6Render);
}
BENCHMARK(Vrc6Alone)->Unit(benchmark::kMicrosecond);

void FiveBAlone(benchmark::State& state) {
  Ym2149ExpInit(1789772.5 * 2, kOutputRate, 1);
  const std::pair<uint8_t, uint8_t> regs[] = {{0, 0xFD}, {2, 0x7E}, {4, 0x40}, {1, 0}, {6, 8},
                                              {7, 0x30}, {8, 0x0F}, {9, 0x0C}, {10, 0x10}, {11, 0}, {12, 8}, {13, 14}};
  for (auto [r, v] : regs) {
    Ym2149ExpWrite(0xC000, r);
    Ym2149ExpWrite(0xE000, v);
  }
  Alone(state, Ym2149ExpRender);
  Ym2149ExpFree();
}
BENCHMARK(FiveBAlone)->Unit(benchmark::kMicrosecond);

void ModuleAlone(benchmark::State& state, const NesExpModule& m, const Stores& writes) {
  NesExpBuildTables();
  m.Reset(kModuleClock, kOutputRate);
  for (auto [a, v] : writes) m.Write(a, v);
  Alone(state, m.Render);
}

void FdsAlone(benchmark::State& state) {
  Stores s = {{0x4089, 0x80}};
  for (uint16_t i = 0; i < 64; i++) s.push_back({uint16_t(0x4040 + i), uint8_t(i)});
  s.insert(s.end(), {{0x4089, 0x00}, {0x4080, 0xA0}, {0x4082, 0x07}, {0x4083, 0x04}});
  ModuleAlone(state, NesExpStandin.Fds, s);
}
BENCHMARK(FdsAlone)->Unit(benchmark::kMicrosecond);

void Mmc5Alone(benchmark::State& state) {
  ModuleAlone(state, NesExpStandin.Mmc5,
              {{0x5015, 0x03}, {0x5000, 0xBF}, {0x5002, 0xFD}, {0x5003, 0x08}, {0x5004, 0x7A},
               {0x5006, 0x7E}, {0x5007, 0x08}, {0x5011, 0x90}});
}
BENCHMARK(Mmc5Alone)->Unit(benchmark::kMicrosecond);

void N106Alone(benchmark::State& state) { ModuleAlone(state, NesExpStandin.N106, N106Voices()); }
BENCHMARK(N106Alone)->Unit(benchmark::kMicrosecond);

}  // namespace
