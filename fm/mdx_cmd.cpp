// MDX command set: every command byte E0-FF with its arguments, the E0, E6, E7 and EC families,
// the register command FE with its pseudo-registers, repeats, sync, the voice command and the
// track-end rule with its loop counting. Arguments are read through the bounds-checked cursor; a
// command whose arguments run past the image has no effect and ends its track.
#include <cmath>
#include <cstring>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/mdx.h"

namespace {

constexpr int kExplicitEntries = 2048;  // explicit-pitch table: {signed code, fraction} pairs
// Works out to 4092 (4094 rounded down to a multiple of 4), so a lookup at offset / 2 goes no
// further than entry 2046.
constexpr uint32_t kExplicitLastOffset = (kExplicitEntries - 1) * 2 & ~3u;
// 0x7EFC is code 126 (octave 7, note code 14) with fraction 252, the top of the key-code layout.
constexpr int32_t kExplicitCodeMax = 0x7EFC;

// The two bytes are taken in separate statements because C++ does not fix the order in which the
// operands of | are evaluated. Past the image the result is built from zeros, so callers test Bad
// before they use it.
int16_t Be16s(MdxCur* c) {
  const uint8_t hi = MdxCurU8(c);
  const uint8_t lo = MdxCurU8(c);
  return static_cast<int16_t>(hi << 8 | lo);
}
uint16_t Le16(MdxCur* c) {
  const uint8_t lo = MdxCurU8(c);
  const uint8_t hi = MdxCurU8(c);
  return static_cast<uint16_t>(hi << 8 | lo);
}

// The operands of the operator-TL and modulator LFO commands: a wave byte, then (for a wave below
// 0x80) the period and the step, little-endian.
struct LfoArgs {
  uint8_t Wave;
  uint16_t Period;
  int16_t Step;
};
// A wave byte of 0x80 or more carries no operands, and the hook then gets period 0 and step 0.
// Reading operands for it would eat the commands that follow.
LfoArgs ReadLfoArgs(MdxCur* c) {
  LfoArgs a{MdxCurU8(c), 0, 0};
  if (a.Wave < 0x80) {
    a.Period = Le16(c);
    a.Step = static_cast<int16_t>(Le16(c));
  }
  return a;
}
// Stops as soon as the cursor goes bad, so even a request for 65536 bytes ends at the end of the
// image.
void Skip(MdxCur* c, uint32_t n) {
  for (uint32_t i = 0; i < n && !c->Bad; i++) MdxCurU8(c);
}
// Leaves the cursor where it is: E6 must see its next byte before it knows which dialect reads it,
// and F1 before it knows whether it is an end or a jump.
uint8_t Peek(MdxCur* c) {
  uint8_t b = 0;
  if (!MdxByteAt(c->Pos, &b)) c->Bad = true;
  return b;
}
bool Extended() { return MdxFlags & kMdxXExtended; }
bool StackMode() { return MdxRepeatMode != 0; }
// Guards the repeat counters that are written into the image. A position that wrapped below zero
// is a huge unsigned number and fails here too.
bool InImage(uint32_t pos) { return pos < MdxSongInfo.Length; }
bool IsFm(const MdxTrack* t) { return t->Kind == MdxTrackFm; }
// Sums that a song can repeat without bound wrap around instead of overflowing.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Code and fraction of a frequency number: 16 codes per octave in key-code layout
// (octave x 16 + note code), the fraction in 1/256 of a code; entry 1024 lies at code 6 and 7/64
// of a semitone.
struct ExplicitEntry {
  int8_t Code;
  uint8_t Frac;
};
// Filled on the first call. Entry 0 is set by hand because log2(0) is minus infinity. Entry 1024
// gives 5 + 7/64 semitones, so units = 327, note 5, octave 0, code 6, fraction 7 * 4 = 28. Entry
// 512 gives units = -441, note -7, octave -1, position 5, code -16 + 6 = -10, with the same
// fraction 28.
const ExplicitEntry* ExplicitTable() {
  static ExplicitEntry table[kExplicitEntries];
  static bool built = false;
  if (!built) {
    static constexpr uint8_t kKeyCode[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
    table[0] = {-64, 0};
    for (int f = 1; f < kExplicitEntries; f++) {
      const double semis = 12.0 * std::log2(f / 1024.0) + 5.0 + 7.0 / 64.0;
      const int32_t units = static_cast<int32_t>(std::floor(semis * 64.0));
      const int32_t note = units >> 6;  // floor division by 64
      // Plain division would round a negative note toward zero; this form rounds the octave down,
      // so inOct stays within 0-11 and can index kKeyCode.
      const int32_t oct = note >= 0 ? note / 12 : -((11 - note) / 12);
      const int32_t inOct = note - oct * 12;
      table[f] = {static_cast<int8_t>(oct * 16 + kKeyCode[inOct]), static_cast<uint8_t>((units & 63) * 4)};
    }
    built = true;
  }
  return table;
}

// Takes both volume forms: below 0x80 a step looked up in the volume table, from 0x80 on an
// attenuation in the low seven bits, so 0x85 means attenuation 5. Atten must be set before
// MdxVolumeApply runs.
void VolumeSet(MdxTrack* t, int32_t v) {
  t->Volume = v;
  t->Atten = v < 0x80 ? kMdxVolumeTable[v & 15] : (v & 0x7F);
  MdxVolumeApply(t);
}

// The head's loop counter counts the passes of the song. Pass 1 ends with the loop track's jump at
// the loop tick (the jump that found every track at F1 in the pre-scan) and each later jump of the
// loop track ends one more; the loop track's counter holds the passes it has ended. Jumps of other
// tracks do not count: a track with a shorter loop would run the count ahead of the passes.
void LoopPassEnded(MdxWork* w, MdxTrack& lt) {
  // The counter is one byte and stays at 255 instead of wrapping to 0. The head's count is only
  // ever raised here.
  if (lt.LoopCounter < 255) lt.LoopCounter++;
  if (lt.LoopCounter > w->Head.LoopsLeft) w->Head.LoopsLeft = lt.LoopCounter;
}

bool LoopTrackValid(const MdxSong& s) { return s.LoopTrack >= 0 && s.LoopTrack < kMdxTracks; }

// First arrival of a track at F1 (or another end): counts it and extends the grace time. When this
// arrival completes the count of 32, the loop counting starts; pass 1 has already ended when the
// loop tick is behind us, or is this tick and the loop track's jump came first (or is this one).
// Otherwise the loop track's next jump ends it.
void F1Reached(MdxTrack* t) {
  MdxWork* w = MdxW();
  MdxSong& s = MdxSongInfo;
  if (!(t->EndState & 1)) {
    t->EndState |= 1;
    w->F1Count++;
    const int32_t rt = MdxReleaseTime(t);
    // -1 stands for an endless release and sticks: once one track reports it, later tracks cannot
    // shorten the grace time. Otherwise the longest release wins.
    if (rt == -1 || w->GraceMs == -1) {
      w->GraceMs = -1;
    } else if (rt > w->GraceMs) {
      w->GraceMs = rt;
    }
    if (w->F1Count == kMdxTracks && LoopTrackValid(s)) {
      MdxTrack& lt = w->Track[s.LoopTrack];
      lt.LoopCounter = 0;
      const uint32_t tick = w->Head.TickCount;
      // Example with loop track 3, where the last arrival falls exactly on the loop tick: if track
      // 5 arrives last, track 3 has already jumped and pass 1 is counted here. If track 2 arrives
      // last, track 3's own jump is still to come and F1Loop counts it.
      if (tick > s.LoopTick || (tick == s.LoopTick && s.LoopTrack <= t->Index)) LoopPassEnded(w, lt);
    }
    return;
  }
}

// Later F1 jumps of the loop track, once every track has reached F1, end a pass each from the loop
// tick on (127 ticks early are allowed).
void F1Loop(MdxTrack* t) {
  MdxWork* w = MdxW();
  const MdxSong& s = MdxSongInfo;
  if (w->F1Count < kMdxTracks || !LoopTrackValid(s) || t->Index != s.LoopTrack) return;
  // The 127 is added on the left because LoopTick - 127 would wrap for a short loop. With a loop
  // tick of 1000, jumps count from tick 873 on.
  if (w->Head.TickCount + 127 < s.LoopTick) return;
  LoopPassEnded(w, *t);
}

// kMdxEnded is only a request: MdxCommand answers it by calling MdxTrackEnd, which needs the
// position of the command byte. When the arguments run out, the return is kMdxGoOn and the bad
// cursor carries the failure.
MdxCmdResult CmdE0(MdxTrack* t, MdxCur* c) {
  t->Flags |= kMdxE0Seen;
  const uint8_t sub = MdxCurU8(c);
  if (c->Bad) return kMdxGoOn;
  MdxWork* w = MdxW();
  switch (sub) {
    case 0x00: {
      const LfoArgs a = ReadLfoArgs(c);
      if (!c->Bad) MdxLfo.OpTlCmd(t, a.Wave, a.Period, a.Step);
      return kMdxGoOn;
    }
    case 0x01: {
      const uint8_t m = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      t->OpLfo.Mask = m & 15;
      t->OpLfo.Changed = 1;
      return kMdxGoOn;
    }
    case 0x02: {
      const uint8_t o = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      t->OpLfo.TlOffset = static_cast<int8_t>(o);
      t->OpLfo.Changed = 1;
      return kMdxGoOn;
    }
    case 0x03:
    case 0x04:
    case 0x05: {
      const uint8_t d = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      if (sub == 0x03) t->PitchLfo.DelaySet = d;
      if (sub == 0x04) t->AmpLfo.DelaySet = d;
      if (sub == 0x05) t->OpLfo.DelaySet = d;
      return kMdxGoOn;
    }
    case 0x06: {
      const uint8_t o = MdxCurU8(c);
      if (!c->Bad) t->VolOffset = static_cast<int8_t>(o);
      return kMdxGoOn;
    }
    case 0x07: {
      const uint8_t a = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      // The fade position is capped at 127 steps of 2048, while the TL offset takes the whole
      // byte: an argument of 0x90 gives 260096 for the one and adds 144 to the other.
      w->Head.FadeAcc = static_cast<int64_t>(a < 0x80 ? a : 0x7F) * 2048;
      MasterTlOffset = FadeCmdOffset + a;
      return kMdxGoOn;
    }
    case 0x08: {
      const uint8_t h = MdxCurU8(c);
      // Channel is added to register bases such as 0x38, so it has to stay within the eight OPM
      // channels.
      if (!c->Bad) t->Channel = h & 7;
      return kMdxGoOn;
    }
    case 0x09: case 0x0C: case 0x0D: case 0x10: case 0x13: case 0x14:
    case 0x19: case 0x1A: case 0x1B: case 0x1C:
      // These sub-commands do nothing, but their exact argument lengths matter: one byte too many
      // or too few and the rest of the track would be read out of step.
      Skip(c, 1);
      return kMdxGoOn;
    case 0x0A: case 0x0B: case 0x11: case 0x12: case 0xFF:
      return kMdxGoOn;
    case 0x0E: {
      const uint8_t n = MdxCurU8(c);
      // A count of 0 means 65536 bytes.
      Skip(c, n ? n : 65536);
      return kMdxGoOn;
    }
    case 0x0F:
      Skip(c, 2);
      return kMdxGoOn;
    case 0x15: case 0x16:
      Skip(c, 3);
      return kMdxGoOn;
    case 0x17: case 0x18:
      Skip(c, 4);
      return kMdxGoOn;
    default:
      break;
  }
  if (sub < 0x80) return kMdxEnded;  // 1D-7F
  // 80-FE: every track is keyed off and sent to the end program.
  for (int j = 0; j < kMdxTracks; j++) {
    MdxKeyOffNow(&w->Track[j]);
    // Tracks without a position keep that state. The running track reads through c, not through
    // its Cursor entry, so c is redirected as well after the loop.
    if (w->Cursor[j] != kMdxNoPos) w->Cursor[j] = kMdxEndPos;
  }
  c->Pos = kMdxEndPos;
  return kMdxStop;
}

// The same byte has two readings. 80 or 81 selects dialect A; another value drops dialect A if the
// track has already shown dialect B. Under A the peeked byte is then read as the wave of a
// modulator LFO, otherwise as a sub-command. So after E1, E6 02 sets up wave 2, but once an E7 has
// been seen it sets the key shift.
MdxCmdResult CmdE6(MdxTrack* t, MdxCur* c) {
  const uint8_t next = Peek(c);
  if (c->Bad) return kMdxGoOn;
  if (next == 0x80 || next == 0x81) {
    t->Flags |= kMdxDialectA;
  } else if (t->Flags & kMdxDialectB) {
    t->Flags &= ~kMdxDialectA;
  }
  if (t->Flags & kMdxDialectA) {
    const LfoArgs a = ReadLfoArgs(c);
    if (!c->Bad) MdxLfo.ModCmd(t, a.Wave, a.Period, a.Step);
    return kMdxGoOn;
  }
  const uint8_t s = MdxCurU8(c);
  if (c->Bad) return kMdxGoOn;
  t->Flags |= kMdxDialectB;
  switch (s & 7) {
    case 1: {
      const int16_t v = Be16s(c);
      if (!c->Bad) t->Detune = WrapAdd(t->Detune, v);
      return kMdxGoOn;
    }
    case 2:
    case 3: {
      const int8_t v = static_cast<int8_t>(MdxCurU8(c));
      if (c->Bad) return kMdxGoOn;
      // Sub-command 2 replaces the shift and 3 adds to it. The signed byte is scaled by 64 into
      // pitch units: FE gives -128.
      t->KeyShift = (s & 7) == 2 ? v * 64 : WrapAdd(t->KeyShift, v * 64);
      return kMdxGoOn;
    }
    case 4:
    case 5:
      Skip(c, 1);
      return kMdxGoOn;
    case 6: {
      const uint8_t b = MdxCurU8(c);
      if (!c->Bad && b == 0) MdxW()->Head.FadeRate = 0;
      return kMdxGoOn;
    }
    default:
      return kMdxEnded;  // 0 and 7
  }
}

MdxCmdResult CmdE7(MdxTrack* t, MdxCur* c) {
  const uint8_t s = MdxCurU8(c);
  if (c->Bad) return kMdxGoOn;
  t->Flags |= kMdxDialectB;
  switch (s & 7) {
    case 1: {
      const uint8_t m = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      // The rate runs from 256 for argument 0 down to 1 for 255. It cannot become 0, the value E6
      // 06 00 stores.
      MdxW()->Head.FadeRate = 256 - m;
      MdxSongFade = 1;
      return kMdxGoOn;
    }
    case 2:
      Skip(c, 6);
      return kMdxGoOn;
    case 3: {
      const uint8_t m = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      t->Flags = m ? (t->Flags | kMdxHold) : (t->Flags & ~kMdxHold);
      return kMdxGoOn;
    }
    case 5: {
      const uint8_t m = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      // The argument is the length minus one, kept to a byte: 0 gives 1 tick, while 0xFF wraps to
      // 0. Gate and length are equal, and the key-on is done here because this command takes the
      // place of a note.
      t->Remain = t->Length = t->GateCount = (m + 1) & 0xFF;
      MdxKeyOn(t);
      return kMdxStop;
    }
    case 6:
      Skip(c, 1);
      t->Flags |= kMdxE706Seen;
      return kMdxGoOn;
    default:
      return kMdxEnded;  // 0, 4, 7
  }
}

// Splits on the first byte: from 0x80 on it switches the pitch LFO, below 8 it sets the LFO up,
// and the rest are extensions that need /X 0x20. Without that option their four bytes are skipped,
// the same length as an LFO set-up.
MdxCmdResult CmdEC(MdxTrack* t, MdxCur* c) {
  const uint8_t b = MdxCurU8(c);
  if (c->Bad) return kMdxGoOn;
  if (b >= 0x80) {
    if (b & 1) {
      MdxLfo.PitchCmd(t, b, 0, 0);
    } else {
      t->PitchLfo.On = 0;
      // Clearing the value alone would leave the last LFO offset sounding, so the pitch is also
      // marked to be written again.
      t->PitchLfo.Value = 0;
      t->Flags |= kMdxPitchPending;
    }
    return kMdxGoOn;
  }
  if (b < 8) {
    const uint16_t period = static_cast<uint16_t>(Be16s(c));
    const int16_t amp = Be16s(c);
    if (!c->Bad) MdxLfo.PitchCmd(t, b, period, amp);
    return kMdxGoOn;
  }
  if (!Extended()) {
    Skip(c, 4);
    return kMdxGoOn;
  }
  MdxWork* w = MdxW();
  if (b == 0x10) {
    const uint8_t m = MdxCurU8(c);
    const uint16_t v = static_cast<uint16_t>(Be16s(c));
    if (c->Bad) return kMdxGoOn;
    t->Flags |= kMdxDialectB;
    if (m == 0) {
      // The scale sits in the work record and so applies to the explicit pitches of all tracks.
      // This form has a fourth, unused argument byte, skipped below; the note form instead hands
      // the cursor to MdxNote right after the third.
      w->ExplicitScale = v;
      Skip(c, 1);
      return kMdxGoOn;
    }
    t->ExplicitWord = v;
    const int32_t pitch = MdxExplicitPitch(t);
    int32_t note = pitch / 64;
    if (note > 95) note = 95;
    t->ExplicitFrac = pitch & 63;
    t->Flags |= kMdxExplicit;
    return MdxNote(t, c, note, true);
  }
  uint8_t a[4];
  for (auto& x : a) x = MdxCurU8(c);
  if (c->Bad) return kMdxGoOn;
  t->Flags |= kMdxDialectB;
  if (b == 0x11) {
    t->PitchLfo.On = 0;
    t->SampleNote = 1;
    // If the bank holds the sample, the third argument becomes the length and reading stops as it
    // does for a note. If not, the mode is taken back and the command uses no time.
    if (MdxPcm.BankHasSample(a[0], a[1])) {
      t->Length = t->GateCount = t->Remain = a[2];
      return kMdxStop;
    }
    t->SampleNote = 0;
    return kMdxGoOn;
  }
  if (b == 0x12) {
    t->PitchLfo.On = 0;
    t->AmpLfo.Routine = MdxWaveNull;
    return kMdxGoOn;
  }
  MdxLfo.PdxWaveCmd(t, b & 1, a);
  return kMdxGoOn;
}

// A register write may address a channel other than the track's own, so TL and pan changes are
// recorded in the track of the addressed channel, not in t.
MdxCmdResult CmdFE(MdxTrack* t, MdxCur* c) {
  const uint8_t r = MdxCurU8(c);
  const uint8_t d = MdxCurU8(c);
  if (c->Bad) return kMdxGoOn;
  MdxWork* w = MdxW();
  const bool live = LiveFlag & 1;
  if (r >= 0x60 && r <= 0x7F) {  // TL
    // The index is operator x 8 + channel: register 0x6B gives 11, operator 1 of channel 3. TlBase
    // keeps the value as the song wrote it, while the chip gets the adjusted one, so the
    // adjustment can be worked out anew later.
    const int idx = r - 0x60;
    w->TlBase[idx] = d & 0x7F;
    MdxOpmWrite(r, MdxTlAdjust(r, d & 0x7F));
    w->Track[idx & 7].Flags |= kMdxTlRewritten;
  } else if (r == 0x10 || r == 0x11) {
    if (!(MdxFlags & kMdxXTimerA)) return kMdxGoOn;
    if (r == 0x10) {
      w->OpmMirror[0x10] = d;
    } else {
      w->OpmMirror[0x11] = d & 3;
    }
    // Timer A is a 10-bit value split over two registers, and one command brings only one part, so
    // the other comes from the mirror. 0x80 in register 0x10 and 3 in 0x11 make 515.
    const uint16_t value = static_cast<uint16_t>(w->OpmMirror[0x10] * 4 + w->OpmMirror[0x11]);
    const uint32_t p = MdxTimerPeriod(value, 64, 1024, CymClockT);
    // The tick period is kept at 1 or more.
    w->Head.TickPeriod = p ? p : 1;
    w->TimerA = 1;
    MdxOut.LogWrite(r, d);
  } else if (r == 0x12) {
    MdxSetTempo(d);
    w->TimerA = 0;
    MdxOut.LogWrite(0x12, d);
  } else if (r >= 0x20 && r <= 0x27) {
    const int ch = r - 0x20;
    if (live && !ChannelMuteFlags[ch]) {
      MdxOpmWrite(r, d);
    } else {
      // While the player is not live or the channel is muted, only the mirror takes the value, so
      // the state is kept without sounding.
      w->OpmMirror[r] = d;
    }
    w->Track[ch].RlFbCon = d;
    w->Track[ch].Flags |= kMdxPanChanged;
  } else if (r == 0x08) {
    const int ch = d & 7;
    // Carrier levels go out before the key write, so that the note starts at the right level. The
    // connection comes from the low three bits of the channel's mirrored 0x20 register.
    MdxCarrierTlApply(w->OpmMirror[0x20 + ch] & 7, ch);
    if (live && !ChannelMuteFlags[ch]) {
      MdxOpmWrite(r, d);
    } else {
      w->OpmMirror[r] = d;
    }
  } else if (r <= 0x07 && Extended() && r >= 2) {
    t->Flags |= kMdxDialectB;
    switch (r) {
      case 2:
      case 3:
        MdxLfo.PdxWaveReg(t, r, d);
        break;
      case 4:
        t->SpeedStep = d;
        break;
      case 5:
        // Below 0x80 the bits are switched on, above it they are switched off: 04 sets the
        // cut-at-gate option and 84 clears it. Exactly 0x80 changes nothing.
        if (d < 0x80) t->Options |= d;
        if (d > 0x80) t->Options &= static_cast<uint8_t>(~d);
        break;
      case 6:
        if (IsFm(t)) t->PortaMode = d;
        break;
      default:  // 7
        if (IsFm(t)) {
          t->DepthRate = t->DepthCount = d;
          t->DepthPos = 0;
          // Register 0x38 + channel holds the hardware LFO sensitivities; zero makes the depth
          // envelope start from no modulation.
          MdxOpmWrite(0x38 + t->Channel, 0);
        }
        break;
    }
  } else {
    MdxOpmWrite(r, d);
  }
  return kMdxGoOn;
}

MdxCmdResult CmdFD(MdxTrack* t, MdxCur* c) {
  const uint8_t n = MdxCurU8(c);
  if (c->Bad) return kMdxGoOn;
  if (t->Kind == MdxTrackPcm) {
    t->VoiceReq = n;
    return kMdxGoOn;
  }
  if (!IsFm(t)) return kMdxGoOn;
  const MdxSong& s = MdxSongInfo;
  if (s.VoiceTable < 0) {
    t->VoiceReq = -2;
    t->VoiceParams = kMdxDefaultVoice;
  } else {
    // Cleared before the search, so an unknown voice number leaves the track without a voice and
    // returns below without marking a write. With duplicate numbers the first record wins.
    t->VoiceReq = -1;
    t->VoiceParams = nullptr;
    for (int32_t i = 0; i < s.VoiceCount; i++) {
      const uint8_t* v = s.Image + s.VoiceTable + i * kMdxVoiceSize;
      if (v[0] == n) {
        t->VoiceReq = n;
        // Points into the song image, not at a copy, so the image must stay in place as long as
        // the track uses the voice.
        t->VoiceParams = v + 1;
        break;
      }
    }
    if (t->VoiceReq == -1) return kMdxGoOn;
  }
  t->Flags |= kMdxVoicePending;
  t->VoiceChanged = 1;
  // The voice is written at once only with the FE 05 option or in a QVK song; otherwise it stays
  // pending.
  if ((t->Options & kMdxOptVoiceAtFd) || (SongFlags & kSongFlagQvk)) MdxVoiceApply(t);
  return kMdxGoOn;
}

// The byte after F1 decides: 0 is the end of the track, anything else is the high byte of a signed
// jump offset.
MdxCmdResult CmdF1(MdxTrack* t, MdxCur* c, uint32_t cmdPos) {
  const uint32_t opPos = c->Pos;
  const uint8_t first = Peek(c);
  if (c->Bad) return kMdxGoOn;
  const MdxSong& s = MdxSongInfo;
  if (first == 0) {
    const bool marked = s.PrescanMark[t->Index & 31] && InImage(opPos) && opPos >= 3;
    if (!marked) return MdxTrackEnd(t, c, cmdPos, true);
    // Endless repeat before the end: jump back with the F5 operand 3 bytes before.
    F1Reached(t);
    // The bytes before the end are F5 hi lo F1 00, with opPos on the 00. For opPos 0x203 the
    // operand is read at 0x200 and leaves the cursor at 0x202; an offset of -0x80 then leads to
    // 0x182, just where F5 itself would jump.
    MdxCur f5{opPos - 3, false};
    const int16_t v = Be16s(&f5);
    if (f5.Bad) return kMdxGoOn;
    c->Pos = f5.Pos + static_cast<uint32_t>(static_cast<int32_t>(v));
    return kMdxGoOn;
  }
  const int16_t v = Be16s(c);
  if (c->Bad) return kMdxGoOn;
  // Must be taken before F1Reached, which sets the bit. Otherwise a first arrival would also go
  // through F1Loop and could count the same pass twice.
  const bool first_time = !(t->EndState & 1);
  F1Reached(t);
  if (!first_time) F1Loop(t);
  // The offset counts from the byte after the operand, and unsigned addition makes negative
  // offsets work. A target outside the image is caught by the next read.
  c->Pos += static_cast<uint32_t>(static_cast<int32_t>(v));
  return kMdxGoOn;
}

// F6 opens a repeat, F5 closes it and F4 leaves it on the last pass. The counter lives either in
// the song image, in the second byte after F6, or on the track's stack when MdxRepeatMode is set.
// F5 finds the image counter one byte before its jump target: with F6 at 0x100 the counter is at
// 0x102 and the body starts at 0x103.
MdxCmdResult CmdRepeat(MdxTrack* t, MdxCur* c, uint8_t cmd) {
  uint8_t* img = MdxSongInfo.Image;
  if (cmd == 0xF6) {
    const uint32_t kPos = c->Pos + 1;
    const uint8_t n = MdxCurU8(c);
    MdxCurU8(c);
    if (c->Bad) return kMdxGoOn;
    if (InImage(kPos)) img[kPos] = n;
    if (StackMode()) {
      // The index wraps at 64 levels, so deeper nesting overwrites the oldest counters instead of
      // leaving the array.
      t->RepIndex = (t->RepIndex + 1) & (kMdxRepeatDepth - 1);
      t->RepCounters[t->RepIndex] = n;
    }
    return kMdxGoOn;
  }
  const int16_t v = Be16s(c);
  if (c->Bad) return kMdxGoOn;
  const uint32_t end = c->Pos;
  if (cmd == 0xF5) {
    const uint32_t target = end + static_cast<uint32_t>(static_cast<int32_t>(v));
    if (StackMode()) {
      // A count of 3 plays the body three times: 3 to 2 and 2 to 1 jump back, 1 to 0 falls through
      // and drops the level. A count of 0 wraps to 255 and gives 256 passes.
      if (--t->RepCounters[t->RepIndex] != 0) {
        c->Pos = target;
      } else {
        t->RepIndex = (t->RepIndex - 1) & (kMdxRepeatDepth - 1);
      }
      return kMdxGoOn;
    }
    const uint32_t k = target - 1;
    if (!InImage(k)) return kMdxGoOn;  // the counter must lie in the song
    // Unlike on the stack, a 0 in the image is not counted down, so this repeat never ends by
    // itself.
    if (img[k] == 0) {
      c->Pos = target;
    } else if (--img[k] != 0) {
      c->Pos = target;
    }
    return kMdxGoOn;
  }
  // F4: the operand leads to the matching F5's operand, whose offset leads to the counter.
  const uint32_t f5op = end + static_cast<uint32_t>(static_cast<int32_t>(v));
  if (StackMode()) {
    // A counter of 1 means the last pass. The level is dropped here because the jump lands after
    // the two operand bytes of F5, which therefore never runs to drop it.
    if (t->RepCounters[t->RepIndex] == 1) {
      uint8_t b0, b1;
      if (!MdxByteAt(f5op, &b0) || !MdxByteAt(f5op + 1, &b1)) return kMdxGoOn;
      t->RepCounters[t->RepIndex] = 0;
      t->RepIndex = (t->RepIndex - 1) & (kMdxRepeatDepth - 1);
      c->Pos = f5op + 2;
    }
    return kMdxGoOn;
  }
  MdxCur f5{f5op, false};
  const int16_t f5v = Be16s(&f5);
  if (f5.Bad) return kMdxGoOn;
  const uint32_t k = f5.Pos + static_cast<uint32_t>(static_cast<int32_t>(f5v)) - 1;
  if (!InImage(k)) return kMdxGoOn;
  if (img[k] == 1) {
    // Zero is what F5 would have left on falling through.
    img[k] = 0;
    c->Pos = f5.Pos;
  }
  return kMdxGoOn;
}

}  // namespace

// The word holds an octave in bits 11-13 and a frequency number in bits 0-10, which the shared
// scale turns into a table offset. With scale 0x8000, word 0x2400 has octave 4 and number 1024:
// offset 2048, entry 1024 (code 6, fraction 28), code 6 + 64 = 70, result 70 * 256 + 28 = 17948.
// Codes below 0 return 0, those from 128 on the maximum.
int32_t MdxExplicitPitch(MdxTrack* t) {
  const uint16_t wv = t->ExplicitWord;
  if (wv == 0) return 0;
  const uint32_t octave = (wv >> 11) & 7;
  const uint32_t scale = MdxW()->ExplicitScale;
  uint32_t offset = ((scale * (wv & 0x7FFu)) >> 14) & ~3u;
  if (offset > kExplicitLastOffset) offset = kExplicitLastOffset;  // the table's last entry
  const ExplicitEntry& e = ExplicitTable()[offset / 2];
  const int32_t code = e.Code + 16 * static_cast<int32_t>(octave);
  if (code < 0) return 0;
  if (code >= 128) return kExplicitCodeMax;
  return code * 256 + e.Frac;
}

MdxCmdResult MdxTrackEnd(MdxTrack* t, MdxCur* c, uint32_t cmdPos, bool) {
  MdxWork* w = MdxW();
  F1Reached(t);
  // In PCM8 mode PCM tracks are left to sound on and the others are keyed off at once. Without it,
  // only a key-off that is already due is carried out.
  if (w->Pcm8Mode) {
    if (t->Kind != MdxTrackPcm) MdxKeyOff(t);
  } else if (t->Flags & kMdxKeyOffDue) {
    MdxKeyOff(t);
    t->Flags &= ~kMdxKeyOffDue;
  }
  t->EndState |= 2;
  // The cursor goes back onto the ending command, so an ended track meets it again at its next
  // read. F1Reached counts the track once, but MdxEndedCount rises each time.
  c->Pos = cmdPos;
  MdxEndedCount++;
  return kMdxEnded;
}

MdxCmdResult MdxCommand(MdxTrack* t, MdxCur* c, uint8_t cmd) {
  // Taken first because the cursor is already past the command byte and the handlers move it
  // further.
  const uint32_t cmdPos = c->Pos - 1;
  MdxWork* w = MdxW();
  const bool fm = IsFm(t);
  switch (cmd) {
    case 0xE0: {
      const MdxCmdResult r = CmdE0(t, c);
      return r == kMdxEnded && !c->Bad ? MdxTrackEnd(t, c, cmdPos, false) : r;
    }
    case 0xE1: {
      t->Flags |= kMdxDialectA;
      if (!fm) {
        Skip(c, 2);
        return kMdxGoOn;
      }
      const uint8_t b = MdxCurU8(c);
      if (b < 0x80) Skip(c, 2);
      if (c->Bad) return kMdxGoOn;
      t->AutoPorta = b < 0x80;
      if (b < 0x80) t->AutoPortaShort = b;
      return kMdxGoOn;
    }
    case 0xE2:
      return MdxTrackEnd(t, c, cmdPos, false);
    case 0xE3: {
      const uint8_t b = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      t->Flags |= kMdxDialectA;
      t->E3Hold = b;
      return kMdxGoOn;
    }
    case 0xE4: {
      const uint8_t b = MdxCurU8(c);
      uint16_t words[4] = {};
      // The words go into locals first, so a command cut short by the image end leaves the
      // envelope as it was.
      if (b < 0x80) {
        for (auto& x : words) x = Le16(c);
      }
      if (c->Bad) return kMdxGoOn;
      t->Flags |= kMdxDialectA;
      if (b < 0x80) {
        std::memcpy(t->E4Words, words, sizeof words);
        // The envelope's phase step is 65536 / (2 x first word); a first word of 0 leaves it off.
        t->E4On = words[0] != 0;
        // A first word of 100 gives 65536 / 200 = 327.
        t->E4PhaseStep = words[0] ? 65536 / (2 * words[0]) : 0;
      } else {
        t->E4On = (b & 1) && t->E4PhaseStep != 0;
      }
      return kMdxGoOn;
    }
    case 0xE5: {
      const uint8_t first = MdxCurU8(c);
      uint16_t word = 0;
      if (first < 0x80) {
        word = static_cast<uint16_t>(MdxCurU8(c) << 8 | first);
        Skip(c, 3);
      }
      if (c->Bad) return kMdxGoOn;
      t->Flags |= kMdxDialectA;
      // The only effect on the sound: a non-zero word on an FM track clears the channel's hardware
      // LFO sensitivities.
      if (word != 0 && fm) MdxOpmWrite(0x38 + t->Channel, 0);
      return kMdxGoOn;
    }
    case 0xE6: {
      const MdxCmdResult r = CmdE6(t, c);
      return r == kMdxEnded && !c->Bad ? MdxTrackEnd(t, c, cmdPos, false) : r;
    }
    case 0xE7: {
      const MdxCmdResult r = CmdE7(t, c);
      return r == kMdxEnded && !c->Bad ? MdxTrackEnd(t, c, cmdPos, false) : r;
    }
    case 0xE8:
      w->Pcm8Mode = 1;
      return kMdxGoOn;
    case 0xE9: {
      const uint8_t d = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      t->PitchLfo.DelaySet = t->AmpLfo.DelaySet = t->AmpLfo.DelayShown = d;
      return kMdxGoOn;
    }
    case 0xEA: {
      const uint8_t b = MdxCurU8(c);
      uint8_t a[4] = {};
      if (b < 0x80) {
        for (auto& x : a) x = MdxCurU8(c);
      }
      if (c->Bad) return kMdxGoOn;
      if (b >= 0x80) {
        if (fm) (b & 1) ? MdxHwLfoOn(t) : MdxHwLfoOff(t);
        return kMdxGoOn;
      }
      t->LfoSync = (b >> 6) & 1;
      // Bit 6 is the track's sync flag and must not reach the chip: 0x42 sets LfoSync and writes
      // 0x02.
      MdxOpmWrite(0x1B, b & 0xBF);
      w->Lfrq = a[0];
      w->Pmd = a[1];
      w->Amd = a[2];
      t->PmsAms = a[3];
      MdxOpmWrite(0x18, a[0]);
      // Register 0x19 takes both depths, bit 7 telling them apart, hence two writes. The mirror
      // has one slot for them, so Pmd and Amd are also kept in the work record.
      MdxOpmWrite(0x19, a[1]);
      MdxOpmWrite(0x19, a[2]);
      if (fm) MdxHwLfoOn(t);
      return kMdxGoOn;
    }
    case 0xEB: {
      const uint8_t b = MdxCurU8(c);
      uint16_t period = 0;
      int16_t step = 0;
      if (b < 0x80) {
        period = static_cast<uint16_t>(Be16s(c));
        step = Be16s(c);
      }
      if (c->Bad) return kMdxGoOn;
      // Four waves exist: the wave number is masked rather than used to index a table.
      MdxLfo.AmpCmd(t, b < 0x80 ? (b & 3) : b, period, step);
      return kMdxGoOn;
    }
    case 0xEC:
      return CmdEC(t, c);
    case 0xED: {
      const uint8_t n = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      if (fm) {
        MdxOpmWrite(0x0F, n);
      } else {
        // On PCM tracks, values from 58 on keep only their low three bits: 58 becomes 2.
        t->PcmRateIndex = (t->Kind == MdxTrackPcm && n >= 58) ? (n & 7) : n;
      }
      return kMdxGoOn;
    }
    case 0xEE:
      // The track marks itself as waiting and stops reading; EF from another track raises the
      // signal flag for it.
      w->Sync[t->Index & 31] = 1;
      return kMdxStop;
    case 0xEF: {
      const uint8_t n = MdxCurU8(c);
      if (!c->Bad && n < kMdxTracks) w->Track[n].Flags |= kMdxSyncSignal;
      return kMdxGoOn;
    }
    case 0xF0: {
      const uint8_t d = MdxCurU8(c);
      if (!c->Bad) t->KeyOnDelay = d;
      return kMdxGoOn;
    }
    case 0xF1:
      return CmdF1(t, c, cmdPos);
    case 0xF2: {
      const int16_t v = Be16s(c);
      // PortaMode, set by FE 06, selects a step 256 times finer.
      if (!c->Bad) t->PortaPending = t->PortaMode ? v : v * 256;
      return kMdxGoOn;
    }
    case 0xF3: {
      const int16_t v = Be16s(c);
      if (!c->Bad) t->Detune = v;
      return kMdxGoOn;
    }
    case 0xF4:
    case 0xF5:
    case 0xF6:
      return CmdRepeat(t, c, cmd);
    case 0xF7:
      t->Legato = -1;
      return kMdxGoOn;
    case 0xF8: {
      const uint8_t q = MdxCurU8(c);
      if (!c->Bad) t->Q = q;
      return kMdxGoOn;
    }
    case 0xF9:
      // F9 makes the track louder and FA softer. The two volume forms run in opposite directions,
      // so a step goes up where an attenuation goes down, and each form stops at its own limits
      // without crossing into the other.
      if (t->Volume < 0x80) {
        VolumeSet(t, t->Volume < 15 ? t->Volume + 1 : 15);
      } else {
        VolumeSet(t, t->Volume > 0x80 ? t->Volume - 1 : 0x80);
      }
      return kMdxGoOn;
    case 0xFA:
      if (t->Volume < 0x80) {
        VolumeSet(t, t->Volume > 0 ? t->Volume - 1 : 0);
      } else {
        VolumeSet(t, t->Volume < 0xFF ? t->Volume + 1 : 0xFF);
      }
      return kMdxGoOn;
    case 0xFB: {
      const uint8_t v = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      // Values from 0x10 to 0x7F also count as attenuations: 0x20 is stored as 0xA0, attenuation
      // 32.
      t->VolumeSet = v <= 15 ? v : (0x80 | (v & 0x7F));
      VolumeSet(t, t->VolumeSet);
      return kMdxGoOn;
    }
    case 0xFC: {
      const uint8_t p = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      // Only the two pan bits at the top change; feedback and connection stay. The flag leaves the
      // register write for later.
      t->RlFbCon = static_cast<uint8_t>((t->RlFbCon & 0x3F) | ((p & 3) << 6));
      t->Flags |= kMdxPanChanged;
      return kMdxGoOn;
    }
    case 0xFD:
      return CmdFD(t, c);
    case 0xFE:
      return CmdFE(t, c);
    default: {  // FF tempo
      const uint8_t tb = MdxCurU8(c);
      if (c->Bad) return kMdxGoOn;
      MdxSetTempo(tb);
      // Timer B is in charge again, as after FE 12, and the log gets the same register 0x12 entry.
      w->TimerA = 0;
      MdxOut.LogWrite(0x12, tb);
      return kMdxGoOn;
    }
  }
}
