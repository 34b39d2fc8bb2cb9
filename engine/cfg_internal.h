// Internals shared by the switch-parser units: the per-parse marks, the word list under parse,
// the defaults and the derivation steps. Not for other units.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/cfg.h"
#include "engine/host.h"

constexpr int kCfgWordsMax = kHostArgvEntries;  // entries of the parse's word array

// Marks a parse records for the derivation.
struct CfgMarks {
  bool Check;           // check parse of a reload
  bool IGiven, BGiven, LGiven, PGiven, Y6Given, Y7Given;
  bool Y18FirstApplied;  // a first /Y18 rate went into the rate tables
  bool Y44Changed;       // /Y44 changed a cutoff
  bool Y36ZeroGiven;     // /Y36 0
  int32_t Y21Count;
  int32_t CaptureExtPos;  // offset of "WAV" in CapturePath for the "*" form, else -1
  char LastLogPath[kPathTextSize];
};
extern CfgMarks CfgMark;

// The word list under parse (the host's list, copied, with the option-file lines spliced in).
extern int32_t CfgWordCount;
extern char* CfgWords[kCfgWordsMax];

// Extension list of the song types, in ExtIndex order, ended by an empty text.
extern const char* const kCfgExtList[];
constexpr int kExtPdx = 0, kExtOpw = 29;
int32_t CfgExtSongType(int ext);
int32_t CfgExtChipFamily(int ext);
int32_t CfgCaptureRate(int ext);  // sample rate of a capture extension, 0 otherwise
int CfgOptionLine(int ext);       // option-file line of the extension, -1 none

void CfgApplyDefaults();        // defaults of every parse
void CfgApplyTypeDefaults(const char* song);  // song type from the song word and its defaults
char* CfgKeepOptionText(size_t size);  // zero-filled text kept until the next parse
void CfgRunSwitches();          // the switch loop
void CfgDerive();               // selector, timing and record derivation up to the fill
void CfgPostParse();            // post-parse options and the record becoming live
void CfgFillSndSettings();
void CfgResetTypeArrays();      // per-song-type arrays from their default tables
int CfgProbe();                 // song probe; 1 playable
void CfgReadMymClock();

// x87 control word: 64-bit precision, round to nearest. Returns the previous word.
uint32_t CfgFpuEnter();
void CfgFpuLeave(uint32_t saved);

inline int32_t CfgRate(const int32_t* table, int32_t i) {
  return (i >= 0 && i < kRateEntries) ? table[i] : 0;
}
