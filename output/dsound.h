// DirectSound back-end: the device, the primary buffer, sample buffers with up to 16 playing voice
// duplicates, and two looping stream buffers (the first carries the render engine's output).
#pragma once
#include <cstdint>

constexpr int kDsndVoices = 16;
constexpr int kDsndSampleSlots = 24576;
constexpr int kDsndEntries = 24596;
constexpr int32_t kDsndStreamSlot = 24577;   // the engine's output stream (entry 24593)
constexpr int32_t kDsndStreamSlot2 = 24578;  // second stream (entry 24594)

// Stream cursor record, owned by the caller: seven 32-bit words.
struct DsndCursor {
  uint32_t LastPlay;
  uint32_t Measured;
  uint32_t MeasuredCopy;
  uint32_t LastWrite;
  int32_t Queued;
  uint32_t Gap;
  uint32_t Reserved;
};

// 16-bit PCM wave format of a sample or stream buffer.
struct DsndFormat {
  uint16_t Channels;
  uint32_t Rate;
  uint16_t Bits;
};

extern int32_t DsndDeviceCount;

int DsndCountDevices();
int DsndOpen(void* window, uint32_t flags);
void DsndClose();
// Creates the buffer of a slot from PCM data of the given format (bytes long).
int DsndCreateBuffer(int32_t slot, const DsndFormat& format, const void* pcm, uint32_t bytes,
                     uint32_t flags);
void DsndVoice(int32_t slot, int32_t voice, int32_t op, int32_t frequency, int32_t pan, int32_t volume);
void DsndSetPanAll(int32_t pan);
void DsndStopAll();
void DsndReleaseBuffers();
int32_t DsndStreamWrite(int32_t slot, uint32_t bytes, const void* source, int32_t position,
                        uint32_t streamBytes, DsndCursor* cursor);
uint32_t DsndStreamQueued(int32_t slot, uint32_t streamBytes, DsndCursor* cursor);
void DsndStreamCursorInit(int32_t slot, DsndCursor* cursor);
// The play position of a stream buffer, or -1.
int64_t DsndStreamPlayPos(int32_t slot);
