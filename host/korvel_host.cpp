// korvel.exe: the host program. Loads korvel.dll from its own folder and hands it the command line.
//   korvel.exe [switches] song          own-loop mode: the engine runs its main loop on this thread
//   korvel.exe +host [switches] song    host-driven mode (start flag 0x100): this program calls
//                                       DLLCalcWinMessage, DLLCalcMemmap and DLLGetWave itself
// In own-loop mode the engine never posts WM_QUIT; this program ends the loop once the engine's
// windows, having appeared, are all gone (a hook on this thread's window creation tells that they
// appeared, however short their life). Exit status 0 after a song played or when the running
// engine took the forwarded line, 1 when the boot failed or the forward was not taken, 2 when the
// library could not be loaded; for 1 and 2 one line on standard error says why.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "korvel/boot_outcome.h"

namespace {

using StartUpFn = int(WINAPI*)(char*, unsigned);
using GetWaveFn = int(WINAPI*)(void*, int);
using CalcMemmapFn = int(WINAPI*)();
using CalcWinMessageFn = int(WINAPI*)(unsigned);

DWORD MainThreadId;
HANDLE WatcherStop;
HHOOK MessageHook, CreateHook;
bool WindowCreated;  // set once a window of this thread has answered WM_CREATE
bool WindowsSeen;
constexpr UINT kWindowsGone = WM_APP + 0x4B;  // the watcher's "no window left?" to the engine thread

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
    WindowCreated = true;
  return CallNextHookEx(CreateHook, code, wparam, lparam);
}

// Whether the engine's windows have appeared and are all gone; asked on the engine's thread.
bool WindowsGone() {
  int n = ThreadWindowCount();
  if (n > 0 || WindowCreated) WindowsSeen = true;
  return WindowsSeen && n == 0;
}

// The count that ends the loop is taken on the engine's thread while its message pump takes the
// watcher's message: a restart of the engine (a forwarded song) replaces its window between two
// pumps, and a count taken from another thread in that gap would end an engine that plays on. A
// song that is over between two pumps (a short song written to a file flat out) has windows that
// no count sees: the creation hook's flag tells that they were there.
LRESULT CALLBACK OnEngineMessage(int code, WPARAM how, LPARAM lp) {
  auto* msg = reinterpret_cast<MSG*>(lp);
  if (code == HC_ACTION && how == PM_REMOVE && msg->hwnd == nullptr && msg->message == kWindowsGone) {
    if (WindowsGone()) PostQuitMessage(0);
  }
  return CallNextHookEx(MessageHook, code, how, lp);
}

// Asks the engine's thread every 50 ms whether its windows are gone (OnEngineMessage answers).
DWORD WINAPI WatchWindows(LPVOID) {
  while (WaitForSingleObject(WatcherStop, 50) != WAIT_OBJECT_0) PostThreadMessageA(MainThreadId, kWindowsGone, 0, 0);
  return 0;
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
  CreateHook = SetWindowsHookExA(WH_CALLWNDPROCRET, NoteCreate, nullptr, MainThreadId);
  DWORD outcome;
  if (!hostDriven) {
    // The watcher is stopped and joined, never terminated: it may hold a system lock.
    MSG none;
    PeekMessageA(&none, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue, for the watcher's posts
    MessageHook = SetWindowsHookExA(WH_GETMESSAGE, OnEngineMessage, nullptr, MainThreadId);
    WatcherStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE watcher = CreateThread(nullptr, 0, WatchWindows, nullptr, 0, nullptr);
    SetLastError(0);
    rc = startUp(buf.data(), 0);
    outcome = GetLastError();
    SetEvent(WatcherStop);
    if (watcher) {
      WaitForSingleObject(watcher, INFINITE);
      CloseHandle(watcher);
    }
    CloseHandle(WatcherStop);
    if (MessageHook) UnhookWindowsHookEx(MessageHook);
  } else {
    SetLastError(0);
    rc = startUp(buf.data(), 0x100);
    outcome = GetLastError();
    if (rc) {
      static short wave[2048 * 2];
      for (;;) {
        if (calcWin(0)) break;
        calcMemmap();
        getWave(wave, 1024);
        if (WindowsGone()) break;
        Sleep(10);
      }
    }
  }
  if (CreateHook) UnhookWindowsHookEx(CreateHook);
  FreeLibrary(lib);
  if (rc) return 0;
  if (outcome == kBootForwardTaken) return 0;
  if (outcome == kBootForwardNotTaken) {
    std::fprintf(stderr, "korvel: the running engine did not take the command line\n");
    return 1;
  }
  return NothingPlayed(1, "the engine did not start the song", argc, argv, first);
}
