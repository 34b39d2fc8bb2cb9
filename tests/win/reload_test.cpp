// Reloading a running engine under wine: command 3 from a requester (and a second korvel.exe)
// plays a song of the same kind in place, restarts the engine when a setting it was built with
// changed, only parses a line with /M, only loads an .OPW data file, and closes the engine when the
// new song cannot be opened; restarts beside an additional engine and with a mailbox made anew.
// Every engine is a real own-loop korvel.exe in the default configuration (the X68Sound stand-in).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win/engine_util.h"

namespace {

using wt::Child;
using wt::CommandList;
using wt::EngineWindows;
using wt::Mailbox;
using wt::MakeLoopSong;
using wt::Quoted;
using wt::Reply;
using wt::TempDir;
using wt::WaitFor;

HWND EngineWindow() { return FindWindowA(wt::kEngineClass, nullptr); }

// Command 3 with a line; the reply's status (code 3, length 4, status), or 99 when not answered.
int32_t Reload(Mailbox& m, const std::string& line, uint8_t to = 0) {
  Reply r{m.Ask(CommandList().Word(3).Text("korvel.exe " + line).Word(0), to, 15000)};
  if (r.raw.empty() || r.Word() != 3 || r.Word() != 4) return 99;
  return r.Word();
}

// The audible position (command 4 with target 0), ms; -1 when not answered.
int32_t Position(Mailbox& m) {
  Reply r{m.Ask({4, 0})};
  if (r.raw.empty()) return -1;
  r.pos = 12;
  return r.Word();
}

// The X68Sound stand-in's call log of the engines started while it lives.
struct StandinLog {
  std::string path = TempDir() + "korvel_reload_x68sound_" + std::to_string(GetCurrentProcessId()) + ".log";
  StandinLog() {
    DeleteFileA(path.c_str());
    SetEnvironmentVariableA("KORVEL_X68SOUND_LOG", path.c_str());
  }
  ~StandinLog() {
    SetEnvironmentVariableA("KORVEL_X68SOUND_LOG", nullptr);
    DeleteFileA(path.c_str());
  }
  // Lines that begin with the call's name.
  int Count(const std::string& call) const {
    std::string text = wt::ReadFile(path);
    int n = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (text.compare(at, call.size(), call) == 0) n++;
      at = end + 1;
    }
    return n;
  }
};

TEST(NamedReload, SameKindAndSettingsPlayInPlace) {
  StandinLog log;
  auto engine = wt::StartEngine(Quoted(MakeLoopSong("korvel_rl_a.mdx")));
  ASSERT_FALSE(engine->Done());
  const HWND window = EngineWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(log.Count("StartPcm"), 1);
  Mailbox m;
  const std::string second = MakeLoopSong("korvel_rl_b.mdx");
  EXPECT_EQ(Reload(m, Quoted(second)), -1);
  EXPECT_EQ(EngineWindow(), window) << "no restart: the window stays";
  EXPECT_NE(m.SongPath().find("korvel_rl_b.mdx"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return Position(m) > 300; }, 5000)) << "the new song plays";

  // A second korvel.exe hands its line over and ends; the engine plays it in place too.
  Child forwarder(Quoted(MakeLoopSong("korvel_rl_c.mdx")));
  ASSERT_TRUE(forwarder.Wait());
  EXPECT_EQ(forwarder.Code(), 0u);
  EXPECT_EQ(EngineWindow(), window);
  EXPECT_NE(m.SongPath().find("korvel_rl_c.mdx"), std::string::npos);
  EXPECT_EQ(log.Count("StartPcm"), 1) << "the outside library was started once";
  EXPECT_EQ(log.Count("Free"), 0);
  EXPECT_FALSE(engine->Done());
}

TEST(NamedReload, DataFileLineOnlyLoadsTheFile) {
  StandinLog log;
  auto engine = wt::StartEngine(Quoted(MakeLoopSong("korvel_rl_d.mdx")));
  ASSERT_FALSE(engine->Done());
  const HWND window = EngineWindow();
  Mailbox m;
  ASSERT_TRUE(WaitFor([&] { return Position(m) > 500; }, 5000));
  const int32_t before = Position(m);
  const int aborts = log.Count("Pcm8_Abort");
  EXPECT_EQ(Reload(m, "x.OPW"), -1);
  EXPECT_GE(Position(m), before) << "playback went on from where it was";
  EXPECT_EQ(log.Count("Pcm8_Abort"), aborts) << "nothing was stopped";
  EXPECT_EQ(EngineWindow(), window);
  EXPECT_NE(m.SongPath().find("korvel_rl_d.mdx"), std::string::npos);
}

TEST(NamedReload, ChangedSettingRestartsAndAdditionalEngineLineOnlyParses) {
  auto engine = wt::StartEngine(Quoted(MakeLoopSong("korvel_rl_e.mdx")));
  ASSERT_FALSE(engine->Done());
  const HWND window = EngineWindow();
  Mailbox m;
  EXPECT_EQ(Reload(m, "/B 300 " + Quoted(MakeLoopSong("korvel_rl_f.mdx"))), -1);
  EXPECT_TRUE(WaitFor([&] { return EngineWindow() != nullptr; }));
  EXPECT_NE(EngineWindow(), window) << "restarted with a new main window";
  EXPECT_NE(m.SongPath().find("korvel_rl_f.mdx"), std::string::npos);
  EXPECT_EQ(m.v[0x10], 1) << "the restart keeps id 1";

  // A line with /M changes nothing: the render settings (command 16) stay as they were.
  const std::string settings = m.Ask({16}).substr(0, 12 + 804);
  const HWND restarted = EngineWindow();
  EXPECT_EQ(Reload(m, "/M /L 5 /B 100 " + Quoted(MakeLoopSong("korvel_rl_g.mdx"))), 3);
  EXPECT_EQ(m.Ask({16}).substr(0, 12 + 804), settings);
  EXPECT_EQ(EngineWindow(), restarted);
  EXPECT_NE(m.SongPath().find("korvel_rl_f.mdx"), std::string::npos);
  EXPECT_FALSE(engine->Done());
}

TEST(NamedReload, SongThatCannotBeOpenedClosesTheEngine) {
  auto engine = wt::StartEngine(Quoted(MakeLoopSong("korvel_rl_h.mdx")));
  ASSERT_FALSE(engine->Done());
  // An MDX that passes the probe but has no track to play.
  std::string bad = TempDir() + "korvel_rl_bad.mdx";
  std::string text = "not a song at all, but long enough for the probe\r\n\x1a";
  wt::WriteFile(bad, std::vector<uint8_t>(text.begin(), text.end()));
  Mailbox m;
  EXPECT_EQ(Reload(m, Quoted(bad)), 2);
  EXPECT_TRUE(engine->Wait(10000)) << "the engine closes";
  EXPECT_EQ(EngineWindows(), 0);
}

// A restart of engine 1 while an additional engine runs keeps the two ids apart: before, the
// restarted engine took the counter (2) as its id, and requests to 1 went unanswered.
TEST(NamedReload, RestartBesideAnAdditionalEngineKeepsItsId) {
  auto first = wt::StartEngine(Quoted(MakeLoopSong("korvel_rl_i.mdx")));
  ASSERT_FALSE(first->Done());
  auto second = wt::StartEngine("/M " + Quoted(MakeLoopSong("korvel_rl_j.mdx")), 2, 2);
  ASSERT_FALSE(second->Done());
  Mailbox m;
  ASSERT_EQ(m.v[0x10], 2);
  EXPECT_EQ(Reload(m, "/B 300 " + Quoted(MakeLoopSong("korvel_rl_k.mdx")), 1), -1);
  EXPECT_NE(m.SongPath(1).find("korvel_rl_k.mdx"), std::string::npos) << "engine 1 still answers";
  EXPECT_NE(m.SongPath(2).find("korvel_rl_j.mdx"), std::string::npos);
  EXPECT_EQ(m.v[0x10], 2);
  EXPECT_FALSE(first->Done());
  EXPECT_FALSE(second->Done());
}

// A requester that lets go of the mailbox before the answer: the engine's restart finds no other
// holder and makes the mailbox anew, with the header of a first boot (before: all zero, so that
// the lock word 0 read as busy to every later requester).
TEST(NamedReload, MailboxMadeAnewGetsItsHeader) {
  auto engine = wt::StartEngine(Quoted(MakeLoopSong("korvel_rl_l.mdx")));
  ASSERT_FALSE(engine->Done());
  const HWND window = EngineWindow();
  {
    Mailbox m;
    ASSERT_TRUE(m.Post(CommandList().Word(3).Text("korvel.exe /B 300 " + Quoted(MakeLoopSong("korvel_rl_m.mdx"))).Word(0)));
  }
  ASSERT_TRUE(WaitFor([&] { HWND w = EngineWindow(); return w && w != window; }));
  Mailbox m;
  ASSERT_NE(m.v, nullptr);
  EXPECT_EQ(m.Read(0x0C), 0x10000);
  EXPECT_EQ(m.Read(0x00), -1) << "the lock is free";
  EXPECT_NE(m.Read(0x08), 0) << "creation tick";
  EXPECT_EQ(m.Read(0x40), 0) << "nobody waits for an answer";
  EXPECT_EQ(m.v[0x10], 1);
  EXPECT_NE(m.SongPath().find("korvel_rl_m.mdx"), std::string::npos);
}

}  // namespace
