// Filter design and the post filter: the worked Butterworth sections, invalid parameters, the
// measured responses of the FIR types and of Chebyshev designs, the set-up's input rules, the
// per-sample routines and the ports (the engine's post filters, the low-pass resampler's rows).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "output/postfilt.h"
#include "output/resamp.h"
#include "output/snd_ports.h"

namespace {

constexpr double kPi = 3.141592653589793;

double Db(double g) { return 20 * std::log10(g); }

// |H| of a design's sections (the first n, or all the order asks for) at f Hz.
double SectionsGain(const FilterDesign& d, double f, int n = -1) {
  if (n < 0) n = d.Order / 2 + d.Order % 2;
  const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / d.RateHz), z2 = z1 * z1;
  std::complex<double> h = 1;
  for (int i = 0; i < n; i++) {
    const DesignSection& s = d.Sec[i];
    h *= (s.B0 + s.B1 * z1 + s.B2 * z2) / (1.0 - s.A1 * z1 - s.A2 * z2);
  }
  return std::abs(h);
}
// |H| of the symmetric FIR with half coefficients H[0..taps/2] (H[0] the middle tap).
double FirGain(const FilterDesign& d, double f) {
  double g = d.H[0];
  for (int i = 1; i <= d.Order / 2; i++) g += 2 * d.H[i] * std::cos(2 * kPi * f * i / d.RateHz);
  return std::fabs(g);
}

FilterDesign IirDesign(int32_t kind, double sign, double ripple, int32_t order, double rate,
                       double cutoff) {
  FilterDesign d{};
  d.IirKind = kind;
  d.Sign = sign;
  d.RippleDb = ripple;
  DesignIir(&d, order, rate, cutoff);
  return d;
}
FilterDesign FirDesign(int32_t type, double centre, int32_t taps, double rate, double cutoff,
                       double att) {
  FilterDesign d{};
  d.FirType = type;
  d.CentreHz = centre;
  DesignFir(&d, taps, rate, cutoff, att);
  return d;
}

TEST(DesignIir, ButterworthQuarterRate) {
  // e = tan(pi / 4) = 1: u = 1, t = 2 cos(pi / 4), den = 3.41421.
  const FilterDesign d = IirDesign(kIirButterworth, 1.0, 0, 2, 44100, 11025);
  ASSERT_EQ(d.Valid, 1);
  EXPECT_NEAR(d.Sec[0].B0, 0.29289, 1e-5);
  EXPECT_NEAR(d.Sec[0].B1, 0.58579, 1e-5);
  EXPECT_NEAR(d.Sec[0].B2, 0.29289, 1e-5);
  EXPECT_NEAR(d.Sec[0].A1, 0, 1e-12);
  EXPECT_NEAR(d.Sec[0].A2, -0.17157, 1e-5);
  EXPECT_EQ(d.Sec[0].Gain, 1.0);
}

TEST(DesignIir, InvalidParametersLeaveTheFlagClear) {
  struct Case {
    int32_t Kind, Order;
    double Rate, Cutoff, Ripple;
  };
  const Case cases[] = {
      {kIirButterworth, 41, 44100, 5000, 0}, {kIirButterworth, 1, 44100, 5000, 0},
      {kIirButterworth, 4, 44100, 22050, 0}, {kIirButterworth, 4, 44100, 0, 0},
      {kIirButterworth, 4, 0, 100, 0},       {kIirChebyshev, 4, 44100, 5000, 0},
  };
  for (const Case& c : cases) {
    FilterDesign d{};
    d.Valid = 1;
    d.IirKind = c.Kind;
    d.Sign = 1;
    d.RippleDb = c.Ripple;
    DesignIir(&d, c.Order, c.Rate, c.Cutoff);
    EXPECT_EQ(d.Valid, 0) << c.Order << " " << c.Rate << " " << c.Cutoff;
  }
}

TEST(DesignIir, MeasuredResponses) {
  struct Case {
    int32_t Kind, Order;
    double Sign, Ripple;
  };
  const double rate = 44100, fc = 8000;
  const Case cases[] = {
      {kIirButterworth, 2, 1, 0},  {kIirButterworth, 7, 1, 0},  {kIirButterworth, 6, -1, 0},
      {kIirChebyshev, 4, 1, 1.0},  {kIirChebyshev, 5, 1, 0.5},  {kIirChebyshev, 26, 1, 0.05},
      {kIirChebyshev, 8, -1, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Kind << " order " << c.Order << " sign " << c.Sign);
    const FilterDesign d = IirDesign(c.Kind, c.Sign, c.Ripple, c.Order, rate, c.Sign > 0 ? fc : rate / 2 - fc);
    ASSERT_EQ(d.Valid, 1);
    // The pass band, mapped to 0 .. fc for the high-pass: within the ripple, touching both its
    // edges (Butterworth: flat at the start, -3 dB at the cutoff).
    auto at = [&](double f) { return Db(SectionsGain(d, c.Sign > 0 ? f : rate / 2 - f)); };
    double lo = 0, hi = -1e9;
    for (int k = 0; k <= 400; k++) {
      const double g = at(fc * k / 400);
      lo = std::fmin(lo, g);
      hi = std::fmax(hi, g);
    }
    if (c.Kind == kIirChebyshev) {
      EXPECT_NEAR(lo, -c.Ripple, 0.01 * c.Ripple);
      EXPECT_NEAR(hi, 0, 0.01 * c.Ripple);
      // An even order starts at the bottom of the ripple, an odd one at the top.
      EXPECT_NEAR(at(0), c.Order % 2 ? 0 : -c.Ripple, 1e-6);
    } else {
      EXPECT_NEAR(hi, 0, 1e-9);
      EXPECT_NEAR(lo, -3.0103, 0.001);
    }
    // At 2.4 times the cutoff the roll-off of 6 dB per octave and order holds.
    EXPECT_LT(at(2 * fc * 1.2), -6.0 * c.Order + 3);
  }
}

TEST(DesignFir, KaiserWindowAndInvalidLengths) {
  // 20 dB: beta 0, a rectangular window, so the taps follow sin(2 pi i f / fs) / (pi i).
  const FilterDesign d = FirDesign(kFirLowpass, 0, 16, 48000, 6000, 20);
  ASSERT_EQ(d.Valid, 1);
  for (int i = 1; i <= 8; i++)
    EXPECT_NEAR(d.H[i] / d.H[0], std::sin(2 * kPi * i * 0.125) / (kPi * i) / 0.25, 1e-12) << i;
  // Odd, too short or too long lengths, cutoffs out of range, bands off the centre.
  struct Case {
    int32_t Type, Taps;
    double Cutoff, Centre, Att;
  };
  const Case bad[] = {{kFirLowpass, 15, 6000, 0, 60},    {kFirLowpass, 0, 6000, 0, 60},
                      {kFirLowpass, 2050, 6000, 0, 60},  {kFirLowpass, 64, 24000, 0, 60},
                      {kFirLowpass, 64, 6000, 0, 0},     {kFirBandpass, 64, 6000, 5000, 60},
                      {kFirBandstop, 64, 6000, 24000, 60}};
  for (const Case& c : bad) EXPECT_EQ(FirDesign(c.Type, c.Centre, c.Taps, 48000, c.Cutoff, c.Att).Valid, 0) << c.Taps;
  EXPECT_EQ(FirDesign(kFirLowpass, 0, 2048, 48000, 6000, 60).Valid, 1);
}

TEST(DesignFir, MeasuredResponses) {
  const double rate = 48000;
  struct Case {
    int32_t Type;
    double Cutoff, Centre;
    std::vector<std::pair<double, double>> Pass;  // frequency, gain 1 within 0.01 dB
    std::vector<double> Stop;                     // at least 55 dB down
  };
  const Case cases[] = {
      {kFirLowpass, 6000, 0, {{0, 1}, {4000, 1}}, {8000, 16000, 24000}},
      {kFirHighpass, 6000, 0, {{24000, 1}, {10000, 1}}, {0, 2000, 3500}},
      {kFirBandpass, 6000, 14000, {{10000, 1}, {9000, 1}, {11000, 1}}, {0, 2000, 18000, 24000}},
      {kFirBandstop, 6000, 14000, {{0, 1}, {2000, 1}, {18000, 1}, {24000, 1}}, {10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    const FilterDesign d = FirDesign(c.Type, c.Centre, 256, rate, c.Cutoff, 60);
    ASSERT_EQ(d.Valid, 1);
    for (auto [f, g] : c.Pass) EXPECT_NEAR(Db(FirGain(d, f)), Db(g), 0.01) << f;
    for (double f : c.Stop) EXPECT_LT(Db(FirGain(d, f)), -55) << f;
  }
  // The low-pass is normalised to exactly unit gain at 0 Hz.
  EXPECT_NEAR(FirGain(FirDesign(kFirLowpass, 0, 40, rate, 3000, 30), 0), 1.0, 1e-12);
}

// Each case with the wide routines (where the processor has them) and the portable ones.
class PostFilt : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    PostFiltWide = GetParam();
    pf = std::make_unique<PostFilter>();
  }
  void TearDown() override { PostFiltWide = true; }
  std::unique_ptr<PostFilter> pf;
};
INSTANTIATE_TEST_SUITE_P(Routines, PostFilt, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Wide" : "Portable"; });

TEST_P(PostFilt, SetupInputRules) {
  struct Case {
    float Cutoff, Ripple;
    double WantCutoff;
    float WantRipple;
  };
  const Case cases[] = {{1.2f, 0, 0.999 * 22050, 0.001f}, {-0.5f, -0.2f, 0.5 * 22050, 0.2f},
                        {1.0f, 0.05f, 0.999 * 22050, 0.05f}, {0.9f, 1.0f, 0.9 * 22050, 1.0f}};
  for (const Case& c : cases) {
    PostFiltSetup(pf.get(), 62500, 22050, c.Cutoff, c.Ripple, kPostChebyshev, 8, 60);
    EXPECT_NEAR(pf->Cutoff, c.WantCutoff, 0.01) << c.Cutoff;
    EXPECT_FLOAT_EQ(pf->Ripple, c.WantRipple) << c.Cutoff;
    EXPECT_EQ(pf->Design.Valid, 1);
    EXPECT_DOUBLE_EQ(pf->Design.Sign, 1.0);
  }
}

TEST_P(PostFilt, InvalidDesignsPassSamplesThrough) {
  struct Case {
    int32_t Type, Order;
    double Rate, Reference;
  };
  // Order 41; a cutoff of half the rate (0.999 of a reference above it); an odd FIR length;
  // no filter at all.
  const Case cases[] = {{kPostButterworth, 41, 44100, 22050}, {kPostChebyshev, 8, 44100, 22100},
                        {kPostFir, 255, 44100, 22050},         {kPostNone, 8, 44100, 22050},
                        {7, 8, 44100, 22050}};
  for (const Case& c : cases) {
    PostFiltSetup(pf.get(), c.Rate, c.Reference, 0.999f, 0.1f, c.Type, c.Order, 60);
    for (double x : {0.0, 1234.5, -32768.0}) EXPECT_EQ(PostFiltRun(pf.get(), x), x) << c.Type;
  }
}

TEST_P(PostFilt, FirRunsTheSymmetricTaps) {
  for (int32_t taps : {32, 46, 256}) {
    SCOPED_TRACE(taps);
    PostFiltSetup(pf.get(), 55930, 22050, 0.9f, 0, kPostFir, taps, 60);
    ASSERT_EQ(pf->Design.Valid, 1);
    const int32_t half = taps / 2;
    // An impulse gives back the taps + 1 coefficients, H[half] .. H[0] .. H[half], then silence.
    for (int i = 0; i <= taps + 8; i++) {
      const double y = PostFiltRun(pf.get(), i == 0 ? 1.0 : 0.0);
      ASSERT_NEAR(y, i <= taps ? pf->Design.H[std::abs(i - half)] : 0, 1e-15) << i;
    }
    // Any signal, across many wraps of the history: the direct convolution.
    std::vector<double> x;
    for (int i = 0; i < 3 * taps + 50; i++) {
      x.push_back(std::fmod(i * 7919.0, 20011.0) - 10000);
      double want = 0;
      for (int k = 0; k <= taps && k <= i; k++) want += pf->Coef[k] * x[i - k];
      ASSERT_NEAR(PostFiltRun(pf.get(), x[i]), want, 1e-9) << i;
    }
    // A constant comes out at unit gain; a reset clears the history.
    double last = 0;
    for (int i = 0; i < 1000; i++) last = PostFiltRun(pf.get(), 1000);
    EXPECT_NEAR(last, 1000, 1e-9);
    PostFiltReset(pf.get());
    EXPECT_NEAR(PostFiltRun(pf.get(), 0), 0, 1e-15);
  }
}

TEST_P(PostFilt, PairMatchesSingleFilters) {
  auto right = std::make_unique<PostFilter>();
  auto l1 = std::make_unique<PostFilter>(), r1 = std::make_unique<PostFilter>();
  struct Case {
    int32_t Left, Right, Order;
  };
  // One design on both sides (the engine's pair), two designs of one length, two FIRs.
  const Case cases[] = {{kPostChebyshev, kPostChebyshev, 26},
                        {kPostChebyshev, kPostButterworth, 26},
                        {kPostFir, kPostFir, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Left << " " << c.Right);
    for (PostFilter* f : {pf.get(), l1.get()}) PostFiltSetup(f, 62500, 22050, 0.9f, 0.0001f, c.Left, c.Order, 60);
    for (PostFilter* f : {right.get(), r1.get()}) PostFiltSetup(f, 62500, 22050, 0.9f, 0.0001f, c.Right, c.Order, 60);
    for (int i = 0; i < 3000; i++) {
      double a = 12000 * std::sin(i * 0.05), b = i % 50 == 0 ? 20000 : 0;
      const double wantA = PostFiltRun(l1.get(), a), wantB = PostFiltRun(r1.get(), b);
      PostFiltRunPair(pf.get(), right.get(), &a, &b);
      ASSERT_NEAR(a, wantA, 1e-9 * (1 + std::fabs(wantA))) << i;
      ASSERT_NEAR(b, wantB, 1e-9 * (1 + std::fabs(wantB))) << i;
    }
  }
  // Filters of different kinds run one after the other.
  PostFiltSetup(right.get(), 62500, 22050, 0.9f, 0, kPostNone, 0, 60);
  double a = 5, b = 7;
  PostFiltRunPair(pf.get(), right.get(), &a, &b);
  EXPECT_EQ(b, 7);
}

TEST_P(PostFilt, BiquadCascadeAvoidsDenormals) {
  PostFiltSetup(pf.get(), 62500, 22050, 0.9f, 0.0001f, kPostChebyshev, 26, 60);
  ASSERT_EQ(pf->Sections, 13);
  // A constant settles at the design's gain at 0 Hz.
  double y = 0;
  for (int i = 0; i < 20000; i++) y = PostFiltRun(pf.get(), 10000);
  EXPECT_NEAR(y, 10000 * SectionsGain(pf->Design, 0), 1e-3);
  // Long silence: zero inputs count as 1e-7, so no state ever becomes denormal.
  for (int i = 0; i < 200000; i++) y = PostFiltRun(pf.get(), 0);
  for (const auto& w : pf->W)
    for (double v : {w[0], w[1]}) EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL);
  EXPECT_NEAR(y, 1e-7 * SectionsGain(pf->Design, 0), 1e-12);
  PostFiltReset(pf.get());
  for (int i = 0; i < pf->Sections; i++) EXPECT_EQ(pf->W[i][0], 1e-7);
  // An odd order runs its order / 2 second-order sections only.
  PostFiltSetup(pf.get(), 62500, 22050, 0.5f, 0, kPostButterworth, 5, 60);
  EXPECT_EQ(pf->Sections, 2);
}

TEST(PostFiltPorts, EngineFiltersAndLowpassRows) {
  PostFiltInstallPorts();
  ASSERT_TRUE(SndPostFilters.Setup && ResampDesignLowpass);
  // The reference is a double: half of an odd rate keeps its half hertz.
  SndPostFilters.Setup(0, 44100, 11025 / 2.0, 0.5f, 0, kPostButterworth, 4, 60);
  EXPECT_DOUBLE_EQ(PostFiltEngine[0].Cutoff, 0.5f * 5512.5);
  auto copy = std::make_unique<PostFilter>(PostFiltEngine[0]);
  for (double x : {0.0, 5000.0, -300.0}) EXPECT_EQ(SndPostFilters.Run(0, x), PostFiltRun(copy.get(), x));
  SndPostFilters.Reset(0);
  EXPECT_EQ(PostFiltEngine[0].W[0][0], 1e-7);

  // The low-pass resampler's rows from 22050 Hz to 44100 Hz: policy 0 takes row 6, one section
  // of order 2 at 2700 Hz; policy 2 row 4, four sections of order 8 at 10749 Hz; both
  // Chebyshev with 0.05 dB ripple.
  ResampInitTables(-1);
  struct Case {
    int32_t Policy, Row, Order;
    double Cutoff;
  };
  for (const Case c : {Case{0, 6, 2, 2700}, Case{2, 4, 8, 10749}}) {
    SCOPED_TRACE(c.Policy);
    auto r = std::make_unique<Resampler>();
    std::vector<int16_t> y(100);
    ResampRowsRate = -1;
    ASSERT_EQ(ResampSetup(kResampLowpass, r.get(), y.data(), 22050, 44100, 1, 1, 0), 1);
    r->RowPolicy = c.Policy;
    ResampPush(r.get(), 0);
    ResampPush(r.get(), 0);
    const ResampRow& row = ResampRows[c.Row];
    ASSERT_EQ(row.Sections, c.Order / 2);
    FilterDesign want = IirDesign(kIirChebyshev, 1.0, 0.05, c.Order, 44100, c.Cutoff);
    for (int i = 0; i < row.Sections; i++) {
      const DesignSection& s = want.Sec[i];
      const double coef[5] = {s.A1, s.A2, s.B0, s.B1, s.B2};
      for (int k = 0; k < 5; k++) EXPECT_NEAR(row.Coef[i][k], coef[k], 1e-6 * std::fabs(coef[k]) + 1e-9);
    }
    EXPECT_NEAR(Db(SectionsGain(want, 0)), -0.05, 1e-6);
  }
  SndPostFilters = SndPostFilterPorts{};
  ResampDesignLowpass = nullptr;
  ResampRowsRate = -1;
}

}  // namespace
