// Module effects: the volume column and effects 0-F and G-Y of MOD and XM cells, their memories
// and the MOD/XM differences, retrigger, multi-retrigger and tremor. The sequencer (mod_seq.cpp)
// calls them per channel and tick and applies the modulations they switch on.
#include "console/mod_fx.h"

#include <array>
#include <cstdlib>

#include "console/mod_seq.h"

namespace {

// round(127 x sin(2 pi k / 64))
constexpr int8_t kSine[64] = {
    0,    12,   25,   37,   49,   60,   71,   81,   90,   98,   106,  112,  117,  122,  125,  126,
    127,  126,  125,  122,  117,  112,  106,  98,   90,   81,   71,   60,   49,   37,   25,   12,
    0,    -12,  -25,  -37,  -49,  -60,  -71,  -81,  -90,  -98,  -106, -112, -117, -122, -125, -126,
    -127, -126, -125, -122, -117, -112, -106, -98,  -90,  -81,  -71,  -60,  -49,  -37,  -25,  -12};

// A fixed table of pseudo-random values, the seventh waveform.
constexpr int8_t kRandom[64] = {
    98,  -127, -43, 88,   102, 41,  -65, -94, 125, 20,  -71, -86,  -70, -32, -16,  -96,
    17,  72,   107, -5,   116, -69, -62, -40, 10,  -61, 65,  109,  -18, -38, -13,  -76,
    -23, 88,   21,  -94,  8,   106, 21,  -112, 6,  109, 20,  -88,  -30, 9,   -127, 118,
    42,  -34,  89,  -4,   -51, -72, 21,  -29,  112, 123, 84,  -101, -92, 98,  -54,  -95};

// Index order matters: ModWaveOf picks 0, 2, 4 and 6, and ModAutoVibValue picks 1, 5, 3 and 2. The
// ramps start at zero and jump in the middle: ramp down runs 0 to -124, then 127 to 3.
constexpr std::array<std::array<int8_t, 64>, 7> MakeWaves() {
  std::array<std::array<int8_t, 64>, 7> w{};
  for (int k = 0; k < 64; ++k) {
    w[0][k] = kSine[k];
    w[1][k] = static_cast<int8_t>(-kSine[k]);
    w[2][k] = static_cast<int8_t>(k < 32 ? -4 * k : 127 - 4 * (k - 32));
    w[3][k] = static_cast<int8_t>(k < 32 ? 4 * k : -127 + 4 * (k - 32));
    w[4][k] = static_cast<int8_t>(k < 32 ? 127 : -127);
    w[5][k] = static_cast<int8_t>(k < 32 ? -127 : 127);
    w[6][k] = kRandom[k];
  }
  return w;
}
// Multi-retrigger volume change by mode: a factor in sixteenths, or else an addend.
constexpr int8_t kRetrigFactor[16] = {0, 0, 0, 0, 0, 0, 10, 8, 0, 0, 0, 0, 0, 0, 24, 32};
// Consulted only where the factor is 0. Modes 0 and 8 are 0 in both tables, so they restart the
// sample and keep its volume.
constexpr int8_t kRetrigAdd[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};

// Volumes and pannings are fixed point with 12 fraction bits: 64 << 12 here, 255 << 12 below.
constexpr int32_t kVolMax = 0x40000;
constexpr int32_t kPanMax = 0xFF000;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Moves Pitch towards the target from either side and lands exactly on it once the distance is no
// more than one step, so it cannot overshoot or oscillate.
void TonePortamento(ModChannel& c, int32_t m) {
  const int32_t d = m * c.TonePortaSpeed;
  if (c.Pitch > c.TonePortaTarget) {
    c.Pitch = (c.Pitch - c.TonePortaTarget > d) ? c.Pitch - d : c.TonePortaTarget;
  } else if (c.Pitch < c.TonePortaTarget) {
    c.Pitch = (c.TonePortaTarget - c.Pitch > d) ? c.Pitch + d : c.TonePortaTarget;
  }
}

// A memory that MOD cells always update and XM cells only with a nonzero parameter.
void Remember(const ModSong& s, int32_t& mem, int32_t param, int32_t value) {
  // A zero parameter therefore stops a MOD slide, while an XM cell carries on with the last value.
  if (!s.XmFlag || param != 0) mem = value;
}

// Axy (and the volume slides of 5xy and 6xy).
void VolumeSlide(const ModSong& s, ModChannel& c, const ModTickState& t) {
  // The parameter is decoded once per row. The upper nibble wins: 0x35 slides up by 3, 0x04 down
  // by 4.
  if (t.RowTick) {
    const int32_t x = c.Param >> 4, y = c.Param & 15;
    Remember(s, c.VolSlideMem, c.Param, x != 0 ? x : -y);
  }
  // M spreads speed - 1 whole steps over all ticks of the row. At speed 6 it is 20480 / 6 = 3413,
  // so six ticks add 20478, nearly 5 x 4096. The callers clamp the result.
  c.Volume += t.M * c.VolSlideMem;
}

// Restarts the note from its unmodulated pitch, with envelopes and automatic vibrato back at their
// start. Volume and panning are left as they are. A negative FxNote must not index the sample map,
// so the current sample then stays.
void Retrigger(ModSong& s, ModChannel& c) {
  if (c.InstIndex == -1) {
    c.Inst = c.PendingInst;
  } else {
    c.Inst = c.PendingInst = s.Instruments[c.InstIndex];
    if (c.Inst && c.FxNote >= 0) c.Sample = c.Inst->Samples[c.FxNote];
  }
  c.Pitch = c.NotePitch;
  c.SamplePos = c.SamplePosCopy = 0;
  c.VolEnvPos = c.PanEnvPos = 0;
  c.AutoVibPos = 0;
  c.AutoVibAmount = 0;
}

// Called on every tick of an R row, the row tick included. The counter is not cleared when a new R
// cell is read, so the rhythm runs on across rows. Interval 0 never fires.
void MultiRetrigger(ModChannel& c) {
  if (c.RetrigCount >= c.RetrigInterval && c.RetrigInterval != 0) {
    c.SamplePos = c.SamplePosCopy = 0;
    c.RetrigCount = 0;
    const int32_t mode = c.RetrigMode & 15;
    if (kRetrigFactor[mode] != 0) {
      // Mode 14 turns 0x20000 into 24/16 of it, 0x30000. Mode 15 doubles 0x30000 to 0x60000, which
      // is cut to 0x40000.
      const int64_t v = static_cast<int64_t>(kRetrigFactor[mode]) * c.Volume >> 4;
      c.Volume = static_cast<int32_t>(v > kVolMax ? kVolMax : v);
    } else {
      c.Volume = Clamp(c.Volume + kRetrigAdd[mode] * 4096, 0, kVolMax);
    }
  }
  // Also runs after a restart, leaving the count at 1, so that interval 3 fires on every third
  // call.
  ++c.RetrigCount;
}

// T12 gives TremorOn 2 and TremorOff 3: counts 0 and 1 sound, 2 to 4 are silent, then the count
// wraps. The row tick neither silences nor counts.
void Tremor(ModChannel& c, const ModTickState& t) {
  if (t.RowTick) return;
  if (c.TremorCount >= c.TremorOn) c.Silence = 1;
  if (++c.TremorCount >= c.TremorOn + c.TremorOff) c.TremorCount = 0;
}

// 9xx: the offset is computed in 64 bits; a one-shot sample whose offset reaches its length sits
// at its end (the mixer plays its tail), a looped one folds the offset into the loop.
void SampleOffset(ModChannel& c) {
  if (c.Param != 0) c.OffsetMem = c.Param;
  const ModSample* smp = c.Sample;
  // OffsetHigh comes from XA and counts 65536 frames: parameter 0x12 with OffsetHigh 1 gives (18 +
  // 256) x 256 = 70144.
  int64_t offset = (static_cast<int64_t>(c.OffsetMem) + c.OffsetHigh * 256) * 256;
  if (offset >= smp->Length) {
    if ((smp->PlayFlags & kModSampleLooped) && smp->LoopLength > 0 && offset >= smp->LoopStart) {
      // With loop start 1000, loop length 300 and length 1300, offset 2048 becomes 1000 + 1048 %
      // 300 = 1148.
      offset = smp->LoopStart + (offset - smp->LoopStart) % smp->LoopLength;
    } else {
      offset = smp->Length;
    }
  }
  int64_t pos = offset << 12;
  // A 20.12 position in 32 bits holds frames up to 524287; larger offsets stop at the maximum
  // instead of wrapping.
  if (pos > INT32_MAX) pos = INT32_MAX;
  if (pos < 0) pos = 0;
  c.SamplePos = c.SamplePosCopy = static_cast<int32_t>(pos);
  c.Flags |= kModChOffset;
}

void ExtendedEffect(ModWork& w, ModChannel& c, ModTickState& t) {
  ModSong& s = w.Song;
  const int32_t x = c.Param & 15;
  switch (c.EffectCode & 15) {
    case 0x1:
    case 0x2:
      if (t.RowTick) {
        // Stored times 4, the same unit as PortaMem, but applied once per row with the full factor
        // 4096 instead of M.
        Remember(s, c.FinePortaMem, x, x * 4);
        c.Pitch += ((c.EffectCode & 15) == 1 ? -c.FinePortaMem : c.FinePortaMem) * 4096;
      }
      break;
    case 0x3:
      if (t.RowTick) c.Glissando = (x != 0);
      break;
    case 0x4:
      if (t.RowTick) c.VibWave = x;
      break;
    case 0x5:
      if (t.RowTick && !s.XmFlag) {
        // The nibble is signed: 7 gives 112, 8 gives -128. NotePitch changes too, so that a later
        // Retrigger keeps the new tuning.
        c.Finetune = (x < 8 ? x : x - 16) * 16;
        c.Pitch = c.NotePitch = ModPeriod(&s, c.FxNote, c.Finetune);
      }
      break;
    case 0x6:
      if (!t.RowTick) break;
      if (x != 0) {
        // E62 jumps back while the count goes 0 to 1 and 1 to 2, then falls through, so the
        // section plays three times.
        if (c.LoopCount < x) {
          ++c.LoopCount;
          s.BreakRow = c.LoopRow;
        }
      } else if (s.Row != c.LoopRow) {
        // Only a new start row clears the count. Clearing it whenever playback returned to the
        // same E60 would make the loop endless.
        c.LoopRow = s.Row;
        c.LoopCount = 0;
      }
      break;
    case 0x7:
      if (t.RowTick) c.TremWave = x;
      break;
    case 0x8:
      // 0x11000 is 17 << 12, so nibble 15 reaches exactly kPanMax.
      if (t.RowTick) c.Panning = x * 0x11000;
      break;
    case 0x9:
      // E90 counts as 1, which avoids a modulo by zero and restarts the note on every tick but the
      // row tick.
      if (!t.RowTick && s.Tick % (x > 1 ? x : 1) == 0) Retrigger(s, c);
      break;
    case 0xA:
    case 0xB:
      if (t.RowTick) {
        Remember(s, c.FineVolMem, x, x);
        c.Volume += ((c.EffectCode & 15) == 0xA ? c.FineVolMem : -c.FineVolMem) * 4096;
      }
      break;
    case 0xC:
      // Not limited to the row tick: the cut comes when the tick counter equals x, and EC0 cuts at
      // tick 0.
      if (s.Tick == x) c.Volume = 0;
      break;
    case 0xE:
      if (t.RowTick) s.PatternDelay = x;
      break;
    default:
      break;
  }
}

void XEffect(ModSong& s, ModChannel& c, const ModTickState& t) {
  const int32_t x = c.Param & 15;
  switch (c.EffectCode & 15) {
    case 0x1:
    case 0x2:
      if (t.RowTick) {
        // Kept without the factor 4 of E1x and E2x, so one unit here is a quarter of theirs. A
        // zero nibble recalls the memory in both formats.
        if (x != 0) c.XFinePortaMem = x;
        c.Pitch += ((c.EffectCode & 15) == 1 ? -c.XFinePortaMem : c.XFinePortaMem) * 4096;
      }
      break;
    case 0x5:
      c.PanbWave = x;
      break;
    case 0x6:
      if (t.RowTick) s.ExtraTicks = x;
      break;
    case 0x9:
      if (x == 0) {
        c.Surround = 0;
      } else if (x == 1) {
        // Half of kPanMax, the exact centre. X90 ends surround but leaves the panning there.
        c.Panning = 0x7F800;
        c.Surround = 1;
      }
      break;
    case 0xA:
      // Only stored; it takes effect at the next SampleOffset.
      c.OffsetHigh = x;
      break;
    default:
      break;
  }
}

}  // namespace

// MakeWaves is constexpr, so the table is constant-initialised and usable even from other static
// initialisers.
const std::array<std::array<int8_t, 64>, 7> kModWave = MakeWaves();

// Type 4 returns fresh noise from -256 to 255, wider than the table's -127 to 127. Unknown types
// fall back on the negative sine.
int32_t ModAutoVibValue(int32_t type, int32_t index) {
  static constexpr int8_t kTypeWave[4] = {1, 5, 3, 2};
  if (type == 4) return (std::rand() & 0x1FF) - 256;
  const int32_t wave = (type >= 0 && type < 4) ? kTypeWave[type] : 1;
  return kModWave[wave][index & 63];
}

void ModVolumeColumn(ModChannel& c, ModTickState& t) {
  const int32_t col = c.VolColumn;
  const int32_t cmd = col >> 4;
  int32_t x = col & 15;
  // 6x-Bx, Dx and Ex fall back on the column's nibble memory
  const bool usesMemory = (cmd >= 6 && cmd <= 0xB) || cmd == 0xD || cmd == 0xE;
  // One nibble memory serves all these commands: 0x63 followed by 0x70 slides up by 3. Later ticks
  // see the raw nibble, which is harmless because x is read only on the row tick.
  if (usesMemory && t.RowTick) {
    if (x != 0) {
      c.VolColMem = x;
    } else {
      x = c.VolColMem;
    }
  }
  switch (cmd) {
    case 1: case 2: case 3: case 4: case 5:
      // 0x10 to 0x50 mean volume 0 to 64; 0x51 to 0x5F exceed it and are clamped at the end.
      if (t.RowTick) c.Volume = (col - 0x10) << 12;
      break;
    case 6:
    case 7:
      // Shared with the Axy memory, so a slide here also changes what a later A00 in an XM
      // continues.
      if (t.RowTick) c.VolSlideMem = cmd == 6 ? -x : x;
      c.Volume += t.M * c.VolSlideMem;
      break;
    case 8:
    case 9:
      if (t.RowTick) {
        c.FineVolMem = cmd == 8 ? -x : x;
        c.Volume += c.FineVolMem * 4096;
      }
      break;
    case 0xA:
      if (t.RowTick) c.VibSpeed = x;
      t.Vibrato = true;
      break;
    case 0xB:
      if (t.RowTick) c.VibDepth = x;
      t.Vibrato = true;
      break;
    case 0xC:
      if (t.RowTick) c.Panning = x * 0x11000;
      break;
    case 0xD:
    case 0xE:
      if (t.RowTick) c.PanSlideMem = cmd == 0xD ? -4 * x : 4 * x;
      c.Panning += t.M * c.PanSlideMem;
      break;
    case 0xF:
      // Equals effect 3 with x as its upper nibble: x x 16 x 4.
      if (t.RowTick && x != 0) c.TonePortaSpeed = x * 64;
      TonePortamento(c, t.M);
      break;
    default:
      break;
  }
  c.Volume = Clamp(c.Volume, 0, kVolMax);
  c.Panning = Clamp(c.Panning, 0, kPanMax);
}

void ModEffect(ModWork& w, ModChannel& c, ModTickState& t) {
  ModSong& s = w.Song;
  const int32_t p = c.Param;
  const int32_t x = p >> 4, y = p & 15;
  if ((c.EffectCode & ~15) == kModFxE) {
    ExtendedEffect(w, c, t);
  } else if ((c.EffectCode & ~15) == kModFxX) {
    XEffect(s, c, t);
  } else {
    switch (c.EffectCode >> 4) {
      case 0x0:
        // Effect 0 with parameter 0 is an empty cell, not an arpeggio.
        if (p == 0) break;
        if (t.RowTick) {
          c.ArpPitch1 = ModPeriod(&s, c.FxNote + y, c.Finetune);
          c.ArpPitch2 = ModPeriod(&s, c.FxNote + x, c.Finetune);
          c.ArpStep = 0;
        }
        t.Arpeggio = true;
        break;
      case 0x1:
      case 0x2:
        if (t.RowTick) Remember(s, c.PortaMem, p, p * 4);
        c.Pitch += (c.EffectCode >> 4 == 1 ? -t.M : t.M) * c.PortaMem;
        break;
      case 0x3:
        if (t.RowTick && p != 0) c.TonePortaSpeed = p * 4;
        TonePortamento(c, t.M);
        break;
      case 0x4:
        if (t.RowTick) {
          if (y != 0) c.VibDepth = y;
          if (x != 0) c.VibSpeed = x;
        }
        t.Vibrato = true;
        break;
      case 0x5:
        // The parameter belongs to the volume slide alone; the portamento runs on its stored
        // speed.
        TonePortamento(c, t.M);
        VolumeSlide(s, c, t);
        break;
      case 0x6:
        t.Vibrato = true;
        VolumeSlide(s, c, t);
        break;
      case 0x7:
        if (t.RowTick) {
          if (y != 0) c.TremDepth = y;
          if (x != 0) c.TremSpeed = x;
        }
        t.Tremolo = true;
        break;
      case 0x8:
        if (!t.RowTick) break;
        c.Surround = 0;
        if (s.XmFlag) {
          c.Panning = p << 12;
        } else if (p == 0xA4) {
          c.Panning = 0x7F800;
          c.Surround = 1;
        } else if (p <= 0x80) {
          // 0x80 x 8160 is exactly kPanMax. Other MOD values above 0x80, apart from 0xA4, keep the
          // panning but have already ended surround.
          c.Panning = p * 8160;
        }
        break;
      case 0x9:
        // SampleOffset reads the sample's length and loop, so a channel without a sample must not
        // reach it.
        if (t.RowTick && t.Triggered && c.Sample) SampleOffset(c);
        break;
      case 0xA:
        VolumeSlide(s, c, t);
        break;
      case 0xB:
        // Once LoopsLeft is 0 a jump to an earlier order is ignored; jumps to the current or a
        // later order are still taken.
        if (t.RowTick && (s.LoopsLeft != 0 || p >= s.OrderPos)) {
          if (p <= s.OrderPos) s.BackwardSeen = s.BackwardFlag = 1;
          s.JumpTarget = p;
        }
        if (s.LoopStartOrder == -1) s.LoopStartOrder = p;
        break;
      case 0xC:
        if (t.RowTick) c.Volume = p << 12;
        break;
      case 0xD:
        if (t.RowTick) {
          // The parameter is read as decimal digits: 0x32 is row 32. If Bxx and Dxx share a row,
          // the one handled last sets JumpTarget, while BreakRow survives a later Bxx.
          s.BreakRow = 10 * x + y;
          s.JumpTarget = s.OrderPos + 1;
        }
        break;
      case 0xF:
        if (t.RowTick && p != 0) {
          // Parameter 32 is a speed in MOD but a tempo in XM. Zero is skipped because the slide
          // factor divides by the speed.
          if (p < (s.XmFlag ? 32 : 33)) {
            s.Speed = p;
          } else {
            s.Bpm = p;
          }
        }
        break;
      case 16:  // G
        if (t.RowTick) s.GlobalVolume = p << 12;
        break;
      case 17:  // H
        if (t.RowTick && p != 0) s.GlobalVolSlideMem = x != 0 ? x : -y;
        s.GlobalVolume += t.M * s.GlobalVolSlideMem;
        break;
      case 20:  // K
        if (t.RowTick) c.KeyOff = 1;
        break;
      case 21:  // L
        if (t.RowTick) c.VolEnvPos = c.PanEnvPos = p;
        break;
      case 25:  // P
        // Here the lower nibble wins, unlike Axy: P35 moves left by 20 units. The volume column's
        // D and E share this memory.
        if (t.RowTick && p != 0) c.PanSlideMem = y != 0 ? -4 * y : 4 * x;
        c.Panning += t.M * c.PanSlideMem;
        break;
      case 27:  // R
        if (t.RowTick) {
          if (y != 0) c.RetrigInterval = y;
          if (x != 0) c.RetrigMode = x;
        }
        MultiRetrigger(c);
        break;
      case 29:  // T
        if (t.RowTick && p != 0) {
          c.TremorOn = x + 1;
          c.TremorOff = y + 1;
          c.TremorCount = 0;
        }
        Tremor(c, t);
        break;
      case 34:  // Y
        if (t.RowTick) {
          if (y != 0) c.PanbDepth = y;
          if (x != 0) c.PanbSpeed = x;
        }
        t.Panbrello = true;
        break;
      default:
        break;
    }
  }
  // Slides above may overshoot within a tick; these limits restore the ranges before ModEffect
  // returns, for E and X effects too.
  c.Volume = Clamp(c.Volume, 0, kVolMax);
  c.Panning = Clamp(c.Panning, 0, kPanMax);
  s.GlobalVolume = Clamp(s.GlobalVolume, 0, kVolMax);
  // also for a channel without a sample, whose update does not limit it, so that a slide held
  // for long cannot run the pitch out of range
  c.Pitch = Clamp(c.Pitch, c.PitchLow, c.PitchHigh);
}
