// YM2149 PSG core: three square-wave tone channels, a noise generator and an envelope generator
// mixed into 16-bit mono. A chip steps either directly at the output rate or at its own rate
// (clock / 8) through a Resampler (output/resamp.h) with DC cut, soft saturation and bit-depth
// reduction on the way. Register writes arrive through the chip's timed queue (timed_queue.h).
//
// Registers (ch = A, B, C):
//   00/02/04  xxxxxxxx tone period low 8 bits of ch
//   01/03/05  ----xxxx tone period high 4 bits of ch
//   06        ---xxxxx noise period
//   07        --xxx--- noise off C B A   -----xxx tone off C B A   (a set bit disables)
//   08-0A     ---x---- level from the envelope   ----xxxx fixed level
//   0B/0C     xxxxxxxx envelope period low / high
//   0D        ----x--- continue  -----x-- attack  ------x- alternate  -------x hold
//   0E/0F     xxxxxxxx I/O ports A and B (stored only)
#pragma once
#include <cstdint>

#include "fm/timed_queue.h"
#include "output/resamp.h"

constexpr int kPsgChips = 5;
constexpr int kPsgTones = 3;
constexpr int32_t kPsgRegCount = 16;
constexpr int32_t kPsgRegMixer = 7, kPsgRegLevelA = 8, kPsgRegEnvLo = 11, kPsgRegEnvHi = 12,
                  kPsgRegShape = 13;
constexpr int32_t kPsgSampleUnits = 0x10000;  // phase units of one generated sample
constexpr int32_t kPsgClockDivider = 8;       // resampled mode: clock / 8 samples per second
constexpr int32_t kPsgVolumeSteps = 32;
constexpr int32_t kPsgVolumeTop = 4095;
constexpr int32_t kPsgDirectMax = 3 * kPsgVolumeTop;  // 12,285
constexpr int32_t kPsgNoiseReset = 1;
constexpr int32_t kPsgBufferDivisor = 15;  // resampler buffer: rate / 15 samples

using PsgPortReadFn = int32_t (*)(int32_t chip);
using PsgPortWriteFn = void (*)(int32_t chip, int32_t value);

struct PsgChip {
  int32_t Rate;      // output rate
  int32_t Clock;
  PsgPortReadFn PortARead, PortBRead;
  PsgPortWriteFn PortAWrite, PortBWrite;
  int32_t Latch;     // register latched through PsgPortWrite
  uint8_t Regs[kPsgRegCount];
  int64_t Step;      // phase units per tone count: rate x 2^19 / clock direct, 0x10000 resampled
  int32_t TonePeriod[kPsgTones], ToneCounter[kPsgTones];
  int32_t NoisePeriod, NoiseCounter;
  int64_t EnvPeriod, EnvCounter;  // up to 65,535 x step: beyond 32 bits at high rates
  int32_t Volume[kPsgTones];
  int32_t EnvVolume;
  uint8_t EnvFlag[kPsgTones];
  uint8_t ToneOut[kPsgTones];
  uint8_t NoiseOut;  // 0 or 0xFF
  uint8_t EnvCount, EnvHold, EnvAlternate, EnvAttack, EnvHolding;
  int32_t Noise;     // 17-bit shift register
  int32_t VolumeTable[kPsgVolumeSteps];
  // Effects of the resampled mode.
  float DcPrevIn, DcPrevOut, DcLast, DcCoef;
  float SatDivisor, SatGain;  // m and k; a divisor of 0 is no saturation
  int32_t BitDepth;           // 1-15: the low 16 - d bits cleared; else full
  // Resampled mode: the converter and the samples it made beyond the last request.
  Resampler Conv;
  int16_t* Buffer;            // converted samples, BufferSize of them
  int32_t BufferSize;
  int32_t SurplusRead, SurplusEnd;  // kept samples: Buffer[SurplusRead..SurplusEnd)
  void* FilterState;          // the filter bank's output and post filters of this chip
  PsgRegQueue Queue;
  uint8_t Resample;           // 1 resampled mode
  uint8_t PostMode;           // 0 none, 1 rate below clock / 8, 2 rate above
};

extern PsgChip PsgChips[kPsgChips];

// The output filter and post filter of a chip in resampled mode, provided by the filter bank.
// Null entries pass the samples through.
struct PsgFilterPortTable {
  // Designs the post filter (mode 1 or 2) for inRate with a cutoff in Hz, and sets the output
  // filter to the PSG's kind.
  void (*Setup)(PsgChip* c, int32_t mode, int32_t inRate, int32_t cutoffHz);
  float (*Output)(PsgChip* c, float x);
  float (*Post)(PsgChip* c, float x);
};
extern PsgFilterPortTable PsgFilterPorts;

// Record forms (the NES Sunsoft 5B keeps a record of its own).
void PsgInitChip(PsgChip* c, int32_t clock, int32_t rate, bool resample);
void PsgSetClockChip(PsgChip* c, int32_t clock);
void PsgResetChip(PsgChip* c);
void PsgRenderChip(PsgChip* c, int16_t** out, int32_t samples);
void PsgFreeChip(PsgChip* c);
void PsgWriteRegister(PsgChip* c, int32_t reg, int32_t value);
int32_t PsgReadRegister(const PsgChip* c, int32_t reg);
void PsgBuildVolumeTable(PsgChip* c, int32_t level);
// DC-cut coefficient, saturation (0 off) and bit depth; clears the DC-cut state.
void PsgSetEffectsChip(PsgChip* c, float dcCut, float saturation, int32_t bits);
// Queue write of a chip record: drains itself first when the ring is full.
void PsgQueueWriteChip(PsgChip* c, int32_t reg, int32_t value);
// One sample's drain; a register above 15 is dropped and ends it.
void PsgQueueDrainChip(PsgChip* c);
// Output shaping of one generated sample in resampled mode (output filter, bit depth, DC cut,
// saturation, post filter of mode 1), before rounding.
float PsgShapeSample(PsgChip* c, int32_t sum);

// The engine's entry points, by chip index (0 .. kPsgChips - 1; others do nothing).
int PsgInit(int32_t chip, const char* name, int32_t clock, int32_t rate, int32_t bits,
            PsgPortReadFn portARead, PsgPortReadFn portBRead, PsgPortWriteFn portAWrite,
            PsgPortWriteFn portBWrite, int32_t resample);
void PsgSetClock(int32_t chip, int32_t clock);
void PsgReset(int32_t chip);
void PsgQueueWrite(int32_t chip, int32_t reg, int32_t value);
void PsgQueueDrain(int32_t chip);
// The OPN SSG front: an even port latches the register number, an odd port writes it.
void PsgPortWrite(int32_t chip, int32_t port, int32_t value);
int32_t PsgPortRead(int32_t chip);
void PsgRender(int32_t chip, int16_t** out, int32_t samples);
void PsgSetLevel(int32_t chip, int32_t ignored, int32_t level);
void PsgSetEffects(int32_t chip, float dcCut, float ignored, float saturation, int32_t bits);
void PsgFree(int32_t chip);
