// The engine's main window: the window procedure and the refresh and paint entries the life
// cycle calls.
#pragma once
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
LRESULT CALLBACK WinProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
extern HWND MainWindow;
#endif

extern volatile bool WinCloseAllowed;  // cleared while a take-over of another engine runs
extern bool MainWindowShown;
void WinRefresh(uint32_t now);
void WinPaint();
void WinResetMarkers();
void WinClearMarkerWords();
// Loads a picture's size (no target): 1 with width and height when the file was found.
int WinLoadBmp(const char* name, int32_t* width, int32_t* height);
void WinLoadPositions(int32_t* left, int32_t* top, int32_t width, int32_t height);
void WinSavePositions();
void StatusUpdate(uint32_t now);
void StatusShow(int mode);
void StatusForget();
void SeqStatusUpdate();
int SeqStatusAttach();
void SeqStatusRelease();
void DibPoolFree();
