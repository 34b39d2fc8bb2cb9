// x87 control-word scope: the engine's rate and timing arithmetic runs with a 64-bit mantissa and
// rounding to nearest, and the caller's control word is put back on every exit.
#pragma once
#include <cstdint>

struct SndFpuScope {
#if defined(__i386__) || defined(__x86_64__)
  uint16_t Saved;
  SndFpuScope() {
    __asm__ volatile("fnstcw %0" : "=m"(Saved));
    uint16_t cw = static_cast<uint16_t>((Saved & ~0x0F00) | 0x0300);  // PC 64-bit, RC nearest
    __asm__ volatile("fldcw %0" : : "m"(cw));
  }
  ~SndFpuScope() { __asm__ volatile("fldcw %0" : : "m"(Saved)); }
  static void ClearExceptions() { __asm__ volatile("fnclex"); }
#else
  SndFpuScope() {}
  static void ClearExceptions() {}
#endif
  SndFpuScope(const SndFpuScope&) = delete;
  SndFpuScope& operator=(const SndFpuScope&) = delete;
};
