// MDX tempo: the tick period (100-ns units) that an OPM timer setting gives. The period is
// computed in extended precision and then corrected by whole units until converting it back
// yields the timer value again, so that the result is the exact period the chip's timer counts.
// On x87 targets the precision control is set to 64 bits for the computation and restored.
#include <array>
#include <cstdint>

#include "engine/cfg.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "korvel/fpu.h"

namespace {
constexpr std::array<int32_t, 256> kTempoCacheEmpty = [] {
  std::array<int32_t, 256> a{};
  for (auto& v : a) v = -1;
  return a;
}();
}  // namespace

std::array<int32_t, 256> MdxTempoCache = kTempoCacheEmpty;

namespace {

constexpr double kMdxClockFactor4MHz = 0.4;  // 4 MHz clock x 10^-7
constexpr int kCorrectionSteps = 4096;       // the correction moves by single units; bound it
constexpr long double kPeriodMax = 4294967295.0L;


// Truncation toward zero of a value that rounding noise may have left a hair below (or above)
// a whole number: within 1e-12 of it (relative), the value counts as that number. The timer
// arithmetic divides and multiplies by the same clock factor, whose binary form is inexact.
long double Trunc(long double v) {
  if (v >= 9.2e18L || v <= -9.2e18L) return v;
  const long double r = static_cast<long double>(static_cast<int64_t>(v < 0 ? v - 0.5L : v + 0.5L));
  const long double mag = v < 0 ? -v : v;
  const long double d = v - r;
  if ((d < 0 ? -d : d) <= 1e-12L * (mag > 1.0L ? mag : 1.0L)) return r;
  return static_cast<long double>(static_cast<int64_t>(v));
}

// Truncation of a period, kept within the 32-bit range.
uint32_t PeriodTrunc(long double p) {
  p = Trunc(p);
  if (!(p > 0.0L)) return 0;
  if (p >= kPeriodMax) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(p);
}

}  // namespace

uint32_t MdxTempoPeriod(int32_t tb) {
  tb &= 0xFF;
  if (MdxTempoCache[tb] != -1) return static_cast<uint32_t>(MdxTempoCache[tb]);
  Fpu64Scope fpu;
  double kd = Y36 ? CymClockT * 0.001 * 0.0001 : kMdxClockFactor4MHz;
  uint32_t result = 0;
  if (kd > 0.0) {
    long double k = kd;
    long double p = ((256 - tb) * 1024) / k;
    long double e = 256 - Trunc(p * k * (1.0L / 1024));
    if (e > tb) {
      for (int i = 0; i < kCorrectionSteps && 256 - Trunc(p * k / 1024) > tb; i++) p += 1.0L;
    } else if (e < tb) {
      for (int i = 0; i < kCorrectionSteps && 256 - Trunc(p * k / 1024) < tb; i++) p -= 1.0L;
    }
    result = PeriodTrunc(p);
  }
  MdxTempoCache[tb] = static_cast<int32_t>(result);
  return result;
}

uint32_t MdxTimerPeriod(uint16_t value, double multiplier, double base, double clock) {
  Fpu64Scope fpu;
  long double k = static_cast<long double>(clock * 0.001 * 0.0001);
  uint32_t result = 0;
  if (k > 0.0L && multiplier > 0.0) {
    long double v = value;
    long double m = multiplier;
    long double t = (base - v) * m / k;
    long double r = Trunc(base - t * k / m);
    if (r > v) {
      for (int i = 0; i < kCorrectionSteps && Trunc(base - t * k / m) > v; i++) t += 1.0L;
    } else if (r < v) {
      for (int i = 0; i < kCorrectionSteps && Trunc(base - t * k / m) < v; i++) t -= 1.0L;
    }
    result = PeriodTrunc(t);
  }
  return result;
}

void MdxSetTempo(int32_t tb) {
  MdxWork* w = MdxW();
  if (!w) return;
  w->OpmMirror[0x12] = static_cast<uint8_t>(tb);
  uint32_t p = MdxTempoPeriod(tb);
  w->Head.TickPeriod = p ? p : 1;
}
