// Whole-player benchmarks: a player's ticks write the YM2151 core, the core renders each tick's
// frames at its own rate (clock / 64), and a left and a right converter of the engine's default
// kind (block spline, four points) take them to 44100 Hz 16-bit, as the render engine does for
// the internal core. The "x_realtime" counter is seconds of song per second of CPU.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fm/opm_route.h"
#include "fm/ym2151.h"
#include "output/resamp.h"

namespace chain {

constexpr int32_t kOutRate = 44100;
constexpr int32_t kDefaultMode = kResampBlockSpline;  // 16-bit block spline
constexpr int32_t kDefaultPoints = 4;
constexpr int64_t kUnitsPerSecond = 10000000;  // tick periods are in 100 ns

inline void WriteCore(int32_t reg, int32_t data) { OpmCoreWrite(0, reg, data); }

struct Chain {
  int32_t ChipRate = 0;
  int64_t Carry = 0;  // 100 ns x chip rate not yet rendered
  int64_t SongUnits = 0;
  Resampler Conv[2];
  std::vector<uint32_t> Frames;
  std::vector<int16_t> Out[2];
  // Optional second source at the chip rate (16-bit stereo), added to the core's frames.
  void (*Extra)(int16_t* stereo, int32_t frames) = nullptr;
  std::vector<int16_t> ExtraFrames;

  // A fresh core at clock, the players' writes routed to it, converters set up.
  void Start(int32_t clock) {
    OpmCoreFree();
    ChipRate = clock / 64;
    OpmCoreInit(1, clock, ChipRate);
    OpmWriteFn = WriteCore;
    ResampInitTables(-1);
    for (int side = 0; side < 2; side++) {
      Out[side].assign(4096, 0);
      ResampSetup(kDefaultMode, &Conv[side], Out[side].data(), ChipRate, kOutRate, kDefaultPoints, 1.0f, 0);
    }
    Carry = 0;
  }
  // The frames of one tick of period (100 ns): rendered and converted.
  void Render(uint32_t period) {
    SongUnits += period;
    Carry += static_cast<int64_t>(period) * ChipRate;
    const auto n = static_cast<int32_t>(Carry / kUnitsPerSecond);
    Carry %= kUnitsPerSecond;
    if (n <= 0) return;
    if (Frames.size() < static_cast<size_t>(n)) Frames.resize(n);
    const size_t room = static_cast<size_t>(n) * kOutRate / ChipRate + 4;
    for (int side = 0; side < 2; side++) {
      if (Out[side].size() < room) Out[side].resize(room);
      Conv[side].Out.I16 = Out[side].data();
      Conv[side].OutEnd.I16 = Out[side].data() + Out[side].size();
    }
    OpmCoreRender(0, Frames.data(), n);
    if (Extra) AddExtra(n);
    for (int32_t i = 0; i < n; i++) {
      const uint32_t f = Frames[i];
      Conv[0].Push(&Conv[0], static_cast<float>(static_cast<int16_t>(f & 0xFFFF)));
      Conv[1].Push(&Conv[1], static_cast<float>(static_cast<int16_t>(f >> 16)));
    }
    benchmark::DoNotOptimize(Out[0].data());
    benchmark::DoNotOptimize(Out[1].data());
  }
  void AddExtra(int32_t n) {
    if (ExtraFrames.size() < 2 * static_cast<size_t>(n)) ExtraFrames.resize(2 * static_cast<size_t>(n));
    Extra(ExtraFrames.data(), n);
    auto add = [](uint32_t f, int16_t e) {
      const int32_t v = static_cast<int16_t>(f & 0xFFFF) + e;
      return static_cast<uint16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    };
    for (int32_t i = 0; i < n; i++) {
      const uint32_t f = Frames[i];
      Frames[i] = add(f, ExtraFrames[2 * i]) | static_cast<uint32_t>(add(f >> 16, ExtraFrames[2 * i + 1])) << 16;
    }
  }
  void Report(benchmark::State& state) const {
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(SongUnits) / kUnitsPerSecond,
                                                      benchmark::Counter::kIsRate);
  }
  void Stop() {
    OpmCoreFree();
    OpmWriteFn = OpmRouteWrite;
  }
};

}  // namespace chain
