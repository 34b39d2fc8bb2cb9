// The SPC port script: a small text program loaded beside a song that plays the console's main
// processor. It reads the four output ports the SPC700 writes, writes the four input ports it
// reads, computes with registers W0-W9, branches to labels, waits in DSP clocks and feeds bytes
// from a ".701" data file; a configuration section after its first E line mutes, remaps and
// retunes the S-DSP's sample sources. The interpreter's words live in the machine record (offsets
// and indices only, so that a copy of the record is complete); the text, labels and data buffers
// live beside it in this unit.
//
// Statements (either case; blanks between; ';' comment; ":n" label 0-1022):
//   A src Wr  Wr += src        U src Wr  Wr *= src      D src Wr  Wr /= src (unsigned, 0 skipped)
//   M src dst dst = src        N src op dst  op & | ^ ~  C src b  compare A = src, B = b
//   Bcc n     branch to label n (EQ NE CS CC HI LO GT GE LT LE RA T0)
//   W v       wait v DSP clocks   P n [file]  data pointer = n, loading file.701 first
//   E         the step program ends
// Operands: #n a number, Wn a register, P the next data byte, a digit 0-3 a port.
// Configuration: M n (toggle mute), M! (toggle all), C n m (remap), D n v (pitch offset), E.
#pragma once
#include <cstdint>
#include <cstdio>

// Words of SpcScriptState; W0-W9 are words 20-29.
enum SpcScriptWord : int32_t {
  kScrData = 0,       // 1 while a data file is loaded
  kScrDataPtr = 4,    // offset of the next data byte
  kScrDataSize = 8,
  kScrOutPort = 12,   // values last read from output ports 0-3
  kScrInPort = 16,    // values last written to input ports 0-3
  kScrW0 = 20,
  kScrCompareB = 24,  // W4
  kScrCompareA = 25,  // W5
  kScrWait = 26,      // W6: counts down by 32 per CPU step; the script steps at 0 or below
  kScrEnable = 27,    // W7
  kScrCursor = 28,    // W8: offset of the next statement in the text
  kScrLeft = 29,      // W9: bytes from the cursor to the end of the text
  kScrLine = 30,      // current line, 0-based (for the status line)
  kScrReadPort = 31,  // 1 when the port routines are installed
  kScrWritePort = 32,
  kScrWords = 33,
};

struct SpcScriptState {
  int32_t W[kScrWords];
};

using SpcPortReadFn = void (*)(int32_t port, int32_t* out);
using SpcPortWriteFn = void (*)(int32_t port, int32_t value);

constexpr int32_t kSpcScriptLabels = 1023;
constexpr int32_t kSpcScriptMaxBytes = 16 << 20;  // larger scripts and data files are refused
// Statements one run may execute: a loop without a wait yields to the next CPU step here.
constexpr int32_t kSpcScriptRunBudget = 64;

// Reads the script from file (whole) and runs both passes: 1 loaded, 0 without a file or when the
// text is too large. Frees any earlier script first.
int SpcScriptLoad(SpcScriptState* state, FILE* file, SpcPortReadFn read, SpcPortWriteFn write);
// Loads from memory, as SpcScriptLoad does after reading the file.
int SpcScriptLoadText(SpcScriptState* state, const char* text, size_t size, SpcPortReadFn read,
                      SpcPortWriteFn write);
// Runs statements from the cursor until a wait, the end of the program or the run's budget.
void SpcScriptStep(SpcScriptState* state);
void SpcScriptFree(SpcScriptState* state);
// Keeps the folder part of the song path for the P statement.
void SpcScriptSetBaseDir(const char* songPath);
// The label table's entry (text offset, 0 undefined) for the tests and the status line.
int32_t SpcScriptLabel(int32_t n);
