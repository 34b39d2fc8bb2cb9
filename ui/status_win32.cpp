// The status window (Windows side): a second window over the picture "TQ.BMP" that shows the
// channel or the register view (ui/status_view.h), the output volume and the command line. It is
// toggled with Tab or a left click, found by class and title in any process (a second engine
// shows or hides the first one's), and refreshed cell by cell from the views' diff caches. The
// sequence-status area is not attached in this form.
#include <cstring>

#include "engine/cfg.h"
#include "engine/host.h"
#include "engine/host_win32.h"
#include "engine/playback.h"
#include "engine/song_save.h"
#include "engine/txt.h"
#include "ui/dib.h"
#include "ui/status_view.h"
#include "ui/win_keys.h"
#include "ui/win_main.h"
#include "ui/win_pos.h"

HWND StatusWindow;

namespace {

constexpr char kStatusName[] = "status";  // class and title
constexpr char kStatusPicture[] = "TQ.BMP";
constexpr WORD kStatusIcon = 114;

bool StatusClassRegistered;
bool StatusVisible;
bool StatusCreated;
HICON StatusIcon;
HBRUSH StatusBrush;
DibImage* StatusBackground;
int32_t StatusClientWidth = kStatusWidth, StatusClientHeight = kStatusHeight;

LRESULT CALLBACK StatusWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

void InvalidateStatus(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  RECT r{left, top, right, bottom};
  InvalidateRect(static_cast<HWND>(context), &r, FALSE);
}

// Draw mode: the window's device context with font 0 selected.
struct DrawTarget {
  HDC Dc;
};
void DrawText6(void* context, int32_t x, int32_t y, uint32_t colour, const char* text, int32_t bytes) {
  HDC dc = static_cast<DrawTarget*>(context)->Dc;
  SetTextColor(dc, colour);
  TextOutA(dc, x, y, text, bytes);
}

// Runs a view in compare mode (dc null) or draw mode.
template <typename View>
void RunView(HDC dc, HWND window, View view) {
  if (!dc) {
    StatusCanvas c{window, InvalidateStatus, nullptr};
    view(c, false);
    return;
  }
  DrawTarget t{dc};
  HFONT f = WinCreateFont(0);
  HGDIOBJ old = SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  StatusCanvas c{&t, InvalidateStatus, DrawText6};
  view(c, true);
  SelectObject(dc, old);
  DeleteObject(f);
}

bool ViewShown() { return SongHasTitle() && StatusWindow && !DisplaySuspended; }

void StatusChannelViewOn(HDC dc, HWND window, int draw) {
  RunView(draw ? dc : nullptr, window, [](const StatusCanvas& c, bool d) { StatusChannelView(c, d); });
}
void StatusRegisterViewOn(HDC dc, HWND window, int draw) {
  RunView(draw ? dc : nullptr, window, [](const StatusCanvas& c, bool d) { StatusRegisterView(c, d); });
}

void StatusPaintViews(HDC dc) {
  if (!ViewShown()) return;
  if (WinPos.StatusView == kStatusViewRegisters) StatusRegisterViewOn(dc, StatusWindow, 1);
  else StatusChannelViewOn(dc, StatusWindow, 1);
  StatusDrawVolume(dc, StatusWindow, 1, kStatusVolumeX, kStatusVolumeY);
}

void StatusPaint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  if (!dc) return;
  if (StatusBackground && !DisplaySuspended) {
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(StatusClientWidth), static_cast<DWORD>(StatusClientHeight), 0, 0,
                      0, static_cast<UINT>(StatusBackground->Info.Height), StatusBackground->Pixels,
                      reinterpret_cast<const BITMAPINFO*>(&StatusBackground->Info), DIB_RGB_COLORS);
    char footer[1024];
    int n = HostArgc > 1 ? TxtJoinWords(HostArgc - 1, HostArgv + 1, footer, sizeof footer) : 0;
    if (n > 0) {
      HFONT f = WinCreateFont(0);
      HGDIOBJ old = SelectObject(dc, f);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, kStatusFooterColour);
      TextOutA(dc, 0, StatusClientHeight - kStatusFooterHeight, footer, static_cast<int>(std::strlen(footer)));
      SelectObject(dc, old);
      DeleteObject(f);
    }
    StatusPaintViews(dc);
  }
  EndPaint(window, &ps);
}

void StoreRect(HWND window) {
  RECT r;
  if (!GetWindowRect(window, &r)) return;
  WinPos.StatusLeft = r.left;
  WinPos.StatusTop = r.top;
  WinPos.StatusRight = r.right;
  WinPos.StatusBottom = r.bottom;
}

void Hide(HWND window) {
  StoreRect(window);
  ShowWindow(window, SW_HIDE);
  StatusVisible = false;
  WinPos.StatusShown = 0;
}

void SwitchView(HWND window) {
  WinPos.StatusView = (WinPos.StatusView + 1) & 1;
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
}

// L, M and W of the channel view; 0 handled, 1 not.
int StatusKey(int32_t vk) {
  if (!SongHasTitle() || !StatusWindow || WinPos.StatusView != kStatusViewChannels) return 1;
  switch (vk) {
    case 'L':
      WinMarkerLoopSearch();
      WinRefresh(timeGetTime());
      return 0;
    case 'M':
      LoopSearchMode = 1 - LoopSearchMode;
      return 0;
    case 'W':
      StatusSaveLoopedSong(0);
      return 0;
    default:
      return 1;
  }
}

void Restore(HWND foreground) {
  if (!foreground) return;
  SetForegroundWindow(foreground);
  SetActiveWindow(foreground);
}

// Messages of the status window. Keys go on to the main window's procedure (its key table works
// here too); other messages are the status window's own, so that its moves and activation never
// reach the main window's bookkeeping.
LRESULT CALLBACK StatusWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!StatusWindow || window != StatusWindow) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_CLOSE:
      StoreRect(window);
      DestroyWindow(window);
      break;
    case WM_DESTROY:
      // The close box: forget the handle, so that the next StatusShow makes the window again
      // (over the same background image).
      StatusWindow = nullptr;
      StatusVisible = false;
      StatusCreated = false;
      WinPos.StatusShown = 0;
      return 1;
    case WM_PAINT:
      StatusPaint(window);
      return 1;
    case WM_LBUTTONDOWN:
      SwitchView(window);
      return 1;
    case WM_RBUTTONDOWN:
      Hide(window);
      return 1;
    case WM_KEYDOWN:
      if (wparam == VK_TAB) {
        SwitchView(window);
        return 1;
      }
      if (StatusKey(static_cast<int32_t>(wparam)) == 0) return 1;
      return MainWindow ? WinProc(MainWindow, message, wparam, lparam) : 0;
    case WM_KEYUP:
      return MainWindow ? WinProc(MainWindow, message, wparam, lparam) : 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

int StatusShow(int mode) {
  BmpInfo info;
  if (!WinLoadBmp(nullptr, kStatusPicture, &info)) return 0;
  HWND foreground = GetForegroundWindow();
  if (!StatusClassRegistered) {
    if (!StatusBrush) StatusBrush = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    if (!StatusIcon) StatusIcon = LoadIconA(HostModule, MAKEINTRESOURCEA(kStatusIcon));
    WNDCLASSA c{};
    c.lpfnWndProc = StatusWndProc;
    c.hInstance = HostModule;
    c.hIcon = StatusIcon;
    c.hbrBackground = StatusBrush;
    c.lpszClassName = kStatusName;
    RegisterClassA(&c);  // fails harmlessly when the class is there from an earlier boot
    StatusClassRegistered = true;
  }
  StatusClientWidth = kStatusWidth;
  StatusClientHeight = kStatusHeight;
  if (info.FileSize != 0) {
    StatusClientWidth = info.Width;
    StatusClientHeight = info.Height;
  }
  if (HWND existing = FindWindowA(kStatusName, kStatusName)) {
    const bool show = mode == 1 || (mode == -1 && !IsWindowVisible(existing));
    if (show) {
      ShowWindow(existing, SW_SHOW);
      WinPos.StatusShown = 1;
    } else {
      StoreRect(existing);
      ShowWindow(existing, SW_HIDE);
      WinPos.StatusShown = 0;
    }
    if (existing == StatusWindow) StatusVisible = show;
    Restore(foreground);
    return 1;
  }
  if (mode == 0) return 1;
  int32_t left = WinPos.StatusLeft, top = WinPos.StatusTop;
  const int32_t sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  if (left > sw) left = sw - (WinPos.StatusRight - WinPos.StatusLeft);
  if (top > sh) top = sh - (WinPos.StatusBottom - WinPos.StatusTop);
  if (!StatusBackground) {
    StatusBackground = DibPoolNew(StatusClientWidth, StatusClientHeight);
    if (!StatusBackground) {
      StatusClientWidth = kStatusWidth;
      StatusClientHeight = kStatusHeight;
      StatusBackground = DibPoolNew(kStatusWidth, kStatusHeight);
    }
    if (!StatusBackground) return 0;
    WinLoadBmp(StatusBackground, kStatusPicture, nullptr);
  } else {
    StatusClientWidth = StatusBackground->Info.Width;
    StatusClientHeight = StatusBackground->Info.Height;
  }
  StatusCacheReset();
  // The handle is held from the first message on: the window procedure is the status window's.
  HWND w = CreateWindowExA(0, kStatusName, kStatusName, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, left, top,
                           StatusClientWidth + GetSystemMetrics(SM_CXSIZEFRAME),
                           StatusClientHeight + GetSystemMetrics(SM_CYCAPTION), nullptr, nullptr, HostModule,
                           nullptr);
  if (!w) return 0;
  StatusWindow = w;
  StatusCreated = true;
  // The outer size leaves the client area of the picture's size whatever the frame metrics.
  RECT want{0, 0, StatusClientWidth, StatusClientHeight};
  AdjustWindowRectEx(&want, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, FALSE, 0);
  SetWindowPos(w, nullptr, 0, 0, want.right - want.left, want.bottom - want.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(w, SW_SHOWNA);
  StatusVisible = true;
  WinPos.StatusShown = 1;
  Restore(foreground);
  return 1;
}

void StatusUpdate(uint32_t) {
  if (!StatusWindow || !SongHasTitle() || DisplaySuspended) return;
  if (!WinWindowTextSet) {
    RECT footer{0, StatusClientHeight - kStatusFooterHeight, StatusClientWidth, StatusClientHeight};
    InvalidateRect(StatusWindow, &footer, FALSE);
    return;
  }
  if (WinPos.StatusView == kStatusViewRegisters) StatusRegisterViewOn(nullptr, StatusWindow, 0);
  else StatusChannelViewOn(nullptr, StatusWindow, 0);
  StatusDrawVolume(nullptr, StatusWindow, 0, kStatusVolumeX, kStatusVolumeY);
}

void StatusDrawVolume(HDC dc, HWND window, int draw, int32_t x, int32_t y) {
  if (!window) return;
  RunView(draw ? dc : nullptr, window, [x, y](const StatusCanvas& c, bool d) { StatusVolumeView(c, d, x, y); });
}

void StatusInvalidateVolume() {
  if (!StatusWindow) return;
  RECT r{kStatusVolumeX, kStatusVolumeY, kStatusVolumeX + 40, kStatusVolumeY + kStatusCellHeight};
  InvalidateRect(StatusWindow, &r, FALSE);
}

// The mailbox's window command for the status window: hide (0), show at (x, y) (1) or only report
// (-1); 0 when there is no status window to show (no picture).
int StatusMailboxWindow(int32_t show, int32_t x, int32_t y, int32_t* shown, int32_t* left, int32_t* top) {
  if (show != -1) {
    WinPos.StatusShown = show != 0;
    if (show == 0) {
      if (StatusWindow) StatusShow(0);
    } else {
      if (!StatusShow(1) || !StatusWindow) return 0;
      SetWindowPos(StatusWindow, HWND_NOTOPMOST, x, y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      StatusGetRect(&WinPos);
    }
  } else if (!StatusWindow) {
    BmpInfo info;
    if (!WinLoadBmp(nullptr, kStatusPicture, &info)) return 0;
  }
  *shown = StatusWindow && StatusVisible ? WinPos.StatusView + 1 : 0;
  *left = WinPos.StatusLeft;
  *top = WinPos.StatusTop;
  return 1;
}

void StatusGetRect(WinPosRecord* record) {
  if (!StatusWindow || !StatusCreated || !StatusVisible) return;
  RECT r;
  if (!GetWindowRect(StatusWindow, &r)) return;
  record->StatusLeft = r.left;
  record->StatusTop = r.top;
  record->StatusRight = r.right;
  record->StatusBottom = r.bottom;
}

void StatusForget() {
  StatusWindow = nullptr;
  StatusCreated = false;
  StatusVisible = false;
  StatusBackground = nullptr;  // the boot frees the pool after this
}

void StatusClassForget() {
  StatusIcon = nullptr;
  StatusBrush = nullptr;
  StatusClassRegistered = false;
}

// Shut-down: the window goes with the engine (its background is in the pool being freed); the
// brush is the stock one, which needs no deleting.
void StatusClassDelete() {
  if (StatusWindow) {
    HWND w = StatusWindow;
    StatusWindow = nullptr;
    DestroyWindow(w);
  }
  StatusCreated = StatusVisible = false;
  StatusBackground = nullptr;
  StatusBrush = nullptr;
}

