// X68000 4-bit ADPCM codec (the MSM6258-style adaptive coder): the coding rules shared by every
// ADPCM path, a table-driven decoder and the encoder used by the output capture.
// One code is a nibble: bit 3 the sign, bits 0-2 the magnitude m. After each code the step index
// moves by kAdpcmIndexAdjust[m] and is clamped to the component's range.
//
// Byte layouts:
//   table decoder   byte = (first code << 4) | second code   (high nibble plays first)
//   encoder         byte = (second code << 4) | first code   (low nibble first)
//   stereo decode   byte pairs: first byte left, second byte right; samples L R L R per pair
// Self-contained; the caller owns every state and the decode-table memory.
#pragma once
#include <cstdint>

constexpr int kAdpcmSteps = 49;          // encoder and shift-form decoders: index 0..48
constexpr int kAdpcmExtSteps = 69;       // table decoder: index 0..68
constexpr int kAdpcmByteValues = 256;

// The standard 49-entry Oki step table.
inline constexpr int16_t kAdpcmStep49[kAdpcmSteps] = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,   55,   60,   66,   73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230,  253,  279,  307,  337,  371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};

// The extended table of the table decoder: the 49 steps with entry 42 = 875, then 20 more.
inline constexpr int16_t kAdpcmStep69[kAdpcmExtSteps] = {
    16,   17,   19,   21,   23,   25,   28,   31,   34,   37,   41,   45,   50,   55,
    60,   66,   73,   80,   88,   97,   107,  118,  130,  143,  157,  173,  190,  209,
    230,  253,  279,  307,  337,  371,  408,  449,  494,  544,  598,  658,  724,  796,
    875,  963,  1060, 1166, 1282, 1411, 1552, 1707, 1877, 2065, 2272, 2499, 2749, 3023,
    3325, 3657, 4022, 4424, 4866, 5352, 5887, 6475, 7122, 7834, 8617, 9478, 10425};

// Step index change per magnitude m = code bits 0-2.
inline constexpr int8_t kAdpcmIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Shift-form delta of step s and code (sign applied last).
inline int32_t AdpcmShiftDelta(int32_t step, uint32_t code) {
  int32_t d = step >> 3;
  if (code & 4) d += step;
  if (code & 2) d += step >> 1;
  if (code & 1) d += step >> 2;
  return (code & 8) ? -d : d;
}

// One entry of the decode table: the deltas of the high and the low nibble and the row (step index)
// for the next byte.
struct AdpcmDecEntry {
  int16_t First;
  int16_t Second;
  uint32_t NextRow;
};
constexpr int kAdpcmDecTableEntries = kAdpcmExtSteps * kAdpcmByteValues;
constexpr int kAdpcmDecTableBytes = kAdpcmDecTableEntries * 8;  // 141,312
static_assert(sizeof(AdpcmDecEntry) == 8);

struct AdpcmDecoder {
  int16_t Mode;              // 0 mono, otherwise stereo
  AdpcmDecEntry* Table;      // kAdpcmDecTableEntries entries, row-major by step index
  int16_t* Output;           // where the current call writes
  const uint8_t* Input;      // what the current call reads
  uint32_t MonoRow, LeftRow, RightRow;  // current step index per stream (0..68)
  int16_t LeftValue, RightValue, MonoValue;
};

struct AdpcmEncoder {
  int32_t SampleCount;       // samples left in the current call
  uint8_t Code;              // the code being built
  uint16_t Step;             // the step being compared
  int16_t Difference;        // the remaining difference
  uint8_t NibblePhase;       // toggles per sample; 1 while a first code is held
  uint8_t PendingNibble;     // the first code of the byte being built
  int32_t StepIndex;         // 0..48, used for quantising
  int32_t RecStepIndex;      // 0..48, used for reconstruction (always equal to StepIndex)
  uint8_t* Output;
  const int16_t* Input;
  int16_t Predicted;         // reconstructed signal
};

// Stores the table pointer, resets the state to mono, and builds the table into tableMemory
// (kAdpcmDecTableEntries entries).
void AdpcmDecInit(AdpcmDecEntry* tableMemory, AdpcmDecoder* dec);
// New stream: mode (0 mono, otherwise stereo), rows 0, values 0; the table stays.
void AdpcmDecReset(int32_t mode, AdpcmDecoder* dec);
// Decodes byteCount bytes: mono writes two samples per byte, stereo four per byte pair (an odd last
// byte is not read). Returns the number of samples written.
int32_t AdpcmDecode(int32_t byteCount, const uint8_t* src, int16_t* dst, AdpcmDecoder* dec);

void AdpcmEncReset(AdpcmEncoder* enc);
// Encodes count samples, two per byte; an odd last sample is held in the encoder until the next
// call supplies its partner. Returns the number of bytes written by this call.
int32_t AdpcmEncode(uint8_t* out, const int16_t* in, int32_t count, AdpcmEncoder* enc);
