// The S98 player's work record (see s98.h), for the player and its tests.
#pragma once
#include <cstdint>

#include "fm/opmlog.h"
#include "fm/opnlog.h"
#include "fm/s98.h"

constexpr int kS98FmChannels = 6, kS98Channels = 16, kS98SsgFirst = 6, kS98SsgChannels = 3;
constexpr int32_t kLogChanS98Fm = 5;

// The SongWork of song type 12. Positions are offsets into the file image.
struct S98Work {
  SongWorkHead Head;
  uint32_t DataStart, DataEnd, Cursor;
  int32_t WaitCount;
  OpnLogChannel Channel[kS98Channels];
  int32_t EndCountdown;  // 100 ns (logframe.h)
  OpnLogState Log;
  uint32_t SsgCopy[16];  // the log's own SSG register values
};
