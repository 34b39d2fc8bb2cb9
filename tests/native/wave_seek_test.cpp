// Jumps in the ADPCM streams (.PCM and the .N capture) through the engine's seek and the wave
// player's row: the decoder state of a seek copy is restored and the stream decodes on to the
// target, so that what follows the jump is what straight play gives at that time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/seek.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/adpcm.h"
#include "fm/wave_player.h"
#include "output/snd_engine.h"
#include "output/snd_ports.h"

namespace {

constexpr int kRate = 15625;
constexpr int kBlock = 625;  // frames rendered before each tick: 40 ms

int Titled() { return 1; }

// 20 s of a tone whose pitch and level wander, encoded by the codec's encoder: the decoder's
// state (and, for .PCM, the automatic gain) depend on everything before.
std::vector<uint8_t> Adpcm20s() {
  std::vector<int16_t> pcm(kRate * 20);
  double phase = 0;
  for (size_t i = 0; i < pcm.size(); i++) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2 * 3.14159265358979 * (300 + 200 * std::sin(t)) / kRate;
    pcm[i] = static_cast<int16_t>((6000 + 5000 * std::sin(t * 0.7)) * std::sin(phase));
  }
  std::vector<uint8_t> out(pcm.size() / 2);
  AdpcmEncoder enc;
  AdpcmEncReset(&enc);
  AdpcmEncode(out.data(), pcm.data(), static_cast<int32_t>(pcm.size()), &enc);
  return out;
}

class WaveSeek : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    static const std::vector<uint8_t> data = Adpcm20s();
    // A name of its own: the parameter instances run in parallel.
    path_ = testing::TempDir() + "korvel_wave_seek_" + std::to_string(GetParam()) + "_" +
            std::to_string(reinterpret_cast<uintptr_t>(this)) + ".pcm";
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::snprintf(SongPath, sizeof SongPath, "%s", path_.c_str());
    savedTitle_ = SongHasTitleFn;
    savedSeek_ = SeekToMsFn;
    savedLtype_ = DLLLtype;
    savedBufferMs_ = BufferMs;
    savedProbe_ = WaveProbe;
    HostResetPlayerState();
    WaveRegister();
    SongType = GetParam();
    DLLLtype = 3;
    BufferMs = 200;
    WaveProbe.Format = WaveFormatEx{0x20, 1, kRate, kRate / 2, 0, 4, 0};
    WaveProbe.DataSize = static_cast<uint32_t>(data.size());
    SongHasTitleFn = Titled;
    SeekToMsFn = SeekToMs;
    PlayStopping = false;
    InRender = true;  // the test renders itself
    SndWaveGain = 1.0f;
    TickStep.store(1);
  }
  void TearDown() override {
    PlayerTable[SongType].Stop();
    SongWorkFree();
    InRender = false;
    SongHasTitleFn = savedTitle_;
    SeekToMsFn = savedSeek_;
    DLLLtype = savedLtype_;
    BufferMs = savedBufferMs_;
    WaveProbe = savedProbe_;
    std::remove(path_.c_str());
  }
  void Start() {
    SongWorkFree();
    ASSERT_EQ(SongWorkAlloc(SongType), 1);
    ASSERT_EQ(PlayerTable[SongType].Open(nullptr, 0), 1);
    PlayerTable[SongType].Init();
  }
  // Renders blocks with a tick after each; returns the left samples.
  std::vector<int16_t> Play(int blocks) {
    std::vector<int16_t> left, out(2 * kBlock);
    for (int b = 0; b < blocks; b++) {
      SndSources.WaveFileRender(out.data(), kBlock);
      for (int i = 0; i < kBlock; i++) left.push_back(out[2 * i]);
      TickStreamDriver(0);
    }
    return left;
  }
  void Jump(int32_t ms) {
    TickStep.store(ms);
    TickStreamDriver(0);
  }
  std::string path_;
  int (*savedTitle_)() = nullptr;
  void (*savedSeek_)(int64_t) = nullptr;
  int32_t savedLtype_ = 0, savedBufferMs_ = 0;
  WaveProbeInfo savedProbe_{};
};

TEST_P(WaveSeek, JumpsLandWhereStraightPlayIs) {
  Start();
  const std::vector<int16_t> straight = Play(450);  // 18 s
  struct Step {
    int32_t jump;  // ms, from the time reached
    int64_t at;    // the song time it lands on, ms
  } steps[] = {
      {1000, 14000},   // forward: the 12 s copy, decoded on for 2 s
      {-9000, 7000},   // backward: the 6 s copy
      {500, 9500},     // forward within the buffers: from the stream's own mark
  };
  Start();
  Play(325);  // 13 s
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    Jump(s.jump);
    ASSERT_EQ(SongWork->SongTime, s.at * 10000);
    const std::vector<int16_t> got = Play(50);  // 2 s
    const size_t from = static_cast<size_t>(s.at) * kRate / 1000;
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], straight[from + i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, WaveSeek, ::testing::Values(kSongPcm, kSongCapN));

}  // namespace
