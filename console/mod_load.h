// MOD and XM loader: reads a whole module file (outside input, bounds-checked throughout) into the
// XM-shaped model of mod_model.h: patterns of 5-byte cells, instruments with their 325-tick
// envelope tables, and samples prepared for the mixer (delta decoded, ping-pong loops unrolled,
// a loop copy or a fade tail after the end). A refused file leaves nothing allocated.
#pragma once
#include <cstdint>

#include "console/mod_model.h"

// XM file header, little-endian
//   0  "Extended Module: " (17)     64  song length 1-256     74  flags, bit 0 linear periods
//  17  module name (20)             66  restart position      76  default speed
//  37  0x1A                         68  channels 1-32         78  default BPM
//  38  tracker name (20)            70  patterns 1-256        80  order table (256)
//  58  version, above 0x0102        72  instruments 1-128
//  60  header size: the patterns start at 60 + header size
// MOD file: name (20), 31 or 15 sample headers of 30 bytes, song length, a skipped byte, 128
// orders, the 4-byte tag at 1080, then 64-row patterns of 4-byte cells and the 8-bit samples.
constexpr uint32_t kModTagOffset = 1080;
// Sample positions are 20.12 in 32 bits: a sample holds at most 2^19 frames, its tail included.
constexpr int32_t kModFramesMax = 1 << 19;
constexpr int32_t kModTailFrames = 256;  // fade tail after a one-shot sample
constexpr int32_t kModLoopCopy = 8;      // loop-start samples copied after a loop's end
constexpr int32_t kModReadAhead = 4;     // the mixer reads up to 3 samples past its position

// Loads a module into the current work record (SongWork of types 16 and 17): 1 loaded, 0 not a
// module (kind 0, nothing kept).
int32_t ModLoad(const uint8_t* image, uint32_t size);
// The same into a given song: frees what it held, tries XM, then MOD, and resets the song.
int32_t ModLoadSong(ModSong* song, const uint8_t* image, uint32_t size);
int32_t ModLoadXm(ModSong* song, const uint8_t* image, uint32_t size);
int32_t ModLoadAmiga(ModSong* song, const uint8_t* image, uint32_t size);
// Frees every pattern, instrument and sample of the song; kind 0.
void ModFree(ModSong* song);
// Stores the sample value of largest magnitude (16-bit scale, signed; the first of equal
// magnitudes wins) of the first bytes of the sample's data.
void ModSamplePeak(ModSample* sample, int32_t bytes);
// Note (25..109, 24 below every midpoint, 0 for period 0) of a MOD cell's Amiga period.
int32_t ModAmigaNote(int32_t period);
