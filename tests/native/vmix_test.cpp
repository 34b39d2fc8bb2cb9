// PCM voice mixer: the direct copy, the frame rules, DAC depth, the decay tail, saturation of
// the sum, the delay lines, the zero-crossing release, resampled pitch, the three call forms,
// the filtered accumulator, master gain and long requests in pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/cfg.h"
#include "fm/vmix.h"
#include "output/filter.h"
#include "output/riff.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kPanBoth = 3, kPanLeft = 1, kPanRight = 2;
constexpr double kTwoPi = 6.283185307179586;

std::vector<uint8_t> Image(const std::vector<int16_t>& samples, int32_t rate, uint32_t channels = 1) {
  std::vector<uint8_t> img(kWaveHeaderBytes + 2 * samples.size());
  WavWriteHeader(img.data(), static_cast<uint32_t>(2 * samples.size()), static_cast<uint32_t>(rate),
                 channels);
  std::memcpy(img.data() + kWaveHeaderBytes, samples.data(), 2 * samples.size());
  return img;
}

class VmixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FiltInstallPorts();
    SndSettingsLive = {};
    SndSettingsLive.SndRequestedRate = kRate;
    SongFlags = 0;
    for (float* d : {PcmDelayToPan, PcmDelayFromPan}) d[0] = d[1] = d[2] = 0.0f;
    PCMresampleFilter.TypeNormal = 0;
    LagrangeFrames = 3;
    SPlineFrames = 4;
    Restart(kResampLinear);
  }
  void TearDown() override { VmixStopAll(); }

  void Restart(int32_t kind) {
    VmixStopAll();
    VmixInit(kind, 1.0f);
    VmixSetupFilters();
  }
  // Starts a sample on ch; the image is kept alive by the test.
  void Start(int ch, const std::vector<uint8_t>& img, int32_t rate, int32_t pan = kPanBoth,
             int32_t vol = 0, int32_t bits = 16, int32_t filter = 0, int32_t mode = 0) {
    VmixVoice(ch, img.data(), static_cast<uint32_t>(img.size()), 0, pan, vol, rate, bits, filter, mode);
  }
  std::vector<int16_t> Render(int32_t frames, int32_t rate = kRate) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames), 12345);
    VmixRender(out.data(), rate, frames);
    return out;
  }
  static std::vector<int16_t> Left(const std::vector<int16_t>& st) {
    std::vector<int16_t> l;
    for (size_t i = 0; i < st.size(); i += 2) l.push_back(st[i]);
    return l;
  }
  static int FirstNonZero(const std::vector<int16_t>& l) {
    for (size_t i = 0; i < l.size(); i++)
      if (l[i] != 0) return static_cast<int>(i);
    return -1;
  }
};

std::vector<int16_t> Ramp(int n) {
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; i++) s[i] = static_cast<int16_t>((i * 7919) % 20001 - 10000);
  return s;
}

TEST_F(VmixTest, DirectVoiceCopiesTheSource) {
  const std::vector<int16_t> src = Ramp(1000);
  const auto img = Image(src, kRate);
  Start(0, img, kRate);
  const auto out = Render(1200);
  const int played = static_cast<int>(img.size() / 2) - 44;  // 978
  for (int f = 0; f < played; f++) {
    ASSERT_EQ(out[2 * f], src[f]) << f;
    ASSERT_EQ(out[2 * f + 1], src[f]) << f;
  }
}

TEST_F(VmixTest, FrameRulesAndDecayTail) {
  // An image of size / block align frames plays that many less 44; 108 or fewer play nothing.
  struct Case {
    int dataFrames;
    int played;
  };
  for (const Case c : {Case{86, 0}, Case{87, 65}, Case{200, 178}}) {
    Restart(kResampLinear);
    const auto img = Image(std::vector<int16_t>(c.dataFrames, 1000), kRate);
    Start(2, img, kRate);
    const auto l = Left(Render(400));
    int ones = 0;
    while (ones < 400 && l[ones] == 1000) ones++;
    EXPECT_EQ(ones, c.played) << c.dataFrames;
    if (c.played == 0) {
      EXPECT_EQ(FirstNonZero(l), -1);
      continue;
    }
    // The last value shrinks by 1/256 a frame: 996.09, 992.2, 988.3, ...
    float x = 1000.0f;
    for (int k = 0; k < 8; k++) {
      x -= x / 256.0f;
      EXPECT_EQ(l[c.played + k], static_cast<int16_t>(std::lrint(x))) << k;
    }
  }
}

TEST_F(VmixTest, DacDepthMasksTheRoundedValue) {
  struct Case {
    int32_t bits;
    int16_t in, out;
  };
  const Case cases[] = {{8, 300, 256},  {8, -1, -256}, {8, -300, -512}, {8, 255, 0},
                        {8, 256, 256},  {12, 17, 16},  {12, -17, -32},  {16, -17, -17}};
  for (const Case& c : cases) {
    Restart(kResampLinear);
    const auto img = Image(std::vector<int16_t>(300, c.in), kRate);
    Start(0, img, kRate, kPanBoth, 0, c.bits);
    const auto l = Left(Render(100));
    EXPECT_EQ(l[50], c.out) << c.bits << " " << c.in;
  }
}

TEST_F(VmixTest, SumSaturatesSymmetrically) {
  for (int16_t v : {30000, -30000}) {
    Restart(kResampLinear);
    const auto img = Image(std::vector<int16_t>(300, v), kRate);
    Start(0, img, kRate);
    Start(5, img, kRate);
    const auto out = Render(100);
    EXPECT_EQ(out[100], v > 0 ? 32767 : -32767);
    EXPECT_EQ(out[101], v > 0 ? 32767 : -32767);
  }
}

TEST_F(VmixTest, DelayLines) {
  struct Case {
    float toPan, fromPan;
    uint32_t flags;  // song flags choose the setting's index
    int late;
  };
  const Case cases[] = {
      {16.5f, 0, 0, 727},      // per-voice line
      {0, 1.0f, 0, 44},        // whole-output line
      {16.5f, 1.0f, 0, 771},   // both
      {16.5f, 0, 0x04, 0},     // a PCM8 song reads index 1 (0 here)
      {16.5f, 0, 0x02, 0},     // PCM8PP rates read index 2
  };
  for (const Case& c : cases) {
    VmixStopAll();
    for (float* d : {PcmDelayToPan, PcmDelayFromPan}) d[0] = d[1] = d[2] = 0.0f;
    PcmDelayToPan[0] = c.toPan;
    PcmDelayFromPan[0] = c.fromPan;
    SongFlags = c.flags;
    Restart(kResampLinear);
    const std::vector<int16_t> src = Ramp(3000);
    const auto img = Image(src, kRate);
    Start(1, img, kRate);
    // Rendered in uneven calls: the lines carry over.
    std::vector<int16_t> l;
    for (int32_t n : {100, 1, 700, 1500}) {
      const auto part = Left(Render(n));
      l.insert(l.end(), part.begin(), part.end());
    }
    for (int f = 0; f < c.late; f++) ASSERT_EQ(l[f], 0) << f;
    for (int f = 0; f + c.late < static_cast<int>(l.size()); f++) ASSERT_EQ(l[f + c.late], src[f]) << f;
  }
  SongFlags = 0;
}

TEST_F(VmixTest, DelayLineIsPlayedOutAfterTheVoiceEnds) {
  PcmDelayToPan[0] = 2.0f;  // 88 frames
  Restart(kResampLinear);
  std::vector<int16_t> src(200, 0);
  for (int i = 0; i < 100; i++) src[i] = 500;  // ends on 0: no decay tail of its own
  const auto img = Image(src, kRate);
  Start(0, img, kRate);
  const auto a = Left(Render(200));  // the voice ends at frame 178
  const auto b = Left(Render(200));
  std::vector<int16_t> l(a);
  l.insert(l.end(), b.begin(), b.end());
  for (int f = 88; f < 188; f++) ASSERT_EQ(l[f], 500) << f;
  for (int f = 188; f < 400; f++) ASSERT_EQ(l[f], 0) << f;
}

TEST_F(VmixTest, ReleaseStopsAtAZeroCrossing) {
  // 11025 Hz through the linear kind: four outputs a source sample. 37 frames leave the outputs
  // between source 9 (1000) and 10 (-600) pending: 600, 200, -200.
  std::vector<int16_t> src(400, 1000);
  src[10] = -600;
  const auto img = Image(src, 11025);
  Start(0, img, 11025);
  const auto first = Left(Render(37));
  EXPECT_EQ(first[36], 1000);
  VmixVoice(0, nullptr, 0, 0, 0, 0, kVmixStopRate, 0, 0, 0);
  const auto l = Left(Render(300));
  EXPECT_EQ(l[0], 600);
  EXPECT_EQ(l[1], 200);
  EXPECT_EQ(l[2], 199);  // the tail of 200, not the -200 beyond the crossing
  for (int16_t v : l) ASSERT_GE(v, 0);
}

TEST_F(VmixTest, ResampledVoiceKeepsItsPitch) {
  // 441 Hz at 11025 Hz and at 22050 Hz, mixed at 44100 Hz (the default kind and the others).
  for (int32_t kind : {kResampSpline, kResampLinear, kResampLagrange, kResampBlockSpline}) {
    for (int32_t rate : {11025, 22050}) {
      Restart(kind);
      std::vector<int16_t> src(rate);
      for (int i = 0; i < rate; i++) src[i] = static_cast<int16_t>(8000 * std::sin(kTwoPi * 441 * i / rate));
      const auto img = Image(src, rate);
      Start(3, img, rate);
      const auto l = Left(Render(20000));
      int rises = 0;
      for (int f = 1001; f <= 11000; f++) rises += l[f - 1] < 0 && l[f] >= 0;
      EXPECT_NEAR(rises, 100, 1) << kind << " " << rate;  // 10000 frames of a 100-frame period
    }
  }
}

TEST_F(VmixTest, StopUpdateAndStartForms) {
  const auto img = Image(std::vector<int16_t>(5000, 4000), kRate);
  Start(4, img, kRate);
  auto out = Render(10);
  EXPECT_EQ(out[18], 4000);
  EXPECT_EQ(out[19], 4000);
  // Update: pan right, volume -6.02 dB; -1 keeps either.
  VmixVoice(4, nullptr, 0, 0, kPanRight, -602, kVmixUpdateRate, 0, 0, 0);
  out = Render(10);
  EXPECT_EQ(out[0], 0);
  EXPECT_NEAR(out[1], 2000, 2);
  VmixVoice(4, nullptr, 0, 0, kPanLeft, -1, kVmixUpdateRate, 0, 0, 0);
  out = Render(10);
  EXPECT_NEAR(out[0], 2000, 2);
  EXPECT_EQ(out[1], 0);
  // Update of the playing sample: rate, pan and volume.
  VmixVoice(4, nullptr, 0, -1, kPanBoth, 0, 22050, 0, 0, 0);
  out = Render(100);
  EXPECT_EQ(out[198], 4000);
  EXPECT_EQ(out[199], 4000);
  // A channel above 7 is ignored (the voice array ends at 7); a stop releases and the voice goes
  // off.
  VmixVoice(8, img.data(), static_cast<uint32_t>(img.size()), 0, kPanBoth, 0, kRate, 16, 0, 0);
  VmixVoice(4, nullptr, 0, 0, 0, 0, kVmixStopRate, 0, 0, 0);
  out = Render(3000);
  EXPECT_EQ(out[2 * 2999], 0);
  EXPECT_EQ(out[2 * 2999 + 1], 0);
  EXPECT_EQ(Vmix.Voice[4 * kVmixVoicesPerChannel].State, kVmixStateOff);
  // A new start on the channel plays again.
  Start(4, img, kRate);
  out = Render(10);
  EXPECT_EQ(out[18], 4000);
}

TEST_F(VmixTest, StereoImageFeedsTwoVoices) {
  std::vector<int16_t> src;
  for (int i = 0; i < 300; i++) src.insert(src.end(), {1000, -3000});
  const auto img = Image(src, kRate, 2);
  VmixVoice(6, img.data(), static_cast<uint32_t>(img.size()), 0, kPanLeft, 0, kRate, 16, 0, 0);
  auto out = Render(10);
  EXPECT_EQ(out[10], -2000);  // both voices on the left
  EXPECT_EQ(out[11], 0);
}

TEST_F(VmixTest, FilteredVoicesPassTheDcCut) {
  SndSettingsLive.emi_hipass[kVmixDacSlot] = 0.99f;
  Restart(kResampLinear);
  const auto img = Image(std::vector<int16_t>(3000, 10000), kRate);
  Start(0, img, kRate, kPanLeft, 0, 16, 1);   // filtered
  Start(1, img, kRate, kPanRight, 0, 16, 0);  // plain
  const auto out = Render(2000);
  EXPECT_EQ(out[2 * 1999 + 1], 10000);
  EXPECT_LT(std::abs(out[2 * 1999]), 100);  // the constant is cut away
  EXPECT_GT(out[0], 9000);
}

TEST_F(VmixTest, SaturationShapesFilteredVoices) {
  SndSettingsLive.DAC_comp[kVmixDacSlot] = 1.0f;
  Restart(kResampLinear);
  const auto img = Image(std::vector<int16_t>(3000, 30000), kRate);
  Start(0, img, kRate, kPanLeft, 0, 16, 1);
  Start(1, img, kRate, kPanRight, 0, 16, 0);
  const auto out = Render(100);
  EXPECT_EQ(out[101], 30000);
  EXPECT_LT(out[100], 30000);
  EXPECT_GT(out[100], 0);
}

TEST_F(VmixTest, MasterGainScalesBothSides) {
  const auto img = Image(std::vector<int16_t>(3000, 10000), kRate);
  Start(0, img, kRate);
  VmixSetMasterGain(0.5f, 0.25f);
  const auto out = Render(10);
  EXPECT_EQ(out[10], 5000);
  EXPECT_EQ(out[11], 2500);
  VmixStopAll();
  EXPECT_EQ(Vmix.MasterL, 1.0f);
}

TEST_F(VmixTest, LongRequestMixesInPieces) {
  PcmDelayToPan[0] = 3.5f;
  PcmDelayFromPan[0] = 0.5f;
  std::vector<int16_t> src(30000);
  for (int i = 0; i < 30000; i++) src[i] = static_cast<int16_t>(9000 * std::sin(i * 0.01) + (i % 97));
  const auto img = Image(src, 22050);
  const int32_t n = kVmixBlockFrames + 12345;
  Restart(kResampSpline);
  Start(0, img, 22050, kPanLeft);
  Start(7, img, 22050, kPanRight, -300);
  const auto whole = Render(n);
  Restart(kResampSpline);
  Start(0, img, 22050, kPanLeft);
  Start(7, img, 22050, kPanRight, -300);
  std::vector<int16_t> parts;
  for (int32_t done = 0; done < n;) {
    const int32_t k = std::min<int32_t>(4096, n - done);
    const auto p = Render(k);
    parts.insert(parts.end(), p.begin(), p.end());
    done += k;
  }
  ASSERT_EQ(whole.size(), parts.size());
  EXPECT_EQ(whole, parts);
  EXPECT_NE(FirstNonZero(Left(whole)), -1);
  EXPECT_NE(whole[2 * (kVmixBlockFrames + 100)], 0);
}

}  // namespace
