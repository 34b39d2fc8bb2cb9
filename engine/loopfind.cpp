// The loop finder of register logs (see loopfind.h). The positions come from the user's markers
// and the bytes from the song file: every read stays within the image and the mask within the
// region.
#include "engine/loopfind.h"

#include <cstdlib>

#include "korvel/types.h"

namespace {

constexpr uint8_t kS98End = 0xFD;

// The region's commands, each marking its bytes significant (1) or not (0). Bytes the walk does
// not mark stay significant. A command that starts in the region's last bytes marks what remains.
void BuildMask(const uint8_t* image, size_t size, uint32_t start, uint32_t n, int32_t type, uint8_t* mask) {
  for (uint32_t i = 0; i < n; i++) mask[i] = 1;
  if (type != kSongGym && type != kSongS98) return;
  auto mark = [&](uint32_t at, uint32_t count, uint8_t v) {
    for (uint32_t k = 0; k < count && at + k < n; k++) mask[at + k] = v;
  };
  auto regAt = [&](uint32_t at) { return start + at + 1 < size ? image[start + at + 1] : 0; };
  for (uint32_t i = 0; i < n;) {
    uint8_t code = image[start + i];
    if (type == kSongGym) {
      // 0x00 frame end; 0x01, 0x02 port writes (register, value); 0x03 a PSG byte.
      switch (code) {
        case 0x00: mark(i, 1, 1); i += 1; break;
        case 0x01: case 0x02: mark(i, 3, static_cast<uint8_t>(LoopIsSignificantReg(regAt(i)))); i += 3; break;
        case 0x03: mark(i, 2, 1); i += 2; break;
        default: i += 1; break;
      }
      continue;
    }
    // S98: 0x00, 0x01 writes (register, value); 0xFE a wait with its byte; 0xFF a sync; 0xFD the
    // end code and 0xF0 a disabled end code.
    switch (code) {
      case 0x00: case 0x01: mark(i, 3, static_cast<uint8_t>(LoopIsSignificantReg(regAt(i)))); i += 3; break;
      case 0xFE: mark(i, 2, 1); i += 2; break;
      case 0xFF: mark(i, 1, 1); i += 1; break;
      case 0xFD: case 0xF0: mark(i, 1, 0); i += 1; break;
      default: i += 1; break;
    }
  }
}

}  // namespace

int LoopIsSignificantReg(int32_t reg) {
  return (reg >= 0x24 && reg <= 0x27) || reg == 0x2A || reg == 0x2B ? 0 : 1;
}

void LoopFindInLog(const uint8_t* image, size_t size, uint32_t start, uint32_t middle, uint32_t end,
                   int32_t result[2], int32_t songType, int masked) {
  result[0] = result[1] = 0;
  if (!image || start > middle || middle > size || end > size) return;
  uint32_t n = middle - start;
  uint8_t* mask = nullptr;
  if (masked) {
    mask = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!mask) return;
    // The S98 end code closes the pattern: it is no part of it (the marker may stand on it or
    // just after it).
    if (songType == kSongS98 && end > 0 && image[end - 1] == kS98End) end--;
    BuildMask(image, size, start, n, songType, mask);
    while (n > 0 && mask[n - 1] == 0 && end > 0) {
      n--;
      end--;
    }
  }
  // Every candidate end of the region, from its top down, is matched backwards against the bytes
  // before end; the longest run wins, among equal ones the lowest.
  uint32_t q = start + n, p = end, best = 0, run = 0, b1 = 0, b2 = 0, runN = 0, runQ = 0;
  while (n > 0) {
    n--;
    if (mask && mask[q - 1 - start] == 0) {
      q--;
      continue;
    }
    q--;
    bool equal = p > 0 && image[q] == image[p - 1];
    if (p > 0) p--;
    if (equal) {
      if (run == 0) {
        runN = n;
        runQ = q;
      }
      run++;
      continue;
    }
    if (run >= best) {
      best = run;
      b1 = q + 1;
      b2 = p + 1;
    }
    if (run > 0) {
      n = runN;
      q = runQ;
    }
    p = end;
    run = 0;
  }
  if (run >= best) {
    best = run;
    b1 = q;
    b2 = p;
  }
  std::free(mask);
  if (best > 0) {
    result[0] = static_cast<int32_t>(b1 - start);
    result[1] = static_cast<int32_t>(b2 - start);
  }
}
