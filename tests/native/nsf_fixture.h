// Small NSF files built in place for the player and machine tests: a header with the fields a
// test sets, and the program bytes at the load address.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "console/apu.h"
#include "console/nes.h"
#include "console/nsf.h"
#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/playback.h"
#include "engine/songwork.h"

namespace nsft {

struct NsfFields {
  uint8_t songs = 1, start = 1;
  uint16_t load = 0x8000, init = 0x8000, play = 0x8010;
  uint16_t ntsc = 16639, pal = 19997;
  uint8_t palNtsc = 0, chips = 0;
  uint8_t banks[8] = {};
  const char* name = "Fixture";
};

inline std::vector<uint8_t> MakeNsf(const NsfFields& s, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(kNsfHeaderSize, 0);
  std::memcpy(f.data(), "NESM\x1A", 5);
  f[5] = 1;
  f[6] = s.songs;
  f[7] = s.start;
  auto put16 = [&](size_t at, uint16_t v) { f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8); };
  put16(8, s.load);
  put16(10, s.init);
  put16(12, s.play);
  std::strncpy(reinterpret_cast<char*>(&f[14]), s.name, 31);
  put16(110, s.ntsc);
  std::memcpy(&f[112], s.banks, 8);
  put16(120, s.pal);
  f[122] = s.palNtsc;
  f[123] = s.chips;
  if (!data.empty()) f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Program bytes placed at given offsets of a block of NOP-free zeros (BRK would be wrong code,
// so every test places the code it runs).
struct Code {
  std::vector<uint8_t> bytes;
  explicit Code(size_t size) : bytes(size, 0) {}
  Code& At(size_t off, std::initializer_list<uint8_t> b) {
    if (bytes.size() < off + b.size()) bytes.resize(off + b.size(), 0);
    std::memcpy(bytes.data() + off, b.begin(), b.size());
    return *this;
  }
};

class NsfPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    SongWorkFree();
    SongType = kSongNsf;
    NsfRegister();
    ASSERT_EQ(SongWorkAlloc(kSongNsf), 1);
    saved_ = {FadeEndLevel, FadeSpeed, SongNumber, DLLLtype, DLLInttype, MasterClock[kSongNsf]};
    FadeEndLevel = 127;
    FadeSpeed = 1;
    SongNumber = -1;
    DLLLtype = 0;
    DLLInttype = 0;
    MasterClock[kSongNsf] = 3579545;
  }
  void TearDown() override {
    NsfClose();
    SongWorkFree();
    FadeEndLevel = saved_[0], FadeSpeed = saved_[1], SongNumber = saved_[2], DLLLtype = saved_[3];
    DLLInttype = saved_[4], MasterClock[kSongNsf] = saved_[5];
  }
  // Loads and starts the file; false when the load refused it.
  bool Start(const std::vector<uint8_t>& file) {
    file_ = file;
    if (NsfLoad(file_.data(), static_cast<uint32_t>(file_.size())) == 0) return false;
    NsfStartSong(MasterClock[kSongNsf] / 2, 44100, 1);
    return true;
  }
  static NsfWork* W() { return NsfLive(); }
  std::vector<uint8_t> file_;
  std::vector<int32_t> saved_;
};

}  // namespace nsft
