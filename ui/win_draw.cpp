// The main window's layout arithmetic (see win_draw.h).
#include "ui/win_draw.h"

#include <cstdlib>
#include <cstring>

namespace {

// Computes text, line breaks, colours and rectangles from plain values, without touching a window.
// Title text is measured through the caller's callback and split into a list of lines that point
// into the caller's string. Two sums over the title's bytes choose its colours, the time colour
// follows from the first, and the mark colours are mixed from a time colour passed in.
constexpr int32_t kListGrowth = 16;  // lines added whenever the list is full
constexpr int32_t kColourStep = 15;  // a component of a set bit in the colour table

bool IsSjisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Bytes of the character at t, within the r bytes left.
int32_t CharBytes(const char* t, int32_t r) {
  // A lead byte with nothing after it counts as one byte, so a step never passes the end.
  return IsSjisLead(static_cast<uint8_t>(*t)) && r >= 2 ? 2 : 1;
}

// Component 0 reads the highest of three bits: entry 6 (binary 110) gives 15, 15, 0.
int32_t TableComponent(int32_t entry, int32_t component) { return entry >> (2 - component) & 1 ? kColourStep : 0; }

}  // namespace

WinRect WinFormatTimeText(int64_t t, int32_t x, int32_t y, char out[kWinTimeChars + 1]) {
  if (t < 0) t = 0;
  // Keeps the hour to a single digit.
  t %= kWinTimeWrap;
  // These are running totals, not remainders, hence the % 60 and % 100 below. For 37234500 they
  // are 372345, 3723, 62 and 1, shown as 1:02:03.45.
  int64_t cs = t / 100, s = cs / 100, m = s / 60, h = m / 60;
  const char text[kWinTimeChars + 1] = {
      static_cast<char>('0' + h),           ':',
      static_cast<char>('0' + m % 60 / 10), static_cast<char>('0' + m % 10),
      ':',                                   static_cast<char>('0' + s % 60 / 10),
      static_cast<char>('0' + s % 10),       '.',
      static_cast<char>('0' + cs % 100 / 10), static_cast<char>('0' + cs % 10),
      0};
  std::memcpy(out, text, sizeof text);
  return WinRect{x - 64, y - 24, x, y - 14};
}

int64_t WinTotalTime(int64_t length) {
  int64_t t = length / 1000;
  // Without the limit, exactly ten hours would wrap to 0:00:00.00 in WinFormatTimeText.
  return t > kWinTotalMax ? kWinTotalMax : t;
}

// Walks from the start, because a trail byte can look like a lead byte when seen alone. A pair cut
// by length makes the walk overshoot: a lead byte at 4 with length 5 steps to 6, and the result is
// 0.
int WinSjisBoundary(const char* text, int32_t length) {
  int32_t at = 0;
  while (at < length) at += IsSjisLead(static_cast<uint8_t>(text[at])) ? 2 : 1;
  return at == length ? 1 : 0;
}

WinLineList* WinWrapText(WinExtentFn extent, void* context, const char* text, int32_t width) {
  int32_t capacity = kListGrowth;
  // WinLineList already holds one WinLine, hence capacity - 1.
  auto* list = static_cast<WinLineList*>(std::malloc(sizeof(WinLineList) + (capacity - 1) * sizeof(WinLine)));
  if (!list) return nullptr;
  list->Count = 0;
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  // The longest prefix that is narrower than the width: where a full line will end about.
  int32_t fit = length;
  while (fit > 0 && extent(context, text, fit) >= width) fit--;
  for (int32_t at = 0; at < length;) {
    // Lines are not copied, so text must outlive the list.
    const char* start = text + at;
    int32_t r = length - at;
    // The estimate saves measuring from nothing. The line grows while narrower than width, then
    // shrinks only while wider, so one of exactly that width is kept.
    int32_t n = r < fit ? r : fit;
    while (n < r && extent(context, start, n) < width) n++;
    while (n > 0 && extent(context, start, n) > width) n--;
    // Gives the lead byte of a split pair to the next line.
    if (!WinSjisBoundary(start, n)) n--;
    // A line too narrow for any character still takes one, so that the walk moves on.
    if (n <= 0) n = CharBytes(start, r);
    if (list->Count == capacity) {
      auto* grown = static_cast<WinLineList*>(
          std::realloc(list, sizeof(WinLineList) + (capacity + kListGrowth - 1) * sizeof(WinLine)));
      // A failed realloc leaves the old block valid, so the lines found so far are returned.
      if (!grown) return list;
      list = grown;
      capacity += kListGrowth;
    }
    list->Line[list->Count++] = WinLine{start, n};
    at += n;
  }
  return list;
}

int32_t WinTitleTop(int32_t height, int32_t lines) {
  static constexpr int32_t kOffset[] = {16, 8, 4, -4, -16};
  int32_t top = height / 2 - height / 4;
  // Height 240 with three lines gives 60 + 4 = 64; counts outside 1 to 5 give 40.
  return top + (lines >= 1 && lines <= 5 ? kOffset[lines - 1] : -20);
}

// The low three bits of each sum pick the entry. For "AB" both ranges cover the whole title: 65 +
// 66 = 131, entry 3, components 0, 15, 15.
WinTitleColours WinTitleColoursOf(const char* title, size_t length) {
  int32_t a = 0, b = 0;
  for (size_t i = 0; i < 4 && i < length; i++) a += static_cast<signed char>(title[i]);
  for (size_t i = length > 8 ? length - 8 : 0; i < length; i++) b += static_cast<signed char>(title[i]);
  WinTitleColours c{};
  for (int32_t k = 0; k < 3; k++) {
    c.A[k] = TableComponent(a & 7, k);
    c.B[k] = TableComponent(b & 7, k);
  }
  return c;
}

uint32_t WinTimeColourOf(const WinTitleColours& c) {
  return WinRgb(255 - c.A[0], 255 - c.A[1], 255 - c.A[2]);
}

uint32_t WinTitleLineColour(const WinTitleColours& c, int32_t k) {
  int32_t v[3];
  for (int32_t i = 0; i < 3; i++) v[i] = 255 - 24 * k - c.A[i] - k * (c.B[i] / 2);
  return WinRgb(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]));
}

uint32_t WinLoopMarkColour(uint32_t t, bool passed) {
  uint32_t r = WinRed(t), g = WinGreen(t), b = WinBlue(t);
  // From white, a passed mark is 230, 255, 255 and one still ahead is 170, 170, 170.
  return passed ? WinRgb(r - r / 10, b, g) : WinRgb(r - g / 3, g - b / 3, b - r / 3);
}

uint32_t WinFadeMarkColour(uint32_t t, int32_t phase) {
  uint32_t r = WinRed(t), g = WinGreen(t), b = WinBlue(t);
  return phase ? WinRgb(r - g / 3, g - b / 3, b - r / 3) : WinRgb(b, g, r - r / 3);
}

uint32_t WinSongNumberColour(uint32_t t) {
  uint32_t r = WinRed(t), g = WinGreen(t), b = WinBlue(t);
  return WinRgb(r - g / 2, g - b / 2, b - r / 2);
}

WinRect WinRefreshRect(const char* before, const char* after, int32_t width, int32_t height) {
  // Both texts need kWinTimeChars characters. If the first change is at index 8 and width is 320,
  // Left is 320 - 16 - 2 = 302.
  for (int32_t i = 0; i < kWinTimeChars; i++)
    if (before[i] != after[i]) return WinRect{width - kWinDigitPixels * (kWinTimeChars - i) - 2, height - 24, width, height - 14};
  return WinRect{1, 0, 0, 0};
}
