// The status-window lines of SPC songs (group 0 the eight voices, group 1 the script, echo,
// timers, cycles, ports, registers, the instruction at PC and the pre-render ring, group 2 the
// voices' DSP registers), the per-voice display records that every render captures into SpcState,
// and the SPC row's voice records of the sequence-status area built from them.
#pragma once
#include <cstdint>

#include "korvel/types.h"

// Words of SpcVoiceDisplay.
enum SpcVoiceDisplayWord : int32_t {
  kVdKeyOns = 0,     // the voice's key-on count when words 1-3 were taken (-1 after a clear)
  kVdNote = 1,       // note code, for the sequence-status area
  kVdPitch = 2,      // pitch word >> 3 when taken
  kVdBaseFreq = 3,   // the source's estimated base frequency in Hz, truncated
  kVdPitchMove = 4,  // pitch word >> 3 now, minus word 2
  kVdVolLeft = 5,    // current volumes >> 7
  kVdVolRight = 6,
  kVdEnvx = 7,
  kVdEnvTarget = 8,  // 16-bit, signed
  kVdOutx = 9,
  kVdSrcn = 10,      // the SRCN register
  kVdNoise = 11,     // the noise field when it is 1 or 2, else 0
  kVdKeyBits = 12,   // bit 0 the KON register's bit, bit 1 EON's
};

// The estimated base frequency of each of the 256 sample sources (Hz, 0 not yet known), kept by
// the pitch analysis; null while there is none, and every base frequency reads 0.
extern const float* SpcBaseFreqTable;

// The StatusLineFn of song type 10: 32 characters (register lines 33) and a NUL.
const char* SpcStatusLine(int32_t group, int32_t line, const SongWorkHead* snap);
// All eight display records zero except word 0, -1 (snapshot restore).
void SpcClearVoiceDisplay();
// After every render: words 0-3 refreshed at a new key-on or a base frequency other than word 3,
// words 4-12 always.
void SpcCaptureVoiceDisplay();
// The sequence-status record of voice index from a snapshot's display record.
void SpcStatusRecord(int32_t* record, const SongWorkHead* snap, int32_t index);
// Fills the SPC row's status slots.
void SpcStatusRegister();
