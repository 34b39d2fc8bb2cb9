// PCM lookup tables with their start values, and the PCM voice seam (see pcm_voice.h).
#include "fm/pcm_voice.h"

// Until rebuilt: -18 dB up to 0 dB, steps of 2 dB, then 0.5 dB above index 8.
int32_t PcmVolumeTable[kPcmVolumeEntries] = {-1800, -1600, -1400, -1200, -1000, -800, -600, -400,
                                             -350,  -300,  -250,  -200,  -150,  -100, -50,  0};

// Entries 0-4: the X68000 ADPCM rates, 5-6: 15625, 7: none; entry r >= 8 holds the rate of PDX
// sample type r + 1 (runs of 15625 ... 48000, 0 by kind; types 41 and 42 have no rate).
#define KORVEL_PCM_RUN 15625, 16000, 22050, 24000, 32000, 44100, 48000, 0
int32_t PcmRateTable[kPcmRateEntries] = {3906, 5210, 7814, 10418, 15625, 15625, 15625, 0,
                                         KORVEL_PCM_RUN, KORVEL_PCM_RUN, KORVEL_PCM_RUN,
                                         KORVEL_PCM_RUN, 0, 0, KORVEL_PCM_RUN, KORVEL_PCM_RUN};
#undef KORVEL_PCM_RUN

PcmVoiceFnT PcmVoiceFn = nullptr;

#include "engine/cfg.h"
#include "fm/pdx.h"

namespace {
// The X68000 ADPCM rates at the 15625 Hz image rate, before PcmBaseRate rescales them.
constexpr int32_t kAdpcmBaseRates[8] = {3906, 5210, 7814, 10418, 15625, 15625, 15625, 0};
}  // namespace

void PcmBuildTables(int32_t levelA, int32_t levelB) {
  const double a = levelA, b = levelB;
  int32_t* v = PcmVolumeTable;
  if (levelA > 0) {
    // 0 dB down to -7a/8 over the upper half, then -a down towards -b.
    for (int k = 0; k < 8; k++) v[15 - k] = static_cast<int32_t>(-(a / 8) * k);
    for (int k = 0; k < 8; k++) v[7 - k] = static_cast<int32_t>(-(a + (b - a) / 8 * k));
  } else {
    // Index 8 sits at -a/8; above it a rising run, below it falling steps of (b - a) / 8.
    const double c = -a / 8;
    for (int j = 0; j < 8; j++) v[8 + j] = static_cast<int32_t>((j + 1) * (c + 175));
    for (int k = 0; k <= 8; k++) v[8 - k] = static_cast<int32_t>(c - (b - a) / 8 * k);
  }
  for (int i = 0; i < 8; i++) {
    const uint8_t kind = PdxTypeOf(i + 1).Kind;
    if (kind < kPdxKindAdpcm || kind > kPdxKindAdpcm3) continue;
    PcmRateTable[i] = static_cast<int32_t>(static_cast<int64_t>(kAdpcmBaseRates[i]) * PcmBaseRate / 15625);
  }
}
