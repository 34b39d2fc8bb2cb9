// The status window's views, platform-free: the channel view (the sequence bytes of each track,
// or the song type's status lines), the register view (a hex dump of the snapshot's register
// image, or register lines) and the volume field. Text sits in 6 x 9-pixel cells, 8 pixels per
// line; each view compares its cells with a cache and, in compare mode, invalidates only the cells
// that changed; in draw mode it draws everything. The window side hands in a canvas.
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr int32_t kStatusWidth = 320, kStatusHeight = 160;  // client size without a picture's
constexpr int32_t kStatusCellWidth = 6, kStatusCellHeight = 9, kStatusLineStep = 8;
constexpr int32_t kStatusLeft = 8, kStatusTop = 8;
constexpr int32_t kStatusTracks = 16;
constexpr int32_t kStatusVolumeX = 272, kStatusVolumeY = 8, kStatusVolumeChars = 6;
constexpr int32_t kStatusFooterHeight = 18;
// Colours in the 0x00BBGGRR layout.
constexpr uint32_t kStatusFooterColour = 0xFADCC8;
constexpr uint32_t kStatusStreamColour = 0xA0B4A0;
constexpr uint32_t kStatusMutedColour = 0x5A50B4, kStatusLineColour = 0xA096B4;
constexpr uint32_t kStatusGlobalColour = 0xA0B48C;
constexpr uint32_t kStatusDumpColour[2] = {0xE6C8C8, 0xE6D2DC};
constexpr uint32_t kStatusVolumeColour = 0xA096B4;

enum StatusViewKind : int32_t { kStatusViewChannels = 0, kStatusViewRegisters = 1 };

struct StatusCanvas {
  void* Context;
  void (*Invalidate)(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Draws text at (x, y) in a colour; only called in draw mode.
  void (*Text)(void* context, int32_t x, int32_t y, uint32_t colour, const char* text, int32_t bytes);
};

// The diff caches, reset each time the window is created.
struct StatusCacheRec {
  uint8_t Registers[256];
  char Sequence[kStatusTracks][32];
  uint8_t SequenceAttr[kStatusTracks];
  char Lines[16][40];
  uint8_t LineAttr[16];
  char Volume[kStatusVolumeChars];
  uint8_t Mutes[16];
};
extern StatusCacheRec StatusCache;
void StatusCacheReset();

// Both views read the display snapshot (SeqStatusSelectSnapshot) and the playing song's row.
void StatusChannelView(const StatusCanvas& canvas, bool draw);
void StatusRegisterView(const StatusCanvas& canvas, bool draw);
void StatusVolumeView(const StatusCanvas& canvas, bool draw, int32_t x, int32_t y);

// The volume field's 6 characters for a volume factor: "dd.dd" (a leading 0 blank) and "G" while
// the player normalises its level, else a blank.
void StatusVolumeText(double volume, bool normalising, char out[kStatusVolumeChars]);
// The colours of a track's sequence digits: before and from the read position.
void StatusSequenceColours(bool muted, bool atEnd, uint32_t* before, uint32_t* after);
