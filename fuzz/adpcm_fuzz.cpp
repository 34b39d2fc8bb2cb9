// Decodes arbitrary bytes with the table decoder, mono and stereo, in pieces: the decoder must stay
// within its table and its output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fm/adpcm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<AdpcmDecEntry> table(kAdpcmDecTableEntries);
  static AdpcmDecoder dec;
  static bool built = false;
  if (!built) {
    AdpcmDecInit(table.data(), &dec);
    built = true;
  }
  if (size == 0) return 0;
  AdpcmDecReset(data[0] & 1, &dec);
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  std::vector<int16_t> out(2 * left + 4);
  int16_t* o = out.data();
  // Pieces of lengths taken from the input itself, so odd stereo pieces occur.
  while (left > 0) {
    size_t n = 1 + (p[0] % 37);
    if (n > left) n = left;
    int32_t written = AdpcmDecode(static_cast<int32_t>(n), p, o, &dec);
    if (written < 0 || written > static_cast<int32_t>(2 * n)) std::abort();
    if (dec.MonoRow > 68 || dec.LeftRow > 68 || dec.RightRow > 68) std::abort();
    o += written;
    p += n;
    left -= n;
  }
  return 0;
}
