// Loads arbitrary bytes as a picture file, into a target and as a size query that has read only
// the query's share of the file: the loader must stay within the bytes and the target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DibImage* target = DibCreate(37, 21);
  if (size > 0x7FFFFFFF) return 0;
  uint32_t fileSize = static_cast<uint32_t>(size);
  BmpInfo info;
  if (BmpLoadImage(data, size, fileSize, nullptr, &info) &&
      (info.Width <= 0 || info.Height <= 0 || info.Width > kBmpMaxSide || info.Height > kBmpMaxSide))
    std::abort();
  size_t query = size < 14 + kBmpQueryBytes ? size : 14 + kBmpQueryBytes;
  BmpLoadImage(data, query, fileSize, nullptr, &info);
  BmpLoadImage(data, size, fileSize, target, nullptr);
  return 0;
}
