// A .PCM file made by the codec's own encoder, rendered to a WAV file by korvel.exe: it plays at
// the X68000's 15,625 Hz with its tone's frequency, for the length of its data.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fm/adpcm.h"
#include "tests/win/win_util.h"

namespace {

constexpr int kRate = 15625;
constexpr double kToneHz = 1000.0;

// 2 s of the tone at a third of full scale, encoded two samples a byte.
std::vector<uint8_t> TonePcm() {
  std::vector<int16_t> pcm(2 * kRate);
  for (size_t i = 0; i < pcm.size(); i++)
    pcm[i] = static_cast<int16_t>(10000 * std::sin(2 * 3.14159265358979323846 * kToneHz * i / kRate));
  std::vector<uint8_t> out(pcm.size() / 2);
  AdpcmEncoder enc;
  AdpcmEncReset(&enc);
  AdpcmEncode(out.data(), pcm.data(), static_cast<int32_t>(pcm.size()), &enc);
  return out;
}

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; k--) v = v << 8 | static_cast<uint8_t>(s[at + k]);
  return v;
}

TEST(NamedWaveRender, PcmFilePlaysAtItsRateWithItsTone) {
  const std::string song = wt::TempDir() + "korvel_tone.pcm";
  const std::string wav = wt::TempDir() + "korvel_tone_pcm.wav";
  wt::WriteFile(song, TonePcm());
  DeleteFileA(wav.c_str());
  wt::Child c("/S 0x80 /O \"" + wav + "\" 0 \"" + song + "\"");
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(c.Wait());
  EXPECT_EQ(c.Code(), 0u);
  const std::string out = wt::ReadFile(wav);
  const size_t fmt = out.find("fmt "), data = out.find("data");
  ASSERT_NE(fmt, std::string::npos);
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(Le32(out, fmt + 12), static_cast<uint32_t>(kRate));  // samples per second
  std::vector<int16_t> left;
  const size_t end = std::min(out.size(), data + 8 + Le32(out, data + 4));
  for (size_t i = data + 8; i + 3 < end; i += 4)
    left.push_back(static_cast<int16_t>(static_cast<uint8_t>(out[i]) | static_cast<uint8_t>(out[i + 1]) << 8));
  // The whole tone, then the silence of the end delay.
  ASSERT_GE(left.size(), static_cast<size_t>(2 * kRate));
  size_t loud = 0;
  for (size_t i = 0; i < left.size(); i++)
    if (std::abs(left[i]) > 1000) loud = i;
  EXPECT_NEAR(static_cast<double>(loud), 2.0 * kRate, kRate / 100.0);
  // The middle second: nearly all of its power at the tone's frequency (0.5 Hz off keeps less
  // than half of it).
  const std::vector<int16_t> mid(left.begin() + kRate / 2, left.begin() + kRate * 3 / 2);
  EXPECT_GT(wt::TonePurity(mid, kToneHz, kRate), 0.9);
  DeleteFileA(wav.c_str());
  DeleteFileA(song.c_str());
}

}  // namespace
