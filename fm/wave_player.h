// The wave-file player's rows of the player table (RIFF WAVE, .PCM and the four capture types)
// and its engine seams: the stream tick, the read reset after a jump, the render source and the
// close before the next probe.
#pragma once
#include <cstdint>

#include "engine/songwork.h"
#include "fm/wave_file.h"

struct WaveWork {
  SongWorkHead Head;
  WaveStream Stream;
};

// The live stream (for tests).
extern WaveStream WaveLive;
// Fills the rows of types 3, 4 and 6-9 and the seams.
void WaveRegister();
