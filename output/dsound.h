// DirectSound back-end: the device, the primary buffer, sample buffers with up to 16 playing voice
// duplicates, and two looping stream buffers (the first carries the render engine's output).
#pragma once
#include <cstdint>

#include "output/snd_ports.h"

constexpr int kDsndVoices = 16;
constexpr int kDsndSampleSlots = 24576;
constexpr int kDsndEntries = 24596;
using DsndCursor = SndStreamCursor;

extern int32_t DsndDeviceCount;

int DsndCountDevices();
int DsndOpen(void* window, uint32_t flags);
void DsndClose();
// Creates the buffer of a slot from a WaveImage (44-byte RIFF header, then the PCM).
int DsndCreateBuffer(int32_t slot, const uint8_t* image, uint32_t flags);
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
