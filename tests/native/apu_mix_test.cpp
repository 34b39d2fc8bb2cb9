// APU timing, mixer and output: the paths and derived values each rate pair selects, the catch-up
// render at register writes, silence, the level control, blocks longer than the converter's
// buffer, pitch through the whole chain at the engine's rates, and every audio-test NSF played
// for 30 seconds.
#include <dirent.h>

#include <algorithm>
#include <cmath>

#include "tests/native/apu_fixture.h"

namespace nsft {
namespace {

constexpr double kNtscClock = 1789772.5, kPalClock = 1773447.0;

std::vector<uint8_t> IdleSong(uint8_t palNtsc = 0) {
  NsfFields f;
  f.palNtsc = palNtsc;
  return MakeNsf(f, Code(0x20).At(0, {0x60}).At(0x10, {0x60}).bytes);
}

TEST_F(ApuPlayer, RatesSelectThePathAndTheDerivedValues) {
  struct Case {
    int32_t apuRate, outRate;
    uint8_t palNtsc;
    int32_t highQuality, postMode, average;
    double cpuClock;
  };
  const Case cases[] = {
      {22050, 22050, 0, 0, 0, 1, kNtscClock},           // direct, averaging squares
      {33075, 33075, 0, 0, 0, 1, kNtscClock},
      {kInternalRate, 44100, 0, 1, 1, 0, kNtscClock},   // filter before the conversion
      {44100, 44100, 0, 1, 2, 1, kNtscClock},           // E stays the CPU clock
      {kInternalRate, 96000, 0, 1, 1, 0, kNtscClock},
      {kInternalRate, 44100, 1, 1, 1, 1, kPalClock},    // a PAL song is off pitch at E / 16
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Open(IdleSong(c.palNtsc), c.apuRate, c.outRate));
    SCOPED_TRACE(testing::Message() << c.apuRate << "/" << c.outRate << " pal " << int(c.palNtsc));
    EXPECT_EQ(Apu.Rate, c.apuRate);
    EXPECT_EQ(Apu.OutputRate, c.outRate);
    EXPECT_EQ(Apu.HighQuality, c.highQuality);
    EXPECT_EQ(Apu.PostMode, c.postMode);
    EXPECT_EQ(Apu.Average, c.average);
    EXPECT_EQ(Apu.CpuClock, c.cpuClock);
    EXPECT_EQ(Apu.Capacity, c.apuRate / 15);
    EXPECT_EQ(Apu.FrameLength, c.apuRate / 60);
    EXPECT_EQ(Apu.DecayK, 256 * c.apuRate / kInternalRate);
    EXPECT_EQ(Apu.StartDelay, static_cast<int32_t>(122.0 * c.apuRate / c.cpuClock));
    const double perSample = c.cpuClock / c.apuRate;
    EXPECT_DOUBLE_EQ(Apu.CyclesPerSample, c.average ? perSample : std::trunc(perSample));
    EXPECT_DOUBLE_EQ(Apu.CyclesPer3, c.average ? 3 * perSample : std::trunc(3 * perSample));
    EXPECT_EQ(Apu.CyclesQ, static_cast<int32_t>(perSample * 1048576.0));
    EXPECT_DOUBLE_EQ(ApuCyclesPerSample(), c.cpuClock / c.outRate);
  }
  // Mode bit 0 asks for the averaging squares on pitch too; bit 7 keeps the post filter off.
  ASSERT_TRUE(Open(IdleSong(), kInternalRate, 44100));
  EXPECT_EQ(ApuSetMode(kApuModeAverage | kApuModePostOff), 0u);
  EXPECT_EQ(Apu.Average, 1);
  EXPECT_EQ(Apu.PostMode, 0x81);
  EXPECT_EQ(ApuSetMode(0), kApuModeAverage | kApuModePostOff);
  EXPECT_EQ(Apu.Average, 0);
  EXPECT_EQ(Apu.PostMode, 1);
}

TEST_F(ApuPlayer, WritesRenderTheCyclesSinceTheLastOneAhead) {
  const std::pair<int32_t, int32_t> rates[] = {{kInternalRate, 44100}, {22050, 22050}};
  for (auto [apuRate, outRate] : rates) {
    ASSERT_TRUE(Open(IdleSong(), apuRate, outRate));
    Apu.CountA = 0;
    NsfCpuTakeCycles(1);
    ApuWrite(0x4000, 0x3F);
    EXPECT_EQ(Apu.CountA, 0);
    W()->Cpu.CyclesSinceTake = 1000;
    ApuWrite(0x4002, 0x40);
    EXPECT_NEAR(Apu.CountA, 1000 / (Apu.CpuClock / apuRate), 1.0) << apuRate;
    EXPECT_EQ(Apu.Sq[0].Reg[2], 0x40);
    // The block render takes those samples first.
    std::vector<int16_t> out(64);
    const int32_t before = Apu.CountA;
    ApuRender(out.data(), before / 2);
    if (!Apu.HighQuality) EXPECT_EQ(Apu.CountA, before - before / 2);
    else EXPECT_EQ(Apu.CountA, 0);  // the converter took them all
  }
}

TEST_F(ApuPlayer, SilenceRendersZerosAndNothingAhead) {
  ASSERT_TRUE(Open(IdleSong(), kInternalRate, 44100));
  for (auto [a, v] : {std::pair{0x4015, 0x0F}, {0x4000, 0xBF}, {0x4002, 0xFD}, {0x4003, 0x08}}) ApuWrite(a, v);
  std::vector<int16_t> out(2000, 1);
  ApuRender(out.data(), 2000);
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t s) { return s != 0; }));
  ApuModeFlags |= kApuModeSilence;
  const int32_t held = Apu.CountA;
  W()->Cpu.CyclesSinceTake = 5000;
  ApuWrite(0x4002, 0x80);
  EXPECT_EQ(Apu.CountA, held);
  ApuRender(out.data(), 2000);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  // Nor do the silent cycles pile up for the first write after it.
  ApuModeFlags &= ~kApuModeSilence;
  ApuWrite(0x4002, 0x90);
  EXPECT_EQ(Apu.CountA, held);
}

TEST_F(ApuPlayer, LevelControlClipsThreeTimesThenLowersTheGain) {
  ASSERT_TRUE(Open(IdleSong(), kInternalRate, 44100));
  constexpr int32_t kLoud = 40000;
  struct Step {
    int32_t in, out, gain, clips;
  };
  const Step steps[] = {
      {kLoud, 32767, 255, 1}, {kLoud, 32767, 254, 2}, {kLoud, 32767, 253, 3},
      {kLoud, (209 * kLoud) >> 8, 210, 3},  // lowered one step at a time until it fits
      {1000, (210 * 1000) >> 8, 211, 2},    // the clip count falls by one per sample that fits
      {1000, (211 * 1000) >> 8, 212, 1},    {1000, (212 * 1000) >> 8, 213, 0},
      {-kLoud, -32767, 212, 1},             // and the next loud one clips at once again
  };
  for (const Step& s : steps) {
    EXPECT_EQ(ApuMixExpansion(s.in), s.out) << s.in;
    EXPECT_EQ(Apu.ExpLevel.Gain, s.gain);
    EXPECT_EQ(Apu.ExpLevel.Clips, s.clips);
  }
}

// The first 2.5 s of the live song, rendered after every ticks ticks in one block.
std::vector<int16_t> BlockRender(int32_t ticks) {
  std::vector<int16_t> out;
  const size_t total = 44100 * 5 / 2;
  double carry = 0;
  while (out.size() < total) {
    for (int32_t t = 0; t < ticks; t++) {
      NsfTick();
      carry += static_cast<double>(NsfLive()->Head.TickPeriod) * 1e-7 * 44100;
    }
    const int32_t n = static_cast<int32_t>(carry);
    carry -= n;
    const size_t at = out.size();
    out.resize(at + n);
    NsfRender(out.data() + at, n);
  }
  out.resize(total);
  return out;
}

TEST_F(ApuPlayer, LongBlocksFitTheConverter) {
  const std::vector<uint8_t> song = ReadFile(AudioTest("db_apu.nsf"));
  ASSERT_FALSE(song.empty());
  ASSERT_TRUE(Open(song, kInternalRate, 44100));
  const std::vector<int16_t> small = BlockRender(1);
  // Blocks of 12 ticks (200 ms) are over twice the converter's buffer.
  ASSERT_TRUE(Open(song, kInternalRate, 44100));
  ASSERT_LT(Apu.ConvCapacity * 2, 8820);
  const std::vector<int16_t> large = BlockRender(12);
  // The same tone at the same level (the writes land later in the long blocks).
  const size_t at = 44100 * 3 / 2;
  EXPECT_NEAR(PeakHz(&large[at], 22050, 44100), PeakHz(&small[at], 22050, 44100), 1.0);
  double ls = 0, ss = 0;
  for (size_t i = at; i < at + 22050; i++) ls += double(large[i]) * large[i], ss += double(small[i]) * small[i];
  EXPECT_GT(ss, 0);
  EXPECT_NEAR(std::sqrt(ls / ss), 1.0, 0.05);
}

// db_apu plays a square of period $0FD, then a triangle of period $07E, both at 440.4 Hz on the
// NES, each for about 2 s of every 7.5 s cycle (the square from 1.0 s, the triangle from 4.0 s).
TEST_F(ApuPlayer, PitchThroughTheWholeChain) {
  const std::vector<uint8_t> song = ReadFile(AudioTest("db_apu.nsf"));
  ASSERT_FALSE(song.empty());
  const std::pair<int32_t, int32_t> rates[] = {
      {44100, 44100}, {kInternalRate, 44100}, {33075, 33075}, {22050, 22050}};
  for (auto [apuRate, outRate] : rates) {
    ASSERT_TRUE(Open(song, apuRate, outRate));
    const std::vector<int16_t> s = Play(5.5);
    for (double from : {1.5, 4.5}) {
      const double hz = PeakHz(&s[static_cast<size_t>(from * outRate)], static_cast<size_t>(outRate), outRate);
      EXPECT_NEAR(hz, 440.4, 4.4) << apuRate << "/" << outRate << " at " << from << " s";
    }
  }
}

std::vector<std::string> AudioTestFiles() {
  std::vector<std::string> names;
  if (DIR* d = opendir((std::string(KORVEL_TESTDATA) + "/nes/nes-audio-tests").c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".nsf") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class AudioTests : public ApuPlayer, public ::testing::WithParamInterface<std::string> {};

TEST_P(AudioTests, PlaysThirtySeconds) {
  const std::vector<uint8_t> song = ReadFile(AudioTest(GetParam().c_str()));
  ASSERT_FALSE(song.empty());
  ASSERT_TRUE(Open(song, kInternalRate, 44100));
  const std::vector<int16_t> s = Play(30);
  EXPECT_EQ(s.size(), 30u * 44100);
}

INSTANTIATE_TEST_SUITE_P(NesAudio, AudioTests, ::testing::ValuesIn(AudioTestFiles()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           std::string n = i.param.substr(0, i.param.size() - 4);
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
}  // namespace nsft
