// Data-file loader and resample factor. A data file (today the OPM tuning file, .OPW) is named by
// /Y27 or by the last word of a reload line; it is looked for as given, then in the current folder,
// then beside the host program, read whole and handed to the OPM tuning table when the song is OPM
// music. The resample factor ends the block search of the rate derivation and of the WAV probe.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/cfg.h"
#include "engine/cfg_internal.h"
#include "engine/txt.h"

char DataFilePath[kPathTextSize];
void (*CfgOpmTuneLoadFn)(const uint8_t* text, int32_t length);

namespace {

// The tuning parser reads this far past the file's end; the buffer's zero tail covers it.
constexpr size_t kDataFileTail = 32, kDataFileParseTail = 24;
// The parser takes an int32 length: a longer file is not read.
constexpr long kDataFileMax = 0x7FFFFFFF - static_cast<long>(kDataFileTail);

// Copies a text whole into dest (double-byte pairs never split); 0 when it does not fit or is empty.
int CopyWhole(char* dest, size_t destSize, const char* text) {
  size_t n = 0;
  while (text[n]) {
    size_t cl = (TxtIsSjisLead(text + n) && text[n + 1]) ? 2 : 1;
    if (n + cl + 1 > destSize) {
      dest[0] = 0;
      return 0;
    }
    std::memcpy(dest + n, text + n, cl);
    n += cl;
  }
  dest[n] = 0;
  return n > 0;
}

// The current folder with a separator after it; 0 when it cannot be had or does not fit.
int CurrentFolder(char* dest, size_t destSize) {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec || cwd.empty() || cwd.size() + 2 > destSize) return 0;
  std::memcpy(dest, cwd.c_str(), cwd.size());
  size_t n = cwd.size();
  if (dest[n - 1] != '/' && dest[n - 1] != '\\') dest[n++] = '/';
  dest[n] = 0;
  return 1;
}

// Opens the first of the three places that holds the file; its path goes to opened.
FILE* OpenDataFile(const char* given, char* opened, size_t openedSize) {
  char path[kPathTextSize];
  if (!CopyWhole(path, sizeof path, given)) return nullptr;
  if (FILE* f = std::fopen(path, "rb")) {
    std::memcpy(opened, path, std::strlen(path) + 1);
    return f;
  }
  char folder[kPathTextSize];
  const char* folders[2] = {CurrentFolder(folder, sizeof folder) ? folder : nullptr,
                            HostPath[0] ? HostPath : nullptr};
  for (const char* dir : folders) {
    // A join that does not fit is not tried: a cut path could name another file.
    if (!dir || !TxtJoinDir(opened, openedSize, path, dir) || !opened[0]) continue;
    if (FILE* f = std::fopen(opened, "rb")) return f;
  }
  opened[0] = 0;
  return nullptr;
}

}  // namespace

int CfgIsDataFile(const char* word) {
  return word && TxtFindFormatByExt(kCfgExtList, word) == kExtOpw;
}

void CfgLoadDataFile(const char* path) {
  if (!path) return;
  char opened[kPathTextSize];
  FILE* f = OpenDataFile(path, opened, sizeof opened);
  if (!f) return;
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length < 0 || length > kDataFileMax || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return;
  }
  auto* text = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length) + kDataFileTail, 1));
  if (!text) {
    std::fclose(f);
    return;
  }
  size_t got = std::fread(text, 1, static_cast<size_t>(length), f);
  std::fclose(f);
  std::memcpy(DataFilePath, opened, std::strlen(opened) + 1);
  if (ChipFamily == kFamilyOpm && CfgOpmTuneLoadFn)
    CfgOpmTuneLoadFn(text, static_cast<int32_t>(got + kDataFileParseTail));
  std::free(text);
}

int32_t CfgResampleFactor(int32_t rate, int32_t renderMs, int32_t third) {
  if (Y4) {
    LinearFrames = 1;
    return third;
  }
  // The first number of points worth trying, by the stream path's resampler kind.
  constexpr int32_t kStart[6] = {2, 3, 10, 1, 1, 2};
  int32_t s = PCMresample.TypeStream < 0 ? 1 : kStart[PCMresample.TypeStream % 6];
  int32_t n = CfgFindBlockRate ? CfgFindBlockRate(rate, renderMs, third, 1) : 0;
  int32_t r = CfgFindBlockRate ? CfgFindBlockRate(rate, renderMs, third, 0) : 0;
  // The smallest m from s on that does not divide the samples per buffer. Every m above n does
  // not; with no acceptable rate (n 0) every m divides, and s is kept.
  int32_t m = s;
  if (n != 0) {
    int64_t limit = static_cast<int64_t>(n < 0 ? -static_cast<int64_t>(n) : n) + 1;
    while (m < limit && n % m == 0) m++;
  }
  LinearFrames = m;
  return r;
}
