// Status lines: the fixed-width texts a player hands the status window (its StatusLine slot), the
// digit writers that fill their templates, and the frequency-to-note routine of the SPC and NSF
// lines. Platform-free.
#pragma once
#include <cstdint>

#include "korvel/types.h"

enum StatusLineGroup : int32_t {
  kStatusGroupChannel = 0,   // channel lines 0-7 (MOD and XM: two lines per channel)
  kStatusGroupGlobal = 1,    // 8 lines under the channel lines
  kStatusGroupRegister = 2,  // register lines: 8 for SPC, 16 for NSF
};
constexpr int32_t kStatusLineChars = 32;
constexpr int32_t kStatusRegisterChars = 33;  // the register view reads 33 characters of a line

// (group, line, display snapshot) -> 32 characters and a NUL (33 before the NUL for SPC register
// lines), in the provider's static storage until its next call; an unknown group or line gives
// kStatusBlankLine.
using StatusLineFn = const char* (*)(int32_t group, int32_t line, const SongWorkHead* snap);
extern const char kStatusBlankLine[kStatusRegisterChars + 1];

// The count lowest decimal (hex: lower-case hexadecimal) digits of value, most significant first,
// the last at text[end]. A count outside 1-8 writes nothing; DigitsPutDec then returns count - 1,
// else 0.
int32_t DigitsPutDec(uint32_t value, int32_t end, char* text, int32_t count);
void DigitsPutHex(uint32_t value, int32_t end, char* text, int32_t count);

// Packed note of a frequency in Hz: bits 0-3 semitone (0 C .. 11 B), 4-7 octave (0-15), 16-28 the
// fraction of a semitone in 1/8192 steps. 440 Hz is A of octave 4 with fraction 0.
constexpr uint32_t kNoteFractionSteps = 8192;
uint32_t NoteFromFreq(double hz);

// What the register-log lines show: data offsets of the log (made relative to DataStart), the
// pending and applied marker steps, the loop-offset state and the loop search mode.
struct StatusStreamValues {
  uint32_t DataStart;
  uint32_t OwnLoopStart, OwnLoopEnd;  // the song's own loop, as loaded
  uint32_t MarkA, MarkThird, MarkB;
  bool LoopInForce;
  uint32_t LoopStart, LoopEnd;
  int32_t StepA, StepB, StepTotal;
  int32_t OffsetState;
  int32_t SearchMode;
  uint32_t Now;  // the read position
};
// Line 0-5 of the register-log templates into out (32 characters and a NUL); other lines blank.
void StatusStreamText(const StatusStreamValues& v, int32_t line, char out[kStatusLineChars + 1]);

// The key commands' loop-editing state that the register-log lines show: the pending marker step
// counters (A moves the loop start, B its end), their applied total, the loop-offset state
// (-1 dropped) and the loop search mode (0 plain, 1 masked).
extern int32_t LogStepA, LogStepB, LogStepTotal;
extern int32_t LoopOffsetState;
extern int32_t LoopSearchMode;
