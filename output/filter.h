// Output filter bank: a small per-channel filter record used along the output chain (the DAC
// character filters of each source, saturation, DC cut, the resamplers' post filters). A filter
// has a kind (0 to 36) and runs one sample per call through a routine of the integer table
// (16-bit samples carried in 32-bit integers) or of the float table. Platform-free; the render
// engine and the resamplers reach it through their ports (FiltInstallPorts).
#pragma once
#include <cstdint>

constexpr int32_t kFiltMaxKind = 36;     // kinds above become 36
constexpr int kFiltRoutines = 23;        // routines in each table
constexpr int kFiltHistory = 72;         // history words: kind 28 keeps 65 inputs
constexpr int kFiltHistory2 = 64;
constexpr int kFiltRing = 8;             // ring of the moving-average and tap kinds
constexpr int kFiltSections = 4;         // kind 29's cascade

struct OutputFilter;
using FiltRunIntFn = int32_t (*)(OutputFilter* f, int32_t x);
using FiltRunFloatFn = float (*)(OutputFilter* f, float x);
using FiltResetFn = void (*)(OutputFilter* f, int32_t value);

union FiltWords {
  int32_t I[kFiltHistory];
  float F[kFiltHistory];
};
union FiltWords2 {
  int32_t I[kFiltHistory2];
  float F[kFiltHistory2];
};

struct OutputFilter {
  int32_t Kind;
  int32_t Routine;   // index into the routine tables
  int32_t Float;     // 1: float routines
  int32_t Order;     // taps of the ring kinds
  int32_t Ring;      // ring index
  FiltWords Hist;
  double State[4];   // kinds 34, 35: previous output / input, f', L'
  FiltRunIntFn RunInt;      // set for the integer form
  FiltRunFloatFn RunFloat;  // set for the float form
  FiltResetFn Reset;
  const float* Coef;        // tap coefficients (kinds 17-22, 28)
  int32_t Count2;           // kind 22: taps of the second set
  int32_t Ring2;
  FiltWords2 Hist2;         // kinds 22, 26, 27: the smoothing stage after the taps
  const float* Coef2;       // kind 22's second set
  // Named parameters that owners write after FiltSet.
  float Level, Scale;       // kind 30
  const int16_t* SatTable;  // kind 30, integer form: the curve over every 16-bit input (or null)
  double Feedback;          // kind 34
  double EmB, EmG, EmE;     // kinds 31-33: input weight, previous-input weight, output gain
  float SecA[kFiltSections], SecB[kFiltSections];  // kind 29, float form
  int32_t SecQA[kFiltSections], SecQB[kFiltSections];  // kind 29, integer form (Q15)
};

struct OutputFilterPair {
  OutputFilter L, R;
};

// Configures one filter (kinds above 36 become 36) and clears its state to value.
void FiltSet(OutputFilter* f, int32_t value, int32_t kind, int floatForm);
void FiltSetPair(OutputFilterPair* p, int32_t value, int32_t kind, int floatForm);
void FiltSetPairInt(OutputFilterPair* p, int32_t value, int32_t kind);
// Kind 33 only: the emphasis parameters of x (0: 0.96) at rate; the left filter is then copied
// to the right one.
void FiltSetPhaseConv(OutputFilterPair* p, float x, int32_t rate);
// Kind 29: the four sections' coefficients (w = a (w1 + w2) + in; out = b (w2 + w + w1)), in
// both forms.
void FiltSetSections(OutputFilter* f, const float a[kFiltSections], const float b[kFiltSections]);
// Kind 30, integer form: fills table (65536 entries, input -32768 first) with the curve of f's
// level and scale and lets f read it.
void FiltBuildSatTable(OutputFilter* f, int16_t* table);

inline int32_t FiltRun(OutputFilter* f, int32_t x) { return f->RunInt(f, x); }
inline float FiltRun(OutputFilter* f, float x) { return f->RunFloat(f, x); }
inline void FiltReset(OutputFilter* f, int32_t value) { f->Reset(f, value); }
// Both filters of an integer pair over interleaved 16-bit stereo, results clipped to 16 bits.
void FiltRunPair(OutputFilterPair* p, int16_t* stereo, int32_t frames);

// Kind 30's default level and scale (a = 0.86 in the engine's formulas).
constexpr float kFiltSatLevel = 25361.658f, kFiltSatScale = 17939.703f;

// The engine's twelve pairs (SndFilters) and the resamplers' post filters (ResampPostPorts).
extern OutputFilterPair FiltEnginePairs[];
void FiltInstallPorts();
