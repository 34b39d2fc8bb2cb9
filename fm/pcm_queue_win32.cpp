// The PCM event queue's Windows side: its periodic multimedia timer, the all-voice pan and the
// processor yield of the dispatch.
#include <windows.h>

#include <mmsystem.h>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/tick.h"
#include "fm/pcm_queue.h"
#include "output/dsound.h"

namespace {

// Counts itself in the queue's busy counter first, so that the stop and the release can wait.
void CALLBACK PcmqTimerProc(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  Pcmq.Busy.fetch_add(1);
  if (TimersKilled) {
    timeKillEvent(id);
  } else {
    PcmqDispatch(GetTickCount() + static_cast<uint32_t>(PcmEventDelayMs));
  }
  Pcmq.Busy.fetch_sub(1);
}

void YieldOnce() { SleepEx(0, TRUE); }

}  // namespace

bool PcmqWantsTimer() {
  return Pcmq.Samples && Pcmq.Slots.load() && PCMtype == 0 && DLLInttype != 1 &&
         !(DLLInttype == 2 && OutToFile());
}

uint32_t PcmqStartTimer() {
  const UINT period = PcmQueueMs > 0 ? static_cast<UINT>(PcmQueueMs) : 1;
  return timeSetEvent(period, 0, PcmqTimerProc, 0, TIME_PERIODIC);
}

void PcmqKillTimer(uint32_t id) {
  if (id) timeKillEvent(id);
  for (int waited = 0; Pcmq.Busy.load() != 0 && waited < 100; waited++) SleepEx(1, TRUE);
}

void PcmqInstallWin32() {
  PcmqPorts.SetPanAll = DsndSetPanAll;
  PcmqPorts.Yield = YieldOnce;
}
