// The post filter's routines (the designs they run are filtdesign.cpp). States of the IIR routine start at 1e-7 and a zero input is taken as 1e-7, so that
// the recurrences never decay into denormal values.
#include "output/postfilt.h"

#include <cmath>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "korvel/fpu.h"
#include "output/resamp.h"
#include "output/snd_ports.h"

namespace {

constexpr double kTiny = 1e-7;

// ---- post filter routines ----

double RunPass(PostFilter*, double x) { return x; }

// The doubled histories make the newest taps + 1 inputs one contiguous run, oldest first in
// Hist and newest first in HistRev; the taps are symmetric, so each pair of inputs equally far
// from the middle shares one product, and both runs are read forward several doubles at a time.
struct FirWindow {
  const double* Old;     // Old[j]: the input taps - j samples back
  const double* Recent;  // Recent[j]: the input j samples back (Recent[0] is x)
};
inline FirWindow FirPush(PostFilter* pf, double x) {
  const int32_t len = pf->Order + 1, q = pf->Order - pf->Pos;
  pf->Hist[pf->Pos] = pf->Hist[pf->Pos + len] = x;
  pf->HistRev[q] = pf->HistRev[q + len] = x;
  return {pf->Hist + pf->Pos + 1, pf->HistRev + q};
}
inline double FirFinish(PostFilter* pf, const FirWindow& w, double y, int32_t j) {
  const int32_t half = pf->Order / 2;
  const double* c = pf->Coef;
  for (; j < half; j++) y += c[j] * (w.Old[j] + w.Recent[j]);
  pf->Pos = pf->Pos == pf->Order ? 0 : pf->Pos + 1;
  return y + c[half] * w.Old[half];
}

using V2 = double __attribute__((vector_size(16)));
using V2Load = double __attribute__((vector_size(16), aligned(8), may_alias));
// Two doubles from any 8-byte aligned address.
inline const V2Load& At2(const double* p) { return *reinterpret_cast<const V2Load*>(p); }

double RunFir(PostFilter* pf, double x) {
  const int32_t half = pf->Order / 2;
  const FirWindow w = FirPush(pf, x);
  const double *c = pf->Coef, *o = w.Old, *r = w.Recent;
  V2 a0 = {0, 0}, a1 = a0, a2 = a0, a3 = a0;
  int32_t j = 0;
  if (half >= 8) {
    // The newest input comes from x itself: a wide load over the word just stored would wait
    // for the store.
    const V2 newest = {x, r[1]};
    a0 = At2(c) * (At2(o) + newest);
    a1 = At2(c + 2) * (At2(o + 2) + At2(r + 2));
    a2 = At2(c + 4) * (At2(o + 4) + At2(r + 4));
    a3 = At2(c + 6) * (At2(o + 6) + At2(r + 6));
    j = 8;
  }
  for (; j + 8 <= half; j += 8) {
    a0 += At2(c + j) * (At2(o + j) + At2(r + j));
    a1 += At2(c + j + 2) * (At2(o + j + 2) + At2(r + j + 2));
    a2 += At2(c + j + 4) * (At2(o + j + 4) + At2(r + j + 4));
    a3 += At2(c + j + 6) * (At2(o + j + 6) + At2(r + j + 6));
  }
  const V2 a = (a0 + a1) + (a2 + a3);
  return FirFinish(pf, w, a[0] + a[1], j);
}

// One section. y = B0 (x + A1 w1 + A2 w2) + B1 w1 + B2 w2 is taken as B0 x + (B0 A1 + B1) w1 +
// (B0 A2 + B2) w2, so that the state terms do not wait for the input: one product and one sum
// lie on the path from section to section.
inline double Section(const double* c, const double* d, double* w, double in) {
  const double w0 = in + (c[0] * w[0] + c[1] * w[1]);
  const double y = c[2] * in + (d[0] * w[0] + d[1] * w[1]);
  w[1] = w[0];
  w[0] = w0;
  return y;
}

double RunBiquad(PostFilter* pf, double x) {
  double in = x == 0 ? kTiny : x;
  pf->StageIn = in;
  for (int32_t i = 0; i < pf->Sections; i++) in = Section(pf->C[i], pf->D[i], pf->W[i], in);
  if (pf->Sections > 0) pf->SecY[pf->Sections - 1] = in;
  return in;
}

// Both channels' cascades, interleaved so that neither waits for the other.
void CascadePair(PostFilter* l, PostFilter* r, double* a, double* b) {
  for (int32_t i = 0; i < l->Sections; i++) {
    *a = Section(l->C[i], l->D[i], l->W[i], *a);
    *b = Section(r->C[i], r->D[i], r->W[i], *b);
  }
}

// Processors with 256-bit vectors and fused multiply-add: the same sums four doubles at a time,
// and the cascade's path from section to section one fused step long.
#if defined(__i386__) || defined(__x86_64__)
#define KORVEL_POSTFILT_WIDE 1
__attribute__((target("avx2,fma"))) double RunFirWide(PostFilter* pf, double x) {
  const int32_t half = pf->Order / 2;
  const FirWindow w = FirPush(pf, x);
  const double *c = pf->Coef, *o = w.Old, *r = w.Recent;
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
  int32_t j = 0;
  if (half >= 16) {
    const __m256d newest = _mm256_set_pd(r[3], r[2], r[1], x);
    a0 = _mm256_mul_pd(_mm256_loadu_pd(c), _mm256_add_pd(_mm256_loadu_pd(o), newest));
    a1 = _mm256_mul_pd(_mm256_loadu_pd(c + 4), _mm256_add_pd(_mm256_loadu_pd(o + 4), _mm256_loadu_pd(r + 4)));
    a2 = _mm256_mul_pd(_mm256_loadu_pd(c + 8), _mm256_add_pd(_mm256_loadu_pd(o + 8), _mm256_loadu_pd(r + 8)));
    a3 = _mm256_mul_pd(_mm256_loadu_pd(c + 12), _mm256_add_pd(_mm256_loadu_pd(o + 12), _mm256_loadu_pd(r + 12)));
    j = 16;
  }
  for (; j + 16 <= half; j += 16) {
    a0 = _mm256_fmadd_pd(_mm256_loadu_pd(c + j), _mm256_add_pd(_mm256_loadu_pd(o + j), _mm256_loadu_pd(r + j)), a0);
    a1 = _mm256_fmadd_pd(_mm256_loadu_pd(c + j + 4), _mm256_add_pd(_mm256_loadu_pd(o + j + 4), _mm256_loadu_pd(r + j + 4)), a1);
    a2 = _mm256_fmadd_pd(_mm256_loadu_pd(c + j + 8), _mm256_add_pd(_mm256_loadu_pd(o + j + 8), _mm256_loadu_pd(r + j + 8)), a2);
    a3 = _mm256_fmadd_pd(_mm256_loadu_pd(c + j + 12), _mm256_add_pd(_mm256_loadu_pd(o + j + 12), _mm256_loadu_pd(r + j + 12)), a3);
  }
  const __m256d a = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
  const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1));
  return FirFinish(pf, w, _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h))), j);
}

// Two filters of one design (the engine's pair): left and right in the two lanes of each step.
__attribute__((target("avx2,fma"))) void CascadeLanes(PostFilter* l, PostFilter* r, double* a, double* b) {
  __m128d x = _mm_set_pd(*b, *a);
  for (int32_t i = 0; i < l->Sections; i++) {
    const double *c = l->C[i], *d = l->D[i];
    double *wl = l->W[i], *wr = r->W[i];
    const __m128d w1 = _mm_loadh_pd(_mm_load_sd(wl), wr), w2 = _mm_loadh_pd(_mm_load_sd(wl + 1), wr + 1);
    const __m128d t = _mm_fmadd_pd(_mm_set1_pd(c[0]), w1, _mm_mul_pd(_mm_set1_pd(c[1]), w2));
    const __m128d u = _mm_fmadd_pd(_mm_set1_pd(d[0]), w1, _mm_mul_pd(_mm_set1_pd(d[1]), w2));
    const __m128d w0 = _mm_add_pd(x, t);
    x = _mm_fmadd_pd(_mm_set1_pd(c[2]), x, u);
    _mm_storel_pd(wl + 1, w1);
    _mm_storeh_pd(wr + 1, w1);
    _mm_storel_pd(wl, w0);
    _mm_storeh_pd(wr, w0);
  }
  *a = _mm_cvtsd_f64(x);
  *b = _mm_cvtsd_f64(_mm_unpackhi_pd(x, x));
}

__attribute__((target("avx2,fma"))) void CascadePairWide(PostFilter* l, PostFilter* r, double* a, double* b) {
  double x = *a, y = *b;
  for (int32_t i = 0; i < l->Sections; i++) {
    const double *cl = l->C[i], *dl = l->D[i], *cr = r->C[i], *dr = r->D[i];
    double *wl = l->W[i], *wr = r->W[i];
    const double l0 = x + __builtin_fma(cl[0], wl[0], cl[1] * wl[1]);
    const double r0 = y + __builtin_fma(cr[0], wr[0], cr[1] * wr[1]);
    x = __builtin_fma(cl[2], x, __builtin_fma(dl[0], wl[0], dl[1] * wl[1]));
    y = __builtin_fma(cr[2], y, __builtin_fma(dr[0], wr[0], dr[1] * wr[1]));
    wl[1] = wl[0];
    wl[0] = l0;
    wr[1] = wr[0];
    wr[0] = r0;
  }
  *a = x;
  *b = y;
}

bool WideSupported() {
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return wide && PostFiltWide;
}
#endif

PostFiltFn FirRoutine() {
#ifdef KORVEL_POSTFILT_WIDE
  if (WideSupported()) return RunFirWide;
#endif
  return RunFir;
}
bool IsFir(const PostFilter* pf) { return pf->Type == kPostFir && pf->Run != RunPass; }

// The five coefficients {A1, A2, B0, B1, B2} of the first n sections.
void CopySections(const FilterDesign& d, int32_t n, double (*out)[5]) {
  for (int32_t i = 0; i < n; i++) {
    const DesignSection& s = d.Sec[i];
    const double c[5] = {s.A1, s.A2, s.B0, s.B1, s.B2};
    std::memcpy(out[i], c, sizeof c);
  }
}

void SetIirStates(PostFilter* pf) {
  for (auto& w : pf->W) w[0] = w[1] = kTiny;
  for (double& y : pf->SecY) y = kTiny;
  pf->StageIn = kTiny;
}

}  // namespace

void PostFiltSetup(PostFilter* pf, double rate, double reference, float cutoff, float ripple,
                   int32_t type, int32_t order, float attenuation) {
  Fpu64Scope fpu;
  float x = std::fabs(cutoff);
  if (x >= 1) x = 0.999f;
  if (ripple == 0) ripple = 0.001f;
  ripple = std::fabs(ripple);
  pf->Rate = rate;
  pf->Cutoff = x * reference;
  pf->Order = order;
  pf->Attenuation = attenuation;
  pf->Ripple = ripple;
  pf->Type = type;
  pf->Design.Sign = 1.0;
  pf->Design.FirType = kFirLowpass;
  PostFiltConfigure(pf);
}

void PostFiltConfigure(PostFilter* pf) {
  FilterDesign& d = pf->Design;
  pf->Run = RunPass;
  pf->Sections = 0;
  if (pf->Type == kPostFir) {
    pf->Pos = 0;
    std::memset(pf->Hist, 0, sizeof pf->Hist);
    std::memset(pf->HistRev, 0, sizeof pf->HistRev);
    DesignFir(&d, pf->Order, pf->Rate, pf->Cutoff, pf->Attenuation);
    if (!d.Valid) return;
    const int32_t half = pf->Order / 2;
    for (int32_t i = 0; i <= half; i++) pf->Coef[half - i] = pf->Coef[half + i] = d.H[i];
    pf->Run = FirRoutine();
  } else if (pf->Type == kPostButterworth || pf->Type == kPostChebyshev) {
    d.IirKind = pf->Type == kPostButterworth ? kIirButterworth : kIirChebyshev;
    d.RippleDb = pf->Ripple;
    SetIirStates(pf);
    DesignIir(&d, pf->Order, pf->Rate, pf->Cutoff);
    if (!d.Valid) return;
    // An odd order's first-order section is left out.
    pf->Sections = pf->Order / 2;
    CopySections(d, pf->Sections, pf->C);
    for (int32_t i = 0; i < pf->Sections; i++) {
      const double* c = pf->C[i];
      pf->D[i][0] = c[2] * c[0] + c[3];
      pf->D[i][1] = c[2] * c[1] + c[4];
    }
    pf->Run = RunBiquad;
  }
}

void PostFiltRunPair(PostFilter* l, PostFilter* r, double* xl, double* xr) {
  if (l->Run != RunBiquad || r->Run != RunBiquad || l->Sections != r->Sections) {
    *xl = PostFiltRun(l, *xl);
    *xr = PostFiltRun(r, *xr);
    return;
  }
  double a = *xl == 0 ? kTiny : *xl, b = *xr == 0 ? kTiny : *xr;
  l->StageIn = a;
  r->StageIn = b;
  const int32_t n = l->Sections;
#ifdef KORVEL_POSTFILT_WIDE
  // Filters set up alike hold the same coefficients.
  const bool alike = l->Type == r->Type && l->Order == r->Order && l->Rate == r->Rate &&
                     l->Cutoff == r->Cutoff && l->Ripple == r->Ripple;
  if (WideSupported()) (alike ? CascadeLanes : CascadePairWide)(l, r, &a, &b);
  else CascadePair(l, r, &a, &b);
#else
  CascadePair(l, r, &a, &b);
#endif
  if (n > 0) {
    l->SecY[n - 1] = a;
    r->SecY[n - 1] = b;
  }
  *xl = a;
  *xr = b;
}

void PostFiltReset(PostFilter* pf) {
  if (IsFir(pf)) {
    pf->Pos = 0;
    std::memset(pf->Hist, 0, sizeof pf->Hist);
    std::memset(pf->HistRev, 0, sizeof pf->HistRev);
  } else if (pf->Run == RunBiquad) {
    SetIirStates(pf);
  }
}

// ---- ports ----

bool PostFiltWide = true;
PostFilter PostFiltEngine[2];

namespace {

void PortSetup(int pf, double rate, double reference, float cutoff, float ripple, int32_t type,
               int32_t order, float attenuation) {
  PostFiltSetup(&PostFiltEngine[pf], rate, reference, cutoff, ripple, type, order, attenuation);
}
double PortRun(int pf, double x) { return PostFiltRun(&PostFiltEngine[pf], x); }
void PortRunPair(double* l, double* r) { PostFiltRunPair(&PostFiltEngine[0], &PostFiltEngine[1], l, r); }
void PortReset(int pf) { PostFiltReset(&PostFiltEngine[pf]); }

int DesignLowpass(int32_t order, double rate, double cutoff, double ripple, double (*sections)[5]) {
  static FilterDesign d;  // the low-pass rows are designed on one thread at a time
  d.Sign = 1.0;
  d.IirKind = kIirChebyshev;
  d.RippleDb = ripple;
  DesignIir(&d, order, rate, cutoff);
  if (!d.Valid) return 0;
  CopySections(d, order / 2, sections);
  return 1;
}

}  // namespace

ChipFilterSet* ChipFiltersFor(const void* owner) {
  static ChipFilterSet sets[kChipFilterSets];
  for (ChipFilterSet& f : sets)
    if (f.Owner == owner) return &f;
  for (ChipFilterSet& f : sets)
    if (!f.Owner) {
      f.Owner = owner;
      return &f;
    }
  return nullptr;
}

void ChipFiltersSetup(ChipFilterSet* f, int32_t outKind, int32_t mode, const SndSettings& s, int e,
                      double rate, double reference) {
  FiltSet(&f->Out, 0, outKind, 1);
  const int hl = mode == 2 ? 1 : 0;
  if ((mode != 1 && mode != 2) || s.ir_cutoff[hl][e] == 0) {
    PostFiltSetup(&f->Post, rate, reference, 0.5f, 0, kPostNone, 0, 0);
    return;
  }
  const int32_t type = s.ir_type[hl][e];
  const int32_t order = type >= kPostButterworth ? s.iir_order[hl][e] : s.fir_order[hl][e];
  PostFiltSetup(&f->Post, rate, reference, s.ir_cutoff[hl][e], s.iir_rip[hl][e], type, order,
                s.fir_att[hl][e]);
}

void PostFiltInstallPorts() {
  SndPostFilters = {PortSetup, PortRun, PortReset, PortRunPair};
  ResampDesignLowpass = DesignLowpass;
}
