// Running engines as an outside program sees them, for the tests under wine: own-loop korvel.exe
// processes playing looping songs, their windows, and the named instance mailbox, with command
// lists built as bytes, handed to an engine by the requester protocol, and their replies read.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/win/win_util.h"
#include "tools/demo/demo_song.h"

namespace wt {

template <typename Done>
bool WaitFor(Done done, DWORD ms = 15000) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(20);
  }
  return true;
}

// A command list: codes and 32-bit arguments, texts with their NUL.
struct CommandList {
  std::vector<uint8_t> bytes;
  CommandList& Word(int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
    return *this;
  }
  CommandList& Text(const std::string& t) {
    bytes.insert(bytes.end(), t.begin(), t.end());
    bytes.push_back(0);
    return *this;
  }
};

// A reply list read element by element: code, length, status, data.
struct Reply {
  std::string raw;
  size_t pos = 0;
  int32_t Word() {
    int32_t v = 0;
    if (pos + 4 <= raw.size()) std::memcpy(&v, raw.data() + pos, 4);
    pos += 4;
    return v;
  }
};

struct Mailbox {
  HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "KORVEL work");
  uint8_t* v = map ? static_cast<uint8_t*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
  Mailbox() = default;
  Mailbox(const Mailbox&) = delete;
  ~Mailbox() {
    if (v) UnmapViewOfFile(v);
    if (map) CloseHandle(map);
  }
  volatile LONG* Word(size_t off) { return reinterpret_cast<volatile LONG*>(v + off); }
  LONG Read(size_t off) { return InterlockedCompareExchange(Word(off), 0, 0); }
  // Takes the lock, then writes the list (ended by a 0 code) for the engine with the given id
  // (0: any) and the request state 6 last.
  bool Post(const CommandList& commands, uint8_t to = 0) {
    const std::vector<uint8_t>& list = commands.bytes;
    if (!v) return false;
    DWORD start = GetTickCount();
    while (InterlockedIncrement(Word(0)) != 0) {
      InterlockedDecrement(Word(0));
      if (GetTickCount() - start > 10000) return false;
      Sleep(5);
    }
    std::memcpy(v + 0xC4, list.data(), list.size());
    std::memset(v + 0xC4 + list.size(), 0, 4);
    v[0x11] = to;
    InterlockedExchange(Word(0x40), 6);
    return true;
  }
  // Hands one command list to an engine and returns the reply area; empty on time-out.
  std::string Ask(const CommandList& list, uint8_t to = 0, DWORD ms = 10000) {
    if (!Post(list, to)) return {};
    bool answered = WaitFor([&] { return Read(0x40) == -6; }, ms);
    std::string reply(reinterpret_cast<const char*>(v + 0xC4), answered ? 4096 : 0);
    InterlockedExchange(Word(0x40), 0);
    InterlockedDecrement(Word(0));
    return reply;
  }
  std::string Ask(const std::vector<int32_t>& words, uint8_t to = 0) {
    CommandList l;
    for (int32_t w : words) l.Word(w);
    return Ask(l, to);
  }
  // The song path the engine plays (command 20: code, length, status, path).
  std::string SongPath(uint8_t to = 0) {
    std::string r = Ask({20}, to);
    return r.size() > 12 ? std::string(r.c_str() + 12) : std::string();
  }
};

constexpr char kEngineClass[] = "KORVEL TOVAMIRE";

// A song that plays on until it is stopped: an intro note, then a note that loops.
inline std::string MakeLoopSong(const std::string& name) {
  std::string p = TempDir() + name;
  demo::Bytes song = demo::LoopToneSong(56, 96);
  WriteFile(p, song);
  return p;
}

inline BOOL CALLBACK CountEngineWindow(HWND w, LPARAM count) {
  char name[64];
  if (GetClassNameA(w, name, sizeof name) && std::strcmp(name, kEngineClass) == 0)
    ++*reinterpret_cast<int*>(count);
  return TRUE;
}

inline int EngineWindows() {
  int n = 0;
  EnumWindows(CountEngineWindow, reinterpret_cast<LPARAM>(&n));
  return n;
}

inline std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Starts an own-loop engine and waits until the given number of engine windows is there and the
// engine with the given id answers with the song it plays.
inline std::unique_ptr<Child> StartEngine(const std::string& args, int windows = 1, uint8_t id = 1) {
  auto e = std::make_unique<Child>(args);
  WaitFor([&] {
    if (e->Done()) return true;
    if (EngineWindows() != windows) return false;
    Mailbox m;
    return m.v && m.v[0x10] >= id && !m.SongPath(id).empty();
  });
  return e;
}

}  // namespace wt
