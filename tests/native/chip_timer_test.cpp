// Chip-timer mode: which configurations take it, the engine that gets the tick callback and gives
// it back (even after DLLLtype changed), and one chip-timer tick on the stream clock.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/chip_timer.h"
#include "engine/cfg.h"
#include "engine/fifo.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "output/snd_ports.h"

namespace {

// Stubs put into X68Sound and SndSources log every hand-over of the tick callback as text in
// Handed, so a test can compare the exact sequence of attach and detach calls. The tests steer the
// choice of engine through the globals Y36, ChipFamily and DLLLtype. The last test skips the
// attaching and calls the tick callback directly on a bare work record.
std::vector<std::string> Handed;
void KORVEL_CDECL LibInt(void(KORVEL_CDECL* t)()) { Handed.push_back(t ? "lib on" : "lib off"); }
void CoreIrq(int32_t, void (*t)()) { Handed.push_back(t ? "core on" : "core off"); }
void DrvIrq(int32_t, void (*t)()) { Handed.push_back(t ? "drv on" : "drv off"); }
void OpnTick(int32_t family, void (*t)()) {
  Handed.push_back(std::string(t ? "opn on " : "opn off ") + std::to_string(family));
}

class ChipTimer : public ::testing::Test {
 protected:
  // Copied when the fixture is constructed, so before SetUp puts the stubs in.
  SndSourcePorts savedPorts = SndSources;
  X68SoundApi savedLib = X68Sound;
  int32_t savedL = DLLLtype, savedY36 = Y36, savedFamily = ChipFamily;
  void SetUp() override {
    Handed.clear();
    X68Sound.OpmInt = LibInt;
    SndSources.OpmCoreSetIrq = CoreIrq;
    SndSources.OpmDrvSetIrq = DrvIrq;
    SndSources.OpnSetTick = OpnTick;
  }
  void TearDown() override {
    // Detaching comes first, while the stubs are still in place, so a callback left attached by a
    // test is not given back through the restored ports.
    ChipTimerDetach();
    SndSources = savedPorts;
    X68Sound = savedLib;
    DLLLtype = savedL, Y36 = savedY36, ChipFamily = savedFamily;
  }
};

// With Y36 at 0 the OPM rows expect engines 1, 2, 5 and 6, engine 1 only while OpmInt is set; the
// GYM and S98 rows expect engine 2 alone.
TEST_F(ChipTimer, WantedWithY36ZeroOnACallingEngine) {
  const struct {
    int32_t y36, family, engine;
    bool libInt, want;
  } cases[] = {
      {0, kFamilyOpm, 1, true, true},   {0, kFamilyOpm, 1, false, false},
      {0, kFamilyOpm, 2, true, true},   {0, kFamilyOpm, 5, true, true},
      {0, kFamilyOpm, 6, true, true},   {0, kFamilyOpm, 0, true, false},
      {0, kFamilyOpm, 3, true, false},  {1, kFamilyOpm, 6, true, false},
      {0, kFamilyGym, 2, true, true},   {0, kFamilyS98, 2, true, true},
      {0, kFamilyGym, 5, true, false},  {0, kFamilyS98, 6, true, false},
      {1, kFamilyGym, 2, true, false},  {0, kFamilySpc, 2, true, false},
  };
  for (const auto& c : cases) {
    Y36 = c.y36, ChipFamily = c.family, DLLLtype = c.engine;
    X68Sound.OpmInt = c.libInt ? LibInt : nullptr;
    EXPECT_EQ(ChipTimerWanted(), c.want) << c.y36 << " " << c.family << " " << c.engine << " " << c.libInt;
  }
}

TEST_F(ChipTimer, CallbackComesBackFromTheEngineThatGotIt) {
  ChipFamily = kFamilyOpm;
  for (auto [engine, on, off] : {std::tuple{1, "lib on", "lib off"}, std::tuple{5, "core on", "core off"},
                                 std::tuple{6, "drv on", "drv off"}}) {
    Handed.clear();
    DLLLtype = engine;
    ChipTimerAttach();
    DLLLtype = 2;  // a reload chose another engine
    ChipTimerDetach();
    // The second detach must hand out nothing: Handed is compared whole, so a repeated "off" would
    // fail.
    ChipTimerDetach();
    EXPECT_EQ(Handed, (std::vector<std::string>{on, off})) << engine;
  }
  // The OPN cores: the family it was handed for gets it back after a reload to an OPM song.
  for (int32_t family : {kFamilyGym, kFamilyS98}) {
    Handed.clear();
    ChipFamily = family, DLLLtype = 2;
    ChipTimerAttach();
    // DLLLtype stays 2 here; only the family changes, so the "off" entry must carry the remembered
    // number.
    ChipFamily = kFamilyOpm;
    ChipTimerDetach();
    const std::string f = std::to_string(family);
    EXPECT_EQ(Handed, (std::vector<std::string>{"opn on " + f, "opn off " + f})) << family;
  }
}

TEST_F(ChipTimer, TickMovesTheStreamClockByTheTickPeriod) {
  SongWorkHead work{};
  // Timer B at 200 with a 4 MHz clock: 1024 * (256 - 200) / 4 MHz = 14.336 ms, in 100 ns units.
  work.TickPeriod = 143360;
  // Points at a local, so it has to be cleared before the test returns.
  SongWork = &work;
  StreamClock = 123450000;
  // The counters are globals that other tests may have moved, hence the comparison by difference.
  const uint32_t renders = RenderCounter.load(), ticks = TickCounter;
  PlayEngineTickCallback();
  EXPECT_EQ(RenderCounter.load(), renders + 1);
  EXPECT_EQ(TickCounter, ticks + 1);  // no song: the dispatcher only counts
  EXPECT_EQ(StreamClock, 123450000u + 143360u);
  SongWork = nullptr;
}

}  // namespace
