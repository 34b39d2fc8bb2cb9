// The status window of an SPC song under wine, seen from a second program: the channel view shows
// the eight voice lines and the global lines, the
// register view the eight register lines of 33 characters and nothing below them, and the
// sequence-status area that the program created before the engine started holds the eight voice
// records and the DSP registers. /Y38 16 0 0 writes the SPC700 trace into the engine's current
// folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/native/spc_fixture.h"
#include "tests/win/win_util.h"
#include "tests/win/window_util.h"

namespace {

using namespace wt::window;

constexpr int kWidth = 320, kHeight = 160;
constexpr int kLeft = 8, kTop = 8, kStep = 8, kCell = 6;
constexpr int kGlobalTop = kTop + 8 * kStep + 4;
constexpr uint32_t kBackground = 0x203040;

bool Bright(uint32_t p) { return (p >> 16 & 0xFF) > 0x80 || (p >> 8 & 0xFF) > 0x80 || (p & 0xFF) > 0x80; }

HWND StatusOf(const Engine& e) {
  FindArgs a{e.child->pi.dwProcessId, "status", nullptr};
  EnumWindows(FindOwn, reinterpret_cast<LPARAM>(&a));
  return a.found;
}

int LinePixels(const Shot& s, int y, int fromColumn, int toColumn) {
  return s.Count(kLeft + kCell * fromColumn, y, kLeft + kCell * toColumn, y + kStep, Bright);
}

TEST(NamedSpcStatusWindow, ViewsShowTheLinesAndTheAreaTheVoices) {
  HANDLE area = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 9264,
                                   "KORVEL Sequence status [MDX]");
  ASSERT_NE(area, nullptr);
  auto* a = static_cast<uint8_t*>(MapViewOfFile(area, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(a, nullptr);
  std::memset(a, 0, 9264);
  auto i32 = [&](size_t off) {
    int32_t x;
    std::memcpy(&x, a + off, 4);
    return x;
  };

  Engine e("spc_status");
  wt::WriteFile(e.dir + "TQ.BMP", SolidBmp(kWidth, kHeight, kBackground));
  e.image = spcfix::VoiceSong({0x2F, 0xFE}, 0x03);
  ASSERT_TRUE(e.Start("", "tune.spc", "", false));
  ASSERT_TRUE(WaitFor([&] { return !e.Text().empty(); }));
  Key(e.window, VK_TAB);
  ASSERT_TRUE(WaitFor([&] { HWND s = StatusOf(e); return s && IsWindowVisible(s); }, 5000));
  HWND s = StatusOf(e);
  Sleep(800);

  // Channel view: every voice line and every global line (line 7: the tick-driven mode's ring fill
  // in columns 23-31).
  Shot ch = Capture(s, kWidth, kHeight);
  for (int v = 0; v < 8; v++) EXPECT_GT(LinePixels(ch, kTop + kStep * v, 0, 32), 40) << "voice line " << v;
  for (int g = 0; g < 7; g++) EXPECT_GT(LinePixels(ch, kGlobalTop + kStep * g, 0, 20), 20) << "global line " << g;
  const int ring = kGlobalTop + kStep * 7;
  EXPECT_EQ(LinePixels(ch, ring, 0, 23), 0) << "global line 7 begins blank";
  EXPECT_GT(LinePixels(ch, ring, 23, 32), 20) << "the ring fill";

  // Register view: eight lines reaching the 33rd column, nothing under them.
  Key(s, VK_TAB);
  Sleep(800);
  Shot reg = Capture(s, kWidth, kHeight);
  for (int k = 0; k < 8; k++) EXPECT_GT(LinePixels(reg, kTop + kStep * k, 0, 20), 40) << "register line " << k;
  EXPECT_GT(LinePixels(reg, kTop, 31, 33), 3) << "registers 14 and 15 of voice 0 (FIR 0: 7f)";
  EXPECT_EQ(reg.Count(kLeft, kTop + 8 * kStep + 1, kLeft + 33 * kCell, kTop + 16 * kStep, Bright), 0)
      << "eight lines only";

  // The area: eight voice records of an SPC song, and its DSP registers. Without a base
  // frequency a record holds 4 in every fourth word.
  ASSERT_TRUE(WaitFor([&] { return i32(4) == 8; }, 5000));
  EXPECT_EQ(i32(0x2C), 10);
  EXPECT_EQ(a[0x2030 + 0x5D], 0x03) << "DIR";
  EXPECT_EQ(a[0x2030 + 0x0C], 100) << "MVOLL";
  for (int v = 0; v < 8; v++) {
    const size_t r = 0x30 + 256 * static_cast<size_t>(v);
    if (i32(r + 8) == 0) {
      for (int w = 0; w <= 12; w += 4) EXPECT_EQ(i32(r + 4 * w), 4) << v << " " << w;
    } else {
      EXPECT_LT(i32(r) & 0x0F, 12) << "a note code, voice " << v;
    }
  }
  EXPECT_TRUE(e.Close());
  UnmapViewOfFile(a);
  CloseHandle(area);
}

TEST(NamedSpcTrace, Y38SixteenWritesTheTraceIntoTheCurrentFolder) {
  Engine e("spc_trace");
  e.image = spcfix::VoiceSong();
  DeleteFileA((e.cwd + "apu_trace.log").c_str());
  ASSERT_TRUE(e.Start("/Y38 16 0 0", "tune.spc", "", false));
  ASSERT_TRUE(WaitFor([&] { return !e.Text().empty(); }));
  Sleep(300);
  EXPECT_TRUE(e.Close());
  const std::string text = wt::ReadFile(e.cwd + "apu_trace.log");
  ASSERT_GT(text.size(), 100000u);
  EXPECT_EQ(text.substr(0, 4), "\tP0:");
  EXPECT_NE(text.find("\n   1f0:\t"), std::string::npos);
  EXPECT_NE(text.find("\n0200 2F FE     BRA $0200            A:00 X:00 Y:00 S:EF P:nvpbhizc\n"), std::string::npos);
}

}  // namespace
