// Song loading state (see songload.h); the loading itself calls Windows (songload_win32.cpp).
#include "engine/songload.h"

char SongPath[kSongPathSize];
uint8_t* SongFileImage;
uint32_t SongFileLength;
const uint8_t* NoiseTable;
bool X68SoundLoadedFlag, X68OpmEmuLoaded, OutputStarted;
int32_t X68SoundTotalVolume = -1, X68SoundOpmWait = -1, X68SoundOpmClockValue = -1;
int32_t SndStartClock;
X68SoundStartArgsRec X68SoundStartArgs;
