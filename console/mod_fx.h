// Module effects: the volume column and the effect column of a MOD/XM cell as the sequencer runs
// them (once on the row tick, then on every tick of the row, the row tick included), their
// memories, retrigger, multi-retrigger and tremor, and the modulation waveforms.
#pragma once
#include <array>
#include <cstdint>

#include "console/mod_model.h"

// Effect codes: effect number << 4; E and X carry the parameter's high nibble.
constexpr int32_t kModFxE = 14 << 4;
constexpr int32_t kModFxX = 33 << 4;

// What one channel's column and effect switched on for the current tick.
struct ModTickState {
  int32_t M;        // slide factor (speed x 4096 - 4096) / speed
  bool RowTick;     // the tick at which the cell was read
  bool Triggered;   // the row started a note with a sample
  bool Arpeggio, Vibrato, Tremolo, Panbrello;
};

// Seven 64-entry waveforms: sine, negative sine, ramp down, ramp up, square, negative square,
// random.
extern const std::array<std::array<int8_t, 64>, 7> kModWave;
// Waveform of a vibrato, tremolo or panbrello control value.
inline int32_t ModWaveOf(int32_t control) {
  static constexpr int8_t kSel[4] = {0, 2, 4, 6};
  return kSel[control & 3];
}
// Value of the instruments' automatic vibrato of a type at a position 0..63.
int32_t ModAutoVibValue(int32_t type, int32_t index);

void ModVolumeColumn(ModChannel& c, ModTickState& t);
void ModEffect(ModWork& w, ModChannel& c, ModTickState& t);
