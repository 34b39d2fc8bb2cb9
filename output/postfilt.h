// Filter design and the post filter. DesignIir computes a Butterworth or Chebyshev low-pass
// (a high-pass with sign -1) by the bilinear transform as second-order sections; DesignFir a
// Kaiser-window FIR (low-pass, high-pass, band-pass, band-stop) of unit gain. PostFilter runs
// one designed filter per sample on doubles: the render engine keeps two (left, right) around
// its rate conversion (SndPostFilters), and the low-pass resampler's rows come from DesignIir
// (ResampDesignLowpass). Platform-free.
#pragma once
#include <cstdint>

#include "engine/snd_settings.h"
#include "output/filter.h"

constexpr int kDesignSections = 20;   // second-order sections: orders up to 40
constexpr int32_t kIirMaxOrder = 40;
constexpr int32_t kFirMaxTaps = 2048;  // even tap counts up to this; taps + 1 coefficients

constexpr int32_t kIirButterworth = 1, kIirChebyshev = 2;
constexpr int32_t kFirLowpass = 1, kFirHighpass = 2, kFirBandpass = 3, kFirBandstop = 4;
// Post filter types (ir_type): none, FIR, Butterworth IIR, Chebyshev IIR.
constexpr int32_t kPostNone = 0, kPostFir = 1, kPostButterworth = 2, kPostChebyshev = 3;

// One section: w0 = x + A1 w1 + A2 w2; y = B0 w0 + B1 w1 + B2 w2; then w2 = w1, w1 = w0.
struct DesignSection {
  double Gain;  // 1.0
  double A1, A2, B0, B1, B2;
};

struct FilterDesign {
  int32_t Valid;
  double Sign;         // 1.0 low-pass; negative: the high-pass of the mirrored frequency
  double CutoffHz;
  double RateHz;
  double DesignHz;     // the cutoff, or the mirrored or half-band frequency
  double RippleDb;     // Chebyshev
  double AttenuationDb;  // FIR stop band
  double CentreHz;     // band FIR: the band runs from the cutoff to the centre
  int32_t Order;       // IIR order or FIR taps
  int32_t IirKind;
  int32_t FirType;
  DesignSection Sec[kDesignSections];  // order / 2 sections, then an odd order's first-order one
  double H[kFirMaxTaps / 2 + 1];       // FIR half: H[0] the middle tap
};

// Both use the kind, sign, ripple, type and centre set by the caller and set Valid when the
// parameters allow a design (2 <= order <= 40; even taps 2..2048; 0 < cutoff < rate / 2; a
// positive ripple or attenuation; for bands cutoff < centre < rate / 2).
void DesignIir(FilterDesign* d, int32_t order, double rate, double cutoff);
void DesignFir(FilterDesign* d, int32_t taps, double rate, double cutoff, double attenuation);

struct PostFilter;
using PostFiltFn = double (*)(PostFilter* pf, double x);

struct PostFilter {
  double Coef[kFirMaxTaps + 1];
  double Hist[2 * (kFirMaxTaps + 1)];  // two copies: the newest taps + 1 inputs lie contiguous,
                                       // oldest first
  double HistRev[2 * (kFirMaxTaps + 1)];  // the same inputs newest first, for the folded sum
  int32_t Pos;
  double W[kDesignSections][2];   // section states w1, w2
  double SecY[kDesignSections];   // section outputs
  double StageIn;
  double C[kDesignSections][5];   // A1, A2, B0, B1, B2 of each section
  double D[kDesignSections][2];   // B0 A1 + B1, B0 A2 + B2: the state weights of the output
  int32_t Sections;
  FilterDesign Design;
  PostFiltFn Run;
  int32_t Type;   // kPostNone .. kPostChebyshev
  int32_t Order;  // IIR order or FIR taps
  double Rate;
  double Cutoff;  // Hz
  float Attenuation;
  float Ripple;
};

// rate and the reference (the frequency the cutoff fraction is taken of) in Hz; the fraction is
// used as |x|, at most 0.999; a ripple of 0 is taken as 0.001 dB. Ends with PostFiltConfigure.
void PostFiltSetup(PostFilter* pf, double rate, double reference, float cutoff, float ripple,
                   int32_t type, int32_t order, float attenuation);
void PostFiltConfigure(PostFilter* pf);
void PostFiltReset(PostFilter* pf);
inline double PostFiltRun(PostFilter* pf, double x) { return pf->Run(pf, x); }
// One sample through each of two filters (a left and a right one): two cascades of the same
// length run interleaved, so that neither waits for the other.
void PostFiltRunPair(PostFilter* l, PostFilter* r, double* xl, double* xr);

// Whether the routines may use 256-bit vectors and fused multiply-add where the processor has
// them (read when a filter is configured and at each pair call); tests clear it to run the
// portable routines.
extern bool PostFiltWide;

// The engine's two post filters (0 left, 1 right).
extern PostFilter PostFiltEngine[2];
// Fills SndPostFilters and ResampDesignLowpass.
void PostFiltInstallPorts();

// The output filter and post filter of a chip core that shapes its own stream (the PSG in
// resampled mode). A set is bound to its owner's record on first use and kept for the process
// (the owners are fixed records); when every set is taken the owner has none.
constexpr int kChipFilterSets = 8;
struct ChipFilterSet {
  const void* Owner;
  OutputFilter Out;
  PostFilter Post;
};
ChipFilterSet* ChipFiltersFor(const void* owner);
// The output filter becomes outKind (float routines); the post filter is designed for rate from
// element e of the settings' resampling filter arrays, HL for mode 1 (rate lowered), LH for
// mode 2, with the cutoff fraction taken of reference. Mode 0 or a cutoff of 0: no post filter.
void ChipFiltersSetup(ChipFilterSet* f, int32_t outKind, int32_t mode, const SndSettings& s, int e,
                      double rate, double reference);
