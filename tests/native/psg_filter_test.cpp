// The PSG's filters in resampled mode, as the registration wires them: the output filter takes
// the DAC kind of the PSG's settings slot, the post filter the PSG's element of the resampling
// filter arrays; with neither set the output is what the unfiltered chip gives.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "fm/psg.h"
#include "output/postfilt.h"
#include "tests/native/chip_filter_fixture.h"

namespace {

constexpr int32_t kClock = 2000000, kRate = 44100;  // 250,000 Hz chip samples: post filter mode 1
using chipfilt::kSamples;

std::vector<int16_t> RenderTone(int period) {
  PsgChip* c = &PsgChips[kPsgChips - 1];
  PsgInitChip(c, kClock, kRate, true);
  for (auto [r, v] : {std::pair{0, period}, {1, 0}, {7, 0x3E}, {8, 15}}) PsgWriteRegister(c, r, v);
  std::vector<int16_t> out(kSamples);
  int16_t* p = out.data();
  PsgRenderChip(c, &p, kSamples);
  PsgFreeChip(c);
  return out;
}

using chipfilt::AcLevel;

TEST(PsgFilters, SettingsFilterTheResampledOutput) {
  struct Case {
    const char* Name;
    int32_t Seq;     // DAC kind of the PSG's slot
    int8_t Type;     // post filter type of the PSG's element (HL)
    int32_t Order;
    int Period;      // tone period: 1 is 125 kHz, a tone of alternate chip samples
    double MaxRatio;  // filtered level / unfiltered level; 0: the same samples
  };
  const Case cases[] = {
      {"none set", 0, kPostNone, 0, 14, 0},
      {"3-tap output filter cancels alternate samples", 17, kPostNone, 0, 1, 0.05},
      {"FIR post filter at 4,410 Hz cuts 8,929 Hz", 0, kPostFir, 200, 14, 0.1},
      {"Butterworth post filter at 4,410 Hz cuts 8,929 Hz", 0, kPostButterworth, 8, 14, 0.1},
  };
  const PsgFilterPortTable saved = PsgFilterPorts;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.Name);
    PsgFilterPorts = {};
    const std::vector<int16_t> plain = RenderTone(t.Period);
    ChipPortsInstall();
    SndSettingsLive.DAC_seq[9] = t.Seq;
    chipfilt::SetPostFilter(t.Type, t.Order);
    const std::vector<int16_t> filtered = RenderTone(t.Period);
    ASSERT_GT(AcLevel(plain), 1000);
    if (t.MaxRatio == 0) EXPECT_EQ(filtered, plain);
    else EXPECT_LT(AcLevel(filtered), t.MaxRatio * AcLevel(plain));
  }
  PsgFilterPorts = saved;
}

}  // namespace
