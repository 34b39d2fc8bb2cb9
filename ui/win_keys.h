// The key commands of the main window, platform-free: pause, seek and restart requests (posted to
// the engine's own mailbox, so that they run where mailbox commands run), fast play, the A-B
// repeat, channel mutes, volume, fade, the NSF song keys and the keys a player takes itself (its
// row's Key: the SPC options). The window side hands in the virtual keys and fills WinKeyHost
// with what the keys call on it.
#pragma once
#include <cstdint>

// Virtual keys of the key table.
enum WinVk : int32_t {
  kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11, kVkEscape = 0x1B,
  kVkSpace = 0x20, kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27,
  kVkDown = 0x28, kVkInsert = 0x2D, kVkDelete = 0x2E,
};

struct WinKeyHost {
  void (*Close)();             // Escape: closes the engine unless it was started through the library
  void (*StatusToggle)();      // Tab
  void (*InvalidateTime)();    // the total field
  void (*InvalidateVolume)();  // the volume field
  void (*SongNumberChanged)(); // the NSF song-number field (invalidate only)
  uint8_t* (*Mailbox)();       // the engine's own mailbox view; null: none
  uint8_t (*InstanceId)();
  void (*Refresh)() = nullptr;  // the main window's play time, after a loop search
};
extern WinKeyHost WinKeys;

// Markers (ms of audible time; 0 unset) and the modifier flags.
extern int32_t WinMarkA, WinMarkB, WinMarkThird;
extern bool WinShiftHeld, WinCtrlHeld;
// The output volume's base values and the step counter (0: at the base values).
extern float OutVolumeBaseLeft, OutVolumeBaseRight;
extern int32_t VolumeStepCount;
// NSF song keys: the selected song (-2 nothing selected) and the one playing.
extern int32_t WinSongSelected, WinSongPlaying;

// Posts {code, value, 0} to the own mailbox with request state 5; 1 posted, 0 dropped (no
// mailbox, or its lock busy: the lock word is left as it was).
int WinOwnPost(uint8_t* view, uint8_t instanceId, int32_t code, int32_t value);

void WinKeyDown(int32_t vk);
void WinKeyUp(int32_t vk);
// The loop editing of register logs, through the row's LogEdit: a marker (0 A, 1 B, 2 the third)
// at the read position; the loop cleared (Shift: the markers too); the pending tick steps of the
// loop start and end applied (both counters return to 0); the loop searched between the markers.
void WinMarkerStore(int32_t marker);
void WinMarkerClearLog(bool shift);
void WinMarkerStep(int32_t* startTicks, int32_t* endTicks);
void WinMarkerLoopSearch();

// Writes one channel's mute state (ChannelMuteFlags) to the song's chip or player.
void WinApplyChannelMute(int32_t channel);
// The keys' part of the markers' reset, and the volume base at boot.
void WinKeysResetMarkers();
void WinKeysResetVolume();
