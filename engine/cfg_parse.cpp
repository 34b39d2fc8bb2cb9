// The switch loop: the value scanner over the word list, the letter switches /A to /Z, the
// extended switches /Y1 to /Y64 and the option-file splice of /Y21. Values never stop the
// parse: a word that is no number leaves its setting (and the switch's later ones) alone.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/cfg_internal.h"
#include "engine/songwork.h"
#include "engine/txt.h"

namespace {

// The signed compare also counts bytes 0x80 to 0xFF as low (0x83 is -125), and NUL as well.
// Callers that must stop at a word's end therefore test for NUL first.
inline bool LowSigned(const char* t) { return static_cast<signed char>(*t) <= 0x20; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What /L n sets besides DLLtype: PCMtype, DLLLtype, DLLInttype.
constexpr int32_t kClassTable[17][3] = {
    {0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 2, 1}, {0, 2, 1}, {0, 2, 1}, {0, 2, 1},
    {1, 1, 1}, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 5, 1}, {0, 5, 1}, {0, 5, 1}, {0, 5, 1}};

// Indexed like CfgWords; OptionFileSplice has to move the three arrays together or the marks would
// land on other words.
bool Skip[kCfgWordsMax];     // blanked words (/Y11, /Y13): the loop passes over them
// Set on the last word of a spliced option line, so that a switch there cannot take its values
// from the words that follow the line.
bool Barrier[kCfgWordsMax];  // the value scan stops after this word (end of an option line)

// Value cursor: a position inside word W. Stuck once the scan ran off the line.
struct Cursor {
  int32_t W;
  const char* P;
  bool Stuck;
};
// One cursor is shared by all readers: CfgRunSwitches places it just after the switch letter, and
// each successful read moves it on.
Cursor Cur;
// Only LetterText, YText and the /Y21 case change this after the loop has set it to the switch's
// own word. Numeric reads leave it alone, so the loop visits number words too and finds no switch
// in them.
int32_t Consumed;  // last word a switch took as its value (the loop resumes after it)

// When no further word may be read, W and P stay put and only Stuck is set; the readers test Stuck
// before they touch P.
void NextWord() {
  if (Cur.W >= CfgWordCount - 1 || Barrier[Cur.W]) {
    Cur.Stuck = true;
    return;
  }
  Cur.W++;
  Cur.P = CfgWords[Cur.W];
}

// Skips blanks, controls and word ends; false when the line ends first.
bool SkipToValue() {
  // The inner loop tests for NUL before LowSigned, which is true for NUL as well; without that
  // test the scan would run past the end of the word.
  while (!Cur.Stuck) {
    while (*Cur.P && LowSigned(Cur.P)) Cur.P++;
    if (*Cur.P) return true;
    NextWord();
  }
  return false;
}

// kNone means no usable value and leaves the cursor in front of the offending word. kKeep is a
// lone comma, which skips one place without changing the setting. kNum means a value was stored.
enum ReadResult { kNone, kKeep, kNum };

// The comma has to stand alone in its word or be followed by a blank; ",5" is not a placeholder.
bool LoneComma(const char* p) { return p[0] == ',' && LowSigned(p + 1); }

// Each word gives at most one value. With "/A 2 , 5" the first read stores 2, the comma keeps the
// second setting and the third read stores 5. "/A2 , 5" reads the same, because the scan starts
// right after the letter.
ReadResult ReadInt(int32_t* out, bool hex = true) {
  if (!SkipToValue()) return kNone;
  const char* p = Cur.P;
  if (LoneComma(p)) {
    NextWord();
    return kKeep;
  }
  // A "0x" prefix counts only when a valid hexadecimal number follows; otherwise the whole word
  // gets the decimal test. With hex false the prefix has no special meaning.
  if (hex && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && TxtIsHexNumber(p + 2)) {
    *out = TxtScanHex(p + 2, nullptr);
  } else if (TxtIsDecNumber(p)) {
    *out = TxtScanDec(p);
  } else {
    // The cursor does not advance, so another read would meet the same word and fail again.
    return kNone;
  }
  NextWord();
  return kNum;
}

ReadResult ReadFloat(float* out) {
  if (!SkipToValue()) return kNone;
  const char* p = Cur.P;
  if (LoneComma(p)) {
    NextWord();
    return kKeep;
  }
  // A leading plus is stepped over for the first-character test only; the check and the conversion
  // get the whole text. A digit or minus must come next, so ".5" is refused.
  const char* q = *p == '+' ? p + 1 : p;
  if (!(*q == '-' || IsDigit(*q)) || !TxtIsSignedDecNumber(p)) return kNone;
  *out = static_cast<float>(std::atof(p));
  NextWord();
  return kNum;
}

// Reads up to n values in order; a value that is not given keeps what out holds.
void ReadInts(int32_t* const* out, int n) {
  // Only kNone ends the run; a comma gives kKeep, so the values after it still reach their own
  // places.
  for (int i = 0; i < n; i++)
    if (ReadInt(out[i]) == kNone) return;
}

// n values into vals, missing ones left as they are (the caller's "missing" marker).
void ReadIntArray(int32_t* vals, int n) {
  for (int i = 0; i < n; i++)
    if (ReadInt(&vals[i]) == kNone) return;
}
void ReadFloatArray(float* vals, int n) {
  for (int i = 0; i < n; i++)
    if (ReadFloat(&vals[i]) == kNone) return;
}

// Copies a text value with double-byte pairs whole; 0 (dest untouched) when it does not fit.
int CopyTextValue(char* dest, size_t size, const char* src) {
  // The test on src[n + 1] keeps a lead byte at the very end of the text from stepping over the
  // NUL.
  size_t n = 0;
  while (src[n]) n += (TxtIsSjisLead(src + n) && src[n + 1]) ? 2 : 1;
  // An overlong text is refused rather than cut: a size of 8 accepts 7 bytes and the NUL.
  if (n + 1 > size) return 0;
  std::memcpy(dest, src, n);
  dest[n] = 0;
  return 1;
}

// Text value of a letter switch: attached to the letter, else the next word (consumed).
const char* LetterText(const char* afterLetter, int32_t word) {
  // The compare is unsigned here, unlike LowSigned, so an attached text may begin with a
  // double-byte character.
  if (static_cast<unsigned char>(*afterLetter) > 0x20) return afterLetter;
  if (word + 1 > CfgWordCount - 1) return nullptr;
  // Without this the loop would go on to the value word and take a path such as "/tmp/x" for a
  // switch.
  Consumed = word + 1;
  return CfgWords[word + 1];
}

// Text value of a /Y switch: the word at the cursor after the number (consumed).
const char* YText() {
  if (Cur.Stuck) return nullptr;
  // A cursor resting at the end of a word moves on to the next one, while an empty word met at its
  // start counts as an empty text.
  if (*Cur.P == 0 && Cur.P != CfgWords[Cur.W]) NextWord();
  if (Cur.Stuck) return nullptr;
  Consumed = Cur.W;
  // The text runs from the start of the word, so leading blanks are kept.
  const char* text = CfgWords[Cur.W];
  NextWord();  // values after the text start at the next word
  return text;
}

// "|" sets the given bits, "&" clears them rather than masking with them, and "=" or no operator
// replaces the word. With 0x30 stored, "&0x10" leaves 0x20.
void ApplyBitWord(int32_t* word, bool xWord) {
  char op = '=';
  if (SkipToValue() && (*Cur.P == '|' || *Cur.P == '&' || *Cur.P == '=')) op = *Cur.P++;
  int32_t v = 0;
  bool got = ReadInt(&v) == kNum;
  // Only the /X form has a fallback: a missing number, a lone comma or -1 stores 375, whatever the
  // operator. For /S a missing number changes nothing.
  if (xWord && (!got || v == -1)) {
    *word = 375;
    return;
  }
  if (!got) return;
  if (op == '|') *word |= v;
  else if (op == '&') *word &= ~v;
  else *word = v;
}

// Adds step while the value is 0 or less, then caps it at step (the /A fade limits).
int32_t WrapUp(int32_t v, int32_t step) {
  // The 64-bit sum keeps the most negative input from overflowing.
  int64_t x = v;
  // The result lies in 1 to step. With step 256, 0 becomes 256, and -300 gets 256 * (300 / 256 +
  // 1) = 512 added, which gives 212; 300 is capped to 256 below.
  if (x <= 0) x += static_cast<int64_t>(step) * ((-x) / step + 1);
  return static_cast<int32_t>(x > step ? step : x);
}

// Going through unsigned avoids signed overflow: the most negative value comes back unchanged
// instead of being undefined.
int32_t Negate(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// Uses the same test as the main loop, so a negative number such as "-5" also counts as a switch
// word.
bool IsSwitchWord(const char* w) {
  w = TxtSkipBlanksToNul(w);
  return *w == '/' || *w == '-';
}

// The sign of the first value selects the meaning: "/F 3" sets the command offset, while "/F -12
// -20" sets level A to 12 and level B to 20.
void SwitchF() {
  int32_t v;
  if (ReadInt(&v) != kNum) return;
  if (v >= 0) {
    FadeCmdOffset = v;
    return;
  }
  VolumeLevelA = VolumeLevelB = Negate(v);
  if (VolumeLevelA != VolumeLevelApplied) VolumeLevelChanged = 1;
  // A missing second value leaves v at the first one, so B gets the same level as A. A second
  // value of 0 or more also leaves B at the first level, but without setting its mark.
  ReadInt(&v);
  if (v < 0) {
    VolumeLevelB = Negate(v);
    VolumeLevelBGiven = 1;
  }
}

void SwitchO(const char* afterLetter, int32_t word) {
  const char* path = LetterText(afterLetter, word);
  if (!path) return;
  // LetterText returns afterLetter itself when the path is attached to the switch, so comparing
  // the pointers tells which word holds the path.
  int32_t pathWord = path == afterLetter ? word : word + 1;
  // A check parse leaves the capture path as it is, but still consumes the path word and sets
  // FileOutput below.
  if (!CfgMark.Check) {
    char buf[kPathTextSize];
    if (CopyTextValue(buf, sizeof buf, path)) {
      char* name = const_cast<char*>(TxtFileNamePart(buf));
      if (std::strcmp(name, "*") == 0) {
        // "*" takes the song's file name up to its last dot, with ".WAV".
        const char* song = TxtFileNamePart(CfgWords[CfgWordCount - 1]);
        const char* dot = std::strrchr(song, '.');
        size_t sl = dot ? static_cast<size_t>(dot - song) : std::strlen(song);
        size_t dir = static_cast<size_t>(name - buf);
        // The 5 covers ".WAV" and its NUL. With a 4-byte directory part and the song "tune.mdx",
        // sl is 4, so 13 bytes are copied and CaptureExtPos becomes 9, the index of the "W". If it
        // does not fit, the old path stays.
        if (dir + sl + 5 <= sizeof buf) {
          // name points into buf, so the song's name overwrites the "*" right behind the directory
          // part.
          std::memcpy(name, song, sl);
          std::memcpy(name + sl, ".WAV", 5);
          std::memcpy(CapturePath, buf, dir + sl + 5);
          CfgMark.CaptureExtPos = static_cast<int32_t>(dir + sl + 1);
        }
      } else {
        std::memcpy(CapturePath, buf, std::strlen(buf) + 1);
        CfgMark.CaptureExtPos = -1;
      }
    }
  }
  if (pathWord + 1 <= CfgWordCount - 1) {
    const char* next = TxtSkipBlanksToNul(CfgWords[pathWord + 1]);
    // Only the number 1 after the path turns FileOutput off; any other word, including the next
    // switch, turns it on. The word is not marked as consumed, so a switch found there is still
    // run by the loop.
    FileOutput = (TxtIsDecNumber(next) && TxtScanDec(next) == 1) ? 0 : 1;
  }
}

void SwitchP() {
  CfgMark.PGiven = true;
  // The array order is the order of the values on the command line.
  int32_t* vals[] = {&PcmGain, &PcmLevelA, &PcmLevelB, &PcmConvMode,
                     &PcmConvFlag, &PcmQueueMs, &PcmNoise};
  int i = 0;
  for (; i < 7; i++)
    if (ReadInt(vals[i]) == kNone) break;
  // The conversion length is looked for only if none of the seven places before it was missing;
  // commas count as given.
  if (i == 7) {
    int32_t len = 0;
    if (ReadInt(&len) == kNum && len > 0) {
      PcmConvLength = len;
      TP8 = 1;
    }
  }
  // The fifth value only holds its place in the list; the flag ends at 0 whatever was given.
  PcmConvFlag = 0;
  // The unsigned compare catches negatives too: -1 becomes 4294967295 and is set to 10, just like
  // 11.
  if (static_cast<uint32_t>(PcmQueueMs) > 10u) PcmQueueMs = 10;
}

void SwitchT() {
  int32_t* vals[] = {&TimerResMs, &TimerStepMs, &StampStepMs};
  int i = 0;
  for (; i < 3; i++)
    if (ReadInt(vals[i]) == kNone) break;
  // The fourth value goes to the song work rather than to a setting of this parse, so a check
  // parse reads it without storing it. Negative minutes are ignored and anything above 30 is
  // stored as 30.
  if (i == 3) {
    int32_t minutes = -1;
    if (ReadInt(&minutes) == kNum && !CfgMark.Check && minutes >= 0)
      SongWorkSetSeekMinutes(SongType, minutes > 30 ? 30 : minutes);
  }
  // These limits apply even when /T gives no values, so both timer settings are at least 1
  // afterwards.
  if (TimerResMs <= 0) TimerResMs = 1;
  if (TimerStepMs <= 0) TimerStepMs = 1;
  if (StampStepMs < 0) StampStepMs = 0;
}

// ---- /Y21: option file ----

// The 9x family sets bit 31 of the version word (NT builds of 4096 and later have bits 28-30).
bool Is9xFamily() { return (OsVersion & 0x80000000u) != 0; }

// Tries the path as given, then under the current directory, then beside the host program. opened
// is scratch space and stays unwritten when the first try succeeds.
FILE* OpenOptionFile(const char* path, char* opened, size_t size) {
  if (FILE* f = std::fopen(path, "rb")) return f;
  std::error_code ec;
  // The overload with an error code does not throw on a failed lookup; that try is then skipped.
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) {
    std::string joined = (cwd / path).string();
    if (joined.size() < size) {
      std::memcpy(opened, joined.c_str(), joined.size() + 1);
      if (FILE* f = std::fopen(opened, "rb")) return f;
    }
  }
  if (HostPath[0] && TxtJoinDir(opened, size, path, HostPath))
    if (FILE* f = std::fopen(opened, "rb")) return f;
  return nullptr;
}

// Reads the option file named by the word at pathWord and puts the words of the song type's
// line in that word's place.
// Returns 1 when the path word was replaced.
int OptionFileSplice(int32_t pathWord) {
  // An option line can hold /Y21 itself, so a file that names itself would splice without end.
  // Failed attempts count too, and the 69th is refused.
  if (++CfgMark.Y21Count > 68) return 0;
  if (pathWord >= CfgWordCount - 1) return 0;  // the song is no option file
  char opened[kPathTextSize];
  FILE* f = OpenOptionFile(CfgWords[pathWord], opened, sizeof opened);
  if (!f) return 0;
  long len = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) len = std::ftell(f);
  std::rewind(f);
  // CfgWords will point into this buffer, so it has to outlive this call, as the kept option text
  // does. The 8 extra bytes leave room for the NUL and the 6-byte stop text behind the last line.
  char* text = (len >= 0 && len < 0x7FFFFFF0L) ? CfgKeepOptionText(static_cast<size_t>(len) + 8) : nullptr;
  if (!text) {
    std::fclose(f);
    return 0;
  }
  size_t got = std::fread(text, 1, static_cast<size_t>(len), f);
  std::fclose(f);
  int line = CfgOptionLine(ExtIndex);
  if (line < 0) return 0;
  size_t pos = 0;
  auto lineEnd = [&](size_t p) {
    // The p + 1 < got test keeps a lead byte at the end of the data from stepping beyond what was
    // read.
    while (p < got && text[p] != '\r' && text[p] != '\n')
      p += (TxtIsSjisLead(text + p) && p + 1 < got) ? 2 : 1;
    return p < got ? p : got;
  };
  for (int l = 0; l < line; l++) {
    size_t e = lineEnd(pos);
    if (e >= got) return 0;  // the text ends before the line
    pos = e + ((text[e] == '\r' && e + 1 < got && text[e + 1] == '\n') ? 2 : 1);
  }
  if (pos > got) return 0;
  size_t end = lineEnd(pos);
  // The line ends in NUL, then " B  \t": a value scan past its last word meets no number.
  static const char kStop[6] = {' ', 'B', ' ', ' ', '\t', 0};
  // end is at most the length of the file, so the last byte written is at offset length + 6,
  // inside the buffer. The following line may be overwritten, as only one line of the file is
  // used.
  text[end] = 0;
  std::memcpy(text + end + 1, kStop, sizeof kStop);

  char* lineWords[kCfgWordsMax + 1];
  int32_t n = 0;
  // The path word's own slot is reused, which gives the extra 1. Checking this before anything
  // moves keeps the word list intact when the line is too long.
  int capacity = kCfgWordsMax - CfgWordCount + 1;
  if (!TxtSplitWords(text + pos, WordList{&n, lineWords}, capacity)) return 0;
  // Words after the path word move by n - 1.
  int32_t tail = CfgWordCount - (pathWord + 1);
  // The ranges can overlap, hence memmove. With the path at index 2, five words and n = 3, words 3
  // and 4 move to 5 and 6 and the count becomes 7.
  std::memmove(&CfgWords[pathWord + n], &CfgWords[pathWord + 1], sizeof(char*) * tail);
  std::memmove(&Skip[pathWord + n], &Skip[pathWord + 1], sizeof(bool) * tail);
  std::memmove(&Barrier[pathWord + n], &Barrier[pathWord + 1], sizeof(bool) * tail);
  for (int32_t k = 0; k < n; k++) {
    CfgWords[pathWord + k] = lineWords[k];
    Skip[pathWord + k] = false;
    // Only the last word of the line stops the scan; values may still run from word to word inside
    // the line.
    Barrier[pathWord + k] = k == n - 1;
  }
  CfgWordCount += n - 1;
  return 1;
}

// ---- /Y switches ----

template <typename T>
void ApplyRow(T* row, const T* vals, int n, bool (*apply)(T), int32_t* changed) {
  // Values that fail the filter leave their element alone. changed is only ever raised, never
  // cleared, and the comparison must come before the store.
  for (int i = 0; i < n; i++) {
    if (!apply(vals[i])) continue;
    if (changed && row[i] != vals[i]) *changed = 1;
    row[i] = vals[i];
  }
}
bool NotMissingI(int32_t v) { return v != kMissingValue; }
// Callers mark missing floats with -123456.0f, so this works only while kMissingValue equals that
// number. An integer of this size converts to float exactly, which makes the equality test
// reliable.
bool NotMissingF(float v) { return v != static_cast<float>(kMissingValue); }
// For tables that use -1 as the missing marker; any negative value typed by the user is ignored in
// the same way.
bool NonNegI(int32_t v) { return v >= 0; }
bool NonNegF(float v) { return v >= 0.0f; }

int32_t Row() { return (SongType >= 0 && SongType < kTypeRows) ? SongType : 0; }

// /Y41, /Y46, /Y47: four floats, then a fifth read as a float and truncated. The fifth is held to
// the int32 range first (2147483520 is the largest float below 2^31): a cast from outside it is
// undefined.
void FiveFloats(float (*table)[kTypeElems], int32_t* changed) {
  float v[5] = {-123456.0f, -123456.0f, -123456.0f, -123456.0f, -123456.0f};
  ReadFloatArray(v, 5);
  float whole = v[4];
  // Written as a negated compare so that a NaN is caught here as well.
  if (!(whole > -2147483648.0f)) whole = -2147483648.0f;
  if (whole > 2147483520.0f) whole = 2147483520.0f;
  // Truncation drops the fraction toward zero, so 2.7 becomes 2. The missing marker is a whole
  // number and passes unchanged, so ApplyRow still filters it out.
  v[4] = static_cast<float>(static_cast<int32_t>(whole));
  ApplyRow(table[Row()], v, 5, NotMissingF, changed);
}

void FilterInts(int32_t (*table)[kTypeElems]) {
  int32_t v[4] = {kMissingValue, kMissingValue, kMissingValue, kMissingValue};
  ReadIntArray(v, 4);
  ApplyRow(table[Row()], v, 4, NotMissingI, nullptr);
}

void FilterFloats(float (*table)[kTypeElems], bool cutoff) {
  float v[4] = {-123456.0f, -123456.0f, -123456.0f, -123456.0f};
  ReadFloatArray(v, 4);
  ApplyRow(table[Row()], v, 4, NotMissingF, nullptr);
  // Any cutoff given raises the mark, even one equal to the stored value, because the row has
  // already been overwritten by now.
  for (float x : v)
    if (cutoff && NotMissingF(x)) CfgMark.Y44Changed = true;
}

void SwitchY24() {
  const char* word = YText();
  if (!word) return;
  char path[kPathTextSize];
  if (!CopyTextValue(path, sizeof path, word)) return;
  // Kind and rate follow the path on the command line, so they can be read only after YText has
  // moved the cursor past it. Missing ones stay 0 and -1.
  int32_t kind = 0, rate = -1;
  ReadInt(&kind);
  ReadInt(&rate);
  // A path that begins with a comma stands for the last one. That path is kept without its
  // extension, so the same name can be reused with another log kind.
  if (path[0] == ',') {
    std::memcpy(path, CfgMark.LastLogPath, sizeof path);
  } else {
    char* name = const_cast<char*>(TxtFileNamePart(path));
    if (std::strcmp(name, "*") == 0) {
      const char* song = TxtFileNamePart(CfgWords[CfgWordCount - 1]);
      const char* dot = std::strrchr(song, '.');
      size_t sl = dot ? static_cast<size_t>(dot - song) : std::strlen(song);
      size_t dir = static_cast<size_t>(name - path);
      if (dir + sl + 1 > sizeof path) return;
      std::memcpy(name, song, sl);
      name[sl] = 0;
    }
  }
  const char* ext = nullptr;
  int32_t logKind = 0;
  // The song's extension limits which log kinds exist. A pair not listed here leaves ext null, and
  // the switch then ends without closing the current log.
  switch (ExtIndex) {
    case -1: case 4: case 34: case 37: case 38:  // MDX, QVK, CYM, MYM, no known extension
      if (kind == 0) ext = ".CYM", logKind = 1;
      if (kind == 1) ext = ".X1F", logKind = 2;
      break;
    case 3:
      if (kind == 0 || kind == 2) ext = ".GYM", logKind = 3;
      break;
    case 30:
      if (kind == 4) ext = ".MID", logKind = 5;
      break;
    default:
      break;
  }
  if (!ext) return;
  std::memcpy(CfgMark.LastLogPath, path, sizeof path);
  char full[kPathTextSize] = "";
  // An empty path gets no extension and reaches the open hook as an empty text.
  if (path[0] && !TxtAddExt(full, sizeof full, path, ext)) return;
  if (CfgLogCloseFn) CfgLogCloseFn();
  if (CfgLogOpenFn) CfgLogOpenFn(full, logKind, rate);
}

// Normally the first value is the mask; when it equals kExpertModeCode, the second one is the mask
// instead. Missing values count as 0.
void SwitchY38() {
  int32_t v = 0, second = 0, third = 0;
  OptionMask = -1;
  ReadInt(&v);
  ReadInt(&second);
  if (v == kExpertModeCode) {
    ExpertMode = 1;
    OptionMask = second;
  } else {
    OptionMask = v;
  }
  ReadInt(&third);
}

void SwitchY(int32_t word) {
  int32_t n = 0;
  // The number may be attached or stand in the next word. Outside 1 to 64 the switch does nothing,
  // and the loop passes over its number words.
  if (ReadInt(&n) != kNum || n < 1 || n > 64) return;
  int32_t v;
  const char* text;
  switch (n) {
    case 1:
      if ((text = YText())) CopyTextValue(X68SoundDllName, sizeof X68SoundDllName, text);
      break;
    case 2:
      if ((text = YText())) CopyTextValue(MutexName, sizeof MutexName, text);
      break;
    case 3: Y3 = 0; break;
    case 4:
      // Only an explicit 0 turns Y4 off; a missing value counts as 1.
      v = 1;
      ReadInt(&v);
      Y4 = v == 0 ? 0 : 1;
      break;
    case 5: ReadInt(&DsPrmMode); break;
    case 6: {
      CfgMark.Y6Given = true;
      int32_t* vals[] = {&DProcPri, &DThrdPri};
      ReadInts(vals, 2);
      break;
    }
    case 7:
      v = 0;
      ReadInt(&v);
      // The two entries are always opposite: 1 gives {0, 1}, and any other or a missing value
      // gives {1, 0}.
      Y7[0] = v == 1 ? 0 : 1;
      Y7[1] = v == 1 ? 1 : 0;
      nY7 = 0;
      CfgMark.Y7Given = true;
      break;
    case 8:
      // The values differ in type, so ReadInts cannot be used; the chained tests stop at the first
      // missing value in the same way.
      if (ReadInt(&RandomPan) != kNone && ReadFloat(&RandomKeyonWait) != kNone) ReadFloat(&RandomQtz);
      if (RandomPan < 0) RandomPan = 0;
      if (RandomPan > 100) RandomPan = 100;
      break;
    case 9: {
      int32_t* vals[] = {&DispTimeMs, &DispStatusMs, &DispTrackStatusMs};
      ReadInts(vals, 3);
      if (DispTimeMs < kDispMinMs) DispTimeMs = kDispMinMs;
      if (DispStatusMs < kDispMinMs) DispStatusMs = kDispMinMs;
      if (DispTrackStatusMs < 0) DispTrackStatusMs = 0;
      break;
    }
    case 10: ReadInt(&ZerocrossLogic); break;
    case 11:
    case 13:
      // /Y11 blanks the next switch word on the NT family, /Y13 on the 9x family.
      if ((n == 11) != Is9xFamily() && word + 1 <= CfgWordCount - 2 && IsSwitchWord(CfgWords[word + 1]))
        Skip[word + 1] = true;
      break;
    case 12: ReadInt(&WinFontScale); break;
    case 14: {
      int32_t* vals[] = {&GymTimer, &GymTimerDis, &GymClock, &GymClockT};
      ReadInts(vals, 4);
      break;
    }
    case 15: {
      int32_t* vals[] = {&CymTimer, &CymTimerDis, &CymClock, &CymClockT};
      ReadInts(vals, 4);
      break;
    }
    case 16: Y16 = 1; break;
    case 17: {
      int32_t* vals[] = {&PCM8PPMM, &PCM8PPvol};
      ReadInts(vals, 2);
      break;
    }
    case 18: {
      int32_t* vals[] = {&Y18[0], &Y18[1]};
      ReadInts(vals, 2);
      // A first value of -1 with Y18Mark set resets the second rate too and drops the mark; every
      // other outcome sets the mark.
      if (Y18[0] == -1 && Y18Mark) {
        Y18[1] = -1;
        Y18Mark = 0;
      } else {
        Y18Mark = 1;
      }
      break;
    }
    case 19: {
      int32_t* vals[] = {&PCMresample.TypeS32, &PCMresample.TypeNormal, &PCMresample.TypeStream};
      ReadInts(vals, 3);
      // The unsigned compares send negative values to the upper limit as well, which is 11 for the
      // first two and 10 for the stream type.
      if (static_cast<uint32_t>(PCMresample.TypeS32) > 11u) PCMresample.TypeS32 = 11;
      if (static_cast<uint32_t>(PCMresample.TypeNormal) > 11u) PCMresample.TypeNormal = 11;
      if (static_cast<uint32_t>(PCMresample.TypeStream) > 10u) PCMresample.TypeStream = 10;
      Y19 = 1;
      break;
    }
    case 20: {
      int32_t* vals[] = {&LagrangeFrames, &SPlineFrames};
      ReadInts(vals, 2);
      if (LagrangeFrames < 3) LagrangeFrames = 3;
      if (LagrangeFrames > 64) LagrangeFrames = 64;
      if (static_cast<uint32_t>(SPlineFrames) > 256u) SPlineFrames = 256;
      break;
    }
    case 21:
      // After a splice the loop goes on with the first word of the line.
      if (YText() && OptionFileSplice(Consumed)) Consumed = word;
      break;
    case 22: {
      int32_t* vals[] = {&DsGUID, &WaveGUID};
      ReadInts(vals, 2);
      break;
    }
    case 23: ReadInt(&CaptureKind); break;
    case 24: SwitchY24(); break;
    case 25: Y25 = 1; break;
    case 26:
      ReadInt(&PdxMulCnv);
      if (PdxMulCnv < 0) PdxMulCnv = 0;
      if (PdxMulCnv > 2) PdxMulCnv = 2;
      break;
    case 27:
      // YText runs first, so a check parse still consumes the path but loads nothing.
      if ((text = YText()) && !CfgMark.Check) {
        char path[kPathTextSize];
        if (CopyTextValue(path, sizeof path, text) && CfgLoadDataFileFn) CfgLoadDataFileFn(path);
      }
      break;
    case 28: {
      int32_t a = 0, b = 0;
      if (ReadInt(&a) != kNone) ReadInt(&b);
      // x87 product of the integer and the double 0.01, stored as a float.
      if (a) LPFperS = static_cast<float>(static_cast<long double>(a) * static_cast<long double>(0.01));
      if (b) LPFperR = static_cast<float>(static_cast<long double>(b) * static_cast<long double>(0.01));
      break;
    }
    case 29: {
      int32_t v5[5] = {-1, -1, -1, -1, -1};
      ReadIntArray(v5, 5);
      ApplyRow(DAC_seq[Row()], v5, 5, NonNegI, &Y29Changed);
      break;
    }
    case 30: {
      float v4[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
      ReadFloatArray(v4, 4);
      ApplyRow(DAC_vol[Row()], v4, 4, NonNegF, nullptr);
      break;
    }
    case 31: {
      int32_t* vals[] = {&PCMresampleFilter.TypeS32, &PCMresampleFilter.TypeNormal,
                         &PCMresampleFilter.TypeStream};
      ReadInts(vals, 3);
      break;
    }
    case 32: {
      int32_t v5[5] = {-1, -1, -1, -1, -1};
      ReadIntArray(v5, 5);
      ApplyRow(DAC_Bit[Row()], v5, 5, NonNegI, &Y32Changed);
      break;
    }
    case 33: NoActivate = 1; break;
    case 34: ReadInt(&SongNumber); break;
    case 35: ReadInt(&ChMaskSw); break;
    case 36:
      // Y36 becomes 1 even for "/Y36 0"; the explicit zero is kept only as a mark for the
      // derivation.
      Y36 = 1;
      v = 1;
      if (ReadInt(&v) == kNum && v == 0) CfgMark.Y36ZeroGiven = true;
      break;
    case 37: ReadFloat(&VolumeStep); break;
    case 38: SwitchY38(); break;
    case 39: Y39 = 1; break;
    case 40:
      if ((text = YText()) && !CfgMark.Check) CopyTextValue(SpcSnapshotName, sizeof SpcSnapshotName, text);
      break;
    case 41: FiveFloats(DAC_comp, &Y41Changed); break;
    case 42:
      v = 0;
      if (ReadInt(&v) == kNum && v >= 1 && v <= 5) VmixMode = v;
      break;
    case 43: ReadInt(&ResampCutoffHz); break;
    case 44: FilterFloats(ir_cutoff[0], true); break;
    case 45: FilterFloats(ir_cutoff[1], false); break;
    case 46: FiveFloats(emi_hipass, &Y46Changed); break;
    case 47: FiveFloats(emi_phaseCnv, &Y47Changed); break;
    case 48:
      if ((text = YText()) && !CfgMark.Check) CopyTextValue(WindowClassName, sizeof WindowClassName, text);
      break;
    case 49: FilterFloats(iir_rip[0], false); break;
    case 50: FilterFloats(iir_rip[1], false); break;
    case 51:
    case 52: {
      int32_t v4[4] = {kMissingValue, kMissingValue, kMissingValue, kMissingValue};
      ReadIntArray(v4, 4);
      // n - 51 picks the direction, 0 for /Y51 and 1 for /Y52. These rows hold int8_t, so
      // FilterInts cannot write them.
      int8_t* row = ir_type[n - 51][Row()];
      for (int i = 0; i < 4; i++)
        if (v4[i] != kMissingValue) row[i] = static_cast<int8_t>(v4[i]);
      break;
    }
    case 53: FilterInts(iir_order[0]); break;
    case 54: FilterInts(iir_order[1]); break;
    case 55: FilterInts(fir_order[0]); break;
    case 56: FilterInts(fir_order[1]); break;
    case 57: FilterFloats(fir_att[0], false); break;
    case 58: FilterFloats(fir_att[1], false); break;
    case 59:
      v = kMissingValue;
      ReadInt(&v);
      // The missing marker is not 0, so the switch without a value turns this on.
      ModNormalize = v == 0 ? 0 : 1;
      break;
    case 60:
      v = kMissingValue;
      ReadInt(&v);
      if (v != kMissingValue) ShowMainWindow = v;
      break;
    case 61:
      if ((text = YText()) && !CfgMark.Check) CopyTextValue(MailboxName, sizeof MailboxName, text);
      break;
    case 62: ReadInt(&Y62Clock); break;
    case 63:
    case 64: {
      float v3[3] = {-123456.0f, -123456.0f, -123456.0f};
      ReadFloatArray(v3, 3);
      float* dst = n == 63 ? PcmDelayFromPan : PcmDelayToPan;
      for (int i = 0; i < 3; i++)
        if (NotMissingF(v3[i])) dst[i] = v3[i];
      break;
    }
    default: break;
  }
}

}  // namespace

void CfgRunSwitches() {
  std::memset(Skip, 0, sizeof Skip);
  std::memset(Barrier, 0, sizeof Barrier);
  // The first word and the last one, the song, are never run as switches. CfgWordCount is read
  // again on each pass because a splice changes it. Switches run from left to right, so a later
  // one overrides an earlier one.
  for (int32_t i = 1; i <= CfgWordCount - 2; i++) {
    if (Skip[i]) continue;
    const char* w = TxtSkipBlanksToNul(CfgWords[i]);
    if (*w != '/' && *w != '-') continue;
    // toupper needs a value in the unsigned char range; a negative char would be undefined.
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(w[1])));
    if (!letter) continue;
    Cur = Cursor{i, w + 2, false};
    Consumed = i;
    const char* after = w + 2;
    switch (letter) {
      case 'A': {
        int32_t* vals[] = {&LoopCount, &FadeSpeed, &FadeEndLevel, &KeepRunningAtEnd, &LengthFadeMs, &AutoFadeSec};
        ReadInts(vals, 6);
        // Applied even when /A gives no number, so a stored 0 or negative value is also brought
        // into 1 to 256; the end level gets the same treatment with 127.
        FadeSpeed = WrapUp(FadeSpeed, 256);
        FadeEndLevel = WrapUp(FadeEndLevel, 127);
        break;
      }
      case 'B': {
        CfgMark.BGiven = true;
        int32_t* vals[] = {&BufferMs, &BufferBlocks, &BlockMs, &DeviceBlocks};
        ReadInts(vals, 4);
        if (BufferMs <= 0) BufferMs = 200;
        if (BufferBlocks <= 2) BufferBlocks = 2;
        if (BlockMs < 0) BlockMs = 0;
        if (DeviceBlocks < 2) DeviceBlocks = 2;
        break;
      }
      case 'C': {
        int32_t* vals[] = {&SeekBackMs, &SeekForwardMs};
        ReadInts(vals, 2);
        // A step of 1 or less, negatives included, becomes 0.
        if (SeekBackMs <= 1) SeekBackMs = 0;
        if (SeekForwardMs <= 1) SeekForwardMs = 0;
        break;
      }
      case 'E': TakeOverEngine = 1; break;
      case 'F': SwitchF(); break;
      case 'I': {
        CfgMark.IGiven = true;
        int32_t* vals[] = {&RenderMs, &PreRender, &WriteTimedRender};
        ReadInts(vals, 3);
        if (RenderMs <= 0) RenderMs = 4;
        break;
      }
      case 'L': {
        // A class outside the table is refused: the song type's selectors stay.
        int32_t v;
        if (ReadInt(&v) == kNum && v >= 0 && v <= 16) {
          DLLtype = v;
          // The columns follow the order of kClassTable: /L 5 gives PCMtype 0, DLLLtype 2 and
          // DLLInttype 1.
          PCMtype = kClassTable[v][0];
          DLLLtype = kClassTable[v][1];
          DLLInttype = kClassTable[v][2];
          CfgMark.LGiven = true;
        }
        break;
      }
      case 'M': AdditionalEngine = 1; break;
      case 'N': {
        int32_t v = 0;
        // Unlike most switches, a missing number or a comma resets the delay to 0 instead of
        // keeping it, and "0x" numbers are not read as hexadecimal.
        PcmEventDelayMs = ReadInt(&v, false) == kNum ? v : 0;
        break;
      }
      case 'O': SwitchO(after, i); break;
      case 'P': SwitchP(); break;
      case 'R': ReadInt(&PacingMode); break;
      case 'S':
        ApplyBitWord(&SFlags, false);
        // Bit 0x20 is cleared after each /S, whichever operator or value was given.
        SFlags &= ~0x20;
        break;
      case 'T': SwitchT(); break;
      case 'U': {
        const char* text = LetterText(after, i);
        if (text) CopyTextValue(DataFolder, sizeof DataFolder, text);
        break;
      }
      case 'X': ApplyBitWord(&MdxFlags, true); break;
      case 'Y': SwitchY(i); break;
      case 'Z': NoPdxLoad = 1; break;
      default: break;
    }
    // Jumps over text values only. Number words are visited next: "5" does not start a switch, and
    // "-5" yields the letter "5", which matches no case.
    if (Consumed > i) i = Consumed;
  }
}
