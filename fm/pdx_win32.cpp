// The PDX bank's Windows side: the main window, the wait of the first song, the release of the
// DirectSound sample buffers, and the song load's PCM8 check that starts the outside X68Sound
// library again when its PCM8 mode does not suit the song.
#include <windows.h>

#include "engine/cfg.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "output/outside_opm.h"
#include "fm/pdx.h"
#include "output/dsound.h"
#include "ui/win_main.h"

namespace {

void* Window() { return MainWindow; }

void Activate() {
  if (MainWindow && !NoActivate) SetForegroundWindow(MainWindow);
}

void SleepMs(uint32_t ms) { Sleep(ms); }

// Applies only to MDX songs with a bank, with the PCM8 route off and PCM8 asked for by /X bit 1
// or PCMExmode bit 0. 0 when the library cannot be loaded again.
int Pcm8ReloadCheck() {
  if (PCMtype == 1 || !((MdxFlags & 2) || (PCMExmode & 1))) return 1;
  if (!MdxSongInfo.PdxName || !*MdxSongInfo.PdxName) return 1;
  const int32_t song = (SongFlags & kSongFlagPcm8) ? 1 : 0;
  if (!PdxPcm8ReloadWanted(X68Sound.Loaded, song, X68SoundStartArgs.Pcm8)) return 1;
  X68SoundUnload();
  if (X68SoundLoad() != 0) return 0;
  X68SoundStartArgs.Pcm8 = song;
  const X68SoundStartArgsRec& a = X68SoundStartArgs;
  X68Sound.Free();
  X68Sound.StartPcm(a.Rate, a.Opm, song, a.Buffer);
  if (X68SoundTotalVolume != -1 && X68Sound.TotalVolume) X68Sound.TotalVolume(X68SoundTotalVolume);
  if (X68SoundOpmWait != -1 && X68Sound.OpmWait) X68Sound.OpmWait(X68SoundOpmWait);
  if (!Y16 && X68Sound.OpmClock && X68SoundOpmClockValue != -1) X68Sound.OpmClock(X68SoundOpmClockValue);
  return 1;
}

}  // namespace

void PdxInstallWin32() {
  PdxPorts.MainWindow = Window;
  PdxPorts.Activate = Activate;
  PdxPorts.SleepMs = SleepMs;
  PdxPorts.ReleaseSampleBuffers = DsndReleaseBuffers;
  PdxPorts.Pcm8ReloadCheck = Pcm8ReloadCheck;
}
