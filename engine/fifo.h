// Output sample queue and stream rendering. In the stream timing mode a device (waveOut's feeder,
// an ASIO driver's thread) or the host (DLLGetWave) pulls frames; the pull copies them out of the
// SampleFifo and, when it runs dry, renders ticks and blocks on the pulling thread until the
// render engine publishes another output block. Relies on the render engine (output/snd_engine.h).
#pragma once
#include <atomic>
#include <cstdint>

// Ring of interleaved 16-bit stereo frames (4 bytes each).
struct SampleFifo {
  uint32_t ReadOffset;   // byte offset of the next frame to read
  uint32_t WriteOffset;  // byte offset where the next sample is written
  uint32_t Fill;         // frames queued
  uint32_t Capacity;     // ring size in bytes
  uint32_t Threshold;    // writes are refused once the fill would exceed it (frames)
  uint8_t* Buffer;
};
extern SampleFifo OutFifo;

// The platform's WAVEHDR layout (32 bytes on the 32-bit target).
struct FifoPullRequest {
  void* Data;
  uint32_t BufferLength;
  uint32_t BytesRecorded;
  uintptr_t User;
  uint32_t Flags;
  uint32_t Loops;
  FifoPullRequest* Next;
  uintptr_t Reserved;
};
static_assert(sizeof(void*) != 4 || sizeof(FifoPullRequest) == 32);

using FifoPullFn = void (*)(FifoPullRequest* req, uint32_t frames);

// Record handed to the waveOut and ASIO back-ends. DeviceBlocks 0: no device set up.
struct OutputDevice {
  int32_t DeviceBlocks;
  FifoPullFn PullHost;      // 16-bit, current layout
  FifoPullFn PullPacked24;  // packed 24-bit, one channel per call
  FifoPullFn PullInt32;     // 32-bit, one channel per call
};
extern OutputDevice OutDevice;

// Output layouts of the conversion.
constexpr uint8_t kFifoLayoutStereo16 = 0, kFifoLayoutChannel16 = 1, kFifoLayoutChannel32 = 2,
                  kFifoLayoutChannel24 = 3;
extern uint8_t FifoLayout;   // 0 waveOut and host pull, 1 ASIO
// Per-channel pulls (layouts 1 to 3): the device names the channel of its next pull and whether
// that pull is the last of its buffer, which consumes the frames. A buffer's pulls read the same
// frames, so every output of one buffer switch plays the same stretch of the stream.
extern uint8_t FifoChannel;
extern bool FifoChannelLast;

// FifoLock: Enter null means the lock does not exist (host pull creates none). Lock order:
// SeqTimerLock, RenderLock, FifoLock; on the ASIO thread the back-end's own lock comes first.
struct FifoLockPorts {
  void (*Enter)();
  void (*Leave)();
};
extern FifoLockPorts FifoLock;
// Closes the waveOut or ASIO device (WoutClose / AsioClose); null when none is open.
extern void (*FifoCloseDevice)();
// The tick dispatcher: (time in ms) -> 1 to go on, 0 at the end of the song.
extern int (*StreamTickFn)(uint32_t ms);

extern std::atomic<int32_t> PullInFlight;  // pulls and stream pumps in progress
extern uint64_t StreamClock;               // 100 ns time base of PlayStreamRender
extern int64_t StreamTickOffset;           // next tick - stream clock, between calls
extern int64_t StreamRenderOffset;         // next block render - stream clock
extern bool StreamStarted;
extern bool StreamEnded;                   // a file render reached the song's end (reset by PlayStart)

// Creates the queue for output rate r and layout (0 or 1) and fills OutDevice. 1 or 0.
int FifoCreate(uint32_t rate, uint8_t layout);
// Raises the queue (under FifoLock, keeping what it holds) so that a device's pull of frames can
// always be met: room for them and one published block. 1, or 0 when there is no queue or no memory.
int FifoReserve(uint32_t frames);
uint32_t FifoWrite(SampleFifo* fifo, const void* data, uint32_t bytes);
uint8_t* FifoReadConvert(SampleFifo* fifo, uint8_t* dst, uint32_t frames, uint8_t layout,
                         bool last, uint8_t channel);
uint8_t* FifoConvert(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t srcStep,
                     uint32_t dstStep, uint32_t srcWidth, uint8_t layout, uint8_t channel);
uint32_t FifoRead(SampleFifo* fifo, void* dst, uint32_t frames);
uint32_t FifoFill();
void FifoPullHost(FifoPullRequest* req, uint32_t frames);
void FifoPullPacked24(FifoPullRequest* req, uint32_t frames);
void FifoPullInt32(FifoPullRequest* req, uint32_t frames);
void FifoPullIdle(FifoPullRequest* req, uint32_t frames);
void FifoFree();
void FifoClear();
void FifoDrain();
void PlayStreamRender(int stopWhenFull, int useClock);
int PlayStreamPump();
