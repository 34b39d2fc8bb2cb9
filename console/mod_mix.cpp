// Module mixer: chunks of at most 256 frames, each channel read, declicked, pitch-filtered and
// ramped into two accumulators per frame, then the output stage with the master and
// normalisation gains. The filter bank holds bank size + 1 Chebyshev low-passes; a channel
// switches between them by pointer, holding the new filter beside the old one and crossfading.
#include "console/mod_mix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "output/postfilt.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define KORVEL_MOD_AVX 1
// The AVX kernels are compiled for AVX alone (no FMA, whose fused rounding would change the
// results) and run only where the processor and the system have it.
#define MOD_AVX __attribute__((target("avx")))
#define MOD_AVX_LAMBDA __attribute__((target("avx")))
#endif

ModMixSettings ModMixSet;
ModFilterState ModMixFilters[kModChannels];
uint8_t ModMixAllow[kModChannels];
uint8_t ModMixCounterH[kModChannels];
bool ModMixPlain = false;

namespace {
bool CpuHasAvx() {
#if defined(KORVEL_MOD_AVX)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}
}  // namespace

bool ModMixAvx = CpuHasAvx();

namespace {

constexpr int kCoefs = 5;  // A1, A2, B0, B1, B2
constexpr double kRippleDb = 0.005;
constexpr int32_t kStepShift = 12;
constexpr double kStepUnit = 4096.0;

// Bank entries, each kModFilterSections x kCoefs doubles.
std::vector<double> Bank;
int32_t BankEntries;

// Oversampling FIR: the taps from the outer one to the centre, one row per P (2..8).
constexpr double kFirHalf[7][8] = {
    {0.22556934, 0.54886132},
    {0.0528592, 0.25342165, 0.38743829},
    {0.02712289, 0.11318199, 0.22273757, 0.27391511},
    {0.01162531, 0.05424373, 0.12558251, 0.19585034, 0.22539623},
    {0.00544708, 0.02759371, 0.07064949, 0.12609587, 0.17383702, 0.19275365},
    {0.00324826, 0.01608808, 0.04225874, 0.08012934, 0.12144057, 0.15379883, 0.16607238},
    {0.01479268, 0.03188885, 0.04999775, 0.06764647, 0.08332958, 0.09566655, 0.10354873, 0.10625882},
};

int32_t Channels(const ModSong& s) { return s.Header.Channels < kModChannels ? s.Header.Channels : kModChannels; }
int32_t Ch(const ModChannel& c) { return c.ChannelIndex & (kModChannels - 1); }

bool Playable(const ModChannel& c) {
  const ModSample* s = c.Sample;
  return s && s->Data && (s->PlayFlags & kModSamplePresent) && c.Step != 0;
}

const double* Entry(int32_t k) {
  if (Bank.empty()) return nullptr;
  if (k < 0) k = 0;
  if (k >= BankEntries) k = BankEntries - 1;
  return &Bank[static_cast<size_t>(k) * kModFilterSections * kCoefs];
}

void ClearSlot(ModPitchSlot& s) { std::memset(s.State, 0, sizeof s.State); }

double RunSlot(ModPitchSlot& s, double x) {
  if (!s.Coef) return x;
  const int32_t n = ModMixSet.Sections;
  for (int32_t k = 0; k < n; ++k) {
    const double* c = s.Coef + k * kCoefs;
    double* st = s.State[k];
    const double w = x + c[0] * st[0] + c[1] * st[1];
    x = c[2] * w + c[3] * st[0] + c[4] * st[1];
    st[1] = st[0];
    st[0] = w;
  }
  return x;
}

#if defined(KORVEL_MOD_AVX)
// A quad's new states w = in + A1 x s1 + A2 x s2 and its outputs B0 x w + B1 x s1 + B2 x s2.
MOD_AVX inline __m256d QuadW(__m256d in, __m256d a1, __m256d a2, __m256d u, __m256d v) {
  return _mm256_add_pd(_mm256_add_pd(in, _mm256_mul_pd(a1, u)), _mm256_mul_pd(a2, v));
}
MOD_AVX inline __m256d QuadOut(__m256d w, __m256d b0, __m256d b1, __m256d b2, __m256d u, __m256d v) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b0, w), _mm256_mul_pd(b1, u)), _mm256_mul_pd(b2, v));
}

// RunSlotBlock with four sections to a vector: section k is lane k / Q of vector k % Q (Q
// vectors; unused lanes have zero coefficients), and at step t it works on value t - k. So vector
// j takes its inputs from vector j - 1 as they stand, and vector 0 from the last one shifted up a
// lane, with the value in lane 0. At the first and last steps, while some sections have no value,
// those keep their states (a blend on the lanes' section numbers).
template <int Q>
MOD_AVX void RunQuads(const double* coef, double* st0, double* st1, int32_t sections, double* x, int32_t n) {
  __m256d A1[Q], A2[Q], B0[Q], B1[Q], B2[Q], S0[Q], S1[Q], O[Q], K[Q];
  alignas(32) double l[5][4 * Q] = {};
  alignas(32) double u0[4 * Q] = {}, u1[4 * Q] = {}, kk[4 * Q];
  auto slot = [](int32_t k) { return 4 * (k % Q) + k / Q; };  // section k's place in the vectors
  for (int32_t k = 0; k < 4 * Q; ++k) {
    kk[slot(k)] = k;
    if (k >= sections) continue;
    for (int32_t m = 0; m < 5; ++m) l[m][slot(k)] = coef[k * 5 + m];
    u0[slot(k)] = st0[k], u1[slot(k)] = st1[k];
  }
  for (int j = 0; j < Q; ++j) {
    A1[j] = _mm256_load_pd(l[0] + 4 * j), A2[j] = _mm256_load_pd(l[1] + 4 * j);
    B0[j] = _mm256_load_pd(l[2] + 4 * j), B1[j] = _mm256_load_pd(l[3] + 4 * j);
    B2[j] = _mm256_load_pd(l[4] + 4 * j);
    S0[j] = _mm256_load_pd(u0 + 4 * j), S1[j] = _mm256_load_pd(u1 + 4 * j);
    O[j] = _mm256_setzero_pd();
    K[j] = _mm256_load_pd(kk + 4 * j);
  }
  const int32_t topVector = (sections - 1) % Q, topLane = (sections - 1) / Q;  // the last section
  const int32_t last = n + sections - 1;
  // the last section's vector at each step from the first full one on; its outputs are taken out
  // at the end
  alignas(32) double tops[(kModChunkFrames + kModFilterSections) * 4];
  double* put = tops;
  int32_t t = 0;
  // vector 0's inputs: the value, then the outputs of the last vector's lanes 0-2
  auto first = [&](double value) MOD_AVX_LAMBDA {
    const __m256d top = O[Q - 1];
    return _mm256_shuffle_pd(_mm256_permute2f128_pd(_mm256_set1_pd(value), top, 0x21), top, 5);
  };
  // steps while a section has no value (the first sections - 1 and, at the end, from n on)
  auto partialStep = [&](int32_t step) MOD_AVX_LAMBDA {
    const __m256d lo = _mm256_set1_pd(step - n + 1), hi = _mm256_set1_pd(step < sections - 1 ? step : sections - 1);
    const __m256d in0 = first(step < n ? x[step] : 0.0);
    for (int j = Q - 1; j >= 0; --j) {
      const __m256d u = S0[j], v = S1[j];
      const __m256d w = QuadW(j > 0 ? O[j - 1] : in0, A1[j], A2[j], u, v);
      O[j] = QuadOut(w, B0[j], B1[j], B2[j], u, v);
      const __m256d on = _mm256_and_pd(_mm256_cmp_pd(K[j], lo, _CMP_GE_OQ), _mm256_cmp_pd(K[j], hi, _CMP_LE_OQ));
      S1[j] = _mm256_blendv_pd(v, u, on);
      S0[j] = _mm256_blendv_pd(u, w, on);
      if (j == topVector && step >= sections - 1) _mm256_store_pd(put, O[j]), put += 4;
    }
  };
  for (; t < sections - 1 && t < last; ++t) partialStep(t);
  for (; t < n; ++t) {
    const __m256d in0 = first(x[t]);
    for (int j = Q - 1; j >= 0; --j) {
      const __m256d u = S0[j], v = S1[j];
      const __m256d w = QuadW(j > 0 ? O[j - 1] : in0, A1[j], A2[j], u, v);
      O[j] = QuadOut(w, B0[j], B1[j], B2[j], u, v);
      S1[j] = u;
      S0[j] = w;
      if (j == topVector) _mm256_store_pd(put, O[j]), put += 4;
    }
  }
  for (; t < last; ++t) partialStep(t);
  for (int32_t i = 0; i < n; ++i) x[i] = tops[4 * i + topLane];
  for (int j = 0; j < Q; ++j) _mm256_store_pd(u0 + 4 * j, S0[j]), _mm256_store_pd(u1 + 4 * j, S1[j]);
  for (int32_t k = 0; k < sections; ++k) st0[k] = u0[slot(k)], st1[k] = u1[slot(k)];
}

MOD_AVX void RunSlotBlockAvx(ModPitchSlot& s, int32_t sections, double* x, int32_t n) {
  double st0[kModFilterSections], st1[kModFilterSections];
  for (int32_t k = 0; k < sections; ++k) st0[k] = s.State[k][0], st1[k] = s.State[k][1];
  switch ((sections + 3) / 4) {
    case 1: RunQuads<1>(s.Coef, st0, st1, sections, x, n); break;
    case 2: RunQuads<2>(s.Coef, st0, st1, sections, x, n); break;
    case 3: RunQuads<3>(s.Coef, st0, st1, sections, x, n); break;
    case 4: RunQuads<4>(s.Coef, st0, st1, sections, x, n); break;
    default: RunQuads<5>(s.Coef, st0, st1, sections, x, n); break;
  }
  for (int32_t k = 0; k < sections; ++k) s.State[k][0] = st0[k], s.State[k][1] = st1[k];
}
#endif

// RunSlot over n values in place, bit for bit as n calls: at step t section k works on value
// t - k, so the sections' recurrences run side by side instead of each waiting for the one before.
void RunSlotBlock(ModPitchSlot& s, double* x, int32_t n) {
  const int32_t sections = ModMixSet.Sections < kModFilterSections ? ModMixSet.Sections : kModFilterSections;
  if (!s.Coef || sections <= 0 || n <= 0) return;
#if defined(KORVEL_MOD_AVX)
  if (ModMixAvx) {
    RunSlotBlockAvx(s, sections, x, n);
    return;
  }
#endif
  constexpr int kS = kModFilterSections;
  double a1[kS], a2[kS], b0[kS], b1[kS], b2[kS], s0[kS], s1[kS];
  double bufA[kS + 2] = {}, bufB[kS + 2] = {};
  for (int32_t k = 0; k < sections; ++k) {
    const double* c = s.Coef + k * kCoefs;
    a1[k] = c[0], a2[k] = c[1], b0[k] = c[2], b1[k] = c[3], b2[k] = c[4];
    s0[k] = s.State[k][0], s1[k] = s.State[k][1];
  }
  double* cur = bufA;  // cur[k]: the input of section k at this step
  double* next = bufB;
  // one step: the sections with a value at t, from the first value's or to the last's
  auto step = [&](int32_t t) {
    const int32_t lo = t - n + 1 > 0 ? t - n + 1 : 0;
    const int32_t hi = t < sections - 1 ? t : sections - 1;
    if (t < n) cur[0] = x[t];
    for (int32_t k = lo; k <= hi; ++k) {
      const double u = s0[k], v = s1[k];
      const double w = cur[k] + a1[k] * u + a2[k] * v;
      next[k + 1] = b0[k] * w + b1[k] * u + b2[k] * v;
      s1[k] = u;
      s0[k] = w;
    }
    if (hi == sections - 1) x[t - sections + 1] = next[sections];
    double* swap = cur;
    cur = next;
    next = swap;
  };
  const int32_t last = n + sections - 1;
  int32_t t = 0;
#if defined(__SSE2__)
  // While every section has a value, sections 2j and 2j + 1 share a vector; a section's input is
  // the output one lane down, taken by a shuffle (an odd count gets a zero section on top).
  for (; t < sections - 1 && t < last; ++t) step(t);
  if (t == sections - 1 && t < n) {
    const int32_t pairs = (sections + 1) / 2;
    __m128d A1[kS / 2], A2[kS / 2], B0[kS / 2], B1[kS / 2], B2[kS / 2], S0[kS / 2], S1[kS / 2], O[kS / 2];
    auto lane = [&](const double* v, int32_t k) { return k < sections ? v[k] : 0.0; };
    for (int32_t j = 0; j < pairs; ++j) {
      const int32_t k = 2 * j;
      A1[j] = _mm_set_pd(lane(a1, k + 1), a1[k]), A2[j] = _mm_set_pd(lane(a2, k + 1), a2[k]);
      B0[j] = _mm_set_pd(lane(b0, k + 1), b0[k]), B1[j] = _mm_set_pd(lane(b1, k + 1), b1[k]);
      B2[j] = _mm_set_pd(lane(b2, k + 1), b2[k]);
      S0[j] = _mm_set_pd(lane(s0, k + 1), s0[k]), S1[j] = _mm_set_pd(lane(s1, k + 1), s1[k]);
      O[j] = _mm_set_pd(cur[k + 2], cur[k + 1]);  // outputs of sections k and k + 1
    }
    const int32_t top = (sections - 1) / 2, topLane = (sections - 1) & 1;
    for (; t < n; ++t) {
      for (int32_t j = pairs - 1; j >= 0; --j) {
        const __m128d in = _mm_shuffle_pd(j > 0 ? O[j - 1] : _mm_load1_pd(x + t), O[j], 1);
        const __m128d u = S0[j], v = S1[j];
        const __m128d w = _mm_add_pd(_mm_add_pd(in, _mm_mul_pd(A1[j], u)), _mm_mul_pd(A2[j], v));
        O[j] = _mm_add_pd(_mm_add_pd(_mm_mul_pd(B0[j], w), _mm_mul_pd(B1[j], u)), _mm_mul_pd(B2[j], v));
        S1[j] = u;
        S0[j] = w;
      }
      x[t - sections + 1] = topLane ? _mm_cvtsd_f64(_mm_unpackhi_pd(O[top], O[top])) : _mm_cvtsd_f64(O[top]);
    }
    for (int32_t j = 0; j < pairs; ++j) {
      const int32_t k = 2 * j;
      double l[2];
      _mm_storeu_pd(l, S0[j]);
      s0[k] = l[0];
      if (k + 1 < sections) s0[k + 1] = l[1];
      _mm_storeu_pd(l, S1[j]);
      s1[k] = l[0];
      if (k + 1 < sections) s1[k + 1] = l[1];
      _mm_storeu_pd(cur + k + 1, O[j]);
    }
  }
#endif
  for (; t < last; ++t) step(t);
  for (int32_t k = 0; k < sections; ++k) s.State[k][0] = s0[k], s.State[k][1] = s1[k];
}

// Moves by one step of at least 1 toward 0: |v| / 32 rounded up, with v's sign.
int32_t Decay32(int32_t v) { return v > 0 ? (v + 31) / 32 : (v < 0 ? -((-v + 31) / 32) : 0); }
// An offset decays by 1/32 of its magnitude per frame.
int32_t Shrink(int32_t v) {
  const int64_t m = (v >= 0 ? int64_t{v} : -int64_t{v}) * 31 >> 5;
  return static_cast<int32_t>(v >= 0 ? m : -m);
}

void Ramp(int32_t& current, int32_t& remainder, int32_t target) {
  if (remainder == 0) return;
  const int32_t s = Decay32(remainder);
  current += s;
  remainder -= s;
  if (remainder == 0) current = target;
}

// Rounds half away from zero, as lround, without the library call; without branches, since the
// sign of an audio value is anyone's guess.
int64_t Round64(double v) {
  const int64_t m = static_cast<int64_t>(std::fabs(v) + 0.5);
  return v >= 0 ? m : -m;
}

// Round64 limited to the int32 range (the limits are whole numbers, so clamping first is exact).
int32_t Round32(double v) {
  v = v < 2147483647.0 ? v : 2147483647.0;
  v = v > -2147483648.0 ? v : -2147483648.0;
  return static_cast<int32_t>(Round64(v));
}

void RingClear(ModFilterState& f) {
  std::memset(f.Ring, 0, sizeof f.Ring);
  f.RingIndex = 0;
}

int32_t PreRollFrames() { return (2 * ModMixSet.Points - 1) / ModMixSet.Points; }

// 4-point Lagrange value at x (0..1) through nodes 0..3:
// -s0 (x-1)(x-2)(x-3)/6 + s1 x(x-2)(x-3)/2 - s2 x(x-1)(x-3)/2 + s3 x(x-1)(x-2)/6
inline double Lagrange4(double s0, double s1, double s2, double s3, double x) {
  constexpr double kSixth = 1.0 / 6.0;
  const double a = x - 1, b = x - 2, c = x - 3;
  const double ab = a * b, xc = x * c;
  return (s3 * x * ab - s0 * ab * c) * kSixth + (s1 * xc * b - s2 * xc * a) * 0.5;
}

// The oversampling FIR of one P: x = v / P enters the ring twice (at i and i + 2P), so that the
// 2P - 1 taps x[n - k] = Ring[i + 2P - k] lie contiguous; the taps are symmetric.
template <int P>
double Fir(ModFilterState& f, double v) {
  constexpr int kRing = 2 * P;
  const int32_t i = f.RingIndex;
  const double x = v / P;
  f.Ring[i] = f.Ring[i + kRing] = x;
  const double* h = kFirHalf[P - 2];
  const double* r = f.Ring + i + 2;
  double y = h[P - 1] * r[P - 1];
  for (int k = 0; k < P - 1; ++k) y += h[k] * (r[k] + r[2 * P - 2 - k]);
  f.RingIndex = i + 1 >= kRing ? 0 : i + 1;
  return y;
}

// Steps after the pitch filter: post-filter offset, idle marker and the volume ramps.
int32_t PostFilter(ModChannel& c, int32_t G) {
  c.LastFiltered = G;
  G += c.PostOffset >> 5;
  c.PostOffset = Shrink(c.PostOffset);
  c.DeclickRequest = 0;
  c.LastOut = G;
  c.IdleMarker = G != c.PrevOut ? 0 : ((c.IdleMarker + 1) | 1);
  c.PrevOut = G;
  Ramp(c.MixLeft, c.LeftChange, c.LeftVolume);
  Ramp(c.MixRight, c.RightChange, c.RightVolume);
  return G;
}

// Steps 2 to 8 of a frame after the read value F: jump declick, switch request, pre-filter
// offset, pitch filter, post-filter offset, idle marker and the volume ramps.
int32_t Filtered(ModChannel& c, int32_t F, bool declick) {
  int32_t j = 0;
  if (declick && c.DeclickRequest) {
    c.PreOffset += (c.LastPre - F) * 32;
    if (c.Flags & kModChOffset) {
      c.Flags &= ~kModChOffset;
    } else {
      j = (c.LastFiltered - F) * 32;
    }
  }
  ModFilterState& f = ModMixFilters[Ch(c)];
  int32_t mode = 0;
  if (c.FilterIndex != f.Index && c.Step != 0 && f.Crossfade == 0 && f.Settle == 0) {
    mode = 1;
    if (ModMixAllow[Ch(c)]) c.PreOffset = 0;
  }
  c.LastPre = F;
  F += c.PreOffset >> 5;
  c.PreOffset = Shrink(c.PreOffset);
  int32_t G = ModPitchFilter(c, F, mode);
  if (c.IdleMarker == -1) {
    mode = 0;
  } else if (mode == 1 && c.DeclickRequest) {
    c.PostOffset += j;
  }
  return PostFilter(c, G);
}

void ChunkStart(ModChannel& c) {
  ModFilterState& f = ModMixFilters[Ch(c)];
  c.Flags &= ~kModChForced;
  if (c.SamplePos == c.SavedPos && c.Sample == c.SavedSample) {
    if (c.Flags & kModChFilterMoved) c.Flags |= kModChForced | kModChSwitchSeen;
    return;
  }
  if (!c.Sample) return;
  f.Fast = 1;
  if (int64_t{c.SamplePos} < int64_t{c.Sample->Length} * 4096) {
    c.DeclickRequest = 1;
    if (c.Flags & kModChFilterMoved) {
      if (c.MixLeft == 0 && c.MixRight == 0 && !(c.Flags & kModChFilterTop)) {
        ModMixAllow[Ch(c)] = 1;
        f.Settle = 0;
      } else if (!(c.MixStatus & kModMixTail)) {
        ModMixAllow[Ch(c)] = 0;
        if (c.Sample == c.SavedSample && !(c.MixStatus & (kModMixNoSample | kModMixTail | kModMixIdle)))
          c.Flags |= kModChForced;
      }
    }
    if (c.Flags & kModChRestarted) {
      c.Flags &= ~kModChRestarted;
    } else {
      RingClear(f);
      f.PreRoll = PreRollFrames();
      f.CounterO = 10;
      c.Flags &= ~kModChRose;
    }
  }
  c.Flags &= ~kModChSwitchSeen;
}

// Goes idle: volumes, remainders, offsets and outputs 0, filters reset.
void GoIdle(ModChannel& c) {
  c.MixLeft = c.MixRight = c.LeftVolume = c.RightVolume = 0;
  c.LeftChange = c.RightChange = 0;
  c.PreOffset = c.PostOffset = c.LastFiltered = 0;
  c.OutLeft = c.OutRight = 0;
  c.Flags &= ~(kModChStopped | kModChSwitchSeen);
  c.IdleMarker = -1;
  ModMixAllow[Ch(c)] = 1;
  c.MixStatus |= kModMixIdle;
  ModFilterReset(Ch(c));
  ModMixFilters[Ch(c)].Fast = 1;
  ModMixCounterH[Ch(c)] = 10;
}

// Wraps a looped position back into its loop; false at the end of a one-shot sample.
bool Wrap(const ModSample& s, double& pos) {
  const double end = static_cast<double>(s.Length) * kStepUnit;
  if (pos < end) return true;
  if (!(s.PlayFlags & kModSampleLooped) || s.LoopLength <= 0) return false;
  const double loop = static_cast<double>(s.LoopLength) * kStepUnit;
  pos -= loop * std::floor((pos - end) / loop + 1.0);
  while (pos >= end) pos -= loop;
  return true;
}

// A frame's output value G into the channel's outputs and, unmuted, the accumulators.
inline void Output(ModChannel& c, double* acc, int32_t frame, int32_t G, bool muted) {
  const double l = static_cast<double>(G) * c.MixLeft, r = static_cast<double>(G) * c.MixRight;
  c.OutLeft = Round32(l);
  c.OutRight = Round32(r);
  if (!muted) {
    acc[2 * frame] += l;
    acc[2 * frame + 1] += r;
  }
}

#if defined(KORVEL_MOD_AVX)
// Round32 of four values: limited to the int32 range, then half away from zero.
MOD_AVX inline __m128i Round32Avx(__m256d v) {
  const __m256d zero = _mm256_setzero_pd();
  v = _mm256_max_pd(_mm256_min_pd(v, _mm256_set1_pd(2147483647.0)), _mm256_set1_pd(-2147483648.0));
  const __m256d m = _mm256_round_pd(_mm256_add_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), v), _mm256_set1_pd(0.5)),
                                    _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  return _mm256_cvttpd_epi32(_mm256_blendv_pd(_mm256_sub_pd(zero, m), m, _mm256_cmp_pd(v, zero, _CMP_GE_OQ)));
}

// The frame values of the FIR outputs y (P per frame) for P a multiple of 4, four frames at a
// time: each frame's P outputs summed in order, as columns of transposed 4 x 4 blocks, and
// rounded. Returns the frames done.
template <int P>
MOD_AVX int32_t FrameSumsAvx(const double* y, int32_t n, int32_t* in) {
  static_assert(P % 4 == 0, "whole blocks of four outputs");
  int32_t f = 0;
  for (; f + 4 <= n; f += 4) {
    __m256d sum = _mm256_setzero_pd();
    for (int k = 0; k < P; k += 4) {
      const double* q = y + f * P + k;
      const __m256d r0 = _mm256_loadu_pd(q), r1 = _mm256_loadu_pd(q + P);
      const __m256d r2 = _mm256_loadu_pd(q + 2 * P), r3 = _mm256_loadu_pd(q + 3 * P);
      const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
      const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t0, t2, 0x20));
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t1, t3, 0x20));
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t0, t2, 0x31));
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(in + f), Round32Avx(sum));
  }
  return f;
}

// The quiet steady frames four at a time: each value rounded as Round32 does (limited, half away
// from zero) into g, and g x the volumes added to the accumulators (none when acc is null).
// Returns the frames done.
MOD_AVX int32_t QuietFramesAvx(const double* x, int32_t n, double ml, double mr, double* acc, int32_t* g) {
  const __m256d L = _mm256_set1_pd(ml), R = _mm256_set1_pd(mr);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i gi = Round32Avx(_mm256_loadu_pd(x + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), gi);
    if (!acc) continue;
    const __m256d G = _mm256_cvtepi32_pd(gi);
    const __m256d l = _mm256_mul_pd(G, L), r = _mm256_mul_pd(G, R);
    const __m256d lo = _mm256_unpacklo_pd(l, r), hi = _mm256_unpackhi_pd(l, r);  // frames 0, 2 and 1, 3
    double* a = acc + 2 * i;
    _mm256_storeu_pd(a, _mm256_add_pd(_mm256_loadu_pd(a), _mm256_permute2f128_pd(lo, hi, 0x20)));
    _mm256_storeu_pd(a + 4, _mm256_add_pd(_mm256_loadu_pd(a + 4), _mm256_permute2f128_pd(lo, hi, 0x31)));
  }
  return i;
}
#endif

// The pitch filter stays as it is for the rest of the chunk: no switch can start, none runs.
bool Steady(const ModChannel& c, const ModFilterState& f) {
  return c.Sample && !c.DeclickRequest && c.FilterIndex == f.Index && f.Crossfade == 0 && !f.Pending &&
         !(c.Flags & kModChForced) && f.Slot[f.Active].Coef;
}

// Steps 2 to 8 on the read values of frames 0..n - 1. Frames in which the filter state machine
// may move take Filtered one by one; from the first steady frame on the chunk's rest is done
// step by step over all frames, the pitch filter section by section.
void FilterFrames(ModChannel& c, const int32_t* in, double* acc, int32_t n, bool muted) {
  ModFilterState& f = ModMixFilters[Ch(c)];
  int32_t frame = 0;
  for (; frame < n && !Steady(c, f); ++frame) Output(c, acc, frame, Filtered(c, in[frame], true), muted);
  const int32_t rest = n - frame;
  if (rest <= 0) return;
  double x[kModChunkFrames];
  int32_t i = 0;
  for (; i < rest && c.PreOffset != 0; ++i) {
    const int32_t F = in[frame + i];
    x[i] = static_cast<double>(F + (c.PreOffset >> 5));
    c.PreOffset = Shrink(c.PreOffset);
  }
  for (; i < rest; ++i) x[i] = in[frame + i];
  c.LastPre = in[n - 1];
  RunSlotBlock(f.Slot[f.Active], x, rest);
  if (f.Settle > 0) f.Settle = f.Settle > rest ? f.Settle - rest : 0;
  f.Hold = ModMixSet.HoldLength;
  // the channel's outputs are those of the last frame
  double l = 0, r = 0;
  i = 0;
  for (; i < rest && (c.PostOffset != 0 || c.LeftChange != 0 || c.RightChange != 0); ++i) {
    const double G = PostFilter(c, Round32(x[i]));
    l = G * c.MixLeft, r = G * c.MixRight;
    if (!muted) {
      acc[2 * (frame + i)] += l;
      acc[2 * (frame + i) + 1] += r;
    }
  }
  if (i < rest) {
    // no offset left and no ramp running: PostFilter reduces to the output and the idle marker
    const double ml = c.MixLeft, mr = c.MixRight;
    int32_t g[kModChunkFrames];
    int32_t k = i;
#if defined(KORVEL_MOD_AVX)
    if (ModMixAvx) k += QuietFramesAvx(x + i, rest - i, ml, mr, muted ? nullptr : acc + 2 * (frame + i), g + i);
#endif
    for (; k < rest; ++k) {
      g[k] = Round32(x[k]);
      if (!muted) {
        acc[2 * (frame + k)] += g[k] * ml;
        acc[2 * (frame + k) + 1] += g[k] * mr;
      }
    }
    int32_t prev = c.PrevOut, mark = c.IdleMarker;
    for (; i < rest; ++i) {
      mark = g[i] != prev ? 0 : ((mark + 1) | 1);
      prev = g[i];
    }
    l = prev * ml, r = prev * mr;
    c.LastFiltered = c.LastOut = c.PrevOut = prev;
    c.IdleMarker = mark;
  }
  c.OutLeft = Round32(l);
  c.OutRight = Round32(r);
}

// The value of a sample at a 20.12 position (the reader looks at 3 samples past it).
double ReadAt(const ModSample& s, double pos) {
  const int64_t n = Round64(pos);
  const int64_t i = n >> kStepShift;
  const double x = static_cast<double>(n & 0xFFF) / kStepUnit;
  if (s.PlayFlags & kModSample16) {
    const int16_t* d = reinterpret_cast<const int16_t*>(s.Data) + i;
    return Lagrange4(d[0], d[1], d[2], d[3], x);
  }
  const int8_t* d = reinterpret_cast<const int8_t*>(s.Data) + i;
  return Lagrange4(d[0] * 256.0, d[1] * 256.0, d[2] * 256.0, d[3] * 256.0, x);
}

// ReadFrames one frame and one sub-step at a time: the straightforward form the chunk-wide one
// must match.
template <int P>
int32_t ReadFramesPlain(ModChannel& c, double* acc, int32_t frames, double& pos, bool muted) {
  ModFilterState& f = ModMixFilters[Ch(c)];
  const ModSample& s = *c.Sample;
  const double sub = static_cast<double>(c.Step) / P;
  const double end = static_cast<double>(s.Length) * kStepUnit;
  for (int32_t frame = 0; frame < frames; ++frame) {
    c.SamplePosCopy = Round32(pos);
    double sum;
    for (;;) {
      sum = 0;
      for (int32_t k = 0; k < P; ++k) {
        pos += sub;
        if (pos >= end && !Wrap(s, pos)) {
          c.DeclickSkip = 1;
          pos = end;
          return frame;
        }
        sum += Fir<P>(f, ReadAt(s, pos));
      }
      if (f.PreRoll < 1) break;
      --f.PreRoll;
    }
    Output(c, acc, frame, Filtered(c, Round32(sum), true), muted);
  }
  return frames;
}

// The oversampling FIR of Fir<P> on a run of values, bit for bit as one call per value: X holds
// the 2P - 1 values before the run (x = v / P, oldest first) and then the run's; y[t] is the output
// for X[2P - 1 + t].
template <int P>
void FirRun(const double* X, double* y, int32_t n) {
  const double* h = kFirHalf[P - 2];
  for (int32_t t = 0; t < n; ++t) {
    const double* r = X + t + 1;  // r[m] = the value 2P - 2 - m before this one
    double v = h[P - 1] * r[P - 1];
    for (int k = 0; k < P - 1; ++k) v += h[k] * (r[k] + r[2 * P - 2 - k]);
    y[t] = v;
  }
}

// The values of a sample at n rounded 20.12 positions (each reading 3 samples past it), divided by
// P as the FIR takes them. data[0] is the sample at index base; T = double is a window of samples
// already scaled.
template <int P, typename T>
void ReadRun(const T* data, int64_t base, double scale, const int64_t* at, double* v, int32_t n) {
  int32_t t = 0;
#if defined(__SSE2__)
  // two sub-steps at a time, each lane the scalar formula's operations in the same order
  const __m128d one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0), three = _mm_set1_pd(3.0);
  const __m128d sixth = _mm_set1_pd(1.0 / 6.0), half = _mm_set1_pd(0.5), sc = _mm_set1_pd(scale);
  const __m128d unit = _mm_set1_pd(1.0 / kStepUnit);  // a power of two: exact as the division
  for (; t + 2 <= n; t += 2) {
    const T* d0 = data + ((at[t] >> kStepShift) - base);
    const T* d1 = data + ((at[t + 1] >> kStepShift) - base);
    const __m128d x = _mm_mul_pd(_mm_set_pd(static_cast<double>(at[t + 1] & 0xFFF), static_cast<double>(at[t] & 0xFFF)), unit);
    __m128d s0 = _mm_set_pd(d1[0], d0[0]), s1 = _mm_set_pd(d1[1], d0[1]);
    __m128d s2 = _mm_set_pd(d1[2], d0[2]), s3 = _mm_set_pd(d1[3], d0[3]);
    if constexpr (!std::is_same_v<T, double>) {
      s0 = _mm_mul_pd(s0, sc), s1 = _mm_mul_pd(s1, sc), s2 = _mm_mul_pd(s2, sc), s3 = _mm_mul_pd(s3, sc);
    }
    const __m128d a = _mm_sub_pd(x, one), b = _mm_sub_pd(x, two), c = _mm_sub_pd(x, three);
    const __m128d ab = _mm_mul_pd(a, b), xc = _mm_mul_pd(x, c);
    const __m128d outer = _mm_sub_pd(_mm_mul_pd(_mm_mul_pd(s3, x), ab), _mm_mul_pd(_mm_mul_pd(s0, ab), c));
    const __m128d inner = _mm_sub_pd(_mm_mul_pd(_mm_mul_pd(s1, xc), b), _mm_mul_pd(_mm_mul_pd(s2, xc), a));
    const __m128d y = _mm_add_pd(_mm_mul_pd(outer, sixth), _mm_mul_pd(inner, half));
    if constexpr ((P & (P - 1)) == 0)
      _mm_storeu_pd(v + t, _mm_mul_pd(y, _mm_set1_pd(1.0 / P)));
    else
      _mm_storeu_pd(v + t, _mm_div_pd(y, _mm_set1_pd(P)));
  }
#endif
  for (; t < n; ++t) {
    const int64_t i = (at[t] >> kStepShift) - base;
    const double x = static_cast<double>(at[t] & 0xFFF) / kStepUnit;
    const T* d = data + i;
    v[t] = Lagrange4(d[0] * scale, d[1] * scale, d[2] * scale, d[3] * scale, x) / P;
  }
}

#if defined(KORVEL_MOD_AVX)
// FirRun four outputs at a time.
template <int P>
MOD_AVX void FirRunAvx(const double* X, double* y, int32_t n) {
  const double* h = kFirHalf[P - 2];
  int32_t t = 0;
  for (; t + 4 <= n; t += 4) {
    const double* r = X + t + 1;
    __m256d v = _mm256_mul_pd(_mm256_set1_pd(h[P - 1]), _mm256_loadu_pd(r + P - 1));
    for (int k = 0; k < P - 1; ++k) {
      const __m256d pair = _mm256_add_pd(_mm256_loadu_pd(r + k), _mm256_loadu_pd(r + 2 * P - 2 - k));
      v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_set1_pd(h[k]), pair));
    }
    _mm256_storeu_pd(y + t, v);
  }
  FirRun<P>(X + t, y + t, n - t);
}

// ReadRun on a window of scaled samples, four sub-steps at a time: each lane's four samples are
// one load, the four loads transposed.
template <int P>
MOD_AVX void ReadWindowAvx(const double* w, int64_t base, const int64_t* at, double* v, int32_t n) {
  const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0), three = _mm256_set1_pd(3.0);
  const __m256d sixth = _mm256_set1_pd(1.0 / 6.0), half = _mm256_set1_pd(0.5);
  const __m256d unit = _mm256_set1_pd(1.0 / kStepUnit);
  int32_t t = 0;
  for (; t + 4 <= n; t += 4) {
    const __m256d r0 = _mm256_loadu_pd(w + ((at[t] >> kStepShift) - base));
    const __m256d r1 = _mm256_loadu_pd(w + ((at[t + 1] >> kStepShift) - base));
    const __m256d r2 = _mm256_loadu_pd(w + ((at[t + 2] >> kStepShift) - base));
    const __m256d r3 = _mm256_loadu_pd(w + ((at[t + 3] >> kStepShift) - base));
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    const __m256d s0 = _mm256_permute2f128_pd(t0, t2, 0x20), s1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    const __m256d s2 = _mm256_permute2f128_pd(t0, t2, 0x31), s3 = _mm256_permute2f128_pd(t1, t3, 0x31);
    const __m128i f = _mm_set_epi32(static_cast<int32_t>(at[t + 3] & 0xFFF), static_cast<int32_t>(at[t + 2] & 0xFFF),
                                    static_cast<int32_t>(at[t + 1] & 0xFFF), static_cast<int32_t>(at[t] & 0xFFF));
    const __m256d x = _mm256_mul_pd(_mm256_cvtepi32_pd(f), unit);
    const __m256d a = _mm256_sub_pd(x, one), b = _mm256_sub_pd(x, two), c = _mm256_sub_pd(x, three);
    const __m256d ab = _mm256_mul_pd(a, b), xc = _mm256_mul_pd(x, c);
    const __m256d outer = _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(s3, x), ab), _mm256_mul_pd(_mm256_mul_pd(s0, ab), c));
    const __m256d inner = _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(s1, xc), b), _mm256_mul_pd(_mm256_mul_pd(s2, xc), a));
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(outer, sixth), _mm256_mul_pd(inner, half));
    if constexpr ((P & (P - 1)) == 0)
      _mm256_storeu_pd(v + t, _mm256_mul_pd(y, _mm256_set1_pd(1.0 / P)));
    else
      _mm256_storeu_pd(v + t, _mm256_div_pd(y, _mm256_set1_pd(P)));
  }
  ReadRun<P>(w, base, 1.0, at + t, v + t, n - t);
}
#endif

// Samples a run of reads touches, at most: a window this wide is converted to doubles once per
// chunk rather than four values per sub-step.
constexpr int64_t kWindow = 2048;

// ReadRun over a sample of T (scale 256 for 8 bits, 1 for 16), through a window of scaled doubles
// when the run's positions lo..hi span few enough samples. The products are exact either way.
template <int P, typename T>
void ReadSample(const T* data, double scale, const int64_t* at, double* v, int32_t n, int64_t lo, int64_t hi) {
  if (n <= 0) return;
  lo >>= kStepShift, hi >>= kStepShift;
  const int64_t span = hi - lo + 4;
  if (span > kWindow) {
    ReadRun<P>(data, 0, scale, at, v, n);
    return;
  }
  double w[kWindow];
  for (int64_t k = 0; k < span; ++k) w[k] = data[lo + k] * scale;
#if defined(KORVEL_MOD_AVX)
  if (ModMixAvx) {
    ReadWindowAvx<P>(w, lo, at, v, n);
    return;
  }
#endif
  ReadRun<P>(w, lo, 1.0, at, v, n);
}

// The sub-step positions of a chunk: at[t] is the position after sub-step t + 1, rounded; lo and hi
// the least and the greatest of them.
struct ModSteps {
  int32_t count, done;
  int64_t lo, hi;
};

// Steps pos through the sub-steps of frames frames (the first with its pre-roll groups) as
// "pos += step / P" one at a time does, wrapping loops; at the end of a one-shot sample it stops
// there (done = the frames complete). With P a power of two every sum is exact (multiples of 1/8
// far below 2^53), so runs between loop ends are computed in eighths as pos + n x sub-step.
template <int P>
ModSteps StepPositions(ModChannel& c, const ModSample& s, double& pos, int32_t frames, int32_t preRoll, int64_t* at) {
  const int32_t total = (frames + preRoll) * P;
  ModSteps r{0, frames, INT64_MAX, INT64_MIN};
  auto note = [&r](int64_t v) {
    r.lo = v < r.lo ? v : r.lo;
    r.hi = v > r.hi ? v : r.hi;
  };
  // the frame of sub-step t and the sub-steps before a frame's first
  auto frameOf = [&](int32_t t) { return t < (1 + preRoll) * P ? 0 : t / P - preRoll; };
  auto startOf = [&](int32_t f) { return f == 0 ? 0 : (f + preRoll) * P; };
  const int32_t copyAt = startOf(frames - 1);
  int32_t copy = Round32(pos);
  int32_t t = 0;
  bool ended = false;
  bool exact = (P & (P - 1)) == 0 && pos >= 0 && std::floor(pos) == pos && c.Step > 0;
  if (exact) {
    const int64_t sub8 = int64_t{c.Step} * 8 / P, end8 = int64_t{s.Length} * 4096 * 8;
    int64_t p8 = static_cast<int64_t>(pos * 8);
    while (t < total) {
      const int64_t room = end8 - p8;
      const int64_t free = room > 0 ? (room - 1) / sub8 : 0;
      const int32_t n = free < total - t ? static_cast<int32_t>(free) : total - t;
      if (n > 0) {
        // Round64 of a nonnegative multiple of 1/8
        const int64_t q8 = p8 + 4;
        int32_t k = 0;
#if defined(__SSE2__)
        // two at a time; the values are nonnegative, so the logical shift is the arithmetic one
        __m128i q = _mm_set_epi64x(q8 + 2 * sub8, q8 + sub8);
        const __m128i inc = _mm_set1_epi64x(2 * sub8);
        for (; k + 2 <= n; k += 2, q = _mm_add_epi64(q, inc))
          _mm_storeu_si128(reinterpret_cast<__m128i*>(at + t + k), _mm_srli_epi64(q, 3));
#endif
        for (; k < n; ++k) at[t + k] = (q8 + (k + 1) * sub8) >> 3;
        note(at[t]);
        note(at[t + n - 1]);
        t += n;
        p8 += n * sub8;
        if (t >= total) break;
      }
      // this sub-step reaches the end of the sample
      double q = static_cast<double>(p8 + sub8) / 8;
      if (!Wrap(s, q)) {
        ended = true;
        break;
      }
      at[t] = Round64(q);
      note(at[t++]);
      if (q < 0) {  // not with a loop inside the sample; the steps one by one take over
        pos = q;
        exact = false;
        break;
      }
      p8 = static_cast<int64_t>(q * 8);
    }
    if (exact) pos = static_cast<double>(p8) / 8;
  }
  if (!exact && !ended) {
    const double sub = static_cast<double>(c.Step) / P;
    const double end = static_cast<double>(s.Length) * kStepUnit;
    for (; t < total; ++t) {
      pos += sub;
      if (pos >= end && !Wrap(s, pos)) {
        ended = true;
        break;
      }
      at[t] = Round64(pos);
      note(at[t]);
    }
  }
  if (ended) r.done = frameOf(t);
  r.count = t;
  if (r.done < frames) {
    c.DeclickSkip = 1;
    pos = static_cast<double>(s.Length) * kStepUnit;
    const int32_t at0 = startOf(r.done);
    copy = at0 == 0 ? copy : static_cast<int32_t>(at[at0 - 1] < INT32_MAX ? at[at0 - 1] : INT32_MAX);
  } else if (copyAt > 0) {
    copy = static_cast<int32_t>(at[copyAt - 1] < INT32_MAX ? at[copyAt - 1] : INT32_MAX);
  }
  c.SamplePosCopy = copy;
  return r;
}

// Reads the frames of a playable channel: P oversampled sub-steps each, the pre-roll after a
// reset. Returns the frames done; at the end of a one-shot sample the rest takes the tail path.
// The sub-step values of the chunk are read first, then filtered by the FIR in one run, and the
// ring is left as the sub-steps one by one would have left it.
template <int P>
int32_t ReadFrames(ModChannel& c, double* acc, int32_t frames, double& pos, bool muted) {
  if (ModMixPlain) return ReadFramesPlain<P>(c, acc, frames, pos, muted);
  constexpr int kRing = 2 * P;
  constexpr int kHistory = kRing - 1;
  ModFilterState& f = ModMixFilters[Ch(c)];
  const ModSample& s = *c.Sample;
  // the pre-roll is one frame for every P; the buffers below hold two
  const int32_t preRoll = f.PreRoll < 0 ? 0 : (f.PreRoll > 2 ? 2 : f.PreRoll);
  double X[kHistory + (kModChunkFrames + 2) * P];
  double y[(kModChunkFrames + 2) * P];
  const int32_t i0 = f.RingIndex;
  for (int32_t d = kHistory; d >= 1; --d) X[kHistory - d] = f.Ring[(i0 - d + kRing) % kRing];
  // sub-step values: the pre-roll's groups of P, then one group per frame
  int64_t at[(kModChunkFrames + 2) * P];  // 20.12 positions of the sub-steps
  const ModSteps st = StepPositions<P>(c, s, pos, frames, preRoll, at);
  const int32_t count = st.count, done = st.done;
  double* v = X + kHistory;
  if (s.PlayFlags & kModSample16)
    ReadSample<P>(reinterpret_cast<const int16_t*>(s.Data), 1.0, at, v, count, st.lo, st.hi);
  else
    ReadSample<P>(reinterpret_cast<const int8_t*>(s.Data), 256.0, at, v, count, st.lo, st.hi);
#if defined(KORVEL_MOD_AVX)
  if (ModMixAvx)
    FirRunAvx<P>(X, y, count);
  else
#endif
    FirRun<P>(X, y, count);
  // the ring as the last 2P sub-steps left it
  const int32_t first = count > kRing ? count - kRing : 0;
  for (int32_t t = first; t < count; ++t) {
    const int32_t i = (i0 + t) % kRing;
    f.Ring[i] = f.Ring[i + kRing] = v[t];
  }
  f.RingIndex = (i0 + count) % kRing;
  const int32_t lead = done > 0 ? preRoll : (count / P < preRoll ? count / P : preRoll);
  f.PreRoll -= lead;
  int32_t in[kModChunkFrames];
  int32_t frame = 0;
#if defined(KORVEL_MOD_AVX)
  if constexpr (P % 4 == 0) {
    if (ModMixAvx) frame = FrameSumsAvx<P>(y + preRoll * P, done, in);
  }
#endif
  for (; frame < done; ++frame) {
    const double* q = y + (frame + preRoll) * P;
    double sum = 0;
    for (int32_t k = 0; k < P; ++k) sum += q[k];
    in[frame] = Round32(sum);
  }
  FilterFrames(c, in, acc, done, muted);
  return done;
}

void MixChannel(ModChannel& c, double* acc, int32_t frames) {
  const int32_t ch = Ch(c);
  ModFilterState& f = ModMixFilters[ch];
  const int32_t P = ModMixSet.Points;
  const bool muted = ModMixSet.Mute[ch] != 0;
  double pos = c.SamplePos;
  int32_t frame = 0;
  if (Playable(c)) {
    c.MixStatus &= ~(kModMixNoSample | kModMixTail | kModMixIdle);
    switch (P) {
      case 2: frame = ReadFrames<2>(c, acc, frames, pos, muted); break;
      case 3: frame = ReadFrames<3>(c, acc, frames, pos, muted); break;
      case 4: frame = ReadFrames<4>(c, acc, frames, pos, muted); break;
      case 5: frame = ReadFrames<5>(c, acc, frames, pos, muted); break;
      case 6: frame = ReadFrames<6>(c, acc, frames, pos, muted); break;
      case 7: frame = ReadFrames<7>(c, acc, frames, pos, muted); break;
      default: frame = ReadFrames<8>(c, acc, frames, pos, muted); break;
    }
  } else {
    c.MixStatus |= kModMixNoSample;
  }
  // Tail path: the last output decays through the filters until the channel goes idle.
  const ModSample* s = c.Sample;
  const bool advances = s && s->Data && c.Step != 0 && !Playable(c);
  bool stopped = false;
  for (; frame < frames; ++frame) {
    if (advances && !stopped) {
      pos += c.Step;
      if (!Wrap(*s, pos)) {
        pos = static_cast<double>(s->Length) * kStepUnit;
        stopped = true;
      }
    }
    c.MixStatus |= kModMixTail;
    if (c.PrevOut == 0 && c.LastOut == 0) {
      // an idle channel stays as it is until a note wakes it
      if (c.IdleMarker != -1) GoIdle(c);
      break;
    }
    const int32_t G = Filtered(c, c.LastOut - Decay32(c.LastOut), s != nullptr);
    f.Ring[f.RingIndex] = f.Ring[f.RingIndex + 2 * P] = static_cast<double>(G) / P;
    f.RingIndex = f.RingIndex + 1 >= 2 * P ? 0 : f.RingIndex + 1;
    const double l = (c.MixLeft == 0 && c.OutLeft != 0) ? G * 1024.0 : static_cast<double>(G) * c.MixLeft;
    const double r = (c.MixRight == 0 && c.OutRight != 0) ? G * 1024.0 : static_cast<double>(G) * c.MixRight;
    c.OutLeft = Round32(l);
    c.OutRight = Round32(r);
    if (!muted) {
      acc[2 * frame] += l;
      acc[2 * frame + 1] += r;
    }
  }
  c.SamplePos = Round32(pos);
}

void MixChunk(ModSong& s, int16_t* out, int32_t frames) {
  double acc[2 * kModChunkFrames] = {};
  for (int32_t i = 0; i < Channels(s); ++i) {
    ModChannel& c = s.Channels[i];
    ChunkStart(c);
    MixChannel(c, acc, frames);
    c.SavedSample = c.Sample;
    c.SavedPos = c.SamplePos;
    c.Flags &= ~(kModChRestarted | kModChOffset | kModChFilterMoved);
  }
  for (int32_t k = 0; k < frames; ++k) {
    const double n = ModMixSet.Normalize ? s.NormGain : 1.0;
    for (int32_t side = 0; side < 2; ++side) {
      double v = acc[2 * k + side] * n * (side ? ModMixSet.MasterRight : ModMixSet.MasterLeft);
      if (v < -32767.0) v = -32767.0;
      if (v > 32767.0) v = 32767.0;
      out[2 * k + side] = static_cast<int16_t>(Round64(v));
    }
  }
}

}  // namespace

double ModLagrange8(const int8_t* s, double x) {
  return Lagrange4(s[0] * 256.0, s[1] * 256.0, s[2] * 256.0, s[3] * 256.0, x);
}

double ModOversampleFir(int32_t channel, double v) {
  ModFilterState& f = ModMixFilters[channel & (kModChannels - 1)];
  switch (ModMixSet.Points) {
    case 2: return Fir<2>(f, v);
    case 3: return Fir<3>(f, v);
    case 4: return Fir<4>(f, v);
    case 5: return Fir<5>(f, v);
    case 6: return Fir<6>(f, v);
    case 7: return Fir<7>(f, v);
    default: return Fir<8>(f, v);
  }
}

int32_t ModPitchFilter(ModChannel& c, int32_t x, int32_t& mode) {
  if (!c.Sample) return x;
  const int32_t ch = Ch(c);
  ModFilterState& f = ModMixFilters[ch];
  const ModMixSettings& m = ModMixSet;
  const int32_t d = c.FilterIndex;
  int32_t diff = std::abs(d - f.Index);
  if (diff >= m.BankSize / 64) diff = 0;
  if (c.Flags & kModChSwitchSeen) diff = 1;
  if (mode == 1 || (c.Flags & kModChForced)) {
    if (c.Flags & kModChForced) {
      f.CounterF = 10;
      f.Hold = 0;
    } else {
      // a small step runs the new filter beside the old one for the whole hold; a large one
      // only for as many frames as the filter order
      f.Hold = diff != 0 ? 0 : 260 - m.FilterOrder;
    }
    f.Settle = m.SettleLength + 1;
    c.Flags &= ~kModChSwitchedNow;
    if (ModMixAllow[ch]) {
      ModPitchSlot& a = f.Slot[f.Active];
      if (f.Hold != 0) ClearSlot(a);
      c.Flags &= ~kModChSwitchSeen;
      a.Coef = Entry(d);
      f.Crossfade = 0;
      f.Pending = 0;
      ModMixAllow[ch] = 0;
      c.FilterSwitchApplied = 1;
      c.NoteTriggered = 0;
      if (f.Hold == 0) {
        f.Hold = m.HoldLength;
        c.Flags &= ~(kModChFilterTop | kModChFilterMoved);
        c.Flags |= kModChSwitchedNow;
        f.Index = d;
      } else {
        mode = 1;
      }
    } else {
      f.Pending = 1;
      c.FilterSwitchApplied = 0;
    }
    c.Flags &= ~kModChForced;
  }
  const double y = RunSlot(f.Slot[f.Active], x);
  if (f.Settle > 0) --f.Settle;
  ModPitchSlot& other = f.Slot[1 - f.Active];
  if (f.Pending) {
    ClearSlot(other);
    other.Coef = Entry(d);
    c.Flags &= ~(kModChFilterTop | kModChFilterMoved | kModChSwitchSeen);
    f.Pending = 0;
    f.Index = d;
    f.Crossfade = m.CrossfadeLength;
  }
  double result = y;
  if (f.Crossfade > 0) {
    mode = 2;
    const double y2 = RunSlot(other, x);
    if (f.Hold < m.HoldLength) {
      ++f.Hold;
    } else {
      const bool fast = f.Fast && !c.NoteTriggered;
      const int32_t div = fast ? m.FastDivisor : m.SlowDivisor;
      c.FastCrossfade = fast ? 1 : 0;
      f.Crossfade -= (f.Crossfade + div - 1) / div;
      const double g = static_cast<double>(f.Crossfade) / m.CrossfadeLength;
      result = g * y + (1 - g) * y2;
      if (f.Crossfade == 0) {
        f.Active = 1 - f.Active;
        f.Fast = 0;
        c.NoteTriggered = 0;
        c.FastCrossfade = 0;
        if (d != f.Index) ModMixAllow[ch] = 0;
      }
    }
  } else {
    f.Hold = m.HoldLength;
  }
  return Round32(result);
}

void ModFilterReset(int32_t channel) {
  const int32_t ch = channel & (kModChannels - 1);
  ModFilterState& f = ModMixFilters[ch];
  for (ModPitchSlot& s : f.Slot) {
    s.Coef = Entry(ModMixSet.BankSize);
    ClearSlot(s);
  }
  f.Hold = ModMixSet.HoldLength;
  f.Crossfade = f.Pending = f.Index = f.Active = 0;
  ModMixAllow[ch] = 1;
  f.Fast = 1;
  RingClear(f);
  f.PreRoll = PreRollFrames();
}

void ModMixRates(int32_t rate) {
  ModMixSettings& m = ModMixSet;
  const double r = rate / 44100.0;
  m.BankSize = ModBankSize(rate);
  if (m.BankSize < 64) m.BankSize = 64;
  m.SettleLength = static_cast<int32_t>(r * 44);
  m.SlowDivisor = static_cast<int32_t>(r * 256);
  m.FastDivisor = static_cast<int32_t>(r * 40);
  m.CrossfadeLength = static_cast<int32_t>(r * 220.5);
  m.HoldLength = static_cast<int32_t>(rate * 0.0058956916099773245);
  if (m.SlowDivisor < 1) m.SlowDivisor = 1;
  if (m.FastDivisor < 1) m.FastDivisor = 1;
  if (m.CrossfadeLength < 1) m.CrossfadeLength = 1;
}

void ModDesignBank(int32_t rate, int32_t kind) {
  ModMixSettings& m = ModMixSet;
  BankEntries = m.BankSize + 1;
  Bank.assign(static_cast<size_t>(BankEntries) * kModFilterSections * kCoefs, 0.0);
  const double nyquist = rate / 2.0;
  for (int32_t k = 0; k < BankEntries; ++k) {
    double cutoff = k * nyquist / m.BankSize;
    if (cutoff < 10.0) cutoff = 10.0;
    if (cutoff > 0.9998 * nyquist) cutoff = 0.9998 * nyquist;
    FilterDesign d{};
    d.Sign = 1.0;
    d.RippleDb = kRippleDb;
    d.IirKind = kIirChebyshev;
    DesignIir(&d, m.FilterOrder, rate, cutoff);
    double* e = &Bank[static_cast<size_t>(k) * kModFilterSections * kCoefs];
    for (int32_t s = 0; s < m.Sections && s < kModFilterSections; ++s) {
      if (d.Valid) {
        const DesignSection& q = d.Sec[s];
        e[s * kCoefs + 0] = q.A1, e[s * kCoefs + 1] = q.A2;
        e[s * kCoefs + 2] = q.B0, e[s * kCoefs + 3] = q.B1, e[s * kCoefs + 4] = q.B2;
      } else {
        e[s * kCoefs + 2] = 1.0;  // a design the parameters refuse passes the value through
      }
    }
  }
  m.DesignKind = kind;
}

int32_t ModMix(ModSong* song, int16_t* out, int32_t frames) {
  if (!song || !out || song->Kind == ModKindNone) return 0;
  while (frames > 0) {
    const int32_t n = frames < kModChunkFrames ? frames : kModChunkFrames;
    MixChunk(*song, out, n);
    out += 2 * n;
    frames -= n;
  }
  return 1;
}

void ModPeakTrack(ModSong* song) {
  if (!song) return;
  for (int32_t i = 0; i < Channels(*song); ++i) {
    ModChannel& c = song->Channels[i];
    if (!Playable(c)) continue;
    for (int32_t v : {c.LeftVolume, c.RightVolume}) {
      if (std::abs(v) > std::abs(c.MaxVolume)) c.MaxVolume = std::abs(v);
    }
    if (std::abs(c.Sample->Peak) > std::abs(c.MaxPeak)) c.MaxPeak = c.Sample->Peak;
  }
}

void ModSetVolume(double left, double right) {
  ModMixSet.MasterLeft = left / 4096;
  ModMixSet.MasterRight = right / 4096;
}

int32_t ModSetNormalize(int32_t value) {
  const int32_t old = ModMixSet.Normalize;
  if (value != -1) ModMixSet.Normalize = value != 0;
  return old;
}

int32_t ModChannelMute(int32_t channel, int32_t value) {
  if (channel < 0 || channel >= kModChannels) return 0;
  const int32_t old = ModMixSet.Mute[channel];
  if ((value & 0xFF) != 0xFF) ModMixSet.Mute[channel] = static_cast<uint8_t>(value);
  return old;
}

namespace {

// Writes count hex digits of value, the last at index last.
void PutHex(char* text, uint32_t value, int32_t last, int32_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int32_t k = 0; k < count; ++k, value >>= 4) text[last - k] = kHex[value & 15];
}

bool CountDown(uint8_t& counter) {
  if (counter == 0) return false;
  --counter;
  return true;
}

}  // namespace

const char* ModTrackStatus(int32_t group, int32_t line, const ModWork* snapshot) {
  static char text[33];
  std::memset(text, ' ', 32);
  text[32] = 0;
  if (!snapshot || !ModMixSet.Started || snapshot->Song.Kind == ModKindNone) return text;
  const ModSong& s = snapshot->Song;
  // volumes, panning and the global volume are 12-bit fractions: shown by their whole part
  auto whole = [](int32_t v) { return static_cast<uint32_t>(v >> 12); };
  if (group == 1) {
    if (line == 0) {
      std::memcpy(text, "Tm:-- BP:-- Id:--- R:-- dy:--:--", 32);
      PutHex(text, static_cast<uint32_t>(s.Speed), 4, 2);
      PutHex(text, static_cast<uint32_t>(s.Bpm), 10, 2);
      PutHex(text, static_cast<uint32_t>(s.OrderPos), 17, 3);
      PutHex(text, static_cast<uint32_t>(s.Row), 22, 2);
      PutHex(text, static_cast<uint32_t>(s.PatternDelay), 28, 2);
      PutHex(text, static_cast<uint32_t>(s.ExtraTicks), 31, 2);
    } else if (line == 1) {
      std::memcpy(text, "Vol:----:----", 13);
      PutHex(text, whole(s.GlobalVolume), 7, 4);
      PutHex(text, static_cast<uint32_t>(s.GlobalVolSlideMem), 12, 4);
    }
    return text;
  }
  if (group != 0 || line < 0 || line >= 2 * kModChannels) return text;
  const int32_t ch = line / 2;
  const ModChannel& c = s.Channels[ch];
  if (line % 2 == 0) {
    std::memcpy(text, "H:----- --:-- K:-->--|-- C:-----", 32);
    PutHex(text, static_cast<uint32_t>(c.Frequency), 6, 5);
    PutHex(text, whole(c.Volume), 9, 2);
    PutHex(text, static_cast<uint32_t>(c.FinalVolume), 12, 2);
    PutHex(text, static_cast<uint32_t>(c.FxNote), 17, 2);
    PutHex(text, c.SampleMapEntry, 20, 2);
    PutHex(text, whole(c.Panning), 23, 2);
    PutHex(text, static_cast<uint32_t>(c.EffectCode), 28, 2);
    PutHex(text, static_cast<uint32_t>(c.Param), 31, 2);
    return text;
  }
  std::memcpy(text, " V:-:-:-:- T:-:-:-", 18);
  PutHex(text, static_cast<uint32_t>(c.VibWave), 3, 1);
  PutHex(text, static_cast<uint32_t>(c.VibSpeed), 5, 1);
  PutHex(text, static_cast<uint32_t>(c.VibDepth), 7, 1);
  PutHex(text, static_cast<uint32_t>(c.VolEnvPos), 9, 1);
  PutHex(text, static_cast<uint32_t>(c.TremWave), 13, 1);
  PutHex(text, static_cast<uint32_t>(c.TremSpeed), 15, 1);
  PutHex(text, static_cast<uint32_t>(c.TremDepth), 17, 1);
  ModFilterState& f = ModMixFilters[ch];
  text[23] = CountDown(f.CounterF) ? 'F' : ' ';
  text[24] = (c.Flags & kModChSwitchedNow) ? 'M' : ' ';
  text[26] = (c.Flags & kModChFilterTop) ? 'H' : ' ';
  text[27] = c.FilterSwitchApplied ? 'F' : ' ';
  text[28] = CountDown(ModMixCounterH[ch]) ? 'h' : (CountDown(f.CounterO) ? 'o' : ' ');
  text[29] = (c.MixStatus & (kModMixNoSample | kModMixTail)) ? 'S' : ' ';
  text[30] = c.FastCrossfade ? 'A' : (c.NoteTriggered == 1 ? 'a' : '-');
  text[31] = (c.PreOffset & ~0x1F) ? '+' : ' ';
  return text;
}
