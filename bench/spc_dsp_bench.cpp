// The S-DSP: eight voices keyed on with ADSR envelopes (one of them noise, another
// pitch-modulated by the voice below) over looping BRR samples, echo on, at a mixing rate of
// 44,100 Hz (the resampling mixer) and in the default double-rate mode (64,000 Hz for 32,000 Hz
// output): the voice render alone, voices and mixer, and the whole player (SPC700 and S-DSP,
// step-driven, through SpcRender). "x_real_time" is rendered seconds per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "console/spc.h"

namespace {

// The song: the voices set up through the register writes, the program a loop that polls timer 0.
std::vector<uint8_t> Song() {
  std::vector<uint8_t> f(0x10200, 0);
  f[0x23] = 27;
  f[0x25] = 0x00, f[0x26] = 0x02;  // PC 0x0200
  f[0x2B] = 0xEF;
  uint8_t* ram = f.data() + 0x100;
  const uint8_t code[] = {0x8F, 0x10, 0xFA, 0x8F, 0x01, 0xF1, 0xE4, 0xFD, 0x60, 0x84, 0x10, 0xC4, 0x10, 0x2F, 0xF7};
  std::memcpy(ram + 0x0200, code, sizeof code);
  // Four looping samples of eight blocks each: filtered BRR data of a rough saw.
  for (int32_t n = 0; n < 4; ++n) {
    const uint16_t start = static_cast<uint16_t>(0x1000 + n * 0x100);
    for (int32_t b = 0; b < 8; ++b) {
      uint8_t* block = ram + start + 9 * b;
      block[0] = static_cast<uint8_t>(0xB0 | (b & 3) << 2 | (b == 7 ? 3 : 0));
      for (int32_t i = 1; i < 9; ++i) block[i] = static_cast<uint8_t>(0x17 * (i + b + n));
    }
    uint8_t* e = ram + 0x0300 + 4 * n;
    e[0] = start & 0xFF, e[1] = start >> 8, e[2] = (start + 18) & 0xFF, e[3] = (start + 18) >> 8;
  }
  uint8_t* r = f.data() + 0x10100;
  r[0x5D] = 0x03;
  r[0x6C] = 0x1C;  // unmuted, echo write on, noise 8 kHz
  r[0x3D] = 0x08;  // voice 3 noise
  r[0x2D] = 0x20;  // voice 5 modulated by voice 4
  r[0x0C] = r[0x1C] = 90, r[0x2C] = r[0x3C] = 50, r[0x0D] = 60, r[0x4D] = 0xFF, r[0x7D] = 4, r[0x0F] = 100;
  r[0x1F] = 20;
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    uint8_t* vr = r + (v << 4);
    const int32_t pitch = 0x0800 + v * 0x0300;
    vr[0] = 80, vr[1] = 60;
    vr[2] = pitch & 0xFF, vr[3] = static_cast<uint8_t>(pitch >> 8);
    vr[4] = static_cast<uint8_t>(v & 3);
    vr[5] = 0x8C;  // ADSR: attack 12, decay 0
    vr[6] = 0xE0;  // sustain level 7, no sustain decay
  }
  r[0x4C] = 0xFF;
  return f;
}

void Start(int32_t mixRate, int32_t hostRate, bool stepped) {
  const uint32_t format[2] = {0x00020001u, static_cast<uint32_t>(hostRate)};
  SpcInit(1, kSpcDspClock, format, 0, mixRate);
  SpcInstallStepCallback(stepped);
  const std::vector<uint8_t> song = Song();
  SpcLoadImage(song.data(), song.size());
  Spc.Head.TickPeriod = 100000;
  SpcResetCounters();
}

void BM_SpcRenderVoices(benchmark::State& state) {
  constexpr int32_t kRate = 44100;
  Start(kRate, kRate, false);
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

// Voices and mixer (range(0): the mixing rate; 64000 is the double-rate mode at 32,000 Hz), the
// processor not running; or the whole player with the processor step-driven by the mixer.
template <bool Player>
void BM_SpcSound(benchmark::State& state) {
  const int32_t mix = static_cast<int32_t>(state.range(0));
  const int32_t out = mix == 64000 ? 32000 : mix;
  Start(mix, out, Player);
  const int32_t block = out / 100;
  std::vector<int16_t> buffer(2 * static_cast<size_t>(block));
  int64_t frames = 0;
  for (auto _ : state) {
    if (Player)
      SpcRender(buffer.data(), block);
    else
      SpcMix(buffer.data(), block);
    benchmark::DoNotOptimize(buffer[0]);
    frames += block;
  }
  state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(frames) / out, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpcSound<false>)->Arg(44100)->Arg(64000);
BENCHMARK(BM_SpcSound<true>)->Arg(44100)->Arg(64000);

}  // namespace
