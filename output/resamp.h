// Sample-rate converter: a Resampler record, embedded in its owner, takes one input sample at a
// time and writes every output sample that becomes due at the owner's output cursor. Six
// interpolation kinds combine with four output forms into 24 modes (mode = form x 6 + kind).
// Relies on the output filter bank for its post filter and on the filter designer for the
// low-pass kind, both reached through seams below; the two engine-side resamplers (left, right)
// are kept here and reach the render engine through SndResamplers.
#pragma once
#include <cstdint>

// Interpolation kinds.
constexpr int32_t kResampLinear = 0;      // 2-sample window
constexpr int32_t kResampLagrange = 1;    // polynomial through P + 1 points (P >= 8)
constexpr int32_t kResampSpline = 2;      // cubic spline over P + 1 points, solved per P - 7 inputs
constexpr int32_t kResampLowpass = 3;     // sample-and-hold through an IIR low-pass at the output rate
constexpr int32_t kResampNearest = 4;
constexpr int32_t kResampBlockSpline = 5;  // cubic spline over the 2P + 1 newest samples, per input
constexpr int32_t kResampKinds = 6;
// Output forms.
constexpr int32_t kResampInt16 = 0;          // 16-bit, clipped to +-32767
constexpr int32_t kResampInt16Filtered = 1;  // 16-bit after the post filter
constexpr int32_t kResampFloat = 2;          // 32-bit float
constexpr int32_t kResampFloatFiltered = 3;  // float after the post filter, clipped to +-32767
constexpr int32_t kResampModes = 24;
constexpr int32_t kResampFirstFloatMode = 12;

constexpr int kResampHistory = 260;        // input history floats
constexpr int kResampTable = 257;          // shared spline tables and scratch
constexpr int32_t kResampMinPoints = 8;    // Lagrange and spline kinds
constexpr int32_t kResampMaxPoints = 256;  // Lagrange and spline: P + 1 points fit the tables
constexpr int32_t kResampMaxBlockPoints = 128;  // block spline: 2P + 1 points fit the tables
constexpr int kResampStages = 20;          // biquad sections of the low-pass kind
constexpr int kResampRows = 11;            // low-pass rows

struct Resampler;
using ResampPushFn = void (*)(Resampler* r, float sample);
using ResampStoreFn = void (*)(Resampler* r, float value);

// Post filter of a resampler: one filter of the output filter bank on its float routines, its
// state kept here so that the owner's record holds everything.
constexpr int kResampPostBytes = 1280;
struct ResampPostFilter {
  alignas(8) unsigned char Body[kResampPostBytes];
};

union ResampCursor {
  int16_t* I16;  // modes 0-11
  float* F32;    // modes 12-23
};

struct Resampler {
  int32_t Mode;
  ResampPushFn Push;
  ResampStoreFn Store;  // 16-bit store for modes 0-11, float store for 12-23
  float History[kResampHistory];
  // One-pole terms for the owner: W = 2 pi cutoff in / out (at most 1.5), Decay = e^(-W / out)
  // from W before the limit.
  float W;
  float Decay;
  float SpareF;
  float Cutoff;
  float K044;  // 0.44
  float Step;  // input rate / output rate
  float Phase;
  int32_t Spare;
  ResampPostFilter Post;
  // Low-pass kind: held stage input and the section states.
  float LpIn;
  float LpW[kResampStages][3];  // w0, w1, w2
  float LpY[kResampStages];
  int32_t InRate;
  int32_t OutRate;
  int32_t Count;      // history samples held
  int32_t RowPolicy;  // low-pass row choice: 0 at least row 6, 1 row 6, 2 at most row 5, 3 ForcedRow
  int32_t ForcedRow;
  int32_t Points;     // P
  int32_t Window;     // 2P
  ResampCursor Out;     // next output sample
  ResampCursor OutEnd;  // end of the owner's buffer (null: the owner guarantees room); outputs
                        // beyond it are dropped
};

// Sets the resampler up for mode (0..23) from rate inRate to rate outRate writing at out. A mode
// outside 0..23 or a rate of 0 or less leaves the resampler as it was and returns 0. The owner
// sets RowPolicy, ForcedRow and OutEnd after the set-up when it needs them.
int ResampSetup(int32_t mode, Resampler* r, void* out, int32_t inRate, int32_t outRate,
                int32_t points, float cutoff, int32_t postKind);
// New output buffer; history, count, phase and the spare word cleared, the post filter reset.
void ResampReset(Resampler* r, void* out);
inline void ResampPush(Resampler* r, float sample) { r->Push(r, sample); }
// Pushes after which at least want outputs have become due, the last of them making outputs;
// 0 where the kind cannot tell (the owner then pushes one at a time and looks).
int32_t ResampPushesFor(const Resampler* r, int32_t want);
// n samples pushed in order, the same as n pushes.
void ResampPushBlock(Resampler* r, const float* x, int32_t n);
// Zero-pads the history and produces the outputs still owed for the samples pushed.
void ResampFlush(Resampler* r);
// Fills the spline tables; a nonzero cutoff (negative: 5400 Hz) becomes the cutoff of the five
// lowest low-pass rows and invalidates their designs.
void ResampInitTables(int32_t cutoff);
// Points of the spline kind for a points setting n and the linear factor m.
int32_t ResampChoosePoints(int32_t n, int32_t m);
// Fills SndResamplers with the two engine-side resamplers (0 left, 1 right). The engine's rings
// hold 16-bit samples: its set-up accepts modes 0-11 only.
void ResampInstallPorts();

// ---- seams filled by other units ----
struct ResampPostPortTable {
  void (*Set)(ResampPostFilter* f, float value, int32_t kind);  // configure, float routines
  float (*Run)(ResampPostFilter* f, float x);
  void (*Reset)(ResampPostFilter* f, float value);
};
// Filled by the output filter bank; while Run is null the filtered forms pass values through.
extern ResampPostPortTable ResampPostPorts;

// Chebyshev low-pass of the filter designer: order (even), rate and cutoff in Hz, ripple in dB;
// writes order / 2 sections {A1, A2, B0, B1, B2} (w0 = x + A1 w1 + A2 w2, y = B0 w0 + B1 w1 +
// B2 w2) and returns 1 when the design is valid. Null: the low-pass kind interpolates linearly.
using ResampDesignFn = int (*)(int32_t order, double rate, double cutoff, double ripple,
                               double (*sections)[5]);
extern ResampDesignFn ResampDesignLowpass;

// ---- shared state (one thread at a time converts with the spline and low-pass kinds) ----
struct ResampRow {
  int32_t Threshold;  // Hz: the first row whose threshold is at most the input rate is chosen
  float CutoffHz;
  int32_t Sections;   // 0: no filter at the current design rate
  double Coef[kResampStages][5];
};
extern ResampRow ResampRows[kResampRows];
extern int32_t ResampRowsRate;  // output rate the rows were designed for (-1: none)
extern float ResampSpacing[kResampTable];   // all 1.0
extern float ResampPosition[kResampTable];  // 0, 1, ..., 256
// The two engine-side resamplers.
extern Resampler ResampEngine[2];
