// RIFF WAVE builders, loop-point matching and the INFO text forms (see riff.h).
#include "output/riff.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// These helpers build little-endian WAV structures byte by byte in caller or malloc'd memory,
// search sample frames for loop points, and format a time or a duration as text. The 16- and
// 32-bit put functions sit under the header, INFO list and loop chunk builders, so the output does
// not depend on the host's byte order. Both match searches are one template with the zero-crossing
// test switched on or off at compile time. Nothing here keeps state between calls.
void WavPut16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void WavPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t WavGet16(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }

uint32_t WavGet32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void WavWriteHeader(WaveImage* image, uint32_t dataBytes, uint32_t rate, uint32_t channels) {
  std::memcpy(image + 0, "RIFF", 4);
  // The RIFF size leaves out its own tag and size field: 44 header bytes minus 8 gives the 36
  // added to the data.
  WavPut32(image + 4, dataBytes + 36);
  std::memcpy(image + 8, "WAVE", 4);
  std::memcpy(image + 12, "fmt ", 4);
  WavPut32(image + 16, 16);
  WavPut16(image + 20, 1);
  WavPut16(image + 22, channels);
  WavPut32(image + 24, rate);
  WavPut32(image + 28, rate * channels * 2);
  WavPut16(image + 32, channels * 2);
  WavPut16(image + 34, 16);
  std::memcpy(image + 36, "data", 4);
  WavPut32(image + 40, dataBytes);
}

// Walks the entries twice, first to size the allocation and then to write, so the array must not
// change in between. Both loops stop at a null or an empty tag. An empty array still yields a
// valid 12-byte chunk.
uint8_t* WavBuildInfoList(const WavInfoEntry* entries, uint32_t* size) {
  size_t alloc = 12;
  for (const WavInfoEntry* e = entries; e->Tag && e->Tag[0]; ++e)
    alloc += std::strlen(e->Tag) + (e->Text ? std::strlen(e->Text) : 0) + 6;
  uint8_t* chunk = static_cast<uint8_t*>(std::malloc(alloc));
  if (!chunk) return nullptr;
  size_t at = 12;
  for (const WavInfoEntry* e = entries; e->Tag && e->Tag[0]; ++e) {
    // A sub-chunk tag is four bytes: a shorter tag is blank-filled, a longer one cut.
    size_t tagLen = std::strlen(e->Tag);
    for (size_t i = 0; i < 4; ++i) chunk[at + i] = static_cast<uint8_t>(i < tagLen ? e->Tag[i] : ' ');
    size_t textLen = e->Text ? std::strlen(e->Text) : 0;
    // The stored size counts the zero byte but not the pad byte. Text "ab" stores 3 and takes 8 +
    // 3 + 1 = 12 bytes; text "abc" stores 4 and also takes 12.
    WavPut32(chunk + at + 4, static_cast<uint32_t>(textLen + 1));
    if (textLen) std::memcpy(chunk + at + 8, e->Text, textLen);
    chunk[at + 8 + textLen] = 0;
    at += 8 + textLen + 1;
    if ((textLen + 1) & 1) chunk[at++] = 0;  // RIFF sub-chunks keep an even length
  }
  std::memcpy(chunk, "LIST", 4);
  // The list size covers "INFO" and all sub-chunks with their pads, but not the 8 bytes of tag and
  // size; with no entries it is 4.
  WavPut32(chunk + 4, static_cast<uint32_t>(at - 8));
  std::memcpy(chunk + 8, "INFO", 4);
  if (size) *size = static_cast<uint32_t>(at);
  return chunk;
}

void WavFillSmpl(uint8_t* chunk, uint32_t loopStart, uint32_t loopEnd) {
  // Clearing first matters because only the nonzero fields are written below.
  std::memset(chunk, 0, kSmplChunkBytes);
  std::memcpy(chunk, "smpl", 4);
  WavPut32(chunk + 4, kSmplBodyBytes);
  uint8_t* body = chunk + 8;
  WavPut32(body + 8, kSmplPeriodNs);
  WavPut32(body + 12, kSmplUnityNote);
  WavPut32(body + 28, 1);  // one sample loop; cue 0, type 0 (forward), fraction 0, play count 0
  WavPut32(body + 44, loopStart);
  WavPut32(body + 48, loopEnd);
}

namespace {

// Differences are taken in 32 bits, so values at opposite full scale never look close.
inline int32_t WavDistance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Channel c of frame i is a zero-crossing candidate: slope sign as the reference's and value on the
// other side of zero.
inline bool WavCrossCandidate(const int16_t* frames, int32_t i, int c, int32_t ref, int32_t slope) {
  // The slope needs frame i + 1, so a crossing search over count frames reads frame count as well;
  // the caller's array must hold it.
  int32_t v = frames[2 * i + c];
  int32_t s = frames[2 * (i + 1) + c] - v;
  return ((s < 0) == (slope < 0)) && ((v < 0) != (ref < 0));
}

// Scans the left channel for a frame within threshold, then checks the right channel of that same
// frame. If the right fails, the left scan resumes one frame later. With threshold 10 and
// references 100/200, a frame 105/260 passes on the left (5) but fails on the right (60), so the
// search moves on.
template <bool Crossing>
int32_t WavMatch(int32_t threshold, int32_t refLeft, int32_t refRight, int32_t count,
                 const int16_t* frames, int32_t slopeLeft, int32_t slopeRight) {
  int32_t bestIndex = 0;
  int32_t i = 0;
  for (;;) {
    // The best distance starts afresh after each failed right check, so the reported candidate
    // comes from the latest scan that found one.
    int32_t best = 32766;
    for (;;) {  // left scan
      if (i >= count) return -bestIndex;
      if (!Crossing || WavCrossCandidate(frames, i, 0, refLeft, slopeLeft)) {
        int32_t d = WavDistance(refLeft, frames[2 * i]);
        if (d < best) {
          best = d;
          bestIndex = i;
        }
        if (d <= threshold) break;
      }
      ++i;
    }
    // A right channel that is no crossing candidate keeps this large distance and so fails any
    // ordinary threshold.
    int32_t e = 32766;  // right check at the left match
    if (!Crossing || WavCrossCandidate(frames, i, 1, refRight, slopeRight))
      e = WavDistance(refRight, frames[2 * i + 1]);
    if (e <= threshold) return i;
    if (++i >= count) return -bestIndex;
  }
}

}  // namespace

int32_t WavMatchLevel(int32_t threshold, int32_t refLeft, int32_t refRight, int32_t count,
                      const int16_t* frames, int32_t slopeLeft, int32_t slopeRight) {
  return WavMatch<false>(threshold, refLeft, refRight, count, frames, slopeLeft, slopeRight);
}

int32_t WavMatchCrossing(int32_t threshold, int32_t refLeft, int32_t refRight, int32_t count,
                         const int16_t* frames, int32_t slopeLeft, int32_t slopeRight) {
  return WavMatch<true>(threshold, refLeft, refRight, count, frames, slopeLeft, slopeRight);
}

void WavFormatUtcTime(int64_t unixSeconds, char out[26]) {
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int64_t days = unixSeconds / 86400;
  int64_t secs = unixSeconds % 86400;
  // Division truncates toward zero, so times before 1970 are moved to the previous day: -1 becomes
  // day -1, second 86399.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // The remainder lies in -6..6; adding 11 makes it positive and maps day 0 to 4, the index of
  // "Thu".
  int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from the day count (proleptic Gregorian, eras of 400 years).
  int64_t z = days + 719468;
  // Years are counted from 1 March, which puts the leap day last. Day 0 gives z 719468, era 4, day
  // of era 135080, year of era 369 and day of year 306, hence month index 10, day 1: 1 January
  // 1970.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they add one.
  int64_t year = yoe + era * 400 + (month <= 2);
  int h = static_cast<int>(secs / 3600), m = static_cast<int>(secs / 60 % 60), s = static_cast<int>(secs % 60);
  std::snprintf(out, 26, "%.3s %.3s%3d %02d:%02d:%02d %d\n", kDays + 3 * weekday,
                kMonths + 3 * (month - 1), day, h, m, s, static_cast<int>(year));
}

// Picks the number of decimals from the decimal exponent, prints, then trims zeros. On failure the
// text is left empty, provided outSize is not 0; infinities and NaN also fail.
int WavFormatSeconds(double seconds, char* out, size_t outSize) {
  constexpr int kDigits = 31;
  if (outSize == 0) return 0;
  out[0] = 0;
  if (!std::isfinite(seconds)) return 0;
  double a = std::fabs(seconds);
  int decimals;
  if (a == 0) {
    decimals = 0;
  } else {
    int exp10 = static_cast<int>(std::floor(std::log10(a)));
    // log10 may land one off near powers of ten; correct it against the value.
    if (std::pow(10.0, exp10) > a) --exp10;
    else if (std::pow(10.0, exp10 + 1) <= a) ++exp10;
    // For 183 the exponent is 2, giving 28 decimals and 31 digits in all; from 1e30 upward no
    // decimals remain.
    decimals = kDigits - 1 - exp10;
    if (decimals < 0) decimals = 0;
  }
  int n = std::snprintf(out, outSize, "%.*f", decimals, seconds);
  // snprintf returns the length it wanted, so a value of outSize or more means the text was cut.
  if (n < 0 || static_cast<size_t>(n) >= outSize) {
    out[0] = 0;
    return 0;
  }
  char* point = std::strchr(out, '.');
  if (!point) {
    // Text without a point, such as "0", needs room for the added point as well as the zero byte.
    if (static_cast<size_t>(n) + 1 >= outSize) {
      out[0] = 0;
      return 0;
    }
    out[n] = '.';
    out[n + 1] = 0;
    return 1;
  }
  char* end = out + n;
  while (end > point + 1 && end[-1] == '0') --end;
  *end = 0;
  return 1;
}
