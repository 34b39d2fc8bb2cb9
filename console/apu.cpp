// APU timing, mixer and output (see apu.h): the rates and what derives from them, reset, the
// catch-up render that runs the channels ahead to each register write, the mix of one APU
// sample (channel filters, DC blocker, post filter, sine shaper, final filter, level control),
// the expansion mix at the output rate, and the block render (direct, or converted to the
// output rate in high quality).
#include "console/apu.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/nes_exp.h"
#include "console/nsf.h"
#include "engine/cfg.h"
#include "korvel/fpu.h"
#include "korvel/types.h"

ApuState Apu;
uint32_t ApuModeFlags;

namespace {

constexpr double kNtscCpuClock = 1789772.5;
constexpr int32_t kHighQualityRate = 44000;
constexpr int32_t kBufferDivisor = 15;     // catch-up buffers: R / 15 samples
constexpr int32_t kBufferSlack = 512;
constexpr int32_t kConvMinCapacity = 64;
constexpr int32_t kDecayRate = 111860;     // K8 = 256 R / 111,860
constexpr int32_t kStartDelayCycles = 122;  // L = 122 R / E
constexpr double kOnPitchTolerance = 0.001;  // R within 0.1 % of E / 16: the FIR squares keep pitch
constexpr int32_t kSquareKind = 23, kExpansionKind = 0;
constexpr int32_t kLevelFull = 256, kLevelClips = 3, kLevelMax = 32767;
constexpr int32_t kExpansionGain = 134;
constexpr float kShaperSpan = 32767.0f, kShaperScale = 20860.12f;
constexpr float kHalfPi = 1.5707963267948966f;
constexpr int32_t kDcScale = 2048;
constexpr int32_t kPostFirst = 0;  // element of the song type's resampling filter settings

inline int32_t RoundD(double x) {
  if (!(x < 2147483647.0)) return x > 0 ? 2147483647 : 0;
  if (x <= -2147483647.0) return -2147483647;
  const int32_t r = static_cast<int32_t>(x);
  const double f = x - r;
  return r + static_cast<int32_t>(f >= 0.5) - static_cast<int32_t>(f <= -0.5);
}
inline int32_t RoundF(float x) {
  // Without branches: the fraction is as good as random, a branch on it mostly mispredicted.
  const int32_t r = static_cast<int32_t>(x);
  const float f = x - static_cast<float>(r);
  return r + static_cast<int32_t>(f >= 0.5f) - static_cast<int32_t>(f <= -0.5f);
}
inline int16_t Clip16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

bool OffPitch() {
  const double ideal = Apu.CpuClock / 16.0;
  return std::fabs(Apu.RateD - ideal) > kOnPitchTolerance * ideal;
}

void SelectSquares() { Apu.Average = (ApuModeFlags & kApuModeAverage) || OffPitch(); }

int16_t ApuLevelControl(ApuLevel* l, int32_t r) {
  int32_t g = l->Gain;
  int32_t v = g < kLevelFull ? (g * r) >> 8 : r;
  bool clipped = false;
  while (v < -kLevelMax || v > kLevelMax) {
    clipped = true;
    if (l->Clips < kLevelClips) {
      g -= 2;
      l->Clips++;
      v = v < 0 ? -kLevelMax : kLevelMax;
      break;
    }
    g -= 1;
    v = (g * r) >> 8;
  }
  if (!clipped && l->Clips > 0) l->Clips--;
  if (g < kLevelFull) g++;
  l->Gain = g;
  return static_cast<int16_t>(v);
}

// The post filter from the first element of the song type's resampling filter settings: the
// lowering set (HL) before the conversion, the raising set (LH) after it.
void SetupPostFilter() {
  const SndSettings& s = SndSettingsLive;
  const bool before = (Apu.PostMode & 0x7F) == 1;
  const int hl = before ? 0 : 1;
  const double rate = before ? Apu.RateD : Apu.OutputRate;
  const double base = before ? Apu.OutputRate / 2.0 : Apu.RateD / 2.0;
  float cutoff = s.ir_cutoff[hl][kPostFirst];
  float ripple = std::fabs(s.iir_rip[hl][kPostFirst]);
  int32_t type = s.ir_type[hl][kPostFirst];
  const int32_t iirOrder = s.iir_order[hl][kPostFirst];
  int32_t order = type >= kPostButterworth ? iirOrder : s.fir_order[hl][kPostFirst];
  if (type >= kPostButterworth && iirOrder == 2) {
    ripple = 0.05f;
    cutoff = 0.3f;
    type = kPostButterworth;
  }
  if (cutoff == 0) type = kPostNone;
  PostFiltSetup(&Apu.Post, rate, base, cutoff, ripple, type, order, s.fir_att[hl][kPostFirst]);
}

// The channels and the mix of n APU samples (n <= kMixBlock), stage by stage over the block:
// each generator's run, then its filter, the sum with the DC blocker, the post filter, the sine
// shaper, and the final filter with the level control. The generators share nothing that one
// changes and another reads within a block, so this gives what one sample at a time gives, and
// the short loops let the processor overlap the samples' independent work.
constexpr int32_t kMixBlock = 256;
constexpr double kPostTiny = 1e-7;   // the post filter's stand-in for a zero input
constexpr int32_t kPostWave = 5;     // most sections stepped together, each a sample behind the last

// The channels' filter kind, (3 p + 5 x) / 8 with p the previous input, and the final filter's
// usual kind, (x + p) / 2: run in line over a block, as the filter bank's routines run them.
constexpr int32_t kHalfKind = 1;

void FilterBlock(OutputFilter* f, int32_t* y, int32_t n) {
  if (f->Float || (f->Kind != kSquareKind && f->Kind != kHalfKind)) {
    for (int32_t i = 0; i < n; i++) y[i] = FiltRun(f, y[i]);
    return;
  }
  if (n <= 0) return;
  // From the end back, so that each sample still finds the input before it (and the loop runs
  // in vectors).
  const int32_t first = f->Hist.I[0], last = y[n - 1];
  if (f->Kind == kSquareKind) {
    for (int32_t i = n - 1; i > 0; i--) y[i] = (3 * y[i - 1] + 5 * y[i]) / 8;
    y[0] = (3 * first + 5 * y[0]) / 8;
  } else {
    for (int32_t i = n - 1; i > 0; i--) y[i] = (y[i] + y[i - 1]) / 2;
    y[0] = (y[0] + first) / 2;
  }
  f->Hist.I[0] = last;
}

template <class Gen>
void RunChannel(OutputFilter* f, int32_t* y, int32_t n, Gen gen) {
  for (int32_t i = 0; i < n; i++) y[i] = gen();
  FilterBlock(f, y, n);
}

// The sine shaper's curve, remembered for the inputs within 16 bits (a sine per sample would
// cost more than the rest of the mix). The sine of the 32-bit build's library runs on the x87
// unit, whose precision and rounding differ between the catch-up and the block render: a memo
// holds the values of one control word and one curve, and two of them serve both.
constexpr int32_t kShaperMemoHalf = 32768;
constexpr int32_t kShaperUnknown = INT32_MIN;
struct ShaperMemo {
  uint32_t Word;
  float T, G;
  bool Valid;
  int32_t V[2 * kShaperMemoHalf];
};
ShaperMemo ShaperMemos[2];
int32_t ShaperMemoLast;

inline int32_t ShaperCurve(int32_t v, float st, float sg) {
  return RoundF(std::sin(static_cast<float>(v) / st) * kHalfPi * sg);
}

ShaperMemo* ShaperMemoFor(float st, float sg) {
  const uint32_t word = FpuGetControl() & kFpuPrecisionRounding;
  for (int32_t k = 0; k < 2; k++) {
    ShaperMemo& m = ShaperMemos[k];
    if (m.Valid && m.Word == word && m.T == st && m.G == sg) {
      ShaperMemoLast = k;
      return &m;
    }
  }
  ShaperMemoLast ^= 1;
  ShaperMemo& m = ShaperMemos[ShaperMemoLast];
  std::fill(std::begin(m.V), std::end(m.V), kShaperUnknown);
  m.Word = word;
  m.T = st;
  m.G = sg;
  m.Valid = true;
  return &m;
}

void ShaperBlock(int32_t* out, int32_t n, float st, float sg) {
  int32_t* memo = ShaperMemoFor(st, sg)->V;
  for (int32_t i = 0; i < n; i++) {
    const int32_t v = out[i];
    if (v < -kShaperMemoHalf || v >= kShaperMemoHalf) {
      out[i] = ShaperCurve(v, st, sg);
      continue;
    }
    int32_t& m = memo[v + kShaperMemoHalf];
    if (m == kShaperUnknown) m = ShaperCurve(v, st, sg);
    out[i] = m;
  }
}

// One biquad section as the post filter runs it (the same operations in the same order).
inline double PostSection(const double* c, const double* d, double& w0, double& w1, double in) {
  const double next = in + (c[0] * w0 + c[1] * w1);
  const double y = c[2] * in + (d[0] * w0 + d[1] * w1);
  w1 = w0;
  w0 = next;
  return y;
}

// Steps sections g .. g + M - 1 over a block in place: in step j section k takes sample j - k,
// so the M recurrences run side by side instead of each waiting for the one before it.
template <int M>
void PostWave(PostFilter* pf, int32_t g, double* x, int32_t n) {
  double w0[M], w1[M];
  for (int32_t k = 0; k < M; k++) w0[k] = pf->W[g + k][0], w1[k] = pf->W[g + k][1];
  auto at = [&](int32_t j, int32_t k) {
    x[j - k] = PostSection(pf->C[g + k], pf->D[g + k], w0[k], w1[k], x[j - k]);
  };
  // Ramp in, the full wave, ramp out.
  const int32_t full = M - 1 < n ? M - 1 : n;
  for (int32_t j = 0; j < full; j++)
    for (int32_t k = 0; k <= j; k++) at(j, k);
  for (int32_t j = full; j < n; j++)
    for (int32_t k = 0; k < M; k++) at(j, k);
  for (int32_t j = n > full ? n : full; j < n + M - 1; j++)
    for (int32_t k = j - n + 1; k < M; k++)
      if (j - k >= 0) at(j, k);
  for (int32_t k = 0; k < M; k++) pf->W[g + k][0] = w0[k], pf->W[g + k][1] = w1[k];
}

#if defined(__SSE2__)
// Sections g .. g + L - 1 as PostWave runs them, two sections to a vector: pair q holds sections
// 2q and 2q + 1 (a section of zeros pads an odd group), each lane doing the scalar section's
// operations in the same order. The ramps in and out, where only some sections have a sample,
// step section by section in place; in the full steps the sections' outputs stay in the
// vectors, each lane taking the output of the section before it from the step before.
#if defined(__x86_64__)
constexpr int32_t kPostLanesMost = 8;  // sections in one vector wave: 12 of 16 registers hold state
#else
constexpr int32_t kPostLanesMost = 4;  // 8 registers
#endif

template <int Q>
void PostPairs(PostFilter* pf, int32_t g, int32_t len, double* x, int32_t n) {
  alignas(16) double w0[2 * Q] = {}, w1[2 * Q] = {}, c[5][2 * Q] = {}, y[2 * Q] = {};
  for (int32_t k = 0; k < len; k++) {
    w0[k] = pf->W[g + k][0], w1[k] = pf->W[g + k][1];
    c[0][k] = pf->C[g + k][0], c[1][k] = pf->C[g + k][1], c[2][k] = pf->C[g + k][2];
    c[3][k] = pf->D[g + k][0], c[4][k] = pf->D[g + k][1];
  }
  auto at = [&](int32_t j, int32_t k) {
    const double cs[3] = {c[0][k], c[1][k], c[2][k]}, ds[2] = {c[3][k], c[4][k]};
    x[j - k] = PostSection(cs, ds, w0[k], w1[k], x[j - k]);
  };
  const int32_t first = len - 1;  // the first step in which every section has a sample
  for (int32_t j = 0; j < first; j++)
    for (int32_t k = 0; k <= j; k++) at(j, k);
  // The outputs of the step before the first full one, for the sections that feed another.
  for (int32_t k = 0; k + 1 < len; k++) y[k] = x[first - 1 - k];
  __m128d vw0[Q], vw1[Q], vy[Q];
  for (int q = 0; q < Q; q++) {
    vw0[q] = _mm_load_pd(w0 + 2 * q), vw1[q] = _mm_load_pd(w1 + 2 * q), vy[q] = _mm_load_pd(y + 2 * q);
  }
  const int32_t lastLane = (len - 1) & 1, lastPair = (len - 1) >> 1;
  for (int32_t j = first; j < n; j++) {
    __m128d in[Q];
    in[0] = _mm_shuffle_pd(_mm_set_sd(x[j]), vy[0], 0);
    for (int q = 1; q < Q; q++) in[q] = _mm_shuffle_pd(vy[q - 1], vy[q], 1);
    for (int q = 0; q < Q; q++) {
      const __m128d a0 = _mm_load_pd(c[0] + 2 * q), a1 = _mm_load_pd(c[1] + 2 * q);
      const __m128d b0 = _mm_load_pd(c[2] + 2 * q), d0 = _mm_load_pd(c[3] + 2 * q), d1 = _mm_load_pd(c[4] + 2 * q);
      const __m128d next = _mm_add_pd(in[q], _mm_add_pd(_mm_mul_pd(a0, vw0[q]), _mm_mul_pd(a1, vw1[q])));
      vy[q] = _mm_add_pd(_mm_mul_pd(b0, in[q]), _mm_add_pd(_mm_mul_pd(d0, vw0[q]), _mm_mul_pd(d1, vw1[q])));
      vw1[q] = vw0[q];
      vw0[q] = next;
    }
    x[j - first] = lastLane ? _mm_cvtsd_f64(_mm_unpackhi_pd(vy[lastPair], vy[lastPair])) : _mm_cvtsd_f64(vy[lastPair]);
  }
  for (int q = 0; q < Q; q++) {
    _mm_store_pd(w0 + 2 * q, vw0[q]), _mm_store_pd(w1 + 2 * q, vw1[q]), _mm_store_pd(y + 2 * q, vy[q]);
  }
  // Back in place for the ramp out: each section's latest output where the next one reads it.
  for (int32_t k = 0; k + 1 < len; k++) x[n - 1 - k] = y[k];
  for (int32_t j = n; j < n + first; j++)
    for (int32_t k = j - n + 1; k < len; k++) at(j, k);
  for (int32_t k = 0; k < len; k++) pf->W[g + k][0] = w0[k], pf->W[g + k][1] = w1[k];
}

// The cascade in vector waves of near-equal size; false when the block is too short for them.
bool PostCascadePairs(PostFilter* pf, double* x, int32_t n) {
  const int32_t sections = pf->Sections;
  const int32_t waves = (sections + kPostLanesMost - 1) / kPostLanesMost;
  if (n < kPostLanesMost) return false;
  for (int32_t g = 0, left = sections, v = waves; v > 0; v--) {
    const int32_t len = (left + v - 1) / v;
    switch ((len + 1) / 2) {
      case 1: PostPairs<1>(pf, g, len, x, n); break;
      case 2: PostPairs<2>(pf, g, len, x, n); break;
#if defined(__x86_64__)
      case 3: PostPairs<3>(pf, g, len, x, n); break;
      default: PostPairs<4>(pf, g, len, x, n); break;
#else
      default: PostPairs<2>(pf, g, len, x, n); break;
#endif
    }
    g += len;
    left -= len;
  }
  return true;
}
#endif

// The post filter's IIR cascade over a block, in place, in waves of at most kPostWave sections
// of near-equal size (a lone section would wait on its own recurrence).
void PostCascadeBlock(PostFilter* pf, double* x, int32_t n) {
  for (int32_t i = 0; i < n; i++) x[i] = x[i] == 0 ? kPostTiny : x[i];
  pf->StageIn = x[n - 1];
#if defined(__SSE2__)
  if (PostCascadePairs(pf, x, n)) {
    if (pf->Sections > 0) pf->SecY[pf->Sections - 1] = x[n - 1];
    return;
  }
#endif
  const int32_t sections = pf->Sections;
  const int32_t waves = (sections + kPostWave - 1) / kPostWave;
  for (int32_t g = 0, left = sections, v = waves; v > 0; v--) {
    const int32_t m = (left + v - 1) / v;
    switch (m) {
      case 1: PostWave<1>(pf, g, x, n); break;
      case 2: PostWave<2>(pf, g, x, n); break;
      case 3: PostWave<3>(pf, g, x, n); break;
      case 4: PostWave<4>(pf, g, x, n); break;
      default: PostWave<5>(pf, g, x, n); break;
    }
    g += m;
    left -= m;
  }
  if (sections > 0) pf->SecY[sections - 1] = x[n - 1];
}

void PostFilterBlock(int32_t* r, int32_t n) {
  double x[kMixBlock];
  PostFilter* pf = &Apu.Post;
  const bool cascade = (pf->Type == kPostButterworth || pf->Type == kPostChebyshev) && pf->Sections > 0;
  if (!cascade) {
    for (int32_t i = 0; i < n; i++) r[i] = RoundD(PostFiltRun(pf, r[i]));
    return;
  }
  for (int32_t i = 0; i < n; i++) x[i] = r[i];
  PostCascadeBlock(pf, x, n);
  for (int32_t i = 0; i < n; i++) r[i] = RoundD(x[i]);
}

void MixBlock(int32_t* out, int32_t n) {
  int32_t s1[kMixBlock], s2[kMixBlock], t[kMixBlock], nz[kMixBlock], d[kMixBlock];
  OutputFilter* f = Apu.ChanFilter;
  if (Apu.Average) {
    RunChannel(&f[0], s1, n, [] { return ApuSquareAverage(&Apu.Sq[0]); });
    RunChannel(&f[1], s2, n, [] { return ApuSquareAverage(&Apu.Sq[1]); });
  } else {
    ApuSquareFirBlock(&Apu.Sq[0], 0, s1, n);
    FilterBlock(&f[0], s1, n);
    ApuSquareFirBlock(&Apu.Sq[1], 1, s2, n);
    FilterBlock(&f[1], s2, n);
  }
  if (ApuModeFlags & kApuModeGain) {
    for (int32_t i = 0; i < n; i++) {
      s1[i] += (s1[i] >> 2) + (s1[i] >> 3);
      s2[i] += (s2[i] >> 2) + (s2[i] >> 3);
    }
  }
  ApuTriangleBlock(t, n);
  FilterBlock(&f[2], t, n);
  ApuNoiseBlock(nz, n);
  for (int32_t i = 0; i < n; i++) {
    const int32_t v = nz[i] * 48;
    nz[i] = v - (v >> 5);
  }
  FilterBlock(&f[3], nz, n);
  ApuDmcBlock(d, n);
  FilterBlock(&f[4], d, n);
  // The sum (each enabled channel's mask all ones), the DC blocker's recurrence on its own, and
  // the scaling: the first and the last run in vectors.
  const uint8_t* en = Apu.Enable;
  const int32_t m0 = -static_cast<int32_t>(en[0] != 0), m1 = -static_cast<int32_t>(en[1] != 0);
  const int32_t m2 = -static_cast<int32_t>(en[2] != 0), m3 = -static_cast<int32_t>(en[3] != 0);
  const int32_t m4 = -static_cast<int32_t>(en[4] != 0);
  for (int32_t i = 0; i < n; i++) {
    const int32_t di = d[i];
    out[i] = (t[i] & m2) + ((di * 2 + (di >> 3) + (di >> 4) + ((di >> 5) - (di >> 2))) & m4) + (s1[i] & m0) +
             (s2[i] & m1) + (nz[i] & m3);
  }
  // DC blocker; a coefficient of 0 (the setting off) passes the sum.
  const int32_t dcq = Apu.Effects.DcCoefQ;
  int32_t dcIn = Apu.DcIn, dcOut = Apu.DcOut;
  if (dcq) {
    for (int32_t i = 0; i < n; i++) {
      const int32_t sum = out[i];
      const int32_t y = static_cast<int32_t>(
          (static_cast<int64_t>(sum - dcIn) * kDcScale + static_cast<int64_t>(dcq) * dcOut) / kDcScale);
      dcIn = sum;
      dcOut = y;
      out[i] = y;
    }
  } else if (n > 0) {
    dcIn = dcOut = out[n - 1];
  }
  Apu.DcIn = dcIn;
  Apu.DcOut = dcOut;
  for (int32_t i = 0; i < n; i++) out[i] = (out[i] * 4 - (out[i] >> 2)) / 3;
  if (Apu.PostMode == 1) PostFilterBlock(out, n);
  const float st = Apu.Effects.ShaperT, sg = Apu.Effects.ShaperG;
  if (st != 0) ShaperBlock(out, n, st, sg);
  FilterBlock(&Apu.Final, out, n);
  for (int32_t i = 0; i < n; i++) out[i] = ApuLevelControl(&Apu.Level, out[i]);
}

// Mixes count APU samples into out in blocks.
template <class T>
void MixInto(T* out, int64_t count) {
  int32_t buf[kMixBlock];
  while (count > 0) {
    const int32_t n = count < kMixBlock ? static_cast<int32_t>(count) : kMixBlock;
    MixBlock(buf, n);
    for (int32_t i = 0; i < n; i++) out[i] = static_cast<T>(buf[i]);
    out += n;
    count -= n;
  }
}

void CatchUp() {
  const double n = static_cast<double>(NsfCpuTakeCycles(1));
  auto due = [n](float* countdown, float per) {
    double a = *countdown - n;
    int64_t k = 0;
    if (a < 0 && per > 0) {
      k = static_cast<int64_t>(std::ceil(-a / per));
      a += static_cast<double>(k) * per;
      if (a < 0) a += per, k++;
    }
    *countdown = static_cast<float>(a);
    return k;
  };
  const int64_t m = Apu.Capacity;
  const int64_t k = due(&Apu.CountdownA, Apu.CatchPerSample);
  if (k > 0 && !Apu.FullA) {
    if (Apu.CountA + k < m) {
      MixInto(Apu.BufA + Apu.CountA, k);
      Apu.CountA += static_cast<int32_t>(k);
    } else {
      Apu.FullA = 1;
    }
  }
  const int64_t kb = due(&Apu.CountdownB, Apu.CatchPerOutput);
  if (kb > 0 && Apu.ExpansionMix && !Apu.FullB) {
    if (Apu.CountB + kb < m) {
      int16_t* at = Apu.BufB + Apu.CountB;
      for (int64_t i = 0; i < kb; i++) at[i] = ApuMixExpansion(0);
      Apu.CountB += static_cast<int32_t>(kb);
    } else {
      Apu.FullB = 1;
    }
  }
}

// Takes up to count samples from the front of a catch-up buffer; the rest moves down.
int32_t TakeFront(int16_t* buf, int32_t* held, int32_t* full, int16_t* out, int32_t count) {
  const int32_t n = count < *held ? count : *held;
  if (n > 0) {
    std::memcpy(out, buf, sizeof(int16_t) * static_cast<size_t>(n));
    std::memmove(buf, buf + n, sizeof(int16_t) * static_cast<size_t>(*held - n));
    *held -= n;
  }
  if (*held < Apu.Capacity) *full = 0;
  return n;
}

void RenderDirect(int16_t* out, int32_t count) {
  const int32_t n = TakeFront(Apu.BufA, &Apu.CountA, &Apu.FullA, out, count);
  MixInto(out + n, count - n);
}

// Converts buffer A and then freshly mixed samples to the output rate. The converter writes into
// a buffer of output rate / 15 samples: pushes stop while one more could overflow it, and what
// it holds beyond the block stays for the next one, so blocks of any length fit.
void RenderConverted(int16_t* out, int32_t count) {
  int16_t* const buf = Apu.ConvBuf;
  int32_t& have = Apu.ConvHeld;
  int32_t done = 0;
  auto take = [&] {
    const int32_t k = have < count - done ? have : count - done;
    std::memcpy(out + done, buf, sizeof(int16_t) * static_cast<size_t>(k));
    std::memmove(buf, buf + k, sizeof(int16_t) * static_cast<size_t>(have - k));
    have -= k;
    done += k;
  };
  auto fits = [&] { return (Apu.Conv.Out.I16 - buf) + Apu.ConvPerPush <= Apu.ConvCapacity; };
  take();
  int32_t used = 0;
  while (used < Apu.CountA) {
    Apu.Conv.Out.I16 = buf + have;
    if (!fits()) {
      take();
      Apu.Conv.Out.I16 = buf + have;
      if (!fits()) break;  // the block is full: the rest of buffer A waits for the next one
    }
    while (used < Apu.CountA && fits()) ResampPush(&Apu.Conv, Apu.BufA[used++]);
    have = static_cast<int32_t>(Apu.Conv.Out.I16 - buf);
  }
  std::memmove(Apu.BufA, Apu.BufA + used, sizeof(int16_t) * static_cast<size_t>(Apu.CountA - used));
  Apu.CountA -= used;
  if (Apu.CountA < Apu.Capacity) Apu.FullA = 0;
  take();
  while (done < count) {
    Apu.Conv.Out.I16 = buf + have;
    // Mixed a block at a time, of the pushes the one-at-a-time loop would surely make as well.
    // The spline converter writes output only at the push that fills its window (P + 1 held
    // samples; then P - 7 more fill it again), at most (P - 6 - phase) / step + 1 samples each
    // time; between those pushes whether another is due cannot change.
    const Resampler& cv = Apu.Conv;
    const int32_t refill = cv.Points - 7, per = Apu.ConvPerPush;
    for (;;) {
      const int32_t held = static_cast<int32_t>(cv.Out.I16 - buf);
      if (!(held < count - done && fits())) break;
      int32_t m = cv.Points + 1 - cv.Count;
      if (m < 1) m = 1;
      if (refill > 0 && cv.Step > 0) {
        const float low = cv.Phase < 0 ? cv.Phase : 0;
        const int32_t most = static_cast<int32_t>((static_cast<float>(cv.Points - 6) - low) / cv.Step) + 2;
        for (int32_t after = held + most;
             m + refill <= kMixBlock && after < count - done && after + per <= Apu.ConvCapacity; after += most)
          m += refill;
      }
      if (m > kMixBlock) m = kMixBlock;
      int32_t mixed[kMixBlock];
      MixBlock(mixed, m);
      for (int32_t i = 0; i < m; i++) ResampPush(&Apu.Conv, static_cast<float>(mixed[i]));
    }
    have = static_cast<int32_t>(Apu.Conv.Out.I16 - buf);
    take();
  }
}

void AddExpansion(int16_t* out, int32_t count) {
  int16_t* b = Apu.BufB;
  const int32_t n = count < Apu.CountB ? count : Apu.CountB;
  for (int32_t i = 0; i < n; i++) out[i] = Clip16(out[i] + b[i]);
  std::memmove(b, b + n, sizeof(int16_t) * static_cast<size_t>(Apu.CountB - n));
  Apu.CountB -= n;
  if (Apu.CountB < Apu.Capacity) Apu.FullB = 0;
  // Without chips the expansion path adds nothing, unless its level control still recovers.
  if (!Apu.ExpansionMix && Apu.ExpLevel.Gain == kLevelFull) return;
  for (int32_t i = n; i < count; i++) out[i] = ApuMixExpansion(out[i]);
}

}  // namespace

bool ApuInit(double clockRate, int32_t rate) {
  ApuFreeBuffers();
  if (!(clockRate >= 1.0) || clockRate > 1e7 || rate <= 0) return false;
  const int32_t r = static_cast<int32_t>(clockRate);
  Apu.HighQuality = rate >= kHighQualityRate;
  Apu.PostMode = Apu.HighQuality ? (rate < clockRate ? 1 : 2) : 0;
  if (ApuModeFlags & kApuModePostOff) Apu.PostMode |= 0x80;
  // E is the CPU clock whatever the APU rate; the song start sets the NTSC or PAL one.
  const double e = MasterClock[kSongNsf] > 0 ? MasterClock[kSongNsf] * 0.5 : kNtscCpuClock;
  ApuSetTiming(r, rate, e);

  const int32_t m = r / kBufferDivisor > 0 ? r / kBufferDivisor : 1;
  Apu.Capacity = m;
  Apu.BufA = static_cast<int16_t*>(std::calloc(static_cast<size_t>(m + kBufferSlack), sizeof(int16_t)));
  Apu.BufB = static_cast<int16_t*>(std::calloc(static_cast<size_t>(m + kBufferSlack), sizeof(int16_t)));
  bool ok = Apu.BufA && Apu.BufB;
  if (ok && Apu.HighQuality) {
    Apu.ConvPerPush = rate / r + 2;
    int32_t cap = rate / kBufferDivisor;
    if (cap < kConvMinCapacity + 2 * Apu.ConvPerPush) cap = kConvMinCapacity + 2 * Apu.ConvPerPush;
    Apu.ConvCapacity = cap;
    Apu.ConvBuf = static_cast<int16_t*>(std::calloc(static_cast<size_t>(cap), sizeof(int16_t)));
    int32_t points = SPlineFrames > kResampMinPoints ? SPlineFrames : kResampMinPoints;
    points = ResampChoosePoints(points, 1);
    ok = Apu.ConvBuf && ResampSetup(kResampSpline, &Apu.Conv, Apu.ConvBuf, r, rate, points, 1.0f, 0);
    Apu.Conv.OutEnd.I16 = Apu.ConvBuf + cap;
  }
  if (!ok) {
    ApuFreeBuffers();
    return false;
  }
  Apu.Level = Apu.ExpLevel = {kLevelFull, 0};
  for (uint8_t& e6 : Apu.Enable) e6 = 1;
  ApuBuildTables();
  if (Apu.HighQuality) SetupPostFilter();
  FiltSet(&Apu.Final, 0, Apu.Effects.FinalKind, 0);
  ApuReset();
  Apu.ExpansionMix = nullptr;
  return true;
}

void ApuSetTiming(int32_t apuRate, int32_t outputRate, double cpuClock) {
  if (apuRate <= 0 || outputRate <= 0 || !(cpuClock > 0)) return;
  Apu.Rate = apuRate;
  Apu.RateD = apuRate;
  Apu.OutputRate = outputRate;
  Apu.CpuClock = cpuClock;
  const double r = apuRate, e = cpuClock;
  Apu.FrameLength = apuRate / 60;
  // Off pitch the counters keep their fractions: whole cycles would put the triangle, noise and
  // DMC a few per cent off.
  const bool exact = OffPitch();
  Apu.CyclesPerSample = exact ? e / r : std::trunc(e / r);
  Apu.CyclesPer3 = exact ? 3 * e / r : std::trunc(3 * e / r);
  const double q = std::trunc(e * 1048576.0 / r);
  Apu.CyclesQ = q > 2147483647.0 ? 2147483647 : static_cast<int32_t>(q);
  Apu.CyclesPerOutput = e / outputRate;
  Apu.CatchPerSample = static_cast<float>(e / r);
  Apu.CatchPerOutput = static_cast<float>(e / outputRate);
  Apu.CountdownA = Apu.CountdownB = 0;
  Apu.DecayK = static_cast<int32_t>(256.0 * r / kDecayRate);
  if (Apu.DecayK < 1) Apu.DecayK = 1;
  Apu.StartDelay = static_cast<int32_t>(kStartDelayCycles * r / e);
  SelectSquares();
}

void ApuReset() {
  Fpu64Scope fpu;
  const uint32_t silence = ApuModeFlags & kApuModeSilence;
  ApuModeFlags |= kApuModeSilence;
  Apu.Sq[0] = Apu.Sq[1] = ApuSquare{};
  Apu.Tri = ApuTriangle{};
  Apu.Noise = ApuNoise{};
  Apu.Dmc = ApuDmc{};
  Apu.Status = 0;
  Apu.Sq[0].Negate = 1;
  Apu.Noise.Lfsr = 3;
  Apu.Noise.LfsrEntry = -1;
  Apu.Dmc.Flags = kDmcRestarted;
  for (int i = 0; i < 5; i++) FiltSet(&Apu.ChanFilter[i], 0, kSquareKind, 0);
  FiltSet(&Apu.ChanFilter[5], 0, kExpansionKind, 0);
  Apu.FirToggle = Apu.FirSlot = 0;
  Apu.DcIn = Apu.DcOut = 0;
  Apu.CountA = Apu.CountB = Apu.FullA = Apu.FullB = 0;
  Apu.ConvHeld = 0;
  if (Apu.BufA) std::memset(Apu.BufA, 0, sizeof(int16_t) * static_cast<size_t>(Apu.Capacity + kBufferSlack));
  if (Apu.BufB) std::memset(Apu.BufB, 0, sizeof(int16_t) * static_cast<size_t>(Apu.Capacity + kBufferSlack));
  if (Apu.ConvBuf) ResampReset(&Apu.Conv, Apu.ConvBuf);
  if (Apu.Post.Run) PostFiltReset(&Apu.Post);
  NsfCpuTakeCycles(1);
  NsfInitExpansion();
  ApuModeFlags = (ApuModeFlags & ~kApuModeSilence) | silence;
}

void ApuWrite(uint32_t address, uint32_t value) {
  // Silenced (a seek's replay) nothing is rendered ahead; the cycles are dropped so that the
  // first write afterwards does not render the whole silent stretch.
  if ((ApuModeFlags & kApuModeSilence) || !Apu.BufA) NsfCpuTakeCycles(1);
  else CatchUp();
  ApuWriteRegister(address, value);
}

int32_t ApuMixSample() {
  int32_t r;
  MixBlock(&r, 1);
  return r;
}

int16_t ApuMixExpansion(int32_t existing) {
  int32_t x = Apu.ExpansionMix ? Apu.ExpansionMix() : 0;
  x = FiltRun(&Apu.ChanFilter[5], (x + (x >> 1)) * kExpansionGain);
  return ApuLevelControl(&Apu.ExpLevel, existing + (Apu.Enable[5] ? x : 0));
}

void ApuRender(int16_t* out, int32_t count) {
  if (!out || count <= 0) return;
  if ((ApuModeFlags & kApuModeSilence) || !Apu.BufA) {
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(count));
    return;
  }
  Fpu24ZeroScope fpu;
  if (Apu.HighQuality && Apu.ConvBuf && Apu.Conv.Push) RenderConverted(out, count);
  else RenderDirect(out, count);
  AddExpansion(out, count);
  if (Apu.PostMode == 2)
    for (int32_t i = 0; i < count; i++) out[i] = Clip16(RoundD(PostFiltRun(&Apu.Post, out[i])));
}

uint32_t ApuGetMode() { return ApuModeFlags; }

uint32_t ApuSetMode(uint32_t flags) {
  const uint32_t old = ApuModeFlags;
  Apu.CountA = 0;
  ApuModeFlags = flags;
  SelectSquares();
  Apu.PostMode |= 0x80;
  if (Apu.HighQuality && !(flags & kApuModePostOff)) Apu.PostMode &= ~0x80;
  return old;
}

void ApuSetEffects(int32_t direction, ApuEffects* block) {
  if (!block) return;
  if (direction <= 0) {
    *block = Apu.Effects;
    return;
  }
  const float d = block->Drive;
  block->ShaperT = (d - 0.1f * d) * kShaperSpan;
  block->ShaperG = d * kShaperScale;
  block->DcCoefQ = static_cast<int32_t>(block->DcCoef * kDcScale);
  Apu.Effects = *block;
  FiltSet(&Apu.Final, 0, block->FinalKind, 0);
}

void ApuSetEffectsPort(int32_t, float drive, float dcCoef, float spare, int32_t finalKind) {
  ApuEffects e{};
  e.Drive = drive;
  e.DcCoef = dcCoef;
  e.Spare = spare;
  e.FinalKind = finalKind;
  ApuSetEffects(1, &e);
}

void ApuSetExpansionMix(int32_t (*mix)()) { Apu.ExpansionMix = mix; }

double ApuCyclesPerSample() { return Apu.CyclesPerOutput; }

void ApuSetChannelEnable(int32_t channel, int32_t flag) {
  if (channel >= 0 && channel < kApuChannels) Apu.Enable[channel] = flag ? 1 : 0;
}

void ApuFreeBuffers() {
  std::free(Apu.BufA);
  std::free(Apu.BufB);
  std::free(Apu.ConvBuf);
  Apu.BufA = Apu.BufB = Apu.ConvBuf = nullptr;
  Apu.CountA = Apu.CountB = Apu.FullA = Apu.FullB = 0;
  Apu.ConvHeld = 0;
  Apu.Conv.Push = nullptr;
}
