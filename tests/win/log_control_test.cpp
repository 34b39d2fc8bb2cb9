// GYM and S98 logs played in real time by korvel.exe into a file and driven through the named
// mailbox as an outside program drives them: a pause leaves a silent stretch in the file and the
// song plays on after it where it was; a jump forward lands in the later part of the log; the
// channel mask mutes a channel.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/native/gym_writer.h"
#include "tests/native/s98_writer.h"
#include "tests/win/engine_util.h"

namespace {

// Channel ch (0-2) with operator 1 alone, both sides, at F-number fnum, keyed on.
template <typename Writer, typename Reg>
void Tone(Writer& w, Reg reg, int ch, int fnum) {
  reg(w, 0xB0 + ch, 7);
  reg(w, 0xB4 + ch, 0xC0);
  reg(w, 0x30 + ch, 0x01);
  for (int o : {0, 4, 8, 12}) reg(w, 0x40 + ch + o, o == 0 ? 0 : 0x7F);
  reg(w, 0x50 + ch, 0x1F);
  reg(w, 0x80 + ch, 0x0F);
  reg(w, 0xA4 + ch, (4 << 3) | (fnum >> 8));
  reg(w, 0xA0 + ch, fnum & 0xFF);
  reg(w, 0x28, 0x10 | ch);
}

// Two seconds at 440 Hz, then two at 660 Hz, on FM channel 1; with both, the two tones on
// channels 1 and 2 for four seconds.
template <typename Writer, typename Reg, typename Tick>
std::vector<uint8_t> Song(Writer w, Reg reg, Tick tick, int ticksPerSecond, const int fnum[2], bool both) {
  Tone(w, reg, 0, fnum[0]);
  if (both) Tone(w, reg, 1, fnum[1]);
  for (int t = 0; t < 4 * ticksPerSecond; t++) {
    if (t == 2 * ticksPerSecond && !both) {
      reg(w, 0xA4, (4 << 3) | (fnum[1] >> 8));
      reg(w, 0xA0, fnum[1] & 0xFF);
    }
    tick(w);
  }
  return w.Bytes;
}

constexpr int kGymFnum[2] = {1083, 1624}, kS98Fnum[2] = {1040, 1559};  // 440 and 660 Hz

std::vector<uint8_t> GymSong(bool both) {
  return Song(
      GymWriter{}, [](GymWriter& w, int r, int v) { w.Fm(0, r, v); }, [](GymWriter& w) { w.Frame(); }, 60,
      kGymFnum, both);
}
std::vector<uint8_t> S98Song(bool both) {
  S98Writer s;
  s.Reg(0, 0x29, 0x80);
  std::vector<uint8_t> b = Song(
      s, [](S98Writer& w, int r, int v) { w.Reg(0, r, v); }, [](S98Writer& w) { w.Sync(); }, 100, kS98Fnum,
      both);
  b.push_back(0xFD);
  return b;
}

// The left side of a 16-bit stereo WAV file.
struct Wav {
  std::vector<int16_t> left;
  explicit Wav(const std::string& bytes) {
    size_t at = bytes.find("data");
    if (at == std::string::npos || at + 8 > bytes.size()) return;
    for (size_t i = at + 8; i + 3 < bytes.size(); i += 4)
      left.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  double Seconds() const { return left.size() / 44100.0; }
  double Power(double f, double t0, double t1) const {
    const size_t a = std::min(left.size(), static_cast<size_t>(t0 * 44100));
    const size_t b = std::min(left.size(), static_cast<size_t>(t1 * 44100));
    const double k = 2 * std::cos(2 * 3.14159265358979 * f / 44100);
    double s1 = 0, s2 = 0;
    for (size_t i = a; i < b; i++) {
      const double s = left[i] + k * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
  }
  bool Plays(double f, double t0, double t1) const { return Power(f, t0, t1) > 100 * Power(550, t0, t1); }
  // The longest stretch of 50 ms windows without a sample above 100, and where it starts.
  double LongestSilence(double* start) const {
    double best = 0, run = 0, at = 0;
    for (size_t i = 0; i + 2205 <= left.size(); i += 2205) {
      bool quiet = true;
      for (size_t j = i; j < i + 2205 && quiet; j++) quiet = std::abs(left[j]) <= 100;
      run = quiet ? run + 0.05 : 0;
      if (quiet && run > best) {
        best = run;
        at = i / 44100.0 - run + 0.05;
      }
    }
    *start = at;
    return best;
  }
};

struct Kind {
  const char* Name;
  const char* File;
  std::vector<uint8_t> (*Song)(bool both);
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.Name; }

class LogControl : public ::testing::TestWithParam<Kind> {
 protected:
  std::string song = wt::TempDir() + GetParam().File;
  std::string wav = wt::TempDir() + std::string(GetParam().Name) + "_control.wav";
  void SetUp() override {
    wt::WriteFile(song, GetParam().Song(false));
    DeleteFileA(wav.c_str());
  }
  // Plays the song into the file, calls drive while it plays, and reads the file at its end.
  template <typename Drive>
  Wav Play(Drive drive) {
    auto e = wt::StartEngine("/O " + wt::Quoted(wav) + " 0 " + wt::Quoted(song));
    EXPECT_FALSE(e->Done()) << "the engine answered";
    {
      wt::Mailbox m;
      drive(m);
    }
    EXPECT_TRUE(e->Wait(30000));
    EXPECT_EQ(e->Code(), 0u);
    return Wav(wt::ReadFile(wav));
  }
};

TEST_P(LogControl, PauseLeavesASilentStretchAndPlaysOn) {
  const Wav w = Play([](wt::Mailbox& m) {
    Sleep(800);
    const std::string r = m.Ask({1, 0});
    ASSERT_FALSE(r.empty());
    Sleep(1500);
    m.Ask({1, 1});
  });
  double at = 0;
  const double silence = w.LongestSilence(&at);
  EXPECT_GT(silence, 1.0) << "paused for 1.5 s";
  EXPECT_LT(silence, 5.0) << "and played on";
  EXPECT_GT(w.Seconds(), 4.0 + 1.0) << "the pause adds to the song";
  EXPECT_TRUE(w.Plays(440, 0.1, at - 0.1)) << "before the pause";
  EXPECT_TRUE(w.Plays(440, at + silence + 0.1, at + silence + 0.4)) << "resumed where it was";
  EXPECT_TRUE(w.Plays(660, w.Seconds() - 1.2, w.Seconds() - 0.7)) << "and to the end";
}

TEST_P(LogControl, JumpForwardLandsInTheLaterPart) {
  const Wav w = Play([](wt::Mailbox& m) {
    Sleep(500);
    const std::string r = m.Ask({4, 3000});
    ASSERT_FALSE(r.empty());
  });
  EXPECT_TRUE(w.Plays(440, 0.05, 0.4)) << "the start";
  EXPECT_LT(w.Seconds(), 4.0 - 1.0) << "about 2.5 s of the song skipped";
  EXPECT_TRUE(w.Plays(660, w.Seconds() - 1.0, w.Seconds() - 0.6)) << "the later tone after the jump";
}

// Channel 1 muted through the channel mask while both tones play: from the pause and resume
// after it at the latest (the tick driver writes the pans back with the mutes), only channel 2's
// tone is heard.
TEST_P(LogControl, ChannelMaskMutesAChannel) {
  wt::WriteFile(song, GetParam().Song(true));
  const Wav w = Play([](wt::Mailbox& m) {
    Sleep(600);
    wt::CommandList mask;
    mask.Word(2);
    std::vector<uint8_t> flags(32, 0xFF);
    flags[0] = 1;
    mask.bytes.insert(mask.bytes.end(), flags.begin(), flags.end());
    const std::string r = m.Ask(mask);
    ASSERT_GE(r.size(), 16u);
    int32_t head[3];
    std::memcpy(head, r.data(), sizeof head);
    EXPECT_EQ(head[0], 2);
    EXPECT_EQ(head[1], 36) << "the mask is available for the log";
    EXPECT_EQ(head[2], 0);
    EXPECT_EQ(r[12], 1) << "channel 1 reported muted";
    EXPECT_EQ(r[13], 0);
    Sleep(200);
    m.Ask({1, 0});
    Sleep(300);
    m.Ask({1, 1});
  });
  EXPECT_TRUE(w.Plays(440, 0.1, 0.5)) << "both before the mute";
  EXPECT_TRUE(w.Plays(660, 0.1, 0.5));
  const double t0 = w.Seconds() - 1.2, t1 = w.Seconds() - 0.7;
  EXPECT_TRUE(w.Plays(660, t0, t1)) << "channel 2 plays on";
  EXPECT_LT(w.Power(440, t0, t1), w.Power(660, t0, t1) / 1000) << "channel 1 is silent";
}

INSTANTIATE_TEST_SUITE_P(NamedLogs, LogControl,
                         ::testing::Values(Kind{"gym", "korvel_control.gym", GymSong},
                                           Kind{"s98", "korvel_control.s98", S98Song}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
