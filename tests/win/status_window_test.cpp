// The status window under wine, seen from a second program: toggled by Tab and left clicks only
// when "TQ.BMP" is there, of the picture's size, showing the picture, the command line and the
// register bytes; its view and shown state kept in "KORVEL.DAT"; its close box and right click;
// and a status window of another process shown instead of a new one.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win/win_util.h"
#include "tests/win/window_util.h"

namespace {

using namespace wt::window;

constexpr int kPicWidth = 300, kPicHeight = 150;
constexpr uint32_t kPicColour = 0x203040;  // 0x00RRGGBB, dark: text stands out

HWND StatusOf(const Engine& e) {
  FindArgs a{e.child->pi.dwProcessId, "status", nullptr};
  EnumWindows(FindOwn, reinterpret_cast<LPARAM>(&a));
  return a.found;
}
bool Shown(const Engine& e) {
  HWND s = StatusOf(e);
  return s && IsWindowVisible(s);
}
bool Bright(uint32_t p) { return (p >> 16 & 0xFF) > 0x80 || (p >> 8 & 0xFF) > 0x80 || (p & 0xFF) > 0x80; }

struct StatusEngine : Engine {
  explicit StatusEngine(const std::string& tag, bool picture = true) : Engine("st_" + tag) {
    if (picture) wt::WriteFile(dir + "TQ.BMP", SolidBmp(kPicWidth, kPicHeight, kPicColour));
  }
  // Waits for the status window to be shown (or hidden).
  bool Await(bool shown, DWORD ms = 5000) {
    return WaitFor([&] { return Shown(*this) == shown; }, ms);
  }
};

TEST(NamedStatusWindow, WithoutPictureNothingAppears) {
  StatusEngine e("none", false);
  ASSERT_TRUE(e.Start(""));
  Key(e.window, VK_TAB);
  PostMessageA(e.window, WM_LBUTTONDOWN, 0, 0);
  Sleep(600);
  EXPECT_EQ(StatusOf(e), nullptr) << "no TQ.BMP: no status window";
  EXPECT_FALSE(e.child->Done());
}

TEST(NamedStatusWindow, TabAndClickToggleAWindowOfThePicturesSizeShowingItsViews) {
  StatusEngine e("toggle");
  ASSERT_TRUE(e.Start(""));
  Key(e.window, VK_TAB);
  ASSERT_TRUE(e.Await(true)) << "Tab shows it";
  HWND s = StatusOf(e);
  char text[32] = {};
  GetWindowTextA(s, text, sizeof text);
  EXPECT_STREQ(text, "status");
  RECT c;
  GetClientRect(s, &c);
  EXPECT_EQ(c.right, kPicWidth);
  EXPECT_EQ(c.bottom, kPicHeight);
  Sleep(500);

  // Channel view: the picture, the sequence bytes of the tracks from (8, 8), the volume at
  // (272, 8) and the command line in the footer.
  Shot ch = Capture(s, kPicWidth, kPicHeight);
  EXPECT_EQ(ch.At(kPicWidth - 2, kPicHeight / 2), kPicColour) << "the picture";
  EXPECT_GT(ch.Count(8, 8, 200, 17, Bright), 20) << "the first track's bytes";
  EXPECT_GT(ch.Count(272, 8, 310, 17, Bright), 5) << "the volume";
  EXPECT_GT(ch.Count(0, kPicHeight - 18, kPicWidth, kPicHeight - 8, Bright), 20) << "the command line";

  // Tab inside switches to the register dump: 16 rows in two blocks, from (8, 8) and (110, 8).
  Key(s, VK_TAB);
  Sleep(500);
  Shot reg = Capture(s, kPicWidth, kPicHeight);
  EXPECT_GT(reg.Count(8, 8 + 8 * 15, 104, 8 + 8 * 16, Bright), 20) << "the last row of the first block";
  EXPECT_GT(reg.Count(110, 8 + 8 * 15, 206, 8 + 8 * 16, Bright), 20) << "the second block";
  EXPECT_FALSE(reg.Same(ch, 8, 8, 206, 136)) << "another view";

  // A left click in the main window hides it, Tab shows it again.
  PostMessageA(e.window, WM_LBUTTONDOWN, 0, 0);
  ASSERT_TRUE(e.Await(false));
  PostMessageA(e.window, WM_LBUTTONDOWN, 0, 0);
  ASSERT_TRUE(e.Await(true));
  ASSERT_TRUE(e.Close());
  std::vector<int32_t> dat = e.Dat();
  ASSERT_EQ(dat.size(), 15u);
  EXPECT_EQ(dat[8], 1) << "shown";
  EXPECT_EQ(dat[9], 1) << "the register view is kept";

  // The next boot opens it as it was; a right click hides it, and the boot after starts without it.
  ASSERT_TRUE(e.Start(""));
  ASSERT_TRUE(e.Await(true)) << "shown at boot";
  PostMessageA(StatusOf(e), WM_RBUTTONDOWN, 0, 0);
  ASSERT_TRUE(e.Await(false));
  ASSERT_TRUE(e.Close());
  dat = e.Dat();
  ASSERT_EQ(dat.size(), 15u);
  EXPECT_EQ(dat[8], 0);
  ASSERT_TRUE(e.Start(""));
  Sleep(600);
  EXPECT_FALSE(Shown(e)) << "hidden at boot";
}

TEST(NamedStatusWindow, CloseBoxThenTabBringsItBackAgainAndAgain) {
  StatusEngine e("close");
  ASSERT_TRUE(e.Start(""));
  for (int round = 0; round < 12; round++) {  // more rounds than the bitmap pool has slots
    Key(e.window, VK_TAB);
    ASSERT_TRUE(e.Await(true)) << "round " << round;
    PostMessageA(StatusOf(e), WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return StatusOf(e) == nullptr; }, 5000)) << "round " << round;
  }
  EXPECT_FALSE(e.child->Done()) << "closing the status window leaves the engine running";
  Key(e.window, VK_TAB);
  ASSERT_TRUE(e.Await(true));
  Sleep(400);
  Shot s = Capture(StatusOf(e), kPicWidth, kPicHeight);
  EXPECT_EQ(s.At(kPicWidth - 2, kPicHeight / 2), kPicColour) << "the picture, after all the rounds";
}

// W in the channel view writes the song back with its loop: a CYM log becomes a MYM file beside
// it (the register-log players' own tests check the file's contents).
TEST(NamedStatusWindow, WInTheChannelViewWritesTheLoopedSong) {
  StatusEngine e("save");
  std::vector<uint8_t> cym = {0x20, 0xC7, 0x28, 0x4A, 0x08, 0x78};  // pan and algorithm, note, key-on
  cym.insert(cym.end(), 1200, 0x00);                              // 20 s of ticks
  const std::string mym = e.dir + "tune.MYM";
  DeleteFileA(mym.c_str());
  ASSERT_TRUE(e.Start("", "tune.cym", "", true, kClass, &cym));
  Key(e.window, VK_TAB);
  ASSERT_TRUE(e.Await(true));
  Key(StatusOf(e), 'W');
  ASSERT_TRUE(WaitFor([&] { return wt::ReadFile(mym).size() > 16; }, 5000)) << "the MYM file is written";
  EXPECT_EQ(wt::ReadFile(mym).substr(0, 4), "MYM0");
  EXPECT_EQ(wt::ReadFile(e.song).size(), cym.size()) << "the CYM song itself is left alone";
  EXPECT_FALSE(e.child->Done());
  DeleteFileA(mym.c_str());
}

// A hidden window of class and title "status" in this process stands for another engine's: Tab
// shows it and hides it, and the engine makes none of its own.
TEST(NamedStatusWindow, AnotherEnginesWindowIsToggledInsteadOfANewOne) {
  WNDCLASSA c{};
  c.lpfnWndProc = DefWindowProcA;
  c.hInstance = GetModuleHandleA(nullptr);
  c.lpszClassName = "status";
  RegisterClassA(&c);
  HWND other = CreateWindowExA(0, "status", "status", WS_OVERLAPPED | WS_CAPTION, 0, 0, 100, 60, nullptr, nullptr,
                               c.hInstance, nullptr);
  ASSERT_NE(other, nullptr);
  StatusEngine e("other");
  ASSERT_TRUE(e.Start(""));
  // The engine's ShowWindow sends to this thread: the waits answer its messages.
  auto visible = [&](bool want) {
    return WaitFor([&] {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      return (IsWindowVisible(other) != 0) == want;
    }, 5000);
  };
  Key(e.window, VK_TAB);
  EXPECT_TRUE(visible(true)) << "the other window is shown";
  Key(e.window, VK_TAB);
  EXPECT_TRUE(visible(false)) << "and hidden";
  EXPECT_EQ(StatusOf(e), nullptr) << "the engine made none";
  DestroyWindow(other);
  UnregisterClassA("status", c.hInstance);
}

}  // namespace
