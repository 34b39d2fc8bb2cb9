// Output filter bank: every kind in both forms against outputs worked out by hand from the
// kinds' formulas, the saturation curves, DC cut, the emphasis parameters, the four-section
// cascade, the pair runner and the engine's ports.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "output/filter.h"
#include "output/resamp.h"
#include "output/snd_ports.h"

namespace {

// Checks the output filters by feeding short, known signals through FiltRun and comparing the
// results with fixed numbers, with a formula or with a second filter configured another way. A
// filter is first configured by FiltSet, then given its kind's parameters, and only then run,
// because its outputs depend on the samples that came before. Most tests build their own filters
// on the stack, so no history passes between them. The last test instead goes through the global
// port tables, which it has to install first and empty again at the end.
constexpr double kPi = 3.141592653589793;

// One row per kind, with a separate column for each form because the integer form is not simply
// the float one rounded. Kind 1 at sample 4 is (12345 - 20000) / 2 = -3827.5 in float and -3827 in
// integers, while kind 8 turns 8191.75 into 8192.
struct KindCase {
  int32_t Kind;
  // Compared exactly, so a change in how a kind rounds or truncates shows up even when it is off
  // by one.
  std::vector<int32_t> Int;
  // Can be on another scale than Int: kind 35's float outputs are about twice the integer ones and
  // stop at -32768, as at sample 3, where 2 x -19128 would be -38256.
  std::vector<double> Float;
};
// Input: an impulse, silence, a negative and a positive step, small values.
const std::vector<int32_t> kInput = {32767, 0, 0, -20000, 12345, 300, 0, 0, -7, 0};
// Kind 30 at its default level and scale, 31-33 at their defaults, 34 with feedback 0.
const KindCase kKinds[] = {
    {0, {32767, 0, 0, -20000, 12345, 300, 0, 0, -7, 0}, {32767.00, 0.00, 0.00, -20000.00, 12345.00, 300.00, 0.00, 0.00, -7.00, 0.00}},
    {1, {16383, 16383, 0, -10000, -3827, 6322, 150, 0, -3, -3}, {16383.50, 16383.50, 0.00, -10000.00, -3827.50, 6322.50, 150.00, 0.00, -3.50, -3.50}},
    {2, {16383, 8191, 4095, -7952, 2196, 1248, 624, 312, 152, 76}, {16383.50, 8191.75, 4095.88, -7952.06, 2196.47, 1248.23, 624.12, 312.06, 152.53, 76.26}},
    {3, {16383, 4095, 3071, -7696, 5400, 1114, 760, 570, 424, 319}, {16383.50, 4095.88, 3071.91, -7696.07, 5400.45, 1114.09, 760.56, 570.42, 424.32, 319.99}},
    {4, {8191, 12287, 6143, -1928, -2878, 1722, 936, 468, 232, 114}, {8191.75, 12287.62, 6143.81, -1928.09, -2877.80, 1722.35, 936.18, 468.09, 232.29, 114.40}},
    {5, {8191, 8191, 6143, -904, 646, 947, 785, 548, 350, 213}, {8191.75, 8191.75, 6143.81, -904.12, 646.17, 947.20, 785.66, 548.86, 350.69, 213.48}},
    {6, {8191, 6143, 4607, -1544, 1927, 1520, 1140, 855, 639, 479}, {8191.75, 6143.81, 4607.86, -1544.11, 1928.17, 1521.13, 1140.85, 855.63, 639.98, 479.98}},
    {7, {0, 10922, 10922, 10922, -6667, -2552, -2452, 4215, 100, -2}, {0.00, 10922.33, 10922.33, 10922.33, -6666.67, -2551.67, -2451.67, 4215.00, 100.00, -2.33}},
    {8, {0, 8192, 8192, 8192, 3192, -1914, -1839, -1839, 3161, 73}, {0.00, 8191.75, 8191.75, 8191.75, 3191.75, -1913.75, -1838.75, -1838.75, 3161.25, 73.25}},
    {9, {0, 6553, 6553, 6553, 2553, 5022, -1471, -1471, -1471, 2528}, {0.00, 6553.40, 6553.40, 6553.40, 2553.40, 5022.40, -1471.00, -1471.00, -1471.00, 2527.60}},
    {10, {0, 5461, 5461, 5461, 2128, 4185, 4235, -1226, -1226, -1227}, {0.00, 5461.17, 5461.17, 5461.17, 2127.83, 4185.33, 4235.33, -1225.83, -1225.83, -1227.00}},
    {11, {0, 4681, 4681, 4681, 1824, 3587, 3630, 3630, -1051, -1052}, {0.00, 4681.00, 4681.00, 4681.00, 1823.86, 3587.43, 3630.29, 3630.29, -1050.71, -1051.71}},
    {12, {0, 5461, 5461, 5461, -3333, -1276, -1226, 2107, 50, 2729}, {0.00, 5461.17, 5461.17, 5461.17, -3333.33, -1275.83, -1225.83, 2107.50, 50.00, 2729.42}},
    {13, {0, 4096, 4096, 4096, 1596, -957, -920, -920, 1580, 2084}, {0.00, 4095.88, 4095.88, 4095.88, 1595.88, -956.88, -919.38, -919.38, 1580.62, 2084.56}},
    {14, {0, 3277, 3277, 3277, 1277, 2511, -736, -736, -736, 2902}, {0.00, 3276.70, 3276.70, 3276.70, 1276.70, 2511.20, -735.50, -735.50, -735.50, 2902.15}},
    {15, {0, 2730, 2730, 2730, 1064, 2092, 2118, -613, -613, 752}, {0.00, 2730.58, 2730.58, 2730.58, 1063.92, 2092.67, 2117.67, -612.92, -612.92, 751.79}},
    {16, {0, 2340, 2340, 2340, 912, 1794, 1815, 1815, -525, 644}, {0.00, 2340.50, 2340.50, 2340.50, 911.93, 1793.71, 1815.14, 1815.14, -525.36, 644.39}},
    {17, {0, 8192, 16384, 8192, -5000, -6914, 1248, 3236, 75, -2}, {0.00, 8191.75, 16383.50, 8191.75, -5000.00, -6913.75, 1247.50, 3236.25, 75.00, -1.75}},
    {18, {0, 8192, 9830, 6553, 3192, -2914, -221, -2441, 3146, 73}, {0.00, 8191.75, 9830.10, 6553.40, 3191.75, -2913.75, -221.50, -2441.00, 3146.25, 73.25}},
    {19, {0, 3641, 7282, 10922, 5059, 568, -3890, -263, 621, 1438}, {0.00, 3640.78, 7281.56, 10922.33, 5059.33, 568.00, -3890.00, -262.78, 621.11, 1437.56}},
    {20, {0, 3277, 5461, 8192, 6192, 3362, 364, -1864, -172, 132}, {0.00, 3276.70, 5461.17, 8191.75, 6191.75, 3362.33, 364.20, -1863.75, -172.08, 131.80}},
    {21, {0, 2048, 4096, 6144, 6942, 4415, 1908, -600, -608, -111}, {0.00, 2047.94, 4095.88, 6143.81, 6941.75, 4415.38, 1907.75, -599.88, -607.50, -110.75}},
    {22, {-3276, -12451, -16219, -9713, 3064, 12735, 10208, 2094, -3642, -1686}, {0.00, 8191.75, 16383.50, 8191.75, -5000.00, -6913.75, 1247.50, 3236.25, 75.00, -1.75}},
    {23, {20479, 12287, 0, -12500, 215, 4816, 112, 0, -4, -2}, {20479.38, 12287.62, 0.00, -12500.00, 215.62, 4816.88, 112.50, 0.00, -4.38, -2.62}},
    {24, {24575, 8191, 0, -15000, 4258, 3311, 75, 0, -5, -1}, {24575.25, 8191.75, 0.00, -15000.00, 4258.75, 3311.25, 75.00, 0.00, -5.25, -1.75}},
    {25, {28671, 4095, 0, -17500, 8301, 1805, 37, 0, -6, 0}, {28671.12, 4095.88, 0.00, -17500.00, 8301.88, 1805.62, 37.50, 0.00, -6.12, -0.88}},
    {26, {21164, 14270, 9904, -5641, 4951, 4093, 2967, 1834, 627, -29}, {21101.95, 14234.50, 9886.70, -5607.31, 4953.40, 4099.38, 2977.22, 1845.66, 638.71, -17.64}},
    {27, {11263, 8349, 6165, -2345, 2451, 1871, 1333, 931, 628, 405}, {11263.66, 8349.75, 6165.65, -2346.10, 2449.80, 1869.81, 1331.75, 929.18, 625.79, 401.62}},
    {28, {32767, 0, 17, -20039, 12410, 198, 145, -185, 208, -228}, {32767.00, 0.00, 17.13, -20039.45, 12410.20, 197.98, 145.38, -185.29, 208.10, -227.59}},
    {30, {27091, 0, 0, -19990, 13181, 333, 0, 0, -8, 0}, {17939.70, 0.00, 0.00, -16959.60, 12418.71, 333.31, 0.00, 0.00, -7.78, 0.00}},
    {31, {29317, 5236, 0, -17895, 7850, 2241, 48, 0, -6, -1}, {29317.47, 5235.57, 0.00, -17894.51, 7849.75, 2240.92, 47.93, 0.00, -6.26, -1.12}},
    {32, {978, 30166, 0, -597, -18044, 11374, 276, 0, 0, -6}, {977.94, 30165.92, 0.00, -596.90, -18043.94, 11373.99, 276.19, 0.00, -0.21, -6.44}},
    {33, {28659, 4746, 0, -17492, 7901, 2050, 43, 0, -6, -1}, {28658.65, 4745.66, 0.00, -17492.39, 7900.57, 2050.32, 43.45, 0.00, -6.12, -1.01}},
    {34, {32767, -32767, 0, -20000, 32345, -12045, -300, 0, -7, 7}, {32767.00, -32767.00, 0.00, -20000.00, 32345.00, -12045.00, -300.00, 0.00, -7.00, 7.00}},
    {35, {32767, 372, 636, -19128, 13183, 1257, 997, 985, 916, 814}, {32767.00, 744.88, 1273.83, -32768.00, 26366.79, 2516.04, 1995.06, 1971.02, 1832.93, 1629.49}},
    {36, {13106, 7863, 4717, -5169, 1836, 1221, 732, 439, 260, 156}, {13106.80, 7864.08, 4718.45, -5168.93, 1836.64, 1221.98, 733.19, 439.91, 261.15, 156.69}},
};

TEST(FiltKinds, EachKindInBothForms) {
  for (const KindCase& c : kKinds) {
    // Fresh filters for each kind, so that no row starts from the history the previous one left.
    OutputFilter fi, ff;
    // The second argument is the value the history starts from, and the last one picks the form: 0
    // for integer, 1 for float.
    FiltSet(&fi, 0, c.Kind, 0);
    FiltSet(&ff, 0, c.Kind, 1);
    for (size_t i = 0; i < kInput.size(); i++) {
      EXPECT_EQ(FiltRun(&fi, kInput[i]), c.Int[i]) << "kind " << c.Kind << " sample " << i;
      // The cast selects the float FiltRun, in step with the form given above. The tolerance
      // covers the table's two decimals and float rounding.
      EXPECT_NEAR(FiltRun(&ff, static_cast<float>(kInput[i])), c.Float[i], 0.05)
          << "kind " << c.Kind << " sample " << i;
    }
  }
}

TEST(FiltKinds, ResetAndKindsAboveTheLastActAsConfigured) {
  // A kind above 36 is 36; a reset after use gives the fresh filter's outputs again.
  const KindCase& last = kKinds[sizeof kKinds / sizeof kKinds[0] - 1];
  // The loop below compares with this row, so it has to stay the last in the table; a row added
  // after it stops the test here.
  ASSERT_EQ(last.Kind, 36);
  // One value just past the last kind and one far beyond it.
  for (int32_t kind : {37, 100}) {
    OutputFilter f;
    FiltSet(&f, 0, kind, 0);
    EXPECT_EQ(f.Kind, 36);
    for (size_t i = 0; i < kInput.size(); i++) EXPECT_EQ(FiltRun(&f, kInput[i]), last.Int[i]) << kind;
  }
  for (const KindCase& c : kKinds) {
    OutputFilter f;
    FiltSet(&f, 0, c.Kind, 0);
    // Fills the state with scattered values from -15000 to 14999: i = 0 gives -15000, 1 gives
    // -7081 and 4 gives 31676 % 30000 - 15000 = -13324.
    for (int i = 0; i < 100; i++) FiltRun(&f, (i * 7919) % 30000 - 15000);
    // No FiltSet follows, so the reset must clear the history yet keep the kind and its
    // parameters; otherwise the rows would not match again.
    FiltReset(&f, 0);
    for (size_t i = 0; i < kInput.size(); i++)
      EXPECT_EQ(FiltRun(&f, kInput[i]), c.Int[i]) << "kind " << c.Kind << " sample " << i;
  }
}

TEST(FiltKinds, MovingAverageStartsFromTheHistoryValue) {
  // Kind 9 (five taps) outputs the mean of the history copies before any input counts.
  OutputFilter fi, ff;
  // A start value other than 0 is needed here: with 0, a filter that ignored the argument would
  // give the same outputs.
  FiltSet(&fi, 1000, 9, 0);
  FiltSet(&ff, 1000, 9, 1);
  EXPECT_EQ(FiltRun(&fi, -30000), 1000);
  EXPECT_FLOAT_EQ(FiltRun(&ff, -30000.0f), 1000.0f);
  // The first input counts from the next sample on: (4 x 1000 - 30000) / 5.
  EXPECT_EQ(FiltRun(&fi, 0), -5200);
  EXPECT_NEAR(FiltRun(&ff, 0.0f), -5200.0f, 0.01);
}

TEST(FiltKinds, DcCutRemovesAConstant) {
  for (int form : {0, 1}) {
    OutputFilter f;
    FiltSet(&f, 0, kFiltKindDcCut, form);
    // Set after FiltSet, which leaves the feedback at 0. With 0 the output would drop to nothing
    // at the second sample and the slow decay would go untested.
    f.Feedback = 0.998;
    double first = 0, last = 0;
    // The output shrinks by the factor 0.998 per sample, so after 8000 samples 12000 x 0.998^7999
    // is about 0.001, well inside the limit below.
    for (int i = 0; i < 8000; i++) {
      const double y = form ? FiltRun(&f, 12000.0f) : FiltRun(&f, 12000);
      if (i == 0) first = y;
      last = y;
    }
    // With a zero history there is nothing to subtract yet, so the first sample passes in full.
    EXPECT_EQ(first, 12000) << form;
    // For the integer form a limit of 0.5 means exactly 0: its truncation must not leave it stuck
    // at a small constant.
    EXPECT_NEAR(last, 0, 0.5) << form;
  }
}

TEST(FiltKinds, SaturationRaisesSmallInputsAndNeverFoldsBack) {
  // The engine's parameters for a = 1: level 0.9 x 32767, scale 65534 / pi.
  for (int form : {0, 1}) {
    OutputFilter f;
    FiltSet(&f, 0, kFiltKindSaturation, form);
    f.Level = static_cast<float>(0.9 * 32767);
    // Scale times pi / 2 is 32767, the top of the 16-bit range.
    f.Scale = static_cast<float>(65534 / kPi);
    // Gives both forms one call that returns a double, which holds any int32_t result exactly.
    auto run = [&](int32_t x) {
      return form ? static_cast<double>(FiltRun(&f, static_cast<float>(x))) : FiltRun(&f, x);
    };
    // The slope near zero is 1 / 0.9, so 900 becomes about 1000.
    EXPECT_NEAR(run(900), 1000, 2) << form;
    EXPECT_NEAR(run(-900), -1000, 2) << form;
    double prev = run(-32768);
    // The 65534 between the ends is 7 x 9362, so the last step lands exactly on 32767 and the top
    // of the range is tested too.
    for (int32_t x = -32767; x <= 32767; x += 7) {
      const double y = run(x);
      // Equal neighbours are allowed, since rounding can give two close inputs the same integer
      // output. The assert stops at the first fall instead of reporting thousands.
      ASSERT_GE(y, prev) << "form " << form << " input " << x;
      prev = y;
    }
    // Large inputs are squeezed: over the last quarter of the input range the curve rises at
    // under 0.6 of its small-signal slope (1 / 0.9).
    EXPECT_LT(run(32767) - run(24576), 0.6 / 0.9 * 8192) << form;
  }
}

TEST(FiltKinds, SaturationTableMatchesTheCurve) {
  // One entry for each 16-bit input. It is static to keep 128 KB off the stack, and is rebuilt for
  // each value of a.
  static int16_t table[65536];
  for (double a : {1.0, 0.86, 0.5}) {
    OutputFilter direct, tabled;
    FiltSet(&direct, 0, kFiltKindSaturation, 0);
    direct.Level = static_cast<float>((a - a * 0.1) * 32767);
    direct.Scale = static_cast<float>(a * 65534 / kPi);
    // Copied once Level and Scale are set, since the table has to describe the same curve, and
    // before the table is built, so that direct goes on computing each value.
    tabled = direct;
    FiltBuildSatTable(&tabled, table);
    for (int32_t x = -32768; x <= 32767; x++)
      ASSERT_EQ(FiltRun(&tabled, x), FiltRun(&direct, x)) << a << " " << x;
    // 40000 lies outside the table's 16-bit inputs, and must still give what the direct filter
    // gives.
    EXPECT_EQ(FiltRun(&tabled, 40000), FiltRun(&direct, 40000));
  }
}

TEST(FiltKinds, PhaseConvParameters) {
  // B, Decay and Gain are the values expected in EmB, EmG and EmE. The decay's time constant grows
  // with the rate: 4096 at 44100 Hz and 62500 x 4096 / 44100, about 5805, at 62500 Hz.
  struct Case {
    float X;
    int32_t Rate;
    double B, Decay, Gain;
  };
  // x = 0 means 0.96; the gain is at least 0.145 and is divided by x above 1.
  const Case cases[] = {
      {0.0f, 44100, 2 * kPi * 0.96, std::exp(-2 * kPi * 0.96 / 4096), 0.145},
      {0.5f, 62500, 2 * kPi * 0.5, std::exp(-2 * kPi * 0.5 / (62500.0 * 4096 / 44100)), 0.5},
      {1.5f, 62500, 2 * kPi * 1.5, std::exp(-2 * kPi * 1.5 / (62500.0 * 4096 / 44100)), 0.145 / 1.5},
  };
  for (const Case& c : cases) {
    OutputFilterPair p;
    FiltSetPairInt(&p, 0, kFiltKindPhaseConv);
    FiltSetPhaseConv(&p, c.X, c.Rate);
    EXPECT_NEAR(p.L.EmB, c.B, 1e-6) << c.X;
    EXPECT_NEAR(p.L.EmG, c.Decay, 1e-9) << c.X;
    EXPECT_NEAR(p.L.EmE, c.Gain, 1e-7) << c.X;
    // Both sides must hold identical values, so these are compared exactly, unlike the ones
    // computed here by formula.
    EXPECT_EQ(p.R.EmB, p.L.EmB);
    EXPECT_EQ(p.R.EmG, p.L.EmG);
    EXPECT_EQ(p.R.EmE, p.L.EmE);
  }
  // Any other kind is left alone.
  OutputFilterPair p;
  FiltSetPairInt(&p, 0, 31);
  // Kind 31 has an EmB of its own, which a call meant for the other kind would overwrite.
  const double b = p.L.EmB;
  FiltSetPhaseConv(&p, 0.5f, 44100);
  EXPECT_EQ(p.L.EmB, b);
}

TEST(FiltKinds, FourSectionCascadeIntegerTracksFloat) {
  const float a[kFiltSections] = {0.3f, -0.2f, 0.25f, 0.1f};  // stable sections
  const float b[kFiltSections] = {0.25f, 0.4f, 0.3f, 0.2f};
  OutputFilter fi, ff;
  FiltSet(&fi, 0, 29, 0);
  FiltSet(&ff, 0, 29, 1);
  FiltSetSections(&fi, a, b);
  FiltSetSections(&ff, a, b);
  double maxDiff = 0, maxOut = 0;
  for (int i = 0; i < 400; i++) {
    // The two sines add up to at most 18000, which stays within 16 bits. The cast gives both forms
    // the same whole-number input.
    const int32_t x = static_cast<int32_t>(12000 * std::sin(i * 0.21) + 6000 * std::sin(i * 1.3));
    const int32_t yi = FiltRun(&fi, x);
    const float yf = FiltRun(&ff, static_cast<float>(x));
    maxDiff = std::fmax(maxDiff, std::fabs(yi - yf));
    // Tracks the loudest output, because two filters that both stayed silent would also agree
    // perfectly.
    maxOut = std::fmax(maxOut, std::fabs(yf));
  }
  // The fourth section's output, not a stale word: the two forms differ only by the Q15
  // products' truncation (under 1 each), carried through the later sections.
  EXPECT_GT(maxOut, 1000);
  EXPECT_LT(maxDiff, 10) << maxDiff;
}

TEST(FiltPair, RunsEachSideAndClips) {
  OutputFilterPair p;
  FiltSetPairInt(&p, 0, 28);  // x plus a unit-gain low-pass: twice a constant
  // Left and right samples alternate, so 200 frames take 400 values; FiltRunPair is given the
  // number of frames.
  std::vector<int16_t> s(2 * 200);
  for (int i = 0; i < 200; i++) {
    s[2 * i] = 20000;
    s[2 * i + 1] = -100;
  }
  FiltRunPair(&p, s.data(), 200);
  // The low-pass part still gives 0 at the first sample, so only x itself comes out. By the end
  // the left side reaches 2 x 20000 = 40000 and is clipped to 32767, while the right side's -200
  // fits.
  EXPECT_EQ(s[0], 20000);
  EXPECT_EQ(s[1], -100);
  EXPECT_EQ(s[2 * 199], 32767);
  EXPECT_EQ(s[2 * 199 + 1], -200);
  // Kind 0 leaves the samples alone.
  FiltSetPairInt(&p, 0, 0);
  FiltRunPair(&p, s.data(), 200);
  EXPECT_EQ(s[2 * 199], 32767);
}

TEST(FiltPorts, EngineAndResamplerSeams) {
  FiltInstallPorts();
  // An assert, because the calls below go through these pointers and would crash on null ones.
  ASSERT_TRUE(SndFilters.Run && ResampPostPorts.Run);
  // Saturation through the ports equals the directly configured filter.
  const int pair = kSndGroupA * 3 + kSndPairSat;
  SndFilters.SetKind(pair, kFiltKindSaturation);
  SndFilters.SetSaturation(pair, 0.9 * 32767, 65534 / kPi);
  OutputFilter ref;
  FiltSet(&ref, 0, kFiltKindSaturation, 0);
  ref.Level = static_cast<float>(0.9 * 32767);
  ref.Scale = static_cast<float>(65534 / kPi);
  int16_t s[4] = {30000, -900, 100, -32768};
  // Run overwrites s in place, so the inputs are kept here for the reference filter.
  const int16_t in[4] = {30000, -900, 100, -32768};
  SndFilters.Run(pair, s, 2);
  // The curve depends only on the current sample, so one reference filter can check the left and
  // right values in turn.
  for (int i = 0; i < 4; i++) EXPECT_EQ(s[i], FiltRun(&ref, in[i])) << i;
  // DC cut with its coefficient; a reset clears the state.
  const int dc = kSndGroupA * 3 + kSndPairDc;
  SndFilters.SetKind(dc, kFiltKindDcCut);
  SndFilters.SetDcCut(dc, 0.5);
  int16_t d[4] = {1000, 1000, 1000, 1000};
  SndFilters.Run(dc, d, 2);
  // The left side's second sample: 1000 - 1000 + 0.5 x 1000 = 500.
  EXPECT_EQ(d[2], 500);
  SndFilters.Reset(dc);
  int16_t e[2] = {1000, 1000};
  SndFilters.Run(dc, e, 1);
  // Without the reset the old state would give 1000 - 1000 + 0.5 x 500 = 250.
  EXPECT_EQ(e[0], 1000);
  // A resampler's post filter: the float form of the kind.
  ResampPostFilter pf;
  // Kind 1 with a zero history averages each input with the one before: (3 + 0) / 2 = 1.5, then (0
  // + 3) / 2 = 1.5.
  ResampPostPorts.Set(&pf, 0, 1);
  EXPECT_FLOAT_EQ(ResampPostPorts.Run(&pf, 3.0f), 1.5f);
  EXPECT_FLOAT_EQ(ResampPostPorts.Run(&pf, 0.0f), 1.5f);
  ResampPostPorts.Reset(&pf, 0);
  EXPECT_FLOAT_EQ(ResampPostPorts.Run(&pf, 0.0f), 0.0f);
  // Both tables are global, so they are emptied to keep the installed filters out of tests that
  // run later in the same process.
  SndFilters = SndFilterPorts{};
  ResampPostPorts = ResampPostPortTable{};
}

}  // namespace
