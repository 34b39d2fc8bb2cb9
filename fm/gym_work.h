// The GYM player's work record (see gym.h), for the player and its tests.
#pragma once
#include <cstdint>

#include "fm/gym.h"
#include "fm/opmlog.h"
#include "fm/opnlog.h"

constexpr int kGymFmChannels = 6, kGymSnChannels = 4;
constexpr int kGymChannels = kGymFmChannels + kGymSnChannels;

// The SongWork of song type 2. Positions are offsets into the file image.
struct GymWork {
  SongWorkHead Head;
  uint32_t DataStart, DataEnd, Cursor;
  OpnLogChannel Channel[kGymChannels];
  int32_t EndCountdown;  // 100 ns (logframe.h)
  OpnLogState Log;
  int32_t SnAtt[8];      // the log's SN76489 attenuations by register number, before the fade
};

