// Whole OPN-log player benchmarks: the player's ticks write the OPN core through the log write
// path, the core renders each tick's frames at its engine rate, and a left and a right converter
// of the engine's default kind (block spline, four points) take them to 44,100 Hz 16-bit, as the
// render engine does for the internal cores. "x_realtime" is seconds of song per second of CPU.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "output/resamp.h"

namespace opnchain {

constexpr int32_t kOutRate = 44100;
constexpr int64_t kUnitsPerSecond = 10000000;  // tick periods are in 100 ns

struct Chain {
  int32_t Rate = 0;
  int64_t Carry = 0, OutCarry = 0, SongUnits = 0;
  Resampler Conv[2];
  std::vector<int16_t> Out[2];
  std::vector<uint32_t> Frames = std::vector<uint32_t>(8192);

  void Start(int32_t rate) {
    Rate = rate;
    ResampInitTables(-1);
    for (int side = 0; side < 2; side++) {
      Out[side].assign(8192, 0);
      ResampSetup(kResampBlockSpline, &Conv[side], Out[side].data(), rate, kOutRate, 4, 1.0f, 0);
    }
  }
  // Engine frames (n) and output samples (m) of one tick of period (100 ns).
  void Due(uint32_t period, int32_t* n, int32_t* m) {
    SongUnits += period;
    Carry += int64_t{period} * Rate;
    OutCarry += int64_t{period} * kOutRate;
    *n = static_cast<int32_t>(Carry / kUnitsPerSecond);
    *m = static_cast<int32_t>(OutCarry / kUnitsPerSecond);
    Carry %= kUnitsPerSecond;
    OutCarry %= kUnitsPerSecond;
  }
  // Converts the n frames rendered into Frames.
  void Convert(int32_t n) {
    for (int side = 0; side < 2; side++) {
      Conv[side].Out.I16 = Out[side].data();
      Conv[side].OutEnd.I16 = Out[side].data() + Out[side].size();
    }
    for (int32_t i = 0; i < n; i++) {
      Conv[0].Push(&Conv[0], static_cast<float>(static_cast<int16_t>(Frames[i] & 0xFFFF)));
      Conv[1].Push(&Conv[1], static_cast<float>(static_cast<int16_t>(Frames[i] >> 16)));
    }
    benchmark::DoNotOptimize(Out[0].data());
    benchmark::DoNotOptimize(Out[1].data());
  }
  void Report(benchmark::State& state) const {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(SongUnits) / kUnitsPerSecond, benchmark::Counter::kIsRate);
  }
};

// A write of the log path to the core's two ports (address, then data).
template <int32_t (*Write)(int32_t, int32_t, int32_t)>
void PortWrite(int32_t, int32_t reg, int32_t v) {
  const int32_t port = reg & 0x100 ? 2 : 0;
  Write(0, port, reg & 0xFF);
  Write(0, port + 1, v);
}

}  // namespace opnchain
