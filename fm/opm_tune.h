// OPM tuning table: a tuning file (.OPW) gives each YM2151 key code its own pitch; while the
// table differs from equal temperament the write router's monitor passes every key-code (KC) and
// key-fraction (KF) write through OpmTuneWrite, which replaces the pair by the tuned one.
//
// Tuning file text (a NUL byte ends it), one entry a line, lines ending with CR LF:
//   # comment
//   [octave 0-7] letter A-G [# + up, - down ...] = number [C]
// The number is in 1/64 semitone, or in cents with C; without an octave the entry applies to all
// eight. The '=' may be left out before a number beginning with 8, 9 or '.'.
#pragma once
#include <cstdint>

#include "fm/opm_route.h"

constexpr int32_t kOpmKeyCodes = 128;      // octave x 16 + note code
constexpr int32_t kOpmTuneOctave = 768;    // 12 semitones x 64
constexpr int32_t kOpmTuneRange = 6144;    // eight octaves

// Pitches in 1/64 semitone indexed by key code; note codes 3, 7, 11 and 15 name no note.
struct OpmPitchTable {
  int16_t Pitch[kOpmKeyCodes];
};
extern const OpmPitchTable OpmPitchDefault;  // equal temperament
extern OpmPitchTable OpmPitchWork;           // the table a tuning file made

struct OpmKcKf {
  int32_t Kc, Kf;  // register values
};

// Parses a tuning text into the working table. 1 when it differs from the default, else 0.
int32_t OpmTuneParse(const uint8_t* text, int32_t length);
// The monitor's filter: hands the (possibly remapped) writes to write.
void OpmTuneWrite(int32_t reg, int32_t value, OpmWriteFnT write);
// Records a KC (0x28-0x2F) or KF (0x30-0x37) the player gives and puts the channel's tuned pair
// in out without writing; other registers leave out untouched.
void OpmTuneKcKf(int32_t reg, int32_t value, OpmKcKf* out);
bool OpmTuneActive();
void OpmTuneInstall();  // fills the router's tuning slot and the MDX player's hook
