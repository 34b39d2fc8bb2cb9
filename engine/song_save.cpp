// Looped-song writer (see song_save.h).
#include "engine/song_save.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songload.h"

namespace {

constexpr char kTempSuffix[] = ".kvtmp";
constexpr char kOldSuffix[] = ".kvold";
constexpr unsigned kOwnerWriteBit = 0200;  // S_IWUSR, and _S_IWRITE of the Windows runtime

// A C library whose rename refuses an existing target gets the target moved aside first, and put
// back when the new file cannot take its place.
int RenameReplacing(const char* from, const char* to) {
  if (std::rename(from, to) == 0) return 1;
  char old[kPathTextSize];
  if (std::snprintf(old, sizeof old, "%s%s", to, kOldSuffix) >= static_cast<int>(sizeof old)) return 0;
  std::remove(old);
  if (std::rename(to, old) != 0) return 0;
  if (std::rename(from, to) != 0) {
    std::rename(old, to);
    return 0;
  }
  std::remove(old);
  return 1;
}

}  // namespace

int (*SongSaveReplaceFn)(const char*, const char*) = RenameReplacing;

int SongSaveTarget(const char* songPath, int32_t kind, char* out, size_t outSize) {
  const size_t n = std::strlen(songPath);
  if (n + 1 > outSize) return 0;
  std::memcpy(out, songPath, n + 1);
  if (kind != kLoopedCym) return 1;
  // Only the file-name part's dot counts: "C:\a.b\song" gets ".MYM", not "C:\a.MYM".
  size_t name = 0;
  for (size_t i = 0; i < n; i++)
    if (songPath[i] == '\\' || songPath[i] == '/' || songPath[i] == ':') name = i + 1;
  const char* dot = std::strrchr(songPath + name, '.');
  const size_t keep = dot ? static_cast<size_t>(dot - songPath) : n;
  if (keep + sizeof ".MYM" > outSize) return 0;
  std::memcpy(out + keep, ".MYM", sizeof ".MYM");
  return 1;
}

int SongSaveFile(const char* path, const uint8_t* data, uint32_t size, bool mustExist) {
  struct stat st;
  if (stat(path, &st) == 0) {
    // The owner's write bit is the read-only attribute on Windows; a process that may write
    // anyway (an administrator) still leaves a file marked read-only alone.
    if (!(st.st_mode & kOwnerWriteBit)) return 0;
    std::FILE* w = std::fopen(path, "r+b");
    if (!w) return 0;
    std::fclose(w);
  } else if (mustExist) {
    return 0;
  }
  char temp[kPathTextSize];
  if (std::snprintf(temp, sizeof temp, "%s%s", path, kTempSuffix) >= static_cast<int>(sizeof temp)) return 0;
  std::FILE* f = std::fopen(temp, "wb");
  if (!f) return 0;
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || !SongSaveReplaceFn(temp, path)) {
    std::remove(temp);
    return 0;
  }
  return 1;
}

int StatusSaveLoopedSong(int32_t stopAtLoop) {
  if (SongType < 0 || SongType >= kSongTypeCount || !PlayerTable[SongType].LoopedSong) return 0;
  LoopedSongSource src{};
  if (!PlayerTable[SongType].LoopedSong(&src)) return 0;
  char target[kPathTextSize];
  if (!SongPath[0] || !SongSaveTarget(SongPath, src.Kind, target, sizeof target)) return 0;
  uint8_t* buf = nullptr;
  const uint32_t n = LoopedSongBuild(src, stopAtLoop != 0, &buf);
  if (!n) return 0;
  const int done = SongSaveFile(target, buf, n, src.Kind != kLoopedCym);
  std::free(buf);
  return done;
}
