// YM2612 DAC stream: GYM logs play sampled sound by writing 8-bit values to register 0x2A many
// times per frame, with no timing inside the frame. The player pushes each value into a stream's
// FIFO; once per frame (and whenever the mixer runs dry) the stream converts the frame's values
// with a Resampler (output/resamp.h) at the rate the frame's value count gives, corrected by the
// backlog still unplayed, into a pair of 16-bit rings that the render engine adds to its output.
// An empty frame is filled with values decaying from the last one towards the centre (128).
// Every operation holds the stream's lock (a real mutual exclusion, through DacLockPorts).
#pragma once
#include <cstdint>

#include "output/resamp.h"

constexpr int32_t kDacDefaultFrameRate = 60000;  // mHz, when the given one is below 1 Hz
constexpr int32_t kDacClockDivider = 144;        // the chip takes at most clock / 144 values a second
constexpr int32_t kDacFifoSlack = 8;
constexpr int32_t kDacFirstFiller = 32;
constexpr int32_t kDacHoldStart = 0x4000;
constexpr int32_t kDacCentre = 128;
constexpr int32_t kDacSampleScale = 76;          // 76 x (v - 128): -9,728 .. 9,652
constexpr int32_t kDacPoints = 8;                // converter window of the polynomial kinds
constexpr int32_t kDacPanNone = 0, kDacPanRight = 1, kDacPanLeft = 2, kDacPanBoth = 3;

// The lock's platform part: std::mutex natively, a critical section in the Windows build.
struct DacLockPortTable {
  void* (*Create)();  // null when it cannot be had
  void (*Destroy)(void* lock);
  void (*Enter)(void* lock);
  void (*Leave)(void* lock);
};
extern DacLockPortTable DacLockPorts;
// Puts the Windows critical section into DacLockPorts (dac_stream_win32.cpp).
void DacStreamInstallWin32();

struct DacStream {
  int16_t* Left;         // converted output, RingEntries each
  int16_t* Right;
  int32_t* Fifo;         // pushed values, FifoSize + 1 entries (write = read is empty)
  int32_t FifoWrite, FifoRead;
  int32_t RingRead;      // next sample to mix
  int32_t RateRemainder; // thousandths of a value per second left by the batch-rate division
  int32_t RingWrite;     // end of the converted samples
  int32_t SamplesPerFrame;
  int32_t FifoSize;
  int32_t RingLength;    // four frames of output
  int32_t FrameRate;     // mHz
  int32_t OutputRate;    // Hz
  int32_t Pan;           // kDacPan...
  int32_t Produced;      // samples of the last conversion
  int32_t HoldValue;     // (last value - 128) x 128
  int32_t FillerCount;   // values synthesised for an empty frame
  int32_t PrevInput;     // last converted sample before the pan filter
  void* Lock;
  const DacLockPortTable* LockPorts;  // the table the lock was made with
  int32_t Enabled;
  int32_t RingEntries;   // 4 x samples per frame + ring length + 16
  Resampler Conv;        // writes into the left ring
};

extern DacStream* DacStreams;
extern int32_t DacStreamCount;

// 0, or -1 when the streams cannot be allocated (the engine then has none). The same count as
// before does nothing; a zero output rate keeps the previous one.
int DacStreamInit(int32_t count, int32_t frameRateMhz, int32_t outputRate, int32_t dacClock,
                  int32_t ignored, int32_t kind, float gain);
void DacStreamEnable(int32_t stream, bool on);
void DacStreamStop(int32_t stream);
void DacStreamFreeAll();
// Appends a value (only while enabled); a full FIFO drops it.
void DacStreamPush(int32_t stream, int32_t value);
void DacStreamSetPan(int32_t stream, int32_t pan);
// Converts everything in the FIFO; the number of samples produced.
int32_t DacStreamRender(int32_t stream);
// Adds the rings' samples to 16-bit stereo out (with clipping), rendering more when they run dry.
// 1; 0 with no streams or the stream disabled; -1 when the streams vanished while it rendered.
int DacStreamMix(int32_t stream, int16_t* out, int32_t frames);
