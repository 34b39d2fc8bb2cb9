// The register log under wine: /Y24 on an MDX song writes a CYM log that the CYM player renders at
// the MDX song's own pitch, and "*" names an X1F log after the song.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/fft.h"
#include "tests/win/win_util.h"

namespace {

constexpr int32_t kLog2n = 12;

// Left-channel samples of the 16-bit stereo data chunk.
std::vector<int16_t> LeftSamples(const std::string& wav) {
  std::vector<int16_t> out;
  const size_t at = wav.find("data");
  if (at == std::string::npos || at + 8 > wav.size()) return out;
  for (size_t i = at + 8; i + 3 < wav.size(); i += 4)
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8));
  return out;
}

// The spectrum's peak element over 4096 samples a quarter second in (the held note).
int32_t DominantElement(const std::string& wav) {
  const std::vector<int16_t> s = LeftSamples(wav);
  if (s.size() < 11025 + (1u << kLog2n)) return -1;
  std::vector<float> mag(1u << (kLog2n - 1));
  FftBuildSqrtTables();
  return FftSpectrumPeak(s.data() + 11025, mag.data(), kLog2n, kFftHamming);
}

struct RegLogRender : ::testing::Test {
  std::string dir, old;
  void SetUp() override {
    dir = wt::TempDir() + "korvel_y24_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    old = cwd;
    SetCurrentDirectoryA(dir.c_str());  // the children write their relative log paths here
  }
  void TearDown() override {
    SetCurrentDirectoryA(old.c_str());
    for (const char* f : {"song.mdx", "song.wav", "out.CYM", "out.wav", "song.X1F"})
      DeleteFileA((dir + f).c_str());
    RemoveDirectoryA(dir.c_str());
  }
  // Renders a song to a WAV file in stream timing with the file alone.
  void Render(const std::string& args, const std::string& song, const std::string& wav) {
    wt::Child c("/S 0x80 /O \"" + dir + wav + "\" 0 " + args + " \"" + dir + song + "\"");
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.Wait(60000));
    EXPECT_EQ(c.Code(), 0u);
  }
};

TEST_F(RegLogRender, CymLogOfAnMdxSongPlaysAtItsPitch) {
  wt::WriteFile(dir + "song.mdx", wt::TinyMdx());
  Render("/L 5 /Y24 out 0", "song.mdx", "song.wav");
  const std::string log = wt::ReadFile(dir + "out.CYM");
  ASSERT_GT(log.size(), 100u);
  EXPECT_NE(log.find('\0'), std::string::npos);  // frame marks
  Render("/L 5", "out.CYM", "out.wav");
  const int32_t mdx = DominantElement(wt::ReadFile(dir + "song.wav"));
  const int32_t cym = DominantElement(wt::ReadFile(dir + "out.wav"));
  ASSERT_GT(mdx, 1);
  EXPECT_EQ(cym, mdx);
}

TEST_F(RegLogRender, StarNamesAnX1fLogAfterTheSong) {
  wt::WriteFile(dir + "song.mdx", wt::TinyMdx());
  Render("/L 5 /Y24 * 1", "song.mdx", "song.wav");
  const std::string log = wt::ReadFile(dir + "song.X1F");
  ASSERT_GT(log.size(), 256u);
  EXPECT_EQ(log.substr(0, 256), std::string(256, '\0'));
  EXPECT_NE(log.find(std::string("\x01\x00", 2), 256), std::string::npos);  // frame marks
}

}  // namespace
