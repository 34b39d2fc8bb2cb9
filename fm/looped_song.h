// Looped-song builder: the register-log song image written back with the loop in force, so that
// other players repeat it. GYM gains or rewrites its 428-byte header with the loop value; a CYM
// becomes a MYM (16-byte header with the loop offset, a 06 0A loop-end mark); a MYM is rewritten
// the same way; an S98 gets its loop offset and a 0xFD end mark. The image is outside input:
// every header read and record walk stops at the image's end.
//
// MYM header:  4D 59 4D 30  4D b 4D a  4D l3 4D l2 4D l1 4D l0   ["MYMC" + 8 bytes]
//              "MYM0"       tick scale  loop offset, big-endian after each 'M'
// GYM header:  "GYMX" (loop value = frame index) or "gymx" (byte offset from the data start),
//              the loop value (u32 LE) at 420, data at 428.
// S98 header:  tag offset (u32 LE) at 16, data offset at 20, loop offset (from the file start) at
//              24. Data: 00/01 reg value, FF sync, FE n wait, FD end.
#pragma once
#include <cstdint>

#include "fm/gym.h"  // the GYM header's size

enum LoopedKind : int32_t { kLoopedNone = 0, kLoopedGym, kLoopedCym, kLoopedMym, kLoopedS98 };

constexpr uint32_t kLoopedNoLoop = 0xFFFFFFFFu;
constexpr uint32_t kGymLoopField = 420;
constexpr uint32_t kMymHeaderBytes = 16;
constexpr uint32_t kMymClockHeaderBytes = 28;  // with "MYMC" and its clock pairs
constexpr uint32_t kLoopedS98HeaderBytes = 64;  // the header the writer gives an S98

// What the playing log player tells the writer. Positions are offsets into Image.
struct LoopedSongSource {
  int32_t Kind;           // LoopedKind
  const uint8_t* Image;
  uint32_t Size;
  uint32_t DataStart, DataEnd;
  uint32_t LoopStart;     // kLoopedNoLoop: no loop in force (every loop field is written 0)
  uint32_t LoopEnd;       // where the pass ends (the data end when nothing else is set)
  int32_t GymLoopState;   // GYM with a header: < 0 no loop, 0 frame index, > 0 byte offset
  uint32_t GymLoopFrame;  // GYM, state 0: the loop start as a frame index
};

// Builds the file in a new buffer (*out, free it with std::free). Returns its size; 0 (and *out
// null) for a header cut short by the image end, an unknown kind or no memory. With stopAtLoop
// the copy ends at the loop end.
uint32_t LoopedSongBuild(const LoopedSongSource& src, bool stopAtLoop, uint8_t** out);
