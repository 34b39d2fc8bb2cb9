// OPN-family FM core: the YM2203 (three channels, mono), the YM2608 (six channels, rhythm and
// DELTA-T units in fm/opna_rhythm.h) and the YM2612 (six channels, DAC switch). Four operators
// per channel, eight connections, envelopes with key scaling and SSG-type shapes, the hardware
// LFO, timers A and B, CSM and channel 3 special mode, all in integer table arithmetic per output
// sample. The YM2608 and YM2612 take their writes through the timed register queue and pass their
// mix through a level control (fm/timed_queue.h); the YM2203 applies writes at once. The SSG part
// of the YM2203 and YM2608 is reached through the OpnSsg seam, which the PSG core fills.
#pragma once
#include <cstdint>

#include "fm/opna_rhythm.h"
#include "fm/timed_queue.h"

// Register map (address: bits, meaning). Port 0 holds channels 1-3; on six-channel chips port 1
// (addresses written through port 2, data through port 3) holds channels 4-6 at the same offsets.
//   00-0F    SSG registers (YM2203, YM2608), DELTA-T on YM2608 port 1
//   10-1F    rhythm (YM2608 port 0), IRQ flag control 10 (YM2608 port 1)
//   22       ----x---  LFO enable        -----xxx  LFO rate
//   24       xxxxxxxx  timer A high 8 bits
//   25       ------xx  timer A low 2 bits
//   26       xxxxxxxx  timer B
//   27       xx------  mode: 01 channel 3 special, 10 CSM
//            --xx----  reset flag B, A       ----xx--  enable flag B, A
//            ------xx  load timer B, A
//   28       xxxx----  key on operators 4 3 2 1      -----xxx  channel (bit 2 = channels 4-6)
//   29       x-------  YM2608: six channels on       ---xxxxx  IRQ enable
//   2A       xxxxxxxx  YM2612 DAC value     2B  x-------  YM2612 DAC enable (mutes channel 6)
//   2D-2F    prescaler select (address write alone)
// Operator registers: offset bits 0-1 channel (3 unused), bits 2-3 operator slot
// (+0 operator 1, +4 operator 3, +8 operator 2, +C operator 4)
//   30-3F    -xxx----  detune     ----xxxx  multiple (0 = x0.5)
//   40-4F    -xxxxxxx  total level (0.75 dB)
//   50-5F    xx------  key scale  ---xxxxx  attack rate
//   60-6F    x-------  AM enable  ---xxxxx  decay rate
//   70-7F    ---xxxxx  sustain rate
//   80-8F    xxxx----  sustain level (3 dB, 15 = 93 dB)   ----xxxx  release rate
//   90-9F    ----x---  SSG-type envelope  -----x--  attack (invert)  ------x-  alternate
//            -------x  hold
// Channel registers (offset = channel 0-2)
//   A0-A2    xxxxxxxx  F-number low 8 bits (applies the latched high byte)
//   A4-A6    --xxx---  block      -----xxx  F-number high 3 bits (latched)
//   A8-AA    channel 3 special mode F-number low: A9 operator 1, AA operator 2, A8 operator 3
//   AC-AE    their block / F-number high (latched)
//   B0-B2    --xxx---  feedback   -----xxx  algorithm
//   B4-B6    x-------  left       -x------  right   --xx----  AMS   -----xxx  PMS

constexpr uint8_t kOpnFlagSsg = 0x01, kOpnFlagLfo = 0x02, kOpnFlagSix = 0x04, kOpnFlagDac = 0x08,
                  kOpnFlagAdpcm = 0x10;
constexpr uint8_t kOpnTypeYm2203 = kOpnFlagSsg;                                           // 1
constexpr uint8_t kOpnTypeYm2608 = kOpnFlagSsg | kOpnFlagLfo | kOpnFlagSix | kOpnFlagAdpcm;  // 23
constexpr uint8_t kOpnTypeYm2612 = kOpnFlagLfo | kOpnFlagSix | kOpnFlagDac;                // 14

constexpr int32_t kOpnMaxChannels = 6;
constexpr int32_t kOpnSlots = 4;
constexpr int32_t kOpnEnvSilent = 1023;
constexpr int32_t kOpnEnvQuiet = 832;         // attenuation from which an operator is silent
constexpr int32_t kOpnSsgEgCentre = 0x200;    // SSG-type envelopes turn at this attenuation
constexpr int32_t kOpnFreqTableSize = 4096;
constexpr int32_t kOpnEgTimerOverflow = 3 * 65536;  // envelopes step every third chip sample
constexpr int32_t kOpnTimerUnit = 4096;       // a timer count in the self-counted timers
constexpr int32_t kOpnDefaultQueueRate = 240;

enum OpnEgState : uint8_t { kOpnEgOff = 0, kOpnEgRelease, kOpnEgSustain, kOpnEgDecay, kOpnEgAttack };

// timer handler (chip index, 0 = A / 1 = B, count or 0 for a stop, seconds per count)
using OpnTimerFn = void (*)(int32_t chip, int32_t timer, int32_t count, double timerBase);
using OpnIrqFn = void (*)(int32_t chip, int32_t raised);

// The SSG front of the YM2203 and YM2608: the PSG of the same index. Empty entries do nothing.
struct OpnSsgPorts {
  void (*PortWrite)(int32_t chip, int32_t port, int32_t value);  // even port address, odd data
  int32_t (*PortRead)(int32_t chip);                              // the latched register
  void (*SetClock)(int32_t chip, int32_t clock);
  void (*Reset)(int32_t chip);
};
extern OpnSsgPorts OpnSsg;

struct OpnSlot {
  int32_t Dt;          // detune row 0-7
  uint32_t Mul2;       // multiple x 2 (MUL 0 = 1)
  uint32_t Tl;         // total level x 8, attenuation units
  uint8_t Ks;          // key-scale shift: 3 - KS
  uint8_t Ar, Dr, Sr, Rr;  // register rates x 2 (release x 2 + 1), 0 = none
  uint8_t Ksr;         // key-scale code of the last refresh
  uint8_t State;       // OpnEgState
  uint8_t Key;         // bit 0 register key, bit 1 CSM key
  uint8_t Ssg;         // SSG-type envelope bits (bit 3 enable)
  uint8_t SsgInv;      // output inverted
  uint8_t SsgHeld;
  uint32_t AmMask;     // all ones when AM is enabled
  int32_t Sl;          // sustain level in attenuation units
  int32_t Volume;      // attenuation 0-1023
  uint32_t EgOut;      // attenuation as heard (SSG inversion applied) plus total level, x 8
  uint32_t Phase;      // 16.16 fixed point sine index
  uint32_t Incr;       // phase step per output sample
  // rate of each stage: counter shift and row of the increment table
  uint8_t ShiftAr, RowAr, ShiftDr, RowDr, ShiftSr, RowSr, ShiftRr, RowRr;
  // the current stage's: counter bits that must be 0 for a step, shift, row
  uint32_t EgMask;
  uint8_t EgShift, EgRow;
};

struct OpnChannel {
  OpnSlot Slot[kOpnSlots];  // register order: operators 1, 3, 2, 4
  uint8_t Algorithm;
  uint8_t FbShift;          // feedback + 6, 0 = no feedback
  int32_t FbMul;            // 2^FbShift, 0 = no feedback
  int32_t Op1Out[2];        // operator 1's last two outputs
  uint8_t Ams;              // AM shift 8, 3, 1, 0
  uint8_t Pms;
  uint32_t BlockFnum;       // block << 11 | F-number
  uint32_t Fc;              // base phase step (F-number and block)
  uint8_t Kc;               // key code
  uint8_t Dirty;            // frequency or rate changed since the last refresh
  int32_t PmIndex;          // LFO PM step the PM phase steps were computed for; -1 none
  uint32_t PmIncr[kOpnSlots];
};

struct OpnChannel3 {
  uint32_t BlockFnum[3];  // operators 1, 3, 2 in register order of slots 0-2
  uint8_t Kc[3];
  uint8_t Latch;
};

struct OpnChip {
  // state block
  uint8_t Index;
  int32_t Clock;
  int32_t Rate;
  double Freqbase;
  double TimerBase;
  int32_t TimerDec;     // the self-counted timers' count-down per output sample (Freqbase units)
  double BusyDeadline;
  uint8_t Address;
  uint8_t Irq;
  uint8_t IrqMask;
  uint8_t Status;
  uint32_t Mode;
  uint8_t PrescalerSel;
  uint8_t FnLatch;
  int32_t Ta, TaCount;  // counters in kOpnTimerUnit per timer count; 0 = stopped
  uint8_t Tb;
  int32_t TbCount;
  int32_t Detune[8][32];
  OpnTimerFn TimerHandler;
  OpnIrqFn IrqHandler;
  // kind and set-up
  uint8_t Type;
  uint8_t PreDivider;     // 1 (YM2203) or 2 (YM2608); 0 for the fixed YM2612 prescalers
  uint8_t TimerRun;       // bit 0 A, bit 1 B: running under a handler
  uint8_t CsmKeyed;       // channel 3 keyed by CSM in this sample
  OpnChannel Ch[kOpnMaxChannels];
  OpnChannel3 Ch3;
  uint32_t EgCounter;
  int32_t EgTimer, EgTimerStep;
  uint8_t LfoEnable;
  uint32_t LfoCounter, LfoStep;
  int32_t LfoAm;
  int32_t LfoPmIndex;
  uint32_t FnTable[kOpnFreqTableSize];
  uint32_t LfoSteps[8];
  int32_t PanL[kOpnMaxChannels], PanR[kOpnMaxChannels];  // all ones or 0
  LevelControl Level;
  OpnRegQueue Queue;
};

struct Opn2Chip {
  OpnChip Fm;
  uint8_t Port1;        // the last address was latched through port 2
  uint8_t DacEnable;
  int32_t DacValue;
};

struct OpnaChip {
  OpnChip Fm;
  uint8_t Port1;        // the last address was latched through port 2
  OpnaRhythm Rhythm;
  OpnaDeltaT DeltaT;
  uint8_t FlagMask;     // register 0x10 of port 1
  uint8_t IrqEnable;    // register 0x29
};

// chip arrays (null when the kind is not allocated) and their counts
extern OpnChip* OpnChips;
extern OpnaChip* OpnaChips;
extern Opn2Chip* Opn2Chips;
extern int32_t OpnCount, OpnaCount, Opn2Count;

int OpnInit(int32_t count, int32_t clock, int32_t rate, OpnTimerFn timer, OpnIrqFn irq);
int Opn2Init(int32_t count, int32_t clock, int32_t rate, OpnTimerFn timer, OpnIrqFn irq);
int OpnaInit(int32_t count, int32_t clock, int32_t rate, const uint8_t* const* memory,
             const uint32_t* memorySize, OpnTimerFn timer, OpnIrqFn irq);
int OpnShutdown();
int OpnaShutdown();
int Opn2Shutdown();
void OpnReset(int32_t chip);
void OpnaReset(int32_t chip);
void Opn2Reset(int32_t chip);
void OpnSetClock(int32_t clock);
void OpnaSetClock(int32_t clock);  // stores clock / 2
void Opn2SetClock(int32_t clock);
int32_t OpnWrite(int32_t chip, int32_t port, int32_t value);
int32_t OpnaWrite(int32_t chip, int32_t port, int32_t value);
int32_t Opn2Write(int32_t chip, int32_t port, int32_t value);
int32_t OpnRead(int32_t chip, int32_t port);
int32_t OpnaRead(int32_t chip, int32_t port);
int32_t Opn2Read(int32_t chip, int32_t port);
void OpnRender(int32_t chip, int16_t* out, int32_t samples);
// packed stereo words: right in the high half, left in the low half
void OpnaRender(int32_t chip, uint32_t* out, int32_t samples);
void Opn2Render(int32_t chip, uint32_t* out, int32_t samples);
void OpnaSetTimerHandler(int32_t chip, OpnTimerFn timer, OpnIrqFn irq);
void Opn2SetTimerHandler(int32_t chip, OpnTimerFn timer, OpnIrqFn irq);
void OpnaSetQueueRate(int32_t chip, int32_t rate);
void Opn2SetQueueRate(int32_t chip, int32_t rate);
void OpnResetLevel(int32_t chip);
void OpnaResetLevel(int32_t chip);
void Opn2ResetLevel(int32_t chip);
double OpnBusyClock();  // the engine clock in microseconds

// The update-request hook run before every mode and operator register write: it does nothing.
void EmptyHook(int32_t a, int32_t b, int32_t c, int32_t d);
// The engine's empty hook (engine/txt.cpp), called by the shutdowns.
void NullHook();
