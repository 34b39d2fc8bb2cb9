// OPM write router: the writer that DLLLtype selects, the hook after it, suspension, the monitor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/play.h"
#include "fm/opm_route.h"
#include "output/outside_opm.h"

namespace {

// Every stub below appends here, so one compare shows which writer ran, with what values, and
// whether the hook came after it.
std::vector<std::string> Calls;
void Rec(const std::string& s) { Calls.push_back(s); }
// The calling convention has to match the function pointers of the X68 tables these stubs are
// stored in.
void KORVEL_CDECL EmuY(int r, int d) { Rec("emu " + std::to_string(r) + "," + std::to_string(d)); }
void KORVEL_CDECL SndReg(int r) { Rec("reg " + std::to_string(r)); }
void KORVEL_CDECL SndPoke(int d) { Rec("poke " + std::to_string(d)); }
void CoreWrite(int32_t c, int32_t r, int32_t d) {
  Rec("core " + std::to_string(c) + ":" + std::to_string(r) + "," + std::to_string(d));
}
void DrvWrite(int32_t, int32_t r, int32_t d) { Rec("drv " + std::to_string(r) + "," + std::to_string(d)); }
void Hook1(int32_t, int32_t) { Rec("hook1"); }
void Hook3(int32_t, int32_t) { Rec("hook3"); }
void LogWrite(int32_t r, int32_t d) { Rec("log " + std::to_string(r) + "," + std::to_string(d)); }
int LogOn() { return 1; }
// Alters only register 0x28, so a remapped value can be told from the original further down the
// chain, and passes the pair on through next.
void Tune(int32_t r, int32_t d, OpmWriteFnT next) { next(r, r == 0x28 ? d + 1 : d); }

class OpmRoute : public ::testing::Test {
 protected:
  // Both write pointers start at the late-binding router, so a test that selects nothing still
  // reaches the engine named by DLLLtype.
  void SetUp() override {
    Calls.clear();
    X68OpmEmu.Y = EmuY;
    X68Sound.OpmReg = SndReg;
    X68Sound.OpmPoke = SndPoke;
    OpmSndRegWriteFn = CoreWrite;
    OpmDrvWriteFn = DrvWrite;
    ChipHookTable[1] = Hook1;
    ChipHookTable[3] = Hook3;
    RegWritesSuspended = false;
    OpmWriteFn = OpmRouteWrite;
    OpmEngineWriteFn = OpmRouteWrite;
  }
  void TearDown() override {
    X68OpmEmu = X68OpmEmuApi{};
    X68Sound = X68SoundApi{};
    // The hook entries go back to ChipHookNull, not to a null pointer, so the table still holds
    // callable functions for later tests.
    ChipHookTable[1] = ChipHookNull;
    ChipHookTable[3] = ChipHookNull;
    OpmLogActiveFn = nullptr;
    OpmLogWriteFn = nullptr;
    OpmTuneWriteFn = nullptr;
    OpmWriteFn = OpmRouteWrite;
    OpmEngineWriteFn = OpmRouteWrite;
  }
};

TEST_F(OpmRoute, EachEngineAndItsHook) {
  // Engine and family vary separately: the engine picks the writer, the family picks the hook.
  // Engine 1 is paired with family 3 to show that its hook 1 does not come from the family.
  struct Case {
    int32_t engine, family;
    std::vector<std::string> calls;
  } cases[] = {
      {0, 1, {"emu 40,7"}},
      {1, 3, {"reg 40", "poke 7", "hook1"}},  // X68Sound always runs hook 1
      {2, 3, {"core 0:40,7", "hook3"}},
      {5, 1, {"core 0:40,7", "hook1"}},
      {6, 3, {"drv 40,7", "hook3"}},
      {3, 1, {}},
      {4, 1, {}},
  };
  for (const auto& c : cases) {
    DLLLtype = c.engine;
    ChipFamily = c.family;
    Calls.clear();
    // The router reads DLLLtype and ChipFamily at the time of the write, so no select call is
    // needed after changing them.
    OpmRouteWrite(40, 7);  // late binding
    EXPECT_EQ(Calls, c.calls) << c.engine;
    Calls.clear();
    OpmRouteSelect(c.engine);
    OpmEngineWriteFn(40, 7);
    // For engines 3 and 4 only the late-binding path is checked, where they produce no calls.
    if (c.engine != 3 && c.engine != 4) {
      EXPECT_EQ(Calls, c.calls) << c.engine;
    }
  }
}

TEST_F(OpmRoute, SuspendedWritesReachNoEngineButTheLog) {
  DLLLtype = 2;
  ChipFamily = 1;
  OpmLogActiveFn = LogOn;
  OpmLogWriteFn = LogWrite;
  OpmRouteSelect(2);
  // Set after the selection, so the flag has to be honoured at write time. Neither the core nor
  // the hook sees the write, but the log still gets it.
  RegWritesSuspended = true;
  OpmWriteFn(0x28, 0x4A);
  EXPECT_EQ(Calls, (std::vector<std::string>{"log 40,74"}));
}

TEST_F(OpmRoute, MonitorRemapsBeforeLogAndEngine) {
  DLLLtype = 2;
  ChipFamily = 1;
  OpmTuneWriteFn = Tune;
  OpmLogWriteFn = LogWrite;
  OpmRouteSelect(2);
  // OpmLogActiveFn is unset here, so it is the monitor alone that brings in the log. The tuner
  // runs first: 0x4A is 74, and both log and core receive 75. Switching the monitor off removes
  // tuner and log together.
  OpmRouteMonitor(1);
  OpmWriteFn(0x28, 0x4A);
  EXPECT_EQ(Calls, (std::vector<std::string>{"log 40,75", "core 0:40,75", "hook1"}));
  Calls.clear();
  OpmRouteMonitor(0);
  OpmWriteFn(0x28, 0x4A);
  EXPECT_EQ(Calls, (std::vector<std::string>{"core 0:40,74", "hook1"}));
}

}  // namespace
