// ASIO output (/S 0x400) to the stand-in driver registered in the prefix, with an engine running
// inside this test process: the set-up the driver sees, the song's two channels on its first two
// outputs in each sample type, one buffer of song per switch whatever the output count, the
// failures that end playback, a reset the driver asks for, and the close.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/fifo.h"
#include "engine/host_win32.h"
#include "engine/songwork.h"
#include "output/asio.h"
#include "output/snd_engine.h"
#include "standins/asiodrv/asio_standin.h"
#include "tests/win/win_util.h"
#include "tools/demo/demo_song.h"
#include "ui/win_main.h"

extern "C" int WINAPI DLLStartUp(char* commandLine, uint32_t flags);
extern "C" int WINAPI DLLCalcWinMessage(uint32_t id);

namespace {

constexpr double kLeftHz = 493.9;   // note 56 (key code 0x4A) at the X68000's 4 MHz clock
constexpr double kRightHz = 740.0;  // note 63, seven semitones up
constexpr int kFrames = 512;       // the stand-in's preferred buffer size

// The stand-in DLL, the same module that COM loads for the engine.
struct Standin {
  HMODULE Module = LoadLibraryA((wt::ExeDir() + "asio_standin.dll").c_str());
  AsioStandinSetupFn Setup = Get<AsioStandinSetupFn>("AsioStandinSetup");
  AsioStandinRecordFn RecordCopy = Get<AsioStandinRecordFn>("AsioStandinRecordCopy");
  AsioStandinSamplesFn Samples = Get<AsioStandinSamplesFn>("AsioStandinSamples");
  AsioStandinResetFn Reset = Get<AsioStandinResetFn>("AsioStandinReset");
  AsioStandinPauseFn Pause = Get<AsioStandinPauseFn>("AsioStandinPause");
  template <typename F>
  F Get(const char* name) {
    return Module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Module, name))) : nullptr;
  }
  AsioStandinRecord Record() {
    AsioStandinRecord r{};
    RecordCopy(&r);
    return r;
  }
  std::vector<int16_t> Kept(int output) {
    std::vector<int16_t> v(1 << 20);
    v.resize(Samples(output, v.data(), static_cast<int>(v.size())));
    return v;
  }
  ~Standin() {
    if (Module) FreeLibrary(Module);
  }
};

AsioStandinConfig Config(int outputs = 2, int32_t type = kAsioInt16Lsb) {
  AsioStandinConfig c{};
  c.Outputs = outputs;
  c.SampleType = type;
  c.CurrentRate = 48000;
  c.PreferredFrames = kFrames;
  c.PeriodMs = 2;  // faster than real time: the stream renders on demand
  c.KeepFrames = 44100;
  return c;
}

// The fixture song: note 56 panned left, note 63 panned right, held for about 3.5 s.
std::string Song() {
  const uint8_t ops[24] = {0x01, 0x01, 0x01, 0x01, 0x7F, 0x7F, 0x7F, 0x00, 0x1F, 0x1F, 0x1F, 0x1F,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x0F, 0x0F, 0x0F};
  demo::Track left, right;
  left.Voice(0).Volume(15).Pan(1).Note(56, 250).End();
  right.Voice(0).Volume(15).Pan(2).Note(63, 250).End();
  std::string p = wt::TempDir() + "korvel_asio_" + std::to_string(GetCurrentProcessId()) + ".mdx";
  wt::WriteFile(p, demo::Song("asio", {left, right}, {demo::Voice(0, 0x07, ops)}));
  return p;
}

std::string Line() {
  std::string t = "as" + std::to_string(GetCurrentProcessId());
  return "korvel.exe /S 0x400 /Y2 \"mutex " + t + "\" /Y48 \"class " + t + "\" /Y61 \"mbox " + t + "\" \"" +
         Song() + "\"";
}

// Serves the engine until done() holds or the time runs out.
template <typename Done>
bool Serve(DWORD ms, Done done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (MainWindow) DLLCalcWinMessage(0);
    Sleep(2);
    if (GetTickCount() - start > ms) return false;
  }
  return true;
}

bool ServeSwitches(Standin& s, int switches) {
  return Serve(10000, [&] { return s.Record().Switches >= switches; });
}

// Frames rendered and not yet played: what the queue and the pending block hold.
double Ahead() { return OutFifo.Fill + SndBlockBytes / 4.0; }

class AsioPlayback : public ::testing::Test {
 protected:
  Standin standin;
  void SetUp() override {
    HostModule = GetModuleHandleA(nullptr);
    ASSERT_NE(standin.Setup, nullptr) << "asio_standin.dll next to the test";
  }
  void TearDown() override {
    if (MainWindow) SendMessageA(MainWindow, WM_CLOSE, 0, 0);
  }
  void Boot(const AsioStandinConfig& c) {
    standin.Setup(&c);
    std::string line = Line();
    ASSERT_EQ(DLLStartUp(line.data(), 0x100), 1);
  }
  // Closes during playback: within a second, and the driver was stopped and released.
  void CloseNow() {
    const DWORD start = GetTickCount();
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_EQ(MainWindow, nullptr);
    const std::string events = standin.Record().Events;
    EXPECT_EQ(events.substr(events.size() - 3), "TDX") << events;
  }
};

TEST_F(AsioPlayback, SetUpThenTheSongsChannelsInEachSampleType) {
  for (int32_t type : {kAsioInt16Lsb, kAsioInt24Lsb, kAsioInt32Lsb}) {
    Boot(Config(2, type));
    ASSERT_TRUE(ServeSwitches(standin, 44100 / kFrames + 4)) << "type " << type;
    AsioStandinRecord r = standin.Record();
    EXPECT_STREQ(r.Events, "IRBS") << "init, rate, buffers, start; type " << type;
    EXPECT_EQ(r.CanRateCalls, 1);
    EXPECT_EQ(r.RateSet, 44100.0);
    EXPECT_EQ(r.BufferFrames, kFrames);
    EXPECT_EQ(r.BufferChannels, 2);
    EXPECT_TRUE(r.BufferOutputsOnly);
    EXPECT_EQ(r.TimeInfoSwitches, r.Switches) << "the engine supports time information";
    CloseNow();
    // The song's first second: its left tone on output 0 alone, its right one on output 1.
    const std::vector<int16_t> out0 = standin.Kept(0), out1 = standin.Kept(1);
    ASSERT_EQ(out0.size(), 44100u) << "type " << type;
    ASSERT_EQ(out1.size(), 44100u);
    std::vector<int16_t> l(out0.begin() + 4410, out0.end()), rt(out1.begin() + 4410, out1.end());
    EXPECT_GT(wt::TonePurity(l, kLeftHz, 44100), 0.5) << "type " << type;
    EXPECT_LT(wt::TonePurity(l, kRightHz, 44100), 0.02) << "type " << type;
    EXPECT_GT(wt::TonePurity(rt, kRightHz, 44100), 0.5) << "type " << type;
    EXPECT_LT(wt::TonePurity(rt, kLeftHz, 44100), 0.02) << "type " << type;
  }
}

TEST_F(AsioPlayback, OneBufferOfSongPerSwitchWhateverTheOutputs) {
  for (int outputs : {1, 2, 4, 40}) {
    AsioStandinConfig c = Config(outputs, kAsioInt32Lsb);
    c.PlainSwitch = outputs == 4;  // one run through the switch without time information
    c.OutputReady = outputs == 2;
    Boot(c);
    ASSERT_TRUE(ServeSwitches(standin, 20)) << outputs;
    // Song time, less what is rendered ahead, against the switches, between two pauses.
    standin.Pause(1);
    const int s0 = standin.Record().Switches;
    const double played0 = SongWork->SongTime * 44100 / 1e7 - Ahead();
    standin.Pause(0);
    ASSERT_TRUE(ServeSwitches(standin, s0 + 150)) << outputs;
    standin.Pause(1);
    AsioStandinRecord r = standin.Record();
    const double played = SongWork->SongTime * 44100 / 1e7 - Ahead() - played0;
    const double want = double(r.Switches - s0) * kFrames;
    // Render granularity: a buffer of blocks not yet published, and a tick (14 ms).
    EXPECT_NEAR(played, want, 44100 * 0.05) << outputs << " outputs";
    EXPECT_EQ(r.BufferChannels, outputs < 32 ? outputs : 32);
    for (int i = 2; i < kAsioStandinMaxOutputs; i++) EXPECT_EQ(r.LoudSwitches[i], 0) << outputs << ": output " << i;
    EXPECT_GT(r.LoudSwitches[0], r.Switches / 2) << outputs;
    if (outputs > 1) {
      EXPECT_GT(r.LoudSwitches[1], r.Switches / 2) << outputs;
    }
    EXPECT_EQ(r.TimeInfoSwitches, c.PlainSwitch ? 0 : r.Switches);
    EXPECT_EQ(r.OutputReadyCalls, c.OutputReady ? r.Switches + 1 : 0) << "the open's probe and one per switch; " << outputs;
    standin.Pause(0);
    CloseNow();
  }
}

TEST_F(AsioPlayback, RefusedRateFailsTheOpenAndEndsPlayback) {
  struct Case {
    double current;
    int canCalls;
  } cases[] = {
      {48000, 1},  // a current rate in 1..96000: asked first, refused
      {0, 0},      // none: only the set is tried, and refused
  };
  for (const Case& k : cases) {
    AsioStandinConfig c = Config();
    c.CurrentRate = k.current;
    c.Rates[0] = 48000;
    c.RateCount = 1;
    standin.Setup(&c);
    std::string line = Line();
    DLLStartUp(line.data(), 0x100);
    EXPECT_TRUE(Serve(5000, [] { return MainWindow == nullptr; })) << "WM_CLOSE; current " << k.current;
    EXPECT_EQ(AsioOpenError, kAsioErrSetRate);
    AsioStandinRecord r = standin.Record();
    EXPECT_STREQ(r.Events, "IX") << "released, nothing started; current " << k.current;
    EXPECT_EQ(r.CanRateCalls, k.canCalls);
    EXPECT_EQ(r.SetRateCalls, 1 - k.canCalls);
    // The queue's free closed the failed device; closing again, twice, touches nothing.
    AsioClose();
    AsioClose();
    EXPECT_STREQ(standin.Record().Events, "IX");
  }
}

// The driver list emptied for one test, and put back as it was.
class HiddenDrivers {
  struct Entry {
    std::string name, clsid, description;
  };
  std::vector<Entry> saved;
  static std::string Value(HKEY k, const char* name) {
    char buf[256] = {};
    DWORD n = sizeof buf - 1;
    RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &n);
    return buf;
  }

 public:
  HiddenDrivers() {
    HKEY root;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\ASIO", 0, KEY_ALL_ACCESS, &root) != ERROR_SUCCESS) return;
    char name[256];
    for (DWORD n = sizeof name; RegEnumKeyExA(root, 0, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         n = sizeof name) {
      HKEY sub;
      if (RegOpenKeyExA(root, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
        saved.push_back({name, Value(sub, "CLSID"), Value(sub, "Description")});
        RegCloseKey(sub);
      }
      if (RegDeleteKeyA(root, name) != ERROR_SUCCESS) break;
    }
    RegCloseKey(root);
  }
  ~HiddenDrivers() {
    for (const Entry& e : saved) {
      HKEY k;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("Software\\ASIO\\" + e.name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &k, nullptr) != ERROR_SUCCESS)
        continue;
      RegSetValueExA(k, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(e.clsid.c_str()), e.clsid.size() + 1);
      RegSetValueExA(k, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(e.description.c_str()),
                     e.description.size() + 1);
      RegCloseKey(k);
    }
  }
  size_t Count() const { return saved.size(); }
};

TEST_F(AsioPlayback, NoDriverEndsPlayback) {
  HiddenDrivers hidden;
  ASSERT_GE(hidden.Count(), 1u) << "the stand-in was registered";
  AsioStandinConfig c = Config();
  standin.Setup(&c);
  std::string line = Line();
  DLLStartUp(line.data(), 0x100);
  EXPECT_TRUE(Serve(5000, [] { return MainWindow == nullptr; })) << "WM_CLOSE";
  EXPECT_EQ(standin.Record().Instances, 0);
}

TEST_F(AsioPlayback, ResetRequestReopensTheDriverAndPlayGoesOn) {
  Boot(Config());
  ASSERT_TRUE(ServeSwitches(standin, 20));
  const double songTime = SongWork->SongTime;
  standin.Reset();
  // The host thread closes and opens the device again; the new driver object plays on.
  ASSERT_TRUE(Serve(5000, [&] { return std::string(standin.Record().Events) == "IRBSTDXIRBS"; }))
      << standin.Record().Events;
  AsioStandinRecord r = standin.Record();
  EXPECT_EQ(r.ResetAnswer, 1);
  EXPECT_EQ(r.Instances, 2);
  // 150 buffers (1.7 s) more: the song moves on by them, less what it had rendered ahead.
  ASSERT_TRUE(ServeSwitches(standin, r.Switches + 150));
  EXPECT_GT(SongWork->SongTime, songTime + 0.5e7) << "song time goes on";
  // The song's end, met on the driver's thread, closes the engine and the driver.
  EXPECT_TRUE(Serve(20000, [] { return MainWindow == nullptr; }));
  EXPECT_STREQ(standin.Record().Events, "IRBSTDXIRBSTDX");
}

}  // namespace
