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

// Runs one pending request of the view. 1 when a request was answered, else 0.
int MboxProcess(uint8_t* view, uint8_t instanceId);
