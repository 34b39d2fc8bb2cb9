// Host interface and engine life cycle (Windows side): boot, main loop, shut-down, the named
// objects that coordinate engines in several processes.
#pragma once
#include <windows.h>

#include <cstdint>

#include "engine/cfg.h"
#include "korvel/fpu.h"

extern HMODULE HostModule;
extern bool StartedViaDll;
extern uint8_t InstanceId;
extern volatile bool DisplaySuspended;
extern HANDLE BootEvent;
extern HANDLE InstanceMutex;
extern uint32_t SavedFpuControl;
extern WNDCLASSA MainWindowClass;
extern HWND BootForegroundWindow;
extern DWORD BootThreadId;

// Instance mailbox (mbox_win32.cpp).
extern HANDLE MboxMapping;
extern uint8_t* MboxView;
int MboxOpen(const char* name);
// Creates the mapping or opens the existing one; madeNew tells which.
int MboxCreate(const char* name, bool* madeNew = nullptr);
int MboxPollAll();
// Raises the shared instance counter by 1 (or sets it) for this engine and returns it. Only a process
// that raised the counter lowers it again: MboxRelease of any other view only unmaps it.
uint8_t MboxRaiseCounter();
void MboxSetCounter(uint8_t v);
void MboxRelease();
// The main view with its generation (see mbox.h).
struct MboxMainMapping;
MboxMainMapping MboxMainNow();
void MboxReleaseExtra();
// Fills the mailbox's seams that need Windows: extra mappings, ticks, the sequence-status area.
void MboxConnect();

void HostStartUp(HMODULE module, int* result);
int HostBoot(HMODULE module, int firstBoot);
// Takes the new argument list (HostArgc / HostArgv): 0 nothing done (or nothing to play: shut
// down), -1 a data file loaded or the song played in place, -2 restarted and the song loaded,
// 2 the song could not be loaded, 3 a list with /M (parsed, nothing else done).
int HostReload();
void HostShutdown(int full);
int HostCloseOtherInstances(int closeFlag);
int HostPumpMessages();
void HostResetGlobals();
void HostClearChipState();
void HostAutoFadeCheck();

