// The SN76489's filters in resampled mode, as the registration wires them: the output filter takes
// the DAC kind of the SN76489's own settings slot (not the PSG's), the post filter element 1 of
// the resampling filter arrays; with neither set the output is what the unfiltered chip gives.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "fm/sn76489.h"
#include "output/postfilt.h"
#include "tests/native/chip_filter_fixture.h"

namespace {

constexpr int32_t kClock = 3579545, kRate = 44100;  // 223,721 Hz chip samples: post filter mode 1
using chipfilt::kSamples;

std::vector<int16_t> RenderTone(int period) {
  SnChip* c = &SnChips[kSnChips - 1];
  SnInitChip(c, kClock, kRate, true);
  for (int b : {0x80 | period, 0x00, 0x90}) SnWriteByte(c, b);
  std::vector<int16_t> out(kSamples);
  SnRenderChip(c, out.data(), kSamples);
  SnFreeChip(c);
  return out;
}

using chipfilt::AcLevel;

TEST(SnFilters, SettingsFilterTheResampledOutput) {
  struct Case {
    const char* Name;
    int32_t SnSeq, PsgSeq;  // DAC kinds of slots 6 and 9
    int8_t Type;            // post filter type of element 1 (HL)
    int32_t Order;
    int Period;             // tone period: 1 toggles every chip sample
    double MaxRatio;        // filtered level / unfiltered level; 0: the same samples
  };
  const Case cases[] = {
      {"none set; the PSG's slot is not the SN76489's", 0, 17, kPostNone, 0, 1, 0},
      {"3-tap output filter cancels alternate samples", 17, 0, kPostNone, 0, 1, 0.05},
      {"FIR post filter at 4,410 Hz cuts 9,321 Hz", 0, 0, kPostFir, 200, 12, 0.1},
  };
  const SnFilterPortTable saved = SnFilterPorts;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.Name);
    SnFilterPorts = {};
    const std::vector<int16_t> plain = RenderTone(t.Period);
    ChipPortsInstall();
    SndSettingsLive.DAC_seq[6] = t.SnSeq;
    SndSettingsLive.DAC_seq[9] = t.PsgSeq;
    chipfilt::SetPostFilter(t.Type, t.Order);
    const std::vector<int16_t> filtered = RenderTone(t.Period);
    ASSERT_GT(AcLevel(plain), 300);
    if (t.MaxRatio == 0) EXPECT_EQ(filtered, plain);
    else EXPECT_LT(AcLevel(filtered), t.MaxRatio * AcLevel(plain));
  }
  SnFilterPorts = saved;
  SndSettingsLive.DAC_seq[6] = SndSettingsLive.DAC_seq[9] = 0;
}

}  // namespace
