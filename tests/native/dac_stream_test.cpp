// YM2612 DAC stream: the batch rate, the fillers of an empty frame, the value conversion with its
// pre-emphasis, the pan, the backlog correction, a full FIFO, the frame-rate fallback and the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fm/dac_stream.h"

namespace {

constexpr int32_t kClock = 7670453;  // FIFO of 888 + 8 values at 60 Hz
constexpr int32_t kEngineRate = 53267;

struct Streams {
  explicit Streams(int32_t frameRate = 60000, int32_t rate = kEngineRate) {
    EXPECT_EQ(DacStreamInit(1, frameRate, rate, kClock, 0, kResampLagrange, 1.0f), 0);
  }
  ~Streams() { DacStreamFreeAll(); }
  DacStream* operator->() { return &DacStreams[0]; }
  void Frame(int n, int value) {
    for (int i = 0; i < n; i++) DacStreamPush(0, value);
  }
};

// Mixes away what the ring holds, so that the next conversion sees no backlog.
void Drain(int32_t frames) {
  std::vector<int16_t> out(2 * frames, 0);
  EXPECT_EQ(DacStreamMix(0, out.data(), frames), 1);
}

TEST(DacStream, BatchRateFromTheFrame) {
  {
    Streams s;
    EXPECT_EQ(s->FifoSize, 896);
    EXPECT_EQ(s->SamplesPerFrame, 888);
    s.Frame(888, 200);
    EXPECT_GT(DacStreamRender(0), 0);
    EXPECT_EQ(s->Conv.InRate, 53280);
    EXPECT_EQ(s->RateRemainder, 0);
  }
  // 61,460 mHz: the thousandths carry from frame to frame.
  Streams t(61460);
  const int32_t rates[] = {614, 615, 614, 615, 615};
  for (int32_t expect : rates) {
    t.Frame(10, 200);
    Drain(DacStreamRender(0));
    EXPECT_EQ(t->Conv.InRate, expect);
  }
}

TEST(DacStream, EmptyFrameDecaysTowardsTheCentre) {
  Streams s;
  s.Frame(32, 255);
  Drain(DacStreamRender(0));
  EXPECT_EQ(s->HoldValue, (255 - 128) * 128);
  const int32_t read = s->FifoRead;
  DacStreamRender(0);  // nothing pushed: the last frame's count of fillers
  EXPECT_EQ(s->Conv.InRate, 32 * 60);
  ASSERT_EQ(read + 32, s->FifoRead);
  std::vector<int32_t> fill(s->Fifo + read, s->Fifo + read + 32);
  EXPECT_EQ(fill.front(), 255);
  EXPECT_TRUE(std::is_sorted(fill.rbegin(), fill.rend()));
  EXPECT_LT(fill.back(), 255);
  EXPECT_GT(fill.back(), 128);
  EXPECT_EQ(s->HoldValue, (fill.back() - 128) * 128);
}

TEST(DacStream, ConversionAndPan) {
  // Output rate = batch rate: a plain copy, so the rings show 76 x (v - 128) through the
  // pre-emphasis t = s + (s - previous) x 1024 / 992.
  const struct {
    int32_t pan, value;
    int16_t left0, leftN, right0;
  } cases[] = {
      {kDacPanBoth, 200, 11120, 5472, 11120},
      {kDacPanLeft, 200, 11120, 5472, 0},
      {kDacPanRight, 200, 0, 0, 11120},
      {kDacPanBoth, 128, 0, 0, 0},
  };
  for (const auto& k : cases) {
    Streams s(60000, 53280);
    DacStreamSetPan(0, k.pan);
    s.Frame(888, k.value);
    ASSERT_EQ(DacStreamRender(0), 888);
    EXPECT_EQ(s->Left[0], k.left0) << k.pan << " " << k.value;
    EXPECT_EQ(s->Left[887], k.leftN);
    EXPECT_EQ(s->Right[0], k.right0);
    if (k.pan == kDacPanLeft) {
      EXPECT_TRUE(std::all_of(s->Right, s->Right + s->RingLength, [](int16_t v) { return v == 0; }));
    }
  }
}

TEST(DacStream, BacklogRaisesTheRate) {
  int32_t played = 0, backlog = 0;
  {
    Streams s;
    s.Frame(888, 200);
    const int32_t first = DacStreamRender(0);
    std::vector<int16_t> out(2 * first, 0);
    EXPECT_EQ(DacStreamMix(0, out.data(), first), 1);  // the ring is empty again
    s.Frame(888, 200);
    played = DacStreamRender(0);
    EXPECT_EQ(s->Conv.InRate, 53280);
  }
  {
    Streams s;
    s.Frame(888, 200);
    DacStreamRender(0);  // P samples, none mixed: m / P = 1
    s.Frame(888, 200);
    backlog = DacStreamRender(0);
    EXPECT_EQ(s->Conv.InRate, 53280 + 888);
  }
  EXPECT_LT(backlog, played);
}

TEST(DacStream, RingWrapKeepsTheStream) {
  // A steady value through many frames and ring wraps, each frame's samples mixed in blocks that
  // split it: every mixed sample is the converted value (the first one with its pre-emphasis
  // step), within the converter's rounding.
  Streams s;
  std::vector<int16_t> all;
  for (int frame = 0; frame < 20; frame++) {
    s.Frame(888, 200);
    for (int32_t left = DacStreamRender(0); left > 0; left -= 300) {
      const int32_t n = left < 300 ? left : 300;
      std::vector<int16_t> out(2 * n, 0);
      ASSERT_EQ(DacStreamMix(0, out.data(), n), 1);
      all.insert(all.end(), out.begin(), out.end());
    }
  }
  EXPECT_EQ(all[0], 11120);
  for (size_t i = 2; i < all.size(); i++) ASSERT_NEAR(all[i], 5472, 8) << i;
  EXPECT_LT(s->RingWrite, s->RingLength);
}

TEST(DacStream, FullFifoKeepsItsValues) {
  Streams s(0);  // frame rate 0 falls back to 60 Hz
  EXPECT_EQ(s->FrameRate, kDacDefaultFrameRate);
  EXPECT_EQ(s->FifoSize, 896);
  for (int i = 0; i < 896; i++) DacStreamPush(0, 130 + (i & 63));
  s.Frame(10, 250);  // beyond the FIFO: dropped
  DacStreamRender(0);
  EXPECT_EQ(s->Conv.InRate, 896 * 60);
  EXPECT_EQ(s->HoldValue, (130 + (895 & 63) - 128) * 128);
  Streams t(999);
  EXPECT_EQ(t->FrameRate, kDacDefaultFrameRate);
}

TEST(DacStream, MixAddsAndClears) {
  Streams s;
  s.Frame(888, 200);
  const int32_t made = DacStreamRender(0);
  // More frames than the ring holds: the mixer renders fillers when it runs dry.
  const int32_t frames = made + 100;
  std::vector<int16_t> out(2 * frames, 1000);
  EXPECT_EQ(DacStreamMix(0, out.data(), frames), 1);
  EXPECT_NE(out[2 * 10], 1000);
  EXPECT_EQ(out[2 * 10], out[2 * 10 + 1]);
  EXPECT_TRUE(std::all_of(s->Left, s->Left + made, [](int16_t v) { return v == 0; }));
  // Stopped (or disabled), the stream adds nothing.
  DacStreamStop(0);
  std::vector<int16_t> quiet(64, 7);
  EXPECT_EQ(DacStreamMix(0, quiet.data(), 32), 0);
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t v) { return v == 7; }));
  DacStreamPush(0, 200);
  EXPECT_EQ(s->FifoWrite, 0);
  DacStreamEnable(0, true);
  DacStreamPush(0, 200);
  EXPECT_EQ(s->FifoWrite, 1);
  DacStreamFreeAll();
  EXPECT_EQ(DacStreamMix(0, quiet.data(), 32), 0);
}

}  // namespace
