// Text and path utilities (see txt.h).
#include "engine/txt.h"

#include <cctype>
#include <cstring>

#include "engine/cfg.h"
#include "engine/host.h"

namespace {

// Splits, joins, scans and compares byte strings that may hold Shift-JIS text, and builds file
// paths from them. Walks that must not mistake the second byte of a character for a separator step
// by CharLen, which relies on TxtIsSjisLead. The number functions come in groups: a test, a scan
// that yields the value and a skip that moves past the field. The path builders take the buffer
// size, return 0 and leave an empty string when the result does not fit, and TxtOpenOnSearchPath
// chains them to try several folders.
inline unsigned char U(const char* t) { return static_cast<unsigned char>(*t); }
// Byte 0x20 or below as a signed value: blanks, controls, NUL and every byte 0x80-0xFF.
inline bool LowSigned(const char* t) { return static_cast<signed char>(*t) <= 0x20; }
// Byte 0x20 or below as an unsigned value: blanks, controls and NUL only.
inline bool LowUnsigned(const char* t) { return U(t) <= 0x20; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The -1 for other characters includes NUL, so digit loops stop at the end of the text.
inline int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Length of the character at t: 2 for a lead byte with a following byte, else 1.
inline size_t CharLen(const char* t) { return (TxtIsSjisLead(t) && t[1] != 0) ? 2 : 1; }

// n excludes the NUL, which needs one more byte in dest. The regions may overlap.
int CopyText(char* dest, size_t destSize, const char* src, size_t n) {
  if (destSize == 0) return 0;
  if (n + 1 > destSize) {
    dest[0] = 0;
    return 0;
  }
  std::memmove(dest, src, n);
  dest[n] = 0;
  return 1;
}

}  // namespace

void NullHook() {}
void EmptyHook(void*, const void*) {}

int TxtIsSjisLead(const char* t) {
  unsigned char c = U(t);
  return (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Splits in place: words are ended by NULs written into text, and the list points into it, so text
// must outlive the list. On success the entry after the last word points to the end of the text,
// which means a capacity of 3 holds two words. Text is cut up even when the call fails.
int TxtSplitWords(char* text, WordList list, int capacity) {
  int n = 0;
  char** w = list.words;
  char* p = text;
  bool fits = capacity > 0;
  if (fits) w[0] = p;
  while (*p) {
    char* start = p;
    char* next;
    size_t len;
    if (*p == '"') {
      char* q = p + 1;
      while (*q && *q != '"' && !(U(q) >= 0x01 && U(q) <= 0x1F)) q += CharLen(q);
      // For "a b" in quotes, the three content bytes move left by one, so the word still starts at
      // p and needs no separate pointer.
      if (*q == '"') {  // closed: the content moves left over the opening quote
        len = static_cast<size_t>(q - (p + 1));
        std::memmove(p, p + 1, len);
        p[len] = 0;
        *q = 0;
        next = q + 1;
      } else {  // a control character or the end: the opening quote stays in the word
        len = static_cast<size_t>(q - p);
        next = *q ? q + 1 : q;
        *q = 0;
      }
    } else {
      char* q = p;
      while (*q && !LowUnsigned(q)) q += CharLen(q);
      len = static_cast<size_t>(q - p);
      next = *q ? q + 1 : q;
      *q = 0;
    }
    if (len > 0) {  // empty words are dropped
      // One slot beyond this word is needed for the following pointer. Once it is lacking, nothing
      // more is stored, but the walk goes on to the end.
      if (n + 1 >= capacity) fits = false;
      if (fits) {
        w[n] = start;
        w[n + 1] = next;
      }
      n++;
    } else if (fits) {
      // The slot had been set to the start of the empty word, so it is moved on to where the next
      // word may begin.
      w[n] = next;
    }
    p = next;
  }
  if (!fits) {
    *list.count = 0;
    if (capacity > 0) w[0] = p;
    return 0;
  }
  *list.count = n;
  w[n] = p;
  return 1;
}

// Words with a blank or control character are quoted so that TxtSplitWords keeps them whole; a
// high byte that is not part of a two-byte character also causes quoting. The words "a b" and "c"
// become "a b" c, which needs 6 + 2 = 8 bytes including the NUL.
int TxtJoinWords(int count, char* const* words, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  size_t o = 0;
  out[0] = 0;
  for (int i = 0; i < count; i++) {
    const char* s = words[i];
    bool quote = false;
    for (const char* t = s; *t; t += CharLen(t)) {
      if (TxtIsSjisLead(t) && t[1]) continue;
      if (LowSigned(t)) quote = true;
    }
    size_t len = std::strlen(s);
    size_t need = len + (quote ? 2 : 0) + 1;  // word, quotes, blank (the last becomes NUL)
    if (o + need > outSize) {
      out[0] = 0;
      return 0;
    }
    if (quote) out[o++] = '"';
    std::memcpy(out + o, s, len);
    o += len;
    if (quote) out[o++] = '"';
    out[o++] = ' ';
  }
  // The last blank turns into the terminator; with no words, o is 0 and the text stays empty.
  out[o ? o - 1 : 0] = 0;
  return 1;
}

// A lone minus passes this test, although TxtScanDec reads it as 0. A number may end at a comma, a
// blank, NUL or a byte of 0x80 and above.
int TxtIsDecNumber(const char* t) {
  bool minus = *t == '-';
  if (minus) t++;
  if (!minus && !IsDigit(*t)) return 0;
  while (IsDigit(*t)) t++;
  return LowSigned(t) || *t == ',';
}

// Digits are optional unless there is a minus, so an empty field, "+" and ".5" all pass.
int TxtIsSignedDecNumber(const char* t) {
  if (*t == '+') t++;
  if (*t == '-') {
    t++;
    if (!IsDigit(*t)) return 0;
  }
  while (IsDigit(*t)) t++;
  return LowSigned(t) || *t == ',' || *t == '.';
}

int TxtIsHexNumber(const char* t) {
  if (*t == '-') t++;
  if (HexVal(*t) < 0) return 0;
  while (HexVal(*t) >= 0) t++;
  return LowSigned(t) || *t == ',';
}

// Returns 0 for malformed text as well as for zero: "12,5" gives 12 but "12.5" gives 0. Larger
// values wrap modulo 2^32, so 4294967295 comes back as -1.
int32_t TxtScanDec(const char* t) {
  bool minus = *t == '-';
  if (minus) t++;
  if (!IsDigit(*t)) return 0;
  uint32_t v = 0;
  while (IsDigit(*t)) v = v * 10u + static_cast<uint32_t>(*t++ - '0');
  if (!(LowUnsigned(t) || *t == ',')) return 0;
  return static_cast<int32_t>(minus ? 0u - v : v);
}

// next tells where to go on reading: for "1f,20" the result is 31 and next points to "20". It
// stays at t only if no number starts there; after a malformed number it passes the character that
// stopped the scan, but never a NUL.
int32_t TxtScanHex(const char* t, const char** next) {
  const char* p = t;
  bool minus = *p == '-';
  if (!minus && HexVal(*p) < 0) {
    if (next) *next = t;
    return 0;
  }
  if (minus) p++;
  uint32_t v = 0;
  while (HexVal(*p) >= 0) v = (v << 4) | static_cast<uint32_t>(HexVal(*p++));
  if (!(LowUnsigned(p) || *p == ',') || (minus && p == t + 1)) {
    if (next) *next = *p ? p + 1 : p;
    return 0;
  }
  if (next) *next = *p ? p + 1 : p;
  return static_cast<int32_t>(minus ? 0u - v : v);
}

namespace {
inline bool LoneComma(const char* t) { return t[0] == ',' && LowSigned(t + 1); }
}  // namespace

const char* TxtSkipDec(const char* t) {
  return (TxtIsDecNumber(t) || LoneComma(t)) ? TxtSkipWord(t) : t;
}

const char* TxtSkipSignedDec(const char* t) {
  return (TxtIsSignedDecNumber(t) || LoneComma(t)) ? TxtSkipWord(t) : t;
}

// A hex number leaves t unchanged here; TxtScanHex reports the position after one through next.
const char* TxtSkipHex(const char* t) { return LoneComma(t) ? TxtSkipWord(t) : t; }

const char* TxtSkipDecCountLines(const char* t, int*) {
  if (!(TxtIsDecNumber(t) || LoneComma(t))) return t;
  while (!LowUnsigned(t)) t++;
  return t;
}

// Returns the position after the stopping byte, whereas TxtSkipWordCountLines returns the stopping
// byte itself.
const char* TxtSkipWord(const char* t) {
  while (!LowUnsigned(t)) t++;
  return t + 1;
}

const char* TxtSkipWordCountLines(const char* t, int*) {
  while (!LowUnsigned(t)) t++;
  return t;
}

// Bytes of 0x80 and above count as blanks here, and so does NUL, so end is what bounds the walk.
const char* TxtSkipBlanks(const char* t, const char* end) {
  while (t < end && LowSigned(t)) t++;
  return t < end ? t : end;
}

const char* TxtSkipBlanksToNul(const char* t) {
  while (*t && LowSigned(t)) t++;
  return t;
}

int TxtDiffersNoCase(const char* a, const char* b) {
  for (;; a++, b++) {
    // toupper needs values in the unsigned char range, hence U.
    int x = std::toupper(U(a)), y = std::toupper(U(b));
    if (x != y) return 1;
    if (!x) return 0;
  }
}

const char* TxtFileNamePart(const char* path) {
  const char* name = path;
  for (const char* t = path; *t; t += CharLen(t)) {
    // The second byte of a Shift-JIS character can equal a backslash, so whole characters are
    // passed over.
    if (TxtIsSjisLead(t) && t[1]) continue;
    if (*t == '/' || *t == ':' || *t == '\\') name = t + 1;
  }
  return name;
}

// Puts name in the folder of path, separator included: "b.pcm" with "d:\x\a.mdx" gives
// "d:\x\b.pcm". The folder is written first, so name must not lie in the part of dest that this
// overwrites.
int TxtJoinDir(char* dest, size_t destSize, const char* name, const char* path) {
  size_t dir = static_cast<size_t>(TxtFileNamePart(path) - path);
  size_t nl = std::strlen(name);
  if (destSize == 0 || dir + nl + 1 > destSize) {
    if (destSize) dest[0] = 0;
    return 0;
  }
  std::memmove(dest, path, dir);
  std::memmove(dest + dir, name, nl + 1);
  return 1;
}

// ext includes its dot. Only the same extension, in either case, is left alone: "a.b" with ".mdx"
// becomes "a.b.mdx".
int TxtAddExt(char* dest, size_t destSize, const char* name, const char* ext) {
  const char* dot = std::strrchr(name, '.');
  size_t nl = std::strlen(name);
  if (dot && !TxtDiffersNoCase(dot, ext)) return CopyText(dest, destSize, name, nl);
  size_t el = std::strlen(ext);
  if (destSize == 0 || nl + el + 1 > destSize) {
    if (destSize) dest[0] = 0;
    return 0;
  }
  std::memmove(dest, name, nl);
  std::memcpy(dest + nl, ext, el + 1);
  return 1;
}

int TxtDirWithSep(char* dest, size_t destSize, const char* folder) {
  size_t fl = std::strlen(folder);
  bool sep = fl > 0 && (folder[fl - 1] == '"' || folder[fl - 1] == '/' || folder[fl - 1] == '\\');
  size_t need = fl + (sep ? 0 : 1) + 1;
  if (destSize == 0 || need > destSize) {
    if (destSize) dest[0] = 0;
    return 0;
  }
  std::memmove(dest, folder, fl);
  if (!sep) dest[fl++] = '\\';
  dest[fl] = 0;
  return 1;
}

// list ends with an empty string. Extensions are tried before name prefixes, and the first match
// in list order wins.
int TxtFindFormatByExt(const char* const* list, const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (!dot) return -1;
  for (int i = 0; list[i][0]; i++)
    if (!TxtDiffersNoCase(dot, list[i])) return i;
  // Name-prefix form: "mod.name" is found by ".MOD".
  const char* end = path + std::strlen(path);
  const char* p = end;
  while (p > path) {
    // Going backwards, a lead byte two places back marks a two-byte character, whose second byte
    // is then not tested as a separator.
    const char* back = (p - path >= 2 && TxtIsSjisLead(p - 2)) ? p - 2 : p - 1;
    if (back == p - 1 && (*back == '/' || *back == '\\')) break;
    p = back;
  }
  const char* name = p;
  for (int i = 0; list[i][0]; i++) {
    const char* e = list[i][0] == '.' ? list[i] + 1 : list[i];
    size_t n = std::strlen(e);
    // The name must have room for the prefix and its dot, which keeps name[n] inside the text.
    if (static_cast<size_t>(end - name) < n + 1) continue;
    bool same = name[n] == '.';
    for (size_t k = 0; same && k < n; k++)
      same = std::toupper(U(name + k)) == std::toupper(U(e + k));
    if (same) return i;
  }
  return -1;
}

// Tries the data folder, the bare file name in the current directory, the folder given in name and
// last the folder of HostPath. The first file that opens is returned and the caller closes it;
// null means none did.
FILE* TxtOpenOnSearchPath(const char* name, const char* defaultExt) {
  if (!name || !*name) return nullptr;
  char work[1024];
  size_t n = 0;
  const char* s = name;
  bool quoted = *s == '"';
  if (quoted) s++;
  while (*s && !(quoted && *s == '"')) {
    size_t cl = CharLen(s);
    if (n + cl + 1 > sizeof work) return nullptr;
    std::memcpy(work + n, s, cl);
    n += cl;
    s += cl;
  }
  work[n] = 0;
  const char* file = work;
  for (const char* t = work; *t; t++)
    if (*t == '/' || *t == '\\') file = t + 1;
  size_t fl = std::strlen(file);
  bool hasDot = false;
  // Only a dot among the last four characters counts as an extension, so "song.mdx" is kept while
  // "a.html" gets defaultExt added.
  for (size_t k = 1; k <= 4 && k <= n; k++)
    if (work[n - k] == '.') hasDot = true;
  (void)fl;
  char withExt[1024];
  if (hasDot) {
    std::memcpy(withExt, work, n + 1);
  } else if (!TxtAddExt(withExt, sizeof withExt, work, defaultExt)) {
    return nullptr;
  }
  // withExt starts with the same text as work, so the offset of the file name carries over.
  const char* fileName = withExt + (file - work);
  char path[1100];
  char dir[1100];
  if (DataFolder[0] && TxtDirWithSep(dir, sizeof dir, DataFolder) &&
      TxtJoinDir(path, sizeof path, fileName, dir)) {
    if (FILE* f = std::fopen(path, "rb")) return f;
  }
  if (FILE* f = std::fopen(fileName, "rb")) return f;
  if (TxtJoinDir(path, sizeof path, fileName, withExt)) {
    if (FILE* f = std::fopen(path, "rb")) return f;
  }
  if (HostPath[0] && TxtJoinDir(path, sizeof path, fileName, HostPath)) {
    if (FILE* f = std::fopen(path, "rb")) return f;
  }
  return nullptr;
}

// Reverses the byte order: 0x11223344 becomes 0x44332211.
uint32_t ByteSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
