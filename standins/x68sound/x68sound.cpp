// Stand-in of the outside X68Sound library (YM2151 plus ADPCM/PCM8 voices), written from what the
// engine expects of it: every entry accepts its call and keeps the chip state the calls imply. The
// YM2151 renders through the engine's own core, either to the stand-in's own waveOut output
// (Start) or into the engine's buffers (StartPcm, then GetPcm). PCM8 voices are kept but silent.
// With KORVEL_X68SOUND_LOG set to a file name, every call is appended to that file as one line
// ("Name arg arg ..."), which the engine's tests read.
#include <windows.h>

#include "fm/ym2151.h"
#include "standins/common/standin_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

FILE* Log;
bool LogTried;
CRITICAL_SECTION LogLock;

void Note(const char* fmt, ...) {
  if (!LogTried) {
    LogTried = true;
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("KORVEL_X68SOUND_LOG", path, sizeof path);
    if (n > 0 && n < sizeof path) Log = std::fopen(path, "a");
  }
  if (!Log) return;
  EnterCriticalSection(&LogLock);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(Log, fmt, ap);
  va_end(ap);
  std::fputc('\n', Log);
  std::fflush(Log);
  LeaveCriticalSection(&LogLock);
}

struct Pcm8Channel {
  const void* data;
  int mode;
  int length;
};

struct State {
  bool started;
  bool pulled;  // StartPcm: the engine pulls samples with GetPcm
  int rate, opm, pcm8, render;
  int clock = 4000000;
  int wait;
  int volume = 256;
  int reg;
  unsigned char regs[256];
  Pcm8Channel ch[8];
  void(__cdecl* tick)();
} S;

CRITICAL_SECTION ChipLock;
StandinOutput Output;
bool ChipMade;

void MakeChip(int rate) {
  EnterCriticalSection(&ChipLock);
  if (ChipMade) OpmCoreFree();
  ChipMade = OpmCoreInit(1, S.clock, rate) == 0;
  if (ChipMade) {
    OpmCoreSetTick(0, 0);
    OpmCoreReset(0);
    // The tick callback runs at each timer interrupt; the flags are reset first (keeping the
    // timers' run and enable bits) so that the next overflow interrupts again.
    OpmCoreSetIrq(0, [](int32_t) {
      if (!S.tick) return;
      OpmCoreWrite(0, 0x14, (S.regs[0x14] & 0x8F) | 0x30);
      S.tick();
    });
  }
  LeaveCriticalSection(&ChipLock);
}

void RenderFrames(int16_t* out, int frames) {
  EnterCriticalSection(&ChipLock);
  if (ChipMade && S.opm) {
    OpmCoreRender(0, reinterpret_cast<uint32_t*>(out), frames);
    if (S.volume != 256)
      for (int i = 0; i < frames * 2; i++) out[i] = static_cast<int16_t>(out[i] * S.volume / 256);
  } else {
    std::memset(out, 0, static_cast<size_t>(frames) * 4);
  }
  LeaveCriticalSection(&ChipLock);
}

void FreeChip() {
  Output.Close();
  EnterCriticalSection(&ChipLock);
  if (ChipMade) OpmCoreFree();
  ChipMade = false;
  LeaveCriticalSection(&ChipLock);
}

}  // namespace

extern "C" {

int __cdecl X68Sound_Start(int rate, int opm, int adpcm, int render, int buffer, int late, double rev) {
  Note("Start %d %d %d %d %d %d %.1f", rate, opm, adpcm, render, buffer, late, rev);
  S.started = true;
  S.pulled = false;
  S.rate = rate;
  S.opm = opm;
  S.pcm8 = adpcm;
  S.render = render;
  MakeChip(rate);
  return Output.Start(rate, render, RenderFrames) ? 0 : -1;
}

int __cdecl X68Sound_StartPcm(int rate, int opm, int pcm8, int render) {
  Note("StartPcm %d %d %d %d", rate, opm, pcm8, render);
  S.started = true;
  S.pulled = true;
  S.rate = rate;
  S.opm = opm;
  S.pcm8 = pcm8;
  S.render = render;
  MakeChip(rate);
  return 0;
}

void __cdecl X68Sound_Free() {
  Note("Free");
  FreeChip();
  S.started = false;
  S.tick = nullptr;
}

int __cdecl X68Sound_GetPcm(void* buffer, int frames) {
  if (buffer && frames > 0) RenderFrames(static_cast<int16_t*>(buffer), frames);
  return 0;
}

void __cdecl X68Sound_Reset() {
  Note("Reset");
  std::memset(S.regs, 0, sizeof S.regs);
}

int __cdecl X68Sound_OpmPeek() { return 0; }

void __cdecl X68Sound_OpmReg(int reg) { S.reg = reg & 0xFF; }

void __cdecl X68Sound_OpmPoke(int data) {
  S.regs[S.reg] = static_cast<unsigned char>(data);
  EnterCriticalSection(&ChipLock);
  if (ChipMade) OpmCoreWrite(0, S.reg, data & 0xFF);
  LeaveCriticalSection(&ChipLock);
  Note("OpmPoke %02X %02X", S.reg, data & 0xFF);
}

void __cdecl X68Sound_OpmWait(int wait) {
  Note("OpmWait %d", wait);
  S.wait = wait;
}

int __cdecl X68Sound_OpmClock(int clock) {
  Note("OpmClock %d", clock);
  S.clock = clock;
  EnterCriticalSection(&ChipLock);
  if (ChipMade) OpmCoreSetClock(clock);
  LeaveCriticalSection(&ChipLock);
  return 0;
}

int __cdecl X68Sound_Pcm8_Out(int channel, void* data, int mode, int length) {
  Note("Pcm8_Out %d %d %d", channel, mode, length);
  if (channel < 0 || channel > 7) return -1;
  S.ch[channel] = Pcm8Channel{length ? data : nullptr, mode, length};
  return 0;
}

int __cdecl X68Sound_Pcm8_SetMode(int channel, int mode) {
  Note("Pcm8_SetMode %d %d", channel, mode);
  if (channel < 0 || channel > 7) return -1;
  int& m = S.ch[channel].mode;
  for (int b = 0; b < 24; b += 8)  // bytes 0xFF keep their field
    if (((mode >> b) & 0xFF) != 0xFF) m = (m & ~(0xFF << b)) | (mode & (0xFF << b));
  return 0;
}

int __cdecl X68Sound_Pcm8_GetRest(int channel) {
  if (channel < 0 || channel > 7) return 0;
  return S.ch[channel].length;
}

int __cdecl X68Sound_Pcm8_Abort() {
  Note("Pcm8_Abort");
  std::memset(S.ch, 0, sizeof S.ch);
  return 0;
}

int __cdecl X68Sound_TotalVolume(int volume) {
  Note("TotalVolume %d", volume);
  S.volume = volume;
  return 0;
}

void __cdecl X68Sound_OpmInt(void(__cdecl* tick)()) {
  Note("OpmInt %d", tick ? 1 : 0);
  S.tick = tick;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&LogLock);
    InitializeCriticalSection(&ChipLock);
  }
  if (reason == DLL_PROCESS_DETACH && Log) std::fclose(Log);
  return TRUE;
}
