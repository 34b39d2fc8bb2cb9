// korvel.exe: the host program. Loads korvel.dll from its own folder and hands it the command line.
//   korvel.exe [switches] song          own-loop mode: the engine runs its main loop on this thread
//   korvel.exe +host [switches] song    host-driven mode (start flag 0x100): this program calls
//                                       DLLCalcWinMessage, DLLCalcMemmap and DLLGetWave itself
// In own-loop mode the engine never posts WM_QUIT; a watcher thread posts it once the engine's
// windows, having appeared, are all gone (a hook on this thread's window creation tells it that
// they appeared, however short their life). Exit status 0 after a song played, 1 when the boot
// failed, 2 when the library could not be loaded; for 1 and 2 one line on stderr names the song.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using StartUpFn = int(WINAPI*)(char*, unsigned);
using GetWaveFn = int(WINAPI*)(void*, int);
using CalcMemmapFn = int(WINAPI*)();
using CalcWinMessageFn = int(WINAPI*)(unsigned);

DWORD MainThreadId;
HANDLE WatcherStop;
volatile LONG WindowCreated;  // set once a window of this thread has answered WM_CREATE

template <typename Fn>
Fn Entry(HMODULE lib, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

int ThreadWindowCount() {
  int n = 0;
  EnumThreadWindows(MainThreadId, CountWindow, reinterpret_cast<LPARAM>(&n));
  return n;
}

LRESULT CALLBACK NoteCreate(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && reinterpret_cast<const CWPRETSTRUCT*>(lparam)->message == WM_CREATE)
    InterlockedExchange(&WindowCreated, 1);
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Whether the engine's windows have appeared and are all gone. A song that is over within one
// look (a short song written to a file flat out) has windows that no count ever sees: the flag
// of the creation hook is read before the count, so a window it saw is in the count or gone.
bool WindowsGone(bool& seen) {
  if (InterlockedCompareExchange(&WindowCreated, 0, 0)) seen = true;
  int n = ThreadWindowCount();
  if (n > 0) seen = true;
  return seen && n == 0;
}

// Posts WM_QUIT to the engine's thread once its windows have appeared and are all gone.
DWORD WINAPI WatchWindows(LPVOID) {
  bool seen = false;
  for (;;) {
    if (WaitForSingleObject(WatcherStop, 50) == WAIT_OBJECT_0) return 0;
    if (WindowsGone(seen)) {
      PostThreadMessageA(MainThreadId, WM_QUIT, 0, 0);
      return 0;
    }
  }
}

// Quotes an argument that holds a blank.
void AppendArg(std::string& line, const char* arg) {
  if (!line.empty()) line += ' ';
  if (std::strpbrk(arg, " \t")) {
    line += '"';
    line += arg;
    line += '"';
  } else {
    line += arg;
  }
}

// The one line for a run that played nothing: the reason, then the song (the last argument).
int NothingPlayed(int status, const std::string& why, int argc, char** argv, int first) {
  std::fprintf(stderr, "korvel: %s; nothing played: %s\n", why.c_str(),
               argc > first ? argv[argc - 1] : "(no song given)");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  MainThreadId = GetCurrentThreadId();
  int first = 1;
  bool hostDriven = argc > 1 && std::strcmp(argv[1], "+host") == 0;
  if (hostDriven) first = 2;
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self)
    return NothingPlayed(2, "cannot find this program's folder", argc, argv, first);
  std::string dll(self);
  size_t slash = dll.find_last_of("\\/");
  dll = (slash == std::string::npos ? std::string() : dll.substr(0, slash + 1)) + "korvel.dll";
  HMODULE lib = LoadLibraryA(dll.c_str());
  if (!lib) return NothingPlayed(2, "cannot load " + dll, argc, argv, first);
  auto startUp = Entry<StartUpFn>(lib, "DLLStartUp");
  auto getWave = Entry<GetWaveFn>(lib, "DLLGetWave");
  auto calcMemmap = Entry<CalcMemmapFn>(lib, "DLLCalcMemmap");
  auto calcWin = Entry<CalcWinMessageFn>(lib, "DLLCalcWinMessage");
  if (!startUp || !getWave || !calcMemmap || !calcWin)
    return NothingPlayed(2, dll + " lacks the engine's entry points", argc, argv, first);
  // The first word is this program's own path, so the engine takes the line as it stands.
  std::string line;
  AppendArg(line, self);
  for (int i = first; i < argc; i++) AppendArg(line, argv[i]);
  std::string buf = line;

  int rc;
  HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROCRET, NoteCreate, nullptr, MainThreadId);
  if (!hostDriven) {
    // The watcher is stopped and joined, never terminated: it may hold a system lock.
    WatcherStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE watcher = CreateThread(nullptr, 0, WatchWindows, nullptr, 0, nullptr);
    rc = startUp(buf.data(), 0);
    SetEvent(WatcherStop);
    if (watcher) {
      WaitForSingleObject(watcher, INFINITE);
      CloseHandle(watcher);
    }
    CloseHandle(WatcherStop);
  } else {
    rc = startUp(buf.data(), 0x100);
    if (rc) {
      static short wave[2048 * 2];
      bool seen = false;
      for (;;) {
        if (calcWin(0)) break;
        calcMemmap();
        getWave(wave, 1024);
        if (WindowsGone(seen)) break;
        Sleep(10);
      }
    }
  }
  if (hook) UnhookWindowsHookEx(hook);
  FreeLibrary(lib);
  if (!rc) return NothingPlayed(1, "the engine did not start the song", argc, argv, first);
  return 0;
}
