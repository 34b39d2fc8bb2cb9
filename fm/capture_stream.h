// Readers of the raw sample streams the wave-file player plays: the engine's own captures (16-bit
// big-endian PCM or X68000 ADPCM, mono or stereo) and headerless X68000 ".PCM" ADPCM files, the
// latter with an automatic level control. Each fills 16-bit samples and returns the bytes written;
// it never writes more than asked, and a sample decoded past the request waits for the next call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fm/adpcm.h"

// The file read seam: returns the bytes read (0 at the end).
struct WaveIo {
  void* Ctx;
  size_t (*Read)(void* ctx, void* out, size_t n);
  bool (*Seek)(void* ctx, uint64_t pos);
};
// An in-memory file for the seam (tests and fuzz targets).
struct WaveMemFile {
  const uint8_t* Data;
  size_t Size, Pos;
};
WaveIo WaveIoMemory(WaveMemFile* f);

constexpr int kCaptureCarryMax = 4;

// ADPCM gain record of the .PCM decoder, kept across calls.
struct CaptureGain {
  int32_t Mode;     // 0 automatic, 1 fixed, 2 fixed then automatic
  int32_t Limit;    // decoder value range: -Limit .. Limit - 1
  double Second, First, Target;
  int32_t Clips;
  double LastPre;   // mode 2: value x first gain of the last sample
  int32_t Level;
  int32_t CarryCount;
  int16_t Carry[kCaptureCarryMax];
  int32_t Value, Index;
};

// rise: the shared level-rise setting (PcmLevelRise).
void CaptureGainInit(CaptureGain* g, int32_t mode, int32_t level, int32_t limit, int32_t rise);
// Decodes .PCM ADPCM (low nibble first) into bytes / 2 samples; returns the bytes written.
size_t CaptureDecodeOki(const WaveIo& io, int16_t* out, size_t bytes, CaptureGain* g,
                        uint64_t* sourcePos);

// Decoder state of the capture types.
struct CaptureReadState {
  int32_t Type = 0;  // 6 .M, 7 .S, 8 .N, 9 .A
  bool Ready = false;
  std::unique_ptr<AdpcmDecEntry[]> Table;
  AdpcmDecoder Dec{};
  int32_t CarryCount = 0;
  int16_t Carry[kCaptureCarryMax] = {};
};
void CaptureStateReset(CaptureReadState* s, int32_t type);
// Reads a capture stream into whole samples (bytes rounded down to even); returns the bytes written.
size_t CaptureRead(const WaveIo& io, int16_t* out, size_t bytes, CaptureReadState* s, uint64_t* sourcePos);
