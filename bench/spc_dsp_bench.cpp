// The S-DSP voice render: eight voices keyed on with ADSR envelopes (one of them noise, another
// pitch-modulated by the voice below) over looping BRR samples, at a mixing rate of 44,100 Hz.
// "x_real_time" is rendered seconds per second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "console/spc.h"

namespace {

void Dsp(uint8_t reg, uint8_t v) {
  Spc.Ram[0xF2] = reg;
  SpcDspWrite(v);
}

void BM_SpcRenderVoices(benchmark::State& state) {
  constexpr int32_t kRate = 44100;
  SpcInit(1, kSpcDspClock, nullptr, 0, kRate);
  SpcReset();
  std::memset(Spc.Ram, 0, sizeof Spc.Ram);
  // Four looping samples of eight blocks each: filtered BRR data of a rough saw.
  for (int32_t n = 0; n < 4; ++n) {
    const uint16_t start = static_cast<uint16_t>(0x1000 + n * 0x100);
    for (int32_t b = 0; b < 8; ++b) {
      uint8_t* block = Spc.Ram + start + 9 * b;
      block[0] = static_cast<uint8_t>(0xB0 | (b & 3) << 2 | (b == 7 ? 3 : 0));
      for (int32_t i = 1; i < 9; ++i) block[i] = static_cast<uint8_t>(0x17 * (i + b + n));
    }
    uint8_t* e = Spc.Ram + 0x0200 + 4 * n;
    e[0] = start & 0xFF, e[1] = start >> 8, e[2] = (start + 18) & 0xFF, e[3] = (start + 18) >> 8;
  }
  Dsp(0x5D, 0x02);
  Dsp(0x6C, 0x1C);  // unmuted, echo write on, noise 8 kHz
  Dsp(0x3D, 0x08);  // voice 3 noise
  Dsp(0x2D, 0x20);  // voice 5 modulated by voice 4
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    const uint8_t b = static_cast<uint8_t>(v << 4);
    const int32_t pitch = 0x0800 + v * 0x0300;
    Dsp(b | 0, 80), Dsp(b | 1, 60);
    Dsp(b | 2, pitch & 0xFF), Dsp(b | 3, pitch >> 8);
    Dsp(b | 4, static_cast<uint8_t>(v & 3));
    Dsp(b | 5, 0x8C);  // ADSR: attack 12, decay 0
    Dsp(b | 6, 0xE0);  // sustain level 7, no sustain decay
  }
  Dsp(0x4C, 0xFF);
  const int32_t block = kRate / 100;  // 10 ms per call
  int64_t samples = 0;
  for (auto _ : state) {
    SpcRenderVoices(block, 0);
    benchmark::DoNotOptimize(SpcVoiceOut(0)[block - 1]);
    samples += block;
  }
  if (Spc.Dsp.Voice[0].State == kEnvSilent) state.SkipWithError("voice 0 ended");
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpcRenderVoices);

}  // namespace
