// The MIDI log of an SPC song under wine: /Y24 with kind 4 writes "out.MID" at the stop, one
// track per voice, with the division of the rate given. Named*: the tests boot engines, which run
// one at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/native/spc_fixture.h"
#include "tests/win/win_util.h"

namespace {

struct NamedSpcMidiLog : ::testing::Test {
  std::string dir, old;
  void SetUp() override {
    dir = wt::TempDir() + "korvel_spcmid_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    old = cwd;
    SetCurrentDirectoryA(dir.c_str());  // the child writes the relative log path here
  }
  void TearDown() override {
    SetCurrentDirectoryA(old.c_str());
    for (const char* f : {"song.spc", "song.wav", "out.MID", "err.txt"}) DeleteFileA((dir + f).c_str());
    RemoveDirectoryA(dir.c_str());
  }
};

TEST_F(NamedSpcMidiLog, WritesATrackPerVoiceAtTheRatesDivision) {
  wt::WriteFile(dir + "song.spc", spcfix::VoiceSong());
  const struct {
    const char* rate;
    int division;
  } cases[] = {{"", 133}, {" 10", 8000}};
  for (const auto& c : cases) {
    DeleteFileA((dir + "out.MID").c_str());
    wt::Child child(std::string("/A0 1 127 0 3000 1 /O \"") + dir + "song.wav\" 0 /Y24 out 4" + c.rate + " \"" + dir +
                        "song.spc\"",
                    "korvel.exe", dir + "err.txt");
    ASSERT_TRUE(child.ok);
    ASSERT_TRUE(child.Wait(60000));
    EXPECT_EQ(child.Code(), 0u) << wt::ReadFile(dir + "err.txt");
    const std::string mid = wt::ReadFile(dir + "out.MID");
    ASSERT_GT(mid.size(), 22u) << c.rate;
    EXPECT_EQ(mid.substr(0, 4), "MThd");
    auto word = [&](size_t at) { return static_cast<uint8_t>(mid[at]) << 8 | static_cast<uint8_t>(mid[at + 1]); };
    EXPECT_EQ(word(10), 8) << c.rate;
    EXPECT_EQ(word(12), c.division) << c.rate;
    EXPECT_EQ(mid.substr(14, 4), "MTrk");
  }
}

}  // namespace
