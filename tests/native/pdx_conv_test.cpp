// PDX sample conversion: the image header, PCM sample forms, channel folding, the resampler bypass
// and its pitch, the gain modes' clipping on a full-scale ADPCM sample, and the clean-up pass.
#include "fm/pdx_conv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "fm/pdx.h"
#include "output/resamp.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kPi = 3.14159265358979323846;
const PdxResampCfg kLinear{kResampLinear, 1, 0.0f};

struct Image {
  std::vector<uint8_t> b;
  explicit Image(size_t data) : b(kWaveHeaderBytes + data, 0xEE) {}
  uint8_t* p() { return b.data(); }
  uint32_t cap() const { return static_cast<uint32_t>(b.size() - kWaveHeaderBytes); }
  int16_t at(size_t i) const {
    const size_t o = kWaveHeaderBytes + 2 * i;
    return static_cast<int16_t>(b[o] | b[o + 1] << 8);
  }
  std::vector<int16_t> samples(uint32_t bytes) const {
    std::vector<int16_t> v;
    for (uint32_t i = 0; i < bytes / 2; i++) v.push_back(at(i));
    return v;
  }
};

TEST(PdxConvert, PcmFormsAndHeader) {
  const struct {
    const char* name;
    Bytes src;
    int bits, srcCh, imgCh;
    std::vector<int16_t> out;
  } cases[] = {
      {"8-bit offset binary", {0x80, 0xFF, 0x00, 0x81}, 8, 1, 1, {0, 16256, -16384, 128}},
      {"16-bit big-endian", {0x12, 0x34, 0xFF, 0xFE}, 16, 1, 1, {0x1234, -2}},
      {"stereo to mono averages", {0x10, 0x00, 0x20, 0x00, 0xF0, 0x00, 0x10, 0x00}, 16, 2, 1, {0x1800, 0}},
      {"mono to stereo doubles", {0x80, 0xC0}, 8, 1, 2, {0, 0, 8192, 8192}},
      {"stereo stays stereo", {0x90, 0x70}, 8, 2, 2, {2048, -2048}},
      {"a partial last frame is not read", {0x00, 0x01, 0x02}, 16, 1, 1, {1}},
  };
  for (auto& c : cases) {
    Image img(64);
    const uint32_t bytes = PdxConvertPcm(c.src.data(), static_cast<uint32_t>(c.src.size()), img.p(), img.cap(), 0,
                                         22050, 22050, c.srcCh, c.imgCh, kPdxGainNone, c.bits, kLinear);
    EXPECT_EQ(bytes, c.out.size() * 2) << c.name;
    EXPECT_EQ(img.samples(bytes), c.out) << c.name;
    EXPECT_EQ(WavGet32(img.p() + 40), bytes) << c.name;
    EXPECT_EQ(WavGet16(img.p() + 22), static_cast<uint32_t>(c.imgCh)) << c.name;
  }
  // The whole header of a stereo image.
  Image img(16);
  const Bytes src = {0x80, 0x80};
  ASSERT_EQ(PdxConvertPcm(src.data(), 2, img.p(), img.cap(), 0, 32000, 32000, 1, 2, kPdxGainNone, 8, kLinear), 8u);
  const uint8_t* h = img.p();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), "RIFF");
  EXPECT_EQ(WavGet32(h + 4), 8u + 36);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 8), 8), "WAVEfmt ");
  EXPECT_EQ(WavGet32(h + 16), 16u);
  EXPECT_EQ(WavGet16(h + 20), 1u);
  EXPECT_EQ(WavGet32(h + 24), 32000u);
  EXPECT_EQ(WavGet32(h + 28), 32000u * 4);
  EXPECT_EQ(WavGet16(h + 32), 4u);
  EXPECT_EQ(WavGet16(h + 34), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 36), 4), "data");
}

// Zero crossings per second of a converted tone.
double CrossingsPerSecond(const std::vector<int16_t>& x, int rate) {
  int n = 0;
  for (size_t i = 1; i < x.size(); i++)
    if ((x[i - 1] < 0) != (x[i] < 0)) n++;
  return n * static_cast<double>(rate) / static_cast<double>(x.size());
}

TEST(PdxConvert, RatesKeepTheTone) {
  // 1000 Hz at 16000 Hz, big-endian 16-bit.
  Bytes src;
  const int frames = 16000;
  for (int i = 0; i < frames; i++) {
    const int16_t v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * kPi * 1000.0 * i / 16000.0)));
    src.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    src.push_back(static_cast<uint8_t>(v));
  }
  // Equal rates copy every sample as it is.
  Image same(frames * 2 + 64);
  uint32_t bytes = PdxConvertPcm(src.data(), static_cast<uint32_t>(src.size()), same.p(), same.cap(), 0, 16000,
                                 16000, 1, 1, kPdxGainNone, 16, kLinear);
  ASSERT_EQ(bytes, static_cast<uint32_t>(frames * 2));
  for (int i = 0; i < frames; i += 97)
    EXPECT_EQ(same.at(i), static_cast<int16_t>(src[2 * i] << 8 | src[2 * i + 1])) << i;
  for (const PdxResampCfg& rs : {kLinear, PdxResampCfg{kResampLagrange, 8, 0.0f}, PdxResampCfg{kResampSpline, 8, 0.0f}}) {
    for (int out : {15625, 44100}) {
      Image img(static_cast<size_t>(frames) * 2 * out / 16000 + 4096);
      bytes = PdxConvertPcm(src.data(), static_cast<uint32_t>(src.size()), img.p(), img.cap(), 0, 16000, out, 1, 1,
                            kPdxGainNone, 16, rs);
      EXPECT_NEAR(bytes / 2.0, frames * static_cast<double>(out) / 16000, 300) << out;
      EXPECT_NEAR(CrossingsPerSecond(img.samples(bytes), out), 2000, 20) << out << " kind " << rs.Kind;
      EXPECT_EQ(WavGet32(img.p() + 24), static_cast<uint32_t>(out));
    }
  }
  // A capacity too small for the result: the conversion stops at it.
  Image small(120);
  bytes = PdxConvertPcm(src.data(), static_cast<uint32_t>(src.size()), small.p(), 100, 0, 16000, 44100, 1, 1,
                        kPdxGainNone, 16, kLinear);
  EXPECT_LE(bytes, 100u);
  EXPECT_EQ(small.b.back(), 0xEE);
}

// A full-scale ADPCM sample: code 7 (largest rise) until the accumulator tops out, then code 15.
Bytes FullScaleAdpcm(int bytes) {
  Bytes b;
  for (int i = 0; i < bytes; i++) b.push_back((i / 64) % 2 ? 0xFF : 0x77);
  return b;
}

TEST(PdxConvert, GainModesClip) {
  const struct {
    int mode, gain;
    bool reachesClip;
  } cases[] = {{kPdxGainAuto, 45, true}, {kPdxGainFixed, 45, true}, {kPdxGainTwoStage, 45, true},
               {kPdxGainTwoStage, 5, false}, {kPdxGainNone, 0, false}};
  // The gain stage on the decoded values of a full-scale sample never leaves +-32766 ...
  for (auto& c : cases) {
    PdxGain g;
    PdxGainInit(&g, c.mode, c.gain, true, 23);
    int peak = 0;
    for (int i = 0; i < 8192; i++) {
      const int16_t y = PdxGainApply(&g, (i / 128) % 2 ? -2048 : 2047);
      peak = std::max(peak, std::abs(static_cast<int>(y)));
    }
    EXPECT_LE(peak, c.mode == kPdxGainNone ? 2048 : kPdxClip) << c.mode;
    if (c.reachesClip) {
      EXPECT_GE(peak, kPdxClip - 64) << c.mode;
    } else {
      EXPECT_LT(peak, kPdxClip - 64) << c.mode;
    }
  }
  // ... and the conversion keeps it there but for the clean-up's few units of DC.
  const Bytes src = FullScaleAdpcm(2048);
  for (auto& c : cases) {
    Image img(src.size() * 4 + 64);
    const uint32_t bytes = PdxConvertAdpcm(src.data(), static_cast<uint32_t>(src.size()), img.p(), img.cap(),
                                           c.gain, kPdxAdpcmRate, 1, c.mode, 2048, kLinear);
    ASSERT_EQ(bytes, src.size() * 4) << c.mode;
    int peak = 0;
    for (int16_t v : img.samples(bytes)) peak = std::max(peak, std::abs(static_cast<int>(v)));
    if (c.reachesClip) {
      EXPECT_GE(peak, kPdxClip - 64) << c.mode;
    } else {
      EXPECT_LE(peak, c.mode == kPdxGainNone ? 2048 + 16 : kPdxClip - 64) << c.mode;
    }
  }
  // Mode 0 by its rules: clipped at once, the gain stepping down by 2 per clip for five clips,
  // then down without clipping; below the overshoot it rises back by 1 per sample.
  PdxGain g;
  PdxGainInit(&g, kPdxGainAuto, 45, false, 0);
  EXPECT_EQ(g.G, 45 * 256);
  for (int i = 0; i < 5; i++) {  // down 2 per clip, up 1 per sample
    EXPECT_EQ(PdxGainApply(&g, 2047), kPdxClip);
    EXPECT_EQ(g.G, 45 * 256 - (i + 1));
  }
  const int16_t y = PdxGainApply(&g, -2047);
  EXPECT_LE(std::abs(y), kPdxClip);
  EXPECT_GE(std::abs(y), kPdxClip - 16);
  EXPECT_LT(g.G, 45 * 256 - 10);
  const int64_t low = g.G;
  PdxGainApply(&g, 10);
  EXPECT_EQ(g.G, low + 1) << "the ceiling of a PCM sample is the start gain";
  PdxGainInit(&g, kPdxGainAuto, 45, true, 23);
  EXPECT_EQ(g.Ceiling, 45 * 256 + (45 * 65536 / 100) * 23 / 256);
  PdxGainInit(&g, kPdxGainFixed, 40, false, 0);
  EXPECT_EQ(PdxGainApply(&g, 100), 100 * (40 - 12 + 10));
  PdxGainInit(&g, kPdxGainFixed, 3, false, 0);
  EXPECT_EQ(PdxGainApply(&g, 100), 100 * 11);
}

TEST(PdxConvert, CleanupRemovesDcAndCutsTheTail) {
  const int rate = 15625, n = rate / 5;
  std::vector<int16_t> x(n);
  for (int i = 0; i < n; i++) x[i] = static_cast<int16_t>(1500 + 3000 * std::sin(2 * kPi * 300.0 * i / rate));
  PdxSampleCleanup(n * 2, x.data(), 1, rate);
  double mean = 0;
  for (int16_t v : x) mean += v;
  mean /= n;
  EXPECT_LT(std::abs(mean), 40);
  // The last 5 ms rang above 1023: from its first small sample of the other sign on it is silent.
  const int tail = rate / 200;
  int zeros = 0;
  for (int i = n - tail; i < n; i++) zeros += x[i] == 0;
  EXPECT_GT(zeros, tail / 4);
  EXPECT_EQ(x[n - 1], 0);
  // Stereo: each channel on its own.
  std::vector<int16_t> st(2 * 1000);
  for (int i = 0; i < 1000; i++) {
    st[2 * i] = static_cast<int16_t>(800 + (i % 20 < 10 ? 100 : -100));
    st[2 * i + 1] = static_cast<int16_t>(-600 + (i % 20 < 10 ? 100 : -100));
  }
  PdxSampleCleanup(4000, st.data(), 2, rate);
  double l = 0, r = 0;
  for (int i = 0; i < 1000; i++) {
    l += st[2 * i];
    r += st[2 * i + 1];
  }
  EXPECT_LT(std::abs(l / 1000), 30);
  EXPECT_LT(std::abs(r / 1000), 30);
  PdxSampleCleanup(0, st.data(), 1, rate);  // nothing to clean
}

TEST(PdxConvert, DispatchByKind) {
  const Bytes adpcm(40, 0x80);
  PdxConvertParams p{};
  p.Gain = 0;
  p.GainMode = kPdxGainNone;
  p.ImageRate = 15625;
  p.ImageChannels = 1;
  p.Limit = 2048;
  p.Resamp = kLinear;
  const struct {
    int type;
    uint32_t bytes, rate;
  } cases[] = {
      {3, 40 * 4, 15625},   // ADPCM
      {7, 40 * 4, 15625},   // ADPCM, kind 2
      {9, 40, 15625},       // 16-bit at 15625
      {17, 80, 15625},      // 8-bit at 15625
      {43, 40 * 4, 15625},  // plain ADPCM at the type's rate
      {45, 40 * 4, 22050},
      {51, 0, 0},           // stereo plain: nothing
      {16, 0, 0},           // no rate
      {24, 0, 0},
  };
  for (auto& c : cases) {
    const uint64_t cap = PdxImageCapacity(c.type, 40, p);
    if (c.bytes == 0) {
      EXPECT_EQ(cap, 0u) << c.type;
      continue;
    }
    ASSERT_GE(cap, c.bytes) << c.type;
    Image img(cap);
    EXPECT_EQ(PdxConvertSample(c.type, adpcm.data(), 40, img.p(), static_cast<uint32_t>(cap), p), c.bytes) << c.type;
    EXPECT_EQ(WavGet32(img.p() + 24), c.rate) << c.type;
  }
  // Sizes that would wrap 32 bits give no image.
  p.ImageRate = 48000;
  EXPECT_EQ(PdxImageCapacity(3, 0xF0000000u, p), 0u);
  EXPECT_GT(PdxImageCapacity(3, 100000, p), 100000u * 4 * 3);
}

}  // namespace
