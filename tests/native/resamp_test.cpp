// Sample-rate converter: tone conversions per kind (frequency, level, spurs), output counts,
// clipping and the filtered forms, equal-rate pass-through, window bounds, the low-pass rows and
// the engine ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "output/resamp.h"
#include "output/snd_engine.h"
#include "snd_fixture.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Butterworth sections by the bilinear transform, standing in for the filter designer.
int TestDesign(int32_t order, double rate, double cutoff, double, double (*sec)[5]) {
  if (order < 2 || order > 40 || cutoff <= 0 || cutoff >= rate / 2) return 0;
  const double e = std::tan(kPi * cutoff / rate);
  for (int i = 0; i < order / 2; i++) {
    const double angle = (2 * i + 1) * kPi / (2 * order);
    const double u = e * e, t = 2 * e * std::cos(angle), den = u + t + 1;
    sec[i][0] = -2 * (u - 1) / den;
    sec[i][1] = -(u + 1 - t) / den;
    sec[i][2] = u / den;
    sec[i][3] = 2 * u / den;
    sec[i][4] = u / den;
  }
  return 1;
}

struct DesignCall {
  int32_t Order;
  double Rate, Cutoff;
};
std::vector<DesignCall> DesignCalls;
int RecordingDesign(int32_t order, double rate, double cutoff, double ripple, double (*sec)[5]) {
  DesignCalls.push_back({order, rate, cutoff});
  EXPECT_DOUBLE_EQ(ripple, 0.05);
  return TestDesign(order, rate, cutoff, ripple, sec);
}

float Halve(ResampPostFilter*, float x) { return 0.5f * x; }

// Builds that evaluate floats at extended precision (x87) keep the phase unrounded in some
// instantiations of a worker and not in others, so an output instant on the boundary of two runs
// may be taken from the next window: two modes then agree only to within the interpolation error.
constexpr double kFormSlack = FLT_EVAL_METHOD == 0 ? 0 : 4;

// b = a x gain, sample by sample, within tol (plus the slack above).
template <typename T>
void ExpectScaled(const std::vector<T>& a, const std::vector<T>& b, double gain, double tol) {
  ASSERT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), kFormSlack > 0 ? 1 : 0);
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) ASSERT_NEAR(b[i], a[i] * gain, tol + kFormSlack) << i;
}

class Resamp : public ::testing::Test {
 protected:
  void SetUp() override {
    ResampPostPorts = ResampPostPortTable{};
    ResampDesignLowpass = TestDesign;
    ResampInitTables(-1);
    r = std::make_unique<Resampler>();
  }
  void TearDown() override {
    ResampPostPorts = ResampPostPortTable{};
    ResampDesignLowpass = nullptr;
    ResampInitTables(-1);
  }
  // Converts the input with a mode of float output; out has room for every output.
  std::vector<float> ConvertF(int32_t mode, int32_t in, int32_t out, int32_t points,
                              const std::vector<float>& x) {
    std::vector<float> y(x.size() * out / in + 64);
    EXPECT_EQ(ResampSetup(mode, r.get(), y.data(), in, out, points, 1.0f, 0), 1);
    r->OutEnd.F32 = y.data() + y.size();
    for (float s : x) ResampPush(r.get(), s);
    y.resize(static_cast<size_t>(r->Out.F32 - y.data()));
    return y;
  }
  std::vector<int16_t> Convert16(int32_t mode, int32_t in, int32_t out, int32_t points,
                                 const std::vector<float>& x) {
    std::vector<int16_t> y(x.size() * out / in + 64);
    EXPECT_EQ(ResampSetup(mode, r.get(), y.data(), in, out, points, 1.0f, 0), 1);
    r->OutEnd.I16 = y.data() + y.size();
    for (float s : x) ResampPush(r.get(), s);
    y.resize(static_cast<size_t>(r->Out.I16 - y.data()));
    return y;
  }
  std::unique_ptr<Resampler> r;
};

std::vector<float> Sine(double freq, double rate, double amp, int n) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) x[i] = static_cast<float>(amp * std::sin(2 * kPi * freq * i / rate));
  return x;
}

// Blackman-Harris windowed DFT of n samples from start: frequency of the peak bin, the tone's
// amplitude (from the RMS) and the strongest component 8 bins or more from the peak, in dB below it.
struct Tone {
  double Freq, Amp, SpurDb;
};
template <typename T>
Tone Analyse(const std::vector<T>& y, size_t start, int n, double rate) {
  std::vector<double> w(static_cast<size_t>(n)), c(static_cast<size_t>(n)), s(static_cast<size_t>(n));
  double rms = 0;
  for (int i = 0; i < n; i++) {
    const double v = y[start + i], a = 2 * kPi * i / n;
    rms += v * v;
    w[i] = v * (0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a));
    c[i] = std::cos(a);
    s[i] = std::sin(a);
  }
  std::vector<double> mag(static_cast<size_t>(n / 2));
  int peak = 1;
  for (int k = 1; k < n / 2; k++) {
    double re = 0, im = 0;
    for (int i = 0, j = 0; i < n; i++, j = (j + k) % n) {
      re += w[i] * c[j];
      im -= w[i] * s[j];
    }
    mag[k] = std::hypot(re, im);
    if (mag[k] > mag[peak]) peak = k;
  }
  double spur = 0;
  for (int k = 1; k < n / 2; k++)
    if (std::abs(k - peak) >= 8 && mag[k] > spur) spur = mag[k];
  return {peak * rate / n, std::sqrt(2 * rms / n), 20 * std::log10(mag[peak] / (spur + 1e-30))};
}

struct KindCase {
  int32_t Kind, Points;
  double MinSpurDb;  // spurs at 1 kHz, the weakest of the two conversions
};
constexpr KindCase kKinds[] = {
    {kResampLinear, 1, 55},  {kResampLagrange, 8, 85}, {kResampSpline, 20, 85},
    {kResampLowpass, 1, 30}, {kResampNearest, 1, 25},  {kResampBlockSpline, 4, 85},
    {kResampBlockSpline, 128, 85}};

TEST_F(Resamp, ToneKeepsFrequencyAndLevelForEachKind) {
  struct Rates {
    int32_t In, Out;
  };
  for (const Rates rt : {Rates{62500, 44100}, Rates{44100, 48000}}) {
    const std::vector<float> x = Sine(1000, rt.In, 10000, rt.In);
    for (const KindCase& c : kKinds) {
      SCOPED_TRACE(::testing::Message() << rt.In << " -> " << rt.Out << " kind " << c.Kind
                                        << " points " << c.Points);
      const std::vector<float> y = ConvertF(kResampFloat * kResampKinds + c.Kind, rt.In, rt.Out, c.Points, x);
      ASSERT_GT(y.size(), 10000u);
      const int n = 2048;
      const Tone t = Analyse(y, y.size() - n - 100, n, rt.Out);
      EXPECT_NEAR(t.Freq, 1000, rt.Out / static_cast<double>(n));
      EXPECT_NEAR(20 * std::log10(t.Amp / 10000), 0, 0.3);
      EXPECT_GT(t.SpurDb, c.MinSpurDb);
    }
  }
}

TEST_F(Resamp, SixteenBitFormsMatchFloatFormsRounded) {
  const std::vector<float> x = Sine(1000, 62500, 20000, 20000);
  for (int32_t kind = 0; kind < kResampKinds; kind++) {
    SCOPED_TRACE(kind);
    const std::vector<float> f = ConvertF(kResampFloat * kResampKinds + kind, 62500, 44100, 10, x);
    const std::vector<int16_t> s = Convert16(kind, 62500, 44100, 10, x);
    std::vector<float> rounded(f.size());
    for (size_t i = 0; i < f.size(); i++) rounded[i] = static_cast<float>(std::lrint(f[i]));
    ExpectScaled(rounded, std::vector<float>(s.begin(), s.end()), 1, 0);
  }
}

// Runs end just after a worker run: the outputs between two of them are the output instants that
// fall in between.
TEST_F(Resamp, OutputCountFollowsRateRatio) {
  struct Case {
    int32_t Kind, Points, Warmup, Advance;
  };
  const Case cases[] = {{kResampLinear, 1, 2, 1},   {kResampLagrange, 8, 9, 6},
                        {kResampSpline, 20, 21, 13}, {kResampLowpass, 1, 2, 1},
                        {kResampNearest, 1, 2, 1},   {kResampBlockSpline, 16, 2, 1}};
  struct Rates {
    int32_t In, Out;
  };
  for (const Rates rt : {Rates{62500, 44100}, Rates{44100, 48000}, Rates{8000, 44100}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << rt.In << " -> " << rt.Out << " kind " << c.Kind);
      std::vector<int16_t> y(200000);
      ASSERT_EQ(ResampSetup(c.Kind, r.get(), y.data(), rt.In, rt.Out, c.Points, 1, 0), 1);
      for (int i = 0; i < c.Warmup; i++) ResampPush(r.get(), 0);
      const int16_t* mark = r->Out.I16;
      const int32_t n = 30000 / c.Advance * c.Advance;
      for (int i = 0; i < n; i++) ResampPush(r.get(), 0);
      EXPECT_NEAR(static_cast<double>(r->Out.I16 - mark), static_cast<double>(n) * rt.Out / rt.In, 1.0);
    }
  }
}

TEST_F(Resamp, EqualRatesPassSamplesThroughDelayed) {
  struct Case {
    int32_t Kind, Points, Delay;  // outputs before the first input appears
  };
  const Case cases[] = {{kResampLinear, 1, 0}, {kResampLagrange, 8, 0}, {kResampSpline, 8, 0},
                        {kResampNearest, 1, 0}, {kResampBlockSpline, 4, 3}};
  std::vector<float> x(500);
  for (size_t i = 0; i < x.size(); i++) x[i] = static_cast<float>((i * 7919) % 2001) - 1000.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    const std::vector<float> y = ConvertF(kResampFloat * kResampKinds + c.Kind, 44100, 44100, c.Points, x);
    for (size_t i = 0; i < y.size(); i++) {
      const float want = i < static_cast<size_t>(c.Delay) ? 0.0f : x[i - c.Delay];
      ASSERT_FLOAT_EQ(y[i], want) << i;
    }
    EXPECT_GE(y.size(), x.size() - 2 * static_cast<size_t>(c.Points) - 2);
  }
}

// Second derivatives of the spline through the window w (points 0..n), solved directly in
// double: end values of M half their neighbours'.
std::vector<double> WindowSplineM(const std::vector<double>& w) {
  const int n = static_cast<int>(w.size()) - 1;
  std::vector<double> m(n + 1), d(n + 1), z(n + 1);
  for (int i = 1; i <= n - 1; i++) {
    d[i] = 4 + (i == 1 ? 0.5 : 0) + (i == n - 1 ? 0.5 : 0);
    z[i] = 6 * (w[i + 1] - 2 * w[i] + w[i - 1]);
    if (i > 1) {
      d[i] -= 1 / d[i - 1];
      z[i] -= z[i - 1] / d[i - 1];
    }
  }
  for (int i = n - 1; i >= 1; i--) m[i] = (z[i] - (i < n - 1 ? m[i + 1] : 0)) / d[i];
  m[0] = m[1] / 2;
  m[n] = m[n - 1] / 2;
  return m;
}

// The sliding spline against the spline of each window solved directly: windows of P + 1 points
// P - 7 apart, evaluated on the segment ending after the phase, for P of the fixed kernels and
// beyond them.
TEST_F(Resamp, SplineFollowsTheWindowSpline) {
  std::vector<float> x(400);
  for (size_t i = 0; i < x.size(); i++) x[i] = static_cast<float>((i * 7919 + 13) % 20001) - 10000.0f;
  for (int32_t p : {8, 9, 12, 16, 17, 20}) {
    SCOPED_TRACE(p);
    const std::vector<float> y = ConvertF(12 + kResampSpline, 22050, 44100, p, x);  // step 0.5
    size_t got = 0;
    double t = 0;
    for (size_t start = 0; start + p < x.size(); start += p - 7) {
      const std::vector<double> w(x.begin() + start, x.begin() + start + p + 1);
      const std::vector<double> m = WindowSplineM(w);
      for (; t < p - 6; t += 0.5, got++) {
        ASSERT_LT(got, y.size());
        const int i = static_cast<int>(t) + 1;
        const double a = i - t, b = t - (i - 1);
        const double want = b * w[i] + a * w[i - 1] - ((b - b * b * b) * m[i] + (a - a * a * a) * m[i - 1]) / 6;
        ASSERT_NEAR(y[got], want, 0.02) << got;
      }
      t -= p - 7;
    }
    EXPECT_EQ(got, y.size());
  }
}

// The block spline against the spline of its window solved directly: points 0..2P, end values
// of M half their neighbours', evaluated between points P and P + 1.
TEST_F(Resamp, BlockSplineFollowsTheWindowSpline) {
  std::vector<float> x(300);
  for (size_t i = 0; i < x.size(); i++) x[i] = static_cast<float>((i * 7919 + 13) % 20001) - 10000.0f;
  // Every window size up to 7 has its own unrolled routine; 8 and 16 take the general one.
  for (int32_t p : {1, 2, 3, 4, 5, 6, 7, 8, 16}) {
    SCOPED_TRACE(p);
    const std::vector<float> y = ConvertF(12 + kResampBlockSpline, 22050, 44100, p, x);  // t = 0, 0.5
    ASSERT_EQ(y.size(), 2 * (x.size() - 1));
    // Halving the rate: t = 0 on every second window, and the windows between still move.
    const std::vector<float> half = ConvertF(12 + kResampBlockSpline, 44100, 22050, p, x);
    ASSERT_EQ(half.size(), x.size() / 2);
    for (size_t j = 0; j < half.size(); j++) ASSERT_EQ(half[j], y[4 * j]) << j;
    const int n = 2 * p;
    for (size_t k = 1; k < x.size(); k++) {
      std::vector<double> w(n + 1);
      for (int j = 0; j <= n; j++) {
        const long at = static_cast<long>(k) - n + j;
        w[j] = at >= 0 ? x[at] : 0;
      }
      const std::vector<double> m = WindowSplineM(w);
      for (int h = 0; h < 2; h++) {
        const double b = 0.5 * h, a = 1 - b;
        const double want = b * w[p + 1] + a * w[p] - ((b - b * b * b) * m[p + 1] + (a - a * a * a) * m[p]) / 6;
        ASSERT_NEAR(y[2 * (k - 1) + h], want, 0.02) << k;
      }
    }
  }
}

TEST_F(Resamp, SixteenBitOutputClips) {
  const std::vector<float> x = Sine(500, 62500, 45000, 10000);
  for (int32_t mode : {0, 1, 2, 4, 5, 6, 7, 8, 10, 11}) {
    SCOPED_TRACE(mode);
    const std::vector<int16_t> y = Convert16(mode, 62500, 44100, 8, x);
    int16_t lo = 0, hi = 0;
    for (int16_t v : y) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(lo, -32767);
  }
}

TEST_F(Resamp, FilteredFormsRunThePostFilter) {
  const std::vector<float> x = Sine(500, 62500, 20000, 4000);
  // Without the filter bank the filtered forms equal the plain ones.
  for (int32_t kind = 0; kind < kResampKinds; kind++) {
    SCOPED_TRACE(kind);
    ExpectScaled(Convert16(kind, 62500, 44100, 8, x), Convert16(kind + 6, 62500, 44100, 8, x), 1, 0);
    ExpectScaled(ConvertF(kind + 12, 62500, 44100, 8, x), ConvertF(kind + 18, 62500, 44100, 8, x), 1, 0);
  }
  ResampPostPorts.Run = Halve;
  struct Case {
    int32_t Mode;
    float Gain;
  };
  // Float linear and both low-pass forms have no post filter.
  const Case cases[] = {{6, 0.5f}, {7, 0.5f}, {8, 0.5f}, {9, 1}, {10, 0.5f}, {11, 0.5f},
                        {18, 1},   {19, 0.5f}, {20, 0.5f}, {21, 1}, {22, 0.5f}, {23, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    const int32_t plain = c.Mode % 6 + (c.Mode >= 12 ? 12 : 0);
    if (c.Mode < 12) {
      ExpectScaled(Convert16(plain, 62500, 44100, 8, x), Convert16(c.Mode, 62500, 44100, 8, x), c.Gain, 1);
    } else {
      ExpectScaled(ConvertF(plain, 62500, 44100, 8, x), ConvertF(c.Mode, 62500, 44100, 8, x), c.Gain, 0.01);
    }
  }
  // The linear 16-bit form clips before the filter.
  const std::vector<int16_t> y = Convert16(6, 62500, 44100, 1, Sine(500, 62500, 45000, 4000));
  EXPECT_EQ(*std::max_element(y.begin(), y.end()), 16384);  // 32767 / 2, rounded to even
}

TEST_F(Resamp, StoreDiscardsHistoryAndWritesRounded) {
  int16_t out[4] = {};
  ASSERT_EQ(ResampSetup(kResampLinear, r.get(), out, 44100, 44100, 1, 1, 0), 1);
  ResampPush(r.get(), 100);
  r->Store(r.get(), 2.5f);
  EXPECT_EQ(r->Count, 0);
  ResampPush(r.get(), 7);  // a new window starts here
  ResampPush(r.get(), 9);
  EXPECT_EQ(r->Out.I16 - out, 2);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 7);
}

TEST_F(Resamp, MaximumWindowsStayInBounds) {
  struct Case {
    int32_t Mode, Points, Want;
  };
  const Case cases[] = {{kResampBlockSpline, 1000, 128}, {kResampBlockSpline, 0, 1},
                        {kResampSpline, 4, 8},           {kResampSpline, 300, 256},
                        {kResampLagrange, 300, 256},     {kResampFloat * 6 + kResampBlockSpline, 128, 128}};
  const std::vector<float> x = Sine(1000, 8000, 30000, 3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    const bool fl = c.Mode >= kResampFirstFloatMode;
    std::vector<int16_t> y16(16000);
    std::vector<float> yf(16000);
    ASSERT_EQ(ResampSetup(c.Mode, r.get(), fl ? static_cast<void*>(yf.data()) : y16.data(), 8000,
                          44100, c.Points, 1, 0), 1);
    EXPECT_EQ(r->Points, c.Want);
    EXPECT_EQ(r->Window, 2 * c.Want);
    // Outputs beyond the owner's buffer are dropped, not written.
    if (fl) r->OutEnd.F32 = yf.data() + 1000;
    else r->OutEnd.I16 = y16.data() + 1000;
    const float step = r->Step;
    for (float s : x) ResampPush(r.get(), s);
    ResampFlush(r.get());
    EXPECT_EQ(r->Step, step);  // fields behind the history untouched
    EXPECT_EQ(r->InRate, 8000);
    EXPECT_EQ(fl ? r->Out.F32 - yf.data() : r->Out.I16 - y16.data(), 1000);
  }
}

TEST_F(Resamp, FlushProducesTheOwedOutputs) {
  for (int32_t mode : {0, 1, 2, 3, 4, 5, 17}) {
    SCOPED_TRACE(mode);
    std::vector<float> y(4000);
    ASSERT_EQ(ResampSetup(mode % 6 + 12, r.get(), y.data(), 22050, 44100, 8, 1, 0), 1);
    for (int i = 0; i < 1000; i++) ResampPush(r.get(), 1000.0f);
    ResampFlush(r.get());
    const auto n = r->Out.F32 - y.data();
    EXPECT_GE(n, 2000);  // every input covered
    EXPECT_LE(n, 2000 + 2 * (r->Points + 2));
    ResampFlush(r.get());  // nothing more
    EXPECT_EQ(r->Out.F32 - y.data(), n);
  }
}

TEST_F(Resamp, ResetStartsAFreshStream) {
  std::vector<int16_t> a(3000), b(3000);
  const std::vector<float> x = Sine(700, 44100, 9000, 2000);
  ASSERT_EQ(ResampSetup(5, r.get(), a.data(), 44100, 48000, 4, 1, 0), 1);
  for (float s : x) ResampPush(r.get(), s);
  const auto n = r->Out.I16 - a.data();
  ResampReset(r.get(), b.data());
  for (float s : x) ResampPush(r.get(), s);
  EXPECT_EQ(r->Out.I16 - b.data(), n);
  EXPECT_EQ(a, b);
}

TEST_F(Resamp, SetupRejectsBadModesAndRates) {
  int16_t out[4];
  ASSERT_EQ(ResampSetup(7, r.get(), out, 44100, 48000, 8, 0.5f, 0), 1);
  EXPECT_EQ(r->Points, 8);
  EXPECT_FLOAT_EQ(r->Step, 44100.0f / 48000.0f);
  EXPECT_FLOAT_EQ(r->K044, 0.44f);
  EXPECT_FLOAT_EQ(r->W, 1.5f);  // 2 pi x 0.5 x 44100 / 48000 = 2.886, limited
  EXPECT_FLOAT_EQ(r->Decay, static_cast<float>(std::exp(-2 * kPi * 0.5 * 44100 / 48000 / 48000)));
  std::vector<unsigned char> before(sizeof(Resampler));
  std::memcpy(before.data(), r.get(), sizeof(Resampler));
  EXPECT_EQ(ResampSetup(24, r.get(), out, 44100, 48000, 8, 1, 0), 0);
  EXPECT_EQ(ResampSetup(-1, r.get(), out, 44100, 48000, 8, 1, 0), 0);
  EXPECT_EQ(ResampSetup(0, r.get(), out, 0, 48000, 8, 1, 0), 0);
  EXPECT_EQ(ResampSetup(0, r.get(), out, 44100, 0, 8, 1, 0), 0);
  EXPECT_EQ(std::memcmp(before.data(), r.get(), sizeof(Resampler)), 0);
}

TEST(ResampPoints, ChoosePoints) {
  struct Case {
    int32_t N, M, Want;
  };
  const Case cases[] = {{4, 4, 20}, {10, 4, 12}, {255, 1, 255}, {4, 1, 6},
                        {20, 2, 20}, {21, 2, 34}, {4, 7, 7},  {256, 3, 258}};
  for (const Case& c : cases) EXPECT_EQ(ResampChoosePoints(c.N, c.M), c.Want) << c.N << " " << c.M;
}

TEST_F(Resamp, LowpassRowsByPolicy) {
  ResampDesignLowpass = RecordingDesign;
  struct Case {
    int32_t Policy, Row, Order;
    double Cutoff;
  };
  const Case cases[] = {{0, 6, 2, 2700}, {2, 4, 8, 10749}, {1, 6, 2, 2700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Policy);
    DesignCalls.clear();
    ResampRowsRate = -1;
    std::vector<int16_t> y(100);
    ASSERT_EQ(ResampSetup(kResampLowpass, r.get(), y.data(), 22050, 44100, 1, 1, 0), 1);
    r->RowPolicy = c.Policy;
    ResampPush(r.get(), 0);
    ResampPush(r.get(), 0);
    EXPECT_EQ(ResampRowsRate, 44100);
    EXPECT_EQ(ResampRows[c.Row].Sections, c.Order / 2);
    bool found = false;
    for (const DesignCall& d : DesignCalls)
      if (d.Order == c.Order && std::abs(d.Cutoff - c.Cutoff) < 0.01 && d.Rate == 44100) found = true;
    EXPECT_TRUE(found);
  }
  // Rows at or above the output rate get no filter.
  EXPECT_EQ(ResampRows[0].Sections, 0);
  EXPECT_EQ(ResampRows[1].Sections, 0);
  // A new cutoff for the low rows: the next conversion designs again.
  ResampInitTables(3000);
  EXPECT_EQ(ResampRowsRate, -1);
  EXPECT_FLOAT_EQ(ResampRows[6].CutoffHz, 3000);
  EXPECT_FLOAT_EQ(ResampRows[5].CutoffHz, 15600);
  DesignCalls.clear();
  std::vector<int16_t> y(100);
  ASSERT_EQ(ResampSetup(kResampLowpass, r.get(), y.data(), 22050, 44100, 1, 1, 0), 1);
  ResampPush(r.get(), 0);
  ResampPush(r.get(), 0);
  bool found = false;
  for (const DesignCall& d : DesignCalls) found |= d.Order == 2 && std::abs(d.Cutoff - 1500) < 0.01;
  EXPECT_TRUE(found);
}

TEST_F(Resamp, LowpassWithoutRowInterpolatesLinearly) {
  const std::vector<float> x = Sine(1000, 62500, 10000, 5000);
  ResampDesignLowpass = nullptr;
  ResampRowsRate = -1;
  ExpectScaled(ConvertF(12, 62500, 44100, 1, x), ConvertF(15, 62500, 44100, 1, x), 1, 0);
  // A forced row out of range is no row either.
  ResampDesignLowpass = TestDesign;
  ResampRowsRate = -1;
  std::vector<float> a(5000), b(5000);
  ASSERT_EQ(ResampSetup(15, r.get(), a.data(), 62500, 44100, 1, 1, 0), 1);
  r->RowPolicy = 3;
  r->ForcedRow = 11;
  for (float s : x) ResampPush(r.get(), s);
  ASSERT_EQ(ResampSetup(12, r.get(), b.data(), 62500, 44100, 1, 1, 0), 1);
  for (float s : x) ResampPush(r.get(), s);
  ExpectScaled(b, a, 1, 0);
}

// The render engine converts through the installed ports: a 1 kHz tone rendered at 62500 Hz comes
// out of the feed at 44100 Hz.
int32_t TonePhase;
void ToneRender(int32_t, int16_t** out, int32_t frames) {
  int16_t* p = *out;
  for (int32_t i = 0; i < frames; i++, TonePhase++) {
    const auto v = static_cast<int16_t>(std::lrint(8000 * std::sin(2 * kPi * 1000 * TonePhase / 62500.0)));
    p[2 * i] = v;
    p[2 * i + 1] = static_cast<int16_t>(-v);
  }
}

class ResampEngineEnv : public sndtest::SndEnv {};

TEST_F(ResampEngineEnv, EngineConvertsThroughPorts) {
  ResampInstallPorts();
  SndSources.OpmCoreRender = ToneRender;
  TonePhase = 0;
  for (int32_t mode : {5, 2, 0}) {
    SCOPED_TRACE(mode);
    PCMresample.TypeStream = mode;
    ASSERT_EQ(SndStart(4000000, 62500, nullptr, 44100), 44100);
    ASSERT_EQ(SndResampling, 1);
    EXPECT_EQ(ResampEngine[0].Mode, mode);
    for (int b = 0; b < 3; b++) {
      for (uint32_t i = 0; i < SndBlocksPerBuffer(); i++) SndPump(0);
      ASSERT_EQ(SndFeed(), 1);
    }
    ASSERT_EQ(SndBlockBytes, 8820u * 4);
    const int16_t* blk = reinterpret_cast<const int16_t*>(SndBlockPtr);
    std::vector<int16_t> left(8820), right(8820);
    for (int k = 0; k < 8820; k++) {
      left[k] = blk[2 * k];
      right[k] = blk[2 * k + 1];
    }
    const Tone t = Analyse(left, 100, 4096, 44100);
    EXPECT_NEAR(t.Freq, 1000, 44100.0 / 4096);
    EXPECT_NEAR(t.Amp, 8000, 200);
    EXPECT_NEAR(Analyse(right, 100, 4096, 44100).Amp, 8000, 200);
    SndStop();
  }
  // The engine's rings hold 16-bit samples: float modes are refused.
  EXPECT_EQ(SndResamplers.Setup(0, 12, ResampEngine[0].Out.I16, 62500, 44100, 1, 1, 0), 0);
  EXPECT_EQ(SndResamplers.Setup(2, 0, ResampEngine[0].Out.I16, 62500, 44100, 1, 1, 0), 0);
  PCMresample.TypeStream = 5;
}

}  // namespace
