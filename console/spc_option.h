// The SPC player's run-time options, their queue for changes made before the engine is ready, the
// processor hold, and the snapshot writer that saves the running machine as an .SPC file.
#pragma once
#include <cstdint>

enum SpcOption : int32_t {
  kSpcOptionKeyN = 0,           // a flag for the status line
  kSpcOptionEchoOff = 1,        // the mixers skip the echo
  kSpcOptionVoiceFilters = 2,   // the voices' smoothing kernels
  kSpcOptionSaveAtVoiceEnd = 3, // snapshot at the next key-on of an audible voice
  kSpcOptionTrace = 4,          // a set request toggles it
  kSpcOptionEchoDelayUp = 5,    // step the echo-delay counter
  kSpcOptionEchoDelayDown = 6,
  kSpcOptionFlag7 = 7,          // stored, read back only
  kSpcOptionNoRenderAhead = 8,  // register accesses do not render owed samples first
  kSpcOptionCpuHold = 9,        // hold the processor (handshake with the step callback)
  kSpcOptionOutputIir = 10,     // the native and double-rate mixers' output filter
};
constexpr int32_t kSpcOptionSlots = 32;

int32_t SpcGetOption(int32_t id);
// The previous value; before the engine is ready the change is queued and 0 is returned.
int32_t SpcSetOption(int32_t id, int32_t value);
// Puts the option back to its start value and returns it.
int32_t SpcResetOption(int32_t id);
// Applies the queued changes (at every set and at the start of every tick).
void SpcApplyOptionQueue();
// The echo-delay adjustment counter (shown by the status line; it does not change the echo).
extern int32_t SpcEchoDelayAdjust;
extern uint8_t SpcTraceMode;

// The watch that option 3 arms, run by every voice render.
void SpcWatchVoiceEnd();

// Writes the machine as an .SPC snapshot: 1 written. The file appears whole or not at all: the
// bytes go to a temporary file beside it, renamed over it once every write succeeded, and a path
// naming the song being played is refused.
int SpcWriteSpcFile(const char* path);
// Writes the snapshot into the folder of SpcSnapshotName under the song's file name; 0 when that
// setting has no folder part.
int SpcSaveSnapshotFile();

// File operations of the snapshot writer that differ between platforms.
struct SpcSnapFileOps {
  int (*Replace)(const char* from, const char* to);  // 1: from renamed over to
  int (*SameFile)(const char* a, const char* b);     // 1: both name one existing file
};
extern SpcSnapFileOps SpcSnapOps;
void SpcSnapInstallWin32();
