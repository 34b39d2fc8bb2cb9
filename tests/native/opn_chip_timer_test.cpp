// Chip-timer ticks from the OPN cores: the render cut at each overflow of a scripted timer (loads,
// value changes, stops, detach), and GYM and S98 logs ticked by the real cores' timers, which give
// the same writes at the same ticks as the default mode and one tick per overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/dac_stream.h"
#include "fm/gym.h"
#include "fm/mdx.h"
#include "fm/opn.h"
#include "fm/opn_timer.h"
#include "fm/opnlog.h"
#include "fm/s98.h"
#include "gym_writer.h"
#include "s98_writer.h"

namespace {

int64_t Frame;                 // frames rendered so far
std::vector<int64_t> TickAt;   // frame of each tick
void CountingRender(int32_t, uint32_t*, int32_t frames) { Frame += frames; }
void RecordTick() { TickAt.push_back(Frame); }

// Rate 1000 and a base of 1 ms per count: a count of n overflows every n frames.
TEST(OpnChipTimer, RenderIsCutAtEachOverflow) {
  const struct Step {
    int32_t timer, count;  // handler call before the render (timer -1: none, count 0: stop)
    int32_t frames;
    std::vector<int64_t> ticks;
  } script[] = {
      {1, 10, 35, {10, 20, 30}},
      {1, 4, 12, {40, 44}},            // a new value reloads at the next overflow
      {0, 7, 10, {48, 52, 54, 56}},    // timer A runs beside B; each overflow ticks
      {1, 0, 9, {61}},                 // B stopped
      {-1, 0, 0, {}},
  };
  Frame = 0;
  TickAt.clear();
  OpnTimerSetRate(1000);
  OpnTimerAttach(RecordTick);
  std::vector<int64_t> want;
  for (const Step& s : script) {
    if (s.timer >= 0) OpnTimerHandler(0, s.timer, s.count, 0.001);
    OpnTimerRender(0, nullptr, s.frames, CountingRender);
    want.insert(want.end(), s.ticks.begin(), s.ticks.end());
    EXPECT_EQ(TickAt, want) << "after " << Frame;
  }
  OpnTimerHandler(1, 0, 5, 0.001);  // another chip's timer is not ours
  OpnTimerAttach(nullptr);
  OpnTimerRender(0, nullptr, 100, CountingRender);
  EXPECT_EQ(TickAt, want) << "no tick once detached";
  EXPECT_EQ(Frame, 66 + 100);
}

TEST(OpnChipTimer, LoadNearestToTheTickPeriod) {
  constexpr double kBase = 144.0 / 7670453;  // YM2612 seconds per count
  const struct {
    int64_t period;
    int32_t mode;
    std::vector<int32_t> regs, values;
  } cases[] = {
      {166667, 0x00, {0x27, 0x24, 0x25, 0x27}, {0x00, (1024 - 888) >> 2, (1024 - 888) & 3, 0x01}},
      {100000, 0x45, {0x27, 0x24, 0x25, 0x27}, {0x40, (1024 - 533) >> 2, (1024 - 533) & 3, 0x41}},
      {200000, 0x80, {0x27, 0x26, 0x27}, {0x80, 256 - 67, 0x82}},  // beyond timer A: B
      {100000000, 0, {0x27, 0x26, 0x27}, {0x00, 0, 0x02}},            // B's longest
  };
  for (const auto& c : cases) {
    const OpnTimerLoad load = OpnTimerLoadFor(c.period, kBase, c.mode);
    EXPECT_EQ(std::vector<int32_t>(load.Reg, load.Reg + load.Count), c.regs) << c.period;
    EXPECT_EQ(std::vector<int32_t>(load.Value, load.Value + load.Count), c.values) << c.period;
  }
}

struct Write {
  int Tick, Reg, Data;
};
int TickNo;
std::vector<Write> Writes;
int32_t Family;
constexpr int32_t kRate = 53267;

// The log's writes are recorded and reach the core, as the render engine's write does.
// The timer registers (0x24-0x27) are left out: they differ between the modes by design.
void CoreWrite(int32_t chip, int32_t reg, int32_t value) {
  if (reg < 0x24 || reg > 0x27) Writes.push_back({TickNo, reg, value});
  auto write = Family == kFamilyGym ? Opn2Write : OpnaWrite;
  const int32_t port = 2 * ((reg >> 8) & 1);
  write(chip, port, reg & 0xFF);
  write(chip, port + 1, value);
}
void LogTick() {
  TickNo++;
  PlayerTable[SongType].Tick();
  TickAt.push_back(Frame);
}
void CoreRender(int32_t chip, uint32_t* out, int32_t frames) {
  (Family == kFamilyGym ? Opn2Render : OpnaRender)(chip, out, frames);
  Frame += frames;
}

class LogChipTimer : public ::testing::Test {
 protected:
  std::unique_ptr<uint8_t[]> image;
  void SetUp() override {
    GymRegister();
    S98Register();
    GymTimer = 60000;
    GymTimerDis = 0;
    LoopCount = 0;
    FadeSpeed = 1;
    FadeEndLevel = 127;
    LengthFadeMs = 3000;
    FileOutput = 0;
    MasterTlOffset = 0;
    SongFlags = 0;
    LiveFlag = 0;
    std::fill(std::begin(ChannelMuteFlags), std::end(ChannelMuteFlags), 0);
    OpnLogRegWriteFn = CoreWrite;
    GymSnWriteFn = [](int32_t, int32_t) {};
    S98PsgWriteFn = [](int32_t, int32_t, int32_t) {};
    ASSERT_EQ(DacStreamInit(1, 60000, kRate, 7670453, 0, kResampLagrange, 1.0f), 0);
  }
  void TearDown() override {
    OpnTimerAttach(nullptr);
    PlayerTable[SongType].Stop();
    GymScanJoin(true);
    SongWorkFree();
    DacStreamFreeAll();
    Opn2Shutdown();
    OpnaShutdown();
    OpnLogRegWriteFn = nullptr;
    SongType = 0;
    LiveFlag = 0;
  }
  // Loads the log on a fresh core (the chip-timer handler or none) and starts it.
  void Start(int32_t type, const std::vector<uint8_t>& bytes, bool chipTimer) {
    if (SongType) PlayerTable[SongType].Stop();
    GymScanJoin(true);
    SongWorkFree();
    Opn2Shutdown();
    OpnaShutdown();
    SongType = type;
    Family = PlayerTable[type].ChipHook;
    OpnTimerFn handler = chipTimer ? OpnTimerHandler : nullptr;
    if (Family == kFamilyGym) {
      GymClockT = 7670453;
      ASSERT_EQ(Opn2Init(1, GymClockT, kRate, handler, nullptr), 0);
    } else {
      GymClockT = 7987200;
      const uint8_t* memory[1] = {nullptr};
      const uint32_t sizes[1] = {0};
      ASSERT_EQ(OpnaInit(1, GymClockT, kRate, memory, sizes, handler, nullptr), 0);
    }
    ASSERT_EQ(SongWorkAlloc(type), 1);
    image.reset(new uint8_t[bytes.size()]);
    std::memcpy(image.get(), bytes.data(), bytes.size());
    ASSERT_EQ(PlayerTable[type].Open(image.get(), static_cast<uint32_t>(bytes.size())), 1);
    PlayerTable[type].Init();
    OpnTimerSetRate(kRate);
    OpnTimerAttach(chipTimer ? LogTick : nullptr);
    PlayerTable[type].RefreshTimers();
    Writes.clear();
    TickAt.clear();
    TickNo = 0;
    Frame = 0;
  }
};

TEST_F(LogChipTimer, TicksOncePerOverflowWithTheDefaultModesWrites) {
  GymWriter gym;
  for (int i = 0; i < 40; i++) gym.Fm(0, 0x30, i).Fm(1, 0xA4, i & 7).Sn(0x90 | (i & 15)).Frame();
  S98Writer s98;
  s98.Timer(10, 1000);  // 10 ms ticks
  for (int i = 0; i < 40; i++) s98.Reg(0, 0x30, i).Reg(1, 0xA0, i).Sync();
  s98.End();
  const struct {
    int32_t type;
    const std::vector<uint8_t>& bytes;
  } logs[] = {{kSongGym, gym.Bytes}, {kSongS98, s98.Bytes}};
  constexpr int kTicks = 40;
  for (const auto& log : logs) {
    Start(log.type, log.bytes, false);
    for (int i = 0; i < kTicks; i++) {
      TickNo++;
      PlayerTable[log.type].Tick();
    }
    const std::vector<Write> straight = Writes;
    ASSERT_FALSE(straight.empty()) << log.type;

    Start(log.type, log.bytes, true);
    const double period = SongWork->TickPeriod * 1e-7 * kRate;  // frames per tick
    std::vector<uint32_t> block(441);
    while (TickNo < kTicks && Frame < 10 * kRate) OpnTimerRender(0, block.data(), 441, CoreRender);
    ASSERT_GE(TickNo, kTicks) << log.type;
    ASSERT_GE(Writes.size(), straight.size()) << log.type;
    EXPECT_EQ(TickAt.size(), static_cast<size_t>(TickNo)) << log.type;
    for (size_t i = 0; i < straight.size(); i++) {
      EXPECT_EQ(Writes[i].Tick, straight[i].Tick) << log.type << " write " << i;
      EXPECT_EQ(Writes[i].Reg, straight[i].Reg) << log.type << " write " << i;
      EXPECT_EQ(Writes[i].Data, straight[i].Data) << log.type << " write " << i;
    }
    // One tick per overflow, each a tick period after the last within 1 %. The first interval
    // may still run at the timer base of before the start's prescaler writes reached the core.
    for (size_t k = 2; k < TickAt.size(); k++)
      EXPECT_NEAR(TickAt[k] - TickAt[k - 1], period, 0.01 * period + 1) << log.type << " tick " << k;
    EXPECT_NEAR(TickAt.back() - TickAt[1], (TickAt.size() - 2) * period, 0.01 * TickAt.size() * period)
        << log.type;
  }
}

}  // namespace
