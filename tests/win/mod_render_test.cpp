// Modules rendered to WAV files by korvel.exe: an XM and a MOD of 3.84 s each play one pass
// (/A 1), ring out and fade, and the file holds about that much non-silent sound.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/native/mod_writer.h"
#include "tests/win/win_util.h"

namespace {

modw::Bytes Xm() {
  modw::XmSample s;
  for (int k = 0; k < 32; ++k) s.Values.push_back(static_cast<int32_t>(std::lround(100 * std::sin(k * 3.14159265 / 16))));
  s.Type = 1, s.LoopLength = 32;
  modw::XmSong x;
  x.Channels = 2;
  x.Orders = {0, 1};
  x.Patterns.assign(2, modw::XmPattern{});
  for (modw::XmPattern& p : x.Patterns) {
    p.Rows = 16;
    p.Cells.assign(32, modw::XmCell{});
    p.Cells[0] = {49, 1, 0, 0, 0};
    p.Cells[17] = {56, 1, 0, 0, 0};
  }
  x.Instruments = {modw::XmOneSample(s)};
  return modw::WriteXm(x);
}

modw::Bytes Mod() {
  modw::ModSampleDef d;
  for (int k = 0; k < 32; ++k) d.Data.push_back(static_cast<int8_t>(std::lround(100 * std::sin(k * 3.14159265 / 16))));
  d.LoopStartWord = 0, d.LoopLengthWord = 16;
  modw::ModFile f;
  f.SampleDefs = {d};
  f.Orders = {0};
  std::vector<modw::ModCell> p(4 * 64);
  p[0] = modw::Cell(1, 428);
  p[4 * 32 + 1] = modw::Cell(1, 320);
  f.Patterns = {p};
  f.Orders = {0};
  return modw::WriteMod(f);
}

// Seconds and RMS of a 16-bit stereo WAV file.
std::pair<double, double> Measure(const std::string& wav) {
  const std::string data = wt::ReadFile(wav);
  const size_t at = data.find("data");
  if (at == std::string::npos || at + 8 > data.size()) return {0, 0};
  size_t size = 0;
  for (int k = 3; k >= 0; k--) size = size << 8 | static_cast<uint8_t>(data[at + 4 + k]);
  double sum = 0;
  size_t n = 0;
  for (size_t k = at + 8; k + 1 < data.size() && k < at + 8 + size; k += 2, ++n) {
    const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(data[k]) | static_cast<uint8_t>(data[k + 1]) << 8);
    sum += double(v) * v;
  }
  return {static_cast<double>(size) / (44100 * 4), n ? std::sqrt(sum / n) : 0};
}

TEST(NamedModRender, XmAndModPlayOnePassToAFile) {
  const struct {
    const char* name;
    modw::Bytes file;
    double seconds;  // one pass
  } cases[] = {{"korvel_song.xm", Xm(), 16 * 2 * 6 * 0.02}, {"korvel_song.mod", Mod(), 64 * 6 * 0.02}};
  for (const auto& c : cases) {
    const std::string song = wt::TempDir() + c.name;
    const std::string wav = song + ".wav";
    wt::WriteFile(song, c.file);
    DeleteFileA(wav.c_str());
    wt::Child child("/A 1 /S 0x80 /O \"" + wav + "\" 0 \"" + song + "\"");
    ASSERT_TRUE(child.ok);
    ASSERT_TRUE(child.Wait(60000));
    EXPECT_EQ(child.Code(), 0u) << c.name;
    const auto [seconds, rms] = Measure(wav);
    // the pass, less the 0.9 s the fade starts early, plus the fade's second
    EXPECT_GT(seconds, c.seconds - 0.1) << c.name;
    EXPECT_LT(seconds, c.seconds + 1.5) << c.name;
    EXPECT_GT(rms, 300) << c.name;
    DeleteFileA(wav.c_str());
    DeleteFileA(song.c_str());
  }
}

}  // namespace
