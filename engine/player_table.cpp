// The per-song-type player table and the output choice (see playback.h).
#include "engine/cfg.h"
#include "engine/playback.h"

PlayerEntry PlayerTable[kSongTypeCount];

bool OutHostPull() { return (SFlags & 0x100) != 0; }
bool OutWaveOut() { return !OutHostPull() && (SFlags & 0x200) != 0; }
bool OutAsio() { return !OutHostPull() && !OutWaveOut() && (SFlags & 0x400) != 0; }
bool OutToFile() { return FileOutput != 0; }
