// Render engine: one global instance that renders the song's chips and players into 16-bit
// stereo blocks, buffer by buffer, into a double buffer, applies register writes deferred during
// a render, and feeds each finished buffer to the output (DirectSound stream or the sample queue).
// Chip cores, filters, resamplers and the back-end are reached through the ports in snd_ports.h.
#pragma once
#include <atomic>
#include <cstdint>

#include "output/snd_ports.h"

// Timing of one side (engine rate or output rate); layout shared with the status record.
struct SndBlockTiming {
  uint32_t StreamSamples;     // output: samples per buffer x BufferBlocks; engine: samples per buffer
  uint32_t SamplesPerBuffer;  // stereo samples (2 per frame) in one buffer of BufferMs
  uint32_t BlockFramesUp;     // trunc(frames per block + 0.999999999999)
  uint32_t BlockFramesDone;   // frames done in the current partial block
  uint32_t Rate;
  uint32_t BufferFramesDone;  // frames done in the current buffer
  uint32_t BlockLength;       // current block length in frames
  uint32_t Reserved;
  double FramesPerBlock;
  double Accumulator;         // fractional frame accumulator
};
static_assert(sizeof(SndBlockTiming) == 48);

struct SndStatus {
  SndBlockTiming Engine;      // offset 0
  SndBlockTiming Output;      // offset 48
  uint32_t BlocksPerBuffer;   // 96
  uint32_t BlocksRendered;    // 100
  uint32_t StreamStarted;     // 104
  uint32_t Running;           // 108
  uint32_t QueuedWrites;      // 112
};

// Deferred register writes of one chip group. Entries 1..254 hold writes in arrival order;
// Count is the index of the next free entry (1 when empty, 255 when full). The writer stores the
// entry before it publishes the count; the drain resets the count by compare-exchange, so a
// write that races the reset is stored again at entry 1 instead of being lost.
constexpr int kRegQueueEntries = 256;
constexpr uint32_t kRegQueueFull = 255;
struct RegWriteEntry {
  uint16_t Reg;    // bits 0-7 register, bit 8 port
  uint16_t Value;
};
struct RegWriteQueue {
  std::atomic<uint32_t> Count;
  RegWriteEntry Entry[kRegQueueEntries];
};

// Double buffer: two halves of four entries (main, never allocated, side A, side B), selected by
// SndRenderHalf and SndOutputHalf (0 and 4). Each buffer is a WaveImage; the table holds the
// address of its sample data behind the 44-byte header.
constexpr int kSndBufMain = 0, kSndBufSideA = 2, kSndBufSideB = 3;
constexpr int kSndHalfStride = 4;
constexpr int kSndBufEntries = 8;
#include "engine/cfg.h"
#include "output/riff.h"  // kWaveHeaderBytes
constexpr uint32_t kSndBufAllowance = 48;
constexpr uint32_t kSndRingSlack = 1024;  // bytes beyond K in each resampler ring

extern volatile int32_t SndRunning;
extern volatile int32_t SndPaused;
extern std::atomic<int32_t> SndBusyFlag;
extern int32_t SndResampling;
extern int32_t SndPostMode;
extern std::atomic<int32_t> SndRenderActive;
extern int32_t SndVolumeScaling;
extern uint32_t SndBlocksPerBufferCount;
extern uint32_t SndBlocksRendered;
extern SndBlockTiming SndEngineTiming;
extern SndBlockTiming SndOutputTiming;
extern uint32_t SndCapacityK;
extern int16_t* SndDoubleBuffer[kSndBufEntries];
extern uint32_t SndBufferBytes[kSndBufEntries];
extern int32_t SndRenderHalf;
extern int32_t SndOutputHalf;
extern int16_t* SndRenderMain;
extern int16_t* SndRenderSideA;
extern int16_t* SndRenderSideB;
extern float SndWaveGain;
extern RegWriteQueue SndOpmQueue;
extern RegWriteQueue SndOpnQueue;
extern std::atomic<uint32_t> SndQueuedWrites;
extern int32_t SndCaptureBytes;  // 44 = capture armed, no file yet
extern int32_t SndPairKind[kSndPairs];

// Published output block: read by the sample queue's fill, which advances the pointer and
// lowers the count as it copies.
extern uint8_t* volatile SndBlockPtr;
extern volatile uint32_t SndBlockBytes;

// DirectSound stream bookkeeping.
extern SndStreamCursor SndCursor;
extern int32_t SndWriteCursor;
extern int32_t SndWriteCursorCopy;
extern int32_t SndRingCount;
extern int32_t SndStreamStarted;
extern uint32_t SndQueuedBytes;
extern int32_t SndFeedRetry;  // the processed output half still awaits its stream write

// ---- set-up and control ----
int32_t SndStart(int32_t clock, int32_t request, void* window, int32_t altRate);
void SndStop();
int32_t SndFindBlockRate(int32_t rate, int32_t renderMs, int32_t bufferMs, int32_t wantCount);
void SndSetClock(int32_t clock);
void SndResetSong();
void SndSetVolume(float left, float right);
int32_t SndSetRunning(int32_t value);
int32_t SndSetPause(int32_t value);
uint32_t SndBlocksPerBuffer();
void SndSetWaveGain(int32_t v);
int32_t SndResampFrames(int32_t kind);
void SndGetStatus(SndStatus* status);
void SndClearState();
void SndPickRenderBuffers();
void SndCaptureReset();
void SndCaptureFinish();  // captures the blocks rendered since the last feed, then closes
void SndStreamStart();
void SndStreamCursorReset();
void SndFreeBuffers();
// True when the output is not the DirectSound stream (file, waveOut, ASIO or host pull).
bool SndOtherOutput();
// Largest block the feed publishes, in bytes (the main buffer's data size).
uint32_t SndMaxBlockBytes();
// Ring of the left (0) or right (1) resampler; null while not resampling.
int16_t* SndResampleRing(int side);

// ---- block render and deferred writes ----
int32_t SndPump(int32_t frames);
int32_t SndRenderBlock(int32_t frames);
void SndRenderFrames(int32_t frames, int16_t* buffer);
void SndRegWrite(int32_t chip, int32_t reg, int32_t value);
void SndRegWriteNow(int32_t chip, int32_t reg, int32_t value);
// Applies every queued write of both queues in order and empties them.
void SndDrainQueues();
// Gain step and DAC mask over count 16-bit samples.
void SndApplyGain(int16_t* s, int32_t count, float g);
void SndApplyDacMask(int16_t* s, int32_t count, int32_t bits);
// Runs a group's three filter pairs (those of kind 0 are skipped) over frames stereo frames.
void SndRunGroup(int group, int16_t* stereo, int32_t frames);

// ---- output feed ----
int32_t SndFeed();
// Finishes the blocks rendered since the last feed and hands them to the capture only (at a stop);
// 1 when there were any.
int32_t SndCaptureTail();
int32_t SndResampleBlock(int32_t frames, int16_t* src, int16_t* dst, int32_t engineFrames);
int32_t SndFlipBuffers();

// The engine's own YM2151 core renders the OPM family for both core engines, 2 and 5 (5 adds the
// chip's status reads); 6 is the OPM.cpp driver.
inline bool SndOpmCoreEngine() { return DLLLtype == 2 || DLLLtype == 5; }
