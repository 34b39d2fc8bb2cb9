// The main window's layout arithmetic: time texts, the Shift-JIS boundary, the title wrap with a
// stand-in text measure, the title top, the title and mark colours and the refresh rectangle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/win_draw.h"

namespace {

std::string TimeText(int64_t t) {
  char out[kWinTimeChars + 1];
  WinFormatTimeText(t, 0, 0, out);
  return out;
}

TEST(WinFormatTime, TextsWrapAndTotals) {
  struct Case {
    int64_t t;  // 0.1 ms
    const char* text;
  } cases[] = {
      {0, "0:00:00.00"},
      {-1, "0:00:00.00"},                      // less than the buffer played
      {-360000000LL * 3, "0:00:00.00"},
      {1234567, "0:02:03.45"},                 // the tenths of a ms are dropped
      {35999999, "0:59:59.99"},
      {36000000, "1:00:00.00"},
      {kWinTimeWrap - 1, "9:59:59.99"},
      {kWinTimeWrap, "0:00:00.00"},            // the display wraps after 10 hours
      {kWinTimeWrap + 10000, "0:00:01.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeText(c.t), c.text) << c.t;
  char out[kWinTimeChars + 1];
  WinRect r = WinFormatTimeText(0, 243, 121, out);
  EXPECT_EQ(r.Left, 179);
  EXPECT_EQ(r.Top, 97);
  EXPECT_EQ(r.Right, 243);
  EXPECT_EQ(r.Bottom, 107);
  // Totals (song lengths in 100 ns) longer than 10 hours stay at the last time the display has.
  EXPECT_EQ(TimeText(WinTotalTime(36000000000LL * 11)), "9:59:59.99");
  EXPECT_EQ(TimeText(WinTotalTime(1830000000LL)), "0:03:03.00");
}

TEST(WinSjisBoundary, LeadBytesTakeTheirTrail) {
  struct Case {
    const char* text;
    int32_t length;
    int expected;
  } cases[] = {
      {"abc", 0, 1},
      {"abc", 2, 1},
      {"\x83\x65x", 1, 0},       // inside the pair
      {"\x83\x65x", 2, 1},
      {"x\x83\x65", 2, 0},
      {"\xE0\x40\x9F\x40", 3, 0},
      {"\xE0\x40\x9F\x40", 4, 1},
      {"\x80\x81\x40", 1, 1},     // 0x80 is a single byte
      {"\x80\x81\x40", 2, 0},
      {"\xA0\xDF\xFD", 3, 1},     // half-width kana and 0xFD are single bytes
      {"\xFC\x40", 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(WinSjisBoundary(c.text, c.length), c.expected) << c.text << " " << c.length;
}

// Every byte is 6 pixels wide.
int32_t SixPixels(void*, const char*, int32_t bytes) { return 6 * bytes; }

std::vector<std::string> Wrap(const char* text, int32_t width) {
  WinLineList* list = WinWrapText(SixPixels, nullptr, text, width);
  std::vector<std::string> lines;
  if (!list) return lines;
  for (int32_t i = 0; i < list->Count; i++) lines.emplace_back(list->Line[i].Start, list->Line[i].Length);
  std::free(list);
  return lines;
}

TEST(WinWrapText, LinesFitAndPairsStayWhole) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* text;
    int32_t width;
    Lines lines;
  } cases[] = {
      {"short", 200, {"short"}},
      {"abcdefghij", 36, {"abcdef", "ghij"}},                  // 36 pixels take 6 bytes
      {"abcdefghij", 35, {"abcde", "fghij"}},
      // a line of 5 bytes would end inside the third pair: it ends before it
      {"a\x83\x65\x83\x58\x83\x67", 30, {"a\x83\x65\x83\x58", "\x83\x67"}},
      {"\x83\x65\x83\x58\x83\x67", 30, {"\x83\x65\x83\x58", "\x83\x67"}},
      // too narrow for any character: each line takes one, a pair whole
      {"ab\x83\x65", 0, {"a", "b", "\x83\x65"}},
      {"ab\x83\x65", -8, {"a", "b", "\x83\x65"}},
      {"ab\x83\x65", 1, {"a", "b", "\x83\x65"}},
      {"a\x83", 0, {"a", "\x83"}},                            // a lead byte without its trail
      {"", 100, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Wrap(c.text, c.width), c.lines) << c.text << " at " << c.width;
}

TEST(WinWrapText, LongTitlesGrowTheList) {
  std::string text(400, 'x');
  std::vector<std::string> lines = Wrap(text.c_str(), 12);
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& l : lines) EXPECT_EQ(l, "xx");
}

TEST(WinTitleTop, ByLineCount) {
  // h / 2 - h / 4 with quotients rounded down: 60 - 30 for 121 pixels
  struct Case {
    int32_t lines, top;
  } cases[] = {{1, 46}, {2, 38}, {3, 34}, {4, 26}, {5, 14}, {6, 10}, {9, 10}};
  for (const Case& c : cases) EXPECT_EQ(WinTitleTop(121, c.lines), c.top) << c.lines;
  EXPECT_EQ(WinTitleTop(150, 1), 75 - 37 + 16);
}

TEST(WinTitleColours, FromTheTitlesBytes) {
  struct Case {
    const char* title;
    uint32_t time;    // WinTimeColour
    uint32_t line0, line1, line10;
  } cases[] = {
      // first four bytes sum to 448 (entry 0), the last eight to 803 (entry 3: green and blue)
      {"test song", 0xFFFFFF, 0xFFFFFF, WinRgb(231, 224, 224), WinRgb(15, 0xC9, 0xC9)},
      // bytes count as signed: 0x83 0x65 0x83 0x58 sum to -61, entry 3
      {"\x83\x65\x83\x58", WinRgb(255, 240, 240), WinRgb(255, 240, 240), WinRgb(231, 209, 209),
       WinRgb(15, 0xBA, 0xBA)},
      // a title shorter than four bytes: 'A' + 'B' = 131, entry 3 for both
      {"AB", WinRgb(255, 240, 240), WinRgb(255, 240, 240), WinRgb(231, 209, 209), WinRgb(15, 0xBA, 0xBA)},
      // "abcd": 394, entry 2 (green); "abcd" last bytes the same
      {"abcd", WinRgb(255, 240, 255), WinRgb(255, 240, 255), WinRgb(231, 209, 231), WinRgb(15, 0xBA, 15)},
  };
  for (const Case& c : cases) {
    WinTitleColours tc = WinTitleColoursOf(c.title, std::strlen(c.title));
    EXPECT_EQ(WinTimeColourOf(tc), c.time) << c.title;
    EXPECT_EQ(WinTitleLineColour(tc, 0), c.line0) << c.title;
    EXPECT_EQ(WinTitleLineColour(tc, 1), c.line1) << c.title;
    EXPECT_EQ(WinTitleLineColour(tc, 10), c.line10) << c.title << ": components wrap modulo 256";
  }
}

TEST(WinMarkColours, FromTheTimeColour) {
  const uint32_t white = 0xFFFFFF, t = WinRgb(255, 240, 30);
  struct Case {
    uint32_t got, expected;
  } cases[] = {
      {WinLoopMarkColour(white, true), WinRgb(230, 255, 255)},
      {WinLoopMarkColour(white, false), WinRgb(170, 170, 170)},
      {WinLoopMarkColour(t, true), WinRgb(230, 30, 240)},
      {WinLoopMarkColour(t, false), WinRgb(255 - 80, 240 - 10, 30 - 85 + 256)},
      {WinFadeMarkColour(t, 0), WinRgb(30, 240, 255 - 85)},
      {WinFadeMarkColour(t, 1), WinRgb(255 - 80, 240 - 10, 30 - 85 + 256)},
      {WinSongNumberColour(t), WinRgb(255 - 120, 240 - 15, 30 - 127 + 256)},
  };
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(cases[i].got, cases[i].expected) << i;
}

TEST(WinRefresh, RectangleFromTheFirstChangedDigit) {
  struct Case {
    const char *before, *after;
    int32_t left;  // -1: nothing to invalidate
  } cases[] = {
      {"0:00:01.23", "0:00:01.24", 243 - 8 - 2},
      {"0:00:09.99", "0:00:10.00", 243 - 8 * 5 - 2},
      {"0:59:59.99", "1:00:00.00", 243 - 80 - 2},
      {"___________", "0:00:00.00", 243 - 80 - 2},  // the first refresh draws all of it
      {"0:00:01.23", "0:00:01.23", -1},
  };
  for (const Case& c : cases) {
    WinRect r = WinRefreshRect(c.before, c.after, 243, 121);
    if (c.left < 0) {
      EXPECT_GT(r.Left, r.Right) << c.after;
      continue;
    }
    EXPECT_EQ(r.Left, c.left) << c.after;
    EXPECT_EQ(r.Top, 97);
    EXPECT_EQ(r.Right, 243);
    EXPECT_EQ(r.Bottom, 107);
  }
}

}  // namespace
