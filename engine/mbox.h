// Instance mailbox: a 64 KB shared page (little-endian) through which engines and outside programs
// hand commands to a running engine. This unit holds the layout and the request processing on a
// mapped view; mapping and opening the named objects is Windows code (mbox_win32.cpp).
//
//   0x00 i32  lock word (-1 free; a requester owns it when its interlocked increment yields 0)
//   0x04 i32  poll counter (+1 on every look of the engine)
//   0x08 u32  creation tick (0 = closed)
//   0x0C u32  size 0x10000
//   0x10 u8   instance counter (the newest engine's id)
//   0x11 u8   addressee (0 any engine, else the InstanceId that is to answer)
//   0x40 i32  request state (<= 0 idle or answered; 1..31 pending)
//   0x44 32 x i32 extra-mailbox enable words
//   0xC4      command list, replaced by the reply list
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kMboxSize = 0x10000;
constexpr size_t kMboxLock = 0x00, kMboxPolls = 0x04, kMboxCreated = 0x08, kMboxSizeField = 0x0C,
                 kMboxCounter = 0x10, kMboxAddressee = 0x11, kMboxState = 0x40,
                 kMboxEnable = 0x44, kMboxList = 0xC4;
constexpr size_t kMboxListSize = kMboxSize - kMboxList;  // 65340 bytes
constexpr int kMboxCommandCount = 23;
constexpr int kMboxExtraCount = 32;

extern int32_t MailboxRequestFlags[32];

// Hooks into the rest of the engine, filled by the units that carry the commands out.
// Reload: the new command line (NUL-terminated, writable); returns HostReload's result.
extern int (*MboxReloadFn)(char* line);
// Posts WM_CLOSE to the engine's main window.
extern void (*MboxCloseFn)();
// The main mailbox's view now (null: none). A reload that shuts the engine down unmaps it, and a
// restart maps it again, perhaps at the same address: generation counts every map and unmap, and
// madeNew tells that the last map made the mailbox anew (no holder was left to keep it).
struct MboxMainMapping {
  uint8_t* View;
  uint32_t Generation;
  bool MadeNew;
};
extern MboxMainMapping (*MboxMainViewFn)();
// Stops playback keeping the device (the play-state command's values 2 and 3).
extern void (*MboxPlayStopFn)();
// The engine resets, boots, reloads or shuts down (the displays are suspended).
extern int (*MboxDisplaySuspendedFn)();

// The window seams: a window not there answers as having nothing to do.
// Applies ChannelMuteFlags[channel] to the main window's channel display and the output.
extern void (*MboxChannelMuteFn)(int32_t channel);
// The status window redraws its volume figures.
extern void (*MboxVolumeShownFn)();
// Shows (show 1), hides (0) or only reports (-1) window 1 (main) or 2 (status) at (x, y): 1 with
// the reply's shown word and the window's left and top; 0 when there is no such window.
extern int (*MboxWindowFn)(int32_t which, int32_t show, int32_t x, int32_t y, int32_t* shown,
                           int32_t* left, int32_t* top);
// Opens the sequence-status area (SeqStatusOpen): 1 mapped, 0 not.
extern int (*MboxSeqStatusOpenFn)();

// Extra mailboxes: a 64 KB view created under a requester's name, and its release.
struct MboxExtra {
  void* Mapping;
  uint8_t* View;
  char* Name;
};
extern MboxExtra MboxExtras[kMboxExtraCount];
// Creates or opens the named mapping and maps 64 KB of it: the view (and its handle), or null
// when it cannot be had or an existing mapping of the name is smaller than a mailbox.
extern uint8_t* (*MboxMapExtraFn)(const char* name, void** mapping);
extern void (*MboxUnmapExtraFn)(uint8_t* view, void* mapping);
// The tick count a new extra mailbox is stamped with (GetTickCount).
extern uint32_t (*MboxTickFn)();
extern uint8_t MboxInstanceId;  // the answering engine's id, written into a new extra mailbox
// The volume the keys step from, and their step counter (the volume command resets both).
extern float OutVolumeBaseLeft, OutVolumeBaseRight;  // defined with the keys (ui/win_keys.cpp)
extern int32_t VolumeStepCount;
// Closes extra mailbox k: creation tick 0, view and handle released, name freed.
void MboxCloseExtra(int32_t k);

// Runs one pending request of the view. 1 when a request was answered, else 0.
int MboxProcess(uint8_t* view, uint8_t instanceId);
