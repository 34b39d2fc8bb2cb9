// Timed register queue (pacing, full-ring drain, PSG drop rule) and level control.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fm/timed_queue.h"

namespace {

// Heap allocation keeps these large rings off the test's stack: the OPN queue alone takes 32767
// waiting entries in one test below.
template <typename Q>
std::unique_ptr<Q> NewQueue() {
  return std::unique_ptr<Q>(new Q());  // value-initialised: zeroed like a chip record
}

// Drains one sample of an OPN queue and returns the entries applied, in order.
std::vector<uint32_t> OpnSample(OpnRegQueue& q) {
  // The callback accepts each entry by returning true, so the count that the drain returns must
  // equal the number of values collected here.
  std::vector<uint32_t> got;
  const int32_t n = RegQueueDrain<kQueueFormOpn>(q, [&](const OpnQueueEntry& e) {
    got.push_back(e.Value);
    return true;
  });
  EXPECT_EQ(n, static_cast<int32_t>(got.size()));
  return got;
}

// The last argument would be called only to make room in a full ring, and it would lose the entry.
// Callers queue at most 1000 entries, so nothing is applied until OpnSample drains the queue.
void OpnPush(OpnRegQueue& q, uint32_t value) {
  RegQueueWrite<kQueueFormOpn>(q, OpnQueueEntry{0, value}, [](const OpnQueueEntry&) { return true; });
}

// The steps fit 1310720 / rate cut to a whole number: 1310720 / 240 = 5461.33 gives 5461, and rate
// 320 gives 4096. Above 1310720 the division would give 0, so the step is held at 1; step 0
// belongs to rate 0 alone.
TEST(TimedRegQueue, StepDerivation) {
  auto q = NewQueue<OpnRegQueue>();
  const struct {
    int32_t rate, step;
  } cases[] = {{240, 5461}, {0, 0}, {1310720, 1}, {1310721, 1}, {2000000, 1}, {320, 4096}};
  for (const auto& c : cases) {
    // A leftover credit is planted so that the check for 0 proves that setting a rate clears it.
    q->Accumulator = 77;
    RegQueueSetRate(*q, c.rate, kOpnQueueStepDividend);
    EXPECT_EQ(q->Step, c.step) << c.rate;
    EXPECT_EQ(q->Rate, c.rate);
    EXPECT_EQ(q->Accumulator, 0);
  }
  q->Accumulator = 5;
  RegQueueSetRate(*q, -1, kOpnQueueStepDividend);  // -1 keeps everything
  EXPECT_EQ(q->Step, 4096);
  EXPECT_EQ(q->Accumulator, 5);
}

// The figures fit a credit that gains Step (5461) per sample and pays 4096 per write, or about 4
// writes in 3 samples. Sample 0 goes 5461, 1365, -2731 for two writes; the next two samples reach
// 2730 and 4095 for one write each. So 300 writes take 300 / 4 x 3 = 225 samples.
TEST(TimedRegQueue, OpnRate240SpreadsWrites) {
  auto q = NewQueue<OpnRegQueue>();
  RegQueueSetRate(*q, 240, kOpnQueueStepDividend);
  for (uint32_t i = 0; i < 300; i++) OpnPush(*q, i);
  std::vector<size_t> perSample;
  std::vector<uint32_t> order;
  int samples = 0;
  while (q->Pending > 0) {
    const auto got = OpnSample(*q);
    perSample.push_back(got.size());
    order.insert(order.end(), got.begin(), got.end());
    samples++;
    // Stops the loop if a drain ever fails to make progress.
    ASSERT_LT(samples, 1000);
  }
  EXPECT_EQ(samples, 225);
  const std::vector<size_t> head(perSample.begin(), perSample.begin() + 6);
  EXPECT_EQ(head, (std::vector<size_t>{2, 1, 1, 2, 1, 1}));
  for (uint32_t i = 0; i < order.size(); i++) ASSERT_EQ(order[i], i);
  // An idle OPN queue builds no credit: the next write waits like the first one did.
  const int32_t acc = q->Accumulator;
  for (int i = 0; i < 10; i++) OpnSample(*q);
  EXPECT_EQ(q->Accumulator, acc);
}

// With step 0 there is no pacing: one drain empties the queue in order, and the credit stays at 0
// because no write is charged.
TEST(TimedRegQueue, RateZeroAppliesEverythingBeforeTheSample) {
  auto q = NewQueue<OpnRegQueue>();
  RegQueueSetRate(*q, 0, kOpnQueueStepDividend);
  for (uint32_t i = 0; i < 1000; i++) OpnPush(*q, i);
  const auto got = OpnSample(*q);
  ASSERT_EQ(got.size(), 1000u);
  for (uint32_t i = 0; i < 1000; i++) ASSERT_EQ(got[i], i);
  EXPECT_EQ(q->Pending, 0);
  EXPECT_EQ(q->Accumulator, 0);
}

// Rate 2000000 is above the dividend, so the step is 1. The first write leaves the credit at 1 -
// 4096 = -4095, which is back at 0 on sample 4095; that write leaves -4096, so the third comes on
// sample 8191.
TEST(TimedRegQueue, StepOneAppliesOneWriteEvery4096Samples) {
  auto q = NewQueue<OpnRegQueue>();
  RegQueueSetRate(*q, 2000000, kOpnQueueStepDividend);
  for (uint32_t i = 0; i < 3; i++) OpnPush(*q, i);
  std::vector<int> when;
  for (int s = 0; s < 3 * 4096 + 10; s++)
    if (!OpnSample(*q).empty()) when.push_back(s);
  // The first write finds the credit at 0; after it one write per 4096 samples.
  EXPECT_EQ(when, (std::vector<int>{0, 4095, 8191}));
}

// A queue holds at most 32767 waiting entries. The write that finds it full hands the oldest
// entries to its own callback before storing the new one, so all 32768 values still arrive once
// and in order.
TEST(TimedRegQueue, FullRingIsDrainedByTheWriterNotDropped) {
  auto q = NewQueue<OpnRegQueue>();
  RegQueueSetRate(*q, 240, kOpnQueueStepDividend);
  std::vector<uint32_t> applied;
  auto apply = [&](const OpnQueueEntry& e) {
    applied.push_back(e.Value);
    return true;
  };
  for (uint32_t i = 0; i < 32767; i++) RegQueueWrite<kQueueFormOpn>(*q, OpnQueueEntry{0, i}, apply);
  EXPECT_EQ(q->Pending, 32767);
  EXPECT_TRUE(applied.empty());
  RegQueueWrite<kQueueFormOpn>(*q, OpnQueueEntry{1, 32767}, apply);  // must make room first
  EXPECT_FALSE(applied.empty());
  EXPECT_LE(q->Pending, 32767);
  while (q->Pending > 0)
    RegQueueDrain<kQueueFormOpn>(*q, apply);
  ASSERT_EQ(applied.size(), 32768u);
  for (uint32_t i = 0; i < applied.size(); i++) ASSERT_EQ(applied[i], i);
}

// Returning false uses the entry up and ends the sample. The first drain therefore counts 3
// entries (1, 2 and the dropped 16) but applies only two, and registers 3 and 4 wait for the
// second drain. No rate is set, so nothing else splits the writes.
TEST(TimedRegQueue, PsgDropsHighRegisterAndEndsTheSample) {
  auto q = NewQueue<PsgRegQueue>();
  std::vector<int> regs;
  auto apply = [&](const RegByteEntry& e) {
    if (e.Reg > kPsgQueueLastRegister) return false;  // consumed and dropped
    regs.push_back(e.Reg);
    return true;
  };
  for (uint8_t r : {1, 2, 16, 3, 4}) RegQueueWrite<kQueueFormShared>(*q, RegByteEntry{r, 0}, apply);
  EXPECT_EQ(RegQueueDrain<kQueueFormShared>(*q, apply), 3);
  EXPECT_EQ(regs, (std::vector<int>{1, 2}));
  EXPECT_EQ(q->Pending, 2);
  RegQueueDrain<kQueueFormShared>(*q, apply);
  EXPECT_EQ(regs, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(q->Pending, 0);
}

// Each round restarts its bytes at 0. As 40000 leaves 64 when divided by 256, the sequence jumps
// from 63 back to 0 between rounds, which is why the check uses i % 40000. Equal indices at the
// end mean an empty ring.
TEST(TimedRegQueue, SnQueueWrapsItsIndices) {
  auto q = NewQueue<SnRegQueue>();
  std::vector<uint8_t> got;
  auto apply = [&](const uint8_t& b) {
    got.push_back(b);
    return true;
  };
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 40000; i++) RegQueueWrite<kQueueFormShared>(*q, static_cast<uint8_t>(i), apply);
    RegQueueDrain<kQueueFormShared>(*q, apply);
  }
  ASSERT_EQ(got.size(), 120000u);
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], static_cast<uint8_t>(i % 40000)) << i;
  EXPECT_EQ(q->Read, q->Write);
}

// ---- level control ----

TEST(LevelControl, ConstantOverloadSequence) {
  // Gain 256 is unity. Three clipped samples each lower it by 1; with the count at 3, the next
  // sample takes the gain that fits at once: 32767 x 256 / 40000 = 209.7, so 209. That gives 40000
  // x 209 / 256 = 32656, and the unclipped sample raises the gain to 210. At 210 the result is
  // 32812, which clips again, so the two states alternate.
  LevelControl lc{};
  LevelReset(lc);
  const struct {
    int32_t out, gain, clips;
  } expect[] = {{32767, 255, 1}, {32767, 254, 2}, {32767, 253, 3}, {32656, 210, 2},
                {32767, 209, 3}, {32656, 210, 2}, {32767, 209, 3}, {32656, 210, 2}};
  for (const auto& e : expect) {
    const uint32_t w = LevelApply(lc, 40000, 0);
    EXPECT_EQ(static_cast<int16_t>(w >> 16), e.out);
    EXPECT_EQ(lc.GainRight, e.gain);
    EXPECT_EQ(lc.ClipRight, e.clips);
    EXPECT_EQ(static_cast<int16_t>(w & 0xFFFF), 0);
    EXPECT_EQ(lc.GainLeft, 256);
  }
}

TEST(LevelControl, SidesAreIndependentAndNegativeLimitIsSymmetric) {
  LevelControl lc{};
  LevelReset(lc);
  // The right sample is the first argument and the high word of the result, the left one the
  // second argument and the low word. -32768 counts as a clip because the limit is -32767.
  const uint32_t w = LevelApply(lc, 1000, -32768);
  EXPECT_EQ(static_cast<int16_t>(w >> 16), 1000);
  EXPECT_EQ(static_cast<int16_t>(w & 0xFFFF), -32767);
  EXPECT_EQ(lc.GainLeft, 255);
  EXPECT_EQ(lc.ClipLeft, 1);
  EXPECT_EQ(lc.GainRight, 256);
  EXPECT_EQ(lc.LastLeft, -32767);
  EXPECT_EQ(lc.LastRight, 1000);
}

TEST(LevelControl, RecoversOneStepPerSampleUpToUnity) {
  LevelControl lc{};
  LevelReset(lc);
  for (int i = 0; i < 50; i++) LevelApply(lc, 2000000000, -2000000000);  // extreme, no overflow
  ASSERT_LT(lc.GainLeft, 10);
  const int32_t g = lc.GainLeft;
  for (int i = 0; i < 5; i++) LevelApply(lc, 0, 0);
  EXPECT_EQ(lc.GainLeft, g + 5);
  EXPECT_EQ(lc.ClipLeft, 0);  // quiet samples clear the clip count (3 at most)
  // 400 samples are more than the 256 steps from zero to unity, so the rest of the loop shows that
  // the gain stops there.
  for (int i = 0; i < 400; i++) {
    LevelApply(lc, 0, 0);
    ASSERT_LE(lc.GainLeft, 256);
    ASSERT_LE(lc.GainRight, 256);
  }
  EXPECT_EQ(lc.GainLeft, 256);
  EXPECT_EQ(lc.GainRight, 256);
  // At unity the sample passes unscaled.
  EXPECT_EQ(static_cast<int16_t>(LevelApply(lc, 0, 12345) & 0xFFFF), 12345);
}

}  // namespace
