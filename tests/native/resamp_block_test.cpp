// Sample-rate converter in blocks: the pushes the spline kind says a number of outputs takes are
// exactly those after which they are due (one fewer leaves them short), and a block push gives
// the outputs of pushes one at a time, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "output/resamp.h"

namespace {

struct BlockCase {
  int32_t Mode, InRate, OutRate, Points;
};

class ResampBlock : public ::testing::TestWithParam<BlockCase> {};

float Signal(int32_t i) { return static_cast<float>(std::lrint(9000 * std::sin(i * 0.013) + 3000 * std::sin(i * 0.41))); }

int32_t Made(const Resampler& r, const std::vector<int16_t>& buf) {
  return static_cast<int32_t>(r.Out.I16 - buf.data());
}

TEST_P(ResampBlock, PushesForAndBlockPushesMatchSinglePushes) {
  const BlockCase k = GetParam();
  ResampInitTables(-1);
  std::vector<int16_t> one(20000), block(20000);
  Resampler a{}, b{};
  ASSERT_TRUE(ResampSetup(k.Mode, &a, one.data(), k.InRate, k.OutRate, k.Points, 1.0f, 0));
  ASSERT_TRUE(ResampSetup(k.Mode, &b, block.data(), k.InRate, k.OutRate, k.Points, 1.0f, 0));
  int32_t in = 0;
  for (int32_t want : {1, 2, 7, 1, 30, 3, 100}) {
    const int32_t pushes = ResampPushesFor(&b, want);
    ASSERT_GT(pushes, 0) << want;
    const int32_t before = Made(a, one);
    for (int32_t i = 0; i < pushes - 1; i++) ResampPush(&a, Signal(in + i));
    EXPECT_LT(Made(a, one) - before, want) << "one push fewer would do, want " << want;
    ResampPush(&a, Signal(in + pushes - 1));
    EXPECT_GE(Made(a, one) - before, want) << want;
    std::vector<float> x(pushes);
    for (int32_t i = 0; i < pushes; i++) x[i] = Signal(in + i);
    ResampPushBlock(&b, x.data(), pushes);
    in += pushes;
    ASSERT_EQ(Made(b, block), Made(a, one));
  }
  one.resize(Made(a, one));
  block.resize(Made(b, block));
  EXPECT_EQ(block, one);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ResampBlock,
                         ::testing::Values(BlockCase{kResampSpline, 249600, 44100, 9},    // the SSG's
                                           BlockCase{kResampSpline, 223721, 44100, 10},   // the SN76489's
                                           BlockCase{kResampSpline + 6, 32000, 48000, 8},  // upward, filtered
                                           BlockCase{kResampSpline, 96000, 44100, 40}));  // solved windows

// Kinds that cannot tell: 0, and the block push is the pushes one at a time.
TEST(ResampBlockOther, OtherKindsSayZero) {
  std::vector<int16_t> one(4000), block(4000);
  Resampler a{}, b{};
  ASSERT_TRUE(ResampSetup(kResampBlockSpline, &a, one.data(), 53267, 44100, 4, 1.0f, 0));
  ASSERT_TRUE(ResampSetup(kResampBlockSpline, &b, block.data(), 53267, 44100, 4, 1.0f, 0));
  EXPECT_EQ(ResampPushesFor(&a, 5), 0);
  std::vector<float> x(3000);
  for (int32_t i = 0; i < 3000; i++) x[i] = Signal(i);
  for (float v : x) ResampPush(&a, v);
  ResampPushBlock(&b, x.data(), 3000);
  ASSERT_EQ(Made(b, block), Made(a, one));
  one.resize(Made(a, one));
  block.resize(Made(b, block));
  EXPECT_EQ(block, one);
}

}  // namespace
