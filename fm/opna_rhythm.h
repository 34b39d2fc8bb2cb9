// The YM2608's two sample units: six rhythm voices playing fixed ADPCM-A sounds from the
// program's own 8,192-byte image (fm/opna_rhythm_rom.cpp), and the DELTA-T voice playing 4-bit
// ADPCM from a sample memory handed in at init. Both run in the YM2608 render after the FM
// channels; their registers reach them through the YM2608 port logic (fm/opn.cpp).
#pragma once
#include <cstdint>

// Rhythm registers (port 0)
//   10       x-------  0 key on, 1 key off     --xxxxxx  voices: rim, tom, hat, cymbal, snare, bass
//   11       --xxxxxx  total level (inverted: 0x3F = loudest)
//   18-1D    xx------  output: 1 right, 2 left, 3 both    ---xxxxx  instrument level (inverted)
// DELTA-T registers (port 1)
//   00       x-------  start   ---x----  repeat   -------x  reset (stop)
//   01       xx------  output: 1 right, 2 left, 3 both
//   02-03    start address (32-byte units)   04-05  end address (32-byte units, +31)
//   09-0A    delta-N (65536 = one nibble per output sample at freqbase 1)
//   0B       volume
//   10       x-------  clear the status flags    ---xxxxx  flag mask (inverted)

constexpr int32_t kRhythmVoices = 6;
constexpr uint32_t kRhythmRomSize = 0x2000;
constexpr int32_t kAdpcmASteps = 49;
constexpr int32_t kAdpcmAStepMax = (kAdpcmASteps - 1) * 16;
constexpr uint32_t kDeltaTOutputRange = 0x800000;
constexpr int32_t kDeltaTShift = 5;
constexpr uint8_t kDeltaTPlaying = 0x80, kDeltaTRepeat = 0x10;
// output targets: index into the sums
constexpr int32_t kOutNone = 0, kOutRight = 1, kOutLeft = 2, kOutCentre = 3;

// the voices' byte ranges in the image: bass drum, snare, top cymbal, high hat, tom, rim shot
inline constexpr uint32_t kRhythmStart[kRhythmVoices] = {0x0000, 0x01C0, 0x0440, 0x1B80, 0x1D00, 0x1F80};
inline constexpr uint32_t kRhythmEnd[kRhythmVoices] = {0x01BF, 0x043F, 0x1B7F, 0x1CFF, 0x1F7F, 0x1FFF};
extern const uint8_t kOpnaRhythmRom[kRhythmRomSize];

struct RhythmVoice {
  uint8_t Playing;
  uint8_t EndBit;
  uint8_t Byte;          // the byte whose low nibble comes next
  uint32_t Step;         // 16.16
  uint32_t Phase;
  uint32_t Start, End;   // byte addresses
  uint32_t Address;      // nibble address
  uint32_t Stop;         // nibble address at which the voice ends: its end or the image's
  int32_t Value;         // 12-bit decoder value
  int32_t StepIndex;     // 0-768 in sixteenths
  int32_t Out;
  uint8_t Mul;           // volume multiplier 0-15
  uint8_t Shift;
  uint8_t Level;         // instrument level
  uint8_t Target;
};

struct OpnaRhythm {
  RhythmVoice Voice[kRhythmVoices];
  uint8_t TotalLevel;
  uint8_t Regs[16];
  uint8_t EndReached;
  const uint8_t* Rom;
  uint32_t RomSize;
  int32_t Sum[4];  // the playing voices' outputs by target
};

struct OpnaDeltaT {
  const uint8_t* Memory;
  int32_t* Sums;         // four sums: none, right, left, centre
  uint8_t Target;
  double Freqbase;
  uint32_t MemorySize;
  uint32_t OutputRange;
  int32_t Shift;
  uint32_t Address;      // nibble address
  uint32_t Phase;
  uint32_t Step;
  uint32_t Start, End;   // byte addresses
  uint32_t DeltaN;
  int32_t Volume;
  int32_t Value;
  int32_t DecStep;
  int32_t Out;
  int32_t Prev;
  uint8_t PcmBusy;
  uint8_t Regs[16];
  uint8_t Byte;
  uint8_t PortState;
  int32_t OutSums[4];
};

void RhythmTablesBuild();
void RhythmReset(OpnaRhythm& r, double freqbase);
void RhythmWrite(OpnaRhythm& r, int32_t reg, int32_t value, double freqbase);
void RhythmRender(OpnaRhythm& r);  // one output sample; r.Sum holds the outputs
void DeltaTReset(OpnaDeltaT& d, double freqbase);
void DeltaTWrite(OpnaDeltaT& d, int32_t reg, int32_t value);
void DeltaTRender(OpnaDeltaT& d);  // one output sample into d.Sums
