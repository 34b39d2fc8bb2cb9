// The wave-file player's rows of the player table (RIFF WAVE, .PCM and the four capture types)
// and its engine seams: the stream tick, the read reset after a jump, the render source and the
// close before the next probe.
#pragma once
#include <cstdint>
#include <cstdio>

#include "engine/songwork.h"
#include "fm/wave_file.h"

// The head, the live stream's block, then the decoder state at the start of the half being read
// (the ADPCM types): a seek's restore keeps the live block and brings back that state.
struct WaveWork {
  SongWorkHead Head;
  WaveStream Stream;
  WaveDecodeMark Mark;
};

// The live stream (for tests).
extern WaveStream WaveLive;
// Fills the rows of types 3, 4 and 6-9 and the seams.
void WaveRegister();
// The Windows half: the Audio Compression Manager as the codec and the probe's format check.
void WaveInstallWin32();
// The file read seam on a C file.
WaveIo WaveIoFile(FILE* f);
