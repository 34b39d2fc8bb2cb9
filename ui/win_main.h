// The engine's main window: the chip picture with the song title over it, the total and audible
// play time, the loop and fade marks and the song number; its window procedure; the fonts both
// windows draw with; the saved window positions. Everything runs on the host's thread.
#pragma once
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
LRESULT CALLBACK WinProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
extern HWND MainWindow;
extern HWND StatusWindow;  // null while there is no status window
// A font of the UI (index 1, 2 or 3; any other index gives font 0); the caller deletes it.
HFONT WinCreateFont(int32_t index);
int32_t WinProbeScale(HWND window);
void WinSetupFonts(HDC dc);
// Boot: the picture area's size from the chip picture (a failed load leaves 243 x 121 and no
// picture), then, once the window exists, the frame image, fonts, first paint and the status window.
void WinChoosePicture(const char* name);
void WinSetUp(HWND window);
void WinLoadPositions(HWND window);
void WinSavePositions(HWND window);
void WinPaintTime(HDC dc);
void WinPaintSongNumber(HDC dc, HWND window, int draw, int force);
void WinResetSongDisplay();  // a reload's new song: window text, total and song numbers afresh
void WinPaintIndicators(HWND window, HDC dc, uint32_t now);
void WinInvalidateTime();
void StatusDrawVolume(HDC dc, HWND window, int draw, int32_t x, int32_t y);
void StatusInvalidateVolume();
#endif

struct WinPosRecord;

extern volatile bool WinCloseAllowed;  // cleared while a take-over of another engine runs
extern bool MainWindowShown;
extern int32_t WinClientWidth, WinClientHeight;  // the picture area
extern bool WinWindowTextSet;   // the window text names the current song (cleared by a reload)
extern uint32_t WinTimeColour;  // from the title; 0 until a title has been painted
// The data file's path shown after ":" in the window text (the data-file loader's DataFilePath);
// the empty text while no data file has been loaded.
extern const char* WinDataFilePath;

// Boot-time reset of the window's display state.
void WinResetState();
void WinRefresh(uint32_t now);
void WinPaint();
void WinResetMarkers();
void WinClearMarkerWords();
void StatusUpdate(uint32_t now);
int StatusShow(int mode);
void StatusForget();
void StatusClassForget();
void StatusClassDelete();  // shut-down: the window and the class's brush
void StatusGetRect(WinPosRecord* record);
int StatusMailboxWindow(int32_t show, int32_t x, int32_t y, int32_t* shown, int32_t* left, int32_t* top);
// The mailbox's window command: window 1 (main) or 2 (status); 0 for another or a missing window.
int WinMailboxWindow(int32_t which, int32_t show, int32_t x, int32_t y, int32_t* shown, int32_t* left,
                     int32_t* top);
void SeqStatusUpdate();
int SeqStatusAttach();
void SeqStatusRelease();
