// Output sample queue: threshold refusal, wrap, conversions, pulls (interleaved and per channel)
// rendering on the pulling thread, and pulls that must end; the stream pump writing a file alone.
#include <cstring>
#include <vector>

#include "engine/songwork.h"
#include "output/snd_ports.h"
#include "snd_fixture.h"

namespace {

using sndtest::SndEnv;

// A queue over a local ring of cap frames with the given threshold.
struct LocalFifo {
  std::vector<uint8_t> ring;
  SampleFifo f{};
  LocalFifo(uint32_t capFrames, uint32_t threshold) : ring(capFrames * 4 + 4) {
    f.Buffer = ring.data();
    f.Capacity = capFrames * 4;
    f.Threshold = threshold;
  }
};

std::vector<int16_t> Frames(uint32_t n, int16_t first) {
  std::vector<int16_t> v(2 * n);
  for (uint32_t i = 0; i < n; i++) {
    v[2 * i] = static_cast<int16_t>(first + i);
    v[2 * i + 1] = static_cast<int16_t>(-(first + i));
  }
  return v;
}

TEST(FifoQueue, BlockOverThresholdIsRefusedWhole) {
  LocalFifo q(26460, 25578);
  q.f.Fill = 25578 - 100;
  q.f.WriteOffset = 400;
  const std::vector<int16_t> blk = Frames(3528, 0);
  EXPECT_EQ(FifoWrite(&q.f, blk.data(), 3528 * 4), 0u);
  EXPECT_EQ(q.f.Fill, 25478u);
  EXPECT_EQ(q.f.WriteOffset, 400u);
  EXPECT_EQ(FifoWrite(&q.f, blk.data(), 100 * 4), 400u);  // exactly up to the threshold
  EXPECT_EQ(FifoWrite(&q.f, blk.data(), 4), 0u);           // at the threshold: refused
}

TEST(FifoQueue, WritesAndReadsWrapAtCapacity) {
  LocalFifo q(16, 12);
  std::vector<int16_t> out(2 * 16);
  const std::vector<int16_t> a = Frames(10, 0), b = Frames(8, 10);
  ASSERT_EQ(FifoWrite(&q.f, a.data(), 40), 40u);
  ASSERT_EQ(FifoRead(&q.f, out.data(), 8), 8u);
  ASSERT_EQ(FifoWrite(&q.f, b.data(), 32), 32u);  // 6 frames to the end, 2 at the start
  EXPECT_EQ(q.f.WriteOffset, 8u);
  EXPECT_EQ(FifoRead(&q.f, out.data(), 11), 0u);  // fewer queued than asked
  ASSERT_EQ(FifoRead(&q.f, out.data(), 10), 10u);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(out[2 * i], 8 + i);
    EXPECT_EQ(out[2 * i + 1], -(8 + i));
  }
  EXPECT_EQ(q.f.Fill, 0u);
  EXPECT_EQ(q.f.ReadOffset, q.f.WriteOffset);
}

struct ConvCase {
  uint32_t width;
  uint8_t layout;
  uint8_t channel;
  std::vector<uint8_t> want;
};

TEST(FifoQueue, ConversionLayoutsFromEachSourceWidth) {
  // One stereo frame per width: left 0x1234-based, right negative.
  const uint8_t src16[] = {0x34, 0x12, 0xFE, 0xFF};                          // 0x1234, -2
  const uint8_t src24[] = {0x56, 0x34, 0x12, 0x00, 0x00, 0x80};              // 0x123456, -0x800000
  const uint8_t src32[] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80};  // 0x12345678, INT_MIN
  const ConvCase cases[] = {
      {16, 0, 0, {0x34, 0x12, 0xFE, 0xFF}},
      {24, 0, 0, {0x34, 0x12, 0x00, 0x80}},
      {32, 0, 0, {0x34, 0x12, 0x00, 0x80}},
      {16, 1, 1, {0xFE, 0xFF}},
      {24, 1, 0, {0x34, 0x12}},
      {32, 1, 1, {0x00, 0x80}},
      {16, 2, 0, {0x00, 0x00, 0x34, 0x12}},
      {16, 2, 1, {0x00, 0x00, 0xFE, 0xFF}},
      {24, 2, 0, {0x00, 0x56, 0x34, 0x12}},
      {32, 2, 0, {0x78, 0x56, 0x34, 0x12}},
      {16, 3, 0, {0x00, 0x34, 0x12}},
      {24, 3, 1, {0x00, 0x00, 0x80}},
      {32, 3, 0, {0x56, 0x34, 0x12}},
  };
  for (const ConvCase& c : cases) {
    const uint8_t* src = c.width == 16 ? src16 : (c.width == 24 ? src24 : src32);
    uint8_t out[8] = {};
    uint8_t* end = FifoConvert(out, src, 1, 2 * (c.width / 8), static_cast<uint32_t>(c.want.size()),
                               c.width, c.layout, c.channel);
    EXPECT_EQ(end - out, static_cast<ptrdiff_t>(c.want.size()));
    EXPECT_EQ(std::vector<uint8_t>(out, end), c.want)
        << "width " << c.width << " layout " << int(c.layout) << " channel " << int(c.channel);
  }
}

TEST(FifoQueue, PerChannelReadsConsumeOnTheLastChannel) {
  LocalFifo q(16, 12);
  const std::vector<int16_t> a = Frames(4, 100);
  ASSERT_EQ(FifoWrite(&q.f, a.data(), 16), 16u);
  uint8_t out[12];
  FifoReadConvert(&q.f, out, 4, kFifoLayoutChannel24, true, 0);
  EXPECT_EQ(q.f.Fill, 4u);  // channel 0 leaves the frames for channel 1
  EXPECT_EQ(out[1], 100);
  FifoReadConvert(&q.f, out, 4, kFifoLayoutChannel24, false, 1);
  EXPECT_EQ(q.f.Fill, 4u);  // not the last call of the request
  FifoReadConvert(&q.f, out, 4, kFifoLayoutChannel24, true, 1);
  EXPECT_EQ(q.f.Fill, 0u);
  EXPECT_EQ(static_cast<int16_t>(out[1] | (out[2] << 8)), -100);
}

// ---- pulls through the running engine (host pull output, stream timing) ----

class FifoPull : public SndEnv {
 protected:
  SongWorkHead head{};
  void SetUp() override {
    SndEnv::SetUp();
    head.TickPeriod = 100000;  // 10 ms ticks keep each stream pass going for a whole buffer
    SongWork = &head;
    ASSERT_EQ(Start(), 44100);
    ASSERT_EQ(FifoCreate(44100, 0), 1);
  }
  void TearDown() override {
    SndEnv::TearDown();
    SongWork = nullptr;
  }
  // Left samples of frames pulled interleaved.
  std::vector<int16_t> PullHost(uint32_t frames) {
    std::vector<int16_t> buf(2 * frames, 0x5555);
    FifoPullRequest req{};
    req.Data = buf.data();
    OutDevice.PullHost(&req, frames);
    EXPECT_EQ(req.BufferLength, frames * 4);
    EXPECT_EQ(req.Loops, 1u);
    return buf;
  }
};

TEST_F(FifoPull, SizesFollowBlockAndBufferCounts) {
  EXPECT_EQ(OutFifo.Capacity, 30u * 3528);
  EXPECT_EQ(OutFifo.Threshold, 25578u);
  EXPECT_EQ(OutDevice.DeviceBlocks, 24);
}

TEST_F(FifoPull, HostPullRendersUntilDeliveredInOrder) {
  // Each pull delivers every frame once, in stream order, across published blocks.
  // Without a song the stream passes publish partly rendered buffers; the order still holds.
  int16_t next = 0;
  for (SongWorkHead* work : {&head, static_cast<SongWorkHead*>(nullptr)}) {
    SongWork = work;
    for (uint32_t frames : {1000u, 8000u, 600u, 9000u, 1u}) {
      const std::vector<int16_t> buf = PullHost(frames);
      for (uint32_t i = 0; i < frames; i++) {
        ASSERT_EQ(buf[2 * i], next) << frames << ":" << i;
        ASSERT_EQ(buf[2 * i + 1], static_cast<int16_t>(~next));
        next++;
      }
    }
  }
}

TEST_F(FifoPull, PerChannelPullQueuesWholeRequestFirst) {
  // Leave 600 frames queued, then pull 1000 per channel: both channels see the same 1000 frames.
  PullHost(8820 - 600);
  ASSERT_EQ(OutFifo.Fill, 600u);
  int16_t next = static_cast<int16_t>(8820 - 600);
  for (int pair = 0; pair < 3; pair++) {
    std::vector<int32_t> ch0(1000), ch1(1000);
    FifoPullRequest r0{}, r1{};
    r0.Data = ch0.data();
    r1.Data = ch1.data();
    FifoChannel = 0;
    FifoChannelLast = false;
    OutDevice.PullInt32(&r0, 1000);
    const uint32_t afterFirst = OutFifo.Fill;
    FifoChannel = 1;
    FifoChannelLast = true;
    OutDevice.PullInt32(&r1, 1000);
    EXPECT_GE(afterFirst, 1000u);
    EXPECT_EQ(OutFifo.Fill, afterFirst - 1000);
    for (int i = 0; i < 1000; i++) {
      ASSERT_EQ(ch0[i], static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(next)) << 16))
          << pair << ":" << i;
      ASSERT_EQ(ch1[i], static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(~next)) << 16));
      next++;
    }
  }
}

TEST_F(FifoPull, BlockLargerThanThresholdStillFlows) {
  OutFifo.Threshold = 100;  // far below one published block of 8820 frames
  int16_t next = 0;
  for (int k = 0; k < 3; k++) {
    const std::vector<int16_t> buf = PullHost(5000);
    for (uint32_t i = 0; i < 5000; i++, next++) ASSERT_EQ(buf[2 * i], next) << k << ":" << i;
  }
}

TEST_F(FifoPull, CreateRaisesTooSmallQueueToHoldOneBlock) {
  BlockMs = 1;
  BufferBlocks = 2;
  ASSERT_EQ(FifoCreate(44100, 0), 1);
  EXPECT_GE(OutFifo.Threshold, SndMaxBlockBytes() / 4);
  EXPECT_GT(OutFifo.Capacity / 4, OutFifo.Threshold);
  const std::vector<int16_t> buf = PullHost(20000);
  for (uint32_t i = 0; i < 20000; i++) ASSERT_EQ(buf[2 * i], static_cast<int16_t>(i)) << i;
}

TEST_F(FifoPull, StoppedEngineEndsPullWithSilence) {
  SndSetRunning(0);
  const std::vector<int16_t> buf = PullHost(1000);
  for (int16_t s : buf) ASSERT_EQ(s, 0);
}

TEST_F(FifoPull, FreedQueueAnswersIdle) {
  FifoFree();
  EXPECT_EQ(OutDevice.DeviceBlocks, 0);
  std::vector<int16_t> buf(8);
  FifoPullRequest req{};
  req.Data = buf.data();
  req.Loops = 7;
  OutDevice.PullHost(&req, 4);
  EXPECT_EQ(req.BufferLength, 0u);
  EXPECT_EQ(req.Loops, 0u);
}

TEST_F(FifoPull, DrainEmptiesQueueAndPendingBlock) {
  PullHost(100);
  ASSERT_GT(OutFifo.Fill, 0u);
  FifoDrain();
  EXPECT_EQ(OutFifo.Fill, 0u);
  EXPECT_EQ(OutFifo.ReadOffset, OutFifo.WriteOffset);
  EXPECT_EQ(SndBlockBytes, 0u);
}

// The stream pump writing a file alone: the fake song ends on its 89th tick (10 ms ticks, so at
// 880 ms of song time), by the tick's answer, by taking the playback flag away (an MDX song that
// keeps the engine running) or by the end flag alone (another song type kept running). The file
// gets every frame up to that tick, in order, across the partly rendered last buffer, and nothing
// after it; no clock is read on the way.
enum class SongEnd { Answer, PlayFlag, EndFlag };
class FileRender : public SndEnv, public ::testing::WithParamInterface<SongEnd> {
 protected:
  static inline std::vector<int16_t> Written;
  static inline int Ticks, ClockReads;
  static inline SongEnd How;
  static inline SongWorkHead* Head;
  SongWorkHead head{};
  SysPorts savedSys{};
  int (*savedTick)(uint32_t) = nullptr;

  static void Collect(const int16_t* data, uint32_t bytes) {
    if (data) Written.insert(Written.end(), data, data + bytes / 2);
  }
  static int EndingTick(uint32_t) {
    if (++Ticks < 89) return 1;
    Head->EndFlag = 1;
    if (How != SongEnd::EndFlag) PlayActive = false;
    return How == SongEnd::Answer ? 0 : 1;
  }
  static uint32_t CountedClock() { return ++ClockReads; }

  void SetUp() override {
    SndEnv::SetUp();
    SndSettingsLive.OutHostPull = 0;
    FileOutput = 1;
    BufferMs = 500;
    head.TickPeriod = 100000;
    SongWork = Head = &head;
    Written.clear();
    Ticks = ClockReads = 0;
    savedSys = Sys;
    Sys.TickCountMs = CountedClock;
    savedTick = StreamTickFn;
    StreamTickFn = EndingTick;
    SndCaptureWrite = Collect;
    std::strcpy(CapturePath, "song.wav");
    StreamEnded = false;
    How = GetParam();
    // The end flag alone ends the file only for an engine kept running at the end: a register
    // log sets it while its last notes ring, and its file goes on until the tick's answer.
    KeepRunningAtEnd = How == SongEnd::EndFlag ? 1 : 0;
    ASSERT_EQ(Start(), 44100);
    PlayStarting = false;
    PlayActive = true;
  }
  void TearDown() override {
    KeepRunningAtEnd = 0;
    PlayActive = false;
    PlayStarting = true;
    StreamTickFn = savedTick;
    Sys = savedSys;
    SongWork = nullptr;
    SndEnv::TearDown();
  }
};

TEST_P(FileRender, WholeSongUpToItsEndTickAndNothingAfter) {
  int passes = 0;
  while (PlayStreamPump() && passes < 100) passes++;
  EXPECT_EQ(passes, 2) << "one pump pass per 500 ms buffer, flat out";
  EXPECT_EQ(Ticks, 89);
  ASSERT_EQ(Written.size(), 2u * 38808) << "880 ms at 44100 Hz";
  for (size_t i = 0; i < Written.size() / 2; i++)
    ASSERT_EQ(Written[2 * i], static_cast<int16_t>(i)) << "frame " << i;
  // Later passes (a timer still firing, a pump before the close) add nothing, and the pump
  // reports no work, so that an engine kept running sleeps again.
  PlayActive = true;
  PlayStreamRender(0, 1);
  EXPECT_EQ(PlayStreamPump(), 0);
  EXPECT_EQ(Written.size(), 2u * 38808);
  EXPECT_EQ(Ticks, 89);
  EXPECT_EQ(ClockReads, 0);
}
INSTANTIATE_TEST_SUITE_P(SongEnds, FileRender,
                         ::testing::Values(SongEnd::Answer, SongEnd::PlayFlag, SongEnd::EndFlag));

}  // namespace
