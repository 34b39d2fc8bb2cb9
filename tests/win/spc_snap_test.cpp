// Snapshots of a playing SPC written by korvel.exe: armed by /Y38, named by the /Y40 folder and
// the song's file name, taken at the first key-on of an audible voice; none without /Y40, and
// never over the song file itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/native/spc_fixture.h"
#include "tests/win/win_util.h"

namespace {

std::string MakeDir(const std::string& name) {
  const std::string d = wt::TempDir() + name + "\\";
  CreateDirectoryA(d.c_str(), nullptr);
  DeleteFileA((d + "a.spc").c_str());
  DeleteFileA((d + "x.spc").c_str());
  return d;
}

TEST(NamedSpcSnapshot, TakenAtKeyOnIntoTheY40Folder) {
  const std::string music = MakeDir("korvel_snap_music");
  const std::string snap = MakeDir("korvel_snap_out");
  const std::string wav = wt::TempDir() + "korvel_snap.wav";
  const std::vector<uint8_t> image = spcfix::DelayedKeyOnSong(0);
  const std::string song(image.begin(), image.end());
  struct Case {
    const char* what;
    std::string y40;     // the /Y40 switch, or empty
    bool written;        // snap\a.spc appears
  };
  const Case cases[] = {
      {"/Y40 names a folder", "/Y40 \"" + snap + "x.spc\" ", true},
      {"no /Y40", "", false},
      {"/Y40 in the song's own folder", "/Y40 \"" + music + "x.spc\" ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileA((snap + "a.spc").c_str());
    wt::WriteFile(music + "a.spc", image);
    wt::Child run("/S 0x80 /A0 1 127 0 3000 1 /Y38 73920417 8 0 " + c.y40 + "/O \"" + wav + "\" 0 \"" + music +
                  "a.spc\"");
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.Wait(60000));
    EXPECT_EQ(run.Code(), 0u);
    EXPECT_EQ(wt::ReadFile(music + "a.spc"), song);
    EXPECT_EQ(GetFileAttributesA((music + "x.spc").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((snap + "x.spc").c_str()), INVALID_FILE_ATTRIBUTES);
    const std::string out = wt::ReadFile(snap + "a.spc");
    if (!c.written) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 66048u);
    std::vector<int> differ;  // header bytes other than the registers'
    for (int i = 0; i < 256; ++i)
      if ((i < 0x25 || i > 0x2B) && out[i] != song[i]) differ.push_back(i);
    EXPECT_TRUE(differ.empty());
    EXPECT_EQ(static_cast<uint8_t>(out[0x25]) | static_cast<uint8_t>(out[0x26]) << 8, spcfix::kDelayedKeyOnEnd);
    for (int i = 0x10180; i < 0x101C0; ++i) EXPECT_EQ(out[i], 0) << i;
  }
}

}  // namespace
