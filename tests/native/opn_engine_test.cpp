// The YM2612 as the render engine's family-3 source: a tone written through SndRegWrite renders
// sounding blocks, and the engine starts a second time with a fresh chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/playback.h"
#include "fm/opn.h"
#include "tests/native/snd_fixture.h"

namespace {

using sndtest::SndEnv;

void ToneThroughEngine() {
  for (int32_t s = 0; s < 4; s++) {
    const int32_t o = 4 * s;
    SndRegWrite(0, 0x30 + o, 0x01);
    SndRegWrite(0, 0x40 + o, 0x00);
    SndRegWrite(0, 0x50 + o, 0x1F);
    SndRegWrite(0, 0x80 + o, 0x0F);
  }
  SndRegWrite(0, 0xB0, 0x07);
  SndRegWrite(0, 0xB4, 0xC0);
  SndRegWrite(0, 0xA4, (4 << 3) | (1083 >> 8));
  SndRegWrite(0, 0xA0, 1083 & 0xFF);
  SndRegWrite(0, 0x28, 0xF0);
}

// Peak of the block the next feeding pump publishes.
int32_t NextBlockPeak() {
  for (int i = 0; i < 200 && SndPump(0) == 0; i++) {
  }
  const int16_t* blk = reinterpret_cast<const int16_t*>(SndBlockPtr);
  if (!blk || SndBlockBytes == 0) return -1;
  int32_t peak = 0;
  for (uint32_t i = 0; i < SndBlockBytes / 2; i++) peak = std::max(peak, std::abs(int32_t{blk[i]}));
  return peak;
}

TEST_F(SndEnv, Ym2612ToneRendersThroughTheEngineAndRestarts) {
  SongType = kSongGym;
  ChipFamily = kFamilyGym;
  DLLLtype = 2;
  for (int start = 0; start < 2; start++) {
    ChipPortsInstall();
    ASSERT_EQ(Start(), 44100) << start;
    ASSERT_NE(Opn2Chips, nullptr) << start;
    ToneThroughEngine();
    EXPECT_GT(NextBlockPeak(), 5000) << start;
    SndStop();
    EXPECT_EQ(Opn2Chips, nullptr) << start;
  }
}

}  // namespace
