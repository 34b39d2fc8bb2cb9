// Reading what the SNES MIDI recorder writes: chunk buffers as bytes, a track's events with their
// absolute ticks, and midicsv's verdict on a file.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "output/chunkbuf.h"

namespace midifix {

using Bytes = std::vector<uint8_t>;

inline Bytes Flatten(const ChunkBuf* b) {
  Bytes v;
  for (const ChunkBuf* c = b; c; c = c->Next) v.insert(v.end(), c->Data, c->Data + c->Used);
  return v;
}

struct Event {
  uint64_t Tick;
  Bytes Data;  // status byte and data bytes (meta: FF, type, then the data)
};

// The events of one "MTrk" chunk at track[0]; empty when the chunk is malformed.
inline std::vector<Event> Events(const Bytes& track) {
  std::vector<Event> out;
  if (track.size() < 8) return out;
  size_t at = 8;
  uint64_t tick = 0;
  const size_t end = 8 + (size_t{track[4]} << 24 | size_t{track[5]} << 16 | size_t{track[6]} << 8 | track[7]);
  if (end > track.size()) return {};
  auto varlen = [&]() {
    uint64_t v = 0;
    for (int i = 0; i < 4 && at < end; ++i) {
      const uint8_t b = track[at++];
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    return ~uint64_t{0};  // longer than the format allows
  };
  while (at < end) {
    const uint64_t d = varlen();
    if (d == ~uint64_t{0} || at >= end) return {};
    tick += d;
    const uint8_t s = track[at];
    size_t n = 0;
    if (s == 0xFF) {
      if (at + 2 >= end + 1) return {};
      n = 3 + track[at + 2];
    } else if ((s & 0xF0) == 0xC0) {
      n = 2;
    } else if (s & 0x80) {
      n = 3;
    } else {
      return {};
    }
    if (at + n > end) return {};
    out.push_back({tick, Bytes(track.begin() + at, track.begin() + at + n)});
    at += n;
  }
  return out;
}

// midicsv reads the file without a complaint.
// (The Windows build of the tests has no midicsv to run; the native build checks every file.)
inline bool MidicsvAccepts(const std::string& path, std::string* why) {
#ifdef _WIN32
  (void)path;
  why->clear();
  return true;
#endif
  const std::string err = path + ".err";
  const int rc = std::system(("midicsv '" + path + "' /dev/null 2>'" + err + "'").c_str());
  std::string text;
  if (FILE* f = std::fopen(err.c_str(), "rb")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  std::remove(err.c_str());
  *why = "midicsv exit " + std::to_string(rc) + ": " + text;
  return rc == 0 && text.empty();
}

}  // namespace midifix
