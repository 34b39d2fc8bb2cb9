// The OPM.cpp kit stand-in: timers A and B in microseconds of chip time, events only for enabled
// interrupts, and the driver on it ticking at timer B's period.
#include <gtest/gtest.h>

#include <vector>

#include "fm/opm_drv.h"
#include "standins/opmkit/opm_kit.h"

namespace {

struct Kit {
  void* c = OpmKitStandin.Create();
  Kit() { OpmKitStandin.Init(c, 4000000, 44100, false); OpmKitStandin.Reset(c); }
  ~Kit() { OpmKitStandin.Destroy(c); }
  void W(uint32_t r, uint32_t v) { OpmKitStandin.SetReg(c, r, v); }
  int32_t Next() { return OpmKitStandin.GetNextEvent(c); }
};

TEST(OpmKit, TimersCountInMicroseconds) {
  Kit k;
  EXPECT_EQ(k.Next(), 0x7FFFFFFF);  // nothing runs
  k.W(0x12, 200);
  k.W(0x14, 0x3A);                   // load B, its interrupt on
  EXPECT_EQ(k.Next(), 14336);        // 1024 x 56 cycles at 4 MHz
  OpmKitStandin.Count(k.c, 100);
  EXPECT_EQ(k.Next(), 14236);
  OpmKitStandin.Count(k.c, 14236);
  EXPECT_EQ(k.Next(), 14336);        // reloaded at the overflow
  OpmKitStandin.Count(k.c, 3 * 14336 + 5);
  EXPECT_EQ(k.Next(), 14331);
  k.W(0x10, 250);                    // timer A: 64 x 24 cycles = 384 us
  k.W(0x11, 0);
  k.W(0x14, 0x0B);                   // load A too, only B's interrupt
  EXPECT_EQ(k.Next(), 14331);
  k.W(0x14, 0x0F);
  EXPECT_EQ(k.Next(), 384);
  k.W(0x14, 0x00);                   // both stopped
  EXPECT_EQ(k.Next(), 0x7FFFFFFF);
}

int Ticks;
TEST(OpmKit, DriverTicksAtTimerB) {
  OpmDrvKit = &OpmKitStandin;
  ASSERT_EQ(OpmDrvCreate(1, 4000000, 44100, 0, 0), 1);
  Ticks = 0;
  OpmDrvSetIrq(0, [] { Ticks++; });
  OpmDrvWrite(0, 0x12, 200);
  OpmDrvWrite(0, 0x14, 0x3A);  // the write's own 24 us count too
  std::vector<uint32_t> out(441);
  for (int block = 0; block < 100; block++) OpmDrvRender(0, out.data(), 441);
  EXPECT_EQ(Ticks, 69);  // 1 s / 14.336 ms
  OpmDrvDestroy();
  OpmDrvKit = nullptr;
}

TEST(OpmKit, DriverRendersAKeyedTone) {
  OpmDrvKit = &OpmKitStandin;
  ASSERT_EQ(OpmDrvCreate(1, 4000000, 44100, 0, 0), 1);
  const int regs[][2] = {{0x20, 0xC7}, {0x28, 0x4A}, {0x80 + 24, 31}, {0xE0 + 24, 0x0F},
                         {0x60 + 24, 0}, {0x40 + 24, 1}, {0x08, 0x40}};
  for (auto& r : regs) OpmDrvWrite(0, r[0], r[1]);
  std::vector<uint32_t> out(2048);
  OpmDrvRender(0, out.data(), 2048);
  int peakA = 0, peakB = 0;
  for (uint32_t w : out) {
    peakA = std::max(peakA, std::abs(static_cast<int16_t>(w >> 16)));
    peakB = std::max(peakB, std::abs(static_cast<int16_t>(w & 0xFFFF)));
  }
  EXPECT_GT(peakA, 1000);
  EXPECT_EQ(peakA, peakB);
  OpmDrvDestroy();
  OpmDrvKit = nullptr;
}

}  // namespace
