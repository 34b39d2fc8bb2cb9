// The x87 control word. The engine's timing and rate arithmetic runs with a 64-bit mantissa and
// rounding to nearest, and puts the caller's word back afterwards. On builds without x87
// arithmetic (the native x86-64 tree computes in long double, already a 64-bit mantissa) the
// word reads as 0 and setting it does nothing.
#pragma once
#include <cstdint>

inline uint32_t FpuGetControl() {
  uint16_t w = 0;
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("fnstcw %0" : "=m"(w));
#endif
  return w;
}

inline void FpuSetControl(uint32_t word) {
#if defined(__i386__) || defined(__x86_64__)
  uint16_t w = static_cast<uint16_t>(word);
  __asm__ volatile("fldcw %0" : : "m"(w));
#else
  (void)word;
#endif
}

constexpr uint32_t kFpuPrecisionRounding = 0x0F00;  // PC (bits 8-9) and RC (bits 10-11)
constexpr uint32_t kFpu64Nearest = 0x0300;          // PC 64-bit mantissa, RC to nearest
constexpr uint32_t kFpu24Zero = 0x0C00;             // PC 24-bit mantissa, RC toward zero

// 64-bit precision and rounding to nearest for the scope's lifetime.
struct Fpu64Scope {
  uint32_t Saved = FpuGetControl();
  Fpu64Scope() { FpuSetControl((Saved & ~kFpuPrecisionRounding) | kFpu64Nearest); }
  ~Fpu64Scope() { FpuSetControl(Saved); }
  static void ClearExceptions() {
#if defined(__i386__) || defined(__x86_64__)
    __asm__ volatile("fnclex");
#endif
  }
  Fpu64Scope(const Fpu64Scope&) = delete;
  Fpu64Scope& operator=(const Fpu64Scope&) = delete;
};

// 24-bit precision and rounding toward zero for the scope's lifetime (the chip engines' threads, the
// PSG's resampled render).
struct Fpu24ZeroScope {
  uint32_t Saved = FpuGetControl();
  Fpu24ZeroScope() { FpuSetControl((Saved & ~kFpuPrecisionRounding) | kFpu24Zero); }
  ~Fpu24ZeroScope() { FpuSetControl(Saved); }
  Fpu24ZeroScope(const Fpu24ZeroScope&) = delete;
  Fpu24ZeroScope& operator=(const Fpu24ZeroScope&) = delete;
};
