// What the module sequencer asks of the module mixer: rendering the frames between two ticks
// (or, in a dry run, tracking peaks instead), resetting a channel's pitch filter, the size of the
// pitch-filter bank, and the per-channel allow flags and display counters kept beside the channels.
#pragma once
#include <cstdint>

#include "console/mod_model.h"

// Renders frames stereo frames (left, right interleaved) of the song's channels.
int32_t ModMix(ModSong* song, int16_t* out, int32_t frames);
// The dry-run replacement of ModMix: records the loudest volumes and sample peaks.
void ModPeakTrack(ModSong* song);
// Resets a channel's pitch filter, oversampling ring and pre-roll.
void ModFilterReset(int32_t channel);

extern uint8_t ModMixAllow[kModChannels];     // the channel may switch its pitch filter at once
extern uint8_t ModMixCounterH[kModChannels];  // display counter 'h' of the status lines

// Pitch-filter steps of the bank designed for an output rate.
inline int32_t ModBankSize(int32_t rate) {
  return static_cast<int32_t>(static_cast<double>(rate) / 44100.0 * 1024.0);
}
