// Host interface and engine life cycle: the entry point, the six exports, the boot that brings the
// engine up and coordinates engines in several processes (boot event, instance mutex, instance
// mailbox), the own main loop, the host-driven pass and the full and partial shut-down.
#include "engine/host_win32.h"

#include <cstring>
#include <ctime>

#include "engine/cfg.h"
#include "engine/host.h"
#include "engine/engine_ports.h"
#include "engine/fifo.h"
#include "engine/host_args.h"
#include "engine/mbox.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/playback_win32.h"
#include "engine/settings_keep.h"
#include "engine/seek.h"
#include "output/dsound.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "engine/txt.h"
#include "korvel/boot_outcome.h"
#include "ui/dib.h"
#include "ui/win_keys.h"
#include "ui/win_main.h"
#include "ui/win_pos.h"

HMODULE HostModule;

bool StartedViaDll;
uint8_t InstanceId;
volatile bool DisplaySuspended;
HANDLE BootEvent;
HANDLE InstanceMutex;
uint32_t SavedFpuControl;
WNDCLASSA MainWindowClass;
HWND BootForegroundWindow;
DWORD BootThreadId;

namespace {

constexpr char kBootEventName[] = "KORVEL BOOTING PROCESS";
constexpr DWORD kBootWaitMs = 3000;
constexpr DWORD kForwardWaitMs = 5000;  // a dead first engine must not hang later starts
// A request whose state and lock word have not moved for this long was left by a requester that
// died or never cleared its answer; the next requester clears it.
constexpr DWORD kStaleRequestMs = 5000;
constexpr DWORD kRequestSlotWaitMs = 3 * kStaleRequestMs;
constexpr DWORD kStyleViaDll = WS_VISIBLE | WS_CAPTION | WS_MINIMIZEBOX;             // 0x10C20000
constexpr DWORD kStyleOwn = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;   // 0x10CA0000

bool ClassFilled;
bool NegativeLoopNoted;
bool FirstEngine;
uint32_t ForwardOutcome;  // kBootForwardTaken / kBootForwardNotTaken after a forward, else 0

int IconForSongType(int32_t type) {
  switch (type) {
    case 1: return 106;
    case 2: return 119;
    case 3: return 111;
    case 4: return 103;
    case 5: return 121;
    case 10: return 120;
    case 11: return 118;
    case 12: return 104;
    case 14: return 122;
    case 15: return 123;
    case 16: case 17: return 125;
    default: return 116;
  }
}

const char* ChipPicture(int32_t family, int32_t type) {
  switch (family) {
    case 1: return "YM2151.BMP";
    case 3: return "YM2612.BMP";
    case 4: return "YM2608.BMP";
    case 5: return "YM2610.BMP";
    default: break;
  }
  switch (type) {
    case 3: return "RIFF.BMP";
    case 4: return "M6258.BMP";
    case 10: return "SPC700.BMP";
    case 14: return "RP2A03.BMP";
    case 16: return "GF1.BMP";
    case 17: return "INTERWAVE.BMP";
    default: return "YM2151.BMP";
  }
}

void MboxPutI32(size_t off, int32_t v) { std::memcpy(MboxView + off, &v, 4); }
volatile LONG* MboxLockWord() { return reinterpret_cast<volatile LONG*>(MboxView + kMboxLock); }
volatile LONG* MboxStateWord() { return reinterpret_cast<volatile LONG*>(MboxView + kMboxState); }

// The main loop's rest between passes: the shortest display interval that is on, at most 100 ms.
// An interval turned off (negative, mailbox command 12 with -2) sets no rest: the loop would spin.
int32_t PollInterval() {
  int32_t p = 100;
  for (int32_t d : {DispTimeMs, DispStatusMs, DispTrackStatusMs})
    if (d >= 0 && d < p) p = d;
  return p;
}

void SleepRender() { Sleep(RenderMs > 0 ? static_cast<DWORD>(RenderMs) : 1); }

// Waits until the request state satisfies done(); false on timeout.
template <typename Done>
bool WaitState(Done done) {
  DWORD start = GetTickCount();
  while (!done(InterlockedCompareExchange(MboxStateWord(), 0, 0))) {
    if (GetTickCount() - start > kForwardWaitMs) return false;
    SleepRender();
  }
  return true;
}

LONG ReadWord(volatile LONG* w) { return InterlockedCompareExchange(w, 0, 0); }

// Waits for the request state 0 and takes the mailbox lock. A state and lock word that have not
// moved for kStaleRequestMs are a dead requester's leftovers: cleared (state 0, lock free), and the
// wait goes on. False when the slot could not be had.
bool TakeRequestSlot() {
  DWORD start = GetTickCount(), since = start;
  LONG seenState = ReadWord(MboxStateWord()), seenLock = ReadWord(MboxLockWord());
  for (;;) {
    if (ReadWord(MboxStateWord()) == 0) {
      if (InterlockedIncrement(MboxLockWord()) == 0) return true;
      InterlockedDecrement(MboxLockWord());
    }
    DWORD now = GetTickCount();
    LONG state = ReadWord(MboxStateWord()), lock = ReadWord(MboxLockWord());
    if (state != seenState || lock != seenLock) {
      seenState = state;
      seenLock = lock;
      since = now;
    } else if (now - since > kStaleRequestMs) {
      InterlockedExchange(MboxLockWord(), -1);
      InterlockedExchange(MboxStateWord(), 0);
      seenState = 0;
      seenLock = -1;
      since = now;
    }
    if (now - start > kRequestSlotWaitMs) return false;
    SleepRender();
  }
}

// Hands this engine's command line to the running engine as command 3 (ForwardOutcome says whether
// it was taken), or takes over with /E. Returns 1 to go on booting (take-over), 0 when the boot ends.
int ForwardOrTakeOver() {
  HANDLE thread = GetCurrentThread();
  int oldPriority = GetThreadPriority(thread);
  SetThreadPriority(thread, THREAD_PRIORITY_IDLE);
  struct Restore {
    HANDLE t;
    int p;
    ~Restore() { SetThreadPriority(t, p); }
  } restore{thread, oldPriority};

  if (!MboxOpen(MailboxName)) {
    if (!TakeOverEngine) ForwardOutcome = kBootForwardNotTaken;
    HostShutdown(1);
    return 0;
  }
  InstanceId = MboxView[kMboxCounter];
  if (!TakeOverEngine) {
    ForwardOutcome = kBootForwardNotTaken;
    if (!TakeRequestSlot()) {
      HostShutdown(1);
      return 0;
    }
    // Command 3 as the only command, then the end code after the text's NUL.
    char* list = reinterpret_cast<char*>(MboxView + kMboxList);
    int32_t three = 3, zero = 0;
    std::memcpy(list, &three, 4);
    int ok = TxtJoinWords(HostArgc, HostArgv, list + 4, kMboxListSize - 8);
    size_t n = std::strlen(list + 4) + 1;
    std::memcpy(list + 4 + n, &zero, 4);
    MboxView[kMboxAddressee] = InstanceId;
    if (ok) InterlockedExchange(MboxStateWord(), 7);  // written last
    LONG last = 0;
    bool answered = ok && WaitState([&](LONG s) { last = s; return s == -7 || s == 0; });
    if (answered && last == -7) ForwardOutcome = kBootForwardTaken;
    // The state is withdrawn while the lock is still held, so that it never clears a later request.
    InterlockedExchange(MboxStateWord(), 0);
    InterlockedDecrement(MboxLockWord());
    HostShutdown(0);
    MboxRelease();  // this process never raised the counter: the view is only unmapped
    return 0;
  }
  // Take-over: close the running engine's windows and start afresh as the first engine. The boot
  // turn is kept until this engine is up, so that a take-over started at the same moment waits,
  // then finds this engine and closes it in turn: one engine remains.
  HostCloseOtherInstances(1);
  MboxPutI32(kMboxState, 0);
  SetThreadPriority(thread, oldPriority);
  if (!MboxOpen(MailboxName)) {
    HostShutdown(1);
    return 0;
  }
  MboxPutI32(kMboxCreated, static_cast<int32_t>(GetTickCount()));
  MboxPutI32(kMboxLock, -1);
  InstanceId = 1;
  MboxSetCounter(1);
  return 1;
}

void CloseMainWindow() {
  if (MainWindow) PostMessageA(MainWindow, WM_CLOSE, 0, 0);
}

// The play-state command's stop: a partial stop that keeps the device.
void MailboxStop() {
  PlayStop();
  if (!OutToFile()) DsndStopAll();
}

int DisplaysSuspended() { return DisplaySuspended ? 1 : 0; }

int ReloadLine(char* line) {
  if (!TxtSplitWords(line, HostWordList, kHostArgvEntries)) HostArgc = 0;
  return HostReload();
}

}  // namespace


void HostClearChipState() { EnginePortsInstallWin32(); }

void HostResetGlobals() {
  MainWindow = nullptr;
  BootEvent = nullptr;
  InstanceMutex = nullptr;
  DisplaySuspended = true;
  if (!StartedViaDll) StartFlags = 0;
  NegativeLoopNoted = false;
  WinResetState();
}

// Displays resume after a boot or reload: the window is painted afresh, since paints during the
// suspension drew nothing.
static void HostResumeDisplays() {
  DisplaySuspended = false;
  if (MainWindow) InvalidateRect(MainWindow, nullptr, FALSE);
}

int HostPumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (!GetMessageA(&msg, nullptr, 0, 0)) return 0;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 1;
}

int HostCloseOtherInstances(int closeFlag) {
  WinCloseAllowed = false;
  for (;;) {
    HWND other = FindWindowA(WindowClassName, nullptr);
    if (other == MainWindow && other) other = nullptr;  // never this engine's own window
    if (!other) {
      WinCloseAllowed = true;
      return 0;
    }
    if (!closeFlag) return -1;
    SendMessageA(other, WM_CLOSE, 0, 0);
    HostPumpMessages();
    DWORD start = GetTickCount();
    while ((other = FindWindowA(WindowClassName, nullptr)) != nullptr && other != MainWindow) {
      PostMessageA(other, WM_CLOSE, 0, 0);
      HostPumpMessages();
      Sleep(50);
      if (GetTickCount() - start > kForwardWaitMs) break;  // a window that never closes
    }
  }
}

void HostShutdown(int full) {
  if (full) {
    FpuSetControl(SavedFpuControl);
    PlayKeepDevice = false;
    PlayKeepPcm = false;
    PlayStopping = true;
    RegWritesSuspended = true;
    DisplaySuspended = true;
    StatusClassDelete();
    DibPoolFree();
    PlayStop();
    MboxRelease();
    if (MainWindow) {
      HWND w = MainWindow;
      MainWindow = nullptr;
      DestroyWindow(w);
    }
    BootForegroundWindow = nullptr;
    WinResetMarkers();
    SongWorkFree();
  }
  if (InstanceMutex) {
    ReleaseMutex(InstanceMutex);
    CloseHandle(InstanceMutex);
    InstanceMutex = nullptr;
  }
  if (BootEvent) {
    SetEvent(BootEvent);
    CloseHandle(BootEvent);
    BootEvent = nullptr;
  }
}

// A new command line for the running engine (mailbox command 3). A data file only loads; a line
// with /M is parsed and nothing else is done. Otherwise playback stops keeping the output device,
// and the settings of the full parse decide: the same engine plays the new song in place, or a
// setting the running subsystems were built with changed and the whole engine restarts.
int HostReload() {
  // 1.
  if (HostArgc < 2 || !HostArgv[1]) return 0;
  // 2. A data file: nothing is stopped or parsed.
  if (CfgIsDataFile(HostArgv[HostArgc - 1])) {
    CfgLoadDataFile(HostArgv[HostArgc - 1]);
    WinWindowTextSet = false;
    if (MainWindow) InvalidateRect(MainWindow, nullptr, FALSE);
    StatusUpdate(timeGetTime());
    WinPaintSongNumber(nullptr, MainWindow, 1, 1);
    return -1;
  }
  // The same form as a boot's line (program, switches, song), so that in place and after a
  // restart the line means the same.
  if (!HostNormaliseArgs(&HostArgc, HostArgv, kHostArgvEntries, HostPath)) return 0;
  // 3. The callbacks that still run see PlayStopping and do no work.
  SettingsSave();
  const bool wasStopping = PlayStopping;
  PlayStopping = true;
  PlayWaitProgress();
  // 4-6. The check parse changes no live setting.
  PlayLockAll();
  AdditionalEngine = 0;  // the line's own /M, whatever this engine was started with
  CfgParse(HostArgc, HostArgv, 1);
  const bool additional = AdditionalEngine != 0;
  SettingsApply();
  if (additional) {
    PlayStopping = wasStopping;
    PlayUnlockAll();
    return 3;
  }
  PlayUnlockAll();
  // 7-8. A partial stop: the output device, the PCM buffers and the display ring stay.
  if (SongHasTitle() && !OutToFile()) TickStep.store(1);
  PlayLockAll();  // the render buffers are reset under the timers' feet otherwise
  PlayReset();
  PlayUnlockAll();
  PlayStopping = true;
  PlayKeepPcm = true;
  PlayKeepDevice = true;
  DisplaySuspended = true;
  PlayStop();
  if (!OutToFile()) DsndStopAll();
  TickStep.store(0);
  // 9. The full parse.
  PlayLockAll();
  const int parsed = CfgParse(HostArgc, HostArgv, 0);
  bool backspace = false;
  if (LoopCount < 0) {
    LoopCount = 0;
    backspace = true;
  }
  int c, result;
  if (SettingsCompare() != 0) {
    // 10. Restart: the new boot parses and loads the song itself.
    SettingsApply();
    PlayKeepDevice = false;
    PlayKeepPcm = false;
    PlayUnlockAll();
    HostShutdown(1);
    c = HostBoot(HostModule, 0);
    result = -2;
  } else if (!parsed) {
    // 11. Nothing to play.
    SettingsApply();
    PlayKeepDevice = false;
    PlayKeepPcm = false;
    PlayUnlockAll();
    HostShutdown(1);
    return 0;
  } else {
    // 12. In place.
    PlayUnlockAll();
    c = SongLoad(HostArgc, HostArgv, MainWindow);
    result = -1;
  }
  // 13.
  if (c) {
    WinResetSongDisplay();
    if (MainWindow) InvalidateRect(MainWindow, nullptr, FALSE);
    StatusUpdate(timeGetTime());
    WinPaintSongNumber(nullptr, MainWindow, 1, 1);
    if (result == -1) FifoDrain();
  } else {
    FifoDrain();
    result = 2;
  }
  WinResetMarkers();
  HostResumeDisplays();
  if (backspace && MainWindow) PostMessageA(MainWindow, WM_KEYDOWN, VK_BACK, 0);
  return result;
}

void HostAutoFadeCheck() {
  if (AutoFadeSec == 0 || !SongWork) return;
  int64_t audible = ((SongWork->SongTime - static_cast<int64_t>(BufferMs) * 10000) / 10000) / 1000;
  if (audible >= AutoFadeSec && SongWork->FadeRate == 0) SongWork->FadeRate = 256 - FadeSpeed;
}

int HostBoot(HMODULE module, int firstBoot) {
  // 1. Resets.
  HostResetGlobals();
  StatusForget();
  StatusClassForget();
  DibPoolFree();
  HostResetPlayerState();
  _tzset();
  // 2. 64-bit precision, round to nearest, projective infinity for the timing arithmetic.
  SavedFpuControl = FpuGetControl();
  constexpr uint32_t kFpuInfinityControl = 0x1000;  // cleared: projective infinity
  FpuSetControl((SavedFpuControl & ~(kFpuPrecisionRounding | kFpuInfinityControl)) | kFpu64Nearest);
  HostResetDisplayState();
  // 3. Boots of several engines take turns on the boot event.
  if (firstBoot) {
    BootEvent = CreateEventA(nullptr, FALSE, TRUE, kBootEventName);
    if (!BootEvent) return 0;
    if (WaitForSingleObject(BootEvent, kBootWaitMs) != WAIT_OBJECT_0) {
      HostShutdown(0);
      return 0;
    }
    ResetEvent(BootEvent);
  }
  // 4.
  AdditionalEngine = 0;
  BootForegroundWindow = GetForegroundWindow();
  DWORD n = GetModuleFileNameA(nullptr, HostPath, sizeof HostPath);
  if (n == 0 || n >= sizeof HostPath) HostPath[0] = 0;
  // 5. Argument list: program, switches, song.
  if (!HostNormaliseArgs(&HostArgc, HostArgv, kHostArgvEntries, HostPath)) {
    HostShutdown(1);
    return 0;
  }
  // 6, 7.
  WinLoadBmp(nullptr, "TQ.BMP", nullptr);
  int parsed = CfgParse(HostArgc, HostArgv, 0);
  if (LoopCount < 0) {
    LoopCount = 0;
    NegativeLoopNoted = true;
  }
  // 8. The instance mutex tells the first engine from later ones.
  WinClearMarkerWords();
  InstanceMutex = CreateMutexA(nullptr, TRUE, MutexName);
  FirstEngine = true;
  if (InstanceMutex && GetLastError() == ERROR_ALREADY_EXISTS && firstBoot) {
    FirstEngine = false;
    InstanceMutex = nullptr;  // left open, unowned, until the process ends
  }
  // 9.
  if (!ClassFilled) {
    ClassFilled = true;
    MainWindowClass.style = CS_SAVEBITS | CS_CLASSDC;
    MainWindowClass.lpfnWndProc = WinProc;
    MainWindowClass.hInstance = module;
    MainWindowClass.hIcon = LoadIconA(module, MAKEINTRESOURCEA(IconForSongType(SongType)));
    MainWindowClass.hCursor = nullptr;
    MainWindowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  }
  MainWindowClass.lpszClassName = WindowClassName;
  // 10. Nothing to play.
  if (!parsed) {
    if (!FirstEngine && !AdditionalEngine) HostCloseOtherInstances(1);
    if (MboxOpen(MailboxName)) MboxRaiseCounter();
    HostShutdown(1);
    return 0;
  }
  // 11. Mailbox by role.
  if (FirstEngine) {
    bool madeNew = false;
    if (!MboxCreate(MailboxName, &madeNew)) {
      HostShutdown(1);
      return 0;
    }
    // A mapping made anew (a restart that found no other holder) gets the first boot's header:
    // a zero lock word would read as busy to every requester.
    if (firstBoot || madeNew) {
      std::memset(MboxView, 0, kMboxSize);
      MboxPutI32(kMboxCreated, static_cast<int32_t>(GetTickCount()));
      MboxPutI32(kMboxSizeField, static_cast<int32_t>(kMboxSize));
      MboxPutI32(kMboxLock, -1);
    }
    if (firstBoot) {
      InstanceId = 1;
      MboxSetCounter(1);
    } else {
      // A restart keeps its own id: its shut-down lowered the counter, the boot raises it again.
      // Taking the counter as the id would give it the id of the newest additional engine.
      MboxRaiseCounter();
    }
  } else if (AdditionalEngine) {
    if (!MboxOpen(MailboxName)) {
      HostShutdown(1);
      return 0;
    }
    MboxPutI32(kMboxCreated, static_cast<int32_t>(GetTickCount()));
    MboxPutI32(kMboxLock, -1);
    InstanceId = MboxRaiseCounter();
  } else if (!ForwardOrTakeOver()) {
    return 0;
  }
  // 12.
  SeqStatusAttach();
  RegisterClassA(&MainWindowClass);
  // 13. Picture area.
  WinChoosePicture(ChipPicture(ChipFamily, SongType));
  int32_t width = WinClientWidth + GetSystemMetrics(SM_CXSIZEFRAME) + 2 * GetSystemMetrics(SM_CXFIXEDFRAME);
  int32_t height = WinClientHeight + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME);
  // 14. Position: the centre of the screen, unless saved positions say otherwise.
  int32_t sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  WinPos.MainLeft = sw / 2;
  WinPos.MainTop = sh / 2;
  WinLoadPositions(nullptr);
  int32_t left = WinPos.MainLeft, top = WinPos.MainTop;
  WinPosPullBack(&left, &top, width, height, sw, sh);
  // 15. The main window.
  if (!MainWindow) {
    DWORD style = StartedViaDll ? kStyleViaDll : kStyleOwn;
    if (!(ShowMainWindow & 1)) style &= ~WS_VISIBLE;
    if (ShowMainWindow & 2) style |= WS_MINIMIZE;
    HWND wnd = CreateWindowExA(0, WindowClassName, WindowClassName, style, left, top, width, height,
                               nullptr, nullptr, module, nullptr);
    MainWindow = wnd;
  }
  // 16-17. Frame picture, fonts, first paint, the status window as it was left.
  WinSetUp(MainWindow);
  MainWindowShown = true;
  // 18.
  if (InstanceId == 1) std::memset(MailboxRequestFlags, 0, sizeof MailboxRequestFlags);
  // 19.
  return SongLoad(HostArgc, HostArgv, MainWindow);
}

void HostStartUp(HMODULE module, int* result) {
  HostClearChipState();
  HostModule = module;
  int r = HostBoot(module, 1);
  HostResumeDisplays();
  if (NegativeLoopNoted && MainWindow) PostMessageA(MainWindow, WM_KEYDOWN, VK_BACK, 0);
  if (StartFlags & 0x100) {
    // Whatever the result: a failed load keeps its windows for the host, but a boot event left
    // taken would fail every later boot (the host's next DLLStartUp too) after 3 s.
    if (BootEvent) {
      SetEvent(BootEvent);
      CloseHandle(BootEvent);
      BootEvent = nullptr;
    }
    *result = r;
    return;
  }
  int32_t poll = PollInterval();
  if (!r) {
    DisplaySuspended = true;
    if (MainWindow) SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    *result = 0;
    return;
  }
  if (BootEvent) {
    SetEvent(BootEvent);
    CloseHandle(BootEvent);
    BootEvent = nullptr;
  }
  // The own main loop: mailbox, window, status and sequence-status stamps.
  DWORD start = timeGetTime();
  DWORD mboxStamp = start, winStamp = start, statusStamp = start, seqStamp = start;
  DWORD sleepStart = start, pumpStamp = start;
  for (;;) {
    DisplaySnapshotCache = nullptr;
    DWORD now = timeGetTime();
    if (static_cast<int32_t>(now - mboxStamp) >= poll || static_cast<int32_t>(mboxStamp - now) >= poll) {
      MboxPollAll();
      poll = PollInterval();
      mboxStamp = now;
    }
    if (now - winStamp >= static_cast<DWORD>(DispTimeMs)) {
      WinRefresh(now);
      winStamp = now;
    }
    if (now - statusStamp >= static_cast<DWORD>(DispStatusMs)) {
      StatusUpdate(now);
      statusStamp = now;
    }
    if (now - seqStamp >= static_cast<DWORD>(DispTrackStatusMs)) {
      SeqStatusUpdate();
      seqStamp = now;
    }
    HostAutoFadeCheck();
    if (PlayStreamPump()) {
      pumpStamp = now;
      if (!HostPumpMessages()) break;
      continue;
    }
    if (poll < 0 || now - sleepStart < static_cast<DWORD>(poll)) {
      // No sleep on this pass; messages are still pumped at least every 100 ms so that WM_CLOSE
      // is always handled, even with a negative display interval.
      if (now - pumpStamp >= 100) {
        pumpStamp = now;
        if (!HostPumpMessages()) break;
      }
      continue;
    }
    SleepEx(static_cast<DWORD>(poll), TRUE);
    pumpStamp = now;
    if (!HostPumpMessages()) break;
    sleepStart = now;
  }
  *result = 1;
}

// ---- entry point and exports ----

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
    case DLL_THREAD_ATTACH:
      HostModule = module;
      return TRUE;
    case DLL_PROCESS_DETACH:
      HostShutdown(0);
      return FALSE;
    case DLL_THREAD_DETACH:
      // Only the thread that booted the engine: a worker thread that ends must not release the
      // instance mutex while the engine runs.
      if (BootThreadId && GetCurrentThreadId() == BootThreadId) HostShutdown(0);
      return FALSE;
    default:
      return TRUE;
  }
}

extern "C" int WINAPI DLLStartUp(char* commandLine, uint32_t flags) {
  if (!HostModule || !commandLine) return 0;
  if (!TxtSplitWords(commandLine, HostWordList, kHostArgvEntries)) HostArgc = 0;
  StartFlags = flags | 0x80000000u;
  StartedViaDll = true;
  BootThreadId = GetCurrentThreadId();
  MboxCloseFn = CloseMainWindow;
  MboxReloadFn = ReloadLine;
  MboxMainViewFn = MboxMainNow;
  MboxPlayStopFn = MailboxStop;
  MboxDisplaySuspendedFn = DisplaysSuspended;
  MboxChannelMuteFn = WinApplyChannelMute;
  MboxVolumeShownFn = StatusInvalidateVolume;
  MboxWindowFn = WinMailboxWindow;
  MboxConnect();
  int result = 0;
  ForwardOutcome = 0;
  HostStartUp(HostModule, &result);
  // The last call before the return: korvel.exe reads it at once.
  if (!result && ForwardOutcome) SetLastError(ForwardOutcome);
  return result;
}

extern "C" int WINAPI DLLGetWave(void* buffer, int frames) {
  // Served only while the sample queue exists (host-pull output, playback started).
  if (!OutFifo.Buffer || !buffer || frames <= 0) return 1;
  FifoPullRequest req{};
  req.Data = buffer;
  FifoPullHost(&req, static_cast<uint32_t>(frames));
  return 1;
}

extern "C" int WINAPI DLLCalcMemmap() {
  SeqStatusUpdate();
  return MboxPollAll();
}

extern "C" int WINAPI DLLSetID(uint32_t id) {
  uint8_t old = InstanceId;
  if (id & 0xFF) InstanceId = static_cast<uint8_t>(id);
  return old;
}

extern "C" int WINAPI DLLCalcWinMessage(uint32_t id) {
  uint8_t low = static_cast<uint8_t>(id);
  if (low != 0 && low != InstanceId) return 0;
  DisplaySnapshotCache = nullptr;
  DWORD now = timeGetTime();
  WinRefresh(now);
  StatusUpdate(now);
  HostAutoFadeCheck();
  return HostPumpMessages() ? 0 : 1;
}
