// Radix-2 complex FFT, window and magnitude-peak search. The arrays are addressed from index 1
// (element 0 unused), as the pitch analysis and the PDX sample conversion hand them over.
// Magnitudes come from a table-driven square root whose tables FftBuildSqrtTables fills once at
// start-up.
#pragma once
#include <cstdint>

struct FftComplex {
  float Re, Im;
};

constexpr int32_t kFftForward = -1;  // scaled by 1/n
constexpr int32_t kFftInverse = 1;
enum : int32_t { kFftHann = 0, kFftHamming = 1, kFftBlackman = 2 };

// Transforms input elements 1..2^log2n into output elements 1..2^log2n. Direction 1 uses
// positive angles and no scaling; any other direction negative angles and a 1/n scale.
void FftTransform(const FftComplex* input, FftComplex* output, int32_t direction, int32_t log2n);
// Windowed forward spectrum of 2^log2n samples: magnitudes[1 .. n/2 - 1] (element k holds bin
// k - 1). Returns the element of the largest magnitude (the first of equal values), 0 when every
// magnitude is 0 or memory ran out.
int32_t FftSpectrumPeak(const int16_t* samples, float* magnitudes, int32_t log2n, int32_t window);
// The same in the caller's work space of 2 (2^log2n + 1) elements: allocates nothing.
int32_t FftSpectrumPeakIn(const int16_t* samples, float* magnitudes, int32_t log2n, int32_t window,
                          FftComplex* work);
void FftBuildSqrtTables();
// Square root by the tables: relative error about 2^-14.
double FftTableSqrt(double s);
