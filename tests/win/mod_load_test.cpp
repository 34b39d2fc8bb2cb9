// Module files under wine: the module rows of the player table open a good XM and MOD and free
// them at the row's stop; a broken .XM fails the engine's boot and leaves nothing running.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/mod_model.h"
#include "console/mod_play.h"
#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "tests/native/mod_writer.h"
#include "tests/win/win_util.h"

namespace {

modw::Bytes GoodXm() {
  modw::XmSample s;
  s.Values = {0, 50, 100, 50, 0, -50, -100, -50};
  s.Type = 1, s.LoopLength = 8;
  modw::XmSong x;
  x.Instruments = {modw::XmOneSample(s)};
  x.Patterns[0].Cells = {{49, 1, 0, 0, 0}};
  return modw::WriteXm(x);
}

TEST(ModRowWine, OpensAndFreesModules) {
  modw::ModFile mod;
  modw::ModSampleDef d;
  d.Data = std::vector<int8_t>(32, 20);
  mod.SampleDefs = {d};
  const struct {
    int32_t type;
    modw::Bytes file;
    ModKind kind;
  } cases[] = {{kSongXm, GoodXm(), ModKindXm}, {kSongMod, modw::WriteMod(mod), ModKindMod}};
  ModRegister();
  for (const auto& c : cases) {
    SongType = c.type;
    SongWorkFree();
    ASSERT_EQ(SongWorkAlloc(c.type), 1);
    ASSERT_EQ(SongWorkSize, sizeof(ModWork));
    modw::Bytes file = c.file;
    const PlayerEntry& row = PlayerTable[c.type];
    ASSERT_NE(row.Open, nullptr);
    ASSERT_EQ(row.Open(file.data(), static_cast<uint32_t>(file.size())), 1);
    const ModSong& s = reinterpret_cast<ModWork*>(SongWork)->Song;
    EXPECT_EQ(s.Kind, c.kind);
    EXPECT_NE(s.Patterns[0], nullptr);
    EXPECT_NE(s.Samples[0][0]->Data, nullptr);
    row.Stop();
    EXPECT_EQ(s.Kind, ModKindNone);
    EXPECT_EQ(s.Patterns[0], nullptr);
    EXPECT_EQ(s.Samples[0][0], nullptr);
    // a broken file is refused and keeps nothing
    file.resize(file.size() / 2);
    EXPECT_EQ(row.Open(file.data(), static_cast<uint32_t>(file.size())), 0);
    EXPECT_EQ(s.Kind, ModKindNone);
    EXPECT_EQ(s.Patterns[0], nullptr);
  }
  SongWorkFree();
}

TEST(NamedModBoot, BrokenXmFailsTheBoot) {
  modw::Bytes bad = GoodXm();
  bad[58] = 0x02, bad[59] = 0x01;  // version 0x0102
  const std::string song = wt::TempDir() + "korvel_broken.xm";
  wt::WriteFile(song, bad);
  wt::Child c("\"" + song + "\"");
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(c.Wait(20000));
  EXPECT_EQ(c.Code(), 1u);  // the boot failed
  EXPECT_EQ(FindWindowA("KORVEL TOVAMIRE", nullptr), nullptr);
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "KORVEL WIN32");
  EXPECT_EQ(m, nullptr);
  if (m) CloseHandle(m);
  DeleteFileA(song.c_str());
}

}  // namespace
