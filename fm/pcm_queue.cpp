// PCM event queue (see pcm_queue.h).
#include "fm/pcm_queue.h"

#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/tick.h"
#include "fm/pdx.h"
#include "output/snd_ports.h"

PcmQueue Pcmq;
PcmqPortTable PcmqPorts;

void PcmqAlloc(const PcmSampleImage* samples, int32_t count) {
  PcmqFree();
  const int32_t n = BufferMs / 2 > 0 ? BufferMs / 2 : 1;
  auto* slots = static_cast<PcmQueueSlot*>(std::calloc(static_cast<size_t>(n), sizeof(PcmQueueSlot)));
  if (!slots) return;
  Pcmq.Count = n;
  Pcmq.Samples = samples;
  Pcmq.SampleCount = samples ? count : 0;
  Pcmq.Slots.store(slots);
  PcmqReset();
}

void PcmqFree() {
  PcmQueueSlot* slots = Pcmq.Slots.exchange(nullptr);
  // A dispatch that took the pointer counted itself first: wait for it, bounded.
  for (int i = 0; Pcmq.Busy.load() != 0 && i < 100000; i++) {
    if (PcmqPorts.Yield) PcmqPorts.Yield();
  }
  std::free(slots);
  Pcmq.Count = 0;
  Pcmq.Samples = nullptr;
  Pcmq.SampleCount = 0;
  Pcmq.Read.store(0);
  Pcmq.Write.store(0);
  Pcmq.Used.store(false);
}

void PcmqReset() {
  Pcmq.Read.store(0);
  Pcmq.Write.store(0);
  Pcmq.Used.store(false);
  Pcmq.RandomState = kPcmqRandomSeed;
  if (PcmQueueSlot* s = Pcmq.Slots.load())
    std::memset(s, 0, static_cast<size_t>(Pcmq.Count) * sizeof(PcmQueueSlot));
}

void PcmqPrepareSlots(int32_t count, uint32_t timeMs) {
  PcmQueueSlot* slots = Pcmq.Slots.load();
  if (!slots) return;
  int32_t w = Pcmq.Write.load();
  for (int32_t i = 0; i < count && i < Pcmq.Count; i++) {
    PcmQueueSlot& s = slots[(w + i) % Pcmq.Count];
    std::memset(s.Trig, 0, sizeof s.Trig);
    s.Due = timeMs + static_cast<uint32_t>(PcmEventDelayMs);
    if (s.Due == 0) s.Due = 1;  // 0 marks an empty slot
  }
}

void PcmqTickBegin(uint32_t timeMs) {
  PcmqPrepareSlots(1, timeMs);
  Pcmq.Used.store(false);
}

void PcmqTickEnd() {
  if (!Pcmq.Used.exchange(false) || !Pcmq.Samples || !Pcmq.Slots.load()) return;
  const int32_t next = (Pcmq.Write.load() + 1) % Pcmq.Count;
  // A full ring keeps the slot: the next tick's events replace this one's rather than overrun
  // slots the dispatch has not played.
  if (next != Pcmq.Read.load()) Pcmq.Write.store(next);
}

PcmTrigger* PcmSlotRecords() {
  static PcmTrigger scratch[kPcmChannels];
  PcmQueueSlot* slots = Pcmq.Slots.load();
  if (PCMtype != 0 || !Pcmq.Samples || !slots) {
    std::memset(scratch, 0, sizeof scratch);
    return scratch;
  }
  Pcmq.Used.store(true);
  return slots[Pcmq.Write.load()].Trig;
}

int32_t PcmqTrigger(int32_t s, int32_t ch, int32_t op, int32_t rate, int32_t pan, int32_t vol) {
  if (s < 0) {
    s = ~s;
    if (op != kDsndOpStop) op = kDsndOpSet;
  }
  // Sample numbers come from the song: only samples of the converted bank play.
  if (!Pcmq.Samples || s >= Pcmq.SampleCount || ch < 0 || ch >= kPcmChannels) return op;
  if (RandomPan != 0) {
    // Its own state: this runs on the timer thread, away from the song's random sequence.
    Pcmq.RandomState = 12u - Pcmq.RandomState * 15031u;
    const int32_t r = static_cast<int32_t>(Pcmq.RandomState) % (RandomPan * 10);
    pan += r;
    pan = pan < -10000 ? -10000 : (pan > 10000 ? 10000 : pan);
  }
  if (PlayStopping || PlayStarting || !SongHasTitleFn()) return op;
  if (!SndBackend.Voice) return op;
  if (SFlags & 0x10) {
    // One buffer per channel, made from the sample at each start.
    const PcmSampleImage& img = Pcmq.Samples[s];
    if (img.Size == 0 || !img.Image) return 0;
    if (op == kDsndOpPlayOnce &&
        (!SndBackend.CreateBuffer ||
         !SndBackend.CreateBuffer(ch, reinterpret_cast<const uint8_t*>(img.Image), PdxBufferFlags() & ~1u)))
      return kDsndOpPlayOnce;
    if (op == kDsndOpStop) op = kDsndOpRelease;
    SndBackend.Voice(ch, -(ch + 1), op, rate, pan, vol);
  } else {
    // One buffer per sample, made at load: a copy of it plays on voice ch.
    if (op == kDsndOpRelease) op = kDsndOpStop;
    SndBackend.Voice(s, ch, op, rate, pan, vol);
  }
  return op;
}

void PcmqDispatch(uint32_t now) {
  Pcmq.Busy.fetch_add(1);
  PcmQueueSlot* slots = Pcmq.Slots.load();
  if (slots && Pcmq.Samples && !PlayStopping && !PlayStarting && SongHasTitleFn()) {
    int32_t r = Pcmq.Read.load();
    const int32_t w = Pcmq.Write.load();
    // Due times compare by signed difference, so the ring keeps playing across the clock's wrap.
    while (r != w && slots[r].Due != 0 && static_cast<int32_t>(slots[r].Due - now) <= 0) {
      PcmQueueSlot& slot = slots[r];
      bool panned = false;
      int32_t lastPan = 0;
      for (int ch = 0; ch < kPcmChannels; ch++) {
        PcmTrigger& t = slot.Trig[ch];
        if (t.Rate == 0) continue;
        const int32_t pan = kPcmqPanTable[t.Pan & 3];
        const int32_t res = t.Rate == kPcmStopRate
                                ? PcmqTrigger(t.Sample, ch, kDsndOpStop, kPcmqStopRate, pan, t.Vol)
                                : PcmqTrigger(t.Sample, ch, kDsndOpPlayOnce, t.Rate, pan, t.Vol);
        if (res != kDsndOpStop && res != kDsndOpRelease) {
          lastPan = pan;
          panned = true;
        }
        t.Rate = 0;
      }
      slot.Due = 0;
      if (panned && (MdxFlags & 0x01) && PcmqPorts.SetPanAll) PcmqPorts.SetPanAll(lastPan);
      r = (r + 1) % Pcmq.Count;
      Pcmq.Read.store(r);
      if (DLLInttype == 2 && PcmqPorts.Yield) PcmqPorts.Yield();
    }
  }
  Pcmq.Busy.fetch_sub(1);
}
