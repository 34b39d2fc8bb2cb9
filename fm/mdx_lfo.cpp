// MDX LFOs, portamento and envelopes. Each LFO keeps a counter that counts down once per call of its
// wave routine; at the counter's end the routine reloads it and turns (square, triangle), restarts
// (saw) or draws a new value (random). Values come from song bytes, so every sum and product wraps
// around instead of overflowing, and a counter that is 0 or 1 ends at the next call (a period of 0
// acts as a period of 1).
#include "fm/mdx_lfo.h"

#include "fm/mdx.h"
#include "fm/pdx_wave.h"

// Table 0: 127 cos(2 pi i / 256), rounded. Tables 1-3: the odd waves -sin x + sin 2x (- sin 3x
// (+ sin 4x)) scaled to a peak near 127, sampled at every index and rounded.
const int8_t kMdxLfoTables[4][kMdxLfoTableLen] = {
    {
         127,  127,  127,  127,  126,  126,  126,  125,  125,  124,  123,  122,  122,  121,  120,  118,
         117,  116,  115,  113,  112,  111,  109,  107,  106,  104,  102,  100,   98,   96,   94,   92,
          90,   88,   85,   83,   81,   78,   76,   73,   71,   68,   65,   63,   60,   57,   54,   51,
          49,   46,   43,   40,   37,   34,   31,   28,   25,   22,   19,   16,   12,    9,    6,    3,
           0,   -3,   -6,   -9,  -12,  -16,  -19,  -22,  -25,  -28,  -31,  -34,  -37,  -40,  -43,  -46,
         -49,  -51,  -54,  -57,  -60,  -63,  -65,  -68,  -71,  -73,  -76,  -78,  -81,  -83,  -85,  -88,
         -90,  -92,  -94,  -96,  -98, -100, -102, -104, -106, -107, -109, -111, -112, -113, -115, -116,
        -117, -118, -120, -121, -122, -122, -123, -124, -125, -125, -126, -126, -126, -127, -127, -127,
        -127, -127, -127, -127, -126, -126, -126, -125, -125, -124, -123, -122, -122, -121, -120, -118,
        -117, -116, -115, -113, -112, -111, -109, -107, -106, -104, -102, -100,  -98,  -96,  -94,  -92,
         -90,  -88,  -85,  -83,  -81,  -78,  -76,  -73,  -71,  -68,  -65,  -63,  -60,  -57,  -54,  -51,
         -49,  -46,  -43,  -40,  -37,  -34,  -31,  -28,  -25,  -22,  -19,  -16,  -12,   -9,   -6,   -3,
           0,    3,    6,    9,   12,   16,   19,   22,   25,   28,   31,   34,   37,   40,   43,   46,
          49,   51,   54,   57,   60,   63,   65,   68,   71,   73,   76,   78,   81,   83,   85,   88,
          90,   92,   94,   96,   98,  100,  102,  104,  106,  107,  109,  111,  112,  113,  115,  116,
         117,  118,  120,  121,  122,  122,  123,  124,  125,  125,  126,  126,  126,  127,  127,  127,
    },
    {
           0,    2,    3,    5,    7,    8,   10,   12,   13,   15,   16,   17,   19,   20,   21,   22,
          23,   24,   25,   25,   26,   26,   26,   26,   26,   26,   26,   25,   25,   24,   23,   22,
          21,   20,   18,   17,   15,   13,   11,    9,    6,    4,    1,   -1,   -4,   -7,  -10,  -13,
         -16,  -19,  -23,  -26,  -29,  -33,  -36,  -40,  -43,  -47,  -51,  -54,  -58,  -61,  -65,  -69,
         -72,  -75,  -79,  -82,  -85,  -89,  -92,  -95,  -98, -101, -103, -106, -108, -111, -113, -115,
        -117, -119, -120, -122, -123, -124, -125, -126, -126, -127, -127, -127, -126, -126, -125, -124,
        -123, -122, -120, -118, -116, -114, -112, -109, -106, -103, -100,  -97,  -94,  -90,  -86,  -82,
         -78,  -74,  -69,  -65,  -60,  -56,  -51,  -46,  -41,  -36,  -31,  -26,  -21,  -16,  -10,   -5,
           0,    5,   10,   16,   21,   26,   31,   36,   41,   46,   51,   56,   60,   65,   69,   74,
          78,   82,   86,   90,   94,   97,  100,  103,  106,  109,  112,  114,  116,  118,  120,  122,
         123,  124,  125,  126,  126,  127,  127,  127,  126,  126,  125,  124,  123,  122,  120,  119,
         117,  115,  113,  111,  108,  106,  103,  101,   98,   95,   92,   89,   85,   82,   79,   75,
          72,   69,   65,   61,   58,   54,   51,   47,   43,   40,   36,   33,   29,   26,   23,   19,
          16,   13,   10,    7,    4,    1,   -1,   -4,   -6,   -9,  -11,  -13,  -15,  -17,  -18,  -20,
         -21,  -22,  -23,  -24,  -25,  -25,  -26,  -26,  -26,  -26,  -26,  -26,  -26,  -25,  -25,  -24,
         -23,  -22,  -21,  -20,  -19,  -17,  -16,  -15,  -13,  -12,  -10,   -8,   -7,   -5,   -3,   -2,
    },
    {
           0,   -3,   -5,   -8,  -10,  -13,  -15,  -17,  -19,  -21,  -23,  -25,  -26,  -28,  -29,  -30,
         -31,  -32,  -32,  -32,  -33,  -33,  -32,  -32,  -31,  -30,  -30,  -28,  -27,  -26,  -24,  -23,
         -21,  -19,  -17,  -15,  -13,  -11,   -9,   -7,   -5,   -3,   -2,    0,    2,    4,    5,    7,
           8,    9,   10,   11,   11,   12,   12,   12,   12,   11,   10,    9,    8,    6,    4,    2,
           0,   -3,   -5,   -9,  -12,  -15,  -19,  -23,  -27,  -31,  -36,  -40,  -45,  -50,  -54,  -59,
         -64,  -69,  -74,  -78,  -83,  -87,  -92,  -96, -100, -104, -107, -111, -114, -116, -119, -121,
        -123, -125, -126, -127, -127, -127, -127, -126, -125, -123, -121, -119, -116, -113, -110, -106,
        -102,  -97,  -93,  -87,  -82,  -76,  -70,  -64,  -57,  -51,  -44,  -37,  -30,  -22,  -15,   -7,
           0,    7,   15,   22,   30,   37,   44,   51,   57,   64,   70,   76,   82,   87,   93,   97,
         102,  106,  110,  113,  116,  119,  121,  123,  125,  126,  127,  127,  127,  127,  126,  125,
         123,  121,  119,  116,  114,  111,  107,  104,  100,   96,   92,   87,   83,   78,   74,   69,
          64,   59,   54,   50,   45,   40,   36,   31,   27,   23,   19,   15,   12,    9,    5,    3,
           0,   -2,   -4,   -6,   -8,   -9,  -10,  -11,  -12,  -12,  -12,  -12,  -11,  -11,  -10,   -9,
          -8,   -7,   -5,   -4,   -2,    0,    2,    3,    5,    7,    9,   11,   13,   15,   17,   19,
          21,   23,   24,   26,   27,   28,   30,   30,   31,   32,   32,   33,   33,   32,   32,   32,
          31,   30,   29,   28,   26,   25,   23,   21,   19,   17,   15,   13,   10,    8,    5,    3,
    },
    {
           0,    2,    4,    6,    7,    9,   11,   12,   13,   14,   15,   16,   16,   17,   17,   16,
          16,   15,   14,   13,   12,   10,    8,    6,    4,    2,   -1,   -3,   -6,   -8,  -11,  -13,
         -16,  -18,  -21,  -23,  -25,  -27,  -29,  -31,  -32,  -33,  -34,  -34,  -35,  -35,  -34,  -34,
         -33,  -32,  -31,  -29,  -27,  -25,  -23,  -21,  -19,  -16,  -14,  -11,   -9,   -7,   -4,   -2,
           0,    2,    3,    5,    6,    7,    7,    7,    7,    6,    5,    4,    2,   -1,   -3,   -7,
         -10,  -14,  -18,  -23,  -27,  -33,  -38,  -43,  -49,  -55,  -61,  -67,  -73,  -78,  -84,  -90,
         -95, -100, -105, -109, -113, -117, -120, -123, -125, -126, -127, -127, -127, -126, -124, -122,
        -119, -115, -111, -106, -101,  -94,  -88,  -81,  -73,  -65,  -56,  -47,  -38,  -29,  -19,  -10,
           0,   10,   19,   29,   38,   47,   56,   65,   73,   81,   88,   94,  101,  106,  111,  115,
         119,  122,  124,  126,  127,  127,  127,  126,  125,  123,  120,  117,  113,  109,  105,  100,
          95,   90,   84,   78,   73,   67,   61,   55,   49,   43,   38,   33,   27,   23,   18,   14,
          10,    7,    3,    1,   -2,   -4,   -5,   -6,   -7,   -7,   -7,   -7,   -6,   -5,   -3,   -2,
           0,    2,    4,    7,    9,   11,   14,   16,   19,   21,   23,   25,   27,   29,   31,   32,
          33,   34,   34,   35,   35,   34,   34,   33,   32,   31,   29,   27,   25,   23,   21,   18,
          16,   13,   11,    8,    6,    3,    1,   -2,   -4,   -6,   -8,  -10,  -12,  -13,  -14,  -15,
         -16,  -16,  -17,  -17,  -16,  -16,  -15,  -14,  -13,  -12,  -11,   -9,   -7,   -6,   -4,   -2,
    },
};

const uint8_t kMdxDepthEnvTable[kMdxDepthEnvSteps] = {0, 16, 33, 49, 66, 82, 99, 115};

namespace {

constexpr int32_t kPitchStepScale = 256;       // EC 0-3: amplitude x 256 per tick (16.16 units)
constexpr int32_t kPitchStepScaleWide = 65536; // EC 4-7: amplitude in whole pitch units
constexpr int32_t kWaveSquare = 1, kWaveTriangle = 2, kWaveRandom = 3;
constexpr int kOpTlWaves = 16;
constexpr uint8_t kDepthEnvReg = 0x38;
constexpr uint8_t kModMarkerOn = 0xFF;

// Signed overflow is undefined in C++, so the sum is made in unsigned arithmetic, where it wraps:
// 0x7FFFFFFF + 1 gives the lowest negative number.
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t Neg32(int32_t a) { return Sub32(0, a); }
int16_t Add16(int16_t a, int16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a + b)); }
// Keeps the low 16 bits of the product: 300 * 300 = 90000 becomes 24464.
int16_t Mul16(int32_t a, int32_t b) { return static_cast<int16_t>(static_cast<uint16_t>(Mul32(a, b))); }
// -32768 has no positive partner in 16 bits and stays -32768; Max0 then turns it into 0.
int16_t Neg16(int16_t a) { return static_cast<int16_t>(static_cast<uint16_t>(-a)); }

// Counts down once; true at the counter's end.
bool CountEnd32(int32_t* c) {
  // At the end the counter is left as it is, so the caller has to reload it. Loaded with 3, it
  // returns false twice and true at the third call.
  if (*c <= 1) return true;
  (*c)--;
  return false;
}
bool CountEnd16(int16_t* c) {
  // Read as unsigned, so periods from 32768 to 65535 are counted in full and do not end at once as
  // negative numbers.
  const uint16_t v = static_cast<uint16_t>(*c);
  if (v <= 1) return true;
  *c = static_cast<int16_t>(v - 1);
  return false;
}
// max(0, v) in 16-bit arithmetic, where -(-32768) stays negative.
int16_t Max0(int16_t v) { return v > 0 ? v : 0; }
int16_t Random16() { return static_cast<int16_t>(MdxRandom()); }

// ---- pitch LFO (16.16 pitch units) ----
void PitchSaw(MdxTrack* t) {
  // The sign flip at the end makes the ramp jump from its top to the same distance below zero.
  // With step 10 and period 4 the first run lasts two calls, 10 and 20, then flips to -20; the
  // next four give -10, 0, 10 and 20, which flips again.
  MdxPitchLfo& l = t->PitchLfo;
  l.Value = Add32(l.Value, l.CurStep);
  if (CountEnd32(&l.Counter)) {
    l.Counter = l.RawPeriod;
    l.Value = Neg32(l.Value);
  }
}
// The value is taken before the count, so a sign change made at the counter's end is heard from
// the next call on.
void PitchSquare(MdxTrack* t) {
  MdxPitchLfo& l = t->PitchLfo;
  l.Value = l.CurStep;
  if (CountEnd32(&l.Counter)) {
    l.Counter = l.RawPeriod;
    l.CurStep = Neg32(l.CurStep);
  }
}
// The first leg lasts Reload calls, half a period, and later legs a whole one, so the wave swings
// to both sides of its start.
void PitchTriangle(MdxTrack* t) {
  MdxPitchLfo& l = t->PitchLfo;
  l.Value = Add32(l.Value, l.CurStep);
  if (CountEnd32(&l.Counter)) {
    l.Counter = l.RawPeriod;
    l.CurStep = Neg32(l.CurStep);
  }
}
// The value holds between draws. PitchCmd sets Reload to 1 for this wave, so the first call
// already draws.
void PitchRandom(MdxTrack* t) {
  MdxPitchLfo& l = t->PitchLfo;
  if (CountEnd32(&l.Counter)) {
    l.Value = Mul32(Random16(), l.CurStep);
    l.Counter = l.RawPeriod;
  }
}
// Indexed by wave number, so the order has to agree with kWaveSquare, kWaveTriangle and
// kWaveRandom; the saw is 0.
constexpr MdxWaveFn kPitchWaves[4] = {PitchSaw, PitchSquare, PitchTriangle, PitchRandom};

// ---- amplitude LFO (TL offset x 256) ----
void AmpSaw(MdxTrack* t) {
  // Unlike the pitch saw, this one falls back to Initial, which keeps the ramp on one side of
  // zero.
  MdxAmpLfo& l = t->AmpLfo;
  l.Value = Add32(l.Value, l.CurStep);
  if (CountEnd32(&l.Counter)) {
    l.Counter = l.Period;
    l.Value = l.Initial;
  }
}
// Waits a full period before the first move, then switches between Initial and Initial + Step.
// With step 512 that is 0 and 512, or 0 and 2 TL steps.
void AmpSquare(MdxTrack* t) {
  MdxAmpLfo& l = t->AmpLfo;
  if (CountEnd32(&l.Counter)) {
    l.Counter = l.Period;
    l.Value = Add32(l.Value, l.CurStep);
    l.CurStep = Neg32(l.CurStep);
  }
}
// One leg takes a whole Period, so a full swing down and up takes two.
void AmpTriangle(MdxTrack* t) {
  MdxAmpLfo& l = t->AmpLfo;
  l.Value = Add32(l.Value, l.CurStep);
  if (CountEnd32(&l.Counter)) {
    l.Counter = l.Period;
    l.CurStep = Neg32(l.CurStep);
  }
}
void AmpRandom(MdxTrack* t) {
  MdxAmpLfo& l = t->AmpLfo;
  if (CountEnd32(&l.Counter)) {
    l.Counter = l.Period;
    l.Value = Mul32(Random16(), l.CurStep);
  }
}
constexpr MdxWaveFn kAmpWaves[4] = {AmpSaw, AmpSquare, AmpTriangle, AmpRandom};

// ---- operator-TL LFO (16-bit) ----
// The low byte of the value is what the operator offsets are built from; a change marks them.
void OpTlNote(MdxOpTlLfo& l) {
  // Changes in the high byte do not count: going from 0x0105 to 0x0205 leaves the low byte at 5
  // and marks nothing. MdxCarrierTlApply reads LastApplied and Changed to decide whether to
  // rebuild the operator offsets.
  const uint8_t low = static_cast<uint8_t>(l.Value);
  if (low != l.LastApplied) {
    l.LastApplied = low;
    l.Changed = 1;
  }
}
void OpSaw(MdxTrack* t) {
  MdxOpTlLfo& l = t->OpLfo;
  l.Value = Add16(l.Value, l.CurStep);
  if (CountEnd16(&l.Counter)) {
    l.Counter = l.Period;
    l.Value = l.Initial;
  }
  OpTlNote(l);
}
// The value is noted on calls that do not move it too; OpTlNote then finds the same low byte and
// leaves Changed alone.
void OpSquare(MdxTrack* t) {
  MdxOpTlLfo& l = t->OpLfo;
  if (CountEnd16(&l.Counter)) {
    l.Counter = l.Period;
    l.Value = Add16(l.Value, l.CurStep);
    l.CurStep = Neg16(l.CurStep);
  }
  OpTlNote(l);
}
void OpTriangle(MdxTrack* t) {
  MdxOpTlLfo& l = t->OpLfo;
  l.Value = Add16(l.Value, l.CurStep);
  if (CountEnd16(&l.Counter)) {
    l.Counter = l.Period;
    l.CurStep = Neg16(l.CurStep);
  }
  OpTlNote(l);
}
void OpRandom(MdxTrack* t) {
  MdxOpTlLfo& l = t->OpLfo;
  if (CountEnd16(&l.Counter)) {
    l.Counter = l.Period;
    l.Value = Mul16(Random16(), l.CurStep);
  }
  OpTlNote(l);
}
// Table waves: the counter is a phase whose low byte indexes the table.
template <int K>
void OpTable(MdxTrack* t) {
  // With a PhaseStep of 4 one pass through the 256 entries takes 64 calls. The phase is not
  // reloaded; it wraps in 16 bits, which keeps the low byte continuous.
  MdxOpTlLfo& l = t->OpLfo;
  l.Counter = Add16(l.Counter, l.PhaseStep);
  const int32_t sample = kMdxLfoTables[K][static_cast<uint16_t>(l.Counter) & (kMdxLfoTableLen - 1)];
  // Adding 128 lifts the samples from -127..127 to 1..255 before scaling, so a sample of 0 with
  // step 1 gives 128.
  l.Value = Mul16(sample + 128, l.CurStep);
  OpTlNote(l);
}
// Indices 4-7 repeat waves 0-3 and 12-15 repeat the table waves 8-11, so all sixteen values of b &
// 15 have a routine.
constexpr MdxWaveFn kOpTlWavesTable[kOpTlWaves] = {
    OpSaw,      OpSquare,   OpTriangle, OpRandom,   OpSaw,      OpSquare,   OpTriangle, OpRandom,
    OpTable<0>, OpTable<1>, OpTable<2>, OpTable<3>, OpTable<0>, OpTable<1>, OpTable<2>, OpTable<3>};

// ---- modulator LFO (dialect A, 16-bit) ----
void ModSaw(MdxTrack* t) {
  MdxModLfo& l = t->ModLfo;
  l.Value = Add16(l.Value, l.CurStep);
  if (CountEnd16(&l.Counter)) {
    l.Counter = l.Period;
    l.Value = l.Initial;
  }
}
// No change is marked as in the operator-TL LFO; MdxTrackLfoTick sets kMdxVolPending after calling
// a modulator wave, whether or not it moved.
void ModSquare(MdxTrack* t) {
  MdxModLfo& l = t->ModLfo;
  if (CountEnd16(&l.Counter)) {
    l.Value = Add16(l.Value, l.CurStep);
    l.Counter = l.Period;
    l.CurStep = Neg16(l.CurStep);
  }
}
void ModTriangle(MdxTrack* t) {
  MdxModLfo& l = t->ModLfo;
  l.Value = Add16(l.Value, l.CurStep);
  if (CountEnd16(&l.Counter)) {
    l.Counter = l.Period;
    l.CurStep = Neg16(l.CurStep);
  }
}
void ModRandom(MdxTrack* t) {
  MdxModLfo& l = t->ModLfo;
  if (CountEnd16(&l.Counter)) {
    l.Counter = l.Period;
    l.Value = Mul16(l.CurStep, Random16());
  }
}
constexpr MdxWaveFn kModWaves[4] = {ModSaw, ModSquare, ModTriangle, ModRandom};

// ---- set-up commands ----
// EC b < 8 (wave b & 3, b >= 4 amplitude in whole pitch units) and EC odd >= 0x80 (on again).
void PitchCmd(MdxTrack* t, int32_t b, uint16_t period, int16_t amp) {
  MdxPitchLfo& l = t->PitchLfo;
  // Switching on again keeps wave, period and step from the last set-up and restarts the wave from
  // its beginning.
  if (b >= 0x80) {
    MdxPitchLfoStart(t);
    l.On = 1;
    return;
  }
  l.Wave = b & 3;
  l.Routine = kPitchWaves[l.Wave];
  // RawPeriod is loaded at each later turn, Reload just at the start. The two differ so that a saw
  // or triangle can open with half a leg: period 48 gives a first leg of 24 calls.
  l.RawPeriod = period;
  if (l.Wave == kWaveSquare) {
    l.Reload = period;
  } else if (l.Wave == kWaveRandom) {
    l.Reload = 1;
  } else {
    l.Reload = period / 2;
  }
  // The amplitude counts in 1/256 of a pitch unit per tick or in whole units: 100 becomes 25600,
  // about 0.39 units, or 6553600, exactly 100 units.
  l.Step = Mul32(amp, b >= 4 ? kPitchStepScaleWide : kPitchStepScale);
  l.Initial = l.Wave == kWaveTriangle ? l.Step : 0;
  MdxPitchLfoStart(t);
  t->Flags |= kMdxPitchPending;
  l.On = 1;
}

// CurStep is a working copy, because the square and triangle waves negate it; Step keeps the
// song's sign for the next restart.
void AmpStart(MdxTrack* t) {
  MdxAmpLfo& l = t->AmpLfo;
  l.Counter = l.Period;
  l.CurStep = l.Step;
  l.Value = l.Initial;
}

// EB: wave b (already limited to 0-3 by the reader), period, step; 0x80 off, 0x81 on again.
void AmpCmd(MdxTrack* t, int32_t b, uint16_t period, int16_t step) {
  MdxAmpLfo& l = t->AmpLfo;
  if (b >= 0x80) {
    if (!(b & 1)) {
      // The carrier TLs return to their level without the LFO at once.
      l.On = 0;
      l.Value = 0;
      t->Flags |= kMdxVolPending;
      return;
    }
  } else {
    // Stored apart from the running state, so that 0x81 can start the same LFO again without new
    // parameters.
    l.Wave = b & 3;
    l.Period = period;
    l.Step = step;
    // A falling ramp has to start high to end at zero. Period 10 and step -64 give a start of 640,
    // which the tenth step brings to 0; a positive step starts at 0 and climbs. Square and random
    // waves use the step alone.
    const int32_t top = l.Wave == 0 || l.Wave == kWaveTriangle ? Neg32(Mul32(period, step)) : -step;
    l.Initial = top > 0 ? top : 0;
  }
  l.Routine = kAmpWaves[l.Wave & 3];
  AmpStart(t);
  l.On = 1;
  t->Flags |= kMdxVolPending;
}

// Takes the routine from Stored, because switching off and a key-on delay both put MdxWaveNull
// into Routine. Changed is set at once so that the offsets are rebuilt even if the value is the
// same as before.
void OpTlStart(MdxOpTlLfo& l) {
  l.Counter = l.Period;
  l.CurStep = l.Step;
  l.Value = l.Initial;
  l.Routine = l.Stored;
  l.Changed = 1;
  l.Enabled = 1;
}

// E0 00: wave b & 15 (8-15 table waves), period p, step s; even >= 0x80 off, odd on again.
void OpTlCmd(MdxTrack* t, int32_t b, uint16_t period, int16_t step) {
  MdxOpTlLfo& l = t->OpLfo;
  if (b >= 0x80) {
    if (b & 1) {
      OpTlStart(l);
    } else {
      // The routine is swapped as well as the flag, since MdxTrackLfoTick calls it without testing
      // Enabled. Clearing LastApplied and setting Changed lets the offsets be rebuilt without the
      // LFO.
      l.Enabled = 0;
      l.Value = 0;
      l.LastApplied = 0;
      l.Routine = MdxWaveNull;
      l.Changed = 1;
    }
    return;
  }
  const int idx = b & (kOpTlWaves - 1);
  const int16_t p = static_cast<int16_t>(period);
  const int16_t span = idx == 4 ? step : Mul16(step, p);
  l.Period = p;
  l.Step = step;
  // A negative step starts at the height it will descend: for the triangle, period 10 and step -2
  // give a span of -20 and a start of 20. A positive span gives 0.
  l.Initial = Max0(Neg16(span));
  l.PhaseStep = p;  // table waves advance their phase by the period word
  l.Stored = kOpTlWavesTable[idx];
  OpTlStart(l);
}

// E6 in dialect A: wave b & 3, period p, step s; even >= 0x80 off, odd on again.
void ModCmd(MdxTrack* t, int32_t b, uint16_t period, int16_t step) {
  MdxModLfo& l = t->ModLfo;
  if (b >= 0x80) {
    if (b & 1) {
      // Restarts with the routine chosen at the last set-up; Routine is not cleared when the LFO
      // is switched off.
      l.Counter = l.Period;
      l.CurStep = l.Step;
      l.Value = l.Initial;
      l.Marker = kModMarkerOn;
      l.On = 1;
    } else {
      l.On = 0;
      l.Value = 0;
      l.Marker = 0;
      t->Flags |= kMdxVolPending;  // the modulator TLs return to their level at once
    }
    return;
  }
  const int16_t p = static_cast<int16_t>(period);
  const int16_t span = (b & 2) ? step : Mul16(step, p);
  l.Routine = kModWaves[b & 3];
  l.Period = p;
  l.Step = step;
  l.Initial = Max0(Neg16(span));
  l.Counter = p;
  l.CurStep = step;
  l.Marker = kModMarkerOn;
  l.Value = l.Initial;
  l.On = 1;
}

// E4: the phase of the table envelope runs round once per 2 x first word ticks. Nothing reads it.
void TableEnvStep(MdxTrack* t) {
  if (t->E4On) t->E4Phase = static_cast<uint16_t>(t->E4Phase + t->E4PhaseStep);
}

// The modulator LFO has no delay of its own; it waits for the amplitude LFO's in MdxTrackLfoTick.
bool AnyDelaySet(const MdxTrack* t) {
  return t->PitchLfo.DelaySet || t->AmpLfo.DelaySet || t->OpLfo.DelaySet;
}

}  // namespace

// Shared by the set-up command, the end of a delay and switching on again. A PDX wave keeps its
// own kind of state and is started by its own routine.
void MdxPitchLfoStart(MdxTrack* t) {
  MdxPitchLfo& l = t->PitchLfo;
  if (PdxWaveIs(l)) {
    PdxWaveStart(t);
    return;
  }
  l.Counter = l.Reload;
  l.CurStep = l.Step;
  l.Value = l.Initial;
}

// The flag makes MdxTrackUpdate call MdxPitchApply, which adds the new value to the note.
void MdxPitchLfoKick(MdxTrack* t) {
  MdxPitchLfo& l = t->PitchLfo;
  if (l.DelayCount != 0 || !l.On) return;
  l.Routine(t);
  t->Flags |= kMdxPitchPending;
}

// Counts the pitch and amplitude delays together, one per call. A delay that reaches zero restarts
// its LFO from the beginning if it is on, so the wave has the same phase at every delayed note.
void MdxLfoDelayStep(MdxTrack* t) {
  MdxPitchLfo& p = t->PitchLfo;
  if (p.DelayCount > 0 && --p.DelayCount == 0 && p.On) {
    MdxPitchLfoStart(t);
    t->Flags |= kMdxPitchPending;
  }
  MdxAmpLfo& a = t->AmpLfo;
  if (a.DelayCount > 0 && --a.DelayCount == 0 && a.On) {
    AmpStart(t);
    if (!(t->Flags & kMdxTlRewritten)) t->Flags |= kMdxVolPending;
  }
  // A count of 1 makes the next MdxEnvDepthStep write the first table entry at once. As this runs
  // on each tick of a delay, the depth steps begin after the delay is over.
  t->DepthCount = 1;
  t->DepthPos = 0;
}

void MdxLfoKeyOnRestart(MdxTrack* t) {
  MdxOpTlLfo& o = t->OpLfo;
  t->PitchLfo.DelayCount = t->PitchLfo.DelaySet;
  t->AmpLfo.DelayCount = t->AmpLfo.DelayShown = t->AmpLfo.DelaySet;
  o.DelayCount = o.DelaySet;
  if (!AnyDelaySet(t)) return;  // without delays the LFOs run on across notes
  // The note has to start without an offset left from the previous one, which would otherwise stay
  // during the whole delay.
  if (t->AmpLfo.DelaySet) t->AmpLfo.Value = 0;
  if (t->PitchLfo.DelaySet && !PdxWaveIs(t->PitchLfo)) t->PitchLfo.Value = 0;
  if (o.DelaySet) {
    o.DelayActive = o.Enabled ? 1 : 0;
    o.Started = 0;
    // A delay of 1 already shows the start value at key-on; longer ones wait at 0.
    o.Value = o.DelaySet == 1 ? o.Initial : 0;
    o.Routine = MdxWaveNull;
  }
  if (!(t->Flags & kMdxTlRewritten)) t->Flags |= kMdxVolPending;
  // The key-on counts as the first tick, so a pitch or amplitude delay of 1 starts its LFO right
  // here.
  MdxLfoDelayStep(t);
}

void MdxEnvDepthStep(MdxTrack* t) {
  // The count goes down before the position is tested; once the last entry is written the register
  // keeps that depth until the position is reset. The caller makes sure DepthRate is not 0.
  if (--t->DepthCount != 0 || t->DepthPos >= kMdxDepthEnvSteps) return;
  // PCM tracks step through the table too, but write no register.
  if (t->Kind == MdxTrackFm) MdxOpmWrite(kDepthEnvReg + (t->Channel & 7), kMdxDepthEnvTable[t->DepthPos]);
  t->DepthCount = t->DepthRate;
  t->DepthPos++;
}

void MdxPortamentoStep(MdxTrack* t) {
  // The slide waits for a delayed key-on, so none of it is lost before the note sounds.
  if (t->KeyOnDelayCount != 0 || !(t->Flags & kMdxPortaRun)) return;
  const int32_t before = t->PortaAcc >> 16;
  if (t->AutoPorta) {
    // The slide's last tick still moves, and lands on the note's own pitch: the per-tick step
    // is rounded toward zero, so the accumulator is set to its end value of 0.
    if (t->AutoPortaTicks > 0) t->AutoPortaTicks--;
    if (t->AutoPortaTicks == 0) {
      t->Flags &= ~kMdxPortaRun;
      t->PortaAcc = 0;
      if (before != 0) t->Flags |= kMdxPitchPending;
      return;
    }
  }
  if (t->PortaMode != 0) {
    // Per-note mode: each set bit of the mode adds a binary fraction of the remaining step
    // (bit 7 an eighth, bit 0 1/1024), so the pitch approaches its target exponentially.
    int32_t add = 0;
    for (int k = 0; k < 8; k++) {
      if (t->PortaMode & (0x80 >> k)) add = Add32(add, t->PortaStep >> (3 + k));
    }
    // What is added here is taken from PortaStep below, so the sum of the two, the target, stays
    // the same. With mode 0x80 and a remaining 8000, the first tick adds 1000 and the next 875.
    t->PortaAcc = Add32(t->PortaAcc, add);
    t->PortaStep = Sub32(t->PortaStep, add);
  } else {
    t->PortaAcc = Add32(t->PortaAcc, t->PortaStep);
  }
  // The accumulator is 16.16 and MdxPitchApply uses its whole part, so a move within the fraction
  // asks for no pitch write.
  if ((t->PortaAcc >> 16) != before) t->Flags |= kMdxPitchPending;
}

// Operators outside the mask get 0, which also removes an offset they had before.
void MdxOpMaskApply(MdxTrack* t, int32_t v) {
  MdxOpTlLfo& o = t->OpLfo;
  const uint8_t c = v < 0 ? 0 : (v > 127 ? 255 : static_cast<uint8_t>(v));
  for (int n = 0; n < 4; n++) o.OpOffset[n] = (o.Mask >> n) & 1 ? c : 0;
}

// Moves the slide first, then the waves, then the depth envelope. Nothing is sent for pitch or
// volume here: the waves set pending flags and MdxTrackUpdate turns them into writes.
void MdxTrackLfoTick(MdxTrack* t) {
  MdxPortamentoStep(t);
  bool modulators = true;
  if (AnyDelaySet(t)) {
    if (t->KeyOnDelayCount != 0) {
      modulators = false;  // the note itself has not started yet
    } else if (t->PitchLfo.DelayCount != 0 || t->AmpLfo.DelayCount != 0) {
      MdxLfoDelayStep(t);
      return;
    }
  }
  if (modulators) {
    TableEnvStep(t);
    MdxPitchLfoKick(t);
    MdxAmpLfo& a = t->AmpLfo;
    MdxOpTlLfo& o = t->OpLfo;
    if (a.On && a.DelayCount == 0) {
      a.Routine(t);
      o.Routine(t);
      t->Flags |= kMdxVolPending;
    }
    if (a.DelayCount == 0 && t->ModLfo.On) {
      t->ModLfo.Routine(t);
      t->Flags |= kMdxVolPending;
    }
    // The operator-TL LFO counts its own delay, armed by MdxLfoKeyOnRestart. At its end the state
    // is loaded afresh and Stored replaces MdxWaveNull, so the wave's first step comes on this
    // same tick.
    if (o.Enabled && o.DelayActive) {
      if (o.DelayCount > 0) o.DelayCount--;
      if (o.DelayCount == 0) {
        o.Counter = o.Period;
        o.CurStep = o.Step;
        o.Value = o.Initial;
        o.Started = 1;
        o.DelayActive = 0;
        o.Routine = o.Stored;
      }
    }
    // Called without testing Enabled, so Routine has to point to a function even while the LFO is
    // off; MdxWaveNull serves for that.
    o.Routine(t);
  }
  if (t->DepthRate) MdxEnvDepthStep(t);
}

// The key-on and TL code reach these routines through MdxLfo. The list is positional and has to
// follow the field order of MdxLfoHooks; swapping two entries of one signature, such as
// MdxTrackLfoTick and MdxPitchLfoKick, would still compile.
void MdxLfoInstall() {
  MdxLfo = MdxLfoHooks{MdxTrackLfoTick, MdxPitchLfoKick, MdxPitchLfoStart, MdxLfoKeyOnRestart,
                       MdxOpMaskApply,  PitchCmd,        PdxWaveCmd,       AmpCmd,
                       OpTlCmd,         ModCmd,          PdxWaveReg};
}
