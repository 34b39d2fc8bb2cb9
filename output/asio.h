// ASIO back-end: playback start opens it on the output device record (stream timing, /S 0x400).
// It loads an installed driver through the host code (standins/asiohost), sets the rate, creates
// one pair of half buffers per output (at most 32) and starts the driver, whose thread then calls
// the buffer switch: each switch pulls output 0 as the stream's left channel and output 1 as its
// right one through the pull callback of the output's sample type, consumes one buffer of frames
// once, and writes silence of their type to the other outputs. The pieces below without Windows
// calls live in asio.cpp; the driver, the lock and the callbacks in asio_win32.cpp.
#pragma once
#include <cstdint>

#include "engine/fifo.h"
#include "standins/asiohost/asio_abi.h"

constexpr int kAsioMaxOutputs = 32;

// Error codes of the driver set-up (AsioOpenError after a failed open; 0 for other failures).
constexpr int32_t kAsioErrChannels = -1;    // GetChannels
constexpr int32_t kAsioErrBufferSize = -2;  // GetBufferSize
constexpr int32_t kAsioErrRate = -3;        // GetSampleRate
constexpr int32_t kAsioErrSetRate = -5;     // CanSampleRate / SetSampleRate
constexpr int32_t kAsioErrRateAgain = -6;   // GetSampleRate after the set

// Opens the device: 1 when the driver runs, 0 when anything failed (everything undone).
int AsioOpen(uint32_t rate, uint32_t channels, uint32_t latencyMs, int32_t driverIndex, uint32_t bytesPerFrame);
// Stops and unloads the driver. Harmless when nothing is open, after a failed open and twice.
void AsioClose();
extern int32_t AsioOpenError;
// Running frame count of the buffer switches since the open.
uint64_t AsioFramesSwitched();

// The message callback's answer.
int32_t AsioMessageAnswer(int32_t selector, int32_t value);
// Bytes of silence for frames samples of a sample type (0: a type nothing is written for).
uint32_t AsioSilenceBytes(int32_t type, uint32_t frames);
// A 64-bit count given as two 32-bit halves.
double AsioHalvesToDouble(AsioHalves h);
// The driver list's entry for a driver index: -1 the first, an index out of range the last; -1
// when the list is empty.
int AsioPickDriver(int count, int32_t driverIndex);

// The time information of the last switch as the back-end keeps it.
struct AsioSwitchTime {
  double SamplePosition;  // frames, 0 unless valid
  double SystemTime;      // ns, 0 unless valid
  double TimeCode;        // samples, 0 unless valid
};
AsioSwitchTime AsioConvertTime(const AsioTime& t);

// One buffer switch's outputs: the half buffers of count outputs (their sample types in infos),
// frames each. While stopped, every output gets silence. req carries the buffer to each pull.
void AsioFillOutputs(const AsioBufferInfo* buffers, const AsioChannelInfo* infos, int count, int half,
                     uint32_t frames, bool stopped, FifoPullRequest* req);
