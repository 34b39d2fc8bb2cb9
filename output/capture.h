// Output capture: every finished output buffer (16-bit stereo at the output rate) goes to
// CapturePath as a RIFF WAVE file, or with CaptureKind -1 as headerless X68000 ADPCM (mono).
// At the close of a WAV capture the header is completed and a one-loop "smpl" chunk (when the
// song reached its loop point) and a "LIST"/"INFO" chunk describing the song are appended.
// Relies on the settings of engine/cfg.h, the ADPCM encoder and the RIFF builders; what it needs to
// know of the playing song comes through the CaptureSongQuery seam. Files go through stdio.
#pragma once
#include <cstdint>
#include <cstdio>

#include "fm/adpcm.h"
#include "output/riff.h"

constexpr int64_t kCaptureArmed = kWaveHeaderBytes;  // count while no file is open yet
constexpr int64_t kCaptureClosed = -1;
constexpr int32_t kCaptureMatchThreshold = 1024;
constexpr int32_t kCaptureLeadBytes = 128;  // the start buffer begins up to 32 frames early

// What the capture reads of the playing song, filled by the song side on request. Times are
// 64-bit counts of 100 ns; -1 marks "never".
struct CaptureSongInfo {
  int32_t Type;            // SongType
  int32_t Family;          // ChipFamily
  uint32_t Flags;          // SongFlags
  const char* Path;        // SongPath (null = none)
  const char* Title;       // the song title text (null = none)
  uint32_t TitleSize;      // bytes readable at Title; the text is taken up to a zero byte within them
  uint8_t LoopsLeft;       // loops-left byte of the SongWork head
  uint8_t Pcm8Mode;        // PCM8 mode flag of the MDX SongWork
  int64_t LoopReachedTime; // song time when the loop point was reached; -1 never
  int64_t FadeStartTime;   // song time when the fade started; -1 no fade
  int64_t PassLength;      // song time of one pass (the loop end)
  int64_t FadeLeadTime;    // fade lead time
  uint32_t NsfChipFlags;   // NSF expansion bits: 2 FDS, 3 MMC5, 4 N106
  int32_t WaveChannels;    // channel count of the playing WAV file
  const uint8_t* WaveSmplBody;  // body of the playing WAV file's smpl chunk (null = none)
  uint32_t WaveSmplSize;        // its size in bytes
};
using CaptureSongInfoFn = void (*)(CaptureSongInfo* info);
// Filled by the song side. While null the capture sees no song: no loop, empty texts.
extern CaptureSongInfoFn CaptureSongQuery;
// Seconds since 1970 (UTC) for the ICRD text; time(nullptr) unless replaced.
extern int64_t (*CaptureClock)();

struct CaptureState {
  int64_t Count;        // 44 armed, -1 closed, else 44 + the bytes written so far
  FILE* File;
  uint32_t Rate;        // output rate the capture was armed with
  int32_t Kind;         // CaptureKind in force when the file was opened
  int32_t MonoShift;    // ADPCM: (left + right) >> MonoShift
  uint8_t* InfoList;    // pending INFO list (malloc'd)
  uint32_t InfoSize;
  uint8_t* Smpl;        // pending smpl chunk (malloc'd)
  uint32_t SmplSize;
  AdpcmEncoder Encoder; // holds an odd mono sample between buffers
  int64_t SizesAt;      // WAV: the count when the header's sizes were last written
};
extern CaptureState Capture;

// Loop points of WavAlignLoop: byte offsets into the data of an open capture file.
struct CaptureLoop {
  FILE* File;
  int64_t Start;
  int64_t End;
};

// Arms the capture (count 44) for the output rate; a new file is created at the next buffer.
// Called by the render engine's start and at each play start while CapturePath is set.
void WavCaptureArm(uint32_t outputRate);
// bytes > 0: appends that many bytes of 16-bit stereo frames (a multiple of 4); 0 closes the
// capture. The buffer is not changed.
void WavCaptureWrite(const int16_t* frames, int32_t bytes);
// Frees pending chunks (the render engine's stop).
void WavCaptureFreePending();

void WavBuildCaptureInfo();
// Loop times in 100 ns from the capture's start; aligned on the open capture file, then kept as the
// pending smpl chunk.
void WavBuildSmpl(FILE* file, uint64_t loopStartTime, uint64_t loopEndTime);
void WavAlignLoop(CaptureLoop* loop);
