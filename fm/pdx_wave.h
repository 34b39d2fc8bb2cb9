// PDX-sample pitch waves of the MDX pitch LFO (EC 8 and above with /X 0x20): the wave program is
// the bytes of a sample in the loaded PDX bank, read within that sample only.
//
// Wave 0, a point list: bytes are points, 100 meaning 0. A segment runs from the point at the
// program position (p0) to the next (p1): at its start the value is depth * (p0 - 100), and each
// tick it moves by ((p1 - p0) * rate, 16-bit) * depth / 256 until the phase (the top byte of a
// 32-bit accumulator, advanced by the rate) carries; then the next segment starts one byte on.
//   FD after a point: the loop start is the byte after the FD (the FD is stepped over)
//   FE after a point: the segment runs to the loop start's point and the program returns there
//   F0-FC, FF, the sample's end: the current point holds
// Wave 1, a byte program, one byte per tick: 00-6F wait (byte & 15) ticks, then move on;
// 70-7F value -(byte & 0x7F) * depth / 4; 81-FF value byte * depth / 4 (16-bit products);
// 80 back to the program start.
// The pitch offset of both is value / 8 pitch units.
#pragma once
#include <cstdint>

#include "engine/songwork.h"
#include "fm/mdx.h"

inline bool PdxWaveIs(const MdxPitchLfo& l) { return l.Wave == kMdxPdxWave0 || l.Wave == kMdxPdxWave1; }

// EC b (b & 1 the wave), depth, rate, bank, sample.
void PdxWaveCmd(MdxTrack* t, int32_t wave, const uint8_t* args4);
// FE 02 (depth) and FE 03 (rate byte of the reload) of an active PDX-sample wave.
void PdxWaveReg(MdxTrack* t, int32_t reg, int32_t d);
// The pitch LFO's start for a PDX-sample wave: program from its start, first segment read.
void PdxWaveStart(MdxTrack* t);
void PdxWave0(MdxTrack* t);
void PdxWave1(MdxTrack* t);
