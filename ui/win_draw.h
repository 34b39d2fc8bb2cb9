// The main window's layout arithmetic, platform-free: the time text, the Shift-JIS-aware title
// wrap (with the text measure handed in), the title and mark colours and the rectangles that a
// refresh invalidates. Colours are 0x00BBGGRR words, the layout of the system's COLORREF.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kWinTimeChars = 10;               // H:MM:SS.CC
constexpr int64_t kWinTimeWrap = 360000000;     // 10 hours in 0.1 ms
constexpr int64_t kWinTotalMax = kWinTimeWrap - 1;
constexpr int32_t kWinDigitPixels = 8;          // time digits are 8 pixels apart
constexpr int32_t kWinTitleLineStep = 16;       // title lines are 16 pixels apart
constexpr int32_t kWinTitleLeft = 8;

inline uint32_t WinRgb(uint32_t r, uint32_t g, uint32_t b) {
  return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}
inline uint32_t WinRed(uint32_t c) { return c & 0xFF; }
inline uint32_t WinGreen(uint32_t c) { return c >> 8 & 0xFF; }
inline uint32_t WinBlue(uint32_t c) { return c >> 16 & 0xFF; }

struct WinRect {
  int32_t Left, Top, Right, Bottom;
};

// H:MM:SS.CC of a time in 0.1 ms (negative counts as 0; the display wraps after 10 hours), with
// its NUL. The text sits in the rectangle returned for the anchor (x, y): (x - 64, y - 24, x, y - 14).
WinRect WinFormatTimeText(int64_t t, int32_t x, int32_t y, char out[kWinTimeChars + 1]);

// The total field's time in 0.1 ms for a song length in 100 ns: held at 9:59:59.99 beyond 10 hours.
int64_t WinTotalTime(int64_t length);

// 1 when the first length bytes of text end on a character boundary: lead bytes 0x81-0x9F and
// 0xE0-0xFC take the next byte with them.
int WinSjisBoundary(const char* text, int32_t length);

// Pixel width of the first bytes of a text, as the window's font draws it.
using WinExtentFn = int32_t (*)(void* context, const char* text, int32_t bytes);
struct WinLine {
  const char* Start;
  int32_t Length;
};
struct WinLineList {
  int32_t Count;
  WinLine Line[1];  // Count of them
};
// Breaks text into lines narrower than width (each at least one character, a double-byte pair
// whole, so that the walk always ends). The list is allocated with malloc: the caller frees it;
// null only when no list could be allocated.
WinLineList* WinWrapText(WinExtentFn extent, void* context, const char* text, int32_t width);

// Top of the first title line for a client height and a line count.
int32_t WinTitleTop(int32_t height, int32_t lines);

// The title's colour indexes into the 8-entry table (component i of entry e: 15 when bit 2 - i of
// e is set) and what follows from them.
struct WinTitleColours {
  int32_t A[3], B[3];  // red, green, blue components of entries A and B
};
WinTitleColours WinTitleColoursOf(const char* title, size_t length);
uint32_t WinTimeColourOf(const WinTitleColours& c);
uint32_t WinTitleLineColour(const WinTitleColours& c, int32_t line);

// The marks' colours, derived from the time colour.
uint32_t WinLoopMarkColour(uint32_t timeColour, bool passed);
uint32_t WinFadeMarkColour(uint32_t timeColour, int32_t phase);
uint32_t WinSongNumberColour(uint32_t timeColour);

// The play-time rectangle a refresh invalidates: from the first changed character to the right
// edge; Left > Right (empty) when nothing changed.
WinRect WinRefreshRect(const char* before, const char* after, int32_t width, int32_t height);
