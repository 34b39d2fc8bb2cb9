// Test fixtures for PDX banks: a bank image builder and an in-memory file system behind the bank
// search's file seams.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fm/pdx.h"

namespace pdxt {

using Bytes = std::vector<uint8_t>;

inline void PutBe32(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

// A bank of `entries` table entries; samples[k] (empty: no sample) goes to entry k, the data in
// entry order right after the table.
inline Bytes BuildBank(const std::vector<Bytes>& samples, size_t entries = 0) {
  if (entries < samples.size()) entries = samples.size();
  Bytes b(entries * kPdxEntryBytes, 0);
  for (size_t k = 0; k < samples.size(); k++) {
    if (samples[k].empty()) continue;
    PutBe32(b, k * 8, static_cast<uint32_t>(b.size()));
    PutBe32(b, k * 8 + 4, static_cast<uint32_t>(samples[k].size()));
    b.insert(b.end(), samples[k].begin(), samples[k].end());
  }
  return b;
}

// Files by path; the search and the read of the bank load see only these.
inline std::map<std::string, Bytes> gFiles;

inline int64_t FakeSize(const char* path) {
  auto it = gFiles.find(path);
  return it == gFiles.end() ? -1 : static_cast<int64_t>(it->second.size());
}

inline int FakeRead(const char* path, uint8_t** image, uint32_t* length, bool* noMemory) {
  *noMemory = false;
  auto it = gFiles.find(path);
  if (it == gFiles.end() || it->second.empty()) return 0;
  *image = static_cast<uint8_t*>(std::malloc(it->second.size()));
  std::memcpy(*image, it->second.data(), it->second.size());
  *length = static_cast<uint32_t>(it->second.size());
  return 1;
}

// Puts a bank image in place of the loaded one (for the sequencer's sample reads).
inline void UseBank(Bytes& image) {
  PdxLoaded = PdxLoadedBank{};
  PdxLoaded.Image = image.data();
  PdxLoaded.Length = static_cast<uint32_t>(image.size());
  PdxLoaded.Bank = PdxParse(image.data(), static_cast<uint32_t>(image.size()));
}

}  // namespace pdxt
