// MDX software modulators: the pitch, amplitude, operator-TL and modulator LFOs, the key-on delays of
// these LFOs, portamento, the FM depth envelope (register 0x38) and the E4 table envelope. They run
// once per tick before a track's commands; the FM and PCM output routines read their values.
#pragma once
#include <cstdint>

#include "engine/songwork.h"
#include "fm/mdx.h"

constexpr int kMdxLfoTableLen = 256;
constexpr int kMdxDepthEnvSteps = 8;
// Built-in waves of the operator-TL LFO's table waves: 0 a cosine of amplitude 127, 1-3 odd waves
// made of the first two, three and four harmonics.
extern const int8_t kMdxLfoTables[4][kMdxLfoTableLen];
// PMS/AMS values the depth envelope writes to register 0x38 + channel, one per step.
extern const uint8_t kMdxDepthEnvTable[kMdxDepthEnvSteps];

// Fills the MdxLfo seam table with the routines below. Called by PlayerTableInstall.
void MdxLfoInstall();

void MdxTrackLfoTick(MdxTrack* t);
void MdxPitchLfoKick(MdxTrack* t);
void MdxPitchLfoStart(MdxTrack* t);
void MdxLfoKeyOnRestart(MdxTrack* t);
void MdxLfoDelayStep(MdxTrack* t);
void MdxEnvDepthStep(MdxTrack* t);
void MdxPortamentoStep(MdxTrack* t);
void MdxOpMaskApply(MdxTrack* t, int32_t v);
