// The GYM and S98 players' whole output on their benchmark logs (bench/log_rigs.h), past the
// loop: the converted FM frames and the resampled SN76489 or SSG samples, hashed tick by tick.
// The hashes were taken before the players' speed work, which must keep the output bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

#include "bench/log_rigs.h"

namespace {

void Fnv(uint64_t* h, const int16_t* v, int32_t n) {
  for (int32_t i = 0; i < n; i++)
    for (int b = 0; b < 2; b++) *h = (*h ^ ((static_cast<uint16_t>(v[i]) >> (8 * b)) & 0xFF)) * 1099511628211ull;
}

// Engine globals the rigs set, restored afterwards; the chips' filter seams and the converter's
// post filter stay empty, as in the benchmarks.
class LogPlayerOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    SnFilterPorts = {};
    PsgFilterPorts = {};
    ResampPostPorts = {};
    std::copy(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), SavedMutes);
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
  }
  void TearDown() override {
    SnFilterPorts = SavedSnPorts;
    PsgFilterPorts = SavedPsgPorts;
    ResampPostPorts = SavedPostPorts;
    std::copy(std::begin(SavedMutes), std::end(SavedMutes), ChannelMuteFlags);
    GymSnWriteFn = SavedSnWrite;
    SongType = SavedType;
    ChipFamily = SavedFamily;
    GymTimer = SavedTimer;
    GymTimerDis = SavedTimerDis;
    GymClockT = SavedClock;
    FileOutput = SavedFileOutput;
    S98PsgWriteFn = SavedPsgWrite;
    OpnSsg = SavedSsg;
  }
  decltype(SongType) SavedType = SongType;
  decltype(ChipFamily) SavedFamily = ChipFamily;
  decltype(GymTimer) SavedTimer = GymTimer;
  decltype(GymTimerDis) SavedTimerDis = GymTimerDis;
  decltype(GymClockT) SavedClock = GymClockT;
  decltype(FileOutput) SavedFileOutput = FileOutput;
  decltype(S98PsgWriteFn) SavedPsgWrite = S98PsgWriteFn;
  decltype(OpnSsg) SavedSsg = OpnSsg;
  SnFilterPortTable SavedSnPorts = SnFilterPorts;
  PsgFilterPortTable SavedPsgPorts = PsgFilterPorts;
  ResampPostPortTable SavedPostPorts = ResampPostPorts;
  decltype(GymSnWriteFn) SavedSnWrite = GymSnWriteFn;
  std::remove_reference_t<decltype(ChannelMuteFlags[0])> SavedMutes[std::size(ChannelMuteFlags)];
};

// Hashes of the FM output (both sides) and of the SN76489 / SSG output over ticks steps.
template <typename Rig, typename Side>
void Render(Rig& rig, int ticks, Side side, uint64_t* fm, uint64_t* psg, int64_t* loud) {
  *fm = *psg = 1469598103934665603ull;
  *loud = 0;
  rig.Start();
  for (int t = 0; t < ticks; t++) {
    rig.Step();
    for (int s = 0; s < 2; s++) {
      Fnv(fm, rig.Conv.Out[s].data(), rig.Conv.Converted(s));
      for (int32_t i = 0; i < rig.Conv.Converted(s); i++) *loud += rig.Conv.Out[s][i] != 0;
    }
    const auto& [buf, n] = side(rig);
    Fnv(psg, buf.data(), n);
    for (int32_t i = 0; i < n; i++) *loud += buf[i] != 0;
  }
  rig.Stop();
}

TEST_F(LogPlayerOutput, GymMatchesItsHash) {
  logrig::GymRig rig;
  uint64_t fm, sn;
  int64_t loud;
  Render(rig, logrig::kGymFrames + 30, [](logrig::GymRig& r) { return std::pair<const std::vector<int16_t>&, int32_t>{r.Sn, r.SnSamples}; }, &fm, &sn,
         &loud);
  EXPECT_GT(loud, 44100 * 10);  // it sounds
  // The 32-bit build (x87 arithmetic, its own libm) gives the FM and DAC side other bits.
#if defined(__i386__) && !defined(__SSE2_MATH__)
  EXPECT_EQ(fm, 16400917734123089923ull);
#else
  EXPECT_EQ(fm, 7616122257306764423ull);
#endif
  EXPECT_EQ(sn, 5582662536718801672ull);
}

TEST_F(LogPlayerOutput, S98MatchesItsHash) {
  logrig::S98Rig rig;
  uint64_t fm, ssg;
  int64_t loud;
  Render(rig, logrig::kSyncs + 50, [](logrig::S98Rig& r) { return std::pair<const std::vector<int16_t>&, int32_t>{r.Ssg, r.SsgSamples}; }, &fm,
         &ssg, &loud);
  EXPECT_GT(loud, 44100 * 10);
  EXPECT_EQ(fm, 11734171219869160967ull);
  EXPECT_EQ(ssg, 15654983923040928785ull);
}

}  // namespace
