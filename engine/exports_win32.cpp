// The library's face to the host: the entry point and the six exported functions.
#include <windows.h>

#include "engine/cfg.h"
#include "engine/host.h"
#include "engine/txt.h"

HMODULE HostModule;
// StartFlags lives with the switch parser (engine/cfg.h), which reads it.
bool StartedViaDll;
uint8_t InstanceId;

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) HostModule = module;
  return TRUE;
}

extern "C" int WINAPI DLLStartUp(char* commandLine, uint32_t flags) {
  if (!HostModule || !commandLine) return 0;
  TxtSplitWords(commandLine, HostWordList, kHostArgvEntries);
  StartFlags = flags | 0x80000000u;
  StartedViaDll = true;
  return 0;
}

extern "C" int WINAPI DLLGetWave(void*, int) { return 1; }
extern "C" int WINAPI DLLCalcMemmap() { return 0; }

extern "C" int WINAPI DLLSetID(uint32_t id) {
  uint8_t old = InstanceId;
  if (id & 0xFF) InstanceId = static_cast<uint8_t>(id);
  return old;
}

extern "C" int WINAPI DLLCalcWinMessage(uint32_t id) {
  uint8_t low = static_cast<uint8_t>(id);
  if (low != 0 && low != InstanceId) return 0;
  return 0;
}
