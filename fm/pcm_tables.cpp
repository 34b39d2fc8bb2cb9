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
