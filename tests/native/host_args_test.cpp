// Argument normalisation: every line comes out as (host program, switches..., song).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/host_args.h"
#include "engine/txt.h"

namespace {

// One command line and the words expected after splitting and normalising it.
struct Case {
  const char* line;
  std::vector<std::string> args;  // empty: nothing to boot
};

TEST(HostNormaliseArgs, Table) {
  char host[] = "C:\\Program Files\\korvel\\korvel.exe";
  const std::string H = host;
  // The first expected word is the full host path in each non-empty row: a leading .exe or .DLL
  // word is replaced by it, while a line starting with a switch or a song gets it put in front, so
  // "/L 5 song.mdx" grows from 3 words to 4.
  const Case cases[] = {
      {"\"C:\\Program Files\\korvel\\korvel.exe\" song.mdx", {H, "song.mdx"}},
      {"\"C:\\Program Files\\korvel\\korvel.exe\" /L 5 song.mdx", {H, "/L", "5", "song.mdx"}},
      {"korvel.exe song.mdx", {H, "song.mdx"}},
      {"KORVEL.EXE /A 2 song.mdx", {H, "/A", "2", "song.mdx"}},
      {"korvel\\korvel.exe song.mdx", {H, "song.mdx"}},
      {"other.exe /A 2 song.mdx", {H, "/A", "2", "song.mdx"}},
      {"plugin.DLL song.mdx", {H, "song.mdx"}},
      {"song.mdx", {H, "song.mdx"}},
      {"/L 5 song.mdx", {H, "/L", "5", "song.mdx"}},
      {"xkorvel.exe song.mdx", {H, "song.mdx"}},  // not the host, but a program word all the same
      {"", {}},
  };
  for (const auto& c : cases) {
    std::string buf = c.line;
    std::vector<char*> words(256);
    int32_t n = 0;
    ASSERT_EQ(TxtSplitWords(buf.data(), WordList{&n, words.data()}, 256), 1);
    int ok = HostNormaliseArgs(&n, words.data(), 256, host);
    std::vector<std::string> got;
    // A zero result leaves got empty, which is what the row for the empty line expects.
    if (ok)
      for (int i = 0; i < n; i++) got.emplace_back(words[i]);
    EXPECT_EQ(got, c.args) << c.line;
  }
}

TEST(HostNormaliseArgs, LongInstallPathAndFullArray) {
  std::string longHost = "C:\\" + std::string(200, 'd') + "\\korvel.exe";
  std::vector<char> host(longHost.begin(), longHost.end());
  // The iterator range leaves out the string's terminator, so it is added by hand.
  host.push_back(0);
  std::string line = "\"" + longHost + "\" /A 1 s.mdx";
  std::vector<char*> words(256);
  int32_t n = 0;
  ASSERT_EQ(TxtSplitWords(line.data(), WordList{&n, words.data()}, 256), 1);
  ASSERT_EQ(HostNormaliseArgs(&n, words.data(), 256, host.data()), 1);
  // The quoted path counts as one word and is replaced, not added to: host, /A, 1, s.mdx.
  EXPECT_EQ(n, 4);
  // 255 words without a program word: no room to put the host path in front.
  std::string many;
  for (int i = 0; i < 255; i++) many += "w ";
  ASSERT_EQ(TxtSplitWords(many.data(), WordList{&n, words.data()}, 256), 1);
  EXPECT_EQ(n, 255);
  // The host path would make 256 words, exactly the capacity passed, and that already counts as
  // full.
  EXPECT_EQ(HostNormaliseArgs(&n, words.data(), 256, host.data()), 0);
}

}  // namespace
