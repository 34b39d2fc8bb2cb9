// The register log under wine: /Y24 on an MDX song writes a CYM log that the CYM player renders at
// the MDX song's own pitch, and "*" names an X1F log after the song. Named*: the tests boot
// engines, which run one at a time.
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

struct NamedRegLogRender : ::testing::Test {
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
    for (const char* f : {"song.mdx", "song.wav", "out.CYM", "out.wav", "song.X1F", "err.txt"})
      DeleteFileA((dir + f).c_str());
    RemoveDirectoryA(dir.c_str());
  }
  // Renders a song to a WAV file with the file alone: in stream timing, or timer-driven (a CYM
  // song does not end in stream timing yet).
  void Render(const std::string& args, const std::string& song, const std::string& wav, bool stream = true) {
    wt::Child c(std::string(stream ? "/S 0x80 " : "") + "/O \"" + dir + wav + "\" 0 " + args + " \"" + dir + song + "\"",
                "korvel.exe", dir + "err.txt");
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.Wait(60000));
    EXPECT_EQ(c.Code(), 0u) << wt::ReadFile(dir + "err.txt");
  }
};

TEST_F(NamedRegLogRender, CymLogOfAnMdxSongPlaysAtItsPitch) {
  wt::WriteFile(dir + "song.mdx", wt::TinyMdx());
  Render("/L 5 /Y24 out 0", "song.mdx", "song.wav");
  const std::string log = wt::ReadFile(dir + "out.CYM");
  ASSERT_GT(log.size(), 100u);
  EXPECT_NE(log.find('\0'), std::string::npos);  // frame marks
  // The MDX song's YM2151 runs at the X68000's 4 MHz; a CYM song plays at 3.58 MHz unless told.
  Render("/L 5 /Y15 61460 3 4000000 4000000", "out.CYM", "out.wav", false);
  const std::string mdxWav = wt::ReadFile(dir + "song.wav"), cymWav = wt::ReadFile(dir + "out.wav");
  const int32_t mdx = DominantElement(mdxWav);
  const int32_t cym = DominantElement(cymWav);
  ASSERT_GT(mdx, 1) << mdxWav.size() << " bytes";
  EXPECT_EQ(cym, mdx) << cymWav.size() << " bytes of the log's render, " << mdxWav.size() << " of the song's";
}

TEST_F(NamedRegLogRender, StarNamesAnX1fLogAfterTheSong) {
  wt::WriteFile(dir + "song.mdx", wt::TinyMdx());
  Render("/L 5 /Y24 * 1", "song.mdx", "song.wav");
  const std::string log = wt::ReadFile(dir + "song.X1F");
  ASSERT_GT(log.size(), 256u);
  EXPECT_EQ(log.substr(0, 256), std::string(256, '\0'));
  EXPECT_NE(log.find(std::string("\x01\x00", 2), 256), std::string::npos);  // frame marks
}

}  // namespace
