// Helpers of the window tests: engines of korvel.exe run from folders of their own, the windows
// they make, the pixels those show, and small pictures and songs for them.
#pragma once
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/win/win_util.h"
#include "tools/demo/demo_song.h"

namespace wt::window {

using wt::Child;

constexpr char kClass[] = "KORVEL TOVAMIRE";
constexpr int kNoPictureWidth = 243, kNoPictureHeight = 121;

template <typename Done>
inline bool WaitFor(Done done, DWORD ms = 15000) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(20);
  }
  return true;
}

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> 8 * i);
}

// A song that plays until it is stopped: an intro note, then a note that loops.
inline std::vector<uint8_t> LoopSong(const char* title) {
  const uint8_t ops[24] = {0x01, 0x01, 0x01, 0x01, 0x7F, 0x7F, 0x7F, 0x00, 0x1F, 0x1F, 0x1F, 0x1F,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x0F, 0x0F, 0x0F};
  demo::Track t;
  t.Voice(0).Volume(15).Pan(3).Note(56, 48);
  size_t loop = t.Here();
  t.Note(56, 48).JumpTo(loop);
  return demo::Song(title, {t}, {demo::Voice(0, 0x07, ops)});
}

// A 24-bit picture of one colour (0x00RRGGBB).
inline std::vector<uint8_t> SolidBmp(int32_t w, int32_t h, uint32_t rgb) {
  uint32_t stride = (w * 3 + 3) & ~3;
  std::vector<uint8_t> b(54 + stride * h);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(w));
  Put32(b, 22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = &b[54 + y * stride + 3 * x];
      p[0] = static_cast<uint8_t>(rgb);
      p[1] = static_cast<uint8_t>(rgb >> 8);
      p[2] = static_cast<uint8_t>(rgb >> 16);
    }
  return b;
}

inline int OuterWidth(int client) { return client + GetSystemMetrics(SM_CXSIZEFRAME) + 2 * GetSystemMetrics(SM_CXFIXEDFRAME); }
inline int OuterHeight(int client) { return client + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME); }

struct FindArgs {
  DWORD pid;
  const char* cls;
  HWND found;
};

inline BOOL CALLBACK FindOwn(HWND w, LPARAM p) {
  auto* a = reinterpret_cast<FindArgs*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char name[64];
  if (pid == a->pid && GetClassNameA(w, name, sizeof name) && std::strcmp(name, a->cls) == 0) {
    a->found = w;
    return FALSE;
  }
  return TRUE;
}

// A client area's pixels as 0x00RRGGBB, copied from the window's device context.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x] & 0xFFFFFF; }
  int Count(int x0, int y0, int x1, int y1, bool (*pick)(uint32_t)) const {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += pick(At(x, y));
    return n;
  }
  bool Same(const Shot& o, int x0, int y0, int x1, int y1) const {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        if (At(x, y) != o.At(x, y)) return false;
    return true;
  }
};

inline Shot Capture(HWND w, int cw, int ch) {
  Shot s;
  HDC src = GetDC(w);
  HDC mem = CreateCompatibleDC(src);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = cw;
  bi.bmiHeader.biHeight = -ch;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, cw, ch, src, 0, 0, SRCCOPY);
  GdiFlush();
  s.w = cw;
  s.h = ch;
  s.px.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + cw * ch);
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(w, src);
  return s;
}

// A key pressed and released in a window.
inline void Key(HWND w, WPARAM vk) {
  PostMessageA(w, WM_KEYDOWN, vk, 0);
  PostMessageA(w, WM_KEYUP, vk, 0);
}

// korvel.exe and korvel.dll in a folder of their own, and an engine started from there with the
// current folder elsewhere (so that pictures are found beside the program only).
struct Engine {
  std::string dir, cwd, song;
  std::vector<uint8_t> image;  // the song file's bytes; empty: LoopSong(title)
  std::unique_ptr<Child> child;
  HWND window = nullptr;

  explicit Engine(const std::string& tag) {
    dir = wt::TempDir() + "korvel_mw_" + tag + "\\";
    cwd = dir + "cwd\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA(cwd.c_str(), nullptr);
    DeleteFileA((dir + "KORVEL.DAT").c_str());
    for (const char* f : {"YM2151.BMP", "TQ.BMP"}) DeleteFileA((dir + f).c_str());
    for (const char* f : {"korvel.exe", "korvel.dll"}) CopyFileA((wt::ExeDir() + f).c_str(), (dir + f).c_str(), FALSE);
  }
  ~Engine() { Stop(); }
  std::string DatPath() const { return dir + "KORVEL.DAT"; }

  // Starts the engine on a song of the folder (the looping MDX song, or the bytes given) and waits
  // for its window (and, when painted, its window text).
  bool Start(const std::string& switches, const std::string& songName = "tune.mdx",
             const char* title = "test song", bool waitPaint = true, const char* cls = kClass,
             const std::vector<uint8_t>* bytes = nullptr) {
    song = dir + songName;
    wt::WriteFile(song, bytes ? *bytes : (image.empty() ? LoopSong(title) : image));
    child = std::make_unique<Child>("/L 5 /Y12 53 " + switches + " \"" + song + "\"", "korvel.exe", "", dir, cwd);
    if (!child->ok) return false;
    FindArgs a{child->pi.dwProcessId, cls, nullptr};
    if (!WaitFor([&] {
          a.found = nullptr;
          EnumWindows(FindOwn, reinterpret_cast<LPARAM>(&a));
          return a.found != nullptr || child->Done();
        }))
      return false;
    window = a.found;
    if (!window) return false;
    return !waitPaint || WaitFor([&] { return Text() == songName; });
  }
  std::string Text() const {
    char t[512] = {};
    GetWindowTextA(window, t, sizeof t);
    return t;
  }
  RECT Rect() const {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
  }
  bool Close() {
    if (!child) return true;
    PostMessageA(window, WM_CLOSE, 0, 0);
    return child->Wait(15000);
  }
  void Stop() {
    if (child && !child->Done()) Close();
    child.reset();
  }
  std::vector<int32_t> Dat() const {
    std::string b = wt::ReadFile(DatPath());
    std::vector<int32_t> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
  }
};

}  // namespace wt::window
