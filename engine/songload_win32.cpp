// Song loading and per-type dispatch (see songload.h).
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/host.h"
#include "engine/host_win32.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/playback_win32.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "engine/txt.h"
#include "output/outside_opm.h"
#include "output/reglog.h"
#include "output/resamp.h"
#include "output/snd_engine.h"



namespace {

bool ClockNotSet;
int32_t LastFadeArg = -1;

bool UsesX68Sound() {
  return DLLLtype == 1 || PCMtype == 1 || (PCMExmode & 1) || (MdxFlags & 2);
}

// Reads a file whole into a new block; 0 on failure.
int ReadWhole(FILE* f, uint8_t** image, uint32_t* length) {
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  long n = std::ftell(f);
  if (n <= 0 || std::fseek(f, 0, SEEK_SET) != 0) return 0;
  auto* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  if (!p) return 0;
  size_t got = std::fread(p, 1, static_cast<size_t>(n), f);
  if (got < 1) {
    std::free(p);
    return 0;
  }
  *image = p;
  *length = static_cast<uint32_t>(got);
  return 1;
}

// Copies a path into SongPath; a path that does not fit fails the load.
bool SetSongPath(const char* path) {
  size_t n = std::strlen(path);
  if (n + 1 > sizeof SongPath) {
    SongPath[0] = 0;
    return false;
  }
  std::memcpy(SongPath, path, n + 1);
  return true;
}

}  // namespace

int32_t SongTunedClock() {
  Fpu64Scope fpu;
  // t starts as a single-precision value and steps at the x87's 64-bit precision; only the result
  // is rounded to single precision.
  long double t = 4.01f;
  while (1200.0L * std::log2l(t / 4) <= 500.69L) t += 0.01;
  while (1200.0L * std::log2l(t / 4) > 500.69L) t -= 0.00001;
  return static_cast<int32_t>(static_cast<long double>(static_cast<float>(t)) * 1000000.0L);
}

void SongSelectRate() {
  int32_t s = WaveProbe.SampleRate;
  DLLtype = s >= 33076 ? 5 : (s >= 22051 ? 6 : (s >= 11026 ? 7 : 8));
  AltRateTable[DLLtype] = (s > 44100 && Y3) ? 44100 : s;  // /Y3 (Y3 0) keeps a higher rate
}

int SongSetupOutput(void* window) {
  ClockNotSet = false;
  if (DLLLtype == 0 && !PlayKeepDevice) {
    if (!X68OpmEmu.Play || X68OpmEmu.Play(RenderMs, BufferMs, 1.0) != 0) return 0;
  }
  if (UsesX68Sound() && !PlayKeepDevice) {
    int32_t rate = RateTable[DLLtype];
    if (!Y16) {
      if (X68Sound.OpmClock) {
        int32_t clock = MasterClock[SongType];
        if (Y18Mark && DLLtype == 11 && Y18[0] == -1) {
          RateTable[11] = 33075;
          rate = 44100;
          clock = SongTunedClock();
        }
        X68SoundOpmClockValue = clock;
        if (X68Sound.OpmClock(clock) != 0) return 0;
      } else {
        ClockNotSet = true;
      }
    }
    int r = 0;
    int32_t opm = 1, pcm8 = 0, buffer = RenderMs;
    switch (DLLtype) {
      case 1: case 2:
        r = X68Sound.Start(rate, 1, 1, RenderMs, 2 * RenderMs, BufferMs, 1.0);
        pcm8 = 1;
        break;
      case 3: case 4:
        r = X68Sound.Start(rate, 1, 0, RenderMs, 2 * RenderMs, BufferMs, 1.0);
        break;
      case 9: case 10:
        pcm8 = 1;
        r = X68Sound.StartPcm(rate, 1, 1, RenderMs);
        break;
      case 11: case 12:
        pcm8 = PCMExmode != 0 ? 1 : 0;
        r = X68Sound.StartPcm(rate, 1, pcm8, RenderMs);
        break;
      default:
        if (PCMtype == 1 || (PCMExmode & 1) || (MdxFlags & 2)) {
          rate = DLLLtype == 1 ? rate : AltRateTable[DLLtype];
          opm = 0;
          pcm8 = 1;
          r = X68Sound.StartPcm(rate, 0, 1, RenderMs);
        }
        break;
    }
    X68SoundStartArgs = X68SoundStartArgsRec{rate, opm, pcm8, buffer};
    if (r != 0) return 0;
  }
  // Volume and the wait of the outside library.
  X68SoundTotalVolume = -1;
  bool firstOrChanged = SongLoadCount == 0 || VolumeLevelChanged;
  if (firstOrChanged && DLLLtype == 1 && PCMtype == 1 && X68Sound.TotalVolume) {
    int32_t v = VolumeLevelA;
    v = v > 16 ? (v + 16) * 16 : v * 32;
    X68Sound.TotalVolume(v);
    X68SoundTotalVolume = v;
  }
  X68SoundOpmWait = -1;
  if (UsesX68Sound() && PreRender != 0 && X68Sound.OpmWait) {
    X68Sound.OpmWait(PreRender);
    X68SoundOpmWait = PreRender;
  }
  // A reload in place keeps the library running: a log with another clock hands it over.
  if (PlayKeepDevice && !Y16 && X68Sound.OpmClock && SongType != kSongMdx &&
      MasterClock[SongType] != X68SoundOpmClockValue) {
    X68SoundOpmClockValue = MasterClock[SongType];
    X68Sound.OpmClock(X68SoundOpmClockValue);
  }
  // The render engine.
  bool render = (DLLLtype == 1 && PCMtype != 1) || DLLLtype == 2 || DLLLtype == 3 || DLLLtype == 5 ||
                DLLLtype == 6 || (DLLtype >= 9 && DLLtype <= 12);
  if (render && !PlayKeepDevice) {
    int32_t c = MasterClock[SongType];
    bool scaled = (Y16 || ClockNotSet) && ChipFamily != 0;
    if (scaled) c = RefClock[ChipFamily];
    int32_t r = RateTable[DLLtype];
    if (scaled && c > 0) r = static_cast<int32_t>(static_cast<int64_t>(RateTable[DLLtype]) * MasterClock[SongType] / c);
    if (DLLLtype == 3) r = WaveProbe.SampleRate;  // the stream players render at the stream's rate
    if (!SndStart(MasterClock[SongType], r, window, AltRateTable[DLLtype])) return 0;
    SndStartClock = MasterClock[SongType];
    OutputStarted = true;
  }
  // A reload in place keeps the render engine: its chips take the new song's clock, and a changed
  // resampler or filter switch sets its sources up again.
  if (render && PlayKeepDevice && !Y16 &&
      (SndStartClock != MasterClock[SongType] || Y29Changed || Y32Changed || Y41Changed || Y46Changed ||
       Y47Changed)) {
    SndStartClock = MasterClock[SongType];
    PlayLockAll();  // the timers still run: no render pass meets the cores half set up
    SndSetClock(SndStartClock);
    PlayUnlockAll();
  }
  LastFadeArg = VolumeLevelA;
  return 1;
}

void SongUnload(int) {
  PlayKeepDevice = false;
  PlayKeepPcm = false;
  if (SongType >= 0 && SongType < kSongTypeCount && PlayerTable[SongType].Stop)
    PlayerTable[SongType].Stop();
  LogClose();
  std::free(SongFileImage);
  SongFileImage = nullptr;
  SongFileLength = 0;
  if (OutputStarted) {
    if (DLLLtype == 0 && X68OpmEmu.Free) X68OpmEmu.Free();
    if (DLLLtype == 1 || PCMtype == 1) X68SoundUnload();
    OutputStarted = false;
  }
  if (InstanceMutex) {
    ReleaseMutex(InstanceMutex);
    CloseHandle(InstanceMutex);
    InstanceMutex = nullptr;
  }
}

int SongLoad(int argc, char** argv, void* window) {
  if (argc < 1) return 0;
  // 2. Outside OPM libraries.
  if (!PlayKeepDevice) {
    if (DLLLtype == 0) {
      if (X68OpmEmuOpen() != 0) return 0;
      X68OpmEmuLoaded = true;
      OutputStarted = true;
    } else if (UsesX68Sound()) {
      if (X68SoundOpen() != 0) return 0;
      X68SoundLoadedFlag = true;
      OutputStarted = true;
    }
  }
  // 3. The noise table beside the host program, read once per process.
  if (PcmNoise == 1 && !NoiseTable) {
    char path[1100];
    if (TxtJoinDir(path, sizeof path, "noise.pcm", HostPath)) {
      if (FILE* f = std::fopen(path, "rb")) {
        static uint8_t table[512];
        uint8_t extra;
        if (std::fread(table, 1, 512, f) == 512 && std::fread(&extra, 1, 1, f) == 0) NoiseTable = table;
        std::fclose(f);
      }
    }
  }
  // 4. The resampler's low-pass tables (the /Y43 cutoff).
  ResampInitTables(ResampCutoffHz);
  // 5-7. The song file.
  if (SongType == 0) return 0;
  std::free(SongFileImage);
  SongFileImage = nullptr;
  SongFileLength = 0;
  const char* song = argv[argc - 1];
  if (ExtIndex < 0) {
    SongFlags &= ~0x40u;
    char withExt[kSongPathSize];
    bool found = false;
    if (TxtAddExt(withExt, sizeof withExt, song, ".MDX")) {
      if (FILE* f = std::fopen(withExt, "rb")) {
        std::fclose(f);
        found = SetSongPath(withExt);
      }
    }
    if (!found) {
      if (!TxtAddExt(withExt, sizeof withExt, song, ".QVK")) return 0;
      SetSongPath(withExt);
      if (FILE* f = std::fopen(withExt, "rb")) {
        std::fclose(f);
        SongFlags |= 0x40u;
      }
    }
  } else if (!SetSongPath(song)) {
    return 0;  // a song word longer than SongPath fails cleanly
  }
  // 8-9.
  FILE* f = std::fopen(SongPath, "rb");
  if (!f) {
    SongUnload(0);
    return 0;
  }
  bool stream = SongType == 3 || SongType == 4 || (SongType >= 6 && SongType <= 10);
  if (!stream) {
    if (!ReadWhole(f, &SongFileImage, &SongFileLength)) {
      std::fclose(f);
      SongUnload(0);
      return 0;
    }
  }
  std::fclose(f);
  // 10.
  if (!SongSetupOutput(window)) return 0;
  // 11. The player of the type; one that cannot open the song fails the load.
  PlayerEntry& p = PlayerTable[SongType];
  if (!p.Open || !p.Open(SongFileImage, SongFileLength)) return 0;
  // 12.
  if (!PlayStart(window)) return 0;
  SongLoadCount++;
  return 1;
}
