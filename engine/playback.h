// Playback start and stop: per-song-type player entries, the timers of the timing modes and the
// locks. The Windows side (timers, priorities, critical sections) is playback_win32.cpp.
#pragma once
#include <cstdint>

#include "korvel/types.h"

// The per-song-type dispatch table: each player fills its row when it exists. A type whose row
// has no Open cannot be loaded.
struct PlayerEntry {
  int (*Open)(uint8_t* image, uint32_t length);  // song load (writable image): 1 ok, 0 not playable
  void (*Init)();                                      // playback start: sets up the SongWork
  int (*Tick)();                                       // one tick: 1 playing, 0 song end
  void (*Stop)();                                      // playback stop: closes the player
};
extern PlayerEntry PlayerTable[kSongTypeCount];
// Fills the rows of the players that exist and the song-side seams of the engine.
void PlayerTableInstall();
// The YM2151 register image of the current song's record (MDX, CYM, MYM, X1F); null for others.
const uint8_t* SongOpmImage();
// The current song's title as a NUL-terminated text (cut to fit size); 0 when there is none.
int SongTitleText(char* out, uint32_t size);

// Output choice (the /S word and /O).
bool OutHostPull();
bool OutWaveOut();
bool OutAsio();
inline bool OutDevicePull() { return OutHostPull() || OutWaveOut() || OutAsio(); }
bool OutToFile();

// 1 when playback runs; 0 when it could not start (WM_CLOSE has been posted).
int PlayStart(void* mainWindow);
void PlayStop();
void PlayKillTimers();
// One stream render step of the main loop: 1 when it did work.
int PlayStreamPump();
