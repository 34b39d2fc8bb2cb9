// Filter design: bilinear-transform IIR sections (Butterworth, Chebyshev) and Kaiser-window FIR
// taps. Kept apart from the filter routines so that it builds with the x87 arithmetic its callers
// set to a 64-bit mantissa, while the routines build for the vector unit.
#include <cmath>

#include "output/postfilt.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kBesselTerms = 19;

// Zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k <= kBesselTerms; k++) {
    term *= x / 2 / k;
    sum += term * term;
  }
  return sum;
}

double KaiserBeta(double a) {
  if (a >= 50) return 0.1102 * (a - 8.7);
  if (a >= 21) return 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21);
  return 0;
}

}  // namespace

void DesignIir(FilterDesign* d, int32_t order, double rate, double cutoff) {
  d->Valid = 0;
  const bool cheby = d->IirKind == kIirChebyshev;
  if (order < 2 || order > kIirMaxOrder || !(rate > 0) || !(cutoff > 0) || !(cutoff < rate / 2))
    return;
  if (cheby && !(d->RippleDb > 0)) return;
  d->CutoffHz = cutoff;
  d->RateHz = rate;
  d->Order = order;
  const double s = d->Sign;
  const double f = s >= 0 ? cutoff : rate / 2 - cutoff;
  d->DesignHz = f;
  double v = 0;
  if (cheby) {
    const double r = std::pow(10.0, d->RippleDb / 10);
    v = std::asinh(1 / std::sqrt(r - 1)) / order;
  }
  const double e = std::tan(kPi * f / rate);
  // Analog prototype poles at -g o +- j g sqrt(1 - o^2) (unit cutoff): on the unit circle for
  // Butterworth, on the ellipse of semi-axes sinh(v) (real) and cosh(v) (imaginary) for Chebyshev.
  for (int32_t i = 0; i < order / 2; i++) {
    const int32_t m = order % 2 == 0 ? 2 * i + 1 : 2 * i + 2;
    const double angle = m * kPi / (2 * order);
    double g = 1, o = std::cos(angle);
    if (cheby) {
      const double re = std::sinh(v) * std::cos(angle), im = std::cosh(v) * std::sin(angle);
      g = std::sqrt(re * re + im * im);
      o = re / g;
    }
    const double l = g * e, u = l * l, t = 2 * l * o, den = u + t + 1;
    DesignSection& sec = d->Sec[i];
    sec.Gain = 1.0;
    sec.A1 = -2 * s * (u - 1) / den;
    sec.A2 = -(u + 1 - t) / den;
    sec.B0 = u / den;
    sec.B1 = 2 * s * u / den;
    sec.B2 = sec.B0;
  }
  if (cheby && order % 2 == 0) {
    // An even order's response starts at the bottom of the ripple.
    const double k = std::pow(1 / std::pow(10.0, d->RippleDb / 20), 1.0 / (order / 2));
    for (int32_t i = 0; i < order / 2; i++) {
      d->Sec[i].B0 *= k;
      d->Sec[i].B1 *= k;
      d->Sec[i].B2 *= k;
    }
  }
  if (order % 2 != 0) {
    const double l = cheby ? e * std::sinh(v) : e;
    DesignSection& sec = d->Sec[order / 2];
    sec.Gain = 1.0;
    sec.A1 = -s * (l - 1) / (l + 1);
    sec.A2 = 0;
    sec.B0 = l / (l + 1);
    sec.B1 = s * l / (l + 1);
    sec.B2 = 0;
  }
  d->Valid = 1;
}

void DesignFir(FilterDesign* d, int32_t taps, double rate, double cutoff, double attenuation) {
  d->Valid = 0;
  const bool band = d->FirType == kFirBandpass || d->FirType == kFirBandstop;
  if (!(attenuation > 0) || taps < 2 || taps > kFirMaxTaps || taps % 2 != 0 || !(rate > 0) ||
      !(cutoff > 0) || !(cutoff < rate / 2))
    return;
  if (band && !(cutoff < d->CentreHz && d->CentreHz < rate / 2)) return;
  d->CutoffHz = cutoff;
  d->RateHz = rate;
  d->AttenuationDb = attenuation;
  d->Order = taps;
  double f = cutoff;
  if (d->FirType == kFirHighpass) f = rate / 2 - cutoff;
  else if (band) f = (d->CentreHz - cutoff) / 2;
  d->DesignHz = f;
  const double beta = KaiserBeta(attenuation), i0b = BesselI0(beta);
  const int32_t half = taps / 2;
  double* h = d->H;
  h[0] = 2 * f / rate;
  double sum = h[0];
  for (int32_t i = 1; i <= half; i++) {
    const double r = 2.0 * i / taps;
    h[i] = BesselI0(beta * std::sqrt(1 - r * r)) / i0b * std::sin(2 * kPi * i * f / rate) / (kPi * i);
    sum += 2 * h[i];
  }
  for (int32_t i = 0; i <= half; i++) h[i] /= sum;
  const double w = (d->CentreHz + cutoff) * kPi / rate;
  switch (d->FirType) {
    case kFirHighpass:
      for (int32_t i = 1; i <= half; i += 2) h[i] = -h[i];
      break;
    case kFirBandpass:
      for (int32_t i = 0; i <= half; i++) h[i] *= 2 * std::cos(i * w);
      break;
    case kFirBandstop:
      h[0] = 1 - 2 * h[0];
      for (int32_t i = 1; i <= half; i++) h[i] *= -2 * std::cos(i * w);
      break;
    default: break;
  }
  d->Valid = 1;
}

