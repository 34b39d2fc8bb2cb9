// The whole MDX player: MdxTick at its tick period driving the YM2151 core at the song type's
// clock (4 MHz, 62500 Hz) and the conversion to 44100 Hz, on a dense song of eight FM tracks that
// each run the hardware LFO and the pitch and volume LFOs over a loop of short notes. The second
// benchmark adds the PCM voice mixer at the core's rate with notes on two channels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/pcm_voices.h"
#include "bench/player_chain.h"
#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "fm/mdx.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kMdxClock = 4000000;
constexpr int kTracks = 8;
constexpr int kTicksPerRun = 4096;

void Be16(Bytes* t, int v) {
  t->push_back(static_cast<uint8_t>(v >> 8));
  t->push_back(static_cast<uint8_t>(v));
}

// Voice 0: connection 2, feedback 7, four sounding operators with AM on.
Bytes Voice() {
  Bytes v = {0, 0x3A, 0x0F};
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(0x01 + i));  // DT1/MUL
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(0x08 + 4 * i));  // TL
  for (int i = 0; i < 4; i++) v.push_back(0x1F);  // KS/AR
  for (int i = 0; i < 4; i++) v.push_back(0x86);  // AMS-EN/D1R
  for (int i = 0; i < 4; i++) v.push_back(0x03);  // DT2/D2R
  for (int i = 0; i < 4; i++) v.push_back(0x4A);  // D1L/RR
  return v;
}

// Track i: voice, hardware LFO (triangle, PMS 3, AMS 1), pitch and volume LFOs, then a loop of
// 16 notes of 6 clocks at a gate of 6/8.
Bytes DenseTrack(int i) {
  Bytes t = {0xFD, 0x00, 0xF8, 6};
  t.insert(t.end(), {0xEA, 0x02, 0xD0, 0x80 | 0x30, 0x40, 0x31});
  t.insert(t.end(), {0xEC, 0x01});
  Be16(&t, 8);
  Be16(&t, 40 + 8 * i);
  t.insert(t.end(), {0xEB, 0x02});
  Be16(&t, 16);
  Be16(&t, 64);
  const size_t top = t.size();
  for (int n = 0; n < 16; n++) t.insert(t.end(), {static_cast<uint8_t>(0x80 + 24 + (n * 5 + i * 7) % 48), 6});
  t.push_back(0xF1);
  Be16(&t, static_cast<int>(top) - static_cast<int>(t.size() + 2));
  return t;
}

Bytes DenseSong() {
  Bytes out = {'b', 0x0D, 0x0A, 0x1A, 0};
  std::vector<Bytes> tracks;
  for (int i = 0; i < kTracks; i++) tracks.push_back(DenseTrack(i));
  size_t pos = 2 + 2 * tracks.size();
  Bytes head = {0, 0};
  for (auto& t : tracks) {
    Be16(&head, static_cast<int>(pos));
    pos += t.size();
  }
  head[0] = static_cast<uint8_t>(pos >> 8);
  head[1] = static_cast<uint8_t>(pos);
  out.insert(out.end(), head.begin(), head.end());
  for (auto& t : tracks) out.insert(out.end(), t.begin(), t.end());
  const Bytes v = Voice();
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

// The MDX settings a parse gives the song type.
void MdxDefaults() {
  SongWorkFree();
  HostResetPlayerState();
  SongWorkSetSeekMinutes(kSongMdx, 0);
  MdxFlags = 55;
  CymClockT = kMdxClock;
  MdxRepeatMode = 1;
  SongFlags = 0;
  LoopCount = 0;
  FadeSpeed = 1;
  FadeEndLevel = 127;
  LiveFlag = 1;
  MasterTlOffset = 0;
  std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
}

constexpr int kPcmNoteTicks = 12;  // a PCM note every 12 ticks, the two channels in turn

void MixPcm(int16_t* stereo, int32_t frames) { VmixRender(stereo, kMdxClock / 64, frames); }

void RunMdxPlayer(benchmark::State& state, bool pcm) {
  MdxDefaults();
  if (!SongWorkAlloc(kSongMdx)) {
    state.SkipWithError("no work record");
    return;
  }
  Bytes image = DenseSong();
  chain::Chain c;
  c.Start(kMdxClock);
  std::vector<uint8_t> samples[2];
  if (pcm) {
    pcmvoices::Setup(c.ChipRate);
    samples[0] = pcmvoices::Image(0.3, 440);
    samples[1] = pcmvoices::Image(0.2, 90);
    c.Extra = MixPcm;
  }
  if (!MdxOpen(image.data(), static_cast<uint32_t>(image.size()))) {
    state.SkipWithError("song not opened");
    return;
  }
  for (auto _ : state) {
    MdxInit();
    for (int i = 0; i < kTicksPerRun && MdxTick(); i++) {
      if (pcm && i % kPcmNoteTicks == 0) pcmvoices::Play((i / kPcmNoteTicks) & 1, samples[(i / kPcmNoteTicks) & 1]);
      c.Render(MdxW()->Head.TickPeriod);
    }
  }
  c.Report(state);
  MdxStop();
  SongWorkFree();
  HostResetPlayerState();
  SongWorkSetSeekMinutes(kSongMdx, 30);
  c.Stop();
  if (pcm) VmixStopAll();
}
void BM_MdxPlayer(benchmark::State& state) { RunMdxPlayer(state, false); }
void BM_MdxPlayerPcm(benchmark::State& state) { RunMdxPlayer(state, true); }
BENCHMARK(BM_MdxPlayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdxPlayerPcm)->Unit(benchmark::kMillisecond);

}  // namespace
