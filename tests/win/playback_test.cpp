// Playback through the real output paths, with an engine running inside this test process:
// DirectSound (checked by what ALSA's file plugin captures) and the host's pull (DLLGetWave).
// Each engine gets kernel-object names of its own (/Y2, /Y48, /Y61).
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/host_win32.h"
#include "engine/songwork.h"
#include "tests/win/win_util.h"
#include "tools/demo/demo_song.h"
#include "ui/win_main.h"

extern "C" int WINAPI DLLStartUp(char* commandLine, uint32_t flags);
extern "C" int WINAPI DLLGetWave(void* buffer, int frames);
extern "C" int WINAPI DLLCalcWinMessage(uint32_t id);

namespace {

constexpr double kToneHz = 493.9;  // key code 0x4A at the X68000's 4 MHz clock, with the detune

std::string ToneSong(int len) {
  std::string p = wt::TempDir() + "korvel_play_" + std::to_string(GetCurrentProcessId()) + ".mdx";
  wt::WriteFile(p, demo::ToneSong(56, len));
  return p;
}

std::string Names(const char* tag) {
  std::string t = std::string(tag) + std::to_string(GetCurrentProcessId());
  return "/Y2 \"mutex " + t + "\" /Y48 \"class " + t + "\" /Y61 \"mbox " + t + "\" ";
}


// The left channel of what ALSA's file plugin captured (S16 stereo), from the first sound on.
std::vector<int16_t> CapturedLeft(const char* capture) {
  std::string path = capture[0] == '/' ? std::string("Z:") + capture : std::string(capture);
  std::string raw = wt::ReadFile(path);
  std::vector<int16_t> left;
  for (size_t i = 0; i + 3 < raw.size(); i += 4) {
    int16_t v;
    std::memcpy(&v, raw.data() + i, 2);
    if (v != 0 || !left.empty()) left.push_back(v);
  }
  return left;
}

// Serves the engine (messages) until its main window is gone or the time runs out.
bool RunUntilClosed(DWORD ms) {
  DWORD start = GetTickCount();
  while (MainWindow) {
    DLLCalcWinMessage(0);
    Sleep(5);
    if (GetTickCount() - start > ms) return false;
  }
  return true;
}

// Host-driven boot (start flag 0x100) with a replacing /S, so that the output is DirectSound.
TEST(CaptureNamedPlayback, DirectSoundPlaysTheSongToItsEnd) {
  const char* capture = std::getenv("KORVEL_CAPTURE");
  ASSERT_NE(capture, nullptr);
  HostModule = GetModuleHandleA(nullptr);
  std::string line = "korvel.exe /S 16 " + Names("ds") + "\"" + ToneSong(96) + "\"";
  ASSERT_EQ(DLLStartUp(line.data(), 0x100), 1);
  EXPECT_TRUE(RunUntilClosed(20000)) << "the song ends and the engine closes";
  EXPECT_EQ(SongWork, nullptr) << "the full shut-down freed the song";
  // What DirectSound played, as ALSA captured it.
  std::vector<int16_t> left = CapturedLeft(capture);
  ASSERT_GT(left.size(), 44100u / 2) << "captured frames " << left.size();
  left.resize(std::min<size_t>(left.size(), 44100 / 2));
  EXPECT_GT(wt::TonePurity(left, kToneHz, 44100), 0.5);
  EXPECT_LT(wt::TonePurity(left, kToneHz * 1.5, 44100), 0.05);
}

TEST(NamedPlayback, PrimaryBufferSkippedAndDeviceFallback) {
  HostModule = GetModuleHandleA(nullptr);
  // /S 0x50: DirectSound without the primary buffer; /Y22 -1: no such device, the first one.
  std::string line = "korvel.exe /S 0x50 /Y22 -1 " + Names("pb") + "\"" + ToneSong(24) + "\"";
  ASSERT_EQ(DLLStartUp(line.data(), 0x100), 1);
  EXPECT_TRUE(RunUntilClosed(20000));
}

TEST(NamedPlayback, HostPullDeliversEveryFrameAsked) {
  HostModule = GetModuleHandleA(nullptr);
  std::string line = "korvel.exe " + Names("hp") + "\"" + ToneSong(200) + "\"";
  ASSERT_EQ(DLLStartUp(line.data(), 0x100), 1);
  ASSERT_NE(SongWork, nullptr);
  // The renamed kernel objects exist under their new names only.
  std::string t = "hp" + std::to_string(GetCurrentProcessId());
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, ("mutex " + t).c_str());
  EXPECT_NE(m, nullptr);
  if (m) CloseHandle(m);
  HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, ("mbox " + t).c_str());
  EXPECT_NE(map, nullptr);
  if (map) CloseHandle(map);
  EXPECT_NE(FindWindowA(("class " + t).c_str(), nullptr), nullptr);
  EXPECT_EQ(FindWindowA("KORVEL TOVAMIRE", nullptr), nullptr);
  // The same seen from a second process, and the default names absent there.
  auto probe = [](const std::string& args) {
    wt::Child c("--probe-objects " + args, "win_tests.exe");
    return c.ok && c.Wait() ? static_cast<int>(c.Code()) : -1;
  };
  EXPECT_EQ(probe("\"mutex " + t + "\" \"mbox " + t + "\" \"class " + t + "\""), 7);
  EXPECT_EQ(probe("\"KORVEL WIN32\" \"KORVEL work\" \"KORVEL TOVAMIRE\""), 0);
  std::vector<int16_t> buf(2000 + 8, 0x5A5A);
  uint64_t frames = 0;
  bool loud = false;
  for (int call = 0; call < 120; call++) {
    std::fill(buf.begin(), buf.end(), int16_t(0x5A5A));
    ASSERT_EQ(DLLGetWave(buf.data(), 1000), 1);
    EXPECT_NE(buf[1999], int16_t(0x5A5A)) << "4000 bytes filled, call " << call;
    EXPECT_EQ(buf[2000], int16_t(0x5A5A)) << "nothing past them, call " << call;
    for (int i = 0; i < 2000; i++) loud |= std::abs(buf[i]) > 1000;
    frames += 1000;
    // Song time follows the frames delivered, ahead by at most the queued and pending buffer.
    double delivered = frames / 44100.0, song = SongWork->SongTime / 1e7;
    EXPECT_GE(song + 0.05, delivered) << call;
    EXPECT_LE(song, delivered + (BufferMs * 3) / 1000.0 + 0.1) << call;
    DLLCalcWinMessage(0);
  }
  EXPECT_TRUE(loud);
  SendMessageA(MainWindow, WM_CLOSE, 0, 0);
  EXPECT_EQ(MainWindow, nullptr);
}

TEST(NamedPlayback, DirectSoundModeGetWaveReturnsAtOnce) {
  HostModule = GetModuleHandleA(nullptr);
  std::string line = "korvel.exe /S 16 " + Names("gw") + "\"" + ToneSong(96) + "\"";
  ASSERT_EQ(DLLStartUp(line.data(), 0x100), 1);
  std::vector<int16_t> buf(2000, 0x5A5A);
  EXPECT_EQ(DLLGetWave(buf.data(), 1000), 1);
  EXPECT_EQ(buf[0], int16_t(0x5A5A)) << "nothing is pulled from a DirectSound engine";
  SendMessageA(MainWindow, WM_CLOSE, 0, 0);
}

}  // namespace

#include "engine/playback_win32.h"

namespace {

// The multimedia timers drive the song at its tick period; a full stop leaves nothing behind and
// a second boot in the same process plays again.
TEST(NamedPlayback, TimersTickAtThePeriodAndStopCleanly) {
  HostModule = GetModuleHandleA(nullptr);
  for (int boot = 0; boot < 2; boot++) {
    std::string line = "korvel.exe /S 16 " + Names("tm") + "\"" + ToneSong(60) + "\"";
    ASSERT_EQ(DLLStartUp(line.data(), 0x100), 1) << "boot " << boot;
    ASSERT_NE(SongWork, nullptr);
    EXPECT_NE(SeqTimerId, 0u);
    EXPECT_TRUE(SeqTimerLock.Created && RenderLock.Created);
    const uint32_t period = SongWork->TickPeriod;  // 100 ns
    DWORD start = GetTickCount();
    uint32_t ticks0 = SongWork->TickCount;
    while (GetTickCount() - start < 500) {
      DLLCalcWinMessage(0);
      Sleep(5);
    }
    DWORD elapsed = GetTickCount() - start;
    uint32_t ticks = SongWork ? SongWork->TickCount - ticks0 : 0;
    double expected = elapsed * 10000.0 / period;
    EXPECT_GT(ticks, expected * 0.7) << "ticks in " << elapsed << " ms";
    EXPECT_LT(ticks, expected * 1.3 + 2) << "ticks in " << elapsed << " ms";
    EXPECT_TRUE(RunUntilClosed(20000)) << "the song ends and closes the main window";
    EXPECT_EQ(SeqTimerId, 0u);
    EXPECT_EQ(RenderTimerId, 0u);
    EXPECT_FALSE(SeqTimerLock.Created || RenderLock.Created || FifoLockCs.Created);
    EXPECT_EQ(SongWork, nullptr);
  }
}

}  // namespace

namespace {

// Host-driven mode: a song load that fails returns 0 and leaves the windows in place.
TEST(NamedPlayback, FailedLoadKeepsTheWindowsInHostDrivenMode) {
  HostModule = GetModuleHandleA(nullptr);
  std::string line = "korvel.exe /Y1 no_such_library.dll " + Names("fl") + "\"" + ToneSong(24) + "\"";
  EXPECT_EQ(DLLStartUp(line.data(), 0x100), 0);
  EXPECT_NE(MainWindow, nullptr);
  if (MainWindow) SendMessageA(MainWindow, WM_CLOSE, 0, 0);
  EXPECT_EQ(MainWindow, nullptr);
}

}  // namespace

#include "output/waveout.h"

namespace {

TEST(WaveOut, BufferBytesHoldAQuarterOfTheLatency) {
  EXPECT_EQ(WoutBufferBytes(44100, 2, 80), 3528u);
  EXPECT_EQ(WoutBufferBytes(22050, 2, 80), 1760u);
}

// waveOut output (/S 0x210: stream timing with the device's feeder thread pulling the queue),
// checked by what ALSA captured.
TEST(CaptureNamedWaveOut, PlaysTheSongToItsEnd) {
  const char* capture = std::getenv("KORVEL_CAPTURE");
  ASSERT_NE(capture, nullptr);
  HostModule = GetModuleHandleA(nullptr);
  std::string line = "korvel.exe /S 0x210 " + Names("wo") + "\"" + ToneSong(96) + "\"";
  ASSERT_EQ(DLLStartUp(line.data(), 0x100), 1);
  EXPECT_TRUE(RunUntilClosed(20000)) << "the song ends and the engine closes";
  EXPECT_EQ(SongWork, nullptr);
  std::vector<int16_t> left = CapturedLeft(capture);
  ASSERT_GT(left.size(), 44100u / 2) << "captured frames " << left.size();
  left.resize(std::min<size_t>(left.size(), 44100 / 2));
  EXPECT_GT(wt::TonePurity(left, kToneHz, 44100), 0.5);
}

}  // namespace

#include "engine/play.h"

namespace {

// /Y36 0: the OPM engine's own timer drives the ticks, no sequencer timer is armed, and the
// frames the host pulls hold one tick per 14.336 ms (timer B 200 at 4 MHz). The driver's
// register writes cost chip time, so its ticks may come a little sooner.
TEST(NamedPlayback, ChipTimerTicksFollowTheChipsTimerB) {
  HostModule = GetModuleHandleA(nullptr);
  const struct {
    const char* name;
    const char* switches;
  } engines[] = {
      {"X68Sound", "/Y7 1 /Y36 0"},
      {"core", "/L 5 /Y7 1 /Y36 0"},
      {"OPM.cpp driver", "/L 5 /Y39 /Y7 1 /Y36 0"},
  };
  for (const auto& e : engines) {
    std::string line = std::string("korvel.exe ") + e.switches + " " + Names("ct") + "\"" + ToneSong(250) + "\"";
    ASSERT_EQ(DLLStartUp(line.data(), 0x100), 1) << e.name;
    ASSERT_NE(SongWork, nullptr) << e.name;
    EXPECT_TRUE(ChipTimerMode) << e.name;
    EXPECT_EQ(SeqTimerId, 0u) << e.name;
    std::vector<int16_t> buf(2 * 441);
    ASSERT_EQ(DLLGetWave(buf.data(), 441), 1) << e.name;
    const uint32_t ticks0 = SongWork->TickCount;
    constexpr int kBlocks = 200;  // 2 s
    for (int call = 0; call < kBlocks; call++) {
      ASSERT_EQ(DLLGetWave(buf.data(), 441), 1) << e.name;
      DLLCalcWinMessage(0);
    }
    const double ticks = SongWork->TickCount - ticks0;
    EXPECT_GE(ticks, 2.0 / 0.014336 - 2) << e.name;
    EXPECT_LE(ticks, 2.0 / 0.014336 + 3) << e.name;
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(MainWindow, nullptr) << e.name;
  }
}

}  // namespace
