// The engine's main window: the window procedure and the refresh and paint entries the life
// cycle calls.
#pragma once
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
LRESULT CALLBACK WinProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
extern HWND MainWindow;
// The NSF song-number field (device context or null, window, draw flag, force flag).
void WinPaintSongNumber(HDC dc, HWND window, int draw, int force);
#endif

// Per-song state of the main window that a reload starts afresh: the window text is set once per
// song, the total-shown flag once per nonzero total; the NSF song numbers (selected: -1 at boot,
// -2 none selected), the playing and last index, and the three values last drawn.
extern bool WinTextSet, WinTotalShown;
extern int32_t WinSongNumber, WinPlayingSong, WinLastSong, WinSongDrawn[3];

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
