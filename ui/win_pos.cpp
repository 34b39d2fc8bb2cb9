// Window positions (see win_pos.h).
#include "ui/win_pos.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/host.h"
#include "engine/txt.h"

// Moves the raw record between disk and the caller's memory and corrects saved corners; no
// function here touches WinPos itself.
WinPosRecord WinPos;

int WinPosFilePath(char* out, uint32_t size) { return TxtJoinDir(out, size, kWinPosFileName, HostPath); }

int WinPosReadFile(const char* path, WinPosRecord* record) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::fread(record, 1, sizeof *record, f);
  std::fclose(f);
  return 1;
}

int WinPosWriteFile(const char* path, const WinPosRecord* record) {
  std::error_code ec;
  // Passing ec keeps a missing file from throwing; fopen then creates it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  size_t n = std::fwrite(record, 1, sizeof *record, f);
  // Buffered bytes may fail only at the close, so its result counts too.
  return std::fclose(f) == 0 && n == sizeof *record ? 1 : 0;
}

void WinPosPullBack(int32_t* left, int32_t* top, int32_t width, int32_t height, int32_t screenWidth,
                    int32_t screenHeight) {
  // Left 2000, width 300, screen 1920 gives 1620; a left of 1920 or less stays.
  if (*left > screenWidth) *left = screenWidth - width;
  if (*top > screenHeight) *top = screenHeight - height;
}
