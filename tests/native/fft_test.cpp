// FFT and spectrum: forward then back restores the input, a constant and silence, a sine's peak
// element under each window, and the table square root against sqrt.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "output/fft.h"

namespace {

TEST(FftTransform, ForwardThenBackRestoresTheInput) {
  // Sizes 2, 8, 256 and 4096. The size also seeds the generator, so a failure repeats with the
  // same input.
  for (int32_t log2n : {1, 3, 8, 12}) {
    const int32_t n = 1 << log2n;
    std::mt19937 rng(log2n);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    // Elements count from 1 to n, hence the extra one; element 0 is not filled or compared.
    std::vector<FftComplex> x(n + 1), f(n + 1), back(n + 1);
    for (int32_t i = 1; i <= n; i++) x[i] = {d(rng), d(rng)};
    FftTransform(x.data(), f.data(), kFftForward, log2n);
    FftTransform(f.data(), back.data(), kFftInverse, log2n);
    for (int32_t i = 1; i <= n; i++) {
      ASSERT_NEAR(back[i].Re, x[i].Re, 0.05) << "n " << n << " element " << i;
      ASSERT_NEAR(back[i].Im, x[i].Im, 0.05) << "n " << n << " element " << i;
    }
  }
}

TEST(FftTransform, ForwardIsScaledAndBinsFollowTheBitReversal) {
  // An impulse at element 2 (time 1): every bin has magnitude 1/n, bin k the phase -2 pi k / n.
  constexpr int32_t log2n = 4, n = 16;
  std::vector<FftComplex> x(n + 1), f(n + 1);
  x[2] = {1.0f, 0.0f};
  FftTransform(x.data(), f.data(), kFftForward, log2n);
  for (int32_t k = 0; k < n; k++) {
    const double a = -2.0 * std::numbers::pi * k / n;
    // Bin k is at element k + 1. For k = 4 the angle is -pi / 2, so the expected value is 0 -
    // 0.0625i.
    EXPECT_NEAR(f[k + 1].Re, std::cos(a) / n, 1e-6) << k;
    EXPECT_NEAR(f[k + 1].Im, std::sin(a) / n, 1e-6) << k;
  }
}

// Builds the square root tables before each test, so no test relies on another having run first.
struct FftPeak : ::testing::Test {
  void SetUp() override { FftBuildSqrtTables(); }
};

TEST_F(FftPeak, ConstantGivesIndexOneAndSilenceZero) {
  constexpr int32_t log2n = 10, n = 1 << log2n;
  // The -1 marks entries not written, so the checks of mag[1] cannot pass on leftovers.
  std::vector<float> mag(n / 2, -1.0f);
  std::vector<int16_t> s(n, 1200);
  EXPECT_EQ(FftSpectrumPeak(s.data(), mag.data(), log2n, 99), 1);
  EXPECT_NEAR(mag[1], 1200.0f, 1.0f);  // unweighted: the mean
  // Silence answers 0, which is no bin's element, while a constant answers 1, the element of bin
  // 0.
  std::fill(s.begin(), s.end(), 0);
  EXPECT_EQ(FftSpectrumPeak(s.data(), mag.data(), log2n, kFftHamming), 0);
  EXPECT_EQ(mag[1], 0.0f);
}

TEST_F(FftPeak, SineAtBinKPeaksAtElementKPlusOneWithEachWindow) {
  constexpr int32_t log2n = 12, n = 1 << log2n;
  std::vector<float> mag(n / 2);
  // The 7 is none of the three named windows.
  for (int32_t window : {int32_t{kFftHann}, int32_t{kFftHamming}, int32_t{kFftBlackman}, int32_t{7}})
    for (int32_t k : {3, 100, 1000, 2000}) {
      std::vector<int16_t> s(n);
      // Exactly k cycles fit the n samples, so the peak falls on one bin: k = 3 must answer 4. The
      // largest, k = 2000, stays below n / 2 = 2048, and its mirror at bin 2096 lies outside mag.
      for (int32_t i = 0; i < n; i++)
        s[i] = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * k * i / n + 0.3)));
      EXPECT_EQ(FftSpectrumPeak(s.data(), mag.data(), log2n, window), k + 1)
          << "window " << window << " bin " << k;
    }
}

TEST_F(FftPeak, TableSquareRootStaysWithinItsError) {
  EXPECT_EQ(FftTableSqrt(0.0), 0.0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> mant(1.0, 2.0);
  // Odd and even exponents both occur, and a root halves them differently: an odd one leaves a
  // factor of sqrt(2).
  std::uniform_int_distribution<int> ex(-300, 300);
  for (int i = 0; i < 20000; i++) {
    const double s = std::ldexp(mant(rng), ex(rng));
    const double want = std::sqrt(s);
    // The bound is relative, 2^-13 or about 0.00012 of the root: for s = 4 the answer may be off
    // by 0.00024.
    ASSERT_LE(std::fabs(FftTableSqrt(s) - want), want * std::ldexp(1.0, -13)) << s;
  }
  for (double s : {1.0, 2.0, 4.0, 0.25, 0.5, 1e-40, 3e30}) EXPECT_NEAR(FftTableSqrt(s), std::sqrt(s), std::sqrt(s) * 1e-4) << s;
}

}  // namespace
