// An X1F log rendered to a WAV file by korvel.exe, with the internal YM2151 core (/L 5) and with
// the song type's default configuration: the OPM note, then the PSG tone, each at its frequency.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/win/win_util.h"

namespace {

constexpr int kRate = 44100;
constexpr int kPsgPeriod = 127;
// The X1F's default clocks: the OPM at 4 MHz (key code 0x4A, A4 at 3,579,545 Hz, sounds at
// 491.7 Hz), the PSG at half of it (2 MHz / (16 x 127) = 984.3 Hz).
constexpr double kOpmHz = 440.0 * 4000000.0 / 3579545.0;
constexpr double kPsgHz = 2000000.0 / (16 * kPsgPeriod);

// One second of key code 0x4A on OPM channel 0 (algorithm 7, every slot a sine at multiple 1), then one
// second of a PSG tone on channel A.
std::vector<uint8_t> NoteThenTone() {
  std::vector<uint8_t> b(256, 0);
  auto word = [&](int h, int l) {
    b.push_back(static_cast<uint8_t>(l));
    b.push_back(static_cast<uint8_t>(h));
  };
  word(0x20, 0xC7);
  for (int s = 0; s < 4; s++) {
    const int o = 8 * s;
    word(0x40 + o, 0x01);
    word(0x60 + o, s == 3 ? 0x08 : 0x7F);  // C2 alone sounds
    word(0x80 + o, 0x1F);
    word(0xE0 + o, 0x0F);
  }
  word(0x28, 0x4A);
  word(0x08, 0x78);
  word(0x00, 59);
  word(0x08, 0x00);
  const std::pair<int, int> psg[] = {{0, kPsgPeriod}, {1, 0}, {7, 0x3E}, {8, 15}};
  for (auto [r, v] : psg) {
    word(0x02, r);
    word(0x03, v);
  }
  word(0x00, 59);
  word(0x02, 8);
  word(0x03, 0);
  word(0x00, 5);
  return b;
}

// Left samples of the 16-bit stereo data chunk.
std::vector<int> LeftSamples(const std::string& wav) {
  std::vector<int> out;
  size_t at = wav.find("data");
  if (at == std::string::npos || at + 8 > wav.size()) return out;
  size_t size = 0;
  for (int k = 3; k >= 0; k--) size = size << 8 | static_cast<uint8_t>(wav[at + 4 + k]);
  const size_t end = std::min(wav.size(), at + 8 + size);
  for (size_t i = at + 8; i + 3 < end; i += 4)
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8));
  return out;
}

// Frequency by the rises through the mean of [from, from + n), with a little hysteresis.
double Frequency(const std::vector<int>& s, size_t from, size_t n) {
  double mean = 0;
  int lo = 1 << 20, hi = -(1 << 20);
  for (size_t i = from; i < from + n; i++) {
    mean += s[i];
    lo = std::min(lo, s[i]);
    hi = std::max(hi, s[i]);
  }
  mean /= static_cast<double>(n);
  const double band = (hi - lo) / 8.0;
  int rises = 0;
  bool low = false;
  for (size_t i = from; i < from + n; i++) {
    if (s[i] < mean - band) low = true;
    else if (low && s[i] > mean + band) {
      rises++;
      low = false;
    }
  }
  return rises * static_cast<double>(kRate) / static_cast<double>(n);
}

TEST(NamedX1fRender, OpmNoteThenPsgTone) {
  const std::string song = wt::TempDir() + "korvel_x1f_note.x1f";
  wt::WriteFile(song, NoteThenTone());
  for (const char* sw : {"/L 5 ", ""}) {
    const std::string wav = wt::TempDir() + "korvel_x1f_note.wav";
    DeleteFileA(wav.c_str());
    wt::Child c(std::string(sw) + "/O \"" + wav + "\" 0 \"" + song + "\"");
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.Wait());
    EXPECT_EQ(c.Code(), 0u);
    const std::vector<int> s = LeftSamples(wt::ReadFile(wav));
    ASSERT_GE(s.size(), static_cast<size_t>(kRate * 19 / 10)) << sw;
    // The middle half second of each section.
    EXPECT_NEAR(Frequency(s, kRate / 4, kRate / 2), kOpmHz, 4.0) << sw;
    EXPECT_NEAR(Frequency(s, kRate * 5 / 4, kRate / 2), kPsgHz, 4.0) << sw;
    DeleteFileA(wav.c_str());
  }
  DeleteFileA(song.c_str());
}

}  // namespace
