// Stand-in of the outside x68opmemu library (YM2151 only), written from what the engine expects of
// it: Play starts its own output (the engine's YM2151 core at the X68000's 4 MHz clock, played
// through waveOut), y writes a register, Free ends playback. With KORVEL_X68OPMEMU_LOG set to a
// file name, every call is appended to that file as one line.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "fm/ym2151.h"
#include "standins/common/standin_output.h"

namespace {

FILE* Log;
bool LogTried;
unsigned char Regs[256];
bool Playing;
CRITICAL_SECTION ChipLock;
bool LockMade;
StandinOutput Output;
constexpr int kRate = 44100;

void RenderFrames(int16_t* out, int frames) {
  EnterCriticalSection(&ChipLock);
  if (Playing) OpmCoreRender(0, reinterpret_cast<uint32_t*>(out), frames);
  else std::memset(out, 0, static_cast<size_t>(frames) * 4);
  LeaveCriticalSection(&ChipLock);
}

void Note(const char* text, int a = -1, int b = -1) {
  if (!LogTried) {
    LogTried = true;
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("KORVEL_X68OPMEMU_LOG", path, sizeof path);
    if (n > 0 && n < sizeof path) Log = std::fopen(path, "a");
  }
  if (!Log) return;
  if (a >= 0 && b >= 0) std::fprintf(Log, "%s %02X %02X\n", text, a, b);
  else if (a >= 0) std::fprintf(Log, "%s %d\n", text, a);
  else std::fprintf(Log, "%s\n", text);
  std::fflush(Log);
}

}  // namespace

extern "C" {

int __cdecl X68OpmEmu_Play(int render, int buffer, double) {
  Note("Play", render);
  (void)buffer;
  if (!LockMade) {
    InitializeCriticalSection(&ChipLock);
    LockMade = true;
  }
  EnterCriticalSection(&ChipLock);
  if (!Playing && OpmCoreInit(1, 4000000, kRate) == 0) {
    OpmCoreSetTick(0, 0);
    OpmCoreReset(0);
    Playing = true;
  }
  LeaveCriticalSection(&ChipLock);
  return Playing && Output.Start(kRate, render, RenderFrames) ? 0 : -1;
}

void __cdecl X68OpmEmu_Free() {
  Note("Free");
  Output.Close();
  if (!LockMade) return;
  EnterCriticalSection(&ChipLock);
  if (Playing) OpmCoreFree();
  Playing = false;
  LeaveCriticalSection(&ChipLock);
}

void __cdecl X68OpmEmu_y(int reg, int data) {
  Regs[reg & 0xFF] = static_cast<unsigned char>(data);
  if (LockMade) {
    EnterCriticalSection(&ChipLock);
    if (Playing) OpmCoreWrite(0, reg & 0xFF, data & 0xFF);
    LeaveCriticalSection(&ChipLock);
  }
  Note("y", reg & 0xFF, data & 0xFF);
}

}  // extern "C"
