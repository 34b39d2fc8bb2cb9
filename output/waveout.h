// waveOut back-end: a ring of waveOut buffers queued at the device, refilled by a feeder thread
// of its own through the output device record's first pull callback (which reads the sample
// queue and, when it is empty, renders on this thread).
#pragma once
#include <cstdint>

// 1 when the device is open and every buffer is queued (as silence); 0 when anything failed.
int WoutOpen(uint32_t rate, uint32_t channels, uint32_t latencyMs, int32_t deviceIndex,
             uint32_t bytesPerFrame);
// Stops the feeder thread, resets and closes the device, frees the buffers. Always 1.
int WoutClose();
// Bytes per buffer for a rate, channel count and latency: a multiple of 8 holding a quarter of
// the latency of 16-bit stereo.
uint32_t WoutBufferBytes(uint32_t rate, uint32_t channels, uint32_t latencyMs);
