// Output filter bank: the 37 kinds in integer and float form, their set-up and reset routines,
// and the engine's twelve pairs behind SndFilters. Each per-sample routine is written once as a
// template over the sample type; integer division truncates toward zero and >> shifts
// arithmetically, as the integer forms require.
#include "output/filter.h"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "output/resamp.h"
#include "output/snd_ports.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLog2E = 1.4426950408889634;
constexpr int kSatInputs = 65536;  // every 16-bit input, -32768 first
constexpr int kTapsLine = 65;      // kind 28's delay line
constexpr int kLongRing = 16;      // kinds 26 and 35 keep their last 13 inputs here

// Tap coefficients of kinds 17 to 21 by tap count, and kind 22's second set.
constexpr float kTaps3[] = {0.25f, 0.5f, 0.25f};
constexpr float kTaps4[] = {0.25f, 0.2f, 0.3f, 0.25f};
constexpr float kTaps5[] = {1 / 9.f, 2 / 9.f, 3 / 9.f, 2 / 9.f, 1 / 9.f};
constexpr float kTaps6[] = {0.1f, 1 / 6.f, 0.25f, 0.25f, 1 / 6.f, 0.1f};
constexpr float kTaps7[] = {0.0625f, 0.125f, 0.1875f, 0.25f, 0.1875f, 0.125f, 0.0625f};
constexpr const float* kTapSets[] = {kTaps3, kTaps4, kTaps5, kTaps6, kTaps7};
constexpr float kKind22Second[] = {1.68f, 1.13f, -0.35f, -0.75f, -2.3f};

// Kind 28: a 65-tap low-pass symmetric about its middle tap (the half below, middle last); the
// taps sum to 1.
constexpr float kKind28Half[33] = {
    0, 0.00052265998f, -0.0012039799f, 0.00198982f, -0.00279434f, 0.00350487f, -0.0039914199f,
    0.0041204402f, -0.00377177f, 0.00285714f, -0.00133817f, -0.00075829f, 0.0033297101f,
    -0.0061941999f, 0.0090949303f, -0.01171316f, 0.01368959f, -0.01465263f, 0.01425151f,
    -0.01219125f, 0.0082661798f, -0.00238858f, -0.0053908802f, 0.01487334f, -0.02571444f,
    0.037439968f, -0.049473729f, 0.061175842f, -0.071888208f, 0.080983602f, -0.087913781f,
    0.092252553f, 0.90605336f};
struct Kind28Taps {
  float C[kTapsLine];
  constexpr Kind28Taps() : C() {
    for (int i = 0; i < kTapsLine; i++) C[i] = kKind28Half[i <= 32 ? i : 64 - i];
  }
};
constexpr Kind28Taps kKind28;

// Weights of the earlier inputs that kind 26 adds to x (1 to 7 samples back, symmetric about the
// fourth) and kind 35 (1 to 13 back, symmetric about the seventh).
constexpr double kKind26W[4] = {0.0770449, 0.13739598, 0.18444925, 0.20221975};
constexpr double kKind35W[7] = {0.05279701, 0.08089074, 0.10633921, 0.12776037,
                                0.14397477, 0.15408107, 0.15751402};

// Emphasis defaults of kinds 31, 32 and 33: input weight, previous-input weight, gain.
struct Emphasis {
  double B, G, E;
};
const Emphasis kEmphasis[3] = {
    {5.592034923389832, std::exp(-0.0013652429012182207), 0.16},
    {0.031415926535897934, std::exp(-0.031415926535897934), 0.95},
    {6.031857894892402, std::exp(-0.0011708544087535877), 0.145}};

// ---- sample arithmetic of the two forms ----

template <class T> constexpr bool kInt = std::is_same_v<T, int32_t>;

template <class T> T* Words(OutputFilter* f) {
  if constexpr (kInt<T>) return f->Hist.I;
  else return f->Hist.F;
}
template <class T> T* Words2(OutputFilter* f) {
  if constexpr (kInt<T>) return f->Hist2.I;
  else return f->Hist2.F;
}
template <class T> T Half(T v) {
  if constexpr (kInt<T>) return v / 2;
  else return v * 0.5f;
}
// Nearest integer, ties to even (the default rounding mode), for values within int32.
inline int32_t RoundEven(double v) {
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(v));
#else
  return static_cast<int32_t>(std::nearbyint(v));
#endif
}

// A result of the form: rounded to nearest (ties to even) and clipped for the integer form,
// clipped for the float form. NaN gives 0.
template <class T> T Finish(double v, double lo, double hi) {
  if (!(v == v)) return 0;
  v = v < lo ? lo : (v > hi ? hi : v);
  if constexpr (kInt<T>) return RoundEven(v);
  else return static_cast<float>(v);
}
template <class T> T Round(double v) {
  return Finish<T>(v, -2147483648.0, 2147483647.0);
}
int64_t Sat32(int64_t v) { return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v); }

// Two-stage smoothers shared by several kinds: st[0] is r, st[1] is s.
template <class T> T Smooth4(T x, T* st) {
  const T a = Half<T>(x + st[0]);
  st[0] = a;
  const T y = Half<T>(st[1] + a);
  st[1] = a;
  return y;
}
template <class T> T Smooth6(T x, T* st) {
  const T a = Half<T>(x + st[0]);
  st[0] = a;
  const T y = Half<T>(st[1] + a);
  st[1] = Half<T>(st[1] + y);
  return y;
}

// ---- per-sample routines (routine table order) ----

template <class T> T Run0(OutputFilter*, T x) { return x; }
template <class T> T Run1(OutputFilter* f, T x) {
  T* h = Words<T>(f);
  const T y = Half<T>(x + h[0]);
  h[0] = x;
  return y;
}
template <class T> T Run2(OutputFilter* f, T x) {
  T* h = Words<T>(f);
  return h[0] = Half<T>(x + h[0]);
}
template <class T> T Run3(OutputFilter* f, T x) {
  T* h = Words<T>(f);
  const T a = Half<T>(x + h[0]);
  h[0] = Half<T>(h[0] + a);
  return a;
}
template <class T> T Run4(OutputFilter* f, T x) { return Smooth4<T>(x, Words<T>(f)); }
template <class T> T Run5(OutputFilter* f, T x) {
  T* h = Words<T>(f);
  const T a = Half<T>(x + h[0]);
  h[0] = a;
  return h[1] = Half<T>(h[1] + a);
}
template <class T> T Run6(OutputFilter* f, T x) { return Smooth6<T>(x, Words<T>(f)); }

// Sum of the taps inputs before the ring index (oldest first when weighted).
template <class T> double RingSum(OutputFilter* f, const float* c, int n) {
  const T* h = Words<T>(f);
  double s = 0;
  for (int j = 0; j < n; j++) {
    const T v = h[(f->Ring - n + j) & (kFiltRing - 1)];
    s += c ? static_cast<double>(c[j]) * v : static_cast<double>(v);
  }
  return s;
}
template <class T> void RingPush(OutputFilter* f, T v) {
  Words<T>(f)[f->Ring] = v;
  f->Ring = (f->Ring + 1) & (kFiltRing - 1);
}
// Kinds 7-11: moving average of the previous taps inputs; the float ring holds x / taps.
template <class T> T Run7(OutputFilter* f, T x) {
  if constexpr (kInt<T>) {
    const T y = Round<T>(RingSum<T>(f, nullptr, f->Order) / f->Order);
    RingPush<T>(f, x);
    return y;
  } else {
    const T y = static_cast<float>(RingSum<T>(f, nullptr, f->Order));
    RingPush<T>(f, x / static_cast<float>(f->Order));
    return y;
  }
}
// Kinds 12-16: as 7-11, the entry being replaced blended with the new input.
template <class T> T Run8(OutputFilter* f, T x) {
  T* h = Words<T>(f);
  T y, in;
  if constexpr (kInt<T>) {
    y = Round<T>(RingSum<T>(f, nullptr, f->Order) / f->Order);
    in = x;
  } else {
    y = static_cast<float>(RingSum<T>(f, nullptr, f->Order));
    in = x / static_cast<float>(f->Order);
  }
  RingPush<T>(f, Half<T>(in + h[f->Ring]));
  return y;
}
// Kinds 17-21: weighted taps.
template <class T> T Run9(OutputFilter* f, T x) {
  const T y = Round<T>(RingSum<T>(f, f->Coef, f->Order));
  RingPush<T>(f, x);
  return y;
}
// Kind 22. Integer: the second set over five inputs less x, scaled by 0.4, through kind 4's
// smoother. Float: the first set's three taps.
template <class T> T Run10(OutputFilter* f, T x) {
  if constexpr (kInt<T>) {
    const double s = RingSum<T>(f, f->Coef2, f->Count2);
    const T v = Finish<T>((s - x) * 0.4, -32768, 32767);
    RingPush<T>(f, x);
    return Smooth4<T>(v, Words2<T>(f));
  } else {
    return Run9<T>(f, x);
  }
}
// Kinds 23-25: (P p + X x) / D, p the previous input.
template <int P, int X, int D> struct Blend {
  template <class T> static T Run(OutputFilter* f, T x) {
    T* h = Words<T>(f);
    T y;
    if constexpr (kInt<T>) y = (P * h[0] + X * x) / D;
    else y = (P * h[0] + X * x) * (1.0f / D);
    h[0] = x;
    return y;
  }
};
template <class T> T Run11(OutputFilter* f, T x) { return Blend<3, 5, 8>::Run(f, x); }
template <class T> T Run12(OutputFilter* f, T x) { return Blend<1, 3, 4>::Run(f, x); }
template <class T> T Run13(OutputFilter* f, T x) { return Blend<1, 7, 8>::Run(f, x); }

// The input k samples back (k >= 1) in the long ring, and the push of the newest input.
template <class T> T Back(OutputFilter* f, int k) {
  return Words<T>(f)[(f->Ring - k) & (kLongRing - 1)];
}
template <class T> void LongPush(OutputFilter* f, T x) {
  Words<T>(f)[f->Ring] = x;
  f->Ring = (f->Ring + 1) & (kLongRing - 1);
}
// x plus the symmetric weights w over the inputs 1 .. 2n - 1 back (w[n - 1] the middle one).
template <class T, int N> double SymSum(OutputFilter* f, T x, const double (&w)[N]) {
  double s = x;
  for (int k = 1; k < N; k++) s += w[k - 1] * (static_cast<double>(Back<T>(f, k)) + Back<T>(f, 2 * N - k));
  return s + w[N - 1] * Back<T>(f, N);
}

// Kind 26: a damped difference plus a smoothed input, then kind 6's smoother. Hist2: the
// smoother (0, 1) and d (2).
template <class T> T Run14(OutputFilter* f, T x) {
  T* st = Words2<T>(f);
  const T p = Back<T>(f, 1);
  const double fs = SymSum<T>(f, x, kKind26W);
  double v;
  if constexpr (kInt<T>) {
    const int64_t d = Sat32(((static_cast<int64_t>(x) - p) * 512 + static_cast<int64_t>(st[2]) * 430) >> 9);
    st[2] = static_cast<int32_t>(d);
    const int64_t fi = static_cast<int64_t>(fs);  // truncated
    v = static_cast<double>(Sat32((((d * 463) >> 8) + fi) * 471 >> 9));
  } else {
    st[2] = x - p + st[2] * 0.83984375f;
    v = (st[2] * 1.8f + static_cast<float>(fs)) * 0.92f;
  }
  LongPush<T>(f, x);
  return Finish<T>(Smooth6<T>(static_cast<T>(v), st), -32768, 32767);
}
// Kind 27: a leaky difference b added to the input, then kind 6's smoother.
template <class T> T Run15(OutputFilter* f, T x) {
  T* h = Words<T>(f);
  T v;
  if constexpr (kInt<T>) {
    const int64_t b = Sat32((static_cast<int64_t>(h[1]) * 505 + 512 * (static_cast<int64_t>(x) - h[0])) / 512);
    h[1] = static_cast<int32_t>(b);
    v = static_cast<int32_t>(Sat32((2 * b + x - (b >> 2)) / 2));
  } else {
    h[1] = x - h[0] + 0.986328125f * h[1];
    v = (x + 1.75f * h[1]) * 0.5f;
  }
  h[0] = x;
  return Smooth6<T>(v, Words2<T>(f));
}
// Kind 28: x plus the 65-tap low-pass of the inputs before it.
template <class T> T Run16(OutputFilter* f, T x) {
  T* h = Words<T>(f);
  double s = x;
  int j = f->Ring;
  for (int k = 0; k < kTapsLine; k++) {
    j = j == 0 ? kTapsLine - 1 : j - 1;
    s += static_cast<double>(kKind28.C[k]) * h[j];
  }
  h[f->Ring] = x;
  f->Ring = f->Ring + 1 == kTapsLine ? 0 : f->Ring + 1;
  return Round<T>(s);
}
// Kind 29: four cascaded sections, state (w1, w2, out) each; the fourth section's output.
template <class T> T Run17(OutputFilter* f, T x) {
  T* h = Words<T>(f);
  T in = x;
  for (int i = 0; i < kFiltSections; i++) {
    T* s = h + 3 * i;
    T w;
    if constexpr (kInt<T>) {
      w = static_cast<int32_t>(Sat32(((f->SecQA[i] * (static_cast<int64_t>(s[0]) + s[1])) >> 15) + in));
      s[2] = static_cast<int32_t>(Sat32((f->SecQB[i] * (static_cast<int64_t>(s[1]) + w + s[0])) >> 15));
    } else {
      w = f->SecA[i] * (s[0] + s[1]) + in;
      s[2] = f->SecB[i] * (s[1] + w + s[0]);
    }
    s[1] = s[0];
    s[0] = w;
    in = s[2];
  }
  return in;
}
// Kind 30: saturation. The integer curve round(sin(x / level) pi/2 scale) is the engine's; the
// float curve sin(x / level pi/2) scale stops at its peak (x = level) instead of falling again.
int32_t SatCurve(const OutputFilter* f, int32_t x) {
  return Finish<int32_t>(std::sin(x / static_cast<double>(f->Level)) * (kPi / 2) * f->Scale, -32768, 32767);
}
template <class T> T Run18(OutputFilter* f, T x) {
  if constexpr (kInt<T>) {
    if (f->SatTable && x >= -32768 && x <= 32767) return f->SatTable[x + 32768];
    return SatCurve(f, x);
  } else {
    float a = x / f->Level * static_cast<float>(kPi / 2);
    if (a > static_cast<float>(kPi / 2)) a = static_cast<float>(kPi / 2);
    if (a < -static_cast<float>(kPi / 2)) a = -static_cast<float>(kPi / 2);
    return Finish<T>(std::sin(a) * f->Scale, -32768, 32767);
  }
}
// Kinds 31-33: emphasis e (b x + g p).
template <class T> T Run19(OutputFilter* f, T x) {
  T* h = Words<T>(f);
  const T y = Finish<T>(f->EmE * (f->EmB * x + f->EmG * h[0]), -32767, 32767);
  h[0] = x;
  return y;
}
// Kind 34: DC cut y = k y' + x - p; y' is kept unrounded so that a constant decays to 0.
template <class T> T Run20(OutputFilter* f, T x) {
  double y = f->Feedback * f->State[0] + x - f->State[1];
  y = y < -32768 ? -32768 : (y > 32767 ? 32767 : y);
  f->State[0] = y == y ? y : 0;
  f->State[1] = x;
  return Finish<T>(y, -32768, 32767);
}
// Kind 35: a leaky difference of the smoothed input mixed with the input. State: f' (0), L' (1).
template <class T> T Run21(OutputFilter* f, T x) {
  double fs = SymSum<T>(f, x, kKind35W);
  if constexpr (kInt<T>) fs = std::trunc(fs);
  const double l = fs - f->State[0] + 0.986 * f->State[1];
  f->State[0] = fs;
  f->State[1] = l;
  LongPush<T>(f, x);
  if constexpr (kInt<T>) {
    const int64_t m = 362 * static_cast<int64_t>(x) + 150 * static_cast<int64_t>(Finish<int32_t>(std::trunc(l), INT32_MIN, INT32_MAX));
    return Finish<T>(static_cast<double>(m >> 9), -32768, 32767);
  } else {
    return Finish<T>(0.5859375 * l + 1.4140625 * x, -32768, 32767);
  }
}
template <class T> T Run22(OutputFilter* f, T x) {  // kind 36
  T* h = Words<T>(f);
  if constexpr (kInt<T>) h[0] = (3 * h[0] + 2 * x) / 5;
  else h[0] = (2 * x + 3 * h[0]) * 0.2f;
  return h[0];
}

#define KORVEL_FILT_ROUTINES(T)                                                                 \
  {Run0<T>,  Run1<T>,  Run2<T>,  Run3<T>,  Run4<T>,  Run5<T>,  Run6<T>,  Run7<T>,              \
   Run8<T>,  Run9<T>,  Run10<T>, Run11<T>, Run12<T>, Run13<T>, Run14<T>, Run15<T>,             \
   Run16<T>, Run17<T>, Run18<T>, Run19<T>, Run20<T>, Run21<T>, Run22<T>}
constexpr FiltRunIntFn kRunInt[kFiltRoutines] = KORVEL_FILT_ROUTINES(int32_t);
constexpr FiltRunFloatFn kRunFloat[kFiltRoutines] = KORVEL_FILT_ROUTINES(float);
#undef KORVEL_FILT_ROUTINES

// ---- reset routines ----

void ResetNone(OutputFilter*, int32_t) {}
void FillWords(OutputFilter* f, int32_t* w, int n, int32_t value, float fvalue) {
  for (int i = 0; i < n; i++) {
    if (f->Float) reinterpret_cast<float*>(w)[i] = fvalue;
    else w[i] = value;
  }
}
// Both histories and ring indexes; the float moving averages hold their inputs over taps.
void ResetGeneral(OutputFilter* f, int32_t value) {
  const bool scaled = f->Routine == 7 || f->Routine == 8;
  const float fv = scaled ? static_cast<float>(value) / static_cast<float>(f->Order) : static_cast<float>(value);
  FillWords(f, f->Hist.I, kFiltHistory, value, fv);
  FillWords(f, f->Hist2.I, kFiltHistory2, value, static_cast<float>(value));
  f->Ring = f->Ring2 = 0;
}
void ResetBiquad(OutputFilter* f, int32_t value) {
  FillWords(f, f->Hist.I, 3 * kFiltSections, value, static_cast<float>(value));
}
void ResetEmphasis(OutputFilter* f, int32_t value) {
  FillWords(f, f->Hist.I, 1, value, static_cast<float>(value));
}
void ResetDc(OutputFilter* f, int32_t value) {
  for (double& d : f->State) d = value;
  FillWords(f, f->Hist.I, kFiltHistory, value, static_cast<float>(value));
  f->Ring = 0;
}

// ---- the engine's pairs ----

// Both filters of a pair through one routine, called directly so that it inlines.
template <FiltRunIntFn Fn> void BlockInt(OutputFilterPair* p, int16_t* s, int32_t frames) {
  for (int32_t i = 0; i < frames; i++) {
    const int32_t l = Fn(&p->L, s[2 * i]);
    const int32_t r = Fn(&p->R, s[2 * i + 1]);
    s[2 * i] = static_cast<int16_t>(l < -32768 ? -32768 : (l > 32767 ? 32767 : l));
    s[2 * i + 1] = static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
  }
}
using BlockFn = void (*)(OutputFilterPair*, int16_t*, int32_t);
template <size_t... I> constexpr auto MakeBlocks(std::index_sequence<I...>) {
  return std::array<BlockFn, sizeof...(I)>{BlockInt<kRunInt[I]>...};
}

}  // namespace

void FiltSet(OutputFilter* f, int32_t value, int32_t kind, int floatForm) {
  if (kind > kFiltMaxKind) kind = kFiltMaxKind;
  if (kind < 0) kind = 0;
  std::memset(f, 0, sizeof *f);
  f->Kind = kind;
  f->Float = floatForm ? 1 : 0;
  int32_t routine;
  FiltResetFn reset = ResetGeneral;
  if (kind <= 6) {
    routine = kind;
    if (kind == 0) reset = ResetNone;
  } else if (kind <= 21) {
    const int32_t t = kind - 7, taps = t % 5 + 3;
    routine = 7 + t / 5;
    f->Order = taps;
    if (routine == 9) f->Coef = kTapSets[taps - 3];
  } else if (kind == 22) {
    routine = 10;
    f->Order = 3;
    f->Coef = kTaps3;
    f->Count2 = 5;
    f->Coef2 = kKind22Second;
  } else if (kind <= 28) {
    routine = kind - 12;
  } else if (kind == 29) {
    routine = 17;
    reset = ResetBiquad;
  } else if (kind == 30) {
    routine = 18;
    reset = ResetNone;  // keeps level and scale
    f->Level = kFiltSatLevel;
    f->Scale = kFiltSatScale;
  } else if (kind <= 33) {
    routine = 19;
    reset = ResetEmphasis;
    const Emphasis& e = kEmphasis[kind - 31];
    f->EmB = e.B;
    f->EmG = e.G;
    f->EmE = e.E;
  } else {
    routine = kind - 14;
    if (kind <= 35) reset = ResetDc;
  }
  f->Routine = routine;
  if (f->Float) f->RunFloat = kRunFloat[routine];
  else f->RunInt = kRunInt[routine];
  f->Reset = reset;
  ResetGeneral(f, value);  // the first words of both histories hold value whatever the kind
  reset(f, value);
}

void FiltSetPair(OutputFilterPair* p, int32_t value, int32_t kind, int floatForm) {
  FiltSet(&p->L, value, kind, floatForm);
  FiltSet(&p->R, value, kind, floatForm);
}
void FiltSetPairInt(OutputFilterPair* p, int32_t value, int32_t kind) { FiltSetPair(p, value, kind, 0); }

void FiltSetPhaseConv(OutputFilterPair* p, float x, int32_t rate) {
  if (p->L.Kind != 33) return;
  if (x == 0) x = 0.96f;
  // b is the rate in units of 44100 / 4096 Hz; the frequency term is 2 pi x, its decay
  // e^(-w / b) taken as a power of two.
  const double b = rate * 0.000022675736961451248 * 4096;
  const double w = x * b * 2 * kPi / b;
  double gain = 1.0 - x;
  if (gain <= 0.145) gain = 0.145;
  if (x > 1) gain /= x;
  p->L.EmB = b > 0 ? w : 2 * kPi * x;
  p->L.EmG = std::exp2(-p->L.EmB / b * kLog2E);
  p->L.EmE = gain;
  p->R = p->L;
}

void FiltSetSections(OutputFilter* f, const float a[kFiltSections], const float b[kFiltSections]) {
  for (int i = 0; i < kFiltSections; i++) {
    f->SecA[i] = a[i];
    f->SecB[i] = b[i];
    f->SecQA[i] = static_cast<int32_t>(std::lrint(a[i] * 32768.0));
    f->SecQB[i] = static_cast<int32_t>(std::lrint(b[i] * 32768.0));
  }
}

void FiltBuildSatTable(OutputFilter* f, int16_t* table) {
  for (int i = 0; i < kSatInputs; i++) table[i] = static_cast<int16_t>(SatCurve(f, i - 32768));
  f->SatTable = table;
}

void FiltRunPair(OutputFilterPair* p, int16_t* stereo, int32_t frames) {
  static constexpr auto kBlocks = MakeBlocks(std::make_index_sequence<kFiltRoutines>());
  if (p->L.Kind == 0 || frames <= 0) return;
  if (!p->L.Float) {
    kBlocks[p->L.Routine](p, stereo, frames);
    return;
  }
  for (int32_t i = 0; i < 2 * frames; i++) {
    OutputFilter* f = (i & 1) ? &p->R : &p->L;
    stereo[i] = static_cast<int16_t>(Finish<int32_t>(f->RunFloat(f, stereo[i]), -32768, 32767));
  }
}

// ---- ports ----

OutputFilterPair FiltEnginePairs[kSndPairs];

namespace {

int16_t FiltSatTables[kSndGroups][kSatInputs];  // one curve per group's saturation pair

void PortSetKind(int pair, int32_t kind) { FiltSetPairInt(&FiltEnginePairs[pair], 0, kind); }
void PortSetPhaseConv(int pair, float x, int32_t rate) {
  FiltSetPhaseConv(&FiltEnginePairs[pair], x, rate);
}
void PortSetSaturation(int pair, double level, double scale) {
  OutputFilterPair& p = FiltEnginePairs[pair];
  p.L.Level = static_cast<float>(level);
  p.L.Scale = static_cast<float>(scale);
  if (p.L.Kind == kFiltKindSaturation && !p.L.Float) FiltBuildSatTable(&p.L, FiltSatTables[pair / 3]);
  p.R = p.L;
}
void PortSetDcCut(int pair, double coef) {
  FiltEnginePairs[pair].L.Feedback = coef;
  FiltEnginePairs[pair].R.Feedback = coef;
}
void PortRun(int pair, int16_t* stereo, int32_t frames) {
  FiltRunPair(&FiltEnginePairs[pair], stereo, frames);
}
void PortReset(int pair) {
  FiltReset(&FiltEnginePairs[pair].L, 0);
  FiltReset(&FiltEnginePairs[pair].R, 0);
}

static_assert(sizeof(OutputFilter) <= kResampPostBytes && alignof(OutputFilter) <= 8,
              "a resampler's post filter holds one OutputFilter");
OutputFilter* PostBody(ResampPostFilter* f) { return reinterpret_cast<OutputFilter*>(f->Body); }
void PostSet(ResampPostFilter* f, float value, int32_t kind) {
  FiltSet(PostBody(f), static_cast<int32_t>(value), kind, 1);
}
float PostRun(ResampPostFilter* f, float x) { return FiltRun(PostBody(f), x); }
void PostReset(ResampPostFilter* f, float value) { FiltReset(PostBody(f), static_cast<int32_t>(value)); }

}  // namespace

void FiltInstallPorts() {
  SndFilters = {PortSetKind, PortSetPhaseConv, PortSetSaturation, PortSetDcCut, PortRun, PortReset};
  ResampPostPorts = {PostSet, PostRun, PostReset};
}
