// Forwarding and take-over between korvel.exe processes under wine: many forwards in a row, racing
// take-overs, requests left behind by dead requesters, and the display interval that sets the
// engine's polling. Every engine here is a real own-loop process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/win/engine_util.h"

namespace {

using wt::Child;
using wt::EngineWindows;
using wt::Mailbox;
using wt::MakeLoopSong;
using wt::Quoted;
using wt::TempDir;
using wt::WaitFor;

// Starts an own-loop engine on the internal YM2151 core.
std::unique_ptr<Child> StartEngine(const std::string& song) { return wt::StartEngine("/L 5 " + Quoted(song)); }

TEST(NamedForward, ManyForwardsInARowLeaveOneEnginePlayingTheLast) {
  auto engine = StartEngine(MakeLoopSong("korvel_fw_0.mdx"));
  ASSERT_FALSE(engine->Done());
  std::vector<std::unique_ptr<Child>> forwarders;
  for (int i = 1; i <= 20; i++) {
    forwarders.push_back(std::make_unique<Child>("/L 5 " + Quoted(MakeLoopSong("korvel_fw_" + std::to_string(i) + ".mdx"))));
    ASSERT_TRUE(forwarders.back()->ok);
    Sleep(200);
  }
  for (size_t i = 0; i < forwarders.size(); i++) {
    ASSERT_TRUE(forwarders[i]->Wait(30000)) << i;
    EXPECT_EQ(forwarders[i]->Code(), 0u) << "forwarder " << i + 1 << " had its line taken";
  }
  EXPECT_FALSE(engine->Done()) << "the running engine goes on";
  EXPECT_EQ(EngineWindows(), 1);
  Mailbox m;
  EXPECT_NE(m.SongPath().find("korvel_fw_20.mdx"), std::string::npos);
  EXPECT_EQ(m.v ? m.v[0x10] : 0, 1) << "the instance counter is the engine's own id";
}

TEST(NamedForward, RacingTakeOversLeaveOneEngine) {
  auto engine = StartEngine(MakeLoopSong("korvel_to_0.mdx"));
  ASSERT_FALSE(engine->Done());
  Child a("/E /L 5 " + Quoted(MakeLoopSong("korvel_to_a.mdx")));
  Child b("/E /L 5 " + Quoted(MakeLoopSong("korvel_to_b.mdx")));
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_TRUE(engine->Wait(20000)) << "the old engine is closed";
  EXPECT_TRUE(WaitFor([&] { return a.Done() || b.Done(); }, 20000));
  Sleep(1500);
  EXPECT_EQ(int(a.Done()) + int(b.Done()), 1) << "exactly one of the two runs";
  EXPECT_EQ(EngineWindows(), 1);
}

// A request that its requester never finished (killed while pending, or never reset its answered
// state) is cleared by the next requester after 5 s without progress.
TEST(NamedForward, StaleRequestsAreClearedByTheNextRequester) {
  struct Case {
    int32_t state;
    uint8_t addressee;
    bool lockHeld;
  } cases[] = {{7, 99, true}, {-6, 0, false}};
  auto engine = StartEngine(MakeLoopSong("korvel_st_0.mdx"));
  ASSERT_FALSE(engine->Done());
  int i = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    {
      Mailbox m;
      ASSERT_NE(m.v, nullptr);
      if (k.lockHeld) InterlockedIncrement(m.Word(0));
      m.v[0x11] = k.addressee;
      InterlockedExchange(m.Word(0x40), k.state);
    }
    std::string song = MakeLoopSong("korvel_st_" + std::to_string(++i) + ".mdx");
    Child c("/L 5 " + Quoted(song));
    ASSERT_TRUE(c.Wait(30000));
    EXPECT_EQ(c.Code(), 0u);
    EXPECT_NE(Mailbox().SongPath().find(song.substr(song.find_last_of('\\') + 1)), std::string::npos);
  }
  EXPECT_FALSE(engine->Done());
}

// Mailbox command 12 with a display interval below the bound, or turned off: the engine still rests
// between its looks at the mailbox (the poll counter at 0x04 moves by one per look).
TEST(NamedForward, DisplayIntervalBelowTheBoundKeepsThePollRate) {
  auto engine = StartEngine(MakeLoopSong("korvel_di_0.mdx"));
  ASSERT_FALSE(engine->Done());
  Mailbox m;
  const struct {
    int32_t v, reply;
  } cases[] = {{-5, 10}, {0, 10}, {-2, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    std::string r = m.Ask({12, c.v});
    ASSERT_GE(r.size(), 16u);
    int32_t set;
    std::memcpy(&set, r.data() + 12, 4);
    EXPECT_EQ(set, c.reply);
    LONG before = m.Read(0x04);
    Sleep(1000);
    LONG looks = m.Read(0x04) - before;
    EXPECT_GT(looks, 20);
    EXPECT_LT(looks, 400) << "about one look per 10 ms";
  }
}

}  // namespace
