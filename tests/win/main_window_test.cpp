// The main window under wine, seen from a second program: class and caption, the window text,
// the size from the chip picture, the pixels it shows, the styles and /Y60, the answers to power
// and drop messages, and the saved positions in "KORVEL.DAT". Each engine runs from a folder of
// its own (korvel.exe and korvel.dll copied there), so that the picture and the position file
// beside it are the test's alone; the tests take turns (they share the class and the mutex).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/win/engine_util.h"
#include "tests/win/win_util.h"
#include "tests/win/window_util.h"

namespace {

using namespace wt::window;

TEST(NamedMainWindow, CaptionSizeAndPictureBesideTheProgram) {
  Engine e("pic");
  wt::WriteFile(e.dir + "YM2151.BMP", SolidBmp(300, 150, 0x102040));
  ASSERT_TRUE(e.Start(""));
  RECT r = e.Rect();
  EXPECT_EQ(r.right - r.left, OuterWidth(300));
  EXPECT_EQ(r.bottom - r.top, OuterHeight(150));
  RECT c;
  GetClientRect(e.window, &c);
  ASSERT_GE(c.right, 300);
  ASSERT_GE(c.bottom, 150);
  EXPECT_EQ(e.Text(), "tune.mdx") << "the first paint names the song's file";
  EXPECT_FALSE(GetWindowLongA(e.window, GWL_STYLE) & WS_SYSMENU) << "korvel.exe starts the engine through the library";

  Sleep(300);
  Shot a = Capture(e.window, 300, 150);
  auto picture = [](uint32_t p) { return p == 0x102040; };
  EXPECT_GT(a.Count(0, 0, 300, 30, picture), 300 * 25) << "the picture's colour fills the top rows";
  // "test song" in one line: white (line 0 of the title's colours) at y = 150/2 - 150/4 + 16 = 54
  // (glyphs may be smoothed: their cores are bright)
  auto bright = [](uint32_t p) { return (p & 0xE0E0E0) == 0xE0E0E0; };
  EXPECT_GT(a.Count(8, 50, 200, 72, bright), 20) << "the title is drawn";
  EXPECT_EQ(a.Count(0, 0, 300, 48, bright), 0) << "nothing white above the title";
  // the play time at (width - 64, height - 24) in 0xC8C8C8 changes within a second
  auto timeGrey = [](uint32_t p) { return (p & 0x808080) == 0x808080 && (p & 0xF0F0F0) != 0xF0F0F0; };
  EXPECT_GT(a.Count(236, 126, 300, 136, timeGrey), 30) << "the play time is drawn";
  EXPECT_LT(a.Count(236, 126, 300, 136, timeGrey), 64 * 10 / 3) << "digits drawn once, not over and over";
  Sleep(1000);
  Shot b = Capture(e.window, 300, 150);
  EXPECT_FALSE(a.Same(b, 236, 126, 300, 136)) << "the digits move on";
  EXPECT_TRUE(a.Same(b, 0, 0, 300, 40)) << "the rest of the picture stays";
  // The total (a white time at width - 128) and the loop mark at (width - 144, height - 24), grey
  // from the white time colour until the loop point has been passed, then light cyan.
  EXPECT_GT(b.Count(172, 126, 236, 136, bright), 10) << "the total is drawn";
  auto before = [](uint32_t p) { return p == 0xAAAAAA; };
  auto after = [](uint32_t p) { return p == 0xE6FFFF; };
  EXPECT_GT(a.Count(156, 126, 172, 136, before), 0) << "the loop mark before the loop";
  Sleep(2500);
  Shot later = Capture(e.window, 300, 150);
  EXPECT_GT(later.Count(156, 126, 172, 136, after), 0) << "the loop mark once the loop has been passed";
  EXPECT_EQ(later.Count(156, 126, 172, 136, before), 0);

  // A right click does not close an engine started through the library.
  PostMessageA(e.window, WM_RBUTTONDOWN, 0, 0);
  Sleep(500);
  EXPECT_FALSE(e.child->Done());
  EXPECT_TRUE(IsWindow(e.window));
}

TEST(NamedMainWindow, WithoutPictureGreyFrameAtTheScreenCentre) {
  Engine e("nopic");
  ASSERT_TRUE(e.Start(""));
  RECT r = e.Rect();
  EXPECT_EQ(r.right - r.left, OuterWidth(kNoPictureWidth));
  EXPECT_EQ(r.bottom - r.top, OuterHeight(kNoPictureHeight));
  EXPECT_EQ(r.left, GetSystemMetrics(SM_CXSCREEN) / 2) << "no KORVEL.DAT: the top-left corner at the centre";
  EXPECT_EQ(r.top, GetSystemMetrics(SM_CYSCREEN) / 2);
  Sleep(300);
  Shot s = Capture(e.window, kNoPictureWidth, kNoPictureHeight);
  EXPECT_GT(s.Count(0, 0, kNoPictureWidth, 20, [](uint32_t p) { return p == 0x333333; }), kNoPictureWidth * 19);
}

TEST(NamedMainWindow, Y60HidesOrMinimisesAndTheClassTextIsTheCaption) {
  {
    Engine e("hidden");
    ASSERT_TRUE(e.Start("/Y60 0 /Y48 \"KORVEL TEST CLASS\"", "tune.mdx", "test song", false, "KORVEL TEST CLASS"));
    Sleep(500);
    EXPECT_FALSE(IsWindowVisible(e.window));
    EXPECT_EQ(e.Text(), "KORVEL TEST CLASS") << "a window never painted keeps the class text as its caption";
  }
  {
    Engine e("iconic");
    ASSERT_TRUE(e.Start("/Y60 3", "tune.mdx", "test song", false));
    WaitFor([&] { return IsIconic(e.window) != 0; }, 3000);
    EXPECT_TRUE(IsIconic(e.window));
    char cls[64];
    GetClassNameA(e.window, cls, sizeof cls);
    EXPECT_STREQ(cls, kClass);
  }
}

TEST(NamedMainWindow, PowerQueriesAreRefusedAndDropsLoadNothing) {
  Engine e("power");
  ASSERT_TRUE(e.Start(""));
  struct Case {
    UINT message;
    WPARAM w;
    DWORD_PTR result;
  } cases[] = {
      {WM_POWERBROADCAST, 0, 0x424D5144}, {WM_POWERBROADCAST, 1, 0x424D5144}, {WM_POWERBROADCAST, 2, 1},
      {WM_POWERBROADCAST, 3, 1},          {WM_POWERBROADCAST, 4, 0},          {WM_POWERBROADCAST, 5, 0},
      {WM_POWERBROADCAST, 6, 1},          {WM_POWER, 1, static_cast<DWORD_PTR>(-1)}, {WM_POWER, 2, 0},
      {WM_POWER, 3, 0},                   {WM_POWER, 0, 0x424D5144},
  };
  for (const Case& c : cases) {
    DWORD_PTR got = 12345;
    ASSERT_TRUE(SendMessageTimeoutA(e.window, c.message, c.w, 0, SMTO_BLOCK, 5000, &got));
    EXPECT_EQ(got, c.result) << c.message << " " << c.w;
  }
  SendMessageTimeoutA(e.window, WM_DROPFILES, 0, 0, SMTO_BLOCK, 5000, nullptr);
  Sleep(300);
  EXPECT_FALSE(e.child->Done());
  EXPECT_EQ(e.Text(), "tune.mdx") << "a drop loads nothing";
}

TEST(NamedMainWindowPositions, SavedOnCloseAndRestored) {
  Engine e("pos");
  ASSERT_TRUE(e.Start(""));
  const RECT start = e.Rect();
  const int w = start.right - start.left, h = start.bottom - start.top;
  SetWindowPos(e.window, nullptr, 100, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  WaitFor([&] { return e.Rect().left == 100; }, 3000);
  ASSERT_TRUE(e.Close()) << "WM_CLOSE from outside ends the engine";
  std::vector<int32_t> dat = e.Dat();
  ASSERT_EQ(dat.size(), 15u) << "60 bytes";
  EXPECT_EQ(dat[0], 100);
  EXPECT_EQ(dat[1], 80);
  EXPECT_EQ(dat[2], 100 + w);
  EXPECT_EQ(dat[3], 80 + h);
  EXPECT_EQ(dat[8], 0) << "status window hidden";
  EXPECT_EQ(dat[10], 100) << "last positive left";
  EXPECT_EQ(dat[11], 80);
  EXPECT_EQ(dat[14], 1) << "main window shown";

  // The next start restores the position; a read-only file is still rewritten.
  SetFileAttributesA(e.DatPath().c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(e.Start(""));
  EXPECT_EQ(e.Rect().left, 100);
  EXPECT_EQ(e.Rect().top, 80);
  SetWindowPos(e.window, nullptr, 130, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  WaitFor([&] { return e.Rect().left == 130; }, 3000);
  // Moved to negative coordinates, the window comes back to its last positive corner when the
  // engine is activated again.
  SetWindowPos(e.window, nullptr, -50, -40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  WaitFor([&] { return e.Rect().left == -50; }, 3000);
  SendMessageA(e.window, WM_ACTIVATEAPP, FALSE, 0);
  SendMessageA(e.window, WM_ACTIVATEAPP, TRUE, 0);
  WaitFor([&] { return e.Rect().left == 130; }, 3000);
  EXPECT_EQ(e.Rect().left, 130);
  EXPECT_EQ(e.Rect().top, 90);
  ASSERT_TRUE(e.Close());
  dat = e.Dat();
  ASSERT_EQ(dat.size(), 15u);
  EXPECT_EQ(dat[0], 130) << "the read-only file was made writable and rewritten";
  EXPECT_EQ(dat[1], 90);
}

TEST(NamedMainWindowPositions, SavedCornerBeyondTheScreenIsPulledBack) {
  Engine e("beyond");
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  const int w = OuterWidth(kNoPictureWidth), h = OuterHeight(kNoPictureHeight);
  std::vector<int32_t> dat(15, 0);
  dat[0] = sw + 40;
  dat[1] = sh + 30;
  dat[2] = dat[0] + w;
  dat[3] = dat[1] + h;
  dat[14] = 1;
  std::vector<uint8_t> bytes(60);
  std::memcpy(bytes.data(), dat.data(), 60);
  wt::WriteFile(e.DatPath(), bytes);
  ASSERT_TRUE(e.Start(""));
  EXPECT_EQ(e.Rect().left, sw - w);
  EXPECT_EQ(e.Rect().top, sh - h);
}

}  // namespace

namespace {

// Run in the Japanese locale (Sjis* tests): the A functions take Shift-JIS file names and titles.
TEST(SjisMainWindow, ShiftJisFileNameAndTitle) {
  ASSERT_EQ(GetACP(), 932u) << "the Sjis tests run wine in the Japanese locale";
  Engine e("sjis");
  const std::string name = "\x8B\xC8\x82\xCC\x96\xBC.mdx";  // a song named in kanji and kana
  ASSERT_TRUE(e.Start("", name, "\x83\x65\x83\x58\x83\x67 song")) << "window " << e.window << " text " << e.Text() << " done " << (e.child && e.child->Done());
  EXPECT_EQ(e.Text(), name) << "the window text is the file's name in the code page";
  Sleep(300);
  Shot s = Capture(e.window, kNoPictureWidth, kNoPictureHeight);
  // one line at 121/2 - 121/4 + 16 = 46, in the colour of entry 3: (255, 240, 240)
  auto bright = [](uint32_t p) { return (p & 0xE0E0E0) == 0xE0E0E0; };
  EXPECT_GT(s.Count(8, 42, 200, 64, bright), 20) << "the title is drawn";
  EXPECT_EQ(s.Count(0, 0, kNoPictureWidth, 40, bright), 0);
}

}  // namespace

namespace {

// Keys posted to the main window of an engine under korvel.exe.
TEST(NamedMainWindowKeys, SpacePausesAndEscapeDoesNotClose) {
  Engine e("keys");
  ASSERT_TRUE(e.Start(""));
  auto timeField = [&] { return Capture(e.window, kNoPictureWidth, kNoPictureHeight); };
  const int x0 = kNoPictureWidth - 64, y0 = kNoPictureHeight - 24;
  Sleep(300);
  PostMessageA(e.window, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageA(e.window, WM_KEYUP, VK_SPACE, 0);
  Sleep(600);  // the display runs behind the sound by the buffer
  Shot a = timeField();
  Sleep(700);
  Shot b = timeField();
  EXPECT_TRUE(a.Same(b, x0, y0, kNoPictureWidth, y0 + 10)) << "paused: the play time stands";
  PostMessageA(e.window, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageA(e.window, WM_KEYUP, VK_SPACE, 0);
  Sleep(700);
  Shot c = timeField();
  EXPECT_FALSE(b.Same(c, x0, y0, kNoPictureWidth, y0 + 10)) << "playing again";
  for (WPARAM vk : {VK_ESCAPE, VK_RETURN}) {
    PostMessageA(e.window, WM_KEYDOWN, vk, 0);
    PostMessageA(e.window, WM_KEYUP, vk, 0);
  }
  Sleep(500);
  EXPECT_FALSE(e.child->Done()) << "Escape and Return do not close an engine started through the library";
}

}  // namespace

namespace {

// While another process holds the mailbox lock, a key's request is dropped: the lock word, the
// request state and the command list are left as they were, and the engine plays on.
TEST(NamedMainWindowKeys, RequestsAreDroppedWhileTheLockIsHeld) {
  Engine e("lock");
  ASSERT_TRUE(e.Start(""));
  wt::Mailbox box;
  ASSERT_NE(box.v, nullptr);
  ASSERT_TRUE(WaitFor([&] { return box.Read(0) == -1; }, 5000)) << "the lock is free";
  ASSERT_EQ(InterlockedIncrement(box.Word(0)), 0) << "taken";
  const LONG state = box.Read(0x40), code = box.Read(0xC4);
  for (WPARAM vk : {VK_HOME, VK_END}) Key(e.window, vk);
  PostMessageA(e.window, WM_KEYDOWN, VK_SHIFT, 0);
  Key(e.window, VK_RETURN);
  PostMessageA(e.window, WM_KEYUP, VK_SHIFT, 0);
  Sleep(600);
  EXPECT_EQ(box.Read(0), 0) << "the engine's increment was taken back";
  EXPECT_EQ(box.Read(0x40), state);
  EXPECT_EQ(box.Read(0xC4), code);
  InterlockedDecrement(box.Word(0));
  EXPECT_FALSE(e.child->Done());
  // With the lock free, Home is posted and carried out: the mailbox is left idle and unlocked.
  Key(e.window, VK_HOME);
  EXPECT_TRUE(WaitFor([&] { return box.Read(0) == -1 && box.Read(0x40) != 5; }, 5000));
  EXPECT_FALSE(e.child->Done());
}

}  // namespace
