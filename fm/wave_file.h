// Wave-file player core: RIFF WAVE files (PCM, or any format a codec converts to PCM), X68000
// .PCM ADPCM files and the engine's sample captures, streamed through two half-buffers of one
// second each. The sequencer thread fills an
// empty half from the file (WaveFileFill); the render thread converts the filled halves into
// 16-bit stereo blocks (WaveFileRender). The two meet only through the fill counts: the filler
// sets a count, the renderer clears it. Platform-free; file reads go through WaveIo and
// compressed formats through the WaveCodec seam (the Windows build's Audio Compression Manager).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/cfg.h"
#include "fm/capture_stream.h"

constexpr int kWaveTitleSize = 256;
constexpr uint32_t kWaveSmplCopyMax = 1u << 16;
constexpr uint64_t kWaveMaxHalfBuffer = 16u << 20;  // one second of the largest accepted stream
constexpr uint32_t kWaveFmtCopyMax = 1024;           // a format's extra bytes (codec coefficients)

// A conversion of one compressed format to PCM, with its two buffers. Source reads are whole
// blocks of the format (its block align); every block converts on its own once the conversion
// restarts.
struct WaveCodec {
  void* Ctx;
  WaveFormatEx Pcm;       // the suggested PCM format the conversion produces
  uint8_t* Src;           // SrcSize bytes: one source read, about one second, whole blocks
  uint8_t* Dst;           // DstSize bytes: room for the conversion of SrcSize source bytes
  uint32_t SrcSize, DstSize;
  uint32_t DstPerBlock;   // PCM bytes of one source block; 0 when the codec cannot say
  // Converts the first n bytes of Src into Dst; restart after a jump. Returns the bytes
  // produced, or -1 when the conversion failed.
  int64_t (*Convert)(void* ctx, uint32_t n, bool restart);
  void (*Close)(void* ctx);
};
// Opens a conversion of a "fmt " chunk (the format and its extra bytes, fmtSize bytes). Null, or
// false: the format cannot be played.
extern bool (*WaveCodecOpenFn)(const uint8_t* fmt, uint32_t fmtSize, WaveCodec* out);

// The decoder's state at one point of an ADPCM stream (.PCM and the .N/.A captures), from which
// the stream can go on as it would have in straight play.
struct WaveDecodeMark {
  uint64_t FilePos, Decoded;
  int32_t Loops;
  bool Valid;
  CaptureGain Gain;
  bool CapReady;
  AdpcmDecoder Dec;  // its pointers are not part of the state
  int32_t CapCarryCount;
  int16_t CapCarry[kCaptureCarryMax];
};

struct WaveStream {
  int32_t Type;  // song type: 3 RIFF WAVE, 4 .PCM, 6-9 captures
  uint32_t RiffSize, DataSize, DataOffset;
  WaveFormatEx Format;
  char Title[kWaveTitleSize];  // empty: none in the file
  int64_t Length;              // song length, 100 ns; 0 when the file gives none
  uint32_t BytesPerFrame;      // of the decoded data in the half-buffers
  uint64_t LoopStart, LoopEnd; // bytes of source data
  bool Looped;
  uint64_t EndLimit;           // bytes of decoded data
  uint32_t BufSize;
  int16_t* Buf[2];
  int32_t Fill[2];             // bytes in each half; 0 empty (set by the filler, cleared by the renderer)
  int32_t ReadOff[2];
  int32_t Sel;                 // half the renderer reads
  uint64_t FilePos, Decoded;
  int32_t Loops;
  bool LoopReached;
  int64_t LoopReachedTime;
  bool Stopped;
  bool RefillWanted;
  int64_t SongTime;            // 100 ns, advanced by the renderer
  int64_t EndDeadline;         // song time the end waits for; -1 not set
  int32_t Closed;
  uint8_t* Smpl;               // the file's smpl chunk body (up to kWaveSmplCopyMax bytes)
  uint32_t SmplSize;
  uint8_t* Fmt;                // the whole "fmt " chunk (up to kWaveFmtCopyMax bytes)
  uint32_t FmtSize;
  // A compressed type 3 converted by the codec: positions of the loop, the end and the jumps
  // count converted bytes; FilePos counts source bytes.
  bool Acm;
  WaveCodec Codec;
  uint32_t AcmPending, AcmReadOff;
  bool AcmRestart;
  // The ADPCM types' decoder state at the open and at the start of each half's fill.
  WaveDecodeMark StartMark, Mark[2];
  // Decoders of types 4 and 6-9.
  CaptureGain Gain;
  CaptureReadState* Capture;
};

// Output settings the converter reads.
struct WaveRenderSettings {
  float Gain = 1.0f;
  int32_t BitDepth = 0;  // 0 full, else the kept bits
};

// Copies a "fmt " chunk body of chunkSize bytes from the reader's position (up to
// kWaveFmtCopyMax bytes, at least a whole WaveFormatEx), its extra size cut to what the chunk
// holds. Returns the copy (malloc'd) and its size, or null on a short or truncated chunk.
uint8_t* WaveCopyFmt(const WaveIo& io, uint32_t chunkSize, uint32_t* size);
// Walks a RIFF WAVE file: "fmt ", "data", the LIST texts and the smpl loop. Refuses what cannot be
// played: no "fmt " or "data", a zero rate, channel count, block align or byte rate, PCM with other
// than 8 or 16 bits or more than two channels, a compressed format no codec converts. Returns
// false on a refused or truncated file.
bool WaveParseRiff(const WaveIo& io, WaveStream* w);
// Sets up the stream after the parse (type 3) or from the format fixed by the extension (types 4,
// 6-9): end limit, loop, buffers; then fills both halves. False when refused.
struct WaveOpenOptions {
  int32_t GainMode = 0, GainLevel = 20, GainLimit = 2048, LevelRise = 23;
};
bool WaveStreamOpen(const WaveIo& io, WaveStream* w, const WaveOpenOptions& opt);
void WaveStreamClose(WaveStream* w);

// Fills every empty half-buffer; returns false once the stream has stopped.
bool WaveFileFill(const WaveIo& io, WaveStream* w);
// Renders frames of 16-bit stereo. refill (may be null) is asked for the missing bytes when both
// halves are empty; what it does not supply is silence.
void WaveFileRender(WaveStream* w, int16_t* out, int32_t frames, const WaveRenderSettings& set,
                    int (*refill)(WaveStream* w, int32_t missing));
// One sequencer tick: asks for and does the refill, and detects the end. The song ends endDelay
// (100 ns of song time) after the stream has stopped and both halves are empty. Returns 0 at the end.
int WaveFileTickStep(const WaveIo& io, WaveStream* w, int64_t endDelay, bool mayRefill);
// Moves the stream to a byte position of the decoded data in pass w->Loops (a jump): halves
// emptied and refilled. A converted file starts at the source block that holds pos; the ADPCM
// types go on from the latest decoder mark at or before pos (the stream's own, or `restored`, a
// mark a seek brought back; may be null). The data from there to pos is decoded without output.
void WaveStreamReposition(const WaveIo& io, WaveStream* w, uint64_t pos, const WaveDecodeMark* restored = nullptr);
// The mark of the half being read: a state at or before the render's position.
WaveDecodeMark WaveReadMark(const WaveStream* w);
