// PCM event queue: with PCMtype 0 the X68000 PCM channels play on DirectSound voices, and since
// the song's tick runs ahead of the audible output, PcmVoice does not play an event at once but
// writes it into a ring of time-stamped slots. A periodic timer (or the render callback of timing
// mode 1) plays each slot when the clock reaches its due time.
//
// Threads: the tick fills the write slot; the dispatch plays the slots from the read index up to,
// never including, the write slot, so the slot a tick is filling is never played or cleared. The
// tick publishes a filled slot by advancing the write index after the tick.
#pragma once
#include <atomic>
#include <cstdint>

#include "fm/pcm_voice.h"

struct PcmSampleImage;

struct PcmQueueSlot {
  uint32_t Due;  // ms of the system tick count; 0 empty
  PcmTrigger Trig[kPcmChannels];
};

struct PcmQueue {
  std::atomic<PcmQueueSlot*> Slots;
  int32_t Count;                   // BufferMs / 2
  std::atomic<int32_t> Read;       // next slot to play
  std::atomic<int32_t> Write;      // slot the tick fills
  std::atomic<bool> Used;          // the running tick put an event into the write slot
  std::atomic<int32_t> Busy;       // dispatches running (the release waits for them)
  const PcmSampleImage* Samples;   // the converted bank, Count entries
  int32_t SampleCount;
  uint32_t RandomState;            // the random pan's own state
};
extern PcmQueue Pcmq;

constexpr uint32_t kPcmqRandomSeed = 4968;
constexpr int32_t kPcmqStopRate = 15625;  // rate handed with a stop

// Pan 0-3 -> DirectSound pan (1/100 dB).
constexpr int32_t kPcmqPanTable[4] = {0, -10000, 10000, 0};

// The ring for a loaded bank (BufferMs / 2 slots, at least one), and its release.
void PcmqAlloc(const PcmSampleImage* samples, int32_t count);
void PcmqFree();
// Both indices 0, every slot empty, the random pan restarted.
void PcmqReset();
// Stamps count slots from the write index on with time + the /N delay and clears their triggers.
void PcmqPrepareSlots(int32_t count, uint32_t timeMs);
// Around one tick: stamp the write slot; after it, publish the slot when the tick used it.
void PcmqTickBegin(uint32_t timeMs);
void PcmqTickEnd();
// Plays every due slot.
void PcmqDispatch(uint32_t nowMs);
// Starts (op 1), stops (0) or changes one voice; returns the operation used.
int32_t PcmqTrigger(int32_t sample, int32_t ch, int32_t op, int32_t rate, int32_t pan, int32_t vol);

struct PcmqPortTable {
  void (*SetPanAll)(int32_t pan);  // every playing voice
  void (*Yield)();                 // one processor yield (stream timing)
};
extern PcmqPortTable PcmqPorts;

// Windows side (pcm_queue_win32.cpp): whether playback start arms the queue timer, the timer of
// PcmQueueMs calling PcmqTimerProc (0 when it could not be had), and its kill, which waits for a
// running callback.
bool PcmqWantsTimer();
uint32_t PcmqStartTimer();
void PcmqKillTimer(uint32_t id);
void PcmqInstallWin32();
