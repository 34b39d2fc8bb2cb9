// OPN log write handlers: carrier TLs with the offset and the fade, registers that name no
// channel, key-on records and the carrier rewrite, pans with mutes, the GYM DAC values, the S98
// prescaler and port-1 rules, and the timer registers' way to the chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/cfg.h"
#include "engine/songwork.h"
#include "fm/dac_stream.h"
#include "fm/logframe.h"
#include "fm/mdx.h"
#include "fm/opmlog.h"
#include "fm/opnlog.h"

namespace {

using Write = std::pair<int32_t, int32_t>;
std::vector<Write> ChipWrites, DacPushes;

constexpr int32_t kClock = 7670453;

struct OpnLog : ::testing::Test {
  OpnLogState st{};
  OpnLogChannel ch[10]{};
  SongWorkHead head{};
  SongWorkHead* savedWork = SongWork;
  int32_t savedOffset = MasterTlOffset, savedDis = GymTimerDis, savedClock = GymClockT;
  uint32_t savedFlags = SongFlags;

  void SetUp() override {
    ChipWrites.clear();
    DacPushes.clear();
    OpnLogRegWriteFn = [](int32_t chip, int32_t reg, int32_t v) {
      EXPECT_EQ(chip, 0);
      ChipWrites.push_back({reg, v});
    };
    OpnLogDacPushFn = [](int32_t stream, int32_t v) { DacPushes.push_back({stream, v}); };
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
    SongWork = &head;
    head.TickPeriod = 166667;
    MasterTlOffset = 0;
    GymTimerDis = 0;
    GymClockT = kClock;
  }
  void TearDown() override {
    OpnLogRegWriteFn = nullptr;
    OpnLogDacPushFn = DacStreamPush;
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
    SongWork = savedWork;
    MasterTlOffset = savedOffset;
    GymTimerDis = savedDis;
    GymClockT = savedClock;
    SongFlags = savedFlags;
  }
  void Fade(int32_t level) { head.FadeAcc = int64_t{level} << kLogFadeLevelShift; }
  void W(int32_t reg, int32_t v, int32_t type = kOpnLogGym) { OpnLogWrite(&st, ch, reg, v, type); }
};

TEST_F(OpnLog, TotalLevels) {
  const struct {
    int32_t alg, reg, tl, offset, fade, out;
  } cases[] = {
      {0, 0x4C, 0x20, 8, 16, 0x38},   // row 3 (operator 4): a carrier in every algorithm
      {4, 0x40, 0x20, 8, 16, 0x20},   // row 0 is no carrier under algorithm 4
      {4, 0x48, 0x20, 8, 16, 0x38},   // ... row 2 is
      {0, 0x4C, 120, 20, 0, 127},     // at most 127
      {7, 0x141, 0x10, 4, 0, 0x14},   // port 1: channel 4's algorithm from 0x1B1
      {0, 0x45, 0x90, 0, 0, 0x10},    // the copy keeps 7 bits; a modulator passes as given
  };
  for (const auto& k : cases) {
    st = {};
    ChipWrites.clear();
    const int32_t alg = 0xB0 + (k.reg & 3) + (k.reg & 0x100);
    st.Mirror[alg] = static_cast<uint8_t>(k.alg);
    MasterTlOffset = k.offset;
    Fade(k.fade);
    W(k.reg, k.tl);
    ASSERT_EQ(ChipWrites, (std::vector<Write>{{k.reg, k.out}})) << std::hex << k.reg;
    EXPECT_EQ(OpnLogTlValue(&st, k.reg, k.tl & 0x7F), k.out);
    const int32_t idx = OpnLogTlIndex(k.reg >> 8, ((k.reg & 0xFF) - 0x40) >> 2, k.reg & 3);
    EXPECT_EQ(st.TlCopy[idx], k.tl & 0x7F);
    EXPECT_EQ(st.Mirror[k.reg], k.out);
  }
}

TEST_F(OpnLog, TlRegistersOfNoChannel) {
  MasterTlOffset = 8;
  for (int32_t reg : {0x43, 0x47, 0x4B, 0x14B}) {
    ChipWrites.clear();
    W(reg, 0x22);
    EXPECT_EQ(ChipWrites, (std::vector<Write>{{reg, 0x22}})) << std::hex << reg;
    EXPECT_EQ(st.Mirror[reg], 0x22);
  }
  EXPECT_TRUE(std::all_of(std::begin(st.TlCopy), std::end(st.TlCopy), [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(std::begin(st.TlLast), std::end(st.TlLast), [](uint8_t v) { return v == 0; }));
}

TEST_F(OpnLog, KeyOnRecordsAndReLevels) {
  W(0x1B0, 4);      // channel 4: carriers on rows 2 and 3
  W(0x148, 0x10);
  W(0x14C, 0x30);
  ChipWrites.clear();
  MasterTlOffset = 6;
  W(0x28, 0xF4);
  EXPECT_EQ(ch[3].KeyOn, 1);
  EXPECT_EQ(ch[3].KeyBits, 0xF0);
  EXPECT_EQ(ch[3].CarrierTl, 0x30);
  EXPECT_EQ(ChipWrites, (std::vector<Write>{{0x148, 0x16}, {0x14C, 0x36}, {0x28, 0xF4}}));
  // Unchanged levels are not written again; a key-off clears the record.
  ChipWrites.clear();
  W(0x28, 0x04);
  EXPECT_EQ(ch[3].KeyOn, 0);
  EXPECT_EQ(ChipWrites, (std::vector<Write>{{0x28, 0x04}}));
  // The fade re-levels through the players' call.
  ChipWrites.clear();
  Fade(2);
  OpnLogCarrierTl(&st, ch, 4, 3);
  EXPECT_EQ(ChipWrites, (std::vector<Write>{{0x148, 0x18}, {0x14C, 0x38}}));
  // Bits 0-1 = 3 name no channel: mirrored and written, no record marked.
  ChipWrites.clear();
  W(0x28, 0xF7);
  EXPECT_EQ(ChipWrites, (std::vector<Write>{{0x28, 0xF7}}));
  EXPECT_EQ(st.Mirror[0x28], 0xF7);
  for (const OpnLogChannel& c : ch) EXPECT_EQ(c.KeyOn, 0);
}

TEST_F(OpnLog, PansFollowTheMutes) {
  ChannelMuteFlags[4] = 1;
  W(0x1B5, 0xC0);
  W(0xB5, 0x80);
  EXPECT_EQ(ChipWrites, (std::vector<Write>{{0xB5, 0x80}}));
  EXPECT_EQ(st.Mirror[0x1B5], 0xC0);
}

TEST_F(OpnLog, GymDacValues) {
  W(0x2A, 0x11);  // DAC off: the chip gets it, the mirror counts it
  W(0x2B, 0x80);
  EXPECT_EQ(SongFlags & kSongFlagDac, kSongFlagDac);
  W(0x2A, 0x55);
  ChannelMuteFlags[kOpnDacChannel] = 1;
  W(0x2A, 0x66);
  EXPECT_EQ(ChipWrites, (std::vector<Write>{{0x2A, 0x11}, {0x2B, 0x80}}));
  EXPECT_EQ(DacPushes, (std::vector<Write>{{0, 0x55}, {0, 128}}));
  EXPECT_EQ(st.Mirror[0x2A], 1);
  // The S98 chip has no DAC stream.
  W(0x2A, 0x77, kOpnLogS98);
  EXPECT_EQ(ChipWrites.back(), (Write{0x2A, 0x77}));
  EXPECT_EQ(DacPushes.size(), 2u);
}

TEST_F(OpnLog, S98PrescalerAndPortOne) {
  st.Mirror[0x2D] = st.Mirror[0x2F] = 1;
  W(0x2E, 0x55, kOpnLogS98);
  EXPECT_EQ(ChipWrites, (std::vector<Write>{{0x2E, 1}}));
  EXPECT_EQ(st.Mirror[0x2D], 0);
  EXPECT_EQ(st.Mirror[0x2E], 1);
  EXPECT_EQ(st.Mirror[0x2F], 0);
  ChipWrites.clear();
  for (int32_t reg : {0x10B, 0x100, 0x110, 0x12F}) W(reg, 0x40, kOpnLogS98);
  EXPECT_TRUE(ChipWrites.empty());
  EXPECT_EQ(st.Mirror[0x10B], 0);
  W(0x130, 0x40, kOpnLogS98);  // port 1 from 0x30 on is FM
  W(0x10B, 0x40);              // and a GYM log keeps port 1 whole
  EXPECT_EQ(ChipWrites, (std::vector<Write>{{0x130, 0x40}, {0x10B, 0x40}}));
}

TEST_F(OpnLog, TimerRegisters) {
  const double timerClock = static_cast<double>(kClock) / 12;
  const uint32_t periodA = LogTimerPeriod(0xFC * 4, 12, 1024, timerClock);
  const uint32_t periodB = LogTimerPeriod(0xC8, 192, 256, timerClock);
  const struct {
    int32_t dis;
    int32_t reg, value;
    uint32_t tick;  // 0: none
    bool written;
  } cases[] = {
      {2, 0x24, 0xFC, periodA + 1, true},  // timer A bit, another period
      {2, 0x24, 0xFC, periodA, false},     // the song's own period
      {1, 0x24, 0xFC, periodA + 1, false}, // timer A not let through
      {2, 0x24, 0xFC, 0, true},            // no tick period: the bit alone decides
      {1, 0x26, 0xC8, periodB + 1, true},
      {1, 0x26, 0xC8, periodB, false},
      {2, 0x26, 0xC8, periodB + 1, false},
  };
  for (const auto& k : cases) {
    st = {};
    ChipWrites.clear();
    GymTimerDis = k.dis;
    OpnLogTimerWrite(k.reg, k.value, k.tick ? int64_t{k.tick} : kOpnNoTickPeriod, &st, true);
    EXPECT_EQ(!ChipWrites.empty(), k.written) << std::hex << k.reg << " dis " << k.dis << " tick " << k.tick;
    EXPECT_EQ(st.Mirror[k.reg], k.value);
    EXPECT_EQ(st.TimerFlags, k.reg == 0x26 ? kLogTimerB : kLogTimerA);
    // A pre-scan's state changes the same way without a chip write.
    ChipWrites.clear();
    OpnLogTimerWrite(k.reg, k.value, kOpnNoTickPeriod, &st, false);
    EXPECT_TRUE(ChipWrites.empty());
  }
  // Through the handler: the song's tick period; 0x27 always reaches the chip.
  st = {};
  ChipWrites.clear();
  GymTimerDis = 3;
  head.TickPeriod = periodB;
  W(0x26, 0xC8);
  W(0x27, 0x15);
  EXPECT_EQ(ChipWrites, (std::vector<Write>{{0x27, 0x15}}));
  EXPECT_EQ(st.TimerFlags, kLogTimerB | kLogTimerCtl);
}

}  // namespace
