// Playback start and stop: the player table, the timers of the timing modes and the
// locks. The Windows side (timers, priorities, critical sections) is playback_win32.cpp.
#pragma once
#include <cstdint>

#include "engine/player.h"
#include "korvel/types.h"

// The row of the current SongType (an empty row when there is none).
const PlayerEntry& CurrentPlayer();
// Fills the rows of the players that exist and the song-side seams of the engine.
void PlayerTableInstall();
// The same for the parts of the players that call Windows (player_table_win32.cpp).
void PlayerTableInstallWin32();

// The PCM event queue as playback start, the timing-mode-1 render pass and the timer kill drive
// it; filled by the players' registration, empty slots when no player has a queue.
struct PlayPcmQueuePorts {
  void (*Reset)();
  bool (*WantsTimer)();
  uint32_t (*StartTimer)();  // the periodic timer's id, 0 when it could not be armed
  void (*KillTimer)(uint32_t id);
  void (*Dispatch)(uint32_t nowMs);  // plays the events due by nowMs, when samples are loaded
};
extern PlayPcmQueuePorts PlayPcmQueue;
// Connects the chip cores and the chip write route to the render engine.
void ChipPortsInstall();
// Selects the chip write route of the output engine type (DLLLtype).
void ChipRouteSelect();
// The register image of the current song's record (its chip: CurrentPlayer().ImageKind); null
// when the type keeps none or no song is set up.
const uint8_t* SongImage();
// The current song's title as a NUL-terminated text (cut to fit size); 0 when there is none.
int SongTitleText(char* out, uint32_t size);
// 1 while a song is set up (its row gives a title).
int SongHasTitle();
// What the capture reads of the playing song.
struct CaptureSongInfo;
void SongCaptureInfo(CaptureSongInfo* info);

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
// For a reload: flips the render double buffer, empties the sample queue, resets the render engine
// for a new song and discards queued samples.
void PlayReset();
// For a reload: waits (at most 1 s) until the timers have done work since the call, so that a
// callback that was running when PlayStopping was set has seen it.
void PlayWaitProgress();
// Waits for a render pass of the timing mode (at most 1 s); at once where the host or a device
// thread renders, or when the timing mode's timer is not armed.
void PlayWaitRenderPass();
// Whether the timer (or device) of the timing mode is armed.
bool PlayIsTimerRunning();
// One stream render step of the main loop: 1 when it did work.
int PlayStreamPump();
