// Song loading: finds the song named last on the line, reads it whole, brings up the output chain,
// opens the player of its type and starts playback.
#pragma once
#include <cstdint>

constexpr int kSongPathSize = 260;

extern char SongPath[kSongPathSize];
extern uint8_t* SongFileImage;
extern uint32_t SongFileLength;
extern const uint8_t* NoiseTable;
extern bool X68SoundLoadedFlag, X68OpmEmuLoaded, OutputStarted;
extern int32_t X68SoundTotalVolume, X68SoundOpmWait, X68SoundOpmClockValue;
extern int32_t SndStartClock;
struct X68SoundStartArgsRec {
  int32_t Rate, Opm, Pcm8, Buffer;
};
extern X68SoundStartArgsRec X68SoundStartArgs;

// 1 when the song plays, 0 when it failed to load. window: the main window (a HWND).
int SongLoad(int argc, char** argv, void* window);
int SongSetupOutput(void* window);
void SongUnload(int flag);
// The tuned OPM clock (5341480 Hz) of the /Y18 rule, computed with 64-bit x87 precision.
int32_t SongTunedClock();
// With /Y4: chooses DLLtype and the alternative rate from the stream's sample rate.
void SongSelectRate();
