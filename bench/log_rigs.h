// The GYM and S98 players on busy logs, in the default configuration, as the benchmarks run them
// and the tests check them: the player's ticks write the OPN core through the log write path, the
// core renders each tick's frames at its engine rate (the YM2612 with the DAC stream mixed in),
// a left and a right converter of the engine's default kind (block spline, four points) take them
// to 44,100 Hz 16-bit, and the SN76489 or the SSG renders in resampled mode at 44,100 Hz.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/dac_stream.h"
#include "fm/gym.h"
#include "fm/opn.h"
#include "fm/opnlog.h"
#include "fm/psg.h"
#include "fm/s98.h"
#include "fm/sn76489.h"
#include "output/resamp.h"

namespace logrig {

constexpr int32_t kOutRate = 44100;
constexpr int64_t kUnitsPerSecond = 10000000;  // tick periods are in 100 ns

// Engine frames to 44,100 Hz: the tick's frame and output counts, and the two converters.
struct Chain {
  int32_t Rate = 0;
  int64_t Carry = 0, OutCarry = 0, SongUnits = 0;
  Resampler Conv[2];
  std::vector<int16_t> Out[2];
  std::vector<uint32_t> Frames = std::vector<uint32_t>(8192);

  void Start(int32_t rate) {
    Rate = rate;
    ResampInitTables(-1);
    for (int side = 0; side < 2; side++) {
      Out[side].assign(8192, 0);
      ResampSetup(kResampBlockSpline, &Conv[side], Out[side].data(), rate, kOutRate, 4, 1.0f, 0);
    }
  }
  // Engine frames (n) and output samples (m) of one tick of period (100 ns).
  void Due(uint32_t period, int32_t* n, int32_t* m) {
    SongUnits += period;
    Carry += int64_t{period} * Rate;
    OutCarry += int64_t{period} * kOutRate;
    *n = static_cast<int32_t>(Carry / kUnitsPerSecond);
    *m = static_cast<int32_t>(OutCarry / kUnitsPerSecond);
    Carry %= kUnitsPerSecond;
    OutCarry %= kUnitsPerSecond;
  }
  // Converts the n frames rendered into Frames; the outputs start at Out[side] again.
  void Convert(int32_t n) {
    for (int side = 0; side < 2; side++) {
      Conv[side].Out.I16 = Out[side].data();
      Conv[side].OutEnd.I16 = Out[side].data() + Out[side].size();
    }
    for (int32_t i = 0; i < n; i++) {
      Conv[0].Push(&Conv[0], static_cast<float>(static_cast<int16_t>(Frames[i] & 0xFFFF)));
      Conv[1].Push(&Conv[1], static_cast<float>(static_cast<int16_t>(Frames[i] >> 16)));
    }
  }
  // Output samples of the last Convert on side.
  int32_t Converted(int side) const { return static_cast<int32_t>(Conv[side].Out.I16 - Out[side].data()); }
};

// A write of the log path to the core's two ports (address, then data).
template <int32_t (*Write)(int32_t, int32_t, int32_t)>
void PortWrite(int32_t, int32_t reg, int32_t v) {
  const int32_t port = reg & 0x100 ? 2 : 0;
  Write(0, port, reg & 0xFF);
  Write(0, port + 1, v);
}

// ---- GYM: YM2612 at 53,267 Hz with the DAC stream, SN76489 ----

constexpr int32_t kGymEngineRate = 53267, kGymClock = 7670453;
constexpr int kGymFrames = 600;  // 10 s, then the loop

// Five FM channels re-pitched every frame and one re-keyed, the DAC playing 300 values a frame,
// three SN76489 tones and the noise moved every frame.
inline std::vector<uint8_t> BusyGym() {
  std::vector<uint8_t> b(428, 0);
  std::memcpy(b.data(), "GYMX", 4);
  b[420] = 1;  // loop to frame 1
  auto fm = [&](int reg, int v) {
    b.insert(b.end(), {static_cast<uint8_t>(reg & 0x100 ? 2 : 1), static_cast<uint8_t>(reg), static_cast<uint8_t>(v)});
  };
  auto sn = [&](int v) { b.insert(b.end(), {0x03, static_cast<uint8_t>(v)}); };
  const int fnum[5] = {617, 693, 778, 824, 925};
  for (int ch = 0; ch < 6; ch++) {
    const int base = (ch >= 3 ? 0x100 : 0) + ch % 3;
    for (int s = 0; s < 4; s++) {
      const int o = base + 4 * s;
      fm(0x30 + o, (s << 4) | (s + 1));
      fm(0x40 + o, 8 + 4 * s);
      fm(0x50 + o, 0x40 | 28);
      fm(0x60 + o, 6);
      fm(0x70 + o, 2);
      fm(0x80 + o, 0x4A);
    }
    fm(0xB0 + base, (3 << 3) | (ch + 2) % 8);
    fm(0xB4 + base, 0xC0);
  }
  fm(0x2B, 0x80);
  for (int ch = 0; ch < 5; ch++) fm(0x28, 0xF0 | (ch >= 3 ? 4 : 0) | ch % 3);
  for (int v : {0x90, 0xB2, 0xD4, 0xF3, 0xE4}) sn(v);
  b.push_back(0);
  for (int f = 1; f < kGymFrames; f++) {
    for (int ch = 0; ch < 5; ch++) {
      const int base = (ch >= 3 ? 0x100 : 0) + ch % 3;
      const int n = fnum[ch] + (f * 7 + ch * 13) % 64;
      fm(0xA4 + base, (4 << 3) | (n >> 8));
      fm(0xA0 + base, n & 0xFF);
    }
    const int k = f % 5;
    fm(0x28, (k >= 3 ? 4 : 0) | k % 3);
    fm(0x28, 0xF0 | (k >= 3 ? 4 : 0) | k % 3);
    for (int i = 0; i < 300; i++) fm(0x2A, 128 + static_cast<int>(90 * std::sin((f * 300 + i) * 0.07)));
    for (int ch = 0; ch < 3; ch++) {
      const int p = 200 + ((f * 5 + ch * 40) % 300);
      sn(0x80 | (ch << 5) | (p & 15));
      sn(p >> 4);
    }
    if (f % 4 == 0) sn(0xE4);
    b.push_back(0);
  }
  return b;
}

struct GymRig {
  std::vector<uint8_t> Log = BusyGym();
  Chain Conv;
  std::vector<int16_t> Sn = std::vector<int16_t>(2048);
  int32_t SnSamples = 0;  // of the last Step

  void Start() {
    GymRegister();
    SongType = kSongGym;
    ChipFamily = kFamilyGym;
    GymTimer = 60000;
    GymTimerDis = 0;
    GymClockT = kGymClock;
    FileOutput = 1;
    OpnLogRegWriteFn = PortWrite<Opn2Write>;
    GymSnWriteFn = SnQueueWrite;
    Opn2Shutdown();
    Opn2Init(1, kGymClock, kGymEngineRate, nullptr, nullptr);
    SnInit(0, static_cast<int32_t>(int64_t{kGymClock} * 7 / 15), kOutRate, 16, 1);
    DacStreamFreeAll();
    DacStreamInit(1, 60000, kGymEngineRate, kGymClock, 0, kResampLagrange, 1.0f);
    SongWorkAlloc(kSongGym);
    PlayerTable[kSongGym].Open(Log.data(), static_cast<uint32_t>(Log.size()));
    PlayerTable[kSongGym].Init();
    Conv.Start(kGymEngineRate);
  }
  // One tick of the player and its output.
  void Step() {
    PlayerTable[kSongGym].Tick();
    int32_t n, m;
    Conv.Due(SongWork->TickPeriod, &n, &m);
    Opn2Render(0, Conv.Frames.data(), n);
    DacStreamMix(0, reinterpret_cast<int16_t*>(Conv.Frames.data()), n);
    Conv.Convert(n);
    SnRender(0, Sn.data(), m);
    SnSamples = m;
  }
  void Stop() {
    PlayerTable[kSongGym].Stop();
    SongWorkFree();
    Opn2Shutdown();
    SnFree(0);
    DacStreamFreeAll();
    OpnLogRegWriteFn = nullptr;
  }
};

// ---- S98: YM2608 at 55,466 Hz, its SSG on the PSG core ----

constexpr int32_t kS98EngineRate = 55466, kS98Clock = 7987200;
constexpr int kSyncs = 1000;  // 10 s, then the loop

// Six FM channels re-pitched every 10 ms sync and one re-keyed, three SSG tones moved, the bass
// drum and hi-hat every eighth sync.
inline std::vector<uint8_t> BusyS98() {
  std::vector<uint8_t> b(28, 0);
  b[0] = 'S', b[1] = '9', b[2] = '8', b[3] = '3';
  b[4] = 10;  // 10 ms a sync
  b[20] = 28;
  auto reg = [&](int r, int v) {
    b.insert(b.end(), {static_cast<uint8_t>(r & 0x100 ? 1 : 0), static_cast<uint8_t>(r), static_cast<uint8_t>(v)});
  };
  reg(0x29, 0x80);
  const int fnum[6] = {617, 693, 778, 824, 925, 1038};
  for (int ch = 0; ch < 6; ch++) {
    const int base = (ch >= 3 ? 0x100 : 0) + ch % 3;
    for (int s = 0; s < 4; s++) {
      const int o = base + 4 * s;
      reg(0x30 + o, (s << 4) | (s + 1));
      reg(0x40 + o, 8 + 4 * s);
      reg(0x50 + o, 0x40 | 28);
      reg(0x60 + o, 6);
      reg(0x70 + o, 2);
      reg(0x80 + o, 0x4A);
    }
    reg(0xB0 + base, (3 << 3) | (ch + 2) % 8);
    reg(0xB4 + base, 0xC0);
    reg(0x28, 0xF0 | (ch >= 3 ? 4 : 0) | ch % 3);
  }
  reg(0x07, 0x38);
  for (int r = 8; r <= 10; r++) reg(r, 12);
  reg(0x11, 0x3F);
  for (int v = 0; v < 6; v++) reg(0x18 + v, 0xDF);
  b.push_back(0xFF);
  const uint32_t loop = static_cast<uint32_t>(b.size());
  for (int t = 0; t < kSyncs; t++) {
    for (int ch = 0; ch < 6; ch++) {
      const int base = (ch >= 3 ? 0x100 : 0) + ch % 3;
      const int n = fnum[ch] + (t * 7 + ch * 13) % 64;
      reg(0xA4 + base, (4 << 3) | (n >> 8));
      reg(0xA0 + base, n & 0xFF);
    }
    const int k = t % 6;
    reg(0x28, (k >= 3 ? 4 : 0) | k % 3);
    reg(0x28, 0xF0 | (k >= 3 ? 4 : 0) | k % 3);
    for (int ch = 0; ch < 3; ch++) {
      const int p = 200 + ((t * 5 + ch * 40) % 300);
      reg(2 * ch, p & 0xFF);
      reg(2 * ch + 1, p >> 8);
    }
    if (t % 8 == 0) reg(0x10, 0x09);  // bass drum and hi-hat
    b.push_back(0xFF);
  }
  b.push_back(0xFD);
  for (int i = 0; i < 4; i++) b[24 + i] = static_cast<uint8_t>(loop >> (8 * i));
  return b;
}

struct S98Rig {
  std::vector<uint8_t> Log = BusyS98();
  Chain Conv;
  std::vector<int16_t> Ssg = std::vector<int16_t>(2048);
  int32_t SsgSamples = 0;  // of the last Step

  void Start() {
    S98Register();
    SongType = kSongS98;
    ChipFamily = kFamilyS98;
    GymTimerDis = 3;
    GymClockT = kS98Clock;
    OpnLogRegWriteFn = PortWrite<OpnaWrite>;
    S98PsgWriteFn = PsgQueueWrite;
    OpnSsg = {PsgPortWrite, PsgPortRead, PsgSetClock, PsgReset};
    PsgInit(0, "YM2149", kS98Clock / 4, kOutRate, 16, nullptr, nullptr, nullptr, nullptr, 1);
    OpnaShutdown();
    OpnaInit(1, kS98Clock, kS98EngineRate, nullptr, nullptr, nullptr, nullptr);
    SongWorkAlloc(kSongS98);
    PlayerTable[kSongS98].Open(Log.data(), static_cast<uint32_t>(Log.size()));
    PlayerTable[kSongS98].Init();
    Conv.Start(kS98EngineRate);
  }
  void Step() {
    PlayerTable[kSongS98].Tick();
    int32_t n, m;
    Conv.Due(SongWork->TickPeriod, &n, &m);
    OpnaRender(0, Conv.Frames.data(), n);
    Conv.Convert(n);
    int16_t* p = Ssg.data();
    PsgRender(0, &p, m);
    SsgSamples = m;
  }
  void Stop() {
    PlayerTable[kSongS98].Stop();
    SongWorkFree();
    OpnaShutdown();
    PsgFree(0);
    OpnLogRegWriteFn = nullptr;
  }
};

}  // namespace logrig
