// An outside requester drives a korvel.exe engine playing a 9-track MDX song through the named
// mailbox: the song status and other replies, an extra mailbox, quitting, and the sequence-status
// area the engine creates on request (or joins, or refuses when it is too small).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/win/win_util.h"
#include "tests/native/mdx_fixture.h"

namespace {

using wt::Child;
using wt::TempDir;

constexpr char kArea[] = "KORVEL Sequence status [MDX]";

template <typename Done>
bool WaitFor(Done done, DWORD ms = 15000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(20);
  }
  return true;
}

// A named mapping as an outside program sees it.
struct View {
  HANDLE map;
  uint8_t* v;
  explicit View(const char* name) {
    map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    v = map ? static_cast<uint8_t*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
  }
  ~View() {
    if (v) UnmapViewOfFile(v);
    if (map) CloseHandle(map);
  }
  int32_t I32(size_t off) const {
    int32_t x;
    std::memcpy(&x, v + off, 4);
    return x;
  }
};

// A mailbox: requests under its lock word, state 6.
struct Requester : View {
  using View::View;
  volatile LONG* Word(size_t off) { return reinterpret_cast<volatile LONG*>(v + off); }
  // The reply words (empty on time-out); the list is code words and texts as given.
  std::vector<int32_t> AskBytes(const std::vector<uint8_t>& list, DWORD ms = 10000) {
    if (!v) return {};
    while (InterlockedIncrement(Word(0)) != 0) {
      InterlockedDecrement(Word(0));
      Sleep(5);
    }
    std::memcpy(v + 0xC4, list.data(), list.size());
    std::memset(v + 0xC4 + list.size(), 0, 4);
    v[0x11] = 0;
    InterlockedExchange(Word(0x40), 6);
    const bool answered = WaitFor([&] { return *Word(0x40) == -6; }, ms);
    std::vector<int32_t> r(answered ? 4096 : 0);
    if (answered) std::memcpy(r.data(), v + 0xC4, r.size() * 4);
    InterlockedExchange(Word(0x40), 0);
    InterlockedDecrement(Word(0));
    return r;
  }
  std::vector<int32_t> Ask(const std::vector<int32_t>& words) {
    std::vector<uint8_t> b(words.size() * 4);
    std::memcpy(b.data(), words.data(), b.size());
    return AskBytes(b);
  }
  void Enable(int k, int32_t on) { InterlockedExchange(Word(0x44 + 4 * size_t(k)), on); }
};

std::vector<uint8_t> Words(std::initializer_list<int32_t> w) {
  std::vector<uint8_t> b(w.size() * 4);
  std::memcpy(b.data(), w.begin(), b.size());
  return b;
}
void Text(std::vector<uint8_t>& b, const std::string& t) { b.insert(b.end(), t.c_str(), t.c_str() + t.size() + 1); }

std::string NineTrackSong() {
  mdxt::Song s;
  s.title = "nine";
  for (int i = 0; i < 9; i++) {
    mdxt::Track t;
    t.Voice(0).Volume(12).Note(40 + i, 96);
    const size_t loop = t.Here();
    t.Note(40 + i, 96).JumpTo(loop);
    s.tracks.push_back(t);
  }
  const std::string p = TempDir() + "korvel_mbox_nine.mdx";
  wt::WriteFile(p, s.Build());
  return p;
}

std::unique_ptr<Child> StartEngine() {
  auto e = std::make_unique<Child>("/L 5 \"" + NineTrackSong() + "\"");
  WaitFor([&] { return e->Done() || Requester("KORVEL work").Ask({20}).size() > 0; });
  return e;
}

TEST(NamedMailbox, RepliesOfARunningEngine) {
  // No area was made before the engine: it creates none of its own.
  { ASSERT_EQ(View(kArea).map, nullptr); }
  auto engine = StartEngine();
  ASSERT_FALSE(engine->Done());
  EXPECT_EQ(View(kArea).map, nullptr);
  Requester m("KORVEL work");
  std::vector<int32_t> r = m.Ask({7, 17, 19, -1, 23, -1, 0, 0, 0});
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], 7);
  EXPECT_EQ(r[1], 9 * 256 + 64);
  EXPECT_EQ(r[3], 60);
  EXPECT_EQ(r[5], 9) << "record count";
  EXPECT_EQ(r[16], 9) << "channel count";
  EXPECT_EQ(r[17], 1) << "MDX";
  size_t at = 3 + 15 + 16 * 64;
  EXPECT_EQ(r[at], 17);
  EXPECT_EQ(r[at + 1], 344);
  at += 3 + 85;
  EXPECT_EQ(std::vector<int32_t>(r.begin() + at, r.begin() + at + 3), (std::vector<int32_t>{19, 4, -1}));
  EXPECT_EQ(std::vector<int32_t>(r.begin() + at + 3, r.begin() + at + 11),
            (std::vector<int32_t>{23, 16, 0, 2, 0, 0, 0, 0}));
  // The area on request: the size, the song's records, zero slots after them.
  r = m.Ask({15, -1});
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[1], 8);
  EXPECT_EQ(r[2], 0);
  View area(kArea);
  ASSERT_NE(area.v, nullptr);
  EXPECT_EQ(area.I32(0), 9264);
  EXPECT_EQ(area.I32(0x2C), 1);
  EXPECT_TRUE(WaitFor([&] { return area.I32(4) == 9; }));
  EXPECT_EQ(area.I32(0x30 + 8 * 256 + 30 * 4) != 0, true) << "track 8's start address";
  for (size_t off = 0x30 + 9 * 256; off < 0x2030; off += 4) ASSERT_EQ(area.I32(off), 0) << off;
}

TEST(NamedMailbox, ExtraMailboxAnswersAndQuitClosesTheEngine) {
  auto engine = StartEngine();
  ASSERT_FALSE(engine->Done());
  Requester m("KORVEL work");
  std::vector<uint8_t> open = Words({21, 4});
  Text(open, "KORVEL extra test");
  std::vector<int32_t> r = m.AskBytes(open);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(std::vector<int32_t>(r.begin(), r.begin() + 3), (std::vector<int32_t>{21, 4, -1})) << "not enabled";
  m.Enable(4, 1);
  r = m.AskBytes(open);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(std::vector<int32_t>(r.begin(), r.begin() + 3), (std::vector<int32_t>{21, 4, 0}));
  {
    Requester x("KORVEL extra test");
    ASSERT_NE(x.v, nullptr);
    EXPECT_EQ(x.I32(0x0C), 0x10000);
    std::vector<int32_t> a = x.Ask({9}), b = m.Ask({9});
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.begin() + 8), std::vector<int32_t>(b.begin(), b.begin() + 8));
  }
  r = m.Ask({22, 4});
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(std::vector<int32_t>(r.begin(), r.begin() + 3), (std::vector<int32_t>{22, 4, 0}));
  EXPECT_EQ(View("KORVEL extra test").map, nullptr) << "the engine let go of it";
  // The display interval turned off, then quit: the engine still ends.
  r = m.Ask({12, -2});
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[3], -1);
  std::vector<uint8_t> quit = Words({5});
  Text(quit, "");
  m.AskBytes(quit);
  EXPECT_TRUE(WaitFor([&] { return engine->Done(); }));
}

// A load line through an extra mailbox restarts the engine, which lets go of its extra mailboxes:
// that request stays unanswered, and the restarted engine answers on the main mailbox.
TEST(NamedMailbox, RestartThroughAnExtraMailboxLeavesItsRequest) {
  auto engine = StartEngine();
  ASSERT_FALSE(engine->Done());
  Requester m("KORVEL work");
  m.Enable(6, 1);
  std::vector<uint8_t> open = Words({21, 6});
  Text(open, "KORVEL extra restart");
  std::vector<int32_t> r = m.AskBytes(open);
  ASSERT_FALSE(r.empty());
  ASSERT_EQ(r[2], 0);
  Requester x("KORVEL extra restart");
  ASSERT_NE(x.v, nullptr);
  const std::string song = NineTrackSong();
  std::vector<uint8_t> load = Words({3});
  // A changed buffer length restarts the engine (the same settings would play in place).
  Text(load, "C:\\korvel.exe /L 5 /B 300 \"" + song + "\"");
  load.insert(load.end(), {9, 0, 0, 0});
  EXPECT_TRUE(x.AskBytes(load, 4000).empty());
  EXPECT_FALSE(engine->Done());
  Requester again("KORVEL work");
  EXPECT_TRUE(WaitFor([&] { return again.Ask({20}).size() > 0; }));
  EXPECT_FALSE(engine->Done()) << std::hex << engine->Code();
}

TEST(NamedMailbox, SmallPremadeAreaIsRefused) {
  HANDLE small = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, kArea);
  ASSERT_NE(small, nullptr);
  auto engine = StartEngine();
  ASSERT_FALSE(engine->Done());
  Requester m("KORVEL work");
  std::vector<int32_t> r = m.Ask({15, -1, 9});
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(std::vector<int32_t>(r.begin(), r.begin() + 4), (std::vector<int32_t>{15, 4, -1, 9}));
  CloseHandle(small);
}

}  // namespace
