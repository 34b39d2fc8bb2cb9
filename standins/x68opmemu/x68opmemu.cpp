// Stand-in of the outside x68opmemu library (YM2151 only), written from what the engine expects of
// it: Play starts its output, y writes a register, Free ends playback. With KORVEL_X68OPMEMU_LOG
// set to a file name, every call is appended to that file as one line.
#include <windows.h>

#include <cstdio>

namespace {

FILE* Log;
bool LogTried;
unsigned char Regs[256];
bool Playing;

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
  Playing = true;
  return 0;
}

void __cdecl X68OpmEmu_Free() {
  Note("Free");
  Playing = false;
}

void __cdecl X68OpmEmu_y(int reg, int data) {
  Regs[reg & 0xFF] = static_cast<unsigned char>(data);
  Note("y", reg & 0xFF, data & 0xFF);
}

}  // extern "C"
