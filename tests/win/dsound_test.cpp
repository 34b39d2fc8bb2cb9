// DirectSound back-end on wine's ALSA devices: device choice, and what the stream buffer plays
// (captured by ALSA's file plugin and checked for its frequency).
#include <windows.h>

#include <dsound.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "output/dsound.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(DirectSound, OpensAndFallsBackToTheFirstDevice) {
  ASSERT_GE(DsndCountDevices(), 1);
  for (int32_t wanted : {-1, 0, 99}) {
    DsGUID = wanted;
    EXPECT_EQ(DsndOpen(nullptr, 0), 1) << wanted;
    EXPECT_EQ(DsndOpen(nullptr, 0), 1) << "already open";
    DsndClose();
  }
  DsGUID = 0;
}

// Goertzel power of one frequency relative to the signal's power.
double TonePurity(const std::vector<int16_t>& x, double freq, double rate) {
  double w = 2 * kPi * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0, e = 0;
  for (int16_t v : x) {
    double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
    e += double(v) * v;
  }
  double p = s1 * s1 + s2 * s2 - c * s1 * s2;
  return e > 0 ? p / (e * x.size() / 2) : 0;
}

TEST(CaptureDirectSound, StreamBufferPlaysWhatIsWritten) {
  const char* capture = std::getenv("KORVEL_CAPTURE");
  ASSERT_NE(capture, nullptr) << "run with KORVEL_AUDIO=capture";
  SFlags = 16;
  ASSERT_EQ(DsndOpen(nullptr, 0), 1);
  const uint32_t rate = 44100, streamBytes = rate * 4 / 2;  // half a second, 16-bit stereo
  std::vector<uint8_t> image(44 + streamBytes, 0);
  auto put16 = [&](int o, uint32_t v) { image[o] = uint8_t(v); image[o + 1] = uint8_t(v >> 8); };
  auto put32 = [&](int o, uint32_t v) { put16(o, v & 0xFFFF); put16(o + 2, v >> 16); };
  put16(20, 1);
  put16(22, 2);
  put32(24, rate);
  put32(28, rate * 4);
  put16(32, 4);
  put16(34, 16);
  put32(40, streamBytes);
  ASSERT_EQ(DsndCreateBuffer(kDsndStreamSlot, image.data(), DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS), 1);
  DsndCursor cur{};
  const uint32_t block = 4410 * 4;  // 100 ms blocks
  std::vector<int16_t> tone(block / 2);
  uint64_t n = 0;
  auto fill = [&] {
    for (size_t i = 0; i < tone.size(); i += 2, n++)
      tone[i] = tone[i + 1] = static_cast<int16_t>(10000 * std::sin(2 * kPi * 1000.0 * n / rate));
  };
  fill();
  ASSERT_NE(DsndStreamWrite(kDsndStreamSlot, block, tone.data(), -1, streamBytes, &cur), 0);
  int32_t pos = static_cast<int32_t>(block);
  DsndVoice(kDsndStreamSlot, -(kDsndStreamSlot + 1), -1, 0, 0, 0);
  // Keep the buffer fed: a block whenever less than two are queued.
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 1500) {
    if (DsndStreamQueued(kDsndStreamSlot, streamBytes, &cur) < 2 * block) {
      fill();
      ASSERT_NE(DsndStreamWrite(kDsndStreamSlot, block, tone.data(), pos, streamBytes, &cur), 0);
      pos = static_cast<int32_t>((pos + block) % streamBytes);
    } else {
      Sleep(5);
    }
  }
  DsndStopAll();  // leaves the stream playing
  EXPECT_GE(DsndStreamPlayPos(kDsndStreamSlot), 0);
  DsndClose();
  // The capture file holds S16 stereo at 44100 Hz; look at the loud part.
  std::string path = capture[0] == '/' ? std::string("Z:") + capture : std::string(capture);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << capture;
  std::vector<int16_t> all;
  int16_t buf[4096];
  size_t got;
  while ((got = std::fread(buf, 2, 4096, f)) > 0) all.insert(all.end(), buf, buf + got);
  std::fclose(f);
  std::vector<int16_t> left;
  for (size_t i = 0; i + 1 < all.size(); i += 2)
    if (std::abs(all[i]) > 0 || !left.empty()) left.push_back(all[i]);
  ASSERT_GT(left.size(), 44100u / 2) << "at least half a second was played";
  left.resize(std::min<size_t>(left.size(), 44100));
  // Under load the unpaced null device may run past the writer: allow for a few seams.
  EXPECT_GT(TonePurity(left, 1000, 44100), 0.5) << "captured frames " << all.size() / 2;
  EXPECT_LT(TonePurity(left, 1500, 44100), 0.05);
}

}  // namespace
