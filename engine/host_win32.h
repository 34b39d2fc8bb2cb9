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
int MboxCreate(const char* name);
int MboxPollAll();
// Raises the shared instance counter by 1 (or sets it) for this engine and returns it. Only a process
// that raised the counter lowers it again: MboxRelease of any other view only unmaps it.
uint8_t MboxRaiseCounter();
void MboxSetCounter(uint8_t v);
void MboxRelease();
void MboxReleaseExtra();
// Fills the mailbox's seams that need Windows: extra mappings, ticks, the sequence-status area.
void MboxConnect();

void HostStartUp(HMODULE module, int* result);
int HostBoot(HMODULE module, int firstBoot);
// Takes the new argument list (HostArgc / HostArgv): 0 nothing, -2 restarted, 2 load failed,
// 3 a list with /M (parsed, nothing done), 1 a data file (not loaded by this build).
int HostReload();
void HostShutdown(int full);
int HostCloseOtherInstances(int closeFlag);
int HostPumpMessages();
void HostResetGlobals();
void HostClearChipState();
void HostAutoFadeCheck();

