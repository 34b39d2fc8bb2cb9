// Keys posted to the main window of a host-driven engine inside this test process, checked by
// what the host pulls (DLLGetWave): the volume steps, pause, the fade key ending a looping song,
// the number keys' OPM pan writes and silence, and Left/Right with and without /C amounts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/host_win32.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "fm/opm_route.h"
#include "tests/win/win_util.h"
#include "tools/demo/demo_song.h"
#include "ui/win_main.h"

extern "C" int WINAPI DLLStartUp(char* commandLine, uint32_t flags);
extern "C" int WINAPI DLLGetWave(void* buffer, int frames);
extern "C" int WINAPI DLLCalcWinMessage(uint32_t id);

namespace {

constexpr int kRate = 44100;

struct NamedHostKeys : ::testing::Test {
  std::string song;
  void TearDown() override {
    if (MainWindow) SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    if (!song.empty()) DeleteFileA(song.c_str());
  }
  // Boots an engine on a song that loops for ever (one held FM tone on channel 0).
  bool Boot(const std::string& switches) {
    HostModule = GetModuleHandleA(nullptr);
    const std::string t = "keys" + std::to_string(GetCurrentProcessId());
    song = wt::TempDir() + "korvel_" + t + ".mdx";
    wt::WriteFile(song, demo::LoopToneSong(56, 96));
    std::string line = "korvel.exe /L 5 " + switches + " /Y2 \"mutex " + t + "\" /Y48 \"class " + t +
                       "\" /Y61 \"mbox " + t + "\" \"" + song + "\"";
    return DLLStartUp(line.data(), 0x100) == 1 && SongWork != nullptr;
  }
  // A key's press and release (held keys around it) posted to the main window and served.
  static void Post(UINT message, WPARAM vk) {
    PostMessageA(MainWindow, message, vk, 0);
    DLLCalcWinMessage(0);
  }
  static void Key(WPARAM vk, std::vector<WPARAM> held = {}) {
    for (WPARAM h : held) Post(WM_KEYDOWN, h);
    Post(WM_KEYDOWN, vk);
    Post(WM_KEYUP, vk);
    for (WPARAM h : held) Post(WM_KEYUP, h);
  }
  // Pulls ms of output and returns its RMS level (left channel); false when the engine closed.
  static double Pull(int ms) {
    std::vector<int16_t> buf(2 * 441);
    double sum = 0;
    int n = 0;
    for (int at = 0; at < ms * kRate / 1000 && MainWindow; at += 441) {
      if (DLLGetWave(buf.data(), 441) != 1) break;
      for (int i = 0; i < 441; i++) sum += double(buf[2 * i]) * buf[2 * i];
      n += 441;
      DLLCalcWinMessage(0);
    }
    return n ? std::sqrt(sum / n) : 0;
  }
  // The level some time after a change, once the queued output has gone.
  static double LevelAfter() {
    Pull(500);
    return Pull(1000);
  }
};

TEST_F(NamedHostKeys, VolumeStepsPauseAndFade) {
  ASSERT_TRUE(Boot("/Y37 0.25"));
  const double base = LevelAfter();
  ASSERT_GT(base, 500) << "the tone sounds";
  // The YM2151 core scales its output by the volume above a floor of 0.242.
  auto gain = [](double volume) { return (volume - 0.242) / (1.0 - 0.242); };
  Key(VK_DOWN);
  Key(VK_DOWN);
  EXPECT_NEAR(LevelAfter() / base, gain(0.5), 0.03) << "two steps of 0.25 down";
  Key(VK_UP);
  EXPECT_NEAR(LevelAfter() / base, gain(0.75), 0.03) << "one step back up";
  Key(VK_UP);
  EXPECT_NEAR(LevelAfter() / base, 1.0, 0.03) << "at the base again";

  // Space: song time stands and the output is silent until the next Space.
  Key(VK_SPACE);
  Pull(500);
  const int64_t paused = SongWork->SongTime;
  EXPECT_LT(Pull(1000), base / 100) << "silent while paused";
  EXPECT_EQ(SongWork->SongTime, paused) << "song time stands";
  Key(VK_SPACE);
  EXPECT_NEAR(LevelAfter() / base, 1.0, 0.05);
  EXPECT_GT(SongWork->SongTime, paused + 10000000) << "song time goes on";

  // F: the fade starts and the looping song ends by it.
  Key('F');
  EXPECT_NE(SongWork->FadeRate, 0);
  const double early = LevelAfter();
  Pull(5000);
  EXPECT_LT(Pull(1000), early * 0.8) << "fading";
  for (int s = 0; s < 120 && MainWindow; s++) Pull(1000);
  EXPECT_EQ(MainWindow, nullptr) << "the looping song ends by the fade";
}

std::vector<std::pair<int32_t, int32_t>> Pans;
OpmWriteFnT Forward;
void RecordPan(int32_t reg, int32_t data) {
  if (reg >= 0x20 && reg < 0x28) Pans.emplace_back(reg, data);
  Forward(reg, data);
}

TEST_F(NamedHostKeys, NumberKeysClearThePanBitsAndSilenceTheChannel) {
  ASSERT_TRUE(Boot(""));
  const double base = LevelAfter();
  ASSERT_GT(base, 500);
  Forward = OpmWriteFn;
  OpmWriteFn = RecordPan;
  Pans.clear();
  Key('1');
  EXPECT_LT(LevelAfter(), base / 100) << "channel 0 muted";
  ASSERT_FALSE(Pans.empty());
  EXPECT_EQ(Pans.front().first, 0x20);
  EXPECT_EQ(Pans.front().second & 0xC0, 0) << "the pan bits cleared";
  for (const auto& [reg, value] : Pans) EXPECT_EQ(value & 0xC0, 0) << "no write sounds the channel again";
  Pans.clear();
  Key('1');
  EXPECT_NEAR(LevelAfter() / base, 1.0, 0.1) << "unmuted";
  ASSERT_FALSE(Pans.empty());
  EXPECT_EQ(Pans.front().first, 0x20);
  EXPECT_EQ(Pans.front().second & 0xC0, 0xC0) << "both sides again (the song's pan 3)";
  OpmWriteFn = Forward;
}

TEST_F(NamedHostKeys, LeftAndRightPlayBackAndForwardUnlessTheCAmountsAreZero) {
  struct Case {
    const char* switches;
    int32_t left, right;  // the play step the key sets (the next tick jumps by it and plays on)
  } cases[] = {{"", -2000, 2000}, {"/C 0 0", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    ASSERT_TRUE(Boot(c.switches));
    Pull(3000);
    for (auto [vk, step] : {std::pair<WPARAM, int32_t>{VK_LEFT, c.left}, {VK_RIGHT, c.right}}) {
      const int64_t before = SongWork->SongTime;
      Post(WM_KEYDOWN, vk);
      EXPECT_EQ(TickStep.load(), step);
      Pull(200);
      const int64_t moved = SongWork->SongTime - before;
      if (step == 1) {
        EXPECT_GT(moved, 1000000) << "normal play";
        EXPECT_LT(moved, 6000000);
      } else if (step < 0) {
        EXPECT_LT(moved, 0) << "back";
      } else {
        EXPECT_GT(moved, 15000000) << "forward by the amount";
      }
      Post(WM_KEYUP, vk);
      EXPECT_EQ(TickStep.load(), 1) << "normal play on release";
    }
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    ASSERT_EQ(MainWindow, nullptr);
  }
}

}  // namespace
