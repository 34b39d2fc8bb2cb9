// The port script's loader (label pass and configuration pass) and its interpreter. The text is
// outside input: every byte is read through a cursor that stops at the text's end, the cursor is
// an offset checked against the text, and the registers that hold it (W8, W9) are read-only.
#include "console/spc_script.h"

#include <cstring>
#include <vector>

#include "console/spc.h"
#include "engine/cfg.h"
#include "engine/txt.h"

namespace {

constexpr uint8_t kCr = 0x0D, kLf = 0x0A;

struct ScriptBeside {
  std::vector<uint8_t> Text;  // the file and two NULs
  int32_t Size = 0;           // bytes of the file
  int32_t LabelPos[kSpcScriptLabels] = {};
  int32_t LabelLine[kSpcScriptLabels] = {};
  std::vector<uint8_t> Data;  // the .701 file
  SpcPortReadFn Read = nullptr;
  SpcPortWriteFn Write = nullptr;
  char BaseDir[kPathTextSize] = {};
};
ScriptBeside Sb;

// Double-byte lead bytes as the script reads them.
inline bool Lead(uint8_t b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }
inline bool Katakana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
inline uint8_t Upper(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b; }
inline bool Digit(uint8_t b) { return b >= '0' && b <= '9'; }

// A cursor over the text that reads 0 at and past its end.
struct Cur {
  int32_t At;
  uint8_t Peek(int32_t k = 0) const {
    const int64_t i = static_cast<int64_t>(At) + k;
    return i >= 0 && i < Sb.Size ? Sb.Text[static_cast<size_t>(i)] : 0;
  }
  bool End() const { return At >= Sb.Size; }
  void Skip(int32_t n = 1) { At = At + n > Sb.Size ? Sb.Size : At + n; }
  // Steps over one character: a double-byte pair whole.
  void SkipChar() { Skip(Lead(Peek()) && At + 1 < Sb.Size ? 2 : 1); }
};

// Moves past the end of the current line (CR, CR LF or LF).
void NextLine(Cur& c) {
  while (!c.End()) {
    const uint8_t b = c.Peek();
    if (b == kCr) {
      c.Skip();
      if (c.Peek() == kLf && !c.End()) c.Skip();
      return;
    }
    if (b == kLf) {
      c.Skip();
      return;
    }
    c.SkipChar();
  }
}

// Blanks and characters that never start a statement. lfEnds: LF ends the line (the passes);
// otherwise it is skipped like a blank (the interpreter). Stops at a line end or a statement.
void SkipFiller(Cur& c, bool lfEnds) {
  while (!c.End()) {
    const uint8_t b = c.Peek();
    if (b == kCr || b == 0 || (lfEnds && b == kLf)) return;
    if (b <= 0x20 || b == 0x7F || Katakana(b) || Lead(b)) {
      c.SkipChar();
      continue;
    }
    return;
  }
}

// Blanks inside a statement, before an operand: never past the line's end.
void SkipBlanks(Cur& c) {
  while (!c.End()) {
    const uint8_t b = c.Peek();
    if (b == kCr || b == kLf || b == 0 || b > 0x20) return;
    c.Skip();
  }
}

// A decimal number with an optional '-' (wrapping past 32 bits); false when there is none.
bool Number(Cur& c, int32_t* out) {
  Cur t = c;
  const bool neg = t.Peek() == '-';
  if (neg) t.Skip();
  if (!Digit(t.Peek())) return false;
  uint32_t v = 0;
  while (Digit(t.Peek())) {
    v = v * 10u + static_cast<uint32_t>(t.Peek() - '0');
    t.Skip();
  }
  c = t;
  *out = static_cast<int32_t>(neg ? 0u - v : v);
  return true;
}

enum class Num { None, Out, Ok };

// A number for [lo, hi]: None when there is no number (the cursor stays), Out when it lies
// outside (the cursor moves past it).
Num NumberIn(Cur& c, int32_t lo, int32_t hi, int32_t* out) {
  Cur t = c;
  const bool neg = t.Peek() == '-';
  if (neg) t.Skip();
  if (!Digit(t.Peek())) return Num::None;
  int64_t v = 0;
  while (Digit(t.Peek())) {
    if (v < (int64_t{1} << 40)) v = v * 10 + (t.Peek() - '0');
    t.Skip();
  }
  c = t;
  if (neg) v = -v;
  if (v < lo || v > hi) return Num::Out;
  *out = static_cast<int32_t>(v);
  return Num::Ok;
}

// ---- loading ----

// A label ":n" at c (on the ':'): its number and the offset after its word. The number is
// optional '-' and digits, ended by a byte below '!' or by ','.
bool LabelAt(const Cur& c, int32_t* n, int32_t* after) {
  Cur t{c.At + 1};
  const int32_t start = t.At;
  int32_t v = -1;  // a number beyond the labels defines nothing
  if (NumberIn(t, 0, kSpcScriptLabels - 1, &v) == Num::None) return false;
  if (!t.End() && t.Peek() >= '!' && t.Peek() != ',') return false;
  Cur w{start};
  while (!w.End() && w.Peek() > 0x20) w.Skip();
  *n = v;
  *after = w.At;
  return true;
}

// Pass 1 over the step program; returns the offset of the first line after it.
int32_t LabelPass() {
  Cur c{0};
  for (int32_t line = 0; !c.End(); ++line) {
    SkipFiller(c, true);
    uint8_t tested = c.Peek();
    if (tested == ':') {
      int32_t n, after;
      if (LabelAt(c, &n, &after)) {
        if (n >= 0 && n < kSpcScriptLabels) {
          Sb.LabelPos[n] = after;
          Sb.LabelLine[n] = line;
        }
        tested = Cur{after}.Peek();
      } else {
        tested = c.Peek(1);
      }
    }
    NextLine(c);
    if (Upper(tested) == 'E') break;
  }
  return c.At;
}

// Pass 2: the configuration section from `from` to the next E line.
void ConfigPass(int32_t from) {
  SpcDspState& d = Spc.Dsp;
  Cur c{from};
  while (!c.End()) {
    bool ended = false;
    for (;;) {
      SkipFiller(c, true);
      const uint8_t op = Upper(c.Peek());
      if (c.End() || op == kCr || op == kLf || op == 0) break;
      if (op == 'E') {
        ended = true;
        break;
      }
      c.Skip();
      int32_t n = 0, m = 0;
      bool ok = false;
      if (op == 'M' && c.Peek() == '!') {
        c.Skip();
        for (uint8_t& f : d.SourceMute) f ^= 1;
        ok = true;
      } else if (op == 'M') {
        SkipBlanks(c);
        const Num k = NumberIn(c, 0, 255, &n);
        if (k == Num::Ok) d.SourceMute[n] ^= 1;
        ok = k != Num::None;
      } else if (op == 'C' || op == 'D') {
        SkipBlanks(c);
        const Num first = NumberIn(c, 0, 255, &n);
        SkipBlanks(c);
        // A pitch offset beyond the 14-bit pitch range means nothing to the voices.
        const Num second = first == Num::None ? Num::None
                           : op == 'C'        ? NumberIn(c, 0, 255, &m)
                                              : NumberIn(c, -0x3FFF, 0x3FFF, &m);
        if (first == Num::Ok && second == Num::Ok) {
          if (op == 'C') d.SourceRemap[n] = static_cast<uint8_t>(m);
          else d.PitchOffset[n] = m;
        }
        ok = second != Num::None;
      }
      if (!ok) break;  // a comment, another letter or a missing number: the rest of the line
    }
    if (ended) break;
    NextLine(c);
  }
}

// ---- the interpreter ----

struct Run {
  SpcScriptState* S;
  Cur C;
  int32_t& W(int32_t word) { return S->W[word]; }
};

// Reads a source operand: #n, Wn, P or a port digit. False: it cannot be read (the line ends).
bool Source(Run& r, int32_t* v) {
  SkipBlanks(r.C);
  const uint8_t b = r.C.Peek();
  if (b == '#') {
    r.C.Skip();
    return Number(r.C, v);
  }
  if (Upper(b) == 'W' && Digit(r.C.Peek(1))) {
    *v = r.W(kScrW0 + (r.C.Peek(1) - '0'));
    r.C.Skip(2);
    return true;
  }
  if (Upper(b) == 'P') {
    if (!r.W(kScrData) || Sb.Data.empty()) return false;
    r.C.Skip();
    const int32_t size = static_cast<int32_t>(Sb.Data.size());
    const int32_t at = r.W(kScrDataPtr);
    if (at >= 0 && at < size) {
      *v = Sb.Data[static_cast<size_t>(at)];
      r.W(kScrDataPtr) = at + 1;
    } else {
      *v = 0;  // exhausted: the pointer stays
    }
    return true;
  }
  if (Digit(b)) {
    const int32_t port = b - '0';
    r.C.Skip();
    int32_t value = 0;
    if (port < 4) {
      if (Sb.Read) Sb.Read(port, &value);
      r.W(kScrOutPort + port) = value;
    }
    *v = value;
    return true;
  }
  return false;
}

// A destination: 'W' (unchecked letter) and a register digit, or a port digit. *port is set for
// a port. False when it cannot be read.
bool Dest(Run& r, bool registerOnly, int32_t* index, bool* port) {
  SkipBlanks(r.C);
  const uint8_t b = r.C.Peek();
  if (!registerOnly && Digit(b)) {
    *index = b - '0';
    *port = true;
    r.C.Skip();
    return true;
  }
  const uint8_t d = r.C.Peek(1);
  if (r.C.End() || b <= 0x20 || !Digit(d)) return false;
  *index = d - '0';
  *port = false;
  r.C.Skip(2);
  return true;
}

// The old value of a destination (for N): a register, or the port's last written value.
int32_t DestValue(Run& r, int32_t index, bool port) {
  if (port) return index < 4 ? r.W(kScrInPort + index) : 0;
  return r.W(kScrW0 + index);
}

// Writes a destination. The cursor registers W8 and W9 and ports beyond 3 are not writable.
void Store(Run& r, int32_t index, bool port, int32_t value) {
  if (port) {
    if (index >= 4) return;
    r.W(kScrInPort + index) = value;
    if (Sb.Write) Sb.Write(index, value);
    return;
  }
  if (index == 8 || index == 9) return;
  r.W(kScrW0 + index) = value;
}

bool Condition(Run& r, uint8_t c1, uint8_t c2) {
  const int32_t b = r.W(kScrCompareB), a = r.W(kScrCompareA);
  const uint32_t ub = static_cast<uint32_t>(b), ua = static_cast<uint32_t>(a);
  switch (c1 << 8 | c2) {
    case 'E' << 8 | 'Q': return b == a;
    case 'N' << 8 | 'E': return b != a;
    case 'C' << 8 | 'S': return ub < ua;
    case 'C' << 8 | 'C': return ub >= ua;
    case 'H' << 8 | 'I': return ub > ua;
    case 'L' << 8 | 'O': return ub <= ua;
    case 'G' << 8 | 'T': return b > a;
    case 'G' << 8 | 'E': return b >= a;
    case 'L' << 8 | 'T': return b < a;
    case 'L' << 8 | 'E': return b <= a;
    case 'R' << 8 | 'A': return true;
    case 'T' << 8 | '0': return r.W(kScrDataPtr) >= r.W(kScrDataSize);
    default: return false;
  }
}

bool ReadWhole(FILE* f, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (out->size() + n > static_cast<size_t>(kSpcScriptMaxBytes)) return false;
    out->insert(out->end(), buf, buf + n);
  }
  return !std::ferror(f);
}

// P n [file]. The line is skipped afterwards in every case.
void DataStatement(Run& r) {
  SkipBlanks(r.C);
  if (r.C.Peek() == '#') r.C.Skip();
  int32_t n;
  if (!Number(r.C, &n)) return;
  if (n != 0 && !r.W(kScrData)) return;
  SkipBlanks(r.C);
  char name[kPathTextSize];
  size_t len = std::strlen(Sb.BaseDir);
  std::memcpy(name, Sb.BaseDir, len);
  const size_t baseLen = len;
  const bool quoted = r.C.Peek() == '"';
  if (quoted) r.C.Skip();
  while (!r.C.End()) {
    const uint8_t b = r.C.Peek();
    if (quoted ? (b == '"' || b == kCr || b == kLf || b == 0) : b <= 0x20 || (b >= 0xA0 && !Lead(b))) break;
    const int32_t k = Lead(b) && r.C.At + 1 < Sb.Size ? 2 : 1;
    if (len + static_cast<size_t>(k) >= sizeof name) return;  // the path does not fit: data kept
    for (int32_t i = 0; i < k; ++i) name[len++] = static_cast<char>(r.C.Peek(i));
    r.C.Skip(k);
  }
  name[len] = 0;
  if (len > baseLen) {
    if (FILE* f = TxtOpenOnSearchPath(name, ".701")) {
      std::vector<uint8_t> data;
      if (ReadWhole(f, &data)) {
        Sb.Data.swap(data);
        r.W(kScrData) = 1;
        r.W(kScrDataSize) = static_cast<int32_t>(Sb.Data.size());
        r.W(kScrDataPtr) = 0;
      }
      std::fclose(f);
    }
  }
  if (r.W(kScrData) && n >= 0 && n <= static_cast<int32_t>(Sb.Data.size())) r.W(kScrDataPtr) = n;
}

// One statement at the cursor. Returns false when the run stops.
bool Statement(Run& r, bool* skipLine) {
  Cur& c = r.C;
  const uint8_t op = Upper(c.Peek());
  if (op == ';') {
    *skipLine = true;
    return true;
  }
  if (op == ':') {
    int32_t n, after;
    if (LabelAt(c, &n, &after)) {
      c.At = after;
      return true;
    }
    return false;
  }
  const int32_t at = c.At;
  c.Skip();
  int32_t src = 0, index = 0;
  bool port = false;
  switch (op) {
    case 'A':
    case 'U':
    case 'D': {
      if (!Source(r, &src) || !Dest(r, true, &index, &port)) break;
      const uint32_t w = static_cast<uint32_t>(DestValue(r, index, false)), s = static_cast<uint32_t>(src);
      if (op == 'A') Store(r, index, false, static_cast<int32_t>(w + s));
      else if (op == 'U') Store(r, index, false, static_cast<int32_t>(w * s));
      else if (s != 0) Store(r, index, false, static_cast<int32_t>(w / s));
      return true;
    }
    case 'M':
      if (!Source(r, &src) || !Dest(r, false, &index, &port)) break;
      Store(r, index, port, src);
      return true;
    case 'N': {
      if (!Source(r, &src)) break;
      SkipBlanks(c);
      const uint8_t how = c.Peek();
      if (how != '&' && how != '|' && how != '^' && how != '~') break;
      c.Skip();
      if (!Dest(r, false, &index, &port)) break;
      const int32_t old = DestValue(r, index, port);
      Store(r, index, port, how == '&' ? old & src : how == '|' ? old | src : how == '^' ? old ^ src : ~src);
      return true;
    }
    case 'C': {
      if (!Source(r, &src) || !Dest(r, false, &index, &port)) break;
      // b is a register or a port digit only; reading it reads the port.
      int32_t b = 0;
      if (port) {
        if (index < 4) {
          if (Sb.Read) Sb.Read(index, &b);
          r.W(kScrOutPort + index) = b;
        }
      } else {
        b = r.W(kScrW0 + index);
      }
      r.W(kScrCompareA) = src;
      r.W(kScrCompareB) = b;
      return true;
    }
    case 'B': {
      const uint8_t c1 = Upper(c.Peek()), c2 = Upper(c.Peek(1));  // Upper changes letters only
      if (c1 <= 0x20 || c2 <= 0x20) break;
      c.Skip(2);
      SkipBlanks(c);
      if (c.Peek() == '#') c.Skip();
      int32_t n;
      if (!Number(c, &n)) break;
      if (n >= 0 && n < kSpcScriptLabels && Sb.LabelPos[n] != 0 && Condition(r, c1, c2)) {
        c.At = Sb.LabelPos[n];
        r.W(kScrLine) = Sb.LabelLine[n];
      }
      return true;
    }
    case 'W': {
      SkipBlanks(c);
      int32_t v;
      if (c.Peek() == '#') {
        c.Skip();
        if (!Number(c, &v)) break;
      } else if (Upper(c.Peek()) == 'W' && Digit(c.Peek(1))) {
        v = r.W(kScrW0 + (c.Peek(1) - '0'));
        c.Skip(2);
      } else if (!Number(c, &v)) {
        break;
      }
      const int32_t wait = static_cast<int32_t>(static_cast<uint32_t>(r.W(kScrWait)) + static_cast<uint32_t>(v));
      r.W(kScrWait) = wait;
      return wait < 0;
    }
    case 'P':
      DataStatement(r);
      *skipLine = true;
      return true;
    default:
      c.At = at;  // E and any other letter: every later run stops here again
      return false;
  }
  *skipLine = true;  // an operand that cannot be read
  return true;
}

}  // namespace

int32_t SpcScriptLabel(int32_t n) { return n >= 0 && n < kSpcScriptLabels ? Sb.LabelPos[n] : 0; }

void SpcScriptFree(SpcScriptState* s) {
  Sb.Text.clear();
  Sb.Text.shrink_to_fit();
  Sb.Data.clear();
  Sb.Data.shrink_to_fit();
  Sb.Size = 0;
  if (s) {
    s->W[kScrData] = 0;
    s->W[kScrEnable] = 0;
  }
}

int SpcScriptLoadText(SpcScriptState* s, const char* text, size_t size, SpcPortReadFn read, SpcPortWriteFn write) {
  SpcScriptFree(s);
  std::memset(Sb.LabelPos, 0, sizeof Sb.LabelPos);
  std::memset(Sb.LabelLine, 0, sizeof Sb.LabelLine);
  if (!text || size > static_cast<size_t>(kSpcScriptMaxBytes)) return 0;
  Sb.Text.assign(text, text + size);
  Sb.Text.resize(size + 8, 0);  // the two NULs and spare bytes
  Sb.Size = static_cast<int32_t>(size);
  ConfigPass(LabelPass());
  for (int32_t w = kScrDataPtr; w <= kScrWait; ++w) s->W[w] = 0;
  s->W[kScrData] = 0;
  s->W[kScrEnable] = 1;
  s->W[kScrCursor] = 0;
  s->W[kScrLeft] = Sb.Size;
  s->W[kScrLine] = 0;
  Sb.Read = read;
  Sb.Write = write;
  s->W[kScrReadPort] = read != nullptr;
  s->W[kScrWritePort] = write != nullptr;
  return 1;
}

int SpcScriptLoad(SpcScriptState* s, FILE* file, SpcPortReadFn read, SpcPortWriteFn write) {
  if (!file) {
    SpcScriptLoadText(s, nullptr, 0, read, write);
    return 0;
  }
  std::vector<uint8_t> bytes;
  if (!ReadWhole(file, &bytes)) {
    SpcScriptLoadText(s, nullptr, 0, read, write);
    return 0;
  }
  return SpcScriptLoadText(s, reinterpret_cast<const char*>(bytes.data()), bytes.size(), read, write);
}

void SpcScriptStep(SpcScriptState* s) {
  if (Sb.Size == 0) return;
  Run r{s, Cur{s->W[kScrCursor]}};
  if (r.C.At < 0 || r.C.At > Sb.Size) r.C.At = Sb.Size;
  for (int32_t budget = kSpcScriptRunBudget; Sb.Size - r.C.At > 1 && budget > 0; --budget) {
    SkipFiller(r.C, false);
    const uint8_t b = r.C.Peek();
    if (r.C.End()) break;
    if (b == kCr || b == 0) {
      if (b == kCr) NextLine(r.C);
      else r.C.Skip();
      ++r.W(kScrLine);
      continue;
    }
    bool skipLine = false;
    if (!Statement(r, &skipLine)) break;
    if (skipLine) {
      NextLine(r.C);
      ++r.W(kScrLine);
    }
  }
  s->W[kScrCursor] = r.C.At;
  s->W[kScrLeft] = Sb.Size - r.C.At;
  if (s->W[kScrWait] < 0) s->W[kScrWait] = 0;
}

void SpcScriptSetBaseDir(const char* path) {
  if (!path) return;
  const char* t = path + (*path == '"' ? 1 : 0);
  const char* sep = nullptr;
  for (; *t; t += (TxtIsSjisLead(t) && t[1]) ? 2 : 1)
    if (*t == '/' || *t == '\\') sep = t;
  if (!sep) return;
  const size_t n = static_cast<size_t>(sep - path) + 1;
  if (n >= sizeof Sb.BaseDir) return;
  std::memcpy(Sb.BaseDir, path, n);
  Sb.BaseDir[n] = 0;
}
