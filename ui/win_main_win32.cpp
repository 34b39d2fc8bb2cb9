// The engine's main window (Windows side): painting from the frame image, the title lines, the
// time fields and marks, the periodic refresh with its digit diff, the fonts and their scale
// probe, the window procedure, and the saved positions. Text goes through the A functions in
// the system's code page (Shift-JIS titles and file names).
#include "ui/win_main.h"

#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/host.h"
#include "engine/host_win32.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "engine/txt.h"
#include "korvel/fpu.h"
#include "ui/dib.h"
#include "ui/win_draw.h"
#include "ui/win_keys.h"
#include "ui/win_pos.h"

// Draws the main window from a stored frame image with text over it, keeps it current on each
// refresh, and handles its messages. The picture size is chosen first; WinSetUp then makes the
// image and the fonts that painting depends on. WinPaint redraws the whole picture, while
// WinRefresh redraws just the changed time digits and lets WinPaintIndicators update the marks,
// largely by invalidating areas for the next WM_PAINT. The WinLast and WinDrawn values remember
// what was last shown or requested and decide what needs redrawing. Keys pass to WinKeyDown and
// WinKeyUp, which call back through WinKeys.
HWND MainWindow;
volatile bool WinCloseAllowed = true;
bool MainWindowShown;
int32_t WinClientWidth = 243, WinClientHeight = 121;
bool WinWindowTextSet;
uint32_t WinTimeColour;
const char* WinDataFilePath = DataFilePath;

namespace {

constexpr int32_t kNoPictureWidth = 243, kNoPictureHeight = 121;
constexpr uint32_t kPlayTimeColour = 0xC8C8C8;
constexpr uint32_t kAbTotalColour = 0x4080DC;
constexpr int32_t kProbeStartDivisor = 37;
constexpr int32_t kProbeLitPixels = 7;
constexpr int32_t kProbeNoDivisor = 129;   // the scale when no divisor lights the probe
constexpr uint32_t kFadeBlinkMs = 250;
constexpr LRESULT kQueryDeny = 0x424D5144;  // BROADCAST_QUERY_DENY
constexpr char kGothic[] = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";  // MS Gothic
constexpr char kMincho[] = "\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9";                  // MS Mincho
constexpr char kProbeSquare[] = "\x81\xA1";  // a full-width black square
constexpr char kLoopMark[] = "\x81\x87";     // infinity
constexpr char kFadeMark[] = "\x81\x59";     // closing mark
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kUnsetTime[] = "___________";  // differs from every time text

DibImage* WinFrameImage;
const char* WinPictureName = "";
LOGFONTA WinFonts[4];
char WinLastTime[kWinTimeChars + 2];
int64_t WinLastLength;
bool WinTotalShown;
int WinLoopMarkState;
uint32_t WinFadeBlinkMs;
int WinFadePhase;
bool WinVolumeShown;
int32_t WinSongLast = -1;
int32_t WinDrawnSelected = -1, WinDrawnPlaying = -1, WinDrawnLast = -1;
bool WinActive = true;

struct FontRow {
  const char* Face;
  int32_t Points, Weight;
  BYTE OutPrecision, ClipPrecision, Quality, PitchAndFamily;
};
constexpr FontRow kFontRows[4] = {
    {kGothic, 8, 400, 3, 2, 1, 0x22},   // times, marks, song number, status text
    {kMincho, 10, 600, 0, 0, 1, 0x01},  // title lines
    {kGothic, 16, 500, 0, 0, 2, 0x01},
    {kMincho, 26, 700, 0, 0, 2, 0x12},
};

// The structure starts zeroed and the name copy stops one byte short, so the face name stays
// terminated. A positive lfHeight asks GDI for a cell height, not a character height.
LOGFONTA MakeFont(const FontRow& r, int32_t height) {
  LOGFONTA f{};
  f.lfHeight = height;
  f.lfWeight = r.Weight;
  f.lfCharSet = DEFAULT_CHARSET;
  f.lfOutPrecision = r.OutPrecision;
  f.lfClipPrecision = r.ClipPrecision;
  f.lfQuality = r.Quality;
  f.lfPitchAndFamily = r.PitchAndFamily;
  std::strncpy(f.lfFaceName, r.Face, sizeof f.lfFaceName - 1);
  return f;
}

// The display facts of the playing song, from its row of the player table.
struct SongShown {
  bool HasLoop;
  int64_t LoopTime;  // -1 until the loop point has been passed
  int64_t Length;    // 100 ns
};

SongShown SongFactsShown() {
  // These defaults stand for no song: no loop, loop point not reached, length 0. The callers need
  // no separate check for a missing player.
  SongShown s{false, -1, 0};
  const PlayerEntry& p = CurrentPlayer();
  if (!SongHasTitle() || !p.Facts) return s;
  PlayerSongFacts f{-1, -1, 0, 0, 0, nullptr, 0};
  p.Facts(&f);
  s.HasLoop = f.HasLoop != 0;
  s.LoopTime = f.LoopReachedTime;
  s.Length = f.PassLength;
  return s;
}

// Puts the frame image back over a rectangle of the client area.
void RestoreFrame(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!WinFrameImage) return;
  // For an image 121 high and a rectangle from 97 to 107, the source's lower edge lies at 121 -
  // 107 = 14.
  const int32_t h = WinFrameImage->Info.Height;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > WinFrameImage->Info.Width) right = WinFrameImage->Info.Width;
  if (bottom > h) bottom = h;
  // Clamping can leave nothing, and a negative width would become a huge DWORD in the casts below.
  if (left >= right || top >= bottom) return;
  // rows are stored bottom-up: the source's lower edge counts from the image's bottom
  SetDIBitsToDevice(dc, left, top, static_cast<DWORD>(right - left), static_cast<DWORD>(bottom - top), left,
                    h - bottom, 0, static_cast<UINT>(h), WinFrameImage->Pixels,
                    reinterpret_cast<const BITMAPINFO*>(&WinFrameImage->Info), DIB_RGB_COLORS);
}

void Invalidate(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!MainWindow) return;
  RECT r{left, top, right, bottom};
  // FALSE skips the background erase; WinPaint copies the frame image over the area anyway, so an
  // erase would just flicker.
  InvalidateRect(MainWindow, &r, FALSE);
}

void PutText(HDC dc, int32_t font, uint32_t colour, int32_t x, int32_t y, const char* text, int32_t bytes) {
  HFONT f = WinCreateFont(font);
  HGDIOBJ old = SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  TextOutA(dc, x, y, text, bytes);
  // The font must be out of the DC before it is deleted, because GDI does not delete an object
  // that is still selected.
  SelectObject(dc, old);
  DeleteObject(f);
}

// Formats a time and, with draw, writes it at (x - 64, y - 24).
WinRect WinFormatTime(int64_t t, int32_t x, int32_t y, HDC dc, uint32_t colour, int32_t font, char* text,
                      int draw) {
  // The text and the rectangle are produced even with draw 0; WinRefresh uses that to get the
  // layout and then draws part of it itself.
  WinRect r = WinFormatTimeText(t, x, y, text);
  if (draw && dc) PutText(dc, font, colour, r.Left, r.Top, text, kWinTimeChars);
  return r;
}

// The measuring callback for WinWrapText. A failed call gives width 0, since the size starts
// zeroed.
int32_t GdiExtent(void* dc, const char* text, int32_t bytes) {
  SIZE s{};
  GetTextExtentPoint32A(static_cast<HDC>(dc), text, bytes, &s);
  return s.cx;
}

// The title to show: the row's title, or the last word of the command line after its last
// separator for the rows whose title is their file's name.
bool TitleText(char* out, uint32_t size) {
  out[0] = 0;
  if (!SongHasTitle()) return false;
  if (CurrentPlayer().TitleFromPath) {
    if (HostArgc < 1 || !HostArgv[HostArgc - 1]) return false;
    const char* word = HostArgv[HostArgc - 1];
    const char* name = word;
    for (const char* t = word; *t; t++)
      if (*t == '\\' || *t == '/') name = t + 1;
    std::strncpy(out, name, size - 1);
    // strncpy writes no terminator when the name fills the buffer.
    out[size - 1] = 0;
    return true;
  }
  return SongTitleText(out, size) != 0;
}

void SetWindowTextOnce() {
  // WinPaint calls this on each paint, so the text is set by the first paint that finds both a
  // title and a path, and then left alone until a reload clears the flag.
  if (WinWindowTextSet || !SongHasTitle() || !SongPath[0]) return;
  char text[kSongPathSize + kPathTextSize + 2];
  std::strncpy(text, TxtFileNamePart(SongPath), sizeof text - 1);
  text[sizeof text - 1] = 0;
  if (WinDataFilePath && WinDataFilePath[0]) {
    size_t n = std::strlen(text);
    // The limit of strncat excludes the zero it appends, hence the extra 1; the remaining room is
    // worked out anew after the colon.
    std::strncat(text + n, ":", sizeof text - n - 1);
    std::strncat(text, TxtFileNamePart(WinDataFilePath), sizeof text - std::strlen(text) - 1);
  }
  SetWindowTextA(MainWindow, text);
  WinWindowTextSet = true;
}

void PaintTitle(HDC dc) {
  char title[1024];
  if (!TitleText(title, sizeof title) || !title[0]) return;
  HFONT f = WinCreateFont(1);
  HGDIOBJ old = SelectObject(dc, f);
  // The wrap width is the client width in whole 8-pixel units less two: 243 gives 30 - 2 = 28
  // units, or 224 pixels.
  WinLineList* lines = WinWrapText(GdiExtent, dc, title, (WinClientWidth / 8 - 2) * 8);
  WinTitleColours c = WinTitleColoursOf(title, std::strlen(title));
  // The time, the loop mark and the song number take their colours from this, so in WinPaint the
  // title has to be painted before them.
  WinTimeColour = WinTimeColourOf(c);
  if (lines) {
    int32_t y0 = WinTitleTop(WinClientHeight, lines->Count);
    SetBkMode(dc, TRANSPARENT);
    for (int32_t k = 0; k < lines->Count; k++) {
      SetTextColor(dc, WinTitleLineColour(c, k));
      TextOutA(dc, kWinTitleLeft, y0 + kWinTitleLineStep * k, lines->Line[k].Start, lines->Line[k].Length);
    }
    // The line list belongs to this function once WinWrapText returns it.
    std::free(lines);
  }
  SelectObject(dc, old);
  DeleteObject(f);
}

// -1 means there are no song numbers to show; otherwise the last song is in the upper 16 bits and
// the current one in the lower.
int32_t SongNumberWord() {
  const PlayerEntry& p = CurrentPlayer();
  return p.SubsongInfo && SongHasTitle() ? p.SubsongInfo() : -1;
}

// Writes the low eight bits without a terminator, so callers pass the length 2: 31 gives 1F.
void PutHex2(char* out, int32_t v) {
  out[0] = kHexDigits[v >> 4 & 15];
  out[1] = kHexDigits[v & 15];
}

}  // namespace

// ---- fonts ----

HFONT WinCreateFont(int32_t index) {
  // WinSetupFonts must have filled WinFonts first.
  return CreateFontIndirectA(&WinFonts[index >= 1 && index <= 3 ? index : 0]);
}

int32_t WinProbeScale(HWND window) {
  // The control word is saved here and put back before the return, so the caller's floating-point
  // mode is unchanged.
  uint32_t saved = FpuGetControl();
  FpuSetControl((saved & ~kFpuPrecisionRounding) | kFpu64Nearest);
  int32_t d = kProbeStartDivisor, s = 0;
  HDC wdc = GetDC(window);
  HDC mem = wdc ? CreateCompatibleDC(wdc) : nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 64;
  bi.bmiHeader.biHeight = 8;  // bottom-up
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = mem ? CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (dib && bits) {
    HGDIOBJ oldBitmap = SelectObject(mem, dib);
    const FontRow probe = kFontRows[0];
    // Looks for the divisor at which the square gets wider than 7 lit pixels; a smaller divisor
    // makes a larger glyph. If 37 already lights 7 or more, 37 is the answer. Otherwise the
    // divisor falls by one each round: if 36 lights 7 and 35 lights 8, d has already moved to 34
    // and is put back to 35.
    for (;;) {
      std::memset(bits, 0, 64 * 8 * 4);
      LOGFONTA lf = MakeFont(probe, MulDiv(8, GetDeviceCaps(mem, ASPECTX), d));
      HFONT f = CreateFontIndirectA(&lf);
      HGDIOBJ oldFont = SelectObject(mem, f);
      SetBkMode(mem, TRANSPARENT);
      SetTextColor(mem, RGB(255, 255, 255));
      TextOutA(mem, 0, 0, kProbeSquare, 2);
      // GDI may hold drawing calls in a batch, so they have to be flushed before the bitmap's
      // memory is read directly.
      GdiFlush();
      SelectObject(mem, oldFont);
      DeleteObject(f);
      const uint32_t* row = static_cast<const uint32_t*>(bits) + 4 * 64;  // fifth stored row
      int32_t c = 0;
      for (int i = 0; i < 64; i++) c += row[i] != 0;
      // The direction is fixed by the first round that misses the target and is kept afterwards,
      // so the search cannot swing back and forth.
      if (s == 0) s = c < kProbeLitPixels ? -1 : c > kProbeLitPixels ? 1 : 0;
      d += s;
      // Stops before 0 is used as a divisor; a d of 0 then gives kProbeNoDivisor as the result.
      if (s == -1 && d == 0) break;
      if (c > kProbeLitPixels) {
        d -= s;
        break;
      }
      if (s == 0) break;
    }
    // The bitmap must leave the DC here for the DeleteObject below to work.
    SelectObject(mem, oldBitmap);
  } else {
    d = kProbeStartDivisor;
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  if (wdc) ReleaseDC(window, wdc);
  int32_t result = kProbeNoDivisor;
  if (d != 0) {
    DWORD v = GetVersion();
    double k = (v >> 24 & 15) == 0 && (v >> 8 & 15) != 0 ? 1.556 : 1.445;
    // The product is cut to an integer: a divisor of 35 gives 50 with 1.445 and 54 with 1.556.
    result = static_cast<int32_t>(d * k);
  }
  FpuSetControl(saved);
  return result;
}

void WinSetupFonts(HDC dc) {
  // The scale divides the font height, so a larger one means smaller text. With an ASPECTXY of 51
  // and a scale of 53, 8 points give 408 / 53, which MulDiv rounds to 8.
  int32_t scale = WinFontScale > 0 ? WinFontScale : kProbeNoDivisor;
  for (int i = 0; i < 4; i++)
    WinFonts[i] = MakeFont(kFontRows[i], MulDiv(kFontRows[i].Points, GetDeviceCaps(dc, ASPECTXY), scale));
}

// ---- state and boot ----

namespace {

void KeyClose() {
  // Posted, not sent: the key handler returns before WM_CLOSE begins the shutdown. An engine
  // started through the library ignores the key.
  if (MainWindow && !StartedViaDll) PostMessageA(MainWindow, WM_CLOSE, 0, 0);
}
void KeyStatusToggle() { StatusShow(-1); }
// Draw 0 with force 1 just invalidates the three number fields; the following WM_PAINT draws them.
void KeySongNumber() { WinPaintSongNumber(nullptr, MainWindow, 0, 1); }
uint8_t* KeyMailbox() { return MboxView; }
uint8_t KeyInstanceId() { return InstanceId; }
void KeyRefresh() { WinRefresh(timeGetTime()); }

}  // namespace

void WinResetState() {
  // The initialiser goes by position, so its order must follow the fields of WinKeyHost.
  WinKeys = WinKeyHost{KeyClose, KeyStatusToggle, WinInvalidateTime, StatusInvalidateVolume, KeySongNumber,
                       KeyMailbox, KeyInstanceId, KeyRefresh};
  WinFrameImage = nullptr;
  WinPictureName = "";
  WinClientWidth = kNoPictureWidth;
  WinClientHeight = kNoPictureHeight;
  WinTimeColour = 0;
  // The first refresh then finds each character changed and draws the whole time.
  std::memcpy(WinLastTime, kUnsetTime, sizeof kUnsetTime);
  WinLastLength = 0;
  WinWindowTextSet = false;
  WinTotalShown = false;
  WinLoopMarkState = 0;
  WinFadeBlinkMs = 0;
  WinFadePhase = 0;
  WinVolumeShown = false;
  WinSongLast = -1;
  WinKeysResetVolume();
  WinDrawnSelected = WinDrawnPlaying = WinDrawnLast = -1;
  WinActive = true;
}

// A reload with a new song: the window text is set again, the total shown afresh, and the NSF song
// numbers start from the new song's (none selected, every field redrawn).
void WinResetSongDisplay() {
  WinWindowTextSet = false;
  WinTotalShown = false;
  WinSongSelected = -2;
  WinDrawnSelected = WinDrawnPlaying = WinDrawnLast = -1;
  // With the selection at -2, WinPaintSongNumber no longer fetches the playing song itself, as it
  // does for -1, so the number is read here.
  const int32_t info = SongNumberWord();
  if (info >= 0) {
    WinSongPlaying = info & 0xFFFF;
    WinSongLast = info >> 16 & 0xFFFF;
  }
}

void WinChoosePicture(const char* name) {
  BmpInfo info;
  // This call just asks for the size; WinSetUp loads the pixels once an image of that size exists.
  if (WinLoadBmp(nullptr, name, &info)) {
    if (info.FileSize != 0) {
      WinClientWidth = info.Width;
      WinClientHeight = info.Height;
    }
    // The pointer is kept, not the text, so the name must stay valid until WinSetUp has used it.
    WinPictureName = name;
    return;
  }
  WinClientWidth = kNoPictureWidth;
  WinClientHeight = kNoPictureHeight;
  WinPictureName = "";
}

void WinSetUp(HWND window) {
  WinFrameImage = DibPoolNew(WinClientWidth, WinClientHeight);
  // If this also fails the image stays null, and painting goes on without a background.
  if (!WinFrameImage) WinFrameImage = DibPoolNew(kNoPictureWidth, kNoPictureHeight);
  if (WinFrameImage && WinPictureName[0]) WinLoadBmp(WinFrameImage, WinPictureName, nullptr);
  if (window) {
    // A scale that is already set is kept; 0 asks for the probe, and its result stays in
    // WinFontScale for later calls.
    if (WinFontScale == 0) WinFontScale = WinProbeScale(window);
    if (HDC dc = GetDC(window)) {
      WinSetupFonts(dc);
      ReleaseDC(window, dc);
    }
  }
  // Markers and fonts must be ready by now, because WinPaint uses both.
  WinResetMarkers();
  WinPaint();
  if (WinPos.StatusShown) StatusShow(-1);
  WinPos.MainShown = 1;
}

// The display side of the markers' reset: the A-B range and the marks' states. The key commands'
// own markers join it with them.
void WinResetMarkers() {
  ABStartMs = ABEndMs = 0;
  AbRepeatActive = 0;
  WinLoopMarkState = 0;
  WinFadeBlinkMs = 0;
  WinFadePhase = 0;
  WinDrawnSelected = -1;
  WinDrawnPlaying = -1;
  // The last song comes from a 16-bit field and cannot be -2, so the next WinPaintSongNumber sees
  // a difference and does not return early.
  WinDrawnLast = -2;
  WinKeysResetMarkers();
}

void WinClearMarkerWords() {}

// ---- positions ----

void WinLoadPositions(HWND window) {
  // The defaults go in before the file is read, so without a file the main window is shown and the
  // status window is not.
  WinPos.StatusShown = 0;
  WinPos.MainShown = 1;
  char path[sizeof HostPath + 16];
  if (WinPosFilePath(path, sizeof path)) WinPosReadFile(path, &WinPos);
  if (window) SetWindowPos(window, nullptr, WinPos.MainLeft, WinPos.MainTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

int WinMailboxWindow(int32_t which, int32_t show, int32_t x, int32_t y, int32_t* shown, int32_t* left,
                     int32_t* top) {
  if (which == 2) return StatusMailboxWindow(show, x, y, shown, left, top);
  if (which != 1 || !MainWindow) return 0;
  // A show of -1 changes nothing and just reports the stored state.
  if (show != -1) {
    WinPos.MainShown = show != 0;
    // Hiding keeps the stored rectangle, so the answer still names the place where the window last
    // was.
    if (show == 0) {
      ShowWindow(MainWindow, SW_HIDE);
    } else {
      SetWindowPos(MainWindow, HWND_NOTOPMOST, x, y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      // The rectangle is read back because the system may place the window differently from what
      // was asked.
      RECT r;
      if (GetWindowRect(MainWindow, &r)) {
        WinPos.MainLeft = r.left;
        WinPos.MainTop = r.top;
        WinPos.MainRight = r.right;
        WinPos.MainBottom = r.bottom;
      }
    }
  }
  *shown = WinPos.MainShown ? 1 : 0;
  *left = WinPos.MainLeft;
  *top = WinPos.MainTop;
  return 1;
}

void WinSavePositions(HWND window) {
  StatusGetRect(&WinPos);
  RECT r;
  // If the rectangle cannot be read, the values already in WinPos are written instead.
  if (window && GetWindowRect(window, &r)) {
    WinPos.MainLeft = r.left;
    WinPos.MainTop = r.top;
    WinPos.MainRight = r.right;
    WinPos.MainBottom = r.bottom;
  }
  char path[sizeof HostPath + 16];
  if (WinPosFilePath(path, sizeof path)) WinPosWriteFile(path, &WinPos);
}

// ---- painting ----

void WinInvalidateTime() {
  // The total's field, matching the text that WinPaintTime places at x - 64 and y - 24: in a 243 x
  // 121 window it spans 115 to 179 and 97 to 107.
  Invalidate(WinClientWidth - 128, WinClientHeight - 24, WinClientWidth - 64, WinClientHeight - 14);
}

void WinPaintTime(HDC dc) {
  const int32_t w = WinClientWidth, h = WinClientHeight;
  SongShown song = SongFactsShown();
  if (song.HasLoop) {
    bool passed = song.LoopTime != -1 && SongWork && SongWork->SongTime >= song.LoopTime;
    PutText(dc, 0, WinLoopMarkColour(WinTimeColour, passed), w - 144, h - 24, kLoopMark, 2);
  }
  int64_t t = WinTotalTime(song.Length);
  uint32_t colour = WinTimeColour;
  if (AbRepeatActive) {
    // Times are formatted in units of 100 microseconds, ten to a millisecond: an end at 90,000 ms
    // becomes 900,000.
    t = static_cast<int64_t>(ABEndMs) * 10;
    colour = kAbTotalColour;
  }
  char text[kWinTimeChars + 1];
  WinFormatTime(t, w - 64, h, dc, colour, 0, text, 1);
  // The first total other than 0 asks for one more paint, over a fresh frame. Without the flag
  // each paint would request another, and painting would not come to rest.
  if (t != 0 && !WinTotalShown) {
    WinInvalidateTime();
    WinTotalShown = true;
  }
}

void WinPaintSongNumber(HDC dc, HWND window, int draw, int force) {
  int32_t info = SongNumberWord();
  if (info < 0 || !window) return;
  const int32_t last = info >> 16 & 0xFFFF;
  // -1 marks a playing song not yet read from the player; after this the key commands keep the
  // number.
  if (WinSongSelected == -1) {
    WinSongSelected = -2;
    WinSongPlaying = info & 0xFFFF;
  }
  WinSongLast = last;
  if (!force && !draw && WinSongSelected == WinDrawnSelected && WinSongPlaying == WinDrawnPlaying &&
      WinSongLast == WinDrawnLast)
    return;
  const int32_t x0 = WinClientWidth - 42, y = 4;
  // Without draw, the changed fields are just invalidated. The slash at x0 + 24 is left out
  // because it stays the same.
  if (!draw) {
    if (force || WinSongSelected != WinDrawnSelected) Invalidate(x0, y, x0 + 12, 14);
    if (force || WinSongPlaying != WinDrawnPlaying) Invalidate(x0 + 12, y, x0 + 24, 14);
    if (force || WinSongLast != WinDrawnLast) Invalidate(x0 + 30, y, x0 + 42, 14);
  } else {
    HDC own = dc ? nullptr : GetDC(window);
    HDC d = dc ? dc : own;
    char field[2];
    // With nothing selected the field is drawn blank, and the selection then takes the playing
    // song's number. Releasing Ctrl without an arrow key therefore finds both equal and switches
    // nothing.
    if (WinSongSelected == -2) {
      PutText(d, 0, WinTimeColour, x0, y, "  ", 2);
      WinSongSelected = WinSongPlaying;
    } else {
      PutHex2(field, WinSongSelected);
      PutText(d, 0, WinTimeColour, x0, y, field, 2);
    }
    uint32_t colour = WinSongNumberColour(WinTimeColour);
    PutHex2(field, WinSongPlaying);
    PutText(d, 0, colour, x0 + 12, y, field, 2);
    PutText(d, 0, colour, x0 + 24, y, "/", 1);
    PutHex2(field, WinSongLast);
    PutText(d, 0, colour, x0 + 30, y, field, 2);
    // A DC passed in belongs to the caller; just the one fetched here is released.
    if (own) ReleaseDC(window, own);
  }
  // Recorded after invalidating as well as after drawing, so a repeated call with the same numbers
  // returns early.
  WinDrawnSelected = WinSongSelected;
  WinDrawnPlaying = WinSongPlaying;
  WinDrawnLast = WinSongLast;
}

void WinPaint() {
  if (DisplaySuspended || !MainWindow) return;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(MainWindow, &ps);
  if (!dc) return;
  // The frame goes down first because all text is drawn transparently and would otherwise pile up
  // on the old text.
  if (WinFrameImage)
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(WinClientWidth), static_cast<DWORD>(WinClientHeight), 0, 0, 0,
                      static_cast<UINT>(WinFrameImage->Info.Height), WinFrameImage->Pixels,
                      reinterpret_cast<const BITMAPINFO*>(&WinFrameImage->Info), DIB_RGB_COLORS);
  // A paint over the play time clears it: the next refresh draws all of it again.
  RECT field{WinClientWidth - 64, WinClientHeight - 24, WinClientWidth, WinClientHeight - 14}, both;
  if (IntersectRect(&both, &field, &ps.rcPaint)) std::memcpy(WinLastTime, kUnsetTime, sizeof kUnsetTime);
  SetWindowTextOnce();
  PaintTitle(dc);
  WinPaintTime(dc);
  WinPaintSongNumber(dc, MainWindow, 1, 0);
  EndPaint(MainWindow, &ps);
}

void WinPaintIndicators(HWND window, HDC dc, uint32_t now) {
  const int32_t w = WinClientWidth, h = WinClientHeight;
  const SongWorkHead* snap = SeqStatusSelectSnapshot();
  SongShown song = SongFactsShown();
  bool passed = song.LoopTime != -1 && snap->SongTime >= song.LoopTime;
  // The state flips together with the invalidation, so each change costs one repaint. It flips
  // back when the song is before the loop point again, as after a seek backwards.
  if ((WinLoopMarkState == 0 && song.HasLoop && passed) || (WinLoopMarkState == 1 && !passed)) {
    Invalidate(w - 144, h - 24, w - 128, h - 16);
    WinLoopMarkState ^= 1;
  }
  if (snap->FadeRate != 0) {
    // The unsigned difference stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 100
    // is 116.
    if (now - WinFadeBlinkMs >= kFadeBlinkMs) {
      // The old mark is wiped first, since transparent text in the other colour would leave its
      // edges behind.
      RestoreFrame(dc, w - 160, h - 24, w - 144, h - 14);
      PutText(dc, 0, WinFadeMarkColour(WinTimeColour, WinFadePhase), w - 160, h - 24, kFadeMark, 2);
      WinFadePhase ^= 1;
      // 0 stands for no blinking, so a clock reading of 0 is stored as 1 and the mark is still
      // removed when the fade ends.
      WinFadeBlinkMs = now ? now : 1;
    }
  } else if (WinFadeBlinkMs) {
    Invalidate(w - 160, h - 24, w - 128, h - 16);
    WinFadeBlinkMs = 0;
  }
  if (song.Length / 1000 != WinLastLength) {
    WinLastLength = song.Length / 1000;
    // The new total is drawn at once over the old digits; the invalidation then brings a paint on
    // a clean background.
    WinPaintTime(dc);
    WinInvalidateTime();
  }
  // The volume appears here just while the status window is hidden. When that window comes up, the
  // field is wiped once.
  if (!WinPos.StatusShown) {
    StatusDrawVolume(dc, window, 1, w - 40, h - 12);
    WinVolumeShown = true;
  } else if (WinVolumeShown) {
    Invalidate(w - 40, h - 12, w - 4, h - 4);
    WinVolumeShown = false;
  }
}

// The play time, by its digit diff: the characters from the first changed one get the frame image
// back and are drawn anew. (Drawn over themselves, smoothed glyphs would thicken; and a paint that
// clears the field makes the next refresh draw all of it.)
void WinRefresh(uint32_t now) {
  const SongWorkHead* snap = SeqStatusSelectSnapshot();
  // The audible time in units of 100 microseconds: a SongTime of 50,000,000 with a 100 ms buffer
  // gives 49,000, or 4.9 seconds.
  int64_t t = (snap->SongTime - static_cast<int64_t>(BufferMs) * 10000) / 1000;
  if (DisplaySuspended || !MainWindow) return;
  HDC dc = GetDC(MainWindow);
  if (!dc) return;
  char text[kWinTimeChars + 1];
  WinRect field = WinFormatTime(t, WinClientWidth, WinClientHeight, dc, kPlayTimeColour, 0, text, 0);
  WinRect changed = WinRefreshRect(WinLastTime, text, WinClientWidth, WinClientHeight);
  // A left edge beyond the right one means that no character changed.
  if (changed.Left <= changed.Right) {
    int32_t first = 0;
    while (first < kWinTimeChars && WinLastTime[first] == text[first]) first++;
    HFONT f = WinCreateFont(0);
    HGDIOBJ old = SelectObject(dc, f);
    SIZE lead{};
    // The width of the unchanged start gives the x of the first new character, so the font has to
    // be selected before measuring.
    GetTextExtentPoint32A(dc, text, first, &lead);
    int32_t x = field.Left + lead.cx;
    RestoreFrame(dc, first == 0 ? field.Left : x, field.Top, field.Right, field.Bottom);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kPlayTimeColour);
    TextOutA(dc, x, field.Top, text + first, kWinTimeChars - first);
    SelectObject(dc, old);
    DeleteObject(f);
  }
  std::memcpy(WinLastTime, text, sizeof text);
  WinPaintIndicators(MainWindow, dc, now);
  ReleaseDC(MainWindow, dc);
}

// ---- the window procedure ----

namespace {

void KeepMainRect(HWND window) {
  RECT r;
  if (!GetWindowRect(window, &r)) return;
  WinPos.MainLeft = r.left;
  WinPos.MainTop = r.top;
  WinPos.MainRight = r.right;
  WinPos.MainBottom = r.bottom;
  // Each axis keeps its last value above 0 by itself; WM_ACTIVATEAPP uses the pair to bring the
  // window back.
  if (r.left > 0) WinPos.LastPositiveLeft = r.left;
  if (r.top > 0) WinPos.LastPositiveTop = r.top;
}

LRESULT PowerBroadcast(WPARAM wparam) {
  switch (wparam) {
    case 0: case 1: return kQueryDeny;  // query suspend, query standby: refused
    case 4: case 5: return 0;           // suspend and standby notices
    default: return 1;
  }
}

}  // namespace

LRESULT CALLBACK WinProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Until MainWindow is set, messages get default handling, so an early WM_MOVE cannot replace the
  // stored position.
  if (!MainWindow) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_MOVE:
      KeepMainRect(window);
      return 0;
    case WM_PAINT:
      // When WinPaint returns early, the DefWindowProcA call at the end validates the area;
      // otherwise WM_PAINT would keep arriving.
      WinPaint();
      break;
    case WM_CLOSE:
      // The request is dropped, not put off: closing has to be asked for again after the
      // take-over.
      if (!WinCloseAllowed) return 1;
      SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
      SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
      // The positions are saved while both windows still exist. SendMessageA then waits until the
      // status window has handled its close, and the host is shut down after that.
      WinSavePositions(window);
      if (StatusWindow) SendMessageA(StatusWindow, WM_CLOSE, 0, 0);
      HostShutdown(1);
      // When the engine was started through the library, the process belongs to the program that
      // loaded it and must go on running.
      if (!StartedViaDll) ExitProcess(0);
      return 1;
    case WM_ACTIVATEAPP:
      if (wparam) {
        RECT r;
        // A minimised window sits at negative coordinates such as -32000. If the application
        // becomes active again with both edges negative, the window is moved to its last positive
        // position.
        if (GetWindowRect(window, &r) && r.left < 0 && r.top < 0 && !WinActive)
          SetWindowPos(window, nullptr, WinPos.LastPositiveLeft, WinPos.LastPositiveTop, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        WinActive = true;
      } else {
        WinActive = false;
      }
      // Runs after a possible move, so the stored rectangle is the new one.
      KeepMainRect(window);
      return 0;
    case WM_POWER:
      if (wparam == 1) return -1;          // suspend request: refused
      if (wparam == 2 || wparam == 3) return 0;
      return PowerBroadcast(wparam);
    case WM_POWERBROADCAST:
      return PowerBroadcast(wparam);
    case WM_KEYDOWN:
      WinKeyDown(static_cast<int32_t>(wparam));
      break;
    case WM_KEYUP:
      WinKeyUp(static_cast<int32_t>(wparam));
      break;
    case WM_LBUTTONDOWN:
      StatusShow(-1);
      break;
    case WM_RBUTTONDOWN:
      if (!StartedViaDll) PostMessageA(window, WM_CLOSE, 0, 0);
      break;
    case WM_DROPFILES: {
      // The window takes no drops: the drop is finished and nothing is loaded.
      auto drop = reinterpret_cast<HDROP>(wparam);
      if (drop) {
        DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        DragFinish(drop);
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}
