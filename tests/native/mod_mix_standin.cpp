// Recording stand-in of the module mixer for the sequencer tests: it renders silence and counts
// the frames and calls the sequencer asks for.
#include <cstring>

#include "tests/native/mod_fixture.h"

namespace modt {
MixRecord Mixed;
}

uint8_t ModMixAllow[kModChannels];
uint8_t ModMixCounterH[kModChannels];

int32_t ModMix(ModSong* song, int16_t* out, int32_t frames) {
  if (!song) return 0;
  modt::Mixed.MixFrames += frames;
  ++modt::Mixed.MixCalls;
  if (out && frames > 0) std::memset(out, 0, sizeof(int16_t) * 2 * static_cast<size_t>(frames));
  return 1;
}

void ModPeakTrack(ModSong*) { ++modt::Mixed.PeakCalls; }

void ModFilterReset(int32_t) { ++modt::Mixed.FilterResets; }
