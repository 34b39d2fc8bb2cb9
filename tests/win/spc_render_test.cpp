// An assembled SPC snapshot rendered to a WAV file by korvel.exe: the player loads it, runs it
// and ends at the fade's end (the S-DSP is not there yet, so the file is silent).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/native/spc_fixture.h"
#include "tests/win/win_util.h"

namespace {

TEST(NamedSpcRender, PlaysToTheFadeEnd) {
  std::string song = wt::TempDir() + "korvel_spc_loop.spc";
  std::string wav = wt::TempDir() + "korvel_spc_loop.wav";
  wt::WriteFile(song, spcfix::Snapshot());
  DeleteFileA(wav.c_str());
  // The fade starts after one second and runs out 264 ticks later.
  wt::Child c("/A0 1 127 0 3000 1 /O \"" + wav + "\" 0 \"" + song + "\"");
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(c.Wait());
  EXPECT_EQ(c.Code(), 0u);
  const std::string data = wt::ReadFile(wav);
  const size_t at = data.find("data");
  ASSERT_NE(at, std::string::npos);
  ASSERT_LE(at + 8, data.size());
  size_t size = 0;
  for (int k = 3; k >= 0; k--) size = size << 8 | static_cast<uint8_t>(data[at + 4 + k]);
  const double seconds = static_cast<double>(size) / (44100 * 4);
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 20.0);
}

}  // namespace
