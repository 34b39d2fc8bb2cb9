// SN76489 core: the latch and data rules, the noise control rules, the mix limit and 3/8 scaling,
// the noise sequences, the volume table, the update step and a tone's frequency in both modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "fm/sn76489.h"

namespace {

// Direct mode at a rate of clock / 16: one tone count per output sample (step 0x10000).
constexpr int32_t kUnitRate = 44100, kUnitClock = 16 * kUnitRate;

struct Chip {
  std::unique_ptr<SnChip> c{new SnChip()};
  explicit Chip(int32_t clock = kUnitClock, int32_t rate = kUnitRate, bool resample = false) {
    SnInitChip(c.get(), clock, rate, resample);
  }
  ~Chip() { SnFreeChip(c.get()); }
  SnChip* operator->() { return c.get(); }
  void Bytes(std::initializer_list<int> bytes) {
    for (int b : bytes) SnWriteByte(c.get(), b);
  }
  std::vector<int16_t> Render(int n) {
    std::vector<int16_t> out(n);
    SnRenderChip(c.get(), out.data(), n);
    return out;
  }
};

int16_t Peak(const std::vector<int16_t>& v) { return *std::max_element(v.begin(), v.end()); }

TEST(Sn76489, AttenuationLatchSilences) {
  Chip c;
  // Channel 0 at period 2 and full volume, through the queue: applied before the first sample.
  for (int b : {0x82, 0x00, 0x90}) SnQueueWriteChip(c.c.get(), b);
  EXPECT_GT(Peak(c.Render(16)), 0);
  EXPECT_EQ(c->VolumeTable[15], 0);
  c.Bytes({0x9F});
  const std::vector<int16_t> quiet = c.Render(16);
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t s) { return s == 0; }));
}

TEST(Sn76489, NoiseControl) {
  Chip c;
  c.Bytes({0xC4, 0x01});  // channel 2: period 0x14
  c.Bytes({0xE7});        // white noise at channel 2's rate
  EXPECT_EQ(c->NoiseFeedback, kSnFeedbackWhite);
  EXPECT_EQ(c->Period[kSnNoise], 2 * c->Period[2]);
  c.Bytes({0xC1, 0x02});  // channel 2's period changes: the noise follows
  EXPECT_EQ(c->Period[2], 0x21 * kSnSampleUnits);
  EXPECT_EQ(c->Period[kSnNoise], 2 * c->Period[2]);
  // Rates 0-2 are fixed: step << 5, << 6, << 7; bit 2 clear is periodic noise.
  for (int rate = 0; rate < 3; rate++) {
    c.Bytes({0xE0 | rate});
    EXPECT_EQ(c->Period[kSnNoise], kSnSampleUnits << (5 + rate)) << rate;
    EXPECT_EQ(c->NoiseFeedback, kSnFeedbackPeriodic);
  }
  // Every noise control write resets the shift register.
  c.Render(200);
  c.Bytes({0xE4});
  EXPECT_EQ(c->Noise, kSnNoiseReset);
  EXPECT_EQ(c->Out[kSnNoise], 1);
}

TEST(Sn76489, DataBytesOnlyFollowToneLatches) {
  Chip c;
  c.Bytes({0x85, 0x3F});  // tone 0: low 5, high 0x3F
  EXPECT_EQ(c->Regs[0], 0x3F5);
  EXPECT_EQ(c->Period[0], 0x3F5 * kSnSampleUnits);
  c.Bytes({0x8A});        // a latch keeps the high bits
  EXPECT_EQ(c->Regs[0], 0x3FA);
  // A data byte after the noise control latch changes nothing: not the control, not the running
  // shift register, not the tone last latched before it.
  c.Bytes({0xE4});
  c.Render(50);
  const int32_t noise = c->Noise;
  c.Bytes({0x3F});
  EXPECT_EQ(c->Regs[kSnRegNoise], 4);
  EXPECT_EQ(c->Noise, noise);
  EXPECT_EQ(c->Regs[0], 0x3FA);
  // ... nor after an attenuation latch.
  c.Bytes({0x93, 0x2F});
  EXPECT_EQ(c->Regs[1], 3);
  EXPECT_EQ(c->Regs[0], 0x3FA);
}

TEST(Sn76489, FourChannelsLimitAtThreeEighths) {
  // Long tone periods and the noise at twice channel 2's: every output high after the first
  // count, all four at attenuation 0. The bit depth masks the 16-bit value before the scaling.
  const struct {
    int32_t bits;
    int16_t peak;
  } cases[] = {{0, kSnDirectMax}, {16, kSnDirectMax}, {4, (12288 * 3) >> 3}};
  for (const auto& k : cases) {
    Chip c;
    SnSetEffectsChip(c.c.get(), 0, 0, k.bits);
    c.Bytes({0x80, 0x3F, 0xA0, 0x3F, 0xC0, 0x3F, 0xE3, 0x90, 0xB0, 0xD0, 0xF0});
    const std::vector<int16_t> out = c.Render(2000);
    EXPECT_EQ(Peak(out), k.peak) << "bits " << k.bits;
    EXPECT_EQ(kSnDirectMax, 6143);
  }
}

TEST(Sn76489, NoiseSequences) {
  // Noise period 0x10000 (rate 0 at step 2048): one shift per sample, its new bit 0 heard for
  // nearly the whole sample (one channel peaks at 2,047).
  const struct {
    int latch;
    const char* bits;
  } cases[] = {
      {0xE4, "010110011110101110010110101101110010001100001110"},  // white
      {0xE0, "010110011110001010110011110001010110011110001010"},  // periodic: 15 steps
  };
  for (const auto& k : cases) {
    Chip c(512 * kUnitRate);
    ASSERT_EQ(c->Step, 2048);
    c.Bytes({k.latch, 0xF0});
    std::string got;
    for (int16_t s : c.Render(48)) got += s > 1000 ? '1' : '0';
    EXPECT_EQ(got, k.bits) << std::hex << k.latch;
  }
}

TEST(Sn76489, VolumeTableStepsOfTwoDb) {
  Chip c;
  const int32_t expect[15] = {5461, 4337, 3445, 2736, 2174, 1726, 1371, 1089, 865, 687, 546, 433, 344, 273, 217};
  for (int i = 0; i < 15; i++) EXPECT_EQ(c->VolumeTable[i], expect[i]) << i;
  EXPECT_EQ(c->VolumeTable[15], 0);
  // Levels above 0 stay at the top; levels below lower it by 0.2 dB each.
  SnBuildVolumeTableChip(c.c.get(), 10);
  EXPECT_EQ(c->VolumeTable[0], 5461);
  c.Bytes({0x90});
  SnBuildVolumeTableChip(c.c.get(), -10);
  EXPECT_EQ(c->VolumeTable[0], static_cast<int32_t>(5461 * std::pow(1.023292992, -10)));
  EXPECT_EQ(c->Volume[0], c->VolumeTable[0]);  // the channels follow the new table
}

TEST(Sn76489, UpdateStepNeedsSixtyFourBits) {
  const struct {
    int32_t rate, clock, step;
  } cases[] = {{44100, 3579545, 12918}, {96000, 3579545, 28121}, {192000, 100000, 2013265}};
  for (const auto& k : cases) {
    Chip c(k.clock, k.rate);
    EXPECT_EQ(c->Step, k.step) << k.rate << " " << k.clock;
  }
  Chip r(3579545, 44100, true);
  EXPECT_EQ(r->Step, kSnSampleUnits);
  EXPECT_EQ(r->PostMode, 1);
}

// Power of the signal at f Hz (Goertzel).
double PowerAt(const std::vector<int16_t>& x, double f, double rate) {
  const double w = 2 * std::numbers::pi * f / rate, k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t v : x) {
    const double s = v + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

TEST(Sn76489, ToneFrequencyInBothModes) {
  // clock / (32 x 254) = 440.4 Hz.
  for (bool resample : {false, true}) {
    Chip c(3579520, 44100, resample);
    c.Bytes({0x8E, 0x0F, 0x90});  // period 0xFE
    const std::vector<int16_t> out = c.Render(44100);
    int best = 0;
    double bestPower = -1;
    for (int f = 420; f <= 460; f++) {
      const double p = PowerAt(out, f, 44100);
      if (p > bestPower) {
        bestPower = p;
        best = f;
      }
    }
    EXPECT_EQ(best, 440) << (resample ? "resampled" : "direct");
  }
}

}  // namespace
