// A module player for the mixer and driver tests: a file from the test writer loaded into its own
// work record (the current SongWork while it lives), started at 44,100 Hz with the engine's
// settings for the mixer, and rendered block by block through ModRenderBlock.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "console/mod_load.h"
#include "console/mod_mix.h"
#include "console/mod_play.h"
#include "console/mod_seq.h"
#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "tests/native/mod_writer.h"

namespace modt {

struct PlayerSettings {
  int32_t PreRender = 12, Points = 4;  // the XM defaults: filter order 24, P 4
  int32_t Loops = 1;
  int32_t Rate = 44100;
};

class ModPlayer {
 public:
  explicit ModPlayer(const modw::Bytes& file, PlayerSettings p = {}) : file_(file) {
    SongWorkFree();
    SongWork = &w_->Head;
    SongWorkSize = sizeof(ModWork);
    EXPECT_EQ(ModLoadSong(&w_->Song, file_.data(), static_cast<uint32_t>(file_.size())), 1);
    PreRender = p.PreRender;
    WriteTimedRender = p.Points;
    LoopCount = p.Loops;
    FadeSpeed = 1;
    FadeEndLevel = 127;
    TickStep.store(1);
    ModSetVolume(1.0, 1.0);
    ModSetNormalize(1);
    w_->Head.TickPeriod = 40000;  // 4 ms engine ticks
    ModStartWork(w_.get(), p.Rate);
  }
  ~ModPlayer() {
    ModFree(&w_->Song);
    SongWork = nullptr;
    SongWorkSize = 0;
    LoopCount = 0;
  }
  ModWork* W() { return w_.get(); }
  ModSong& S() { return w_->Song; }
  ModChannel& Ch(int i) { return w_->Song.Channels[i]; }

  // Renders frames stereo frames in blocks, with an engine tick after each block.
  std::vector<int16_t> Render(int32_t frames, int32_t block = 176, bool tick = true) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    for (int32_t at = 0; at < frames; at += block) {
      const int32_t n = frames - at < block ? frames - at : block;
      ModRenderBlock(out.data() + 2 * at, n);
      if (tick) ModAdvance();
    }
    return out;
  }

 private:
  modw::Bytes file_;
  std::unique_ptr<ModWork> w_{new ModWork{}};
};

// One channel of interleaved stereo frames.
inline std::vector<double> Side(const std::vector<int16_t>& stereo, int side) {
  std::vector<double> x;
  for (size_t k = side; k < stereo.size(); k += 2) x.push_back(stereo[k]);
  return x;
}

// Power of one frequency (Goertzel), per sample.
inline double PowerAt(const std::vector<double>& x, double freq, double rate) {
  const double w = 2 * 3.14159265358979323846 * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(x.size());
}

// A looped sine sample of cycle samples per period, one cycle long, at 8 or 16 bits.
inline modw::XmSample SineSample(int cycle, bool wide, int amplitude) {
  modw::XmSample s;
  s.Wide = wide;
  for (int k = 0; k < cycle; ++k)
    s.Values.push_back(static_cast<int32_t>(std::lround(amplitude * std::sin(2 * 3.14159265358979323846 * k / cycle))));
  s.Type = 1;
  s.LoopStart = 0;
  s.LoopLength = static_cast<uint32_t>(cycle * (wide ? 2 : 1));
  return s;
}

}  // namespace modt
