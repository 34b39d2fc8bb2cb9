// YM2151 (OPM) core: the engine's own sample-level emulation of the X68000's FM chip. Eight
// channels of four operators (eight connections, feedback, DT1/DT2, key scaling), the four-state
// envelope generator, the LFO with four waveforms, noise on channel 7, timers A and B with status
// and an interrupt callback, and CSM key-on. Writes go through a timed register queue that the
// render drains a few per sample; the mixed output passes a level control (fm/timed_queue.h).
// Instances live in one array addressed by index; everything per sample is integer table work.
#pragma once
#include <cstdint>

#include "fm/timed_queue.h"

// Register map (register: bits, meaning)
//   01       ------x-  LFO reset (phase held at 0 while set)
//   08       -xxxx---  key on: bit 3 M1, bit 4 C1, bit 5 M2, bit 6 C2
//            -----xxx  channel
//   0F       x-------  noise enable (channel 7, operator C2)
//            ---xxxxx  noise frequency NFRQ
//   10       xxxxxxxx  timer A value, high 8 bits
//   11       ------xx  timer A value, low 2 bits
//   12       xxxxxxxx  timer B value
//   14       x-------  CSM key-on at timer A overflow
//            --xx----  reset flag B, reset flag A
//            ----xx--  interrupt enable B, A (an overflow sets its flag only when enabled)
//            ------xx  load (run) timer B, timer A
//   18       xxxxxxxx  LFO frequency LFRQ
//   19       xxxxxxxx  bit 7 = 1: PMD (bits 0-6), 0: AMD (bits 0-6)
//   1B       xx------  CT outputs (kept)
//            ------xx  LFO waveform: 0 saw, 1 square, 2 triangle, 3 noise
//   20-27    x-------  output to side A (right)
//            -x------  output to side B (left)
//            --xxx---  feedback FB of M1
//            -----xxx  connection CON
//   28-2F    -xxx----  key code octave
//            ----xxxx  key code note (0-2, 4-6, 8-10, 12-14: C# to C)
//   30-37    xxxxxx--  key fraction KF (1/64 semitone)
//   38-3F    -xxx----  PMS
//            ------xx  AMS
// Operator registers, 32 slots: +0-7 M1, +8-15 M2, +16-23 C1, +24-31 C2 of channels 0-7
//   40-5F    -xxx----  DT1 (4-7: negative 0-3)
//            ----xxxx  MUL (0 = x0.5)
//   60-7F    -xxxxxxx  total level TL (0.75 dB)
//   80-9F    xx------  key scale KS
//            ---xxxxx  attack rate AR
//   A0-BF    x-------  AM enable
//            ---xxxxx  first decay rate D1R
//   C0-DF    xx------  DT2
//            ---xxxxx  second decay rate D2R
//   E0-FF    xxxx----  sustain level D1L (3 dB steps, 15 = 93 dB)
//            ----xxxx  release rate RR

constexpr int32_t kOpmMaxInstances = 4;
constexpr int32_t kOpmChannels = 8;
constexpr int32_t kOpmOperators = 32;
constexpr int32_t kOpmDefaultRate = 44100;
constexpr int32_t kOpmReferenceClock = 3579545;  // the clock the phase-increment ROM refers to
constexpr int32_t kOpmDefaultTick = 240;
constexpr int32_t kOpmDefaultVolume = 97;
constexpr int32_t kOpmNoiseChannel = 7;

constexpr int32_t kOpmChipPhaseBits = 20;       // the chip's phase accumulator: 2^20 a cycle

enum OpmEgState : uint8_t { kEgOff = 0, kEgAttack = 1, kEgDecay = 2, kEgSustain = 3, kEgRelease = 4 };
constexpr int32_t kEgStates = 5;
constexpr int32_t kOpmEgShifts = 12;  // envelope counter shifts 0-11 of the rates

// Operator slot order inside the 32 operator records and registers: op = slot * 8 + channel.
enum OpmSlot : int32_t { kSlotM1 = 0, kSlotM2 = 1, kSlotC1 = 2, kSlotC2 = 3 };

// Phase, phase step and level of the operators are kept apart from these records, in arrays of
// the instance, so that the per-sample work runs over plain arrays.
struct OpmOperator {
  int32_t Attenuation;     // envelope, 0 (loud) to 1023 (silent), 0.09375 dB units
  uint8_t State;           // OpmEgState
  uint8_t Key;             // bit 0 keyed by register 0x08, bit 1 keyed by CSM
  uint8_t Dt1, Mul, Tl, Ks, Ar, D1r, D2r, Rr, D1l, Dt2;
  int32_t AmMask;          // all ones when AM is enabled
  int32_t TlAtt;           // TL in envelope units
  int32_t SustainLevel;    // D1L in envelope units
  uint8_t EgShift[kEgStates];  // per state: counter shift of its rate
  uint8_t EgRow[kEgStates];    // per state: increment-table row of its rate
  uint8_t AttackInstant;   // effective attack rate 62 or 63
  uint8_t EgGroupShift;    // the envelope group the operator is in (its current state's shift)
};

constexpr int32_t kOpmRouteMasks = 9;  // see OpmCoreInstance::Route

struct OpmChannel {
  uint8_t Con;       // connection 0-7
  uint8_t Kc, Kf;    // key code, key fraction (6 bits)
  uint8_t Pms, Ams;
  int32_t PmOffset;  // PM offset (1/64 semitone) the phase steps were computed with
  int32_t Am;        // AM attenuation of the channel's AM-enabled operators (AM step by AMS)
};

using OpmIrqFn = void (*)(int32_t level);

struct OpmCoreInstance {
  uint32_t Phase[kOpmOperators];      // a cycle is 2^32: the sine index is bits 22-31
  uint32_t PhaseStep[kOpmOperators];  // per output sample, with the channel's current PM offset
  uint32_t OpLevel[kOpmOperators];    // envelope + TL + AM, held at the silent bound, x 8
  uint32_t Sounding;                  // bit per operator whose envelope is not off
  uint32_t EgGroup[kOpmEgShifts];     // bit per operator by its current state's envelope shift
  OpmOperator Op[kOpmOperators];
  OpmChannel Ch[kOpmChannels];
  // Per channel, kept as arrays across the channels so that the routing and mixing arithmetic of
  // one sample runs over all eight at once. Route: the connection as masks (all ones or 0) of the
  // operator outputs that feed C1, M2 and C2 and that reach the channel output.
  int32_t Route[kOpmRouteMasks][kOpmChannels];
  int32_t PanA[kOpmChannels];  // all ones when register 0x20+ch bit 7 is set
  int32_t PanB[kOpmChannels];  // all ones when bit 6 is set
  int32_t ChOut[kOpmChannels];  // each channel's last output
  int32_t Fb0[kOpmChannels], Fb1[kOpmChannels];  // M1's last two outputs
  uint32_t FbMul[kOpmChannels];  // 2^(FB + 12): M1's phase offset per unit of that sum; 0 = FB 0
  int32_t Clock;
  int32_t Rate;
  // timers: counters and periods in output samples x 65536
  int64_t TimerACount, TimerBCount;
  int32_t TimerAValue, TimerBValue;
  uint8_t TimerARun, TimerBRun;
  uint8_t IrqEnable;   // bit 0 timer A, bit 1 timer B
  uint8_t Csm;
  uint8_t CsmPending;  // timer A overflow in CSM mode: key everything on after this sample
  uint8_t CsmKeyed;    // operators keyed by CSM are keyed off after this sample
  uint8_t Status;      // bit 0 timer A, bit 1 timer B overflow
  uint8_t IrqCalled;   // the interrupt callback ran: the render ends its mix block there
  uint8_t Ct;          // CT output bits of register 0x1B
  // LFO
  uint8_t LfoReset;
  uint8_t LfoWave;
  uint8_t Lfrq;
  int32_t LfoPhase;    // 0-255
  int32_t LfoTimer, LfoOverflow, LfoTimerStep;
  int32_t LfoCounter, LfoCounterStep;
  int32_t Amd, Pmd;
  int32_t AmStep;      // current AM value x AMD / 128
  int32_t PmStep;      // current PM value x PMD / 128
  // noise
  uint8_t NoiseOn;
  uint8_t Nfrq;
  uint32_t NoiseReg;   // 17-bit shift register
  int64_t NoiseCount;
  // envelope timer
  int32_t EgTimer, EgTimerStep;
  uint32_t EgCounter;
  // per-instance tables
  uint64_t StepScale;  // chip increment to output-rate phase step, x 2^24 (clock / 64 / rate)
  int64_t TimerAPeriod[1024];
  int64_t TimerBPeriod[256];
  int64_t NoisePeriod[32];
  // queue, level, output
  int32_t Tick;
  OpmRegQueue Queue;
  LevelControl Level;
  int32_t VolumeA, VolumeB;
  OpmIrqFn Irq;
};

extern OpmCoreInstance* OpmCores;   // the instances; null until OpmCoreInit
extern int32_t OpmCoreCount;
extern int32_t OpmCoreTickTable[kOpmMaxInstances];  // queue tick per instance, read at reset

// count 1-4 instances at clock Hz, output rate Hz (0 = 44100). 0 done, 1 out of memory or a count
// out of range (nothing created), -1 already created.
int32_t OpmCoreInit(int32_t count, int32_t clock, int32_t rate);
void OpmCoreFree();
void OpmCoreSetClock(int32_t clock);
void OpmCoreSetTick(int32_t tick, int32_t instance);
void OpmCoreReset(int32_t instance);
int32_t OpmCoreWrite(int32_t instance, int32_t reg, int32_t value);
int32_t OpmCoreStatus(int32_t instance);
// One 32-bit word per frame: side A (right) in the high 16 bits, side B (left) in the low 16 bits.
int32_t OpmCoreRender(int32_t instance, uint32_t* output, int32_t frames);
void OpmCoreResetLevel(int32_t instance);
void OpmCoreSetVolume(int32_t instance, double a, double b);
void OpmCoreSetIrq(int32_t instance, OpmIrqFn callback);
