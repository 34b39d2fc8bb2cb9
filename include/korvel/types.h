// Shared types of the engine: song type and chip family codes, the word list, the song work head.
// Everything here is plain data so that every subsystem (and the native tests) can include it.
#pragma once
#include <cstdint>

// Song type codes (the global SongType holds one). 13 is never produced.
enum : int32_t {
  kSongNone = 0, kSongMdx = 1, kSongGym = 2, kSongWav = 3, kSongPcm = 4, kSongCym = 5,
  kSongCapM = 6, kSongCapS = 7, kSongCapN = 8, kSongCapA = 9, kSongSpc = 10, kSongX1f = 11,
  kSongS98 = 12, kSongUnused13 = 13, kSongNsf = 14, kSongMym = 15, kSongMod = 16, kSongXm = 17,
};
constexpr int kSongTypeCount = 18;

// Chip family codes (the global ChipFamily holds one); they index the ChipHookTable.
enum : int32_t {
  kFamilyStream = 0, kFamilyOpm = 1, kFamilyGym = 3, kFamilyS98 = 4, kFamilySpc = 8, kFamilyMod = 13,
};

// A word count and an array of word pointers; the array holds count + 1 entries.
struct WordList {
  int32_t* count;
  char** words;
};

// Common head of every song type's work record (the player's own state follows it).
struct SongWorkHead {
  uint32_t TickPeriod;    // one player tick, 100 ns units
  int64_t SongTime;       // song time reached by the ticks, 100 ns units
  uint32_t TickCount;     // ticks played
  int64_t FadeRate;       // 0 = no fade, else added to FadeAcc per tick
  int64_t FadeAcc;        // fade accumulator
  int64_t FadeLevel;      // FadeAcc >> 11; output gain (127 - level) / 127
  uint8_t LoopsLeft;      // loops still to play
  uint8_t EndFlag;        // set by the player when the song has ended
  uint8_t SeekWrap;       // in a seek copy: wrap number of its 6-second slot
  uint32_t DisplayStamp;  // in a display copy: play-clock time in ms it was taken for
};

// Copies a whole work record (head included) of the current type.
using StateCopyFn = void (*)(void* dst, const void* src);

// Empty functions for callback slots that must not be empty.
void NullHook();
void EmptyHook(void* dst, const void* src);
