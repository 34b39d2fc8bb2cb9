// S-DSP smoothing kernels: the small integer low-passes that every voice's interpolated sample
// passes through, chosen by the mixing rate and the voice's pitch so that high samples alias less
// at low mixing rates, and the design of the native and double-rate mixers' per-pitch FIR bank,
// their double-rate low-pass and the output filter constants. Every division truncates toward 0.
#include <cstring>

#include "console/spc.h"
#include "output/postfilt.h"

SpcFilterBank SpcFilters;

namespace {

// Indices into SpcVoice::KernelMem. All kernels share this memory and it outlives a change of
// kernel, so a kernel starts from whatever its predecessor left.
enum : int32_t { M0, M1, M2, M3, M4, M5, D1, D2 };

inline int32_t Clamp16(int32_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }
// The blend of K1-K10 with the sample weighed w : 1 of 4 or 8.
inline int32_t Blend(const int32_t* m, int32_t x) { return ((m[D2] + 3 * m[D1]) / 4 + 3 * x) / 4; }
// S: the whole memory moves one place, D2 <- D1 <- M5 <- ... <- M0.
inline void Shift(int32_t* m) {
  // Runs from the oldest place to the newest so that each value is copied before it is
  // overwritten. M0 keeps its old value; the caller must store the new one.
  m[D2] = m[D1], m[D1] = m[M5], m[M5] = m[M4], m[M4] = m[M3], m[M3] = m[M2], m[M2] = m[M1], m[M1] = m[M0];
}

// K1 and K2 share their first five stages.
int32_t K12Start(int32_t* m, int32_t x) {
  // Blend needs the old D1 and D2, so it comes before the memory moves. Every stage is an average
  // with weights adding up to one: a steady input with all memory equal to it passes unchanged.
  x = Blend(m, x);
  m[D2] = m[D1];
  x = (x + m[M5]) / 2;
  m[D1] = m[M5];
  m[M5] = x = (x + m[M4]) / 2;
  m[M4] = m[M3];
  x = (x + m[M3]) / 2;
  m[M3] = m[M2];
  return m[M2] = (x + m[M2]) / 2;
}

void K1(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = K12Start(m, *px);
  x = (x + m[M1]) / 2;
  // Both places take the final output here, whereas K2 keeps its intermediate stage in M1.
  m[M1] = m[M0] = x = (m[M0] + x) / 2;
  *px = x;
}

void K2(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = K12Start(m, *px);
  m[M1] = x = (x + m[M1]) / 2;
  m[M0] = x = (x + m[M0]) / 2;
  *px = x;
}

// K3 and K4 share their start, up to x = (M2old + x) / 2.
int32_t K34Start(int32_t* m, int32_t x) {
  x = Blend(m, x);
  // D1 and M2 are saved because their old values are still needed after the memory moves. M2
  // itself is left for K3 or K4 to write.
  const int32_t d1 = m[D1], m2 = m[M2];
  x = (x + m[M5]) / 2;
  m[D1] = m[M5];
  m[M5] = (m[M4] + x) / 2;
  m[D2] = d1;
  m[M4] = (x + m[M3]) / 2;
  // M4 already holds its new value here, while M3 is still the old one; swapping these lines
  // changes the filter.
  x = (m[M3] + (x + m[M4]) / 2) / 2;
  m[M3] = m2;
  return (m2 + x) / 2;
}

void K3(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = K34Start(m, *px);
  // The old M1 is needed for the output after M1 has been replaced.
  const int32_t m1 = m[M1];
  m[M2] = (m[M1] + x) / 2;
  m[M1] = (m[M0] + x) / 2;
  m[M0] = x = (m[M0] + (m1 + x) / 2) / 2;
  *px = x;
}

void K4(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = K34Start(m, *px);
  // M1 is still old here, so M2 and M1 end up with the same value.
  m[M2] = (m[M1] + x) / 2;
  m[M1] = x = (m[M1] + x) / 2;
  m[M0] = x = (x + m[M0]) / 2;
  *px = x;
}

void K5(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = Blend(m, *px);
  const int32_t d1 = m[D1];
  // The old M4 has to reach M5 before the stages below overwrite M4.
  m[D1] = m[M5], m[M5] = m[M4];
  x = (x + m[M4]) / 2;
  m[D2] = d1;
  m[M4] = (x + m[M3]) / 2;
  x = (m[M3] + x) / 2;
  m[M3] = m[M2];
  x = (x + m[M2]) / 2;
  m[M2] = (m[M1] + x) / 2;
  m[M1] = x = (m[M1] + x) / 2;
  m[M0] = x = (x + m[M0]) / 2;
  *px = x;
}

void K6(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = Blend(m, *px);
  const int32_t d1 = m[D1];
  m[D1] = m[M5], m[M5] = m[M4];
  m[M4] = x = (x + m[M4]) / 2;
  x = (x + m[M3]) / 2;
  m[D2] = d1;
  m[M3] = (x + m[M2]) / 2;
  x = (m[M2] + x) / 2;
  m[M2] = (m[M1] + x) / 2;
  m[M1] = x = (m[M1] + x) / 2;
  m[M0] = x = (x + m[M0]) / 2;
  *px = x;
}

void K7(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  // The new sample weighs 7/8 here against 3/4 in Blend: with empty memory a sample of 800 gives
  // 700 instead of 600.
  int32_t x = ((m[D2] + 3 * m[D1]) / 4 + 7 * *px) / 8;
  const int32_t d1 = m[D1];
  m[D1] = m[M5], m[M5] = m[M4], m[M4] = m[M3];
  x = (x + m[M3]) / 2;
  m[M3] = m[M2];
  x = (x + m[M2]) / 2;
  m[D2] = d1;
  // M2 stores a mix with 3/4 of the new value, while the value passed on to the next stages takes
  // only half.
  m[M2] = (m[M1] + 3 * x) / 4;
  m[M1] = x = (x + m[M1]) / 2;
  m[M0] = x = (x + m[M0]) / 2;
  *px = x;
}

void K8(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = Blend(m, *px);
  const int32_t d1 = m[D1];
  m[D1] = m[M5], m[M5] = m[M4], m[M4] = m[M3];
  x = (m[M3] + x) / 2;
  m[M3] = m[M2];
  m[M2] = x = (x + m[M2]) / 2;
  m[M1] = x = (m[M1] + x) / 2;
  m[D2] = d1;
  m[M0] = x = (m[M0] + x) / 2;
  *px = x;
}

// K9 and K10: the blend sharpened against D1, then three (two) averaging stages.
template <int32_t Divisor>
int32_t Sharpened(int32_t* m, int32_t x) {
  // Adds 1024 / Divisor of the distance from D1, so a smaller divisor sharpens more. This can
  // overshoot: with D1 and D2 at -32768, a sample of 32767 blends to 16383, and Divisor 2189 adds
  // 22992, giving 39375, which is clamped to 32767. D1 is left for the caller to move.
  x = Blend(m, x);
  const int32_t d1 = m[D1];
  m[D2] = d1;
  return Clamp16(x + (x - d1) * 1024 / Divisor);
}

// The averaging runs from M0 towards M2, the reverse of K1-K8, so the output ends up in M2.
void K9(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = Sharpened<2189>(m, *px);
  const int32_t m2 = m[M2];
  m[D1] = m[M5], m[M5] = m[M4], m[M4] = m[M3];
  m[M0] = x = (m[M0] + x) / 2;
  m[M1] = x = (x + m[M1]) / 2;
  m[M3] = m2;
  m[M2] = x = (m2 + x) / 2;
  *px = x;
}

void K10(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = Sharpened<2481>(m, *px);
  const int32_t m1 = m[M1];
  m[D1] = m[M5], m[M5] = m[M4], m[M4] = m[M3], m[M3] = m[M2];
  m[M0] = x = (m[M0] + x) / 2;
  m[M2] = m1;
  m[M1] = x = (m1 + x) / 2;
  *px = x;
}

void K11(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  const int32_t m0 = m[M0], x = *px;
  Shift(m);
  // The memory follows the input faster than the output does: from 0, a sample of 1000 stores 750
  // but returns 500, and a second one returns 875.
  m[M0] = (m0 + 3 * x) / 4;
  *px = (m0 + x) / 2;
}

// Three recursive halvings in a row: from empty memory, 8000 becomes 4000, 2000 and then 1000. K13
// has two such stages and K14 one.
void K12(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = *px;
  m[M2] = x = (x + m[M2]) / 2;
  m[M1] = x = (m[M1] + x) / 2;
  m[M0] = x = (m[M0] + x) / 2;
  *px = x;
}

void K13(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  int32_t x = *px;
  m[M2] = m[M1];
  m[M1] = x = (m[M1] + x) / 2;
  m[M0] = x = (m[M0] + x) / 2;
  *px = x;
}

void K14(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  m[M2] = m[M1], m[M1] = m[M0];
  m[M0] = *px = (m[M0] + *px) / 2;
}

void K15(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  const int32_t m0 = m[M0];
  // M0 keeps the raw input, so the output depends on two samples only. A step from 0 to 8000 gives
  // 4000 and then 8000, where K14 would give 4000 and then 6000.
  m[M2] = m[M1], m[M1] = m0, m[M0] = *px;
  *px = (m0 + *px) / 2;
}

// The sample passes unchanged; only the memory is kept current, so that a kernel chosen later
// continues from recent samples. K17 does the same for M0-M2 alone.
void K16(SpcVoice* s, int32_t* px) {
  Shift(s->KernelMem);
  s->KernelMem[M0] = *px;
}

void K17(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  m[M2] = m[M1], m[M1] = m[M0], m[M0] = *px;
}

void K18(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  const int32_t m0 = m[M0];
  Shift(m);
  m[M0] = *px;
  *px = (m0 + *px) / 2;
}

void K19(SpcVoice* s, int32_t* px) {
  int32_t* m = s->KernelMem;
  const int32_t m0 = m[M0];
  Shift(m);
  m[M0] = *px;
  *px = (m0 + 2 * *px) / 3;
}

// Replaces only the function pointer and leaves KernelMem alone. With VoiceFilters off every
// choice becomes the null hook.
inline void Use(int32_t v, SpcKernelFn k) { Spc.Dsp.Voice[v].Kernel = SpcFilters.VoiceFilters ? k : SpcNullHook; }

}  // namespace

const SpcKernelFn SpcKernels[20] = {SpcNullHook, K1,  K2,  K3,  K4,  K5,  K6,  K7,  K8,  K9,
                                    K10,         K11, K12, K13, K14, K15, K16, K17, K18, K19};

// The mixing rate selects a row, then the pitch a kernel, with the longer smoothing chains at the
// low pitches. At 44100 a pitch of 0x800 falls in the second row, below 0xB00, and gets K11; from
// 0x2000 up that row uses none.
void SpcPickKernel(int32_t v, int32_t p) {
  const int32_t m = SpcRates.Mix;
  int32_t k;
  if (m >= 50000) {
    k = p <= 0x100 ? 1 : p <= 0x140 ? 2 : p <= 0x180 ? 3 : p <= 0x280 ? 4 : p <= 0x300 ? 5 : p <= 0x480 ? 6
        : p <= 0x500 ? 7 : p <= 0x580 ? 8 : p <= 0x780 ? 9 : p < 0x980 ? 10 : p < 0xB00 ? 11 : 16;
  } else if (m >= 36000) {
    k = p <= 0x200 ? 8 : p <= 0x400 ? 9 : p <= 0x600 ? 10 : p < 0xB00 ? 11 : p < 0x2000 ? 16 : 0;
  } else if (m >= 22000) {
    k = p < 0x160 ? 12 : p < 0x300 ? 13 : p < 0x600 ? 14 : p < 0x900 ? 15 : 17;
  } else {
    k = p <= 0x100 ? 12 : p <= 0x200 ? 13 : p < 0x380 ? 14 : p < 0x500 ? 15 : 0;
  }
  Use(v, SpcKernels[k]);
}

void SpcPickKernelNative(int32_t v, int32_t p) {
  Use(v, SpcKernels[p <= 0x800 ? 19 : p < 0xD80 ? 11 : p < 0xF00 ? 18 : 16]);
  Spc.Dsp.Voice[v].FirThreshold = 16;
}

// Differs from the native picker only up to 0x800, where K16 leaves the sample unchanged instead
// of smoothing it with K19.
void SpcPickKernelDouble(int32_t v, int32_t p) {
  Use(v, SpcKernels[p <= 0x800 ? 16 : p < 0xD80 ? 11 : p < 0xF00 ? 18 : 16]);
  Spc.Dsp.Voice[v].FirThreshold = 16;
}

// Needs SpcRates.Native, falling back to kSpcDspRate when it is not set. The bank is designed only
// when the order has changed; the enhancer is rebuilt on every call.
void SpcDesignFilters() {
  SpcFilterBank& f = SpcFilters;
  const int32_t order = f.Order;
  if (order != f.BankOrder) {
    const double native = SpcRates.Native > 0 ? SpcRates.Native : kSpcDspRate;
    const double r = native - 1;
    // Static work record, shared by all calls: it is cleared before each design, and two calls
    // must not overlap.
    static FilterDesign d;
    for (int32_t i = 0; i < kSpcFirBank; ++i) {
      // With a native rate of 32000 the entries lie 62.5 Hz apart, so entry 128 is at 8000 Hz.
      // Entry 0 is raised to 40, and entry 256 is moved to just below r.
      double fc = native * 0.5 / 256 * i;
      if (fc <= 40) fc = 40;
      if (fc > r) fc = r;
      if (i == 256) fc = r * 0.9999999999999;
      double a = 5;
      if (fc > 3000) {
        // Above 3000 Hz the last design parameter grows with the cut-off. For order 18 at 32000
        // the divisor is about 241.7, so 8000 Hz gives about 25.7. Entry 256 gives about 125,
        // which scales fc past r and so brings it back to 0.998 * r.
        const double o = (fc - 3000) / ((order - 34) * 3.076923076923077 + r * 0.00909090909090909) + 5;
        a = o;
        if (o > 100) fc = fc * o * 0.01;
        if (fc > r) fc = r * 0.998;
        if (o < 5) a = 5;
      }
      std::memset(&d, 0, sizeof d);
      d.Sign = 1.0;
      d.FirType = kFirLowpass;
      DesignFir(&d, order, r, fc, a);
      double* c = f.Bank[i];
      std::memset(c, 0, sizeof f.Bank[i]);
      const int32_t half = order / 2;
      if (d.Valid) {
        // H[0] is the centre tap and the rest is mirrored around it: for order 18, t = 9 fills
        // c[0] and c[18]. The order must be even and at most kSpcFirTaps - 1 to fit this layout.
        for (int32_t t = 0; t <= half; ++t) c[half - t] = c[half + t] = d.H[t];
      } else {
        c[half] = 1.0;  // a cut-off the design cannot take passes the voice unchanged
      }
    }
    f.BankOrder = order;
    ++f.Designs;
    for (SpcVoice& s : Spc.Dsp.Voice)
      for (double& x : s.Fir) x = kSpcFirRest;
  }
  // The double-rate mixer's enhancer: a 4th-order low-pass at 0.00195 of the rate.
  static FilterDesign lp;
  std::memset(&lp, 0, sizeof lp);
  lp.Sign = 1.0;
  lp.IirKind = kIirChebyshev;
  lp.RippleDb = 0.3;
  // A rate of 1.0 makes the cut-off a fraction, so the result does not depend on SpcRates. Order 4
  // yields the two second-order sections copied below.
  DesignIir(&lp, 4, 1.0, 0.00195);
  for (int32_t n = 0; n < 2; ++n) {
    const DesignSection& q = lp.Sec[n];
    const double k[6] = {q.Gain, q.A1, q.A2, q.B0, q.B1, q.B2};
    std::memcpy(f.Enhancer[n], k, sizeof k);
  }
  // The sections are copied whether or not the design succeeded, so this flag tells if they may be
  // used.
  f.EnhancerValid = lp.Valid;
}
