// Engine life cycle under wine: host-driven boot, the named objects seen from other processes,
// forwarding to a running engine, take-over, the boot event's time limit, the x87 control word.
// Each test runs in its own process (ctest), the Named* ones one at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/win/win_util.h"
#include "tools/demo/demo_song.h"

namespace {

using wt::Child;
using wt::TempDir;

using StartUpFn = int(WINAPI*)(char*, unsigned);
using NoArgFn = int(WINAPI*)();
using IdFn = int(WINAPI*)(unsigned);

template <typename Fn>
Fn Entry(HMODULE lib, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

struct Engine {
  HMODULE lib = LoadLibraryA("korvel.dll");
  StartUpFn startUp = Entry<StartUpFn>(lib, "DLLStartUp");
  NoArgFn calcMemmap = Entry<NoArgFn>(lib, "DLLCalcMemmap");
  IdFn setId = Entry<IdFn>(lib, "DLLSetID");
  IdFn calcWin = Entry<IdFn>(lib, "DLLCalcWinMessage");
  ~Engine() {
    if (lib) FreeLibrary(lib);
  }
  int Boot(const std::string& line, unsigned flags) {
    std::string buf = line;
    return startUp(buf.data(), flags);
  }
};


// A playable song: one note of 2 s.
std::string MakeSong(const char* name) {
  std::string p = TempDir() + name;
  demo::Bytes song = demo::ToneSong(56, 140);
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(song.data(), 1, song.size(), f);
  std::fclose(f);
  return p;
}

// A file with a song's extension that no player can open.
std::string MakeBadSong(const char* name) {
  std::string p = TempDir() + name;
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fputs("not a song at all, but long enough for the probe\r\n\x1a", f);
  std::fclose(f);
  return p;
}



// Keeps a host-driven engine alive (messages and mailboxes) until done() or the time runs out.
template <typename Done>
bool Serve(Engine& e, Done done, DWORD ms = 15000) {
  DWORD start = GetTickCount();
  while (!done()) {
    e.calcWin(0);
    e.calcMemmap();
    Sleep(5);
    if (GetTickCount() - start > ms) return false;
  }
  return true;
}

uint16_t Fpu() {
  uint16_t w;
  __asm__ volatile("fnstcw %0" : "=m"(w));
  return w;
}
void SetFpu(uint16_t w) { __asm__ volatile("fldcw %0" : : "m"(w)); }

uint8_t MailboxCounter() {
  HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, "KORVEL work");
  if (!map) return 0;
  auto* v = static_cast<const uint8_t*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
  uint8_t c = v ? v[0x10] : 0;
  if (v) UnmapViewOfFile(v);
  CloseHandle(map);
  return c;
}

TEST(NamedLifecycle, EmptyLineAndIdRules) {
  Engine e;
  ASSERT_TRUE(e.lib);
  EXPECT_EQ(e.Boot("", 0x100), 0);
  EXPECT_EQ(e.Boot("   ", 0x100), 0);
  EXPECT_EQ(e.setId(1), 0);
  EXPECT_EQ(e.setId(0x100), 1);  // low byte 0: unchanged, old id returned
  EXPECT_EQ(e.setId(0x203), 1);
  EXPECT_EQ(e.setId(1), 3);
  EXPECT_EQ(e.calcWin(5), 0);
  EXPECT_EQ(e.calcWin(0), 0);
}

TEST(NamedLifecycle, HostDrivenBootCreatesTheNamedObjects) {
  std::string song = MakeSong("korvel_life_a.mdx");
  SetFpu(0x27F);
  Engine e;
  EXPECT_EQ(e.Boot("korvel.exe \"" + song + "\"", 0x100), 1);
  EXPECT_EQ(Fpu() & 0x0F00, 0x0300) << "64-bit precision, round to nearest";

  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "KORVEL WIN32");
  EXPECT_NE(m, nullptr);
  if (m) CloseHandle(m);
  HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, "KORVEL work");
  ASSERT_NE(map, nullptr);
  auto* v = static_cast<const uint8_t*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  int32_t lock, created, size;
  std::memcpy(&lock, v, 4);
  std::memcpy(&created, v + 8, 4);
  std::memcpy(&size, v + 12, 4);
  EXPECT_EQ(lock, -1);
  EXPECT_NE(created, 0);
  EXPECT_EQ(size, 0x10000);
  EXPECT_EQ(v[0x10], 1);
  UnmapViewOfFile(v);
  CloseHandle(map);

  HWND w = FindWindowA("KORVEL TOVAMIRE", nullptr);
  ASSERT_NE(w, nullptr);
  char caption[64] = {};
  GetWindowTextA(w, caption, sizeof caption);
  EXPECT_STREQ(caption, "KORVEL TOVAMIRE");
  LONG style = GetWindowLongA(w, GWL_STYLE);
  EXPECT_EQ(style & 0x10CA0000, 0x10C20000) << std::hex << style;
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 243 + GetSystemMetrics(SM_CXSIZEFRAME) + 2 * GetSystemMetrics(SM_CXFIXEDFRAME));
  EXPECT_EQ(r.bottom - r.top, 121 + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME));
  EXPECT_EQ(e.setId(0x100), 1);

  // The close runs the full shut-down: the window goes and the caller's x87 word comes back.
  SendMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(FindWindowA("KORVEL TOVAMIRE", nullptr), nullptr);
  EXPECT_EQ(Fpu(), 0x27F);
  SetFpu(0x37F);
}

TEST(NamedLifecycle, SecondEngineForwardsItsLine) {
  std::string song = MakeSong("korvel_life_b.mdx");
  std::string song2 = MakeSong("korvel_life_c.mdx");
  Engine e;
  ASSERT_EQ(e.Boot("korvel.exe \"" + song + "\"", 0x100), 1);
  HWND before = FindWindowA("KORVEL TOVAMIRE", nullptr);
  HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "KORVEL work");
  ASSERT_NE(map, nullptr);
  auto* v = static_cast<uint8_t*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  Child c("\"" + song2 + "\"");
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(Serve(e, [&] { return c.Done(); }));
  EXPECT_EQ(c.Code(), 0u) << "the running engine took the line";
  // The running engine answered command 3 after playing the new line in place ({4, -1}).
  int32_t code, len, status, state;
  std::memcpy(&code, v + 0xC4, 4);
  std::memcpy(&len, v + 0xC8, 4);
  std::memcpy(&status, v + 0xCC, 4);
  std::memcpy(&state, v + 0x40, 4);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(state, 0) << "the requester clears the state after the answer";
  EXPECT_EQ(v[0x10], 1) << "the forwarding engine leaves the counter as it found it";
  HWND after = FindWindowA("KORVEL TOVAMIRE", nullptr);
  EXPECT_NE(after, nullptr);
  EXPECT_EQ(after, before) << "the same kind of song with the same settings plays in place";
  // It now plays the forwarded song: ask for the song path (command 20).
  int32_t ask[2] = {20, 0}, request = 6;
  std::memcpy(v + 0xC4, ask, sizeof ask);
  std::memcpy(v + 0x40, &request, 4);
  ASSERT_TRUE(Serve(e, [&] { int32_t s; std::memcpy(&s, v + 0x40, 4); return s == -6; }));
  std::string path = reinterpret_cast<const char*>(v + 0xC4 + 12);
  EXPECT_NE(path.find("korvel_life_c.mdx"), std::string::npos) << path;
  UnmapViewOfFile(v);
  CloseHandle(map);
}

TEST(NamedLifecycle, TakeOverClosesTheRunningEngine) {
  std::string song = MakeSong("korvel_life_d.mdx");
  Engine e;
  ASSERT_EQ(e.Boot("korvel.exe \"" + song + "\"", 0x100), 1);
  HWND mine = FindWindowA("KORVEL TOVAMIRE", nullptr);
  ASSERT_NE(mine, nullptr);
  Child c("/E \"" + song + "\"");
  ASSERT_TRUE(c.ok);
  EXPECT_TRUE(Serve(e, [&] { return !IsWindow(mine); }));
  // The new engine runs as the first one: its own window, instance counter 1.
  EXPECT_TRUE(Serve(e, [&] { return c.Done() || (FindWindowA("KORVEL TOVAMIRE", nullptr) && MailboxCounter() == 1); }));
  EXPECT_FALSE(c.Done()) << "the new engine plays its song";
  ASSERT_TRUE(Serve(e, [&] { return c.Done(); }));
  EXPECT_EQ(c.Code(), 0u);
}

TEST(NamedLifecycle, AdditionalEngineTakesTheNextId) {
  std::string song = MakeSong("korvel_life_m.mdx");
  Engine e;
  ASSERT_EQ(e.Boot("korvel.exe \"" + song + "\"", 0x100), 1);
  EXPECT_EQ(MailboxCounter(), 1);
  Child c("/M \"" + song + "\"");
  ASSERT_TRUE(c.ok);
  EXPECT_TRUE(Serve(e, [&] { return c.Done() || MailboxCounter() == 2; })) << "id 2 while it runs";
  EXPECT_EQ(MailboxCounter(), 2);
  ASSERT_TRUE(Serve(e, [&] { return c.Done(); }));
  EXPECT_EQ(c.Code(), 0u);
  EXPECT_EQ(MailboxCounter(), 1) << "its release lowers the counter again";
}

TEST(NamedLifecycle, SecondStartWithNothingToPlayClosesTheRunningEngine) {
  std::string song = MakeSong("korvel_life_e.mdx");
  Engine e;
  ASSERT_EQ(e.Boot("korvel.exe \"" + song + "\"", 0x100), 1);
  HWND mine = FindWindowA("KORVEL TOVAMIRE", nullptr);
  ASSERT_NE(mine, nullptr);
  Child c("\"" + TempDir() + "no_such_song.mdx\"");
  ASSERT_TRUE(c.ok);
  EXPECT_TRUE(Serve(e, [&] { return !IsWindow(mine); }));
  ASSERT_TRUE(Serve(e, [&] { return c.Done(); }));
  EXPECT_EQ(c.Code(), 1u);
}

// A host-driven boot whose song fails to load keeps its windows for the host but hands the boot
// event on: the host's next DLLStartUp does not wait for it (before: 3 s, then 0).
TEST(NamedLifecycle, FailedHostDrivenLoadLetsTheNextBootThrough) {
  std::string empty = TempDir() + "korvel_life_empty.cym";  // probed, but nothing to read
  wt::WriteFile(empty, {});
  std::string song = MakeSong("korvel_life_n.mdx");
  Engine e;
  ASSERT_EQ(e.Boot("korvel.exe \"" + empty + "\"", 0x100), 0);
  HWND kept = FindWindowA("KORVEL TOVAMIRE", nullptr);
  EXPECT_NE(kept, nullptr) << "the windows stay";
  DWORD start = GetTickCount();
  EXPECT_EQ(e.Boot("korvel.exe \"" + song + "\"", 0x100), 1);
  EXPECT_LT(GetTickCount() - start, 2000u);
  HANDLE other = CreateEventA(nullptr, FALSE, TRUE, "KORVEL BOOTING PROCESS");
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0) << "signalled for the next boot";
  CloseHandle(other);
  HWND playing = nullptr;
  for (HWND w = FindWindowA("KORVEL TOVAMIRE", nullptr); w; w = FindWindowExA(nullptr, w, "KORVEL TOVAMIRE", nullptr))
    if (w != kept) playing = w;
  ASSERT_NE(playing, nullptr);
  SendMessageA(playing, WM_CLOSE, 0, 0);
  if (kept) DestroyWindow(kept);
}

TEST(NamedLifecycle, BootWaitsAtMostThreeSecondsForTheBootEvent) {
  HANDLE held = CreateEventA(nullptr, FALSE, FALSE, "KORVEL BOOTING PROCESS");
  ASSERT_NE(held, nullptr);
  std::string song = MakeSong("korvel_life_f.mdx");
  DWORD start = GetTickCount();
  Child c("\"" + song + "\"");
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(WaitForSingleObject(c.pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD took = GetTickCount() - start;
  EXPECT_EQ(c.Code(), 1u);
  EXPECT_GE(took, 2900u);
  EXPECT_LT(took, 15000u);
  CloseHandle(held);
}

TEST(NamedLifecycle, HostProgramEndsByItself) {
  Child missing("\"" + TempDir() + "no_such_song.mdx\"");
  ASSERT_TRUE(missing.ok);
  ASSERT_EQ(WaitForSingleObject(missing.pi.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(missing.Code(), 1u);
  std::string song = MakeSong("korvel_life_g.mdx");
  std::string bad = MakeBadSong("korvel_life_h.mdx");
  Child unplayable("\"" + bad + "\"");  // parses, but the player cannot open it
  ASSERT_TRUE(unplayable.ok);
  ASSERT_EQ(WaitForSingleObject(unplayable.pi.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(unplayable.Code(), 1u);
  // A song its player refuses (a GYM header that does not fit), and a song word longer than a
  // path.
  std::string gym = TempDir() + "korvel_life_i.gym";
  FILE* f = std::fopen(gym.c_str(), "wb");
  std::fputs("GYMX", f);
  for (int i = 0; i < 100; i++) std::fputc(0, f);
  std::fclose(f);
  Child noPlayer("\"" + gym + "\"");
  ASSERT_TRUE(noPlayer.ok);
  ASSERT_EQ(WaitForSingleObject(noPlayer.pi.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(noPlayer.Code(), 1u);
  Child tooLong("\"" + TempDir() + std::string(300, 'x') + ".mdx\"");
  ASSERT_TRUE(tooLong.ok);
  ASSERT_EQ(WaitForSingleObject(tooLong.pi.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(tooLong.Code(), 1u);
  EXPECT_EQ(FindWindowA("KORVEL TOVAMIRE", nullptr), nullptr);
}

}  // namespace

namespace {

// A mailbox mapping that someone else made smaller than 64 KB is never written: the boot fails.
TEST(NamedLifecycle, TooSmallMailboxFailsTheBoot) {
  HANDLE small = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "KORVEL work");
  ASSERT_NE(small, nullptr);
  std::string song = MakeSong("korvel_life_s.mdx");
  Child c("\"" + song + "\"");
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(c.Wait(20000));
  EXPECT_EQ(c.Code(), 1u);
  CloseHandle(small);
}

// A first engine that never answers: a forwarding start clears the stale request, gives up after a
// few seconds more with status 1, withdraws its own request and leaves the instance counter alone.
TEST(NamedLifecycle, ForwardingToADeadEngineTimesOut) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "KORVEL WIN32");
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x10000, "KORVEL work");
  ASSERT_NE(map, nullptr);
  auto* v = static_cast<uint8_t*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  int32_t lock = -1, state = 9;  // a request that nobody will ever answer
  std::memcpy(v, &lock, 4);
  std::memcpy(v + 0x40, &state, 4);
  v[0x10] = 1;
  std::string song = MakeSong("korvel_life_t.mdx");
  std::string err = TempDir() + "korvel_life_t.err";
  DWORD start = GetTickCount();
  Child c("\"" + song + "\"", "korvel.exe", err);
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(c.Wait(30000)) << "the start does not hang";
  EXPECT_EQ(c.Code(), 1u);
  EXPECT_LT(GetTickCount() - start, 15000u);
  EXPECT_EQ(v[0x10], 1);
  std::memcpy(&state, v + 0x40, 4);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(wt::ReadFile(err), "korvel: the running engine did not take the command line\r\n") << "one line";
  UnmapViewOfFile(v);
  CloseHandle(map);
  CloseHandle(mutex);
}

}  // namespace
