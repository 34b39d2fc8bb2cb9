// Module sequencer: the row and tick engine of the MOD/XM player. It walks the order table,
// reads each row's cells, runs the volume column and the effects (mod_fx), the envelopes and
// the automatic vibrato, and leaves in every channel the volume, panning and sample step that
// the mixer (mod_mix.h) renders until the next tick.
#pragma once
#include <cstdint>

#include "console/mod_model.h"

constexpr int kModAmigaPeriods = 105;
// The XM format's 96-entry Amiga period table followed by 9 entries for the finetunes above the
// top note.
extern const int16_t kModAmigaPeriod[kModAmigaPeriods];

// Zeroes the song: loops left 1, output rate 44,100, amplitude factor 4,096.
void ModStateInit(ModSong* song);
// Returns the song to its first row; a full reset also clears the mixer's history.
int32_t ModResetSong(ModSong* song, int32_t full);
// Pitch value (20.12 period, twice the Amiga period for Amiga frequencies) of a note 0..118.
int32_t ModPeriod(const ModSong* song, int32_t note, int32_t finetune);
// Renders frames stereo frames, processing the ticks that fall into them; a dry run writes
// nothing and tracks peaks in place of mixing.
int32_t ModTick(ModWork* work, int16_t* out, int32_t frames, int32_t dry);
// Frames between two ticks: rate x 5 / (BPM x 2), with BPM 0 taken as 125 and at least 1.
int32_t ModSamplesPerTick(int32_t rate, int32_t bpm);
