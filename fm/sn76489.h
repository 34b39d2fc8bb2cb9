// SN76489 core: the PSG of the Mega Drive, three square-wave tone channels and a noise channel
// with 4-bit attenuators, mixed into 16-bit mono. A chip steps either directly at the output rate
// or at clock / 16 through a Resampler (output/resamp.h) with the PSG's output filter, DC cut,
// saturation and bit-depth reduction (fm/chip_shape.h). Command bytes arrive through the chip's
// timed queue (timed_queue.h).
//
// Command bytes (r = register: 0/2/4 tone of channel r / 2, 1/3/5/7 attenuation of channel
// r / 2, 6 noise control):
//   1rrrdddd  latch: register r selected; its low 4 bits := dddd
//   0-dddddd  data: the high 6 bits of a latched tone register 0, 2 or 4 (ignored after others)
// Noise control (register 6):
//   -----x--  1 white noise (feedback 0x12000), 0 periodic (0x08000)
//   ------xx  rate: 0-2 the update step << (5 + n), 3 twice channel 2's tone period
// Attenuation: 0 loudest, steps of 2 dB, 15 silent.
#pragma once
#include <cstdint>

#include "fm/timed_queue.h"
#include "output/resamp.h"

constexpr int kSnChips = 2;
constexpr int kSnChannels = 4;  // three tones, then the noise
constexpr int kSnNoise = 3;
constexpr int32_t kSnRegs = 8;
constexpr int32_t kSnRegNoise = 6;
constexpr int32_t kSnLevels = 16;
constexpr int32_t kSnSampleUnits = 0x10000;  // phase units of one generated sample
constexpr int32_t kSnClockDivider = 16;      // resampled mode: clock / 16 samples per second
constexpr int32_t kSnVolumeTop = 5461;
constexpr int32_t kSnSumLimit = 0x3FFF0000;
constexpr int32_t kSnDirectMax = ((kSnSumLimit >> 16) * 3) >> 3;  // 6,143
constexpr int32_t kSnNoiseReset = 0x0F35;
constexpr int32_t kSnFeedbackWhite = 0x12000, kSnFeedbackPeriodic = 0x08000;

struct SnChip {
  int32_t Rate;   // output rate
  int32_t Step;   // phase units per tone count: rate x 2^20 / clock direct, 0x10000 resampled
  int32_t VolumeTable[kSnLevels];
  int32_t Regs[kSnRegs];
  int32_t LastReg;
  int32_t Volume[kSnChannels];
  int32_t Noise;          // shift register
  int32_t NoiseFeedback;
  int32_t Period[kSnChannels], Counter[kSnChannels];
  int32_t Out[kSnChannels];  // square states; the noise's is the shift register's bit 0
  // Effects of the resampled mode (fm/chip_shape.h).
  float DcPrevIn, DcPrevOut, DcLast, DcCoef;
  float SatDivisor, SatGain;
  int32_t BitDepth;
  int32_t Clock;
  // Resampled mode: the converter and the samples it made beyond the last request.
  Resampler Conv;
  int16_t* Buffer;
  int32_t BufferSize;
  int32_t SurplusRead, SurplusEnd;  // kept samples: Buffer[SurplusRead..SurplusEnd)
  void* FilterState;                // the filter bank's output and post filters of this chip
  SnRegQueue Queue;
  uint8_t Resample;  // 1 resampled mode
  uint8_t PostMode;  // 0 none, 1 rate below clock / 16, 2 rate above
};

extern SnChip SnChips[kSnChips];

// The output and post filters of a chip in resampled mode, provided by the filter bank. Null
// entries pass the samples through.
struct SnFilterPortTable {
  // Designs the post filter (mode 1 or 2) for inRate with a cutoff in Hz, and sets the output
  // filter to the SN76489's kind.
  void (*Setup)(SnChip* c, int32_t mode, int32_t inRate, int32_t cutoffHz);
  float (*Output)(SnChip* c, float x);
  float (*Post)(SnChip* c, float x);
};
extern SnFilterPortTable SnFilterPorts;

// Record forms.
void SnInitChip(SnChip* c, int32_t clock, int32_t rate, bool resample);
void SnSetClockChip(SnChip* c, int32_t clock);
void SnWriteByte(SnChip* c, int32_t byte);
void SnBuildVolumeTableChip(SnChip* c, int32_t level);
void SnSetEffectsChip(SnChip* c, float dcCut, float saturation, int32_t bits);
void SnRenderChip(SnChip* c, int16_t* out, int32_t samples);
void SnQueueWriteChip(SnChip* c, int32_t byte);
void SnQueueDrainChip(SnChip* c);
void SnFreeChip(SnChip* c);

// The engine's entry points, by chip index (0 .. kSnChips - 1; others do nothing).
int SnInit(int32_t chip, int32_t clock, int32_t rate, int32_t ignored, int32_t resample);
void SnSetClock(int32_t chip, int32_t clock);
void SnQueueWrite(int32_t chip, int32_t byte);
void SnQueueDrain(int32_t chip);
void SnRender(int32_t chip, int16_t* out, int32_t samples);
void SnBuildVolumeTable(int32_t chip, int32_t ignored, int32_t level);
void SnSetEffects(int32_t chip, float dcCut, float ignored, float saturation, int32_t bits);
void SnFree(int32_t chip);
