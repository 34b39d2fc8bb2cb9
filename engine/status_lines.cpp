// Digit writers, the note of a frequency and the register-log status templates.
#include "engine/status_lines.h"

#include <cmath>
#include <cstring>

// Builds fixed-width text lines by copying a template and overwriting columns of it with digits,
// and packs a frequency into a note word. The public digit writers check the digit count, then
// share one loop that fills from the last column leftwards. StatusStreamText picks a template by
// line number and writes its values at fixed columns, so a template and its case in the switch
// have to change together.
const char kStatusBlankLine[kStatusRegisterChars + 1] = "                                 ";

namespace {
constexpr char kHex[] = "0123456789abcdef";
constexpr int32_t kDigitsMax = 8;

// Takes the lowest digit each round and steps left, so short values get leading zeros and excess
// high digits are dropped: 1234 with count 2 gives "34".
void PutDigits(uint32_t value, int32_t end, char* text, int32_t count, uint32_t base) {
  for (int32_t k = 0; k < count; k++) {
    text[end - k] = kHex[value % base];
    value /= base;
  }
}
}  // namespace

int32_t DigitsPutDec(uint32_t value, int32_t end, char* text, int32_t count) {
  // The rejection result is never 0, because count 1 is accepted: 0 gives -1 and 9 gives 8.
  if (count < 1 || count > kDigitsMax) return count - 1;
  PutDigits(value, end, text, count, 10);
  return 0;
}

void DigitsPutHex(uint32_t value, int32_t end, char* text, int32_t count) {
  if (count < 1 || count > kDigitsMax) return;
  PutDigits(value, end, text, count, 16);
}

// Semitones above C of octave -4: 440 Hz (A4) is 105. Computed from the ratio to 440 Hz so that
// A comes out exact (a constant offset from log2(f) lands a hair below 105).
uint32_t NoteFromFreq(double hz) {
  // The negated comparison also sends NaN to 0.
  if (!(hz > 0)) return 0;
  const double c = 12.0 * std::log2(hz / 440.0) + 105.0;
  if (!(c > 0)) return 0;
  const int32_t whole = c >= 2.0e9 ? 2000000000 : static_cast<int32_t>(c);
  const uint32_t semitone = static_cast<uint32_t>(whole % 12);
  int32_t octave = static_cast<int32_t>(c / 12.0 - 4.0);
  // The semitone survives this clamp: 13.75 Hz has c = 45 and packs as A in octave 0, just like
  // 27.5 Hz with c = 57.
  if (octave < 0) octave = 0;
  if (octave > 15) octave = 15;
  double f = (c - whole) * kNoteFractionSteps;
  uint32_t fraction = f > 0 ? static_cast<uint32_t>(f) & 0xFFFF : 0;
  return semitone | static_cast<uint32_t>(octave) << 4 | fraction << 16;
}

void StatusStreamText(const StatusStreamValues& v, int32_t line, char out[kStatusLineChars + 1]) {
  static const char* const kTemplates[6] = {
      "hed:--------->--------  --------", "tag:--------->--------->--------",
      "                        --------", " lp:--------->--------  --------",
      " move top:---- btm:----  ------ ", "      form:- mode:- now:--------",
  };
  std::memcpy(out, line >= 0 && line < 6 ? kTemplates[line] : kStatusBlankLine, kStatusLineChars);
  out[kStatusLineChars] = 0;
  const uint32_t a = v.DataStart;
  auto hex8 = [&](uint32_t value, int32_t end) { DigitsPutHex(value, end, out, 8); };
  auto signedDec = [&](int32_t value, int32_t sign, int32_t end, int32_t count) {
    // The sign replaces the template character in its column, so -12 on "top:" overwrites the
    // colon and reads "top-0012".
    out[sign] = value < 0 ? '-' : ' ';
    // Negating in unsigned arithmetic keeps INT32_MIN well defined.
    DigitsPutDec(value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value), end, out, count);
  };
  switch (line) {
    case 0:
      hex8(v.OwnLoopStart - a, 11);
      hex8(v.OwnLoopEnd - a, 21);
      hex8(v.OwnLoopEnd - v.OwnLoopStart, 31);
      break;
    case 1:
      hex8(v.MarkA - a, 11);
      hex8(v.MarkThird - a, 21);
      hex8(v.MarkB - a, 31);
      break;
    case 2:
      hex8(v.MarkB - v.MarkA, 31);
      break;
    case 3:
      hex8(v.LoopEnd - a, 21);
      // Without a loop in force the start and length columns keep their dashes.
      if (v.LoopInForce) {
        hex8(v.LoopStart - a, 11);
        hex8(v.LoopEnd - v.LoopStart, 31);
      }
      break;
    case 4:
      signedDec(v.StepA, 9, 13, 4);
      signedDec(v.StepB, 18, 22, 4);
      signedDec(v.StepTotal, 25, 30, 5);
      break;
    case 5:
      // One hex digit shows the low four bits, so -1 appears as "f".
      DigitsPutHex(static_cast<uint32_t>(v.OffsetState), 11, out, 1);
      DigitsPutDec(static_cast<uint32_t>(v.SearchMode), 18, out, 1);
      hex8(v.Now - a, 31);
      break;
    default:
      break;
  }
}

int32_t LogStepA, LogStepB, LogStepTotal;
int32_t LoopOffsetState;
int32_t LoopSearchMode;
