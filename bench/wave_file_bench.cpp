// Wave-file player throughput: a 10-second 16-bit stereo WAV at 44,100 Hz held in memory, played
// whole: the open with its walk and first fill, then blocks of 441 frames rendered to 16-bit
// stereo with a tick (refills from the file) after each, until the stream ends. Reported as
// times real time; run at gain 1 (plain copy) and at gain 0.8 (every sample scaled and rounded).
// Also a jump in a 60 s .PCM (ADPCM with the automatic gain) to 30 s: from a decoder mark 6 s
// earlier (a seek copy's), and from the stream's start (no copy).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fm/wave_file.h"

namespace {

constexpr uint32_t kRate = 44100, kSeconds = 10, kBlock = 441;

std::vector<uint8_t> MakeWav() {
  const uint32_t data = kRate * kSeconds * 4;
  std::vector<uint8_t> f(44 + data);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  std::memcpy(&f[0], "RIFF", 4);
  put32(4, 36 + data);
  std::memcpy(&f[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, kRate);
  put32(28, kRate * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(&f[36], "data", 4);
  put32(40, data);
  for (uint32_t i = 0; i < kRate * kSeconds; i++) {
    int16_t s = static_cast<int16_t>(12000 * std::sin(i * 0.0627));
    std::memcpy(&f[44 + 4 * i], &s, 2);
    std::memcpy(&f[46 + 4 * i], &s, 2);
  }
  return f;
}

void BM_WaveFilePlay(benchmark::State& state) {
  static const std::vector<uint8_t> file = MakeWav();
  WaveRenderSettings set;
  set.Gain = state.range(0) / 10.0f;
  std::vector<int16_t> out(2 * kBlock);
  for (auto _ : state) {
    WaveMemFile mem{file.data(), file.size(), 0};
    WaveIo io = WaveIoMemory(&mem);
    WaveStream w{};
    w.Type = 3;
    if (!WaveParseRiff(io, &w) || !WaveStreamOpen(io, &w, {})) {
      state.SkipWithError("open failed");
      break;
    }
    while (!w.Stopped || w.Fill[0] || w.Fill[1]) {
      WaveFileRender(&w, out.data(), kBlock, set, nullptr);
      WaveFileTickStep(io, &w, 0, true);
    }
    benchmark::DoNotOptimize(out.data());
    WaveStreamClose(&w);
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveFilePlay)->Arg(10)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_WavePcmJump(benchmark::State& state) {
  constexpr uint32_t kPcmRate = 15625, kPcmSeconds = 60;
  static std::vector<uint8_t> file;
  if (file.empty()) {
    file.resize(kPcmRate * kPcmSeconds / 2);
    uint32_t x = 1;
    for (uint8_t& b : file) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  }
  const bool fromMark = state.range(0) != 0;
  WaveMemFile mem{file.data(), file.size(), 0};
  WaveIo io = WaveIoMemory(&mem);
  WaveStream w{};
  w.Type = 4;
  w.Format = WaveFormatEx{0x20, 1, kPcmRate, kPcmRate / 2, 0, 4, 0};
  w.DataSize = static_cast<uint32_t>(file.size());
  WaveStreamOpen(io, &w, {});
  WaveStreamReposition(io, &w, 2ull * kPcmRate * 24);
  const WaveDecodeMark mark = WaveReadMark(&w);
  for (auto _ : state) {
    w.Mark[0].Valid = w.Mark[1].Valid = false;  // only the copy's mark, or the start
    WaveStreamReposition(io, &w, 2ull * kPcmRate * 30, fromMark ? &mark : nullptr);
    benchmark::DoNotOptimize(w.Buf[0][0]);
  }
  WaveStreamClose(&w);
}
BENCHMARK(BM_WavePcmJump)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
