// The NSF player rendered as the render engine drives it: ApuInit at the engine's rates, the song
// start, and per tick the play routine followed by the tick's share of output samples. Also a
// spectral peak finder for the pitch tests.
#pragma once
#include <cmath>
#include <complex>
#include <initializer_list>
#include <numbers>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "standins/nesexp/nes_exp_kit.h"
#include "tests/native/nsf_fixture.h"

namespace nsft {

constexpr int32_t kInternalRate = 111860;  // the APU's rate at the NSF defaults
constexpr uint8_t kLda = 0xA9, kSta = 0x8D, kRts = 0x60;

// An init routine of immediate stores (address, value), then RTS; play is a bare RTS.
inline std::vector<uint8_t> StoreSong(uint8_t chips, std::initializer_list<std::pair<uint16_t, uint8_t>> stores) {
  std::vector<uint8_t> code;
  for (auto [a, v] : stores) {
    const uint8_t op[] = {kLda, v, kSta, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)};
    code.insert(code.end(), op, op + 5);
  }
  code.push_back(kRts);
  code.resize(0x20, 0);
  code.push_back(kRts);  // play at $8020
  NsfFields f;
  f.chips = chips;
  f.play = 0x8020;
  return MakeNsf(f, code);
}


inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

inline std::string AudioTest(const char* name) {
  return std::string(KORVEL_TESTDATA) + "/nes/nes-audio-tests/" + name;
}

// The NSF player with the APU set up as the render engine's start does.
class ApuPlayer : public NsfPlayer {
 protected:
  void SetUp() override {
    NsfPlayer::SetUp();
    savedMode_ = ApuModeFlags;
    ApuModeFlags = 0;
    savedSettings_ = SndSettingsLive;
    savedExpert_ = ExpertMode;
    NsfExpKit = &NesExpStandin;
  }
  void TearDown() override {
    ApuFreeBuffers();
    ApuModeFlags = savedMode_;
    SndSettingsLive = savedSettings_;
    NsfPlayer::TearDown();
    ExpertMode = savedExpert_;
    NsfExpKit = nullptr;
  }
  // apuRate as the render engine picks it: the output rate, or the internal 111,860 Hz.
  bool Open(const std::vector<uint8_t>& file, int32_t apuRate, int32_t outRate) {
    rate_ = outRate;
    // The NSF defaults: a Chebyshev post filter of order 26 at 0.9 (lowering) or 0.99 (raising)
    // of the reference, and the effects of slot 10 (drive 0.7, DC cut 0.9994, final kind 1).
    for (int hl = 0; hl < 2; hl++) {
      SndSettingsLive.ir_cutoff[hl][0] = hl ? 0.99f : 0.9f;
      SndSettingsLive.iir_rip[hl][0] = 0.0001f;
      SndSettingsLive.ir_type[hl][0] = kPostChebyshev;
      SndSettingsLive.iir_order[hl][0] = 26;
      SndSettingsLive.fir_order[hl][0] = 256;
      SndSettingsLive.fir_att[hl][0] = 60;
    }
    if (!ApuInit(apuRate, outRate)) return false;
    ApuSetEffectsPort(0, 0.7f, 0.9994f, 0, 1);
    file_ = file;
    if (NsfLoad(file_.data(), static_cast<uint32_t>(file_.size())) == 0) return false;
    NsfStartSong(MasterClock[kSongNsf] / 2, outRate, apuRate != outRate ? 1 : 0);
    carry_ = 0;
    return true;
  }
  // Plays seconds of song: a tick, then the samples of its period.
  std::vector<int16_t> Play(double seconds) {
    std::vector<int16_t> out;
    const size_t want = static_cast<size_t>(seconds * rate_);
    while (out.size() < want) {
      NsfTick();
      carry_ += static_cast<double>(W()->Head.TickPeriod) * 1e-7 * rate_;
      const int32_t n = static_cast<int32_t>(carry_);
      carry_ -= n;
      const size_t at = out.size();
      out.resize(at + n);
      NsfRender(out.data() + at, n);
    }
    out.resize(want);
    return out;
  }
  int32_t rate_ = 44100;
  double carry_ = 0;
  uint32_t savedMode_ = 0;
  int32_t savedExpert_ = 0;
  SndSettings savedSettings_{};
};

// Frequency of the strongest bin of a Hann-windowed stretch (power-of-two FFT, the peak refined
// by a parabola through its neighbours).
inline double PeakHz(const int16_t* x, size_t n, int32_t rate) {
  size_t size = 1;
  while (size * 2 <= n) size *= 2;
  std::vector<std::complex<double>> a(size);
  for (size_t i = 0; i < size; i++)
    a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size)));
  for (size_t i = 1, j = 0; i < size; i++) {
    size_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= size; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (size_t i = 0; i < size; i += len) {
      std::complex<double> u = 1;
      for (size_t k = 0; k < len / 2; k++, u *= w) {
        const std::complex<double> p = a[i + k], q = a[i + k + len / 2] * u;
        a[i + k] = p + q;
        a[i + k + len / 2] = p - q;
      }
    }
  }
  size_t best = 1;
  for (size_t k = 2; k < size / 2; k++)
    if (std::abs(a[k]) > std::abs(a[best])) best = k;
  const double l = std::abs(a[best - 1]), c = std::abs(a[best]), r = std::abs(a[best + 1]);
  const double shift = (l - r) / (2 * (l - 2 * c + r));
  return (static_cast<double>(best) + shift) * rate / static_cast<double>(size);
}

}  // namespace nsft
