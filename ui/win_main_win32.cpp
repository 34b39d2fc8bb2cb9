// The engine's main window. This first form paints the picture area black and handles the close
// that ends the engine; the title, play time, markers, pictures, fonts, saved positions and the
// status window join it with the display work.
#include "ui/win_main.h"

#include "engine/host_win32.h"

HWND MainWindow;
volatile bool WinCloseAllowed = true;
bool MainWindowShown;

void WinRefresh(uint32_t) {}
void WinResetMarkers() {}
void WinClearMarkerWords() {}
int WinLoadBmp(const char*, int32_t*, int32_t*) { return 0; }  // no picture files yet
void WinLoadPositions(int32_t*, int32_t*, int32_t, int32_t) {}
void WinSavePositions() {}
void StatusUpdate(uint32_t) {}
void StatusShow(int) {}
void StatusForget() {}
void DibPoolFree() {}

void WinPaint() {
  if (MainWindow) InvalidateRect(MainWindow, nullptr, TRUE);
}

LRESULT CALLBACK WinProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!MainWindow) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_CLOSE:
      if (!WinCloseAllowed) return 1;
      SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
      SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
      WinSavePositions();
      HostShutdown(1);
      if (!StartedViaDll) ExitProcess(0);
      return 1;
    case WM_RBUTTONDOWN:
      if (!StartedViaDll) PostMessageA(window, WM_CLOSE, 0, 0);
      break;
    case WM_LBUTTONDOWN:
      StatusShow(-1);
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}
