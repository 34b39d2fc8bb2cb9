// Playback start and stop with the multimedia timers of the timing modes, the priorities and the
// three playback locks (sequencer, render, FIFO; always taken in that order).
#include <windows.h>

#include <mmsystem.h>

#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/chip_timer.h"
#include "engine/fifo.h"
#include "engine/host_win32.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/playback_win32.h"
#include "engine/seek.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "output/asio.h"
#include "output/dsound.h"
#include "output/outside_opm.h"
#include "output/reglog.h"
#include "output/snd_engine.h"
#include "output/waveout.h"

PlayLockRec SeqTimerLock, RenderLock, FifoLockCs;
UINT SeqTimerId, RenderTimerId, PcmqTimerId;
PlayPcmQueuePorts PlayPcmQueue;
UINT TimerPeriod;
HWND PlayMainWindow;


namespace {

bool SeqClockReady;
volatile LONG RenderBusy;
volatile LONG RenderRearm;

void Enter(PlayLockRec& l) {
  if (l.Created) EnterCriticalSection(&l.Cs);
}
void Leave(PlayLockRec& l) {
  if (l.Created) LeaveCriticalSection(&l.Cs);
}
void DeleteLock(PlayLockRec& l) {
  if (!l.Created) return;
  EnterCriticalSection(&l.Cs);
  l.Created = false;
  LeaveCriticalSection(&l.Cs);
  DeleteCriticalSection(&l.Cs);
}

uint64_t ReadPerfCounter() {
  LARGE_INTEGER c;
  if (SeqClock.Frequency > 0 && QueryPerformanceCounter(&c)) return static_cast<uint64_t>(c.QuadPart);
  return GetTickCount();
}
uint32_t ReadTickCount() { return GetTickCount(); }

void PostClose() {
  if (PlayMainWindow) PostMessageA(PlayMainWindow, WM_CLOSE, 0, 0);
}

void CALLBACK SeqTimerCallback(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
void CALLBACK RenderTimerCallback(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
void CALLBACK StreamTimerCallback(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

int PacingTick(uint32_t now) { return TickDispatch(now); }

void CALLBACK SeqTimerCallback(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  Enter(SeqTimerLock);
  TimerInFlight++;
  if (TimersKilled) {
    timeKillEvent(id);
  } else {
    Fpu64Scope fpu;
    timeKillEvent(id);  // one-shot: it has fired
    uint32_t delay;
    if (!PacingMode) {
      delay = PlaySeqCatchUp();
    } else {
      RenderCounter++;
      uint32_t period = SongWork ? SongWork->TickPeriod : 100000;
      int32_t d = PlayPacingStep(&SeqPacing, GetTickCount(), &period, PacingTick);
      DisplayRingStamp(GetTickCount());
      if (SeqPacing.StartUpCount) SeqPacing.StartUpCount--;
      delay = d > 0 ? static_cast<uint32_t>(d) : 1;
    }
    if (!TimersKilled) {
      SeqTimerId = timeSetEvent(delay, 0, SeqTimerCallback, 0, TIME_ONESHOT);
      if (!SeqTimerId) PlayPostClose();
    }
  }
  TimerInFlight--;
  Leave(SeqTimerLock);
}

// Render passes of timing mode 1; a pass that finds another still running re-arms at 1 ms.
void RenderPass(UINT id, bool stream) {
  if (InterlockedCompareExchange(&RenderBusy, 1, 0) != 0 || InRender) {
    timeKillEvent(id);
    InterlockedExchange(&RenderRearm, 1);
    if (!stream) {
      RenderTimerId = timeSetEvent(1, 0, RenderTimerCallback, 0, TIME_PERIODIC);
      if (!RenderTimerId) PlayPostClose();
    }
    return;
  }
  RenderPassCounter++;
  for (;;) {
    if (stream) {
      RenderCounter++;
      PlayStreamRender(0, OutWaveOut() || OutAsio() ? 0 : 1);
    } else {
      const DWORD now = GetTickCount();
      InRender = true;
      SndPump(0);
      InRender = false;
      if (PlayPcmQueue.Dispatch) PlayPcmQueue.Dispatch(now + static_cast<uint32_t>(PcmEventDelayMs));
    }
    if (!InterlockedExchange(&RenderRearm, 0)) break;
    timeKillEvent(id);
    if (TimersKilled) break;
    UINT nid = stream ? timeSetEvent(static_cast<UINT>(BufferMs), 1, StreamTimerCallback, 0, TIME_PERIODIC)
                      : timeSetEvent(static_cast<UINT>(RenderMs), 0, RenderTimerCallback, 0, TIME_PERIODIC);
    if (!nid) {
      PlayPostClose();
      break;
    }
    (stream ? SeqTimerId : RenderTimerId) = nid;
    id = nid;
  }
  InterlockedExchange(&RenderBusy, 0);
}

void CALLBACK RenderTimerCallback(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  Enter(RenderLock);
  TimerInFlight++;
  if (TimersKilled) {
    timeKillEvent(id);
  } else {
    Fpu64Scope fpu;
    RenderPass(id, false);
  }
  TimerInFlight--;
  Leave(RenderLock);
}

void CALLBACK StreamTimerCallback(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  bool counted = !OutToFile();
  if (counted) {
    Enter(RenderLock);
    TimerInFlight++;
  }
  if (TimersKilled) {
    timeKillEvent(id);
  } else {
    Fpu64Scope fpu;
    RenderPass(id, true);
  }
  if (counted) {
    TimerInFlight--;
    Leave(RenderLock);
  }
}

}  // namespace

void PlayKillTimers() {
  // Callbacks in flight finish on their own thread; wait for them, bounded, never a bare spin.
  bool inFlight = false;
  if (SeqTimerId || RenderTimerId) {
    for (int waited = 0; TimerInFlight.load() != 0 && waited < 100; waited++) {
      inFlight = true;
      SleepEx(1, TRUE);
    }
  } else {
    TimerInFlight.store(0);
  }
  if (!PlayKeepDevice) TimersKilled = true;
  PlayStopping = true;
  if ((DLLLtype == 1 || PCMtype == 1) && X68Sound.Pcm8Abort) X68Sound.Pcm8Abort();
  if (SndSources.VmixStopAll) SndSources.VmixStopAll();
  if (!PlayKeepDevice) {
    if (TimerPeriod) {
      timeEndPeriod(TimerPeriod);
      TimerPeriod = 0;
    }
    if (SeqTimerId) timeKillEvent(SeqTimerId);
    if (PcmqTimerId && PlayPcmQueue.KillTimer) PlayPcmQueue.KillTimer(PcmqTimerId);
    if (RenderTimerId) timeKillEvent(RenderTimerId);
    SeqTimerId = PcmqTimerId = RenderTimerId = 0;
  }
  if (inFlight && (SeqTimerId || RenderTimerId)) {
    for (int waited = 0; TimerInFlight.load() != 0 && waited < 100; waited += 10) SleepEx(10, TRUE);
  }
}

void PlayLockAll() {
  Enter(SeqTimerLock);
  Enter(RenderLock);
  Enter(FifoLockCs);
}

void PlayUnlockAll() {
  Leave(SeqTimerLock);
  Leave(RenderLock);
  Leave(FifoLockCs);
}

bool PlayIsTimerRunning() {
  if (OutWaveOut() || OutAsio()) return OutFifo.Buffer != nullptr;
  return DLLInttype == 1 ? RenderTimerId != 0 : SeqTimerId != 0;
}

namespace {

constexpr DWORD kWaitLimitMs = 1000;

// Alertable sleeps of stepMs until moved() or the limit.
template <typename Moved>
void SleepUntil(DWORD stepMs, Moved moved) {
  if (stepMs < 1) stepMs = 1;
  DWORD start = GetTickCount();
  while (!moved() && GetTickCount() - start < kWaitLimitMs) SleepEx(stepMs, TRUE);
}

}  // namespace

void PlayWaitRenderPass() {
  // No timer armed (a load after a restart): no pass runs, and none would come to end the wait.
  if (!PlayIsTimerRunning()) return;
  const DWORD step = RenderMs > 0 ? static_cast<DWORD>(RenderMs) : 1;
  if (DLLInttype == 0) {
    // The outside library renders on its own thread: nothing to watch, a fixed second.
    SleepUntil(step, [] { return false; });
  } else if (DLLInttype == 1 && !OutToFile() && !OutDevicePull()) {
    const uint32_t passes = RenderPassCounter.load();
    // Bounded: a render timer that died must not hang the host thread.
    SleepUntil(step, [passes] { return RenderPassCounter.load() != passes; });
  }
}

void PlayWaitProgress() {
  if (OutDevicePull() || ChipTimerMode || (DLLInttype == 2 && OutToFile())) return;
  const uint32_t seen = RenderCounter.load();
  const DWORD tickMs = SongWork ? SongWork->TickPeriod / 10000 : 1;
  SleepUntil(tickMs, [seen] { return RenderCounter.load() != seen; });
}

void PlayReset() {
  SndFlipBuffers();
  FifoClear();
  SndResetSong();
  FifoDrain();
}

int PlayStart(void* mainWindow) {
  PlayMainWindow = static_cast<HWND>(mainWindow);
  SeqReadCounter = ReadPerfCounter;
  SeqTickCount = ReadTickCount;
  PlayPostCloseFn = PostClose;
  // 1.
  if (TickStep.load() == 0) TickStep.store(1);
  TimersKilled = false;
  PlayStopping = false;
  RegWritesSuspended = false;
  PlayStarting = true;
  TickResetForStart();
  // 2.
  if (!OutToFile()) DsndStopAll();
  SndSetPause(0);
  // 3. The internal PCM voice mixer.
  if (SndSources.VmixInit) SndSources.VmixInit(PCMresample.TypeNormal, LPFperR);
  // 4. The tick callback comes back from the engine that had it.
  ChipTimerDetach();
  ChipTimerMode = false;
  // 6. The register logs play from the sequencer's ticks, without the write-timed render.
  const PlayerEntry& player = CurrentPlayer();
  if (player.LogTiming) {
    Y36 = 1;
    WriteTimedRender = 0;
  }
  // 7. Chip-timer mode with /Y36 0 on an engine that can call back.
  ChipTimerMode = ChipTimerWanted();
  // 8. The register log, the hooks and the OPM write route.
  LogBegin();
  for (int i = 1; i < kChipHookCount; i++) ChipHookTable[i] = ChipHookTable[0];
  if (WriteTimedRender != 0 && !ChipTimerMode) {
    if (ChipFamily >= 0 && ChipFamily < kChipHookCount) ChipHookTable[ChipFamily] = PlayChipWriteHook;
    if (player.ChipHook > 0 && player.ChipHook < kChipHookCount)
      ChipHookTable[player.ChipHook] = PlayChipWriteHook;
  }
  ChipRouteSelect();
  // 9. The display ring, then the player sets up its work record (tick period included).
  if (SongType != 0 && SongType != 13 && SongType != kSongWav && SongType != kSongPcm &&
      !(SongType >= kSongCapM && SongType <= kSongCapA) && DisplayStepMs > 0)
    DisplayRingAlloc(static_cast<uint32_t>(DisplayDelayMs / DisplayStepMs));
  if (player.Init) player.Init();
  if (SongWork) {
    const int32_t* timer = player.TimerSetting;
    if (!SongWork->TickPeriod && timer && *timer > 0)
      SongWork->TickPeriod = static_cast<uint32_t>(10000000.0 / (*timer * 0.001));
    if (!SongWork->TickPeriod) SongWork->TickPeriod = 1;
  }
  // A later load (a reload in place) lets the running render pass see the new song's set-up.
  if (SongType != kSongUnused13 && SongLoadCount != 0) PlayWaitRenderPass();
  // 10. Channel mask.
  if (ChMaskSw != -1)
    for (int ch = 0; ch < 32; ch++) ChannelMuteFlags[ch] = (static_cast<uint32_t>(ChMaskSw) >> ch) & 1;
  // 11.
  PlayStarting = false;
  SndCaptureReset();
  if (PlayMainWindow) InvalidateRect(PlayMainWindow, nullptr, FALSE);
  // 12. Timer capabilities and the sequencer's time base.
  TIMECAPS caps{};
  if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) caps.wPeriodMin = 1;
  if (caps.wPeriodMin == 0) caps.wPeriodMin = 1;
  if (!SeqClockReady) {
    SeqClockReady = true;
    LARGE_INTEGER f;
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) {
      SeqClock.Frequency = static_cast<double>(f.QuadPart);
    } else {
      SeqClock.Frequency = 0;
    }
    double freq = SeqClock.Frequency > 0 ? SeqClock.Frequency : 1000.0 / caps.wPeriodMin;
    SeqClock.UnitNs100 = 10000000.0 / freq;
    SeqClock.UnitsPerMs = freq * 0.001;
    SeqClock.Accumulated = 0;
    SeqClock.Last = ReadPerfCounter();
  }
  // 13. Timer resolution and priorities.
  if (DLLInttype != 2 && TimerStepMs < static_cast<int32_t>(caps.wPeriodMin))
    TimerStepMs = static_cast<int32_t>(caps.wPeriodMin);
  if (TimerPeriod) {
    timeEndPeriod(TimerPeriod);
    TimerPeriod = 0;
  }
  if (!(SFlags & 0x100)) {
    SetPriorityClass(GetCurrentProcess(), static_cast<DWORD>(DProcPri));
    SetThreadPriority(GetCurrentThread(), DThrdPri);
    int32_t period = static_cast<int32_t>(caps.wPeriodMin);
    if (PcmQueueMs < period) period = PcmQueueMs;
    if (TimerStepMs > period) period = TimerStepMs;
    if (period < 1) period = 1;
    if (timeBeginPeriod(static_cast<UINT>(period)) == TIMERR_NOERROR) TimerPeriod = static_cast<UINT>(period);
  }
  // 14. The stream clock of the stream and render timing modes.
  DWORD startMs = GetTickCount();
  StreamEnded = false;
  if (PlayPcmQueue.Reset) PlayPcmQueue.Reset();
  if (!SeqTimerId && (DLLInttype == 1 || DLLInttype == 2)) {
    uint64_t clock = static_cast<uint64_t>(startMs) * 10000;
    if (DLLInttype == 2) clock += static_cast<uint64_t>(RenderMs) * 10000 * SndBlocksPerBuffer();
    StreamClock = clock;
    StreamTickOffset = StreamRenderOffset = 0;
    StreamStarted = false;
  }
  // 15. Locks (not in host-driven mode) and the pacing record.
  if (!RenderLock.Created) {
    if (!(SFlags & 0x100)) {
      InitializeCriticalSection(&RenderLock.Cs);
      RenderLock.Created = true;
      InitializeCriticalSection(&SeqTimerLock.Cs);
      SeqTimerLock.Created = true;
    }
    PlayPacingInit(&SeqPacing, SongWork ? static_cast<int32_t>(SongWork->TickPeriod / 10000) : 10);
  }
  // 16. The PCM event queue's timer.
  if (PlayPcmQueue.WantsTimer && PlayPcmQueue.WantsTimer() && !PcmqTimerId) {
    PcmqTimerId = PlayPcmQueue.StartTimer();
    if (!PcmqTimerId) {
      PlayPostClose();
      return 0;
    }
  }
  // 17. Chip-timer mode: the engine's timer interrupt drives the ticks.
  if (ChipTimerMode) ChipTimerAttach();
  // 19. Arm by timing mode.
  uint32_t period = SongWork ? SongWork->TickPeriod : 100000;
  UINT first = period / 1000;  // ten tick periods
  if (first < 1) first = 1;
  switch (DLLInttype) {
    case 0:
    case 1:
      if (!SeqTimerId && !ChipTimerMode) {
        SeqTimerId = timeSetEvent(first, 0, SeqTimerCallback, 0, TIME_ONESHOT);
        if (!SeqTimerId) {
          PlayPostClose();
          return 0;
        }
      }
      if (DLLInttype == 1 && !RenderTimerId) {
        RenderTimerId = timeSetEvent(static_cast<UINT>(RenderMs), 0, RenderTimerCallback, 0, TIME_PERIODIC);
        if (!RenderTimerId) {
          PlayPostClose();
          return 0;
        }
      }
      break;
    case 2:
      // A file alone is written by the stream pump of the own main loop, flat out and paced by
      // song time only; a host that drives the engine itself has no such loop and gets the timer.
      if (OutToFile() && !(StartFlags & 0x100)) {
        PlayActive = true;
      } else if (!OutDevicePull()) {
        if (!SeqTimerId) {
          SeqTimerId = timeSetEvent(static_cast<UINT>(BufferMs), 1, StreamTimerCallback, 0, TIME_PERIODIC);
          if (!SeqTimerId) {
            PlayPostClose();
            return 0;
          }
        }
      } else {
        PlayActive = true;
        if (OutWaveOut() || OutAsio()) {
          if (!FifoLockCs.Created) {
            InitializeCriticalSection(&FifoLockCs.Cs);
            FifoLockCs.Created = true;
          }
        }
        if (!OutFifo.Buffer) {
          if (!FifoCreate(SndOutputTiming.Rate, OutAsio() ? 1 : 0)) {
            PlayPostClose();
            return 0;
          }
          if (OutWaveOut()) {
            if (!WoutOpen(SndOutputTiming.Rate, 2, static_cast<uint32_t>(BlockMs), WaveGUID, 4)) {
              FifoFree();
              PlayPostClose();
              return 0;
            }
            FifoCloseDevice = [] { WoutClose(); };
          } else if (OutAsio()) {
            // Set first: the queue's free closes whatever the open left (nothing after a failure).
            FifoCloseDevice = [] { AsioClose(); };
            if (!AsioOpen(SndOutputTiming.Rate, 2, static_cast<uint32_t>(BlockMs), WaveGUID, 4)) {
              FifoFree();
              PlayPostClose();
              return 0;
            }
          }
        }
      }
      break;
    default:
      break;
  }
  if (DLLLtype == 3) PlayActive = true;
  // 21. Nothing drives the song.
  if (!SeqTimerId && !OutToFile() && !OutDevicePull() && !ChipTimerMode) {
    PlayPostClose();
    return 0;
  }
  return 1;
}

void PlayStop() {
  uint32_t ticks = TickCounter;
  // 1.
  if (!PlayKeepDevice) {
    PlayActive = false;
    FifoFree();
    RegWritesSuspended = true;
    PlayStopping = true;
    SndSetRunning(0);
    // The capture closes while the song is still there: its smpl and INFO chunks read the song's
    // title and loop, which the player's close and the freed file image take away.
    SndCaptureFinish();
  }
  ChipTimerDetach();
  // 2. Close by type.
  if (SongType >= 0 && SongType < kSongTypeCount && PlayerTable[SongType].Stop)
    PlayerTable[SongType].Stop();
  // 3. Wait for the last tick, bounded.
  if (!OutDevicePull() && (SeqTimerId || RenderTimerId))
    for (int waited = 0; TickCounter == ticks && waited < 100; waited += 10) SleepEx(10, TRUE);
  // 4. And for a render pass that may still use the player's state.
  PlayWaitRenderPass();
  // 5-6.
  LogClose();
  if (SongType >= 0 && SongType < kSongTypeCount && PlayerTable[SongType].LogClosed)
    PlayerTable[SongType].LogClosed();
  PlayActive = false;
  PlayStarting = true;
  if (SndSources.VmixStopAll) SndSources.VmixStopAll();
  if (!PlayKeepDevice) PlayKillTimers();
  // 7. The song file image (the player has let go of it above).
  std::free(SongFileImage);
  SongFileImage = nullptr;
  SongFileLength = 0;
  // 8. Outside libraries and the render engine.
  if (OutputStarted && !PlayKeepDevice) {
    if (DLLLtype == 0 && X68OpmEmu.Free) X68OpmEmu.Free();
    X68SoundUnload();
    if ((DLLLtype == 2 || DLLLtype == 3 || DLLLtype == 5 || DLLLtype == 6 ||
         (DLLtype >= 9 && DLLtype <= 12)))
      SndStop();
    OutputStarted = false;
  }
  // 9. The display ring.
  if (!PlayKeepDevice) DisplayRingFree();
  // 10. The converted samples, unless a reload keeps them.
  if (!(PlayKeepDevice && PlayKeepPcm) && PlayFreePcmBuffersFn) PlayFreePcmBuffersFn();
  // 11. Instance mutex and locks.
  if (!PlayKeepDevice) {
    if (InstanceMutex) {
      ReleaseMutex(InstanceMutex);
      CloseHandle(InstanceMutex);
      InstanceMutex = nullptr;
    }
    DeleteLock(RenderLock);
    DeleteLock(SeqTimerLock);
    DeleteLock(FifoLockCs);
  }
}

