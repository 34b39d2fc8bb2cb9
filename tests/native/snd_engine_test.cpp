// Render engine: rate search, start sizes, block render into the double buffer, the output feed,
// pause, and the deferred register-write queues.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "snd_fixture.h"

namespace {

using sndtest::CoreWrites;
using sndtest::RampCounter;
using sndtest::SndEnv;

struct RateCase {
  int32_t rate, renderMs, bufferMs;
  int32_t wantRate, wantSamples;
};

TEST(SndBlockRate, WholeSampleSearch) {
  const RateCase cases[] = {
      {44100, 4, 200, 44100, 17640},  // 176.4 frames per block, 50 blocks
      {44100, 3, 150, 44080, 13224},  // 44100 gives no whole sample count; 44080 does
      {22050, 4, 200, 22050, 8820},
      {44100, 4, 6, 44000, 704},      // fewer than two blocks count as two: 2 x 2 x 176.4 is not whole
      {100, 4, 200, 0, 0},            // nothing above 100
  };
  for (const RateCase& c : cases) {
    EXPECT_EQ(SndFindBlockRate(c.rate, c.renderMs, c.bufferMs, 0), c.wantRate) << c.rate << "/" << c.renderMs;
    EXPECT_EQ(SndFindBlockRate(c.rate, c.renderMs, c.bufferMs, 1), c.wantSamples) << c.rate << "/" << c.renderMs;
  }
}

TEST_F(SndEnv, StartDefaultSizes) {
  ASSERT_EQ(Start(), 44100);
  SndStatus st;
  SndGetStatus(&st);
  EXPECT_EQ(st.BlocksPerBuffer, 50u);
  EXPECT_EQ(st.Running, 1u);
  EXPECT_EQ(st.Output.Rate, 44100u);
  EXPECT_EQ(st.Output.SamplesPerBuffer, 17640u);
  EXPECT_EQ(st.Output.StreamSamples, 17640u * 30);
  EXPECT_EQ(st.Output.BlockFramesUp, 177u);
  EXPECT_DOUBLE_EQ(st.Output.FramesPerBlock, 176.4);
  EXPECT_EQ(st.Engine.Rate, 44100u);
  EXPECT_EQ(st.Engine.StreamSamples, 17640u);
  EXPECT_EQ(SndSettingsLive.SndRequestedRate, 44100);
  EXPECT_EQ(SndSettingsLive.SndTargetRate, 44100);
  EXPECT_EQ(SndResampling, 0);
  // Status record layout handed to callers.
  EXPECT_EQ(offsetof(SndStatus, Output), 48u);
  EXPECT_EQ(offsetof(SndStatus, BlocksPerBuffer), 96u);
  EXPECT_EQ(offsetof(SndStatus, QueuedWrites), 112u);
  EXPECT_EQ(offsetof(SndBlockTiming, FramesPerBlock), 32u);
}

TEST_F(SndEnv, StartResamplingKeepsSearchedOutputRate) {
  RenderMs = 3;
  BufferMs = 150;
  Y3 = 0;  // target rate from the request: 48000 -> 44100
  SndResamplers.Setup = [](int, int32_t, int16_t*, int32_t, int32_t, int32_t, float, int32_t) { return 1; };
  ASSERT_EQ(SndStart(4000000, 48000, nullptr, 48000), 44080);
  SndStatus st;
  SndGetStatus(&st);
  EXPECT_EQ(SndResampling, 1);
  EXPECT_EQ(st.Output.Rate, 44080u);
  EXPECT_EQ(st.Output.SamplesPerBuffer, 13224u);
  EXPECT_EQ(st.Engine.Rate, 48000u);
  EXPECT_EQ(st.Engine.SamplesPerBuffer, 14400u);
  EXPECT_NE(SndResampleRing(0), nullptr);
}

TEST_F(SndEnv, StartFailures) {
  EXPECT_EQ(Start(100), 0);  // engine side needs more than 100 Hz
  EXPECT_EQ(SndRunning, 0);
  EXPECT_EQ(SndDoubleBuffer[kSndBufMain], nullptr);
  // Resampling without a resampler cannot produce output.
  Y3 = 0;
  EXPECT_EQ(SndStart(4000000, 48000, nullptr, 48000), 0);
  EXPECT_EQ(SndRunning, 0);
  // DirectSound output without a back-end.
  Y3 = 1;
  SndSettingsLive.OutHostPull = 0;
  EXPECT_EQ(Start(), 0);
  // A failed start leaves nothing behind; the next start works.
  SndSettingsLive.OutHostPull = 1;
  EXPECT_EQ(Start(), 44100);
}

TEST_F(SndEnv, WholeBufferRendersThenFeedPublishesScaledBlock) {
  ASSERT_EQ(Start(), 44100);
  // 50 whole blocks fill the buffer; each block renders the length of the previous step.
  for (int i = 0; i < 50; i++) ASSERT_EQ(SndPump(0), 0) << i;
  EXPECT_EQ(SndBlocksRendered, 50u);
  EXPECT_EQ(SndEngineTiming.BufferFramesDone, 8820u);
  EXPECT_EQ(SndRenderBlock(0), 0);  // full: nothing done
  EXPECT_EQ(SndEngineTiming.BufferFramesDone, 8820u);
  EXPECT_EQ(SndBlockBytes, 0u);

  OutVolumeLeft = 0.5f;
  OutVolumeRight = 0.25f;
  SndSetVolume(0.5f, 0.25f);
  EXPECT_EQ(SndVolumeScaling, 1);
  // The next pump feeds the buffer and renders the first block of the other half.
  EXPECT_EQ(SndPump(0), 1);
  ASSERT_EQ(SndBlockBytes, 8820u * 4);
  const int16_t* blk = reinterpret_cast<const int16_t*>(SndBlockPtr);
  EXPECT_EQ(blk, SndDoubleBuffer[0]);
  EXPECT_EQ(SndRenderHalf, kSndHalfStride);
  EXPECT_EQ(SndBlocksRendered, 1u);
  for (int i : {1, 1000, 8819}) {
    const int16_t l = static_cast<int16_t>(i), r = static_cast<int16_t>(~i);
    EXPECT_EQ(blk[2 * i], static_cast<int16_t>(std::lrint(l * 0.5f))) << i;
    EXPECT_EQ(blk[2 * i + 1], static_cast<int16_t>(std::lrint(r * 0.25f))) << i;
  }
}

TEST_F(SndEnv, PartialRenderStaysWithinBlock) {
  ASSERT_EQ(Start(), 44100);
  // The first block is 176 frames long; a partial call larger than it renders only what is left.
  EXPECT_EQ(SndRenderBlock(100), 1);
  EXPECT_EQ(SndRenderBlock(500), 1);
  EXPECT_EQ(SndEngineTiming.BufferFramesDone, 176u);
  EXPECT_EQ(SndRenderBlock(10), 1);  // block complete: nothing more
  EXPECT_EQ(SndEngineTiming.BufferFramesDone, 176u);
  EXPECT_EQ(SndBlocksRendered, 0u);
  // The whole-block call closes the block without rendering more of it.
  EXPECT_EQ(SndRenderBlock(0), 1);
  EXPECT_EQ(SndBlocksRendered, 1u);
  EXPECT_EQ(SndEngineTiming.BufferFramesDone, 176u);
  EXPECT_EQ(RampCounter, 176);
}

TEST_F(SndEnv, PauseRendersSilenceWhileCountersAdvance) {
  ASSERT_EQ(Start(), 44100);
  SndSetPause(1);
  for (int i = 0; i < 50; i++) SndPump(0);
  EXPECT_EQ(SndBlocksRendered, 50u);
  EXPECT_EQ(SndEngineTiming.BufferFramesDone, 8820u);
  EXPECT_EQ(sndtest::RampCalls, 0);
  EXPECT_EQ(SndPump(0), 1);
  ASSERT_EQ(SndBlockBytes, 8820u * 4);
  const int16_t* blk = reinterpret_cast<const int16_t*>(SndBlockPtr);
  for (uint32_t i = 0; i < 8820 * 2; i++) ASSERT_EQ(blk[i], 0) << i;
  EXPECT_EQ(SndSetPause(-1), 1);  // -1 only reads
}

TEST_F(SndEnv, QueuedWritesApplyAfterBlockInOrderAndStopAt254) {
  ASSERT_EQ(Start(), 44100);
  sndtest::WritesPerRender = 300;  // written from inside the render: all deferred
  ASSERT_EQ(SndRenderBlock(0), 1);
  ASSERT_EQ(CoreWrites.size(), 254u);
  for (uint32_t i = 0; i < 254; i++) ASSERT_EQ(CoreWrites[i], ((i & 0xFF) << 16) | i) << i;
  EXPECT_EQ(SndOpmQueue.Count.load(), 1u);
  EXPECT_EQ(SndRenderActive.load(), 0);
  SndStatus st;
  SndGetStatus(&st);
  EXPECT_EQ(st.QueuedWrites, 300u);
  // Outside a render the write reaches the core at once.
  sndtest::WritesPerRender = 0;
  CoreWrites.clear();
  SndRegWrite(0, 0x28, 0x7F);
  ASSERT_EQ(CoreWrites.size(), 1u);
  EXPECT_EQ(CoreWrites[0], (0x28u << 16) | 0x7F);
}

TEST_F(SndEnv, QueueFullReadsCount255UntilDrain) {
  ASSERT_EQ(Start(), 44100);
  SndRenderActive.store(1);
  for (int i = 0; i < 260; i++) SndRegWrite(0, 0x08, i);
  EXPECT_EQ(SndOpmQueue.Count.load(), 255u);
  SndDrainQueues();
  EXPECT_EQ(CoreWrites.size(), 254u);
  EXPECT_EQ(SndOpmQueue.Count.load(), 1u);
  // Families without a queue drop deferred writes; a stopped engine drops everything.
  ChipFamily = kFamilySpc;
  SndRenderActive.store(1);
  SndRegWrite(0, 0x08, 1);
  EXPECT_EQ(SndOpmQueue.Count.load(), 1u);
  EXPECT_EQ(SndOpnQueue.Count.load(), 1u);
  ChipFamily = kFamilyOpm;
  SndRenderActive.store(0);
  SndRunning = 0;
  CoreWrites.clear();
  SndRegWrite(0, 0x08, 1);
  EXPECT_TRUE(CoreWrites.empty());
}

std::vector<std::pair<int32_t, int32_t>> PortWrites;

TEST_F(SndEnv, Ym2612PortBitSelectsSecondPortPair) {
  SongType = kSongGym;
  ChipFamily = kFamilyGym;
  DLLLtype = 2;
  PortWrites.clear();
  SndSources.Opn2Write = [](int32_t, int32_t port, int32_t data) { PortWrites.push_back({port, data}); };
  ASSERT_EQ(Start(), 44100);
  SndRegWrite(0, 0x1B4, 0xC0);
  SndRegWrite(0, 0x28, 0xF0);
  ASSERT_EQ(PortWrites.size(), 4u);
  EXPECT_EQ(PortWrites[0], std::make_pair(2, 0xB4));
  EXPECT_EQ(PortWrites[1], std::make_pair(3, 0xC0));
  EXPECT_EQ(PortWrites[2], std::make_pair(0, 0x28));
  EXPECT_EQ(PortWrites[3], std::make_pair(1, 0xF0));
}

// One writer thread and one draining thread: every write is applied exactly once.
std::mutex RaceMutex;
std::vector<int32_t> RaceApplied;

TEST_F(SndEnv, DrainRacingWriterLosesNothing) {
  ASSERT_EQ(Start(), 44100);
  SndSources.OpmCoreWrite = [](int32_t, int32_t, int32_t value) {
    std::lock_guard<std::mutex> g(RaceMutex);
    RaceApplied.push_back(value);
  };
  RaceApplied.clear();
  constexpr int kWrites = 20000;
  std::atomic<bool> done{false};
  std::thread drainer([&] {
    while (!done.load()) {
      SndDrainQueues();
      SndRenderActive.store(1);
    }
  });
  SndRenderActive.store(1);
  for (int i = 0; i < kWrites; i++) {
    while (SndOpmQueue.Count.load() > 200) std::this_thread::yield();  // never full: no drops
    SndRegWrite(0, 0x10, i & 0xFFFF);
  }
  done.store(true);
  drainer.join();
  SndDrainQueues();
  std::vector<int> seen(kWrites, 0);
  for (int32_t v : RaceApplied) seen[v]++;
  for (int i = 0; i < kWrites; i++) ASSERT_EQ(seen[i], 1) << i;
}

// DirectSound output through a fake back-end.
struct FakeStream {
  uint32_t queued = 0;
  bool fail = false;
  std::vector<int32_t> positions;
  std::vector<const void*> sources;
  std::vector<int16_t> lastFirstSamples;
};
FakeStream Fs;

class SndDsound : public SndEnv {
 protected:
  void SetUp() override {
    SndEnv::SetUp();
    Fs = FakeStream{};
    SndSettingsLive.OutHostPull = 0;
    SndBackend.Open = [](void*, uint32_t) { return 1; };
    SndBackend.CreateBuffer = [](int32_t, const uint8_t*, uint32_t) { return 1; };
    SndBackend.StreamQueued = [](int32_t, uint32_t, SndStreamCursor*) { return Fs.queued; };
    SndBackend.StreamWrite = [](int32_t, uint32_t, const void* src, int32_t pos, uint32_t,
                                SndStreamCursor*) -> int32_t {
      Fs.positions.push_back(pos);
      Fs.sources.push_back(src);
      Fs.lastFirstSamples.push_back(static_cast<const int16_t*>(src)[2]);
      return Fs.fail ? 0 : 1;
    };
  }
  void FillBuffer() {
    while (SndRenderBlock(0) != 0) {
    }
  }
};

TEST_F(SndDsound, QueuedBufferMakesFeedDecline) {
  ASSERT_EQ(Start(), 44100);
  FillBuffer();
  Fs.queued = 8820 * 4;
  EXPECT_EQ(SndFeed(), 0);
  EXPECT_EQ(SndRenderHalf, 0);
  EXPECT_EQ(SndBlockBytes, 0u);
  EXPECT_TRUE(Fs.positions.empty());
  EXPECT_EQ(SndBusyFlag.load(), 0);
}

TEST_F(SndDsound, FailedWriteRetriesTheSameFreshBuffer) {
  ASSERT_EQ(Start(), 44100);
  OutVolumeLeft = OutVolumeRight = 0.5f;
  SndSetVolume(0.5f, 0.5f);
  FillBuffer();
  Fs.fail = true;
  EXPECT_EQ(SndFeed(), 0);
  EXPECT_EQ(SndBlockBytes, 0u);
  // The failed feed keeps the finished buffer; the pump's next attempt writes it unchanged
  // (scaled once, not twice) instead of the other half.
  Fs.fail = false;
  EXPECT_EQ(SndPump(0), 1);
  ASSERT_EQ(Fs.sources.size(), 2u);
  EXPECT_EQ(Fs.sources[0], Fs.sources[1]);
  EXPECT_EQ(Fs.sources[1], SndDoubleBuffer[0]);
  EXPECT_EQ(Fs.lastFirstSamples[0], Fs.lastFirstSamples[1]);
  EXPECT_EQ(Fs.lastFirstSamples[1], static_cast<int16_t>(std::lrint(1 * 0.5f)));
  EXPECT_EQ(SndBlockPtr, reinterpret_cast<uint8_t*>(SndDoubleBuffer[0]));
  EXPECT_EQ(Fs.positions[0], -1);
  EXPECT_EQ(Fs.positions[1], -1);
}

TEST_F(SndDsound, StreamPositionReturnsToZeroAfterBufferBlocks) {
  BufferBlocks = 3;
  ASSERT_EQ(Start(), 44100);
  const int32_t b = 8820 * 4;
  for (int i = 0; i < 5; i++) {
    FillBuffer();
    ASSERT_EQ(SndFeed(), 1) << i;
  }
  const std::vector<int32_t> want = {-1, b, 2 * b, 0, b};
  EXPECT_EQ(Fs.positions, want);
}

TEST_F(SndDsound, LowQueueRendersTheNextBufferAhead) {
  BlockSamples = 3528;
  ASSERT_EQ(Start(), 44100);
  FillBuffer();
  Fs.queued = 0;
  ASSERT_EQ(SndFeed(), 1);
  EXPECT_EQ(SndBlocksRendered, 50u);
}

}  // namespace

namespace {

// A 2:1 decimating resampler whose first output needs three inputs, so that a buffer of engine
// frames falls one frame short and the feed renders one extra frame on demand.
struct FakeResampler {
  int16_t* ring = nullptr;
  int16_t* wp = nullptr;
  uint32_t pushes = 0;
};
FakeResampler Rs[2];

TEST_F(SndEnv, ResampledFeedConvertsBufferAndRendersExtraFrame) {
  for (FakeResampler& r : Rs) r = FakeResampler{};
  SndResamplers.Setup = [](int side, int32_t, int16_t* ring, int32_t, int32_t, int32_t, float, int32_t) {
    Rs[side].ring = Rs[side].wp = ring;
    return 1;
  };
  SndResamplers.Push = [](int side, float s) {
    FakeResampler& r = Rs[side];
    if (++r.pushes >= 3 && r.pushes % 2 == 1) *r.wp++ = static_cast<int16_t>(s);
  };
  SndResamplers.WritePos = [](int side) { return Rs[side].wp; };
  SndResamplers.SetWritePos = [](int side, int16_t* p) { Rs[side].wp = p; };
  ASSERT_EQ(SndStart(4000000, 44100, nullptr, 22050), 22050);  // engine 44100, output 22050
  EXPECT_EQ(SndResampling, 1);
  for (int i = 0; i < 50; i++) SndPump(0);
  ASSERT_EQ(SndEngineTiming.BufferFramesDone, 8820u);
  ASSERT_EQ(SndOutputTiming.BufferFramesDone, 4410u);
  ASSERT_EQ(SndFeed(), 1);
  ASSERT_EQ(SndBlockBytes, 4410u * 4);
  const int16_t* blk = reinterpret_cast<const int16_t*>(SndBlockPtr);
  for (int k = 0; k < 4410; k++) {
    ASSERT_EQ(blk[2 * k], static_cast<int16_t>(2 * k + 2)) << k;
    ASSERT_EQ(blk[2 * k + 1], static_cast<int16_t>(~(2 * k + 2))) << k;
  }
  EXPECT_EQ(RampCounter, 8821);  // one frame beyond the buffer, rendered for the resampler
  EXPECT_EQ(Rs[0].wp, Rs[0].ring);  // nothing left over
}

}  // namespace
