// Output filter throughput, one second of stereo per iteration: the MDX defaults' filter chain
// (group A: kind 33 at x = 1.5, saturation at 0.999, DC cut at 0.9994; the engine master's
// saturation at 0.91; the output master is off by default) at the internal YM2151 core's
// 62,500 Hz, and the two post filters (a left and a right one, run as a pair) before the rate
// conversion: Chebyshev of order 26 at 62,500 Hz, and the 256-tap FIR at 60 dB at the chip's
// 55,930 Hz (CYM) and at 62,500 Hz (the MDX default).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "output/filter.h"
#include "output/postfilt.h"
#include "output/snd_engine.h"
#include "output/snd_ports.h"

namespace {

constexpr double kPi = 3.141592653589793;

std::vector<int16_t> Tones(int32_t rate) {
  std::vector<int16_t> s(2 * rate);
  for (int32_t i = 0; i < rate; i++) {
    s[2 * i] = static_cast<int16_t>(20000 * std::sin(2 * kPi * 440 * i / rate) + 6000 * std::sin(2 * kPi * 5000 * i / rate));
    s[2 * i + 1] = static_cast<int16_t>(18000 * std::sin(2 * kPi * 1000 * i / rate));
  }
  return s;
}

void SetPair(int pair, int32_t kind) {
  SndPairKind[pair] = kind;
  SndFilters.SetKind(pair, kind);
}

void BM_FilterChainMdx(benchmark::State& state) {
  constexpr int32_t kRate = 62500;
  FiltInstallPorts();
  auto sat = [](int group, double a) {
    const int pair = group * 3 + kSndPairSat;
    SetPair(pair, kFiltKindSaturation);
    SndFilters.SetSaturation(pair, (a - a * 0.1) * 32767, a * 65534 / kPi);
  };
  for (int pair = 0; pair < kSndPairs; pair++) SetPair(pair, 0);
  SetPair(kSndGroupA * 3 + kSndPairDac, kFiltKindPhaseConv);
  SndFilters.SetPhaseConv(kSndGroupA * 3 + kSndPairDac, 1.5f, kRate);
  sat(kSndGroupA, 0.999);
  SetPair(kSndGroupA * 3 + kSndPairDc, kFiltKindDcCut);
  SndFilters.SetDcCut(kSndGroupA * 3 + kSndPairDc, 0.9994f);
  sat(kSndGroupEngine, 0.91);
  const std::vector<int16_t> in = Tones(kRate);
  std::vector<int16_t> buf(in.size());
  for (auto _ : state) {
    buf = in;
    for (int group : {kSndGroupA, kSndGroupEngine, kSndGroupOutput}) SndRunGroup(group, buf.data(), kRate);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["x realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  SndFilters = SndFilterPorts{};
  for (int32_t& k : SndPairKind) k = 0;
}
BENCHMARK(BM_FilterChainMdx)->Unit(benchmark::kMillisecond);

void BM_PostFilterSecond(benchmark::State& state) {
  const auto type = static_cast<int32_t>(state.range(0));
  const auto order = static_cast<int32_t>(state.range(1));
  const auto rate = static_cast<int32_t>(state.range(2));
  PostFiltWide = state.range(3) != 0;
  static PostFilter pf[2];
  for (PostFilter& f : pf) PostFiltSetup(&f, rate, 22050, 0.9f, 0.0001f, type, order, 60);
  if (!pf[0].Design.Valid) {
    state.SkipWithError("invalid design");
    return;
  }
  const std::vector<int16_t> in = Tones(rate);
  double sink = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < rate; i++) {
      double l = in[2 * i], r = in[2 * i + 1];
      PostFiltRunPair(&pf[0], &pf[1], &l, &r);
      sink += l + r;
    }
    benchmark::DoNotOptimize(sink);
  }
  state.counters["x realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  PostFiltWide = true;
}
// wide 1: the 256-bit fused routines where the processor has them; 0: the portable ones.
BENCHMARK(BM_PostFilterSecond)
    ->ArgNames({"type", "order", "rate", "wide"})
    ->Args({kPostChebyshev, 26, 62500, 1})
    ->Args({kPostFir, 256, 55930, 1})
    ->Args({kPostFir, 256, 62500, 1})
    ->Args({kPostChebyshev, 26, 62500, 0})
    ->Args({kPostFir, 256, 55930, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
