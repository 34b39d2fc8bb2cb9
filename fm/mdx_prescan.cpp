// MDX length and loop pre-scan: runs the 32 tracks without sound, event by event, to find where the
// song loops, how long one pass lasts, which PCM samples it plays at which rate and volume, and
// which optional command families it uses.
//
// The scan works on a private copy of the song image (repeat counters are written while it runs);
// only the edits that turn an endless repeat at a track's end into the song's loop are written back
// into the song. Time advances from event to event: each round reads every track whose event has
// run out, then jumps to the next event end of any track. A repeat body is run once and its
// remaining passes are added as waiting time. A per-track visited map tells a jump back (the track
// has looped) from a jump forward. The scan is bounded by song time and by a budget of bytes read, so a
// song that never ends or loops stops scanning.
#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/songwork.h"
#include "fm/mdx.h"

int (*MdxPdxLoadFn)(const char*);

int32_t MdxPrescanReadBudget = kMdxPrescanMaxReads;

namespace {

constexpr int kLevels = kMdxRepeatDepth;
constexpr int64_t kWaitMax = int64_t{1} << 40;  // saturation of multiplied repeat times (ticks)
constexpr uint32_t kOpmClock = 4000000;
constexpr int32_t kPcmFirst = 8, kPcmLast = 15;
constexpr int32_t kPcmRateInit = 4, kVolumeInit = 8, kPcmVolFixed = 8, kPcmVolMax = 15;
constexpr int32_t kAttenSilent = 43;  // attenuations from here on are off the index table
constexpr int64_t kFadeUnit = 2048;

// Attenuation (TL units) to PCM volume index.
constexpr uint8_t kAttenToIndex[kAttenSilent] = {15, 15, 15, 14, 14, 14, 13, 13, 13, 12, 12,
                                                 11, 11, 11, 10, 10, 10, 9,  9,  8,  8,  8,
                                                 7,  7,  7,  6,  6,  5,  5,  5,  4,  4,  4,
                                                 3,  3,  2,  2,  2,  1,  1,  1,  0,  0};

struct Level {
  uint32_t Body;    // first byte of the repeat body (the F5 target)
  uint8_t Count;    // count byte of the F6
  uint8_t EscSeen;  // an F4 of this repeat was met
  int64_t Acc;      // ticks of the body so far
  int64_t EscAcc;   // ticks of the body up to its F4
};

struct ScanTrack {
  uint32_t Cur;
  int64_t Wait;          // ticks until the track reads again
  uint8_t Stopped;       // ended, or caught in a repeat without end
  uint8_t Reached, ReachSounded, Sounded;
  uint8_t Blocked, Signal;  // EE wait and EF signal
  uint8_t DialectA, DialectB;
  int64_t ReachTime;
  int32_t Depth;
  Level Lv[kLevels];
  int32_t Rate, Bank, Volume;
  uint32_t EditPos;      // count byte of the endless repeat written back (marked tracks)
};

struct Scan {
  uint8_t* Img;          // the scan's copy of the song
  uint32_t Len;
  uint32_t* Map;         // bit i: executed by track i; null when it could not be allocated
  ScanTrack T[kMdxTracks];
  uint8_t Active[kMdxTracks];  // indexes of the tracks not stopped, in track order
  int32_t ActiveCount;
  int64_t Time, Ticks;
  uint32_t Period;
  int32_t FadeRate;
  int64_t FadeAcc;
  int32_t ReachedCount;
  uint8_t Pcm8;
  uint8_t TimerHi, TimerLo;
  double Clock;
  int64_t Budget;        // song bytes the scan may still read
  bool Halt;             // budget spent
  PdxSampleTypeFnT Cb;
};
Scan S;

bool InImg(uint32_t pos) { return pos < S.Len; }

// One byte of track i at pos (the constant end program included); marks it executed.
bool ByteAt(int i, uint32_t pos, uint8_t* out) {
  if (InImg(pos)) {
    *out = S.Img[pos];
    if (S.Map) S.Map[pos] |= 1u << i;
    return true;
  }
  if (pos == kMdxEndPos || pos == kMdxEndPos + 1) {
    *out = pos == kMdxEndPos ? 0xF1 : 0x00;
    return true;
  }
  return false;
}

struct Cur {
  int I;
  uint32_t Pos;
  bool Bad;
};
uint8_t U8(Cur* c) {
  uint8_t b = 0;
  if (c->Bad || !ByteAt(c->I, c->Pos, &b)) {
    c->Bad = true;
    return 0;
  }
  c->Pos++;
  S.Budget--;
  return b;
}
int16_t Be16(Cur* c) {
  const uint8_t hi = U8(c);
  const uint8_t lo = U8(c);
  return static_cast<int16_t>(hi << 8 | lo);
}
void Skip(Cur* c, uint32_t n) {
  for (uint32_t k = 0; k < n && !c->Bad; k++) U8(c);
}
// Reads without marking (operands looked at from elsewhere).
bool Peek(uint32_t pos, uint8_t* out) {
  if (InImg(pos)) {
    *out = S.Img[pos];
    return true;
  }
  return false;
}
bool PeekBe16(uint32_t pos, int16_t* v) {
  uint8_t hi, lo;
  if (!Peek(pos, &hi) || !Peek(pos + 1, &lo)) return false;
  *v = static_cast<int16_t>(hi << 8 | lo);
  return true;
}
uint32_t Rel(uint32_t end, int16_t v) { return end + static_cast<uint32_t>(static_cast<int32_t>(v)); }

int64_t SatAdd(int64_t a, int64_t b) { return a + b > kWaitMax ? kWaitMax : a + b; }
int64_t SatMul(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kWaitMax / b ? kWaitMax : a * b;
}

void Reach(ScanTrack* t) {
  if (t->Reached) return;
  t->Reached = 1;
  t->ReachTime = S.Time;
  t->ReachSounded = t->Sounded;
  S.ReachedCount++;
}

void End(ScanTrack* t) {
  Reach(t);
  t->Stopped = 1;
}

// F1 jump (also the jump back of a marked track): a target the track has executed means it looped.
// Returns false when the track ended (target outside the song).
bool Jump(int i, uint32_t target) {
  ScanTrack* t = &S.T[i];
  if (!InImg(target)) {
    End(t);
    return false;
  }
  if (S.Map && (S.Map[target] & (1u << i))) Reach(t);
  MdxSong& s = MdxSongInfo;
  if (S.ReachedCount >= kMdxTracks && s.LoopTrack < 0) {
    s.LoopTrack = i;
    s.LoopAddr = target;
    s.LoopTick = S.Ticks > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(S.Ticks);
  }
  t->Cur = target;
  return true;
}

// An event of n ticks ends the reading: the track waits and every open repeat is timed.
void Event(ScanTrack* t, int64_t n) {
  t->Wait = SatAdd(t->Wait, n);
  for (int k = 0; k < t->Depth; k++) t->Lv[k].Acc = SatAdd(t->Lv[k].Acc, n);
}

void PcmNote(int i, ScanTrack* t, int32_t note) {
  if (i < kPcmFirst || i > kPcmLast) return;
  const int32_t r = t->Rate;
  if (r >= 8) SongFlags |= kSongFlagRateHigh;
  int32_t idx;
  if (t->Volume >= 0x80) {
    const int32_t att = t->Volume & 0x7F;
    if (att >= kAttenSilent) {
      if (MdxFlags & kMdxXPcmAttenMute) return;
      idx = 0;
    } else {
      idx = kAttenToIndex[att];
    }
  } else {
    idx = t->Volume;
  }
  if (!S.Pcm8 || PCM8PPMM) {
    idx = kPcmVolFixed;
  } else {
    if (idx >= 9) SongFlags |= kSongFlagPcm8Vol;
    if (idx > kPcmVolMax) idx = kPcmVolMax;
  }
  if (S.Cb) S.Cb(t->Bank * kPdxBankNotes + note, r + 1, idx);
}

void VolumeStep(ScanTrack* t, int dir) {
  int32_t& v = t->Volume;
  if (v < 0x80) {
    v = dir > 0 ? (v < 15 ? v + 1 : 15) : (v > 0 ? v - 1 : 0);
  } else {
    v = dir > 0 ? (v > 0x80 ? v - 1 : 0x80) : (v < 0xFF ? v + 1 : 0xFF);
  }
}

// Level of the repeat whose body starts at body; levels above it were left and are dropped.
Level* FindLevel(ScanTrack* t, uint32_t body, bool pop) {
  for (int k = t->Depth - 1; k >= 0; k--) {
    if (t->Lv[k].Body == body) {
      if (pop) t->Depth = k + 1;
      return &t->Lv[k];
    }
  }
  return nullptr;
}

// Result of one command: go on reading, or the reading of this round is over.
enum Step { kOn, kDone };

// F5 at the end of a repeat body. Matched with its F6, the remaining passes are added as waiting
// time; without its F6 the counter in the song decides as the player's song-data mode does.
Step RepeatEnd(int i, ScanTrack* t, Cur* c) {
  const int16_t v = Be16(c);
  if (c->Bad) return kOn;
  const uint32_t end = c->Pos;
  const uint32_t body = Rel(end, v);
  Level* lv = FindLevel(t, body, true);
  if (!lv) {
    const uint32_t k = body - 1;
    if (!InImg(k)) return kOn;
    if (S.Img[k] == 0 || --S.Img[k] != 0) c->Pos = body;
    return kOn;
  }
  const Level l = *lv;
  t->Depth--;
  uint8_t f1 = 0, op = 1;
  const bool endAfter = Peek(end, &f1) && Peek(end + 1, &op) && f1 == 0xF1 && op == 0;
  if ((l.Count == 0 || l.Count == 0xFF) && endAfter && !l.EscSeen && InImg(body - 2)) {
    // An endless repeat before the track's end becomes the track's loop: one pass, then the F1 00
    // jumps back into the body.
    S.Img[body - 2] = 1;
    S.Img[body - 1] = 1;
    MdxSongInfo.PrescanMark[i] = 1;
    t->EditPos = body - 2;
    return kOn;
  }
  int64_t passes = l.Count;
  if (l.Count == 0) {
    if (MdxRepeatMode == 0) {
      t->Stopped = 1;  // counter 0 in the song: the body repeats for ever
      return kDone;
    }
    passes = 256;  // stack counter wraps
  }
  const int64_t rest = passes - 1;
  if (rest <= 0) return kOn;
  const int64_t extra = SatAdd(SatMul(l.Acc, rest - 1), l.EscSeen ? l.EscAcc : l.Acc);
  if (extra == 0) return kOn;
  Event(t, extra);
  return kDone;
}

// F4: leaves the body on its last pass. The operand leads to the matching F5's operand.
Step RepeatEscape(ScanTrack* t, Cur* c) {
  const int16_t v = Be16(c);
  if (c->Bad) return kOn;
  const uint32_t f5op = Rel(c->Pos, v);
  int16_t f5v;
  if (!PeekBe16(f5op, &f5v)) return kOn;
  const uint32_t body = Rel(f5op + 2, f5v);
  Level* lv = FindLevel(t, body, false);
  if (!lv) {
    const uint32_t k = body - 1;
    if (InImg(k) && S.Img[k] == 1) {
      S.Img[k] = 0;
      c->Pos = f5op + 2;
    }
    return kOn;
  }
  if (lv->Count == 1) {
    FindLevel(t, body, true);
    t->Depth--;
    c->Pos = f5op + 2;
    return kOn;
  }
  if (!lv->EscSeen) {
    lv->EscSeen = 1;
    lv->EscAcc = lv->Acc;
  }
  return kOn;
}

void SetPeriod(uint32_t p) { S.Period = p ? p : 1; }

Step CmdE0(ScanTrack* t, Cur* c) {
  SongFlags |= kSongFlagE0;
  const uint8_t sub = U8(c);
  if (c->Bad) return kOn;
  if (sub == 0x00) {
    if (U8(c) < 0x80) Skip(c, 4);
    return kOn;
  }
  if (sub <= 0x08) {
    Skip(c, 1);
    return kOn;
  }
  switch (sub) {
    case 0x09: case 0x0C: case 0x0D: case 0x10: case 0x13: case 0x14:
    case 0x19: case 0x1A: case 0x1B: case 0x1C:
      Skip(c, 1);
      return kOn;
    case 0x0A: case 0x0B: case 0x11: case 0x12: case 0xFF:
      return kOn;
    case 0x0E: {
      const uint8_t n = U8(c);
      Skip(c, n ? n : 65536);
      return kOn;
    }
    case 0x0F:
      Skip(c, 2);
      return kOn;
    case 0x15: case 0x16:
      Skip(c, 3);
      return kOn;
    case 0x17: case 0x18:
      Skip(c, 4);
      return kOn;
    default:
      break;
  }
  if (sub < 0x80) {
    End(t);
    return kDone;
  }
  // Every track is sent to the end program; each ends when its running event has run out.
  for (auto& o : S.T) o.Cur = kMdxEndPos;
  c->Pos = kMdxEndPos;
  Event(t, 1);
  return kDone;
}

Step CmdE6(ScanTrack* t, Cur* c) {
  uint8_t next = 0;
  if (!Peek(c->Pos, &next)) {
    c->Bad = true;
    return kOn;
  }
  if (next == 0x80 || next == 0x81) {
    t->DialectA = 1;
    SongFlags |= kSongFlagDialectA;
  } else if (t->DialectB) {
    t->DialectA = 0;
  }
  if (t->DialectA) {
    if (U8(c) < 0x80) Skip(c, 4);
    return kOn;
  }
  const uint8_t s = U8(c);
  if (c->Bad) return kOn;
  t->DialectB = 1;
  switch (s & 7) {
    case 1:
      SongFlags |= kSongFlagDialectB;
      Skip(c, 2);
      return kOn;
    case 2: case 3: case 4: case 5: case 6:
      SongFlags |= kSongFlagDialectB;
      Skip(c, 1);
      return kOn;
    default:
      End(t);
      return kDone;
  }
}

Step CmdE7(ScanTrack* t, Cur* c) {
  const uint8_t s = U8(c);
  if (c->Bad) return kOn;
  t->DialectB = 1;
  switch (s & 7) {
    case 1: {
      const uint8_t m = U8(c);
      if (!c->Bad) S.FadeRate = m ? 256 - m : 255;
      return kOn;
    }
    case 2:
      SongFlags |= kSongFlagDialectB;
      Skip(c, 6);
      return kOn;
    case 3: case 6:
      SongFlags |= kSongFlagDialectB;
      Skip(c, 1);
      return kOn;
    case 5: {  // a note without new pitch: (m + 1) mod 256 + 1 ticks
      SongFlags |= kSongFlagDialectB;
      const uint8_t m = U8(c);
      if (c->Bad) return kOn;
      t->Sounded = 1;
      Event(t, ((m + 1) & 0xFF) + 1);
      return kDone;
    }
    default:
      End(t);
      return kDone;
  }
}

Step CmdEC(ScanTrack* t, Cur* c) {
  const uint8_t b = U8(c);
  if (c->Bad || b >= 0x80) return kOn;
  uint8_t a[4];
  for (auto& x : a) x = U8(c);
  if (c->Bad || b < 8 || !(MdxFlags & kMdxXExtended)) return kOn;
  t->DialectB = 1;
  SongFlags |= kSongFlagDialectB;
  if (b == 0x10 && a[0] != 0) {  // a note of explicit pitch, its length byte last
    t->Sounded = 1;
    Event(t, a[3] + 1);
    return kDone;
  }
  if (b == 0x11 && MdxPcm.BankHasSample(a[0], a[1])) {  // a sample note of length L
    t->Sounded = 1;
    Event(t, a[2] + 1);
    return kDone;
  }
  return kOn;
}

Step CmdFE(ScanTrack* t, Cur* c) {
  const uint8_t r = U8(c);
  const uint8_t d = U8(c);
  if (c->Bad) return kOn;
  if (r == 0x12) {
    SetPeriod(MdxTempoPeriod(d));
  } else if ((r == 0x10 || r == 0x11) && (MdxFlags & kMdxXTimerA)) {
    if (r == 0x10) {
      S.TimerHi = d;
    } else {
      S.TimerLo = d & 3;
    }
    SetPeriod(MdxTimerPeriod(static_cast<uint16_t>(S.TimerHi * 4 + S.TimerLo), 64, 1024, S.Clock));
  } else if (r == 0x08) {
    if (d & 0x78) t->Sounded = 1;
  } else if (r >= 2 && r <= 7 && (MdxFlags & kMdxXExtended)) {
    t->DialectB = 1;
    SongFlags |= kSongFlagDialectB;
  }
  return kOn;
}

// One command (the byte already taken).
Step Command(int i, ScanTrack* t, Cur* c, uint8_t cmd) {
  const uint32_t cmdPos = c->Pos - 1;
  const bool fm = i < kMdxFmTracks;
  const bool pcm = i >= kPcmFirst && i <= kPcmLast;
  switch (cmd) {
    case 0xE0:
      return CmdE0(t, c);
    case 0xE1:
      t->DialectA = 1;
      SongFlags |= kSongFlagDialectA;
      if (!fm || U8(c) < 0x80) Skip(c, 2);
      return kOn;
    case 0xE2:
      End(t);
      return kDone;
    case 0xE3:
      t->DialectA = 1;
      SongFlags |= kSongFlagDialectA;
      Skip(c, 1);
      return kOn;
    case 0xE4:
      t->DialectA = 1;
      SongFlags |= kSongFlagDialectA;
      if (U8(c) < 0x80) Skip(c, 8);
      return kOn;
    case 0xE5:
      t->DialectA = 1;
      SongFlags |= kSongFlagDialectA;
      if (U8(c) < 0x80) Skip(c, 4);
      return kOn;
    case 0xE6:
      return CmdE6(t, c);
    case 0xE7:
      return CmdE7(t, c);
    case 0xE8:
      S.Pcm8 = 1;
      SongFlags |= kSongFlagPcm8;
      return kOn;
    case 0xEA:
    case 0xEB:
      if (U8(c) < 0x80) Skip(c, 4);
      return kOn;
    case 0xEC:
      return CmdEC(t, c);
    case 0xED: {
      const uint8_t n = U8(c);
      if (!c->Bad && !fm) t->Rate = (pcm && n >= 58) ? (n & 7) : n;
      return kOn;
    }
    case 0xEE:
      t->Blocked = 1;
      return kDone;
    case 0xEF: {
      const uint8_t n = U8(c);
      if (!c->Bad && n < kMdxTracks) S.T[n].Signal = 1;
      return kOn;
    }
    case 0xF1: {
      uint8_t first = 0;
      if (!ByteAt(i, c->Pos, &first)) {
        c->Bad = true;
        return kOn;
      }
      if (first == 0) {
        int16_t v;
        if (!MdxSongInfo.PrescanMark[i] || !InImg(c->Pos) || c->Pos < 3 || !PeekBe16(c->Pos - 3, &v)) {
          c->Pos = cmdPos;
          End(t);
          return kDone;
        }
        if (!Jump(i, Rel(c->Pos - 1, v))) return kDone;
        c->Pos = t->Cur;
        return kOn;
      }
      const int16_t v = Be16(c);
      if (c->Bad) return kOn;
      if (!Jump(i, Rel(c->Pos, v))) return kDone;
      c->Pos = t->Cur;
      return kOn;
    }
    case 0xF2: case 0xF3:
      Skip(c, 2);
      return kOn;
    case 0xF4:
      return RepeatEscape(t, c);
    case 0xF5:
      return RepeatEnd(i, t, c);
    case 0xF6: {
      const uint32_t kPos = c->Pos + 1;
      const uint8_t n = U8(c);
      U8(c);
      if (c->Bad || !InImg(kPos)) return kOn;
      S.Img[kPos] = n;
      if (t->Depth < kLevels) t->Lv[t->Depth++] = Level{c->Pos, n, 0, 0, 0};
      return kOn;
    }
    case 0xF7: case 0xF9: case 0xFA:
      if (cmd != 0xF7) VolumeStep(t, cmd == 0xF9 ? 1 : -1);
      return kOn;
    case 0xFB: {
      const uint8_t v = U8(c);
      if (!c->Bad) t->Volume = v <= 15 ? v : (0x80 | (v & 0x7F));
      return kOn;
    }
    case 0xFD: {
      const uint8_t n = U8(c);
      if (!c->Bad && pcm) t->Bank = n;
      return kOn;
    }
    case 0xFE:
      return CmdFE(t, c);
    case 0xFF: {
      const uint8_t tb = U8(c);
      if (!c->Bad) SetPeriod(MdxTempoPeriod(tb));
      return kOn;
    }
    default:  // E9, F0, F8, FC: one byte
      Skip(c, 1);
      return kOn;
  }
}

// Reads track i until an event, a wait or its end.
void Read(int i) {
  ScanTrack* t = &S.T[i];
  Cur c{i, t->Cur, false};
  for (int n = 0;; n++) {
    if (S.Budget <= 0) {
      S.Halt = true;
      break;
    }
    if (n >= kMdxMaxCommandsPerRead || (!InImg(c.Pos) && c.Pos != kMdxEndPos)) {
      // A track that reads on without an event, or leaves the song, ends.
      c.Pos = kMdxEndPos;
      End(t);
      break;
    }
    const uint8_t cmd = U8(&c);
    Step r;
    if (cmd < 0x80) {
      Event(t, cmd + 1);
      r = kDone;
    } else if (cmd < 0xE0) {
      const uint8_t l = U8(&c);
      if (c.Bad) {
        r = kOn;
      } else {
        t->Sounded = 1;
        PcmNote(i, t, cmd - 0x80);
        Event(t, l + 1);
        r = kDone;
      }
    } else {
      r = Command(i, t, &c, cmd);
    }
    if (c.Bad) {
      c.Pos = kMdxEndPos;
      End(t);
      break;
    }
    if (r == kDone) break;
  }
  t->Cur = c.Pos;
}

enum Stop { kRunning, kDoneAll, kCut };

// Advances the song by g ticks; stops at the fade's end or at the time bound.
Stop Advance(int64_t g) {
  const int64_t period = S.Period;
  int64_t ticks = g;
  Stop stop = kRunning;
  if (S.FadeRate > 0) {
    const int64_t endAcc = static_cast<int64_t>(FadeEndLevel) * kFadeUnit;
    if (S.FadeAcc + g * S.FadeRate >= endAcc) {
      // The song ends in the tick whose fade step reaches the end level.
      int64_t k = (endAcc - S.FadeAcc + S.FadeRate - 1) / S.FadeRate - 1;
      if (k < 0) k = 0;
      ticks = k;
      stop = kCut;
    } else {
      S.FadeAcc += g * S.FadeRate;
    }
  }
  const int64_t room = kMdxPrescanMaxTime - S.Time;
  if (ticks >= (room + period - 1) / period) {
    ticks = (room + period - 1) / period;
    S.Time = kMdxPrescanMaxTime;
    S.Ticks += ticks;
    return kCut;
  }
  S.Time += ticks * period;
  S.Ticks += ticks;
  for (int k = 0; k < S.ActiveCount; k++) {
    ScanTrack& t = S.T[S.Active[k]];
    if (!t.Blocked) t.Wait -= g;
  }
  return stop;
}

Stop Round() {
  for (int k = 0; k < S.ActiveCount && !S.Halt; k++) {
    const int i = S.Active[k];
    ScanTrack* t = &S.T[i];
    if (t->Stopped || t->Wait > 0) continue;
    if (t->Blocked) {
      if (!t->Signal) continue;
      t->Blocked = t->Signal = 0;
    }
    Read(i);
  }
  if (S.Halt) return kCut;
  bool blocked = false, released = false, running = false;
  int64_t g = 0;
  int32_t n = 0;
  for (int k = 0; k < S.ActiveCount; k++) {
    const ScanTrack& t = S.T[S.Active[k]];
    if (t.Stopped) continue;
    S.Active[n++] = S.Active[k];
    if (t.Blocked) {
      blocked = true;
      released = released || t.Signal;
      continue;
    }
    running = true;
    if (g == 0 || t.Wait < g) g = t.Wait;
  }
  S.ActiveCount = n;
  if (S.ReachedCount >= kMdxTracks && !blocked && (MdxSongInfo.LoopTrack >= 0 || !running))
    return kDoneAll;
  if (released && (g == 0 || g > 1)) g = 1;  // a waiting track goes on in the next tick
  if (g <= 0) return kCut;                     // nothing left that can run
  return Advance(g);
}

}  // namespace

int64_t MdxPrescan(PdxSampleTypeFnT cb) {
  MdxSong& s = MdxSongInfo;
  s.LoopTrack = -1;
  s.LoopAddr = 0;
  s.LoopTick = 0;
  s.PassLength = 0;
  std::memset(s.PrescanMark, 0, sizeof s.PrescanMark);
  SongFlags &= kSongFlagQvk;
  s.FadeLead = static_cast<int64_t>(LengthFadeMs) * 10000;
  MdxWork* w = MdxW();
  if (!w) return s.FadeLead;

  S.Len = s.Image ? s.Length : 0;
  S.Img = S.Len ? static_cast<uint8_t*>(std::malloc(S.Len)) : nullptr;
  if (S.Len && !S.Img) return s.FadeLead;  // no room to scan: no loop, no length
  if (S.Img) std::memcpy(S.Img, s.Image, S.Len);
  // calloc refuses a size that overflows; without a map the scan finds no loops.
  S.Map = S.Len ? static_cast<uint32_t*>(std::calloc(S.Len, sizeof(uint32_t))) : nullptr;
  for (int i = 0; i < kMdxTracks; i++) {
    ScanTrack& t = S.T[i];
    std::memset(&t, 0, sizeof t);
    t.Cur = w->Cursor[i] == kMdxNoPos ? kMdxEndPos : w->Cursor[i];
    t.Rate = kPcmRateInit;
    t.Volume = kVolumeInit;
    t.EditPos = kMdxNoPos;
    S.Active[i] = static_cast<uint8_t>(i);
  }
  S.ActiveCount = kMdxTracks;
  S.Time = S.Ticks = 0;
  S.Period = 1;
  SetPeriod(MdxTempoPeriod(kMdxTempoInit));
  S.FadeRate = 0;
  S.FadeAcc = 0;
  S.ReachedCount = 0;
  S.Pcm8 = 0;
  S.TimerHi = w->OpmMirror[0x10];
  S.TimerLo = w->OpmMirror[0x11] & 3;
  S.Clock = Y36 ? CymClockT : kOpmClock;
  S.Budget = MdxPrescanReadBudget;
  S.Halt = false;
  S.Cb = cb;

  Stop st;
  do {
    st = Round();
  } while (st == kRunning);
  if (st == kCut) {
    // Cut short (time bound, fade end, budget, or tracks that wait for ever): the tracks still
    // running end where the scan stopped.
    for (auto& t : S.T) {
      if (!t.Reached) {
        t.ReachTime = S.Time;
        t.ReachSounded = t.Sounded;
      }
    }
  }
  int64_t pass = -1, any = 0;
  for (auto& t : S.T) {
    if (t.ReachTime > any) any = t.ReachTime;
    if (t.ReachSounded && t.ReachTime > pass) pass = t.ReachTime;
  }
  s.PassLength = pass >= 0 ? pass : any;
  if (MdxFlags & kMdxXNoDialectB) SongFlags &= ~kSongFlagDialectB;

  for (int i = 0; i < kMdxTracks; i++) {
    const uint32_t e = S.T[i].EditPos;
    if (s.PrescanMark[i] && e != kMdxNoPos && e + 1 < s.Length) {
      s.Image[e] = 1;
      s.Image[e + 1] = 1;
    }
    w->Cursor[i] = s.TrackStart[i];
  }
  std::free(S.Map);
  std::free(S.Img);
  S.Map = nullptr;
  S.Img = nullptr;
  return s.FadeLead;
}

int MdxLoad(uint8_t* image, uint32_t length) {
  if (!MdxOpen(image, length)) return 0;
  if (MdxPdxLoadFn && !NoPdxLoad) {
    if (!MdxPdxLoadFn(MdxSongInfo.PdxName)) return 0;
  } else {
    MdxPrescan(nullptr);
  }
  return 1;
}
