// PDX noise reduction of ADPCM samples: a tone under white noise loses most of the noise and keeps
// the tone, short samples are left alone, the profile is kept (mode 1) or rebuilt per sample
// (mode 2), the noise file's profile wins in mode 1, and the image is as long as without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fm/adpcm.h"
#include "fm/pdx.h"
#include "fm/pdx_conv.h"
#include "output/fft.h"
#include "output/resamp.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kPi = 3.14159265358979323846;
const PdxResampCfg kLinear{kResampLinear, 1, 0.0f};
constexpr int kBlock = 1024;
constexpr int kToneBin = 32;  // of a 1024-value block: 488 Hz at 15625 Hz
constexpr uint32_t kPad = 28;  // the silence a bank load appends to ADPCM samples

// Encodes 12-bit values with the conversion's own decoder rules (greedy: the code whose decoded
// value comes closest), low nibble first.
Bytes Encode(const std::vector<int>& x) {
  Bytes b((x.size() + 1) / 2, 0);
  int acc = 0, index = 0;
  for (size_t i = 0; i < x.size(); i++) {
    uint32_t best = 0;
    int bestErr = 1 << 30;
    for (uint32_t c = 0; c < 16; c++) {
      const int v = std::clamp(acc + AdpcmShiftDelta(kAdpcmStep49[index], c), -2048, 2047);
      if (std::abs(v - x[i]) < bestErr) bestErr = std::abs(v - x[i]), best = c;
    }
    acc = std::clamp(acc + AdpcmShiftDelta(kAdpcmStep49[index], best), -2048, 2047);
    index = std::clamp(index + kAdpcmIndexAdjust[best & 7], 0, kAdpcmSteps - 1);
    b[i / 2] |= static_cast<uint8_t>((i & 1) ? best << 4 : best);
  }
  return b;
}

// toneBlocks blocks of a tone (amplitude 600) under uniform white noise (+-noise), then one block of
// the noise alone, then the bank load's silence.
Bytes ToneInNoise(int toneBlocks, int noise, uint32_t seed) {
  std::vector<int> x;
  for (int i = 0; i < (toneBlocks + 1) * kBlock; i++) {
    seed = seed * 1664525u + 1013904223u;
    const int n = static_cast<int>(seed >> 8) % (2 * noise + 1) - noise;
    const double tone = i < toneBlocks * kBlock ? 600 * std::sin(2 * kPi * kToneBin * i / kBlock) : 0;
    x.push_back(static_cast<int>(std::lround(tone)) + n);
  }
  Bytes b = Encode(x);
  b.insert(b.end(), kPad, 0x80);
  return b;
}

// A noise file: 1024 values of the noise alone, encoded from the start.
Bytes NoiseFile(int noise, uint32_t seed) {
  std::vector<int> x;
  for (int i = 0; i < kBlock; i++) {
    seed = seed * 1664525u + 1013904223u;
    x.push_back(static_cast<int>(seed >> 8) % (2 * noise + 1) - noise);
  }
  return Encode(x);
}

struct Result {
  uint32_t bytes;
  std::vector<int16_t> s;
};

Result Convert(const Bytes& src, int32_t mode, const uint8_t* file = nullptr, int32_t rate = kPdxAdpcmRate,
               int32_t channels = 1) {
  std::vector<uint8_t> img(kWaveHeaderBytes + (src.size() * 4 * rate / kPdxAdpcmRate + 256) * channels);
  const uint32_t bytes = PdxConvertAdpcm(src.data(), static_cast<uint32_t>(src.size()), img.data(),
                                         static_cast<uint32_t>(img.size() - kWaveHeaderBytes), 0, rate,
                                         channels, kPdxGainNone, 2048, kLinear, PdxNoiseReduction{mode, file});
  Result r{bytes, {}};
  for (uint32_t i = 0; i < bytes / 2; i++)
    r.s.push_back(static_cast<int16_t>(img[kWaveHeaderBytes + 2 * i] | img[kWaveHeaderBytes + 2 * i + 1] << 8));
  return r;
}

// Over blocks 1..4 (clear of the start and of the clean-up's tail): the tone's amplitude and the
// power of everything else.
struct ToneFit {
  double amplitude, rest;
};
ToneFit FitTone(const std::vector<int16_t>& s) {
  double c = 0, q = 0, power = 0;
  const int from = kBlock, to = 5 * kBlock;
  for (int i = from; i < to; i++) {
    const double a = 2 * kPi * kToneBin * i / kBlock;
    c += s[i] * std::cos(a);
    q += s[i] * std::sin(a);
    power += static_cast<double>(s[i]) * s[i];
  }
  const int n = to - from;
  const double amplitude = 2 * std::hypot(c, q) / n;
  return {amplitude, power / n - amplitude * amplitude / 2};
}

TEST(PdxNoise, ToneKeptNoiseRemoved) {
  FftBuildSqrtTables();
  const Bytes src = ToneInNoise(6, 150, 7);
  const Result plain = Convert(src, kPdxNoiseOff);
  for (int32_t mode : {kPdxNoiseOnce, kPdxNoisePerSample}) {
    PdxNoiseProfileReset();
    const Result nr = Convert(src, mode);
    ASSERT_EQ(nr.bytes, plain.bytes) << mode;
    const ToneFit a = FitTone(plain.s), b = FitTone(nr.s);
    EXPECT_GT(a.rest, 3000) << "the fixture's noise";
    EXPECT_LT(b.rest, a.rest * 0.25) << mode;
    EXPECT_GT(b.amplitude, a.amplitude * 0.85) << mode;
    EXPECT_LT(b.amplitude, a.amplitude * 1.05) << mode;
    // The spectrum's peak stays at the tone (4096 values: bin 4 x 32, element bin + 1).
    std::vector<float> mag(4096);
    EXPECT_EQ(FftSpectrumPeak(nr.s.data() + kBlock, mag.data(), 12, kFftHann), 4 * kToneBin + 1) << mode;
    // The noise-only block at the end is near silence.
    double tail = 0;
    for (int i = 6 * kBlock; i < 7 * kBlock - 128; i++) tail += static_cast<double>(nr.s[i]) * nr.s[i];
    EXPECT_LT(tail / (kBlock - 128), a.rest * 0.25) << mode;
  }
}

TEST(PdxNoise, ShortSamplesUntouchedAndLengthKept) {
  const Bytes noisy = ToneInNoise(6, 300, 3);
  const Bytes file(noisy.end() - kPdxNoiseMinBytes, noisy.end() - kPad);
  const struct {
    uint32_t len;
    int32_t rate, channels;
  } cases[] = {{539, kPdxAdpcmRate, 1}, {540, kPdxAdpcmRate, 1}, {541, kPdxAdpcmRate, 1},
               {1051, kPdxAdpcmRate, 2}, {1600, 44100, 1}, {static_cast<uint32_t>(noisy.size()), 22050, 2}};
  for (auto& c : cases) {
    const Bytes src(noisy.end() - c.len, noisy.end());
    const Result plain = Convert(src, kPdxNoiseOff, nullptr, c.rate, c.channels);
    for (int32_t mode : {kPdxNoiseOnce, kPdxNoisePerSample}) {
      PdxNoiseProfileReset();
      const Result nr = Convert(src, mode, file.data(), c.rate, c.channels);
      EXPECT_EQ(nr.bytes, plain.bytes) << c.len << " mode " << mode;
      if (c.len < kPdxNoiseMinBytes) {
        EXPECT_EQ(nr.s, plain.s) << "a 539-byte sample is never reduced, mode " << mode;
      } else {
        EXPECT_NE(nr.s, plain.s) << c.len << " mode " << mode;
      }
    }
  }
}

TEST(PdxNoise, ProfileKeptOrRebuilt) {
  const Bytes loud = ToneInNoise(2, 600, 11);
  const Bytes quiet = ToneInNoise(6, 150, 5);
  PdxNoiseProfileReset();
  const Result own = Convert(quiet, kPdxNoisePerSample);
  // Mode 2: each sample its own profile, whatever came before.
  Convert(loud, kPdxNoisePerSample);
  EXPECT_EQ(Convert(quiet, kPdxNoisePerSample).s, own.s);
  // Mode 1: the first sample's profile stays (the loud noise takes more of the tone), until reset.
  PdxNoiseProfileReset();
  EXPECT_EQ(Convert(quiet, kPdxNoiseOnce).s, own.s);
  PdxNoiseProfileReset();
  Convert(loud, kPdxNoiseOnce);
  const Result kept = Convert(quiet, kPdxNoiseOnce);
  EXPECT_NE(kept.s, own.s);
  EXPECT_LT(FitTone(kept.s).amplitude, FitTone(own.s).amplitude - 20);
  // A sample too short for a profile neither builds one nor disturbs the kept one.
  PdxNoiseProfileReset();
  Convert(Bytes(quiet.begin(), quiet.begin() + 539), kPdxNoiseOnce);
  Convert(loud, kPdxNoiseOnce);
  EXPECT_EQ(Convert(quiet, kPdxNoiseOnce).s, kept.s);
}

TEST(PdxNoise, NoiseFileProfile) {
  const Bytes quiet = ToneInNoise(6, 150, 5);
  const Bytes file = NoiseFile(600, 13);
  ASSERT_EQ(file.size(), kPdxNoiseBytes);
  PdxNoiseProfileReset();
  const Result own = Convert(quiet, kPdxNoiseOnce);
  PdxNoiseProfileReset();
  const Result fromFile = Convert(quiet, kPdxNoiseOnce, file.data());
  EXPECT_LT(FitTone(fromFile.s).rest, FitTone(own.s).rest);
  EXPECT_LT(FitTone(fromFile.s).amplitude, FitTone(own.s).amplitude - 20);
  // The file's profile is the one kept, whichever sample comes first.
  PdxNoiseProfileReset();
  Convert(ToneInNoise(2, 40, 9), kPdxNoiseOnce, file.data());
  EXPECT_EQ(Convert(quiet, kPdxNoiseOnce, file.data()).s, fromFile.s);
  // Mode 2 takes each sample's own end even when a file is there.
  EXPECT_EQ(Convert(quiet, kPdxNoisePerSample, file.data()).s, own.s);
}

}  // namespace
