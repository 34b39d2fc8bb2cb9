// ASIO back-end, platform-free pieces: the message answers, silence sizes, the two-halves counts,
// the driver choice, and the buffer switch's outputs pulling the running stream (left on output
// 0, right on output 1, one buffer of frames consumed per switch, silence elsewhere).
#include <cstring>
#include <vector>

#include "engine/songwork.h"
#include "output/asio.h"
#include "snd_fixture.h"

namespace {

TEST(AsioMessage, AnswersBySelectorAndValue) {
  struct Case {
    int32_t selector, value, answer;
  } cases[] = {
      {1, 1, 0}, {1, 2, 1}, {1, 3, 1}, {1, 4, 0}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1}, {1, 8, 1},
      {1, 9, 1}, {1, 10, 0}, {1, 0, 0}, {1, -1, 0}, {2, 0, 2}, {2, 7, 2}, {3, 0, 1}, {4, 0, 0},
      {5, 0, 1}, {6, 0, 1}, {7, 0, 1}, {8, 0, 0}, {9, 0, 0}, {10, 0, 0}, {0, 0, 0}, {-3, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AsioMessageAnswer(c.selector, c.value), c.answer) << c.selector << "/" << c.value;
}

TEST(AsioSilence, BytesOfEverySampleType) {
  // Per sample: 16-bit 2, 24-bit 3, the 32-bit integer and float kinds 4, 64-bit floats 8.
  uint32_t perSample[32] = {};
  for (int t : {0, 16}) perSample[t] = 2;
  for (int t : {1, 17}) perSample[t] = 3;
  for (int t : {2, 3, 8, 9, 10, 11, 18, 19, 24, 25, 26, 27}) perSample[t] = 4;
  for (int t : {4, 20}) perSample[t] = 8;
  for (int t = -1; t < 32; t++) {
    const uint32_t want = t >= 0 ? perSample[t] * 512 : 0;
    EXPECT_EQ(AsioSilenceBytes(t, 512), want) << "type " << t;
  }
  EXPECT_EQ(AsioSilenceBytes(0x7FFFFFFF, 512), 0u);
}

TEST(AsioTime, TwoHalvesAndValidFlags) {
  struct Case {
    AsioHalves h;
    double want;
  } cases[] = {
      {{0, 0}, 0.0},
      {{0, 0xFFFFFFFFu}, 4294967295.0},
      {{1, 0}, 4294967296.0},
      {{2, 5}, 2 * 4294967296.0 + 5},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, 18446744073709551615.0},
  };
  for (const Case& c : cases) EXPECT_EQ(AsioHalvesToDouble(c.h), c.want) << c.h.Hi << ":" << c.h.Lo;
  AsioTime t{};
  t.TimeInfo.SamplePosition = {1, 2};
  t.TimeInfo.SystemTime = {3, 4};
  t.TimeCode.Samples = {0, 9};
  AsioSwitchTime s = AsioConvertTime(t);  // nothing marked valid
  EXPECT_EQ(s.SamplePosition, 0.0);
  EXPECT_EQ(s.SystemTime, 0.0);
  EXPECT_EQ(s.TimeCode, 0.0);
  t.TimeInfo.Flags = kAsioSamplePositionValid | kAsioSystemTimeValid;
  t.TimeCode.Flags = kAsioTimeCodeValid;
  s = AsioConvertTime(t);
  EXPECT_EQ(s.SamplePosition, 4294967296.0 + 2);
  EXPECT_EQ(s.SystemTime, 3 * 4294967296.0 + 4);
  EXPECT_EQ(s.TimeCode, 9.0);
}

TEST(AsioDriverChoice, ByIndex) {
  struct Case {
    int count;
    int32_t index;
    int want;
  } cases[] = {
      {3, -1, 0}, {3, 0, 0}, {3, 1, 1}, {3, 2, 2},  // the first, then in range
      {3, 3, 2},  {3, 99, 2}, {3, -2, 2},           // out of range: the last
      {1, 5, 0},  {40, 35, 31}, {40, 31, 31},       // the list holds at most 32
      {0, -1, -1}, {0, 0, -1},                      // empty: nothing to load
  };
  for (const Case& c : cases) EXPECT_EQ(AsioPickDriver(c.count, c.index), c.want) << c.count << "/" << c.index;
}

// ---- the switch's outputs on the running stream (ramp source: left n, right ~n) ----

class AsioOutputs : public sndtest::SndEnv {
 protected:
  SongWorkHead head{};
  static constexpr uint32_t kFrames = 512;
  std::vector<std::vector<uint8_t>> memory;
  std::vector<AsioBufferInfo> buffers;
  std::vector<AsioChannelInfo> infos;
  FifoPullRequest req{};

  void SetUp() override {
    SndEnv::SetUp();
    head.TickPeriod = 100000;
    SongWork = &head;
    // The ASIO defaults: a queue of 20 blocks of 2 ms and 1 ms buffers of 4 ms blocks, too small
    // for the driver's buffer until it is reserved.
    BufferMs = 1;
    BlockMs = 2;
    BufferBlocks = 20;
    ASSERT_EQ(Start(), 44100);
    ASSERT_EQ(FifoCreate(44100, kFifoLayoutChannel16), 1);
    ASSERT_LT(OutFifo.Threshold, kFrames);
    ASSERT_EQ(FifoReserve(kFrames), 1);
  }
  void TearDown() override {
    SndEnv::TearDown();
    SongWork = nullptr;
  }
  void Outputs(const std::vector<int32_t>& types) {
    memory.assign(types.size(), std::vector<uint8_t>(2 * kFrames * 8, 0xA5));
    buffers.clear();
    infos.clear();
    for (size_t i = 0; i < types.size(); i++) {
      buffers.push_back(AsioBufferInfo{0, int32_t(i), {memory[i].data(), memory[i].data() + kFrames * 8}});
      AsioChannelInfo c{};
      c.Channel = int32_t(i);
      c.Type = types[i];
      infos.push_back(c);
    }
  }
  void Switch(int half, bool stopped = false) {
    AsioFillOutputs(buffers.data(), infos.data(), int(buffers.size()), half, kFrames, stopped, &req);
  }
  // Sample k of output i, half h, as the 16-bit value it carries.
  int16_t At(size_t i, int h, uint32_t k) const {
    const uint8_t* b = memory[i].data() + h * kFrames * 8;
    switch (infos[i].Type) {
      case kAsioInt24Lsb: return int16_t(b[3 * k + 1] | (b[3 * k + 2] << 8));
      case kAsioInt32Lsb: return int16_t(b[4 * k + 2] | (b[4 * k + 3] << 8));
      default: return int16_t(b[2 * k] | (b[2 * k + 1] << 8));
    }
  }
  bool Silent(size_t i, int h) const {
    const uint8_t* b = memory[i].data() + h * kFrames * 8;
    const uint32_t n = AsioSilenceBytes(infos[i].Type, kFrames);
    for (uint32_t k = 0; k < n; k++)
      if (b[k] != 0) return false;
    return n > 0;
  }
};

TEST_F(AsioOutputs, LeftRightAndOneBufferPerSwitch) {
  struct Case {
    const char* what;
    std::vector<int32_t> types;
  } cases[] = {
      {"one 16-bit output", {16}},
      {"two 16-bit", {16, 16}},
      {"two packed 24-bit", {17, 17}},
      {"two 32-bit", {18, 18}},
      {"four 32-bit", {18, 18, 18, 18}},
      {"mixed, and a float output", {16, 18, 19, 17}},
  };
  uint16_t next = 0;  // ramp value of the next frame in the stream
  for (const Case& c : cases) {
    Outputs(c.types);
    for (int sw = 0; sw < 6; sw++) {
      const int h = sw & 1;
      Switch(h);
      for (uint32_t k = 0; k < kFrames; k++) {
        ASSERT_EQ(At(0, h, k), int16_t(next + k)) << c.what << " switch " << sw << " frame " << k;
        if (c.types.size() > 1) {
          ASSERT_EQ(At(1, h, k), int16_t(~uint16_t(next + k))) << c.what << " right " << k;
        }
      }
      for (size_t i = 2; i < c.types.size(); i++) EXPECT_TRUE(Silent(i, h)) << c.what << " output " << i;
      next = uint16_t(next + kFrames);
    }
  }
}

TEST_F(AsioOutputs, StoppedAndUnpulledOutputsGetSilenceWithoutConsuming) {
  Outputs({18, 16, 17});
  Switch(0, true);
  for (size_t i = 0; i < 3; i++) EXPECT_TRUE(Silent(i, 0)) << i;
  Switch(1);
  EXPECT_EQ(At(0, 1, 0), 0) << "the stopped switch consumed nothing";
  // Output 0 of a type with no pull: silence there, output 1 still the right channel and the
  // frames consumed once.
  Outputs({2, 16});
  Switch(0);
  EXPECT_TRUE(Silent(0, 0));
  EXPECT_EQ(At(1, 0, 0), int16_t(~uint16_t(kFrames)));
  Switch(1);
  EXPECT_EQ(At(1, 1, 0), int16_t(~uint16_t(2 * kFrames)));
  // A type nothing is written for keeps its buffer as it was.
  Outputs({16, 16, 99});
  Switch(0);
  EXPECT_EQ(memory[2][0], 0xA5);
}

}  // namespace
