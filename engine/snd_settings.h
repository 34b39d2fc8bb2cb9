// The render settings record: per-source output shaping (DAC filter, gain, resolution,
// saturation, DC cut, phase conversion) in twenty slots, the resampling filter parameters and
// the output path bytes. Its layout is fixed: a host receives it byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kDacSlots = 20;

struct SndSettings {
  int32_t enable[kDacSlots];     // 1 when the song type filled the slot
  int32_t DAC_seq[kDacSlots];    // DAC filter kind; 0 none
  float DAC_vol[kDacSlots];      // gain
  int32_t DAC_Bit[kDacSlots];    // DAC resolution in bits; 0 full
  float DAC_comp[kDacSlots];     // saturation amount; 0 off
  float emi_hipass[kDacSlots];   // DC-cut coefficient; 0 off
  float emi_phaseCnv[kDacSlots]; // phase-converter parameter (filter kind 33)
  float ir_cutoff[2][5];         // [0] HL (rate lowered), [1] LH (rate raised)
  float iir_rip[2][5];
  int8_t ir_type[2][5];          // 0 none, 1 FIR, 2 Butterworth IIR, 3 Chebyshev IIR
  uint8_t pad0[2];
  int32_t iir_order[2][5];
  int32_t fir_order[2][5];
  float fir_att[2][5];
  int32_t SndRequestedRate;
  int32_t SndTargetRate;
  int32_t NsfChipFlags;
  uint8_t OutLibrary;   // sound from the outside library's own output
  uint8_t OutEngine;    // rendered by the engine
  uint8_t OutWaveOut;
  uint8_t OutAsio;
  uint8_t OutHostPull;
  uint8_t pad1[3];
};
static_assert(sizeof(SndSettings) == 792);
static_assert(offsetof(SndSettings, DAC_seq) == 80);
static_assert(offsetof(SndSettings, DAC_vol) == 160);
static_assert(offsetof(SndSettings, DAC_Bit) == 240);
static_assert(offsetof(SndSettings, DAC_comp) == 320);
static_assert(offsetof(SndSettings, emi_hipass) == 400);
static_assert(offsetof(SndSettings, emi_phaseCnv) == 480);
static_assert(offsetof(SndSettings, ir_cutoff) == 560);
static_assert(offsetof(SndSettings, iir_rip) == 600);
static_assert(offsetof(SndSettings, ir_type) == 640);
static_assert(offsetof(SndSettings, iir_order) == 652);
static_assert(offsetof(SndSettings, fir_order) == 692);
static_assert(offsetof(SndSettings, fir_att) == 732);
static_assert(offsetof(SndSettings, SndRequestedRate) == 772);
static_assert(offsetof(SndSettings, SndTargetRate) == 776);
static_assert(offsetof(SndSettings, NsfChipFlags) == 780);
static_assert(offsetof(SndSettings, OutLibrary) == 784);
static_assert(offsetof(SndSettings, OutHostPull) == 788);

// One slot of the record gathered from its seven arrays.
struct DacSlot {
  int32_t enable;
  int32_t DAC_seq;
  float DAC_vol;
  int32_t DAC_Bit;
  float DAC_comp;
  float emi_hipass;
  float emi_phaseCnv;
};

inline DacSlot SndSlot(const SndSettings& s, int slot) {
  return {s.enable[slot],   s.DAC_seq[slot],    s.DAC_vol[slot],     s.DAC_Bit[slot],
          s.DAC_comp[slot], s.emi_hipass[slot], s.emi_phaseCnv[slot]};
}
