// FFT and spectrum (see fft.h).
#include "output/fft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

// Turns a block of 16-bit samples into a magnitude spectrum and finds its strongest entry. The
// samples are windowed into a 1-based complex array, transformed out of place, and each squared
// magnitude goes through a table-driven square root. FftBuildSqrtTables has to run before any
// spectrum is taken, since the root reads its tables.
constexpr int kSqrtBits = 13;
constexpr int kSqrtEntries = 1 << kSqrtBits;  // 8192: the top 13 mantissa bits index the tables
constexpr uint32_t kMantHighMask = 0xFFFFF;   // the 20 mantissa bits of a double's high word
// Entry j: the top 20 mantissa bits of sqrt(1 + j/8192) (even exponents) and of
// sqrt(2 (1 + j/8192)) (odd exponents).
uint32_t SqrtEven[kSqrtEntries], SqrtOdd[kSqrtEntries];

uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}
double FromBits(uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}
uint32_t HighMantissa(double d) { return static_cast<uint32_t>(Bits(d) >> 32) & kMantHighMask; }

double Window(int32_t type, int32_t i, int32_t n) {
  // Dividing by n rather than n - 1 gives the periodic window form, which repeats seamlessly from
  // block to block.
  const double a = 2.0 * std::numbers::pi * i / n;
  switch (type) {
    case kFftHann: return 0.5 - 0.5 * std::cos(a);
    case kFftHamming: return 0.54 - 0.46 * std::cos(a);
    case kFftBlackman: return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
    default: return 1.0;
  }
}

}  // namespace

void FftBuildSqrtTables() {
  for (int j = 0; j < kSqrtEntries; j++) {
    SqrtEven[j] = HighMantissa(std::sqrt(1.0 + static_cast<double>(j) / kSqrtEntries));
    // These roots lie between 1.414 and 2, so their exponent is that of 1.0 and the mantissa alone
    // describes them.
    SqrtOdd[j] = HighMantissa(std::sqrt(2.0 + 2.0 * j / kSqrtEntries));
  }
}

double FftTableSqrt(double s) {
  if (s <= 0.0) return 0.0;
  const uint64_t u = Bits(s);
  const uint32_t field = static_cast<uint32_t>(u >> 52) & 0x7FF;
  const uint32_t m = static_cast<uint32_t>(u >> (52 - kSqrtBits)) & (kSqrtEntries - 1);
  // The unbiased exponent E is odd when the biased field is even; floor(E / 2) + 1023 is
  // (field + 1023) / 2 in integers, negative E included.
  const uint32_t mant = (field & 1) ? SqrtEven[m] : SqrtOdd[m];
  // For s = 8 the field is 1026, even, so the odd table gives 1.41421 and the new field is 1024, a
  // factor of 2: the result is about 2.828.
  const uint64_t high = (static_cast<uint64_t>((field + 1023) >> 1) << 20) | mant;
  return FromBits(high << 32 | (u & 0xFFFFFFFFu));
}

void FftTransform(const FftComplex* input, FftComplex* output, int32_t direction, int32_t log2n) {
  const int32_t n = 1 << log2n;
  FftComplex* e = output;
  // Both arrays need n + 1 elements, as element 0 is unused.
  if (input != output) std::memcpy(e + 1, input + 1, sizeof(FftComplex) * n);
  // Bit reversal on the 1-based indices.
  for (int32_t i = 1, j = 1; i <= n; i++) {
    // Swapping just when i < j exchanges each pair once; with n = 8, elements 2 and 5 trade
    // places.
    if (i < j) {
      FftComplex t = e[i];
      e[i] = e[j];
      e[j] = t;
    }
    int32_t m = n / 2;
    while (m >= 2 && m < j) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
  // Butterflies: the twiddle of each group computed afresh, each product rounded to float.
  for (int32_t f = 1; f < n; f *= 2) {
    for (int32_t i = 1; i <= f; i++) {
      double angle = (i - 1) * std::numbers::pi / f;
      if (direction != kFftInverse) angle = -angle;
      const double wr = std::cos(angle), wi = std::sin(angle);
      for (int32_t k = i; k <= n; k += 2 * f) {
        FftComplex& a = e[k];
        FftComplex& b = e[k + f];
        const float vr = static_cast<float>(wr * b.Re - wi * b.Im);
        const float vi = static_cast<float>(wr * b.Im + wi * b.Re);
        // b is written first because it needs the old value of a.
        b.Re = a.Re - vr;
        b.Im = a.Im - vi;
        a.Re += vr;
        a.Im += vi;
      }
    }
  }
  // Scaling the forward direction by 1/n makes a forward and an inverse transform restore the
  // input.
  if (direction != kFftInverse)
    for (int32_t k = 1; k <= n; k++) {
      e[k].Re /= static_cast<float>(n);
      e[k].Im /= static_cast<float>(n);
    }
}

int32_t FftSpectrumPeakIn(const int16_t* samples, float* magnitudes, int32_t log2n, int32_t window,
                          FftComplex* work) {
  const int32_t n = 1 << log2n;
  FftComplex* in = work;
  FftComplex* out = work + n + 1;
  for (int32_t i = 0; i < n; i++) in[i + 1] = {static_cast<float>(samples[i] * Window(window, i, n)), 0.0f};
  FftTransform(in, out, kFftForward, log2n);
  float top = 0.0f;
  int32_t best = 0;
  // Because of the 1-based output, out[k] is frequency bin k - 1: magnitudes[1] is the constant
  // part, and 8 cycles per block peak at index 9. Element 0 is not written, and a result of 0
  // means silence.
  for (int32_t k = 1; k < n / 2; k++) {
    const double s = static_cast<double>(out[k].Re) * out[k].Re + static_cast<double>(out[k].Im) * out[k].Im;
    magnitudes[k] = static_cast<float>(FftTableSqrt(s));
    if (magnitudes[k] > top) top = magnitudes[k], best = k;
  }
  return best;
}

int32_t FftSpectrumPeak(const int16_t* samples, float* magnitudes, int32_t log2n, int32_t window) {
  const int32_t n = 1 << log2n;
  FftComplex* work = static_cast<FftComplex*>(std::malloc(sizeof(FftComplex) * 2 * (n + 1)));
  // A failed allocation also returns 0, with magnitudes left unchanged.
  const int32_t best = work ? FftSpectrumPeakIn(samples, magnitudes, log2n, window, work) : 0;
  std::free(work);
  return best;
}
