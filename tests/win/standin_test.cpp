// The outside OPM libraries through their stand-ins: what the song load calls, in which order,
// and the loader's failure paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/win/win_util.h"

namespace {

// Turns the log text into its entries, dropping empty carriage returns and register writes, so the
// indices the tests use count only the remaining calls.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    // ReadFile opens in binary mode, so a CRLF ending leaves a '\r' here that would break exact
    // comparisons such as "Free".
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind("OpmPoke", 0) != 0) out.push_back(l);  // register writes are not the order checked
  }
  return out;
}

// The child inherits this process' environment, so the variable has to be set before Child starts
// it and is removed again for later children. The old log is deleted first: an empty result then
// means that this run logged nothing, which the failed-load test relies on.
std::vector<std::string> RunLogged(const std::string& args, DWORD* code = nullptr) {
  std::string log = wt::TempDir() + "korvel_x68sound_" + std::to_string(GetCurrentProcessId()) + ".log";
  DeleteFileA(log.c_str());
  SetEnvironmentVariableA("KORVEL_X68SOUND_LOG", log.c_str());
  wt::Child c(args);
  EXPECT_TRUE(c.ok);
  EXPECT_TRUE(c.Wait());
  if (code) *code = c.Code();
  SetEnvironmentVariableA("KORVEL_X68SOUND_LOG", nullptr);
  std::vector<std::string> l = Lines(wt::ReadFile(log));
  DeleteFileA(log.c_str());
  return l;
}

// The path comes back already quoted, ready to be the last argument even when the temp folder has
// a space in its name.
std::string Song() {
  std::string p = wt::TempDir() + "korvel_standin.mdx";
  wt::WriteFile(p, wt::TinyMdx());
  return "\"" + p + "\"";
}

// An index past the end gives false instead of reading outside the vector.
bool StartsWith(const std::vector<std::string>& l, size_t i, const std::string& p) {
  return i < l.size() && l[i].rfind(p, 0) == 0;
}

TEST(NamedStandin, DefaultMdxCallsInOrder) {
  std::vector<std::string> l = RunLogged(Song());
  // With exactly four entries l[2] and l[l.size() - 2] would be the same one, which cannot be both
  // OpmWait and Pcm8_Abort, so a log that passes has at least five.
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[0], "OpmClock 4000000");
  EXPECT_TRUE(StartsWith(l, 1, "StartPcm ")) << l[1];
  EXPECT_TRUE(StartsWith(l, 2, "OpmWait ")) << l[2];
  EXPECT_EQ(l[l.size() - 2], "Pcm8_Abort");
  EXPECT_EQ(l.back(), "Free");
}

TEST(NamedStandin, TotalVolumeWithPcm8Route) {
  std::vector<std::string> l = RunLogged("/L 9 " + Song());
  ASSERT_GE(l.size(), 3u);
  EXPECT_TRUE(StartsWith(l, 1, "StartPcm ")) << l[1];
  bool volume = false;
  for (auto& s : l) volume |= s.rfind("TotalVolume", 0) == 0;
  EXPECT_TRUE(volume);
}

TEST(NamedStandin, NoClockUnderY16AndTheFallbackWithoutTheEntry) {
  std::vector<std::string> l = RunLogged("/Y16 " + Song());
  ASSERT_FALSE(l.empty());
  for (auto& s : l) EXPECT_NE(s.rfind("OpmClock", 0), 0u) << s;
  // A library without the optional clock entry still starts.
  l = RunLogged("/Y1 X68SOUND_NOCLOCK.dll " + Song());
  ASSERT_FALSE(l.empty());
  EXPECT_TRUE(StartsWith(l, 0, "StartPcm ")) << l[0];
}

TEST(NamedStandin, MissingLibraryOrRequiredEntryFailsTheLoad) {
  DWORD code = 0;
  // The log alone could also be empty after a run that succeeded without logging, so the exit
  // status is checked with it.
  std::vector<std::string> l = RunLogged("/Y1 no_such_library.dll " + Song(), &code);
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(code, 1u);
  l = RunLogged("/Y1 X68SOUND_NORESET.dll " + Song(), &code);
  EXPECT_TRUE(l.empty()) << "released without a call";
  EXPECT_EQ(code, 1u);
}

}  // namespace

namespace {

TEST(NamedStandin, TunedClockWithTheSecondRateMark) {
  // /Y18 with a first value -1 and a second rate: the mark is set and DLLtype 11 tunes the clock.
  std::vector<std::string> l = RunLogged("/Y18 -1 44100 " + Song());
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l[0], "OpmClock 5341480");
}

}  // namespace
