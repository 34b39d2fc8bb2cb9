// A CYM log rendered to a WAV file by korvel.exe: a held note sounds, then rings out after the log.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/win/win_util.h"

namespace {

// One note on channel 0 (algorithm 7, release rate 5), held for about a second.
std::vector<uint8_t> NoteLog() {
  std::vector<uint8_t> b = {0x20, 0xC7};
  for (int s = 0; s < 4; s++) {
    uint8_t o = static_cast<uint8_t>(8 * s);
    b.insert(b.end(), {static_cast<uint8_t>(0x40 + o), 0x01, static_cast<uint8_t>(0x60 + o), 0x10,
                       static_cast<uint8_t>(0x80 + o), 0x1F, static_cast<uint8_t>(0xE0 + o), 0x05});
  }
  b.insert(b.end(), {0x28, 0x4A, 0x08, 0x78});
  b.insert(b.end(), 60, 0x00);
  b.insert(b.end(), {0x08, 0x00});
  b.insert(b.end(), 10, 0x00);
  return b;
}

// Peak of each quarter second of the 16-bit stereo data chunk.
std::vector<int> QuarterPeaks(const std::string& wav) {
  std::vector<int> out;
  size_t at = wav.find("data");
  if (at == std::string::npos || at + 8 > wav.size()) return out;
  size_t size = 0;
  for (int k = 3; k >= 0; k--) size = size << 8 | static_cast<uint8_t>(wav[at + 4 + k]);
  const size_t end = std::min(wav.size(), at + 8 + size);
  const size_t quarter = 44100 / 4 * 4;
  for (size_t i = at + 8; i + 1 < end; i += quarter) {
    int peak = 0;
    for (size_t j = i; j + 1 < end && j < i + quarter; j += 2) {
      int v = static_cast<int16_t>(static_cast<uint8_t>(wav[j]) | static_cast<uint8_t>(wav[j + 1]) << 8);
      peak = std::max(peak, std::abs(v));
    }
    out.push_back(peak);
  }
  return out;
}

TEST(NamedCymRender, NoteSoundsAndRingsOut) {
  std::string song = wt::TempDir() + "korvel_cym_note.cym";
  std::string wav = wt::TempDir() + "korvel_cym_note.wav";
  wt::WriteFile(song, NoteLog());
  DeleteFileA(wav.c_str());
  wt::Child c("/O \"" + wav + "\" 0 \"" + song + "\"");
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(c.Wait());
  EXPECT_EQ(c.Code(), 0u);
  std::vector<int> peaks = QuarterPeaks(wt::ReadFile(wav));
  ASSERT_GE(peaks.size(), 6u);
  EXPECT_GT(peaks[1], 1000);                     // the held note
  EXPECT_LT(peaks.back(), peaks[1] / 4);         // released after the log's key-off
  EXPECT_GT(peaks.size() * 0.25, 1.15 + 0.5);    // rang on past the end of the log
  DeleteFileA(song.c_str());
  DeleteFileA(wav.c_str());
}

}  // namespace
