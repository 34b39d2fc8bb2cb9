// OPM tuning table (see opm_tune.h).
#include "fm/opm_tune.h"

#include <atomic>
#include <cmath>

#include "engine/songwork.h"
#include "fm/mdx.h"

namespace {

constexpr int32_t kNotes = 12;
constexpr int32_t kOctaves = 8;
// Semitone position within the octave -> YM2151 note code.
constexpr int32_t kNoteCode[kNotes] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
// Semitone position of each note letter A-G in a tuning file.
constexpr int32_t kLetterPos[7] = {6, 8, 9, 11, 1, 2, 4};

constexpr OpmPitchTable MakeDefault() {
  OpmPitchTable t{};
  for (int o = 0; o < kOctaves; o++)
    for (int s = 0; s < kNotes; s++)
      t.Pitch[o * 16 + kNoteCode[s]] = static_cast<int16_t>((o * kNotes + s) * 64);
  return t;
}

struct ChannelPitch {
  int32_t GivenKc, GivenKf, WrittenKc, WrittenKf;
};

ChannelPitch Ch[8];
std::atomic<bool> Parsing;
std::atomic<bool> Active;

const OpmPitchTable& Table() { return Parsing.load() ? OpmPitchDefault : OpmPitchWork; }

OpmKcKf Tuned(int32_t kc, int32_t kf) {
  int32_t h = Table().Pitch[kc & 0x7F] + (kf & 0xFF) / 4;
  if (h > kOpmTuneRange - 1) h = kOpmTuneRange - 1;  // the key code has three octave bits
  return OpmKcKf{kNoteCode[(h / 64) % kNotes] + (h / kOpmTuneOctave) * 16, (h % 64) * 4};
}

// Bounded reader of one tuning text: a NUL byte or the length ends it.
struct TuneText {
  const uint8_t* p;
  int32_t n, i = 0;
  int Peek() const { return i < n && p[i] != 0 ? p[i] : -1; }
  bool End() const { return Peek() < 0; }
  // Blanks are the bytes below '!', but a CR ends the line.
  int SkipBlanks() {
    for (int c; (c = Peek()) >= 0 && c < '!' && c != '\r';) i++;
    return Peek();
  }
  // To the next CR; on past it only when an LF follows (and a 0x1A after that).
  void NextLine() {
    for (;;) {
      while (Peek() >= 0 && Peek() != '\r') i++;
      if (End()) return;
      i++;
      if (Peek() == '\n') {
        i++;
        if (Peek() == 0x1A) i++;
        return;
      }
    }
  }
};

bool IsNumberByte(int c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// A decimal of digits, '-' and '.'; false without a digit or when it does not fit a double.
bool ReadNumber(TuneText& t, double* v) {
  const int32_t start = t.i;
  while (IsNumberByte(t.Peek())) t.i++;
  int32_t k = start;
  const bool neg = k < t.i && t.p[k] == '-';
  if (neg) k++;
  double x = 0, scale = 1;
  bool digit = false, point = false;
  for (; k < t.i; k++) {
    const uint8_t c = t.p[k];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
      if (point) x += (c - '0') * (scale /= 10);
      else x = x * 10 + (c - '0');
    } else {
      break;
    }
  }
  *v = neg ? -x : x;
  return digit && std::isfinite(x);
}

// Wraps by octaves into 0 .. 6144.
double WrapPitch(double e) {
  if (e < 0) {
    e = std::fmod(e, kOpmTuneOctave);
    if (e < 0) e += kOpmTuneOctave;
  } else if (e >= kOpmTuneRange) {
    e = kOpmTuneRange - kOpmTuneOctave + std::fmod(e - (kOpmTuneRange - kOpmTuneOctave), kOpmTuneOctave);
  }
  return e;
}

// One entry line; nothing happens unless it is complete and its position names a key code.
void ParseEntry(TuneText& t) {
  int c = t.SkipBlanks();
  int octave = -1;
  while (c >= '0' && c <= '7') {
    octave = c - '0';
    t.i++;
    c = t.SkipBlanks();
  }
  if (c >= 'a' && c <= 'g') c -= 'a' - 'A';
  if (c < 'A' || c > 'G') return;
  int32_t s = kLetterPos[c - 'A'];
  t.i++;
  for (;; t.i++) {
    c = t.SkipBlanks();
    if (c == '#' || c == '+') s++;
    else if (c == '-') s--;
    else break;
  }
  if (c == '=') {
    t.i++;
    c = t.SkipBlanks();
  } else if (c != '8' && c != '9' && c != '.') {
    return;
  }
  if (!IsNumberByte(c)) return;
  double v;
  if (!ReadNumber(t, &v)) return;
  if (t.Peek() == 'C' || t.Peek() == 'c') v = v * 64 * 0.01;
  if (s < 0 || s >= kNotes) return;  // a sharpened D or flattened E has no key code
  for (int j = 0; j < kOctaves; j++) {
    if (octave >= 0 && j != octave) continue;
    const double e = WrapPitch(v + s * 64 + j * kOpmTuneOctave);
    OpmPitchWork.Pitch[j * 16 + kNoteCode[s]] = static_cast<int16_t>(e + 0.5);
  }
}

void MdxTuneHook(int32_t reg, int32_t value) {
  OpmKcKf pair;
  OpmTuneKcKf(reg, value, &pair);
}

}  // namespace

const OpmPitchTable OpmPitchDefault = MakeDefault();
OpmPitchTable OpmPitchWork = MakeDefault();

int32_t OpmTuneParse(const uint8_t* text, int32_t length) {
  Parsing.store(true);
  OpmPitchWork = OpmPitchDefault;
  TuneText t{text, text ? length : 0};
  while (!t.End()) {
    if (t.SkipBlanks() != '#') ParseEntry(t);
    t.NextLine();
  }
  bool differs = false;
  for (int k = 0; k < kOpmKeyCodes; k++) differs |= OpmPitchWork.Pitch[k] != OpmPitchDefault.Pitch[k];
  Active.store(differs);
  Parsing.store(false);
  return differs ? 1 : 0;
}

bool OpmTuneActive() { return Active.load(); }

void OpmTuneKcKf(int32_t reg, int32_t value, OpmKcKf* out) {
  if (reg < 0x28 || reg > 0x37) return;
  ChannelPitch& c = Ch[reg & 7];
  (reg < 0x30 ? c.GivenKc : c.GivenKf) = value & 0xFF;
  if (out) *out = Tuned(c.GivenKc, c.GivenKf);
}

void OpmTuneWrite(int32_t reg, int32_t value, OpmWriteFnT write) {
  if (reg < 0x28 || reg > 0x37) {
    write(reg, value);
    return;
  }
  ChannelPitch& c = Ch[reg & 7];
  const int32_t kcReg = 0x28 + (reg & 7), kfReg = 0x30 + (reg & 7);
  if (!Active.load()) {
    (reg < 0x30 ? c.GivenKc : c.GivenKf) = value & 0xFF;
    (reg < 0x30 ? c.WrittenKc : c.WrittenKf) = value & 0xFF;
    write(reg, value);
    return;
  }
  OpmKcKf p;
  OpmTuneKcKf(reg, value, &p);
  if (reg == kcReg) {
    write(kcReg, p.Kc);
    c.WrittenKc = p.Kc;
    if (p.Kf != c.WrittenKf) {
      write(kfReg, p.Kf);
      c.WrittenKf = p.Kf;
    }
  } else {
    if (p.Kc != c.WrittenKc) {
      write(kcReg, p.Kc);
      c.WrittenKc = p.Kc;
    }
    write(kfReg, p.Kf);
    c.WrittenKf = p.Kf;
  }
}

void OpmTuneInstall() {
  OpmTuneWriteFn = OpmTuneWrite;
  MdxOut.TuneKcKf = MdxTuneHook;
}
