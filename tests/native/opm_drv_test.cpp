// OPM.cpp driver against a scripted kit: chunking at timer events and at the mix buffer's size,
// the write cost, absent chips, the level control on both sides, failed creation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fm/opm_drv.h"

namespace {

// Shared by the fake kit and the tests as one time-ordered log. The kit's init, reset, volume,
// register, count and mix calls each append a line, so a whole-vector compare checks order and
// arguments together; creation and destruction go into counters instead.
std::vector<std::string> Calls;
std::vector<int32_t> Events;                // next-event answers, then "none"
std::vector<std::pair<int32_t, int32_t>> Frames;  // mix values per frame (first, second channel)
int32_t Mixed;                              // frames mixed so far
int FailInit = -1;                          // Init of this object fails
int Made, Destroyed;
int Obj[kOpmDrvMaxChips + 1];

void Rec(const std::string& s) { Calls.push_back(s); }

// The entries are positional, so their order has to follow the fields of OpmKitOps. A chip is an
// address inside Obj, which lets Init recover its index by pointer subtraction and fail only
// object FailInit. Each next-event query uses up one entry of Events. Mix adds to the pairs
// instead of storing, so stale data in the driver's buffer would show in the output; frames past
// the end of Frames add nothing.
const OpmKitOps kFake = {
    [] () -> void* { return &Obj[Made++]; },
    [](void* c, uint32_t clock, uint32_t rate, bool ip) {
      Rec("init " + std::to_string(clock) + " " + std::to_string(rate) + " " + std::to_string(ip));
      return static_cast<int*>(c) - Obj != FailInit;
    },
    [](void*) { Rec("reset"); },
    [](void*, int32_t db) { Rec("volume " + std::to_string(db)); },
    [](void*, uint32_t r, uint32_t v) { Rec("reg " + std::to_string(r) + " " + std::to_string(v)); },
    [](void*, int32_t us) { Rec("count " + std::to_string(us)); },
    [](void*) -> int32_t {
      if (Events.empty()) return 0x7FFFFFFF;
      const int32_t e = Events.front();
      Events.erase(Events.begin());
      return e;
    },
    [](void*, int32_t* pairs, int32_t n) {
      Rec("mix " + std::to_string(n));
      for (int32_t i = 0; i < n; i++, Mixed++) {
        if (Mixed >= static_cast<int32_t>(Frames.size())) continue;
        pairs[2 * i] += Frames[Mixed].first;
        pairs[2 * i + 1] += Frames[Mixed].second;
      }
    },
    [](void*) { Destroyed++; },
};

class OpmDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    OpmDrvKit = &kFake;
    Calls.clear();
    Events.clear();
    Frames.clear();
    Mixed = Made = Destroyed = 0;
    FailInit = -1;
  }
  // Destruction comes before the kit pointer is cleared, so chips are released while their kit is
  // still installed.
  void TearDown() override {
    OpmDrvDestroy();
    OpmDrvKit = nullptr;
  }
  // Creation's own init, reset and volume lines are dropped, leaving a test with only the calls it
  // causes itself.
  void Create(int32_t tick = 0) {
    ASSERT_EQ(OpmDrvCreate(1, 4000000, 44100, tick, 0), 1);
    Calls.clear();
  }
};

int CallbackWrites;
void TickWrites() {
  // Logged before the writes, so the log shows them as coming from inside the callback.
  Calls.push_back("irq");
  for (int i = 0; i < CallbackWrites; i++) OpmDrvWrite(0, 0x08, i);
}

TEST_F(OpmDrv, CreationSetsUpEachChip) {
  ASSERT_EQ(OpmDrvCreate(2, 4000000, 48000, 0, 0), 1);
  EXPECT_EQ(Calls, (std::vector<std::string>{"init 4000000 48000 0", "reset", "volume -2",
                                             "init 4000000 48000 0", "reset", "volume -2"}));
  ASSERT_NE(OpmDrvLevel(1), nullptr);
  // 256 is unity, as samples are scaled by gain >> 8.
  EXPECT_EQ(OpmDrvLevel(1)->GainLeft, 256);
  EXPECT_EQ(OpmDrvLevel(2), nullptr);
}

TEST_F(OpmDrv, FailedCreationLeavesNothing) {
  FailInit = 1;
  EXPECT_EQ(OpmDrvCreate(2, 4000000, 44100, 0, 0), 0);
  // Object 1 fails, yet object 0, already set up, is destroyed as well. Later creations in this
  // test would start at object 2, so FailInit cannot be what makes them return 0.
  EXPECT_EQ(Destroyed, 2);
  EXPECT_EQ(OpmDrvLevel(0), nullptr);
  EXPECT_EQ(OpmDrvCreate(1, 63, 44100, 0, 1), 0);  // interpolated: no time base below 64 Hz
  EXPECT_EQ(OpmDrvCreate(0, 4000000, 44100, 0, 0), 0);
  OpmDrvKit = nullptr;
  EXPECT_EQ(OpmDrvCreate(1, 4000000, 44100, 0, 0), 0);
}

TEST_F(OpmDrv, EachWriteCostsTickTenthsOfMicroseconds) {
  // A tick of 480 tenths is 48 us; a tick of 0 falls back to 24 us.
  for (auto [tick, cost] : {std::pair{0, "count 24"}, std::pair{480, "count 48"}}) {
    Create(tick);
    OpmDrvWrite(0, 0x28, 0x4A);
    EXPECT_EQ(Calls, (std::vector<std::string>{"reg 40 74", cost})) << tick;
  }
}

TEST_F(OpmDrv, EventInsideChunkSplitsItWithTheCallbackBetween) {
  Create();
  CallbackWrites = 1;
  OpmDrvSetIrq(0, TickWrites);
  Events = {100};
  std::vector<uint32_t> out(441);
  OpmDrvRender(0, out.data(), 441);
  // 44,100 x 1000 / 10,000,000 = 4 frames before the event; 437 frames = 9909 us after it.
  EXPECT_EQ(Calls, (std::vector<std::string>{"mix 4", "count 100", "irq", "reg 8 0", "count 24",
                                             "mix 437", "count 9909"}));
}

TEST_F(OpmDrv, EventBeyondChunkOrNoneLeavesItWhole) {
  Create();
  OpmDrvSetIrq(0, TickWrites);
  // SetUp does not reset this global, so the test sets it itself.
  CallbackWrites = 0;
  // 441 frames at 44,100 Hz last 10,000 us, so an event at 20,000 us lies past the end and no
  // callback runs.
  Events = {20000};
  std::vector<uint32_t> out(441);
  OpmDrvRender(0, out.data(), 441);
  EXPECT_EQ(Calls, (std::vector<std::string>{"mix 441", "count 10000"}));
}

TEST_F(OpmDrv, LongRenderGoesInMixBufferChunks) {
  Create();
  std::vector<uint32_t> out(40000);
  OpmDrvRender(0, out.data(), 40000);
  // Times are truncated: 16384 frames give 371519.27 us, and the remaining 40000 - 2 x 16384 =
  // 7232 give 163990.9.
  EXPECT_EQ(Calls, (std::vector<std::string>{"mix 16384", "count 371519", "mix 16384", "count 371519",
                                             "mix 7232", "count 163990"}));
}

TEST_F(OpmDrv, AbsentChipDoesNothing) {
  Create();
  std::vector<uint32_t> out(8, 0xDEADBEEF);
  // Index 1 was never created, while -1 and kOpmDrvMaxChips lie outside the range. The filled
  // buffer proves that rendering leaves the output untouched, not silenced.
  OpmDrvWrite(1, 0x08, 0);
  OpmDrvRender(1, out.data(), 8);
  OpmDrvWrite(-1, 0x08, 0);
  OpmDrvRender(kOpmDrvMaxChips, out.data(), 8);
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(out, std::vector<uint32_t>(8, 0xDEADBEEF));
}

// Side A is the second channel halved, side B the first; each clips and recovers on its own.
TEST_F(OpmDrv, SidesHalvedThroughLevelControl) {
  Create();
  Frames = {{80000, -7}, {80000, -7}, {80000, -7}, {80000, -7}, {2000, 65534}};
  // -7 halves to -4, rounding down. 80000 halves to 40000, which clips at unity; 209 is the
  // largest gain that fits, as 40000 x 209 >> 8 = 32656 while 210 would give 32812.
  const struct { int16_t a, b; } want[] = {
      {-4, 32767}, {-4, 32767}, {-4, 32767},  // three clamps, the gain 2 lower each (1 back)
      {-4, 32656},                            // then the gain is searched: 209
      {32767, 820},                           // 1000 x 210 >> 8
  };
  std::vector<uint32_t> out(5);
  OpmDrvRender(0, out.data(), 5);
  for (size_t i = 0; i < out.size(); i++) {
    EXPECT_EQ(static_cast<int16_t>(out[i] >> 16), want[i].a) << i;
    EXPECT_EQ(static_cast<int16_t>(out[i] & 0xFFFF), want[i].b) << i;
  }
  // GainLeft belongs to the first channel, found in the low half of each word. It recovers by 1
  // per unclipped frame, 209 to 210 to 211. The other side peaks at exactly 32767, so its gain
  // never moves.
  EXPECT_EQ(OpmDrvLevel(0)->GainLeft, 211);
  EXPECT_EQ(OpmDrvLevel(0)->GainRight, 256);
}

}  // namespace
