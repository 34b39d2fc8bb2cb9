// Sample-rate converter (see resamp.h). Each mode is a push routine instantiated from its kind's
// worker and its output form; the workers keep the last samples of their window at the start of
// the history and carry the phase over, so that the output instants run on without a seam.
#include "output/resamp.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "output/snd_engine.h"
#include "output/snd_fpu.h"
#include "output/snd_ports.h"

ResampPostPortTable ResampPostPorts;
ResampDesignFn ResampDesignLowpass;
float ResampSpacing[kResampTable];
float ResampPosition[kResampTable];
Resampler ResampEngine[2];

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kOwnerConstant = 0.44f;
constexpr float kClipLevel = 32767.0f;
constexpr int32_t kDefaultLowCutoff = 5400;  // Hz, rows 6 to 10
constexpr int kFirstLowRow = 6;
constexpr int kLastHighRow = 5;
constexpr double kRowRateUnit = 0.000020833333f;  // 1 / 48000, as a float
constexpr double kRippleDb = 0.05;
constexpr int32_t kFlagThreshold = 16000;  // rows at or above it get three sections or more
constexpr double kStateFloor = 1e-20;

struct RowDefault {
  int32_t Threshold;
  float CutoffHz;
};
constexpr RowDefault kRowDefaults[kResampRows] = {
    {48000, 46800}, {44100, 42997}, {32000, 31200}, {24000, 23400}, {22050, 21498}, {16000, 15600},
    {15600, 5400},  {10400, 5400},  {7800, 5400},   {5200, 5400},   {3900, 5400}};

constexpr ResampRow MakeRow(const RowDefault& d) {
  ResampRow r{};
  r.Threshold = d.Threshold;
  r.CutoffHz = d.CutoffHz;
  return r;
}

// Spline solve scratch: second derivatives and the inverse pivots of the tridiagonal system of
// the last size solved (ElimSize).
float SplineM[kResampTable];
float SplineElim[kResampTable];
int32_t SplineElimSize = -1;

// ---- output forms ----

float Clip(float v) { return v > kClipLevel ? kClipLevel : (v < -kClipLevel ? -kClipLevel : v); }
// Rounds to the nearest integer (ties to even), saturated at the 16-bit limits.
int16_t RoundSat(double v) {
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  if (v != v) return 0;
  return static_cast<int16_t>(std::lrint(v));
}
// RoundSat (Clip (v)) without a branch: max and min pass a NaN on (their second operand), and a
// NaN converts to 0x80000000, whose low 16 bits are the 0 that RoundSat gives it.
int16_t RoundClip(float v) {
  const __m128 low = _mm_max_ss(_mm_set_ss(-kClipLevel), _mm_set_ss(v));
  const __m128 clipped = _mm_min_ss(_mm_set_ss(kClipLevel), low);
  return static_cast<int16_t>(_mm_cvtss_si32(clipped));
}
float PostRun(Resampler* r, float v) {
  return ResampPostPorts.Run ? ResampPostPorts.Run(&r->Post, v) : v;
}

template <int Kind, int Form>
inline void Emit(Resampler* r, float v) {
  if constexpr (Form == kResampInt16 || Form == kResampInt16Filtered) {
    int16_t*& o = r->Out.I16;
    if (r->OutEnd.I16 && o >= r->OutEnd.I16) return;
    if constexpr (Kind == kResampLowpass) *o++ = RoundSat(v);
    else if constexpr (Form == kResampInt16) *o++ = RoundClip(v);
    else if constexpr (Kind == kResampLinear) *o++ = RoundSat(PostRun(r, Clip(v)));  // clip first
    else *o++ = RoundClip(PostRun(r, v));
  } else {
    float*& o = r->Out.F32;
    if (r->OutEnd.F32 && o >= r->OutEnd.F32) return;
    // The float linear and low-pass modes have no post filter.
    if constexpr (Form == kResampFloat || Kind == kResampLinear || Kind == kResampLowpass) *o++ = v;
    else *o++ = Clip(PostRun(r, v));
  }
}

void Store16(Resampler* r, float v) {
  r->Count = 0;
  if (r->OutEnd.I16 && r->Out.I16 >= r->OutEnd.I16) return;
  *r->Out.I16++ = RoundSat(v);
}
void Store32(Resampler* r, float v) {
  r->Count = 0;
  if (r->OutEnd.F32 && r->Out.F32 >= r->OutEnd.F32) return;
  *r->Out.F32++ = v;
}

// ---- linear and nearest (window 2; the flush runs them over a zero-padded history) ----

template <int Form>
void LinearRun(Resampler* r, float limit) {
  const float* h = r->History;
  while (r->Phase < limit) {
    const float t = r->Phase;
    const int i = static_cast<int>(t);
    Emit<kResampLinear, Form>(r, h[i] + (h[i + 1] - h[i]) * (t - static_cast<float>(i)));
    r->Phase += r->Step;
  }
}

template <int Form>
void NearestRun(Resampler* r, float limit) {
  const float* h = r->History;
  while (r->Phase < limit) {
    Emit<kResampNearest, Form>(r, h[std::lrint(r->Phase)]);
    r->Phase += r->Step;
  }
}

// The window moves by one sample: the newest becomes h[0].
inline bool TwoSampleWindow(Resampler* r, float x) {
  r->History[r->Count++] = x;
  return r->Count >= 2;
}
inline void TwoSampleAdvance(Resampler* r) {
  r->Phase -= 1.0f;
  r->History[0] = r->History[1];
  r->Count = 1;
}

template <int Form>
void PushLinear(Resampler* r, float x) {
  if (!TwoSampleWindow(r, x)) return;
  LinearRun<Form>(r, 1.0f);
  TwoSampleAdvance(r);
}

template <int Form>
void PushNearest(Resampler* r, float x) {
  if (!TwoSampleWindow(r, x)) return;
  NearestRun<Form>(r, 1.0f);
  TwoSampleAdvance(r);
}

// ---- Lagrange: the polynomial through the P + 1 window points, in barycentric form (the
// equispaced weights are the alternating binomials), exact at the nodes ----

// The weights of the last window size used on this thread, made by the same recurrence as
// before, so that the values stay bit for bit what the recurrence gives.
const double* LagrangeWeights(int32_t p) {
  thread_local double weights[kResampMaxPoints + 1];
  thread_local int32_t forPoints = -1;
  if (forPoints != p) {
    double w = 1;
    for (int32_t j = 0; j <= p; j++) {
      weights[j] = w;
      w = -w * (p - j) / (j + 1);
    }
    forPoints = p;
  }
  return weights;
}

float LagrangeAt(const float* h, int32_t p, double t) {
  const double* w = LagrangeWeights(p);
  double num = 0, den = 0;
  for (int32_t j = 0; j <= p; j++) {
    const double d = t - j;
    if (d == 0) return h[j];
    const double q = w[j] / d;
    num += q * h[j];
    den += q;
  }
  return static_cast<float>(num / den);
}

template <int Form>
void LagrangeRun(Resampler* r, float limit) {
  while (r->Phase < limit) {
    Emit<kResampLagrange, Form>(r, LagrangeAt(r->History, r->Points, r->Phase));
    r->Phase += r->Step;
  }
}

template <int Form>
void PushLagrange(Resampler* r, float x) {
  const int32_t p = r->Points;
  r->History[r->Count++] = x;
  if (r->Count < p + 1) return;
  LagrangeRun<Form>(r, static_cast<float>(p - 1));
  r->Phase -= static_cast<float>(p - 2);
  std::memmove(r->History, r->History + (p - 2), 3 * sizeof(float));
  r->Count = 3;
}

// ---- cubic spline: second derivatives from the tridiagonal system over points 0..n (off-
// diagonals 1, diagonal 2 (dx + dx'), the end rows 2.5 dx + 2 dx' for end values of half their
// neighbours), right-hand sides 6 x the second differences ----

void SplinePivots(int32_t n) {
  if (SplineElimSize == n) return;
  const float* dx = ResampSpacing;
  float prev = 0;
  for (int32_t i = 1; i <= n - 1; i++) {
    float d = 2.0f * (dx[i - 1] + dx[i]);
    if (i == 1) d += 0.5f * dx[0];
    if (i == n - 1) d += 0.5f * dx[n - 1];
    if (i > 1) d -= prev;
    SplineElim[i] = prev = 1.0f / d;
  }
  SplineElimSize = n;
}

void SplineSolve(const float* h, int32_t n) {
  SplinePivots(n);
  float* m = SplineM;
  const float* inv = SplineElim;
  float z = 0;
  for (int32_t i = 1; i <= n - 1; i++) {
    z = 6.0f * (h[i + 1] - 2.0f * h[i] + h[i - 1]) - z * (i > 1 ? inv[i - 1] : 0.0f);
    m[i] = z;
  }
  m[n - 1] *= inv[n - 1];
  for (int32_t i = n - 2; i >= 1; i--) m[i] = (m[i] - m[i + 1]) * inv[i];
  m[0] = 0.5f * m[1];
  m[n] = 0.5f * m[n - 1];
}

// Value on the segment ending at point i at position t.
inline float SplineAt(const float* h, int32_t i, float t) {
  const float a = ResampPosition[i] - t, b = t - ResampPosition[i - 1];
  return b * h[i] + a * h[i - 1] -
         ((b - b * b * b) * SplineM[i] + (a - a * a * a) * SplineM[i - 1]) / 6.0f;
}

// The segment that holds the phase (ending beyond it), within the window 0..p.
template <int Form>
void SplineRun(Resampler* r, float limit) {
  const int32_t p = r->Points;
  while (r->Phase < limit) {
    int32_t i = static_cast<int32_t>(r->Phase) + 1;
    if (i > p) i = p;
    Emit<kResampSpline, Form>(r, SplineAt(r->History, i, r->Phase));
    r->Phase += r->Step;
  }
}

// Small windows (P up to kSplineKernelPoints): the second derivatives the run reads are fixed
// combinations of the window's points (the matrix depends on P only), so that a run takes a dot
// product of its kernel row for each segment in place of the solve. The rows hold M[j] / 6 for
// j = 1 .. P - 6 (the segments a run evaluates end at 1 .. P - 6; M[0] is half of M[1]), zero
// beyond point P, over four-float vectors. Past point P the history is zero too: the set-up and
// the flush clear it, and a push writes at most point P.
constexpr int32_t kSplineKernelPoints = 16;
constexpr int kSplineKernelRows = kSplineKernelPoints - 6 + 1;  // j = 0 .. P - 6, row 0 unused
constexpr int kSplineKernelVectors = (kSplineKernelPoints + 1 + 3) / 4;
struct SplineKernel {
  alignas(16) float Row[kSplineKernelRows][4 * kSplineKernelVectors];
  int32_t Vectors;  // four-float vectors holding points 0 .. P
  bool Built;
};
SplineKernel SplineKernels[kSplineKernelPoints - kResampMinPoints + 1];

void SplinePivotsExact(int32_t n);
void SplineWeights(int32_t n, int32_t j, double* weights);

const SplineKernel& SplineKernelBuild(int32_t p);
inline const SplineKernel& SplineKernelFor(int32_t p) {
  const SplineKernel& k = SplineKernels[p - kResampMinPoints];
  return k.Built ? k : SplineKernelBuild(p);
}

[[gnu::noinline]] const SplineKernel& SplineKernelBuild(int32_t p) {
  SplineKernel& k = SplineKernels[p - kResampMinPoints];
  SplinePivotsExact(p);
  std::memset(k.Row, 0, sizeof k.Row);
  for (int32_t j = 1; j <= p - 6; j++) {
    double w[kResampTable] = {};
    SplineWeights(p, j, w);
    for (int32_t i = 0; i <= p; i++) k.Row[j][i] = static_cast<float>(w[i] / 6.0);
  }
  k.Vectors = (p + 1 + 3) / 4;
  k.Built = true;
  return k;
}

// Rows j and j + 1 of the kernel applied to the window (V four-float vectors), each summed in
// four lanes and then across them.
template <int V>
inline void SplineKernelDots(const SplineKernel& k, int32_t j, const float* h, float* m0, float* m1) {
  const float* w0 = k.Row[j];
  const float* w1 = k.Row[j + 1];
  __m128 x = _mm_loadu_ps(h);
  __m128 s0 = _mm_mul_ps(_mm_load_ps(w0), x), s1 = _mm_mul_ps(_mm_load_ps(w1), x);
  for (int v = 1; v < V; v++) {
    x = _mm_loadu_ps(h + 4 * v);
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_load_ps(w0 + 4 * v), x));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_load_ps(w1 + 4 * v), x));
  }
  const __m128 lo = _mm_unpacklo_ps(s0, s1), hi = _mm_unpackhi_ps(s0, s1);  // a0 b0 a1 b1, a2 b2 a3 b3
  const __m128 pairs = _mm_add_ps(lo, hi);                                   // a02 b02 a13 b13
  const __m128 sums = _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs));
  *m0 = _mm_cvtss_f32(sums);
  *m1 = _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, _MM_SHUFFLE(1, 1, 1, 1)));
}

// SplineRun over the kernel, one segment at a time: m0 and m1 are M[i - 1] / 6 and M[i] / 6 of
// the segment ending at i (M[0] is half of M[1]).
template <int Form, int V>
void SplineKernelRun(Resampler* r, const SplineKernel& k, float limit) {
  const float* h = r->History;
  float t = r->Phase;
  while (t < limit) {
    const int32_t i = static_cast<int32_t>(t) + 1;
    float m0, m1;
    SplineKernelDots<V>(k, i - 1, h, &m0, &m1);
    if (i == 1) m0 = 0.5f * m1;
    const float h0 = h[i - 1], h1 = h[i], end = ResampPosition[i], start = ResampPosition[i - 1];
    const float stop = end < limit ? end : limit;
    do {
      const float a = end - t, b = t - start;
      Emit<kResampSpline, Form>(r, b * h1 + a * h0 - ((b - b * b * b) * m1 + (a - a * a * a) * m0));
      t += r->Step;
    } while (t < stop);
  }
  r->Phase = t;
}

// Kernel runs by the window's vector count.
template <int Form>
void SplineKernelRunFor(Resampler* r, int32_t p, float limit) {
  const SplineKernel& k = SplineKernelFor(p);
  switch (k.Vectors) {
    case 3: SplineKernelRun<Form, 3>(r, k, limit); break;
    case 4: SplineKernelRun<Form, 4>(r, k, limit); break;
    default: SplineKernelRun<Form, kSplineKernelVectors>(r, k, limit); break;
  }
}

// The window is full (P + 1 points): the outputs due in it, then the window moves on by P - 7.
template <int Form>
void SplineWindow(Resampler* r) {
  const int32_t p = r->Points;
  float* h = r->History;
  const float limit = static_cast<float>(p - 6);
  if (r->Phase < limit) {  // else no output is due and the window only moves on
    if (p <= kSplineKernelPoints) {
      SplineKernelRunFor<Form>(r, p, limit);
    } else {
      SplineSolve(h, p);
      SplineRun<Form>(r, limit);
    }
  }
  r->Phase -= static_cast<float>(p - 7);
  // The 8 samples kept, read before they are written over.
  const __m128 keep0 = _mm_loadu_ps(h + (p - 7)), keep1 = _mm_loadu_ps(h + (p - 3));
  _mm_storeu_ps(h, keep0);
  _mm_storeu_ps(h + 4, keep1);
  r->Count = 8;
}

template <int Form>
void PushSpline(Resampler* r, float x) {
  r->History[r->Count++] = x;
  if (r->Count >= r->Points + 1) SplineWindow<Form>(r);
}

// n samples of the spline kind: copied into the window, each full window run as a push runs it.
template <int Form>
void PushSplineBlock(Resampler* r, const float* x, int32_t n) {
  const int32_t full = r->Points + 1;
  while (n > 0) {
    int32_t take = full - r->Count;
    if (take > n) take = n;
    float* h = r->History + r->Count;
    for (int32_t i = 0; i < take; i++) h[i] = x[i];
    r->Count += take;
    x += take;
    n -= take;
    if (r->Count >= full) SplineWindow<Form>(r);
  }
}

// ---- the spline's second derivatives as fixed combinations of the window points ----

// Pivots of the system over points 0..n in double (the matrix depends on n only).
double SplineExactPiv[kResampTable];
void SplinePivotsExact(int32_t n) {
  double* piv = SplineExactPiv;
  for (int32_t i = 1; i <= n - 1; i++) {
    double d = 2.0 * (ResampSpacing[i - 1] + ResampSpacing[i]);
    if (i == 1) d += 0.5 * ResampSpacing[0];
    if (i == n - 1) d += 0.5 * ResampSpacing[n - 1];
    piv[i] = i > 1 ? d - 1.0 / piv[i - 1] : d;
  }
}

// Weights of h[0..n] in M[j] (0 <= j <= n; the end values are half their neighbours'), with the
// pivots of n in place: column j of the inverse (the system is symmetric) by forward elimination
// of e_j and back substitution, applied to the second differences.
void SplineWeights(int32_t n, int32_t j, double* weights) {
  const double* piv = SplineExactPiv;
  const double scale = j >= 1 && j <= n - 1 ? 1.0 : 0.5;
  if (j < 1) j = 1;
  if (j > n - 1) j = n - 1;
  double z[kResampTable + 1] = {}, g[kResampTable + 1] = {};
  for (int32_t i = 1; i <= n - 1; i++) z[i] = (i == j ? 1.0 : 0.0) - (i > 1 ? z[i - 1] / piv[i - 1] : 0.0);
  g[n - 1] = z[n - 1] / piv[n - 1];
  for (int32_t i = n - 2; i >= 1; i--) g[i] = (z[i] - g[i + 1]) / piv[i];
  // M = sum g_i 6 (h[i+1] - 2 h[i] + h[i-1]): the weight of h[k].
  for (int32_t k = 0; k <= n; k++) {
    const double w = (k >= 1 && k <= n - 1 ? -2.0 * g[k] : 0.0) + (k >= 2 ? g[k - 1] : 0.0) +
                     (k <= n - 2 ? g[k + 1] : 0.0);
    weights[k] = 6.0 * scale * w;
  }
}

// Block spline: the history is the window of the 2P + 1 newest samples (the first push of a
// stream lands at 2P - 1, every later one is the window's point 2P); the spline is evaluated
// between points P and P + 1. Only M[P] and M[P + 1] are needed, and each is a fixed linear
// combination of the window samples (a row of the system's inverse applied to the second
// differences): the two rows are worked out once per window size, and each push takes two dot
// products in place of a solve.
// The weights fall by a factor of about 3.7 a point away from the evaluation point; those below
// kKernelFloor add nothing a float result can hold (and would be slow denormals), so they are
// zero.
constexpr double kKernelFloor = 1e-10;
// A few window sizes are kept, so that owners of different sizes can take turns sample by
// sample.
struct BlockKernel {
  int32_t Size;   // 2P; 0 = free
  float Row[2][kResampHistory];  // weights of M[P] / 6 and M[P + 1] / 6; zero beyond point 2P
  int32_t First, Last;           // four-float vectors of the rows where either is nonzero
};
constexpr int kBlockKernelSlots = 4;
BlockKernel BlockKernels[kBlockKernelSlots];
int BlockKernelNext;
int BlockKernelLast;

const BlockKernel& BlockKernelBuild(int32_t p);

// The slot of the last lookup answers first: a stream keeps its window size.
inline const BlockKernel& BlockKernelFor(int32_t p) {
  const int32_t n = 2 * p;
  if (BlockKernels[BlockKernelLast].Size == n) return BlockKernels[BlockKernelLast];
  for (int i = 0; i < kBlockKernelSlots; i++)
    if (BlockKernels[i].Size == n) {
      BlockKernelLast = i;
      return BlockKernels[i];
    }
  return BlockKernelBuild(p);
}

[[gnu::noinline]] const BlockKernel& BlockKernelBuild(int32_t p) {
  const int32_t n = 2 * p;
  BlockKernelLast = BlockKernelNext;
  BlockKernel& slot = BlockKernels[BlockKernelNext];
  BlockKernelNext = (BlockKernelNext + 1) % kBlockKernelSlots;
  double kernel[2][kResampTable] = {};
  SplinePivotsExact(n);
  // M[n] is half of M[n - 1] (P = 1: the second row is the end value).
  for (int row = 0; row < 2; row++) SplineWeights(n, p + row, kernel[row]);
  int32_t lo = 0, hi = n;
  while (lo < p && std::fabs(kernel[0][lo]) < kKernelFloor && std::fabs(kernel[1][lo]) < kKernelFloor) lo++;
  while (hi > p + 1 && std::fabs(kernel[0][hi]) < kKernelFloor && std::fabs(kernel[1][hi]) < kKernelFloor) hi--;
  for (int row = 0; row < 2; row++)
    for (int32_t k = 0; k < kResampHistory; k++)
      slot.Row[row][k] = k >= lo && k <= hi ? static_cast<float>(kernel[row][k] / 6.0) : 0.0f;
  slot.First = lo / 4;
  slot.Last = hi / 4;
  slot.Size = n;
  return slot;
}

// One pass over the window in four-float vectors (SSE2 registers) takes both dot products and
// moves the window down by one. The window's vectors are read at the offsets the previous pass
// wrote them, and the newest sample comes in from a register, so that every load is served whole
// by one earlier store. Past point 2P the rows are zero, and so is the history: the set-up and the
// reset clear it, and the pass writes zeros there.
using FloatLanes = __m128;
inline FloatLanes LoadLanes(const float* p) { return _mm_loadu_ps(p); }
inline void StoreLanes(float* p, FloatLanes v) { _mm_storeu_ps(p, v); }
inline FloatLanes EvenLanes(FloatLanes x, FloatLanes y) {
  return _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
}
inline FloatLanes OddLanes(FloatLanes x, FloatLanes y) {
  return _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
}
// Lanes 1-3 of v and lane 0 of next: the vector one float further on.
inline FloatLanes NextLanes(FloatLanes v, FloatLanes next) {
  const FloatLanes joint = _mm_shuffle_ps(v, next, _MM_SHUFFLE(0, 0, 3, 3));  // v3 v3 n0 n0
  return _mm_shuffle_ps(v, joint, _MM_SHUFFLE(2, 0, 2, 1));
}
// v with x in lane 0 or 2 (point 2P is even).
inline FloatLanes WithNewest(FloatLanes v, float x, int32_t lane) {
  const FloatLanes xs = _mm_set_ss(x);
  if (lane == 0) return _mm_move_ss(v, xs);
  return _mm_movelh_ps(v, _mm_move_ss(_mm_movehl_ps(v, v), xs));  // v0 v1 x v3
}

// Window h[0..n) and x at point n: m0 and m1 (M[P] / 6, M[P + 1] / 6) are the rows' dot
// products with it, each summed in four lanes and added pairwise, (s0 + s1) + (s2 + s3);
// afterwards h[0..n) holds points 1..n.
// Last and Lane fix n / 4 and n % 4 for the small windows, so that their passes unroll. Without
// Dots (no output is due) the pass only moves the window.
template <int32_t Last, int32_t Lane, bool Dots>
inline void BlockWindowPass(const BlockKernel* k, float* h, float x, float* m0, float* m1) {
  constexpr int32_t last = Last, lane = Lane;
  FloatLanes cur = LoadLanes(h);
  if (last == 0) cur = WithNewest(cur, x, lane);
  FloatLanes s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
  if constexpr (Dots) {
    s0 = _mm_mul_ps(LoadLanes(k->Row[0]), cur);
    s1 = _mm_mul_ps(LoadLanes(k->Row[1]), cur);
  }
  for (int32_t v = 1; v <= last; v++) {
    FloatLanes next = LoadLanes(h + 4 * v);
    if (v == last) next = WithNewest(next, x, lane);
    StoreLanes(h + 4 * v - 4, NextLanes(cur, next));
    if constexpr (Dots) {
      s0 = _mm_add_ps(s0, _mm_mul_ps(LoadLanes(k->Row[0] + 4 * v), next));
      s1 = _mm_add_ps(s1, _mm_mul_ps(LoadLanes(k->Row[1] + 4 * v), next));
    }
    cur = next;
  }
  StoreLanes(h + 4 * last, NextLanes(cur, _mm_setzero_ps()));
  if constexpr (!Dots) return;
  const FloatLanes pairs = _mm_add_ps(EvenLanes(s0, s1), OddLanes(s0, s1));  // s0 + s1, s2 + s3 of each row
  const FloatLanes sums = _mm_add_ps(EvenLanes(pairs, pairs), OddLanes(pairs, pairs));
  *m0 = _mm_cvtss_f32(sums);
  *m1 = _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, _MM_SHUFFLE(1, 1, 1, 1)));
}

// The window of a larger size moves as one block copy.
void BlockWindowMove(float* h, int32_t n, float x) {
  h[n] = x;
  std::memmove(h, h + 1, static_cast<size_t>(n) * sizeof(float));
  h[n] = 0;
}

// Larger windows (out of line, so that the small windows' push needs no stack frame): the dot
// products over the rows' nonzero vectors only, in two sums a row (the same four-lane sums, added
// pairwise with each other first), then the move as one block copy.
[[gnu::noinline]] void BlockWindowPassLong(const BlockKernel& k, float* h, int32_t n, float x, float* m0,
                                           float* m1) {
  const int32_t last = n / 4, lane = n % 4;
  auto window = [&](int32_t v) {
    const FloatLanes w = LoadLanes(h + 4 * v);
    return v == last ? WithNewest(w, x, lane) : w;
  };
  FloatLanes s0[2] = {_mm_setzero_ps(), _mm_setzero_ps()}, s1[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
  for (int32_t v = k.First; v <= k.Last; v++) {
    const FloatLanes w = window(v);
    s0[v & 1] = _mm_add_ps(s0[v & 1], _mm_mul_ps(LoadLanes(k.Row[0] + 4 * v), w));
    s1[v & 1] = _mm_add_ps(s1[v & 1], _mm_mul_ps(LoadLanes(k.Row[1] + 4 * v), w));
  }
  const FloatLanes r0 = _mm_add_ps(s0[0], s0[1]), r1 = _mm_add_ps(s1[0], s1[1]);
  const FloatLanes pairs = _mm_add_ps(EvenLanes(r0, r1), OddLanes(r0, r1));
  const FloatLanes sums = _mm_add_ps(EvenLanes(pairs, pairs), OddLanes(pairs, pairs));
  *m0 = _mm_cvtss_f32(sums);
  *m1 = _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, _MM_SHUFFLE(1, 1, 1, 1)));
  BlockWindowMove(h, n, x);
}

// Window: 2P for the small windows (their passes unroll; the set-up picks the routine by P), 0 for
// any.
template <int Form, int32_t Window>
void PushBlockSpline(Resampler* r, float x) {
  const int32_t p = Window ? Window / 2 : r->Points, n = 2 * p;
  float* h = r->History;
  if (r->Count == 0) {
    h[n - 1] = x;
    r->Count = 1;
    return;
  }
  if (r->Phase >= 1.0f) {  // no output due: the window only moves
    if constexpr (Window != 0)
      BlockWindowPass<Window / 4, Window % 4, false>(nullptr, h, x, nullptr, nullptr);
    else
      BlockWindowMove(h, n, x);
    r->Phase -= 1.0f;
    return;
  }
  const float h0 = h[p], h1 = p + 1 < n ? h[p + 1] : x;
  const BlockKernel& k = BlockKernelFor(p);
  float m0, m1;
  if constexpr (Window != 0) BlockWindowPass<Window / 4, Window % 4, true>(&k, h, x, &m0, &m1);
  else BlockWindowPassLong(k, h, n, x, &m0, &m1);
  while (r->Phase < 1.0f) {
    const float b = r->Phase, a = 1.0f - b;
    // b - b^3 = a b (1 + b), a - a^3 = a b (1 + a)
    Emit<kResampBlockSpline, Form>(r, b * h1 + a * h0 - a * b * ((1.0f + b) * m1 + (1.0f + a) * m0));
    r->Phase += r->Step;
  }
  r->Phase -= 1.0f;
}

// ---- low-pass: sample-and-hold through the biquad sections of a row designed at the output rate

// The row arithmetic runs with a 64-bit mantissa (long double: x87 even where this file's float
// arithmetic is SSE2).
void LowpassDesign(int32_t rate) {
  SndFpuScope fpu;
  for (ResampRow& row : ResampRows) {
    int32_t n = 0;
    if (row.Threshold < rate) {
      const bool flag = row.Threshold >= kFlagThreshold;
      n = flag ? 3 : 1;
      const long double t = rate * static_cast<long double>(kRowRateUnit) * n;
      long double u;
      if (flag) {
        u = 9.3 / t;
        if (u < 1) {
          u *= row.CutoffHz;
        } else {
          n += static_cast<int32_t>(std::nearbyint(t)) / 2;
          if (n > kResampStages) n = kResampStages;
          u = row.CutoffHz;
        }
      } else {
        u = 1.19 / t;
        u = u < 1 ? u * row.CutoffHz : row.CutoffHz;
      }
      if (!ResampDesignLowpass || !ResampDesignLowpass(2 * n, rate, u * 0.5, kRippleDb, row.Coef))
        n = 0;
    }
    row.Sections = n;
  }
  ResampRowsRate = rate;
}

const ResampRow* LowpassPick(const Resampler* r) {
  int row = -1;
  for (int i = 0; i < kResampRows; i++)
    if (ResampRows[i].Threshold <= r->InRate) {
      row = i;
      break;
    }
  switch (r->RowPolicy) {
    case 1: row = kFirstLowRow; break;
    case 2: if (row > kLastHighRow) row = kLastHighRow; break;
    case 3: row = r->ForcedRow >= 0 && r->ForcedRow < kResampRows ? r->ForcedRow : -1; break;
    default: if (row >= 0 && row < kFirstLowRow) row = kFirstLowRow; break;
  }
  if (row < 0 || ResampRows[row].Sections == 0) return nullptr;
  return &ResampRows[row];
}

// Form is 0 or 2: the low-pass kind has no post filter.
template <int Form>
void PushLowpass(Resampler* r, float x) {
  if (!TwoSampleWindow(r, x)) return;
  if (r->OutRate != ResampRowsRate) LowpassDesign(r->OutRate);
  const ResampRow* row = LowpassPick(r);
  if (!row) {
    LinearRun<Form>(r, 1.0f);
  } else {
    const int32_t n = row->Sections;
    while (r->Phase < 1.0f) {
      double v = r->LpIn = r->History[0];
      for (int32_t s = 0; s < n; s++) {
        const double* c = row->Coef[s];
        float* w = r->LpW[s];
        double w0 = v + c[0] * w[1] + c[1] * w[2];
        if (std::fabs(w0) < kStateFloor) w0 = 0;  // a decaying state never turns denormal
        v = c[2] * w0 + c[3] * w[1] + c[4] * w[2];
        w[2] = w[1];
        w[1] = w[0] = static_cast<float>(w0);
        r->LpY[s] = static_cast<float>(v);
      }
      Emit<kResampLowpass, Form>(r, static_cast<float>(v));
      r->Phase += r->Step;
    }
  }
  TwoSampleAdvance(r);
}

// ---- mode table ----

template <int Form>
constexpr ResampPushFn kKindPush[kResampKinds] = {
    PushLinear<Form>, PushLagrange<Form>, PushSpline<Form>,
    PushLowpass<(Form == kResampInt16 || Form == kResampInt16Filtered) ? kResampInt16 : kResampFloat>,
    PushNearest<Form>, PushBlockSpline<Form, 0>};

// Block spline routines by P for the unrolled windows (P = 1..7); 0: any P.
constexpr int32_t kUnrolledBlockPoints = 7;
template <int Form>
constexpr ResampPushFn kBlockPush[kUnrolledBlockPoints + 1] = {
    PushBlockSpline<Form, 0>, PushBlockSpline<Form, 2>,  PushBlockSpline<Form, 4>,
    PushBlockSpline<Form, 6>, PushBlockSpline<Form, 8>,  PushBlockSpline<Form, 10>,
    PushBlockSpline<Form, 12>, PushBlockSpline<Form, 14>};

template <int Form>
ResampPushFn PushOfForm(int32_t kind, int32_t points) {
  if (kind == kResampBlockSpline && points <= kUnrolledBlockPoints) return kBlockPush<Form>[points];
  return kKindPush<Form>[kind];
}

ResampPushFn PushFor(int32_t mode, int32_t points) {
  const int32_t kind = mode % kResampKinds;
  switch (mode / kResampKinds) {
    case kResampInt16: return PushOfForm<kResampInt16>(kind, points);
    case kResampInt16Filtered: return PushOfForm<kResampInt16Filtered>(kind, points);
    case kResampFloat: return PushOfForm<kResampFloat>(kind, points);
    default: return PushOfForm<kResampFloatFiltered>(kind, points);
  }
}

// Runs the worker of the mode's kind with a flush limit over the zero-padded history.
template <int Form>
void FlushRun(Resampler* r, int32_t kind, float limit) {
  switch (kind) {
    case kResampLinear: LinearRun<Form>(r, limit); break;
    case kResampLagrange: LagrangeRun<Form>(r, limit); break;
    case kResampSpline:
      SplineSolve(r->History, r->Points);
      SplineRun<Form>(r, limit);
      break;
    default: NearestRun<Form>(r, limit); break;
  }
}

void FillTables() {
  for (int i = 0; i < kResampTable; i++) {
    ResampSpacing[i] = 1.0f;
    ResampPosition[i] = static_cast<float>(i);
  }
}

// Points rounded up to a multiple of m (m >= 1).
int32_t RoundUp(int32_t n, int32_t m) {
  const int64_t v = (static_cast<int64_t>(n) + m - 1) / m * m;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// ---- engine ports ----

bool EngineSide(int side) { return side == 0 || side == 1; }
int16_t* EngineRingEnd(int16_t* ring) {
  return ring ? ring + (SndCapacityK + kSndRingSlack) / sizeof(int16_t) : nullptr;
}

int PortSetup(int side, int32_t mode, int16_t* ring, int32_t inRate, int32_t outRate, int32_t points,
              float lpf, int32_t filterKind) {
  if (!EngineSide(side) || mode < 0 || mode >= kResampFirstFloatMode || !ring) return 0;
  Resampler& r = ResampEngine[side];
  if (!ResampSetup(mode, &r, ring, inRate, outRate, points, lpf, filterKind)) return 0;
  r.OutEnd.I16 = EngineRingEnd(ring);
  return 1;
}
void PortPush(int side, float s) {
  if (EngineSide(side) && ResampEngine[side].Push) ResampEngine[side].Push(&ResampEngine[side], s);
}
int16_t* PortWritePos(int side) { return EngineSide(side) ? ResampEngine[side].Out.I16 : nullptr; }
void PortSetWritePos(int side, int16_t* pos) {
  if (EngineSide(side)) ResampEngine[side].Out.I16 = pos;
}
void PortReset(int side, int16_t* ring) {
  if (!EngineSide(side) || !ResampEngine[side].Push) return;
  ResampReset(&ResampEngine[side], ring);
  ResampEngine[side].OutEnd.I16 = EngineRingEnd(ring);
}

}  // namespace

ResampRow ResampRows[kResampRows] = {
    MakeRow(kRowDefaults[0]), MakeRow(kRowDefaults[1]), MakeRow(kRowDefaults[2]),
    MakeRow(kRowDefaults[3]), MakeRow(kRowDefaults[4]), MakeRow(kRowDefaults[5]),
    MakeRow(kRowDefaults[6]), MakeRow(kRowDefaults[7]), MakeRow(kRowDefaults[8]),
    MakeRow(kRowDefaults[9]), MakeRow(kRowDefaults[10])};
int32_t ResampRowsRate = -1;

int ResampSetup(int32_t mode, Resampler* r, void* out, int32_t inRate, int32_t outRate,
                int32_t points, float cutoff, int32_t postKind) {
  if (mode < 0 || mode >= kResampModes || inRate <= 0 || outRate <= 0) return 0;
  const int32_t kind = mode % kResampKinds;
  int32_t p = points;
  if (kind == kResampLinear || kind == kResampLowpass || kind == kResampNearest) {
    p = 1;
  } else {
    FillTables();
    if (kind == kResampBlockSpline) {
      if (p > kResampMaxBlockPoints) p = kResampMaxBlockPoints;
      if (p < 1) p = 1;
    } else {
      if (p < kResampMinPoints) p = kResampMinPoints;
      if (p > kResampMaxPoints) p = kResampMaxPoints;
    }
  }
  r->Points = p;
  r->Window = 2 * p;
  r->Mode = mode;
  r->Push = PushFor(mode, p);
  r->Store = mode < kResampFirstFloatMode ? Store16 : Store32;
  r->InRate = inRate;
  r->OutRate = outRate;
  r->Count = 0;
  r->Out.I16 = static_cast<int16_t*>(out);
  r->OutEnd.I16 = nullptr;
  r->Phase = 0;
  r->Spare = 0;
  r->Cutoff = cutoff;
  r->Step = static_cast<float>(static_cast<double>(inRate) / outRate);
  // The block spline reads its whole window from the first push on.
  std::memset(r->History, 0, sizeof r->History);
  if (kind == kResampLowpass) {
    r->LpIn = 0;
    std::memset(r->LpW, 0, sizeof r->LpW);
    std::memset(r->LpY, 0, sizeof r->LpY);
  }
  if (ResampPostPorts.Set) ResampPostPorts.Set(&r->Post, 0, postKind);
  r->K044 = kOwnerConstant;
  double w = cutoff * static_cast<double>(inRate) * kTwoPi / outRate;
  r->Decay = static_cast<float>(std::exp(-w / outRate));
  if (w > 1.5) w = 1.5;
  r->W = static_cast<float>(w);
  return 1;
}

void ResampReset(Resampler* r, void* out) {
  r->Out.I16 = static_cast<int16_t*>(out);
  std::memset(r->History, 0, sizeof r->History);
  r->Count = 0;
  r->Phase = 0;
  r->Spare = 0;
  if (ResampPostPorts.Reset) ResampPostPorts.Reset(&r->Post, 0);
}

void ResampFlush(Resampler* r) {
  if (r->Count == 0 || !r->Push) return;
  const int32_t kind = r->Mode % kResampKinds, form = r->Mode / kResampKinds;
  if (kind == kResampLowpass || kind == kResampBlockSpline) {
    // Zeros pushed until the last sample has passed the evaluation point.
    const int32_t zeros = kind == kResampLowpass ? 1 : r->Points;
    for (int32_t i = 0; i < zeros; i++) r->Push(r, 0.0f);
  } else {
    const int32_t count = r->Count;
    std::memset(r->History + count, 0, static_cast<size_t>(kResampTable - count) * sizeof(float));
    const float limit = static_cast<float>(count + (kind == kResampLagrange || kind == kResampSpline ? 2 : 1));
    switch (form) {
      case kResampInt16: FlushRun<kResampInt16>(r, kind, limit); break;
      case kResampInt16Filtered: FlushRun<kResampInt16Filtered>(r, kind, limit); break;
      case kResampFloat: FlushRun<kResampFloat>(r, kind, limit); break;
      default: FlushRun<kResampFloatFiltered>(r, kind, limit); break;
    }
  }
  r->Count = 0;
}

void ResampInitTables(int32_t cutoff) {
  FillTables();
  if (cutoff == 0) return;
  const float c = static_cast<float>(cutoff < 0 ? kDefaultLowCutoff : cutoff);
  for (int i = kFirstLowRow; i < kResampRows; i++) ResampRows[i].CutoffHz = c;
  ResampRowsRate = -1;
}

int32_t ResampChoosePoints(int32_t n, int32_t m) {
  if (m < 1) m = 1;
  const int32_t up = RoundUp(n, m);
  if (n == 10) return up;
  // The spline kind advances by P - 7 samples a run: P - 6 a multiple of 7 keeps the runs aligned.
  int32_t i = up;
  while (i < kResampMaxPoints && !((i - 6) % 7 == 0 && i % m == 0)) i++;
  return i < kResampMaxPoints ? i : up;
}

void ResampInstallPorts() {
  SndResamplers.Setup = PortSetup;
  SndResamplers.Push = PortPush;
  SndResamplers.WritePos = PortWritePos;
  SndResamplers.SetWritePos = PortSetWritePos;
  SndResamplers.Reset = PortReset;
  SndResamplers.ChoosePoints = ResampChoosePoints;
}

int32_t ResampPushesFor(const Resampler* r, int32_t want) {
  if (!r->Push || r->Mode % kResampKinds != kResampSpline || want <= 0) return 0;
  const int32_t p = r->Points;
  const float limit = static_cast<float>(p - 6), move = static_cast<float>(p - 7);
  float t = r->Phase;
  if (!(t == t)) return 0;
  // The push that fills the window, then P - 7 more for each later window.
  int64_t pushes = p + 1 - r->Count;
  int32_t due = 0;
  for (;;) {
    while (t < limit) {
      due++;
      t += r->Step;
    }
    if (due >= want) break;
    t -= move;
    pushes += p - 7;
    if (pushes > INT32_MAX / 2) return 0;
  }
  return static_cast<int32_t>(pushes);
}

void ResampPushBlock(Resampler* r, const float* x, int32_t n) {
  if (r->Mode % kResampKinds == kResampSpline) {
    switch (r->Mode / kResampKinds) {
      case kResampInt16: PushSplineBlock<kResampInt16>(r, x, n); return;
      case kResampInt16Filtered: PushSplineBlock<kResampInt16Filtered>(r, x, n); return;
      case kResampFloat: PushSplineBlock<kResampFloat>(r, x, n); return;
      default: PushSplineBlock<kResampFloatFiltered>(r, x, n); return;
    }
  }
  for (int32_t i = 0; i < n; i++) r->Push(r, x[i]);
}
