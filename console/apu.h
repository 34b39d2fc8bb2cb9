// The 2A03 APU of the NSF player: two squares, a triangle, noise and the DMC driven by writes to
// $4000-$4015, each a generator stepped once per APU sample, their mixer, the catch-up render
// that puts register writes on the right sample, and the conversion to the output rate. It is
// not cycle-exact: counters run in APU samples and the generators carry hand-tuned gains. One
// instance (Apu). Relies on the output filter bank, the post filter and the resampler
// (output/), and on the NSF machine for DMC fetches, the IRQ and the CPU's cycle count.
//
//   $4000/$4004 dd lc vvvv   duty, halt (length) / envelope loop, constant volume, volume or
//                            envelope period
//   $4001/$4005 e ppp n sss  sweep enable, period, negate, shift
//   $4002/$4006 llllllll     period low        $4003/$4007 lllll hhh  length index, period high
//   $4008       c rrrrrrr    linear control (halt), linear reload
//   $4009       - xxx ----   linear-counter lengthening by x / 32
//   $400A/$400B              triangle period low / length index and period high
//   $400C       -- lc vvvv   noise: loop, constant volume, volume or envelope period
//   $400D       p xxx d ---  period drift: on, rate, direction
//   $400E       m --- pppp   mode, period index          $400F  lllll --- length index
//   $4010       i l -- rrrr  DMC IRQ, loop, rate         $4011  -ddddddd direct DAC
//   $4012       address = $C000 + 64 a                   $4013  length = 16 l bytes
//   $4015       write: ---d nt21 enables; read: i1-d nt21 (bit 6 always set)
#pragma once
#include <cstdint>

#include "output/filter.h"
#include "output/postfilt.h"
#include "output/resamp.h"

// APU mode flags (ApuGetMode / ApuSetMode; the NSF player saves the word around a seek)
//   bit 8 0x100 stored only            bit 2 0x04  square gain x 1.375 (Sunsoft 5B present)
//   bit 7 0x80  post filter off        bit 1 0x02  output silenced
//   bit 4 0x10  seek replay            bit 0 0x01  squares by cycle averaging
extern uint32_t ApuModeFlags;
constexpr uint32_t kApuModeAverage = 0x01, kApuModeSilence = 0x02, kApuModeGain = 0x04,
                   kApuModeSeek = 0x10, kApuModePostOff = 0x80;

constexpr int kApuFirTaps = 13;
constexpr int kApuChannels = 6;  // the five channels and the expansion mix

struct ApuSquare {
  uint8_t Reg[4];
  int32_t Length, LengthReload;
  int32_t Period;      // working period (swept)
  int32_t Written;     // period the registers give
  int32_t Phase;       // CPU cycles x 2^20
  float EnvAcc, SweepAcc;
  float Fir, PrevFir;
  uint8_t Step, LatchedEnv, EnvCounter, Enabled, Negate;
  int32_t PeriodCopy, LastOut, Average, Held;
  int32_t Frames;      // length in frames
  uint32_t SubHistory;  // oscillator sub-samples, newest in bit 0 (1: high)
  uint8_t Flags;       // kSq* below
  uint8_t MuteCheck, EnvRestart, LatchedReg0;
  int32_t OscStep, OscPhase, OscCycle, OscDuty, OscHigh, OscThreshold, OscLastPeriod;
  int32_t FirVolume;
};
constexpr uint8_t kSqAveragePending = 0x01, kSqPeriodLow = 0x02, kSqSweepMuted = 0x04,
                  kSqPeriodPending = 0x10;

struct ApuTriangle {
  uint8_t Reg[4];
  int32_t Length, LengthReload;
  int32_t Linear, Shadow, StartDelay;
  double Phase;
  int32_t Out;
  uint8_t Step, Running, Enabled;
  int32_t Frames;
  int32_t DcX, DcY;
};

struct ApuNoise {
  uint8_t Reg[4];
  int32_t Length, LengthReload;
  double Phase;
  float EnvAcc;
  uint8_t EnvCounter, Enabled;
  int32_t Out;
  uint8_t ConstVolume, Loop;
  uint16_t Width;
  uint8_t Mode;
  uint32_t Lfsr;
  int32_t LfsrEntry;  // table entry of the last step (-1: none)
  int32_t Drift;      // period-drift countdown
  int32_t Hold;       // the shift register's output bits of the last step
  int32_t Dc1, Dc2;
  uint8_t Flags;
};

struct ApuDmc {
  uint8_t Reg0;
  int8_t Dac;          // -32..31
  uint8_t Reg2, Reg3;
  int32_t BytesLeft, LengthReload;
  int32_t Address;
  int32_t BitCounter;
  double Timer;        // CPU cycles
  int32_t Out, PrevOut;
  int32_t RatePeriod;
  uint8_t Shift, Enabled, Irq;
  uint8_t Direct;      // $4011 & 0x7F
  int32_t LastOut;
  int32_t DacChange[2];
  int32_t Divide;      // divide-by-3 counter
  uint8_t Flags;       // kDmc* below
};
constexpr uint8_t kDmcRestarted = 0x01, kDmcDirectSeen = 0x02, kDmcNewOutput = 0x04,
                  kDmcFinished = 0x08, kDmcLengthDone = 0x10, kDmcHolding = 0x20;

// Level control: gain 0..256 and a clip count.
struct ApuLevel {
  int32_t Gain, Clips;
};

// The effects record ApuSetEffects copies in and out (32 bytes).
struct ApuEffects {
  float Drive;
  float ShaperT, ShaperG;  // derived from the drive
  float DcCoef;
  float Spare;
  int32_t DcCoefQ;         // DcCoef x 2048
  int32_t Word;
  int32_t FinalKind;       // the final output filter's kind
};
static_assert(sizeof(ApuEffects) == 32);

struct ApuState {
  ApuSquare Sq[2];
  ApuTriangle Tri;
  ApuNoise Noise;
  ApuDmc Dmc;
  uint8_t Status;      // last $4015 write
  // Timing (ApuSetTiming): R, the output rate, the CPU clock E and what derives from them.
  int32_t Rate, OutputRate;
  double RateD, CpuClock;
  int32_t FrameLength;          // F = R / 60
  double CyclesPerSample;       // C
  double CyclesPer3;            // D3
  int32_t CyclesQ;              // Q = C x 2^20
  double CyclesPerOutput;       // E / output rate
  float CatchPerSample, CatchPerOutput;
  int32_t DecayK;               // K8 = 256 R / 111,860
  int32_t StartDelay;           // L = 122 R / E
  int32_t Average;              // 1: squares by ApuSquareAverage
  int32_t HighQuality;
  int32_t PostMode;             // 1 before, 2 after the conversion; bit 7: none
  uint8_t Enable[kApuChannels];
  uint8_t FirToggle;            // flips on every FIR square call
  uint8_t FirSlot;              // square 2's delayed sub-sample
  // Catch-up buffers: A holds APU samples, B expansion samples at the output rate.
  int16_t* BufA;
  int16_t* BufB;
  int32_t Capacity;             // m = R / 15
  int32_t CountA, CountB, FullA, FullB;
  float CountdownA, CountdownB;
  // Conversion to the output rate (high quality).
  int16_t* ConvBuf;
  int32_t ConvCapacity, ConvHeld, ConvPerPush;
  Resampler Conv;
  OutputFilter ChanFilter[kApuChannels];
  OutputFilter Final;
  PostFilter Post;
  int32_t DcIn, DcOut;
  ApuLevel Level, ExpLevel;
  ApuEffects Effects;
  int32_t (*ExpansionMix)();
};
extern ApuState Apu;

// ---- channels (apu_chan.cpp) ----
void ApuWriteRegister(uint32_t address, uint32_t value);
uint8_t ApuReadStatus(uint32_t address);
int32_t ApuSquareFir(ApuSquare* s, int32_t channel);
// n samples of ApuSquareFir into y, the steady stretches between the oscillator's edges and the
// channel's steps taken whole.
void ApuSquareFirBlock(ApuSquare* s, int32_t channel, int32_t* y, int32_t n);
int32_t ApuSquareAverage(ApuSquare* s);
int32_t ApuTriangleStep();
int32_t ApuNoiseStep();
int32_t ApuDmcStep();
// n samples of ApuTriangleStep, ApuNoiseStep and ApuDmcStep into y.
void ApuTriangleBlock(int32_t* y, int32_t n);
void ApuNoiseBlock(int32_t* y, int32_t n);
void ApuDmcBlock(int32_t* y, int32_t n);
void ApuDmcRestart();
// One step of the shift register with the entry of length key (4, 7, 8 or 15); 0 for another key.
uint32_t NesLfsrStep(int32_t key, uint32_t* reg, int32_t* entry);
// Channel record 0-4 (square 1, square 2, triangle, noise, DMC) for the status lines; null
// beyond. The frame length F comes with it.
struct ApuChannelInfo {
  const void* Record;
  int32_t FrameLength;
};
ApuChannelInfo ApuChannelState(int32_t index);
// The tables, built once per process.
void ApuBuildTables();
extern float ApuRamp[128];
extern int32_t ApuPeriodCorrection[2048];
extern const uint8_t kApuLength[32];

// ---- timing, mixer and output (apu.cpp) ----
// The render engine's start: the APU rate and the output rate; false when the buffers cannot be had.
bool ApuInit(double clockRate, int32_t rate);
void ApuSetTiming(int32_t apuRate, int32_t outputRate, double cpuClock);
void ApuReset();
void ApuWrite(uint32_t address, uint32_t value);
int32_t ApuMixSample();
int16_t ApuMixExpansion(int32_t existing);
void ApuRender(int16_t* out, int32_t count);
uint32_t ApuGetMode();
uint32_t ApuSetMode(uint32_t flags);
// direction <= 0 copies the record out to block, > 0 loads it from block and applies it.
void ApuSetEffects(int32_t direction, ApuEffects* block);
// The render engine's effects port: drive, DC coefficient, the spare value and the final kind.
void ApuSetEffectsPort(int32_t chip, float drive, float dcCoef, float spare, int32_t finalKind);
void ApuSetExpansionMix(int32_t (*mix)());
double ApuCyclesPerSample();
void ApuSetChannelEnable(int32_t channel, int32_t flag);
void ApuFreeBuffers();

// ---- the auxiliary APU (apu_aux.cpp) ----
// A small second model of the 2A03 that the player uses with output engine type 5: registers by
// offset from $4000 (0-23), only the first square sounds, integrated over each sample.
struct ApuAuxSlot {
  int32_t Period;  // half a square period, 1/65,536 samples
  int32_t Length;
  int32_t Phase;
  uint8_t Toggle;
};
struct ApuAuxChip {
  uint8_t Reg[24];
  int32_t Scale;   // rate x 65,536 / (clock / 16)
  double Ratio;    // rate / clock
  ApuAuxSlot Sq[3];
  int32_t NoisePeriod, NoiseLength;
  uint8_t Enable;
  int32_t Work[2];
};
constexpr int32_t kApuAuxChips = 2;
extern ApuAuxChip ApuAux[kApuAuxChips];
// 0, or -1 for more than two chips.
int32_t ApuAuxInit(int32_t chips, int32_t clock, int32_t rate);
void ApuAuxInitPort(int32_t chips, int32_t clock, int32_t rate);  // the render engine's port
void ApuAuxSetClock(int32_t chip, int32_t clock, int32_t rate);
void ApuAuxReset(int32_t chip);
void ApuAuxWrite(int32_t chip, uint32_t reg, uint32_t value);
uint8_t ApuAuxRead(int32_t chip, uint32_t reg);
void ApuAuxRender(int32_t chip, int32_t count, int16_t* out);
int32_t ApuAuxSquare(ApuAuxSlot* s);
