// Unit connections to Windows: DirectSound under the render engine, the FIFO lock, the clock.
#include <windows.h>

#include "engine/cfg.h"
#include "engine/engine_ports.h"
#include "engine/songload.h"
#include "engine/fifo.h"
#include "engine/playback_win32.h"
#include "fm/outside_opm.h"
#include "fm/pcm_queue.h"
#include "fm/pdx.h"
#include "output/dsound.h"
#include "output/snd_engine.h"
#include "output/snd_ports.h"


namespace {

void YieldAlertable() { SleepEx(0, TRUE); }
uint32_t TickCountMs() { return GetTickCount(); }
void FifoEnter() {
  if (FifoLockCs.Created) EnterCriticalSection(&FifoLockCs.Cs);
}
void FifoLeave() {
  if (FifoLockCs.Created) LeaveCriticalSection(&FifoLockCs.Cs);
}
void X68GetPcm(int16_t* out, int32_t frames) {
  if (X68Sound.GetPcm) X68Sound.GetPcm(out, frames);
}
int X68TotalVolume(int32_t v) { return X68Sound.TotalVolume ? X68Sound.TotalVolume(v) : 0; }

void ReadPriorities(int32_t* processClass, int32_t* threadPriority) {
  *processClass = static_cast<int32_t>(GetPriorityClass(GetCurrentProcess()));
  *threadPriority = GetThreadPriority(GetCurrentThread());
}

// Whether the outside X68Sound library can take the song's clock: its clock entry, looked up in
// the loaded library or, before it is loaded, in the file the settings name.
int OpmClockAvailable() {
  if (X68Sound.Module) return X68Sound.OpmClock != nullptr;
  HMODULE m = LoadLibraryA(X68SoundDllName);
  if (!m) return 0;
  bool has = GetProcAddress(m, "X68Sound_OpmClock") != nullptr;
  FreeLibrary(m);
  return has;
}

}  // namespace

void EnginePortsInstallWin32() {
  EnginePortsInstall();
  SndBackend.Open = DsndOpen;
  SndBackend.CreateBuffer = DsndCreateBuffer;
  SndBackend.Voice = DsndVoice;
  SndBackend.StreamWrite = DsndStreamWrite;
  SndBackend.StreamQueued = DsndStreamQueued;
  SndBackend.StreamCursorInit = DsndStreamCursorInit;
  Sys.YieldAlertable = YieldAlertable;
  Sys.TickCountMs = TickCountMs;
  FifoLock.Enter = FifoEnter;
  FifoLock.Leave = FifoLeave;
  SndSources.X68SoundGetPcm = X68GetPcm;
  SndSources.X68SoundTotalVolume = X68TotalVolume;
  CfgFindBlockRate = SndFindBlockRate;
  CfgReadPrioritiesFn = ReadPriorities;
  CfgOpmClockAvailableFn = OpmClockAvailable;
  CfgSongSelectRateFn = SongSelectRate;
  PdxInstallWin32();
  PcmqInstallWin32();
  OsVersion = GetVersion();
}
