// The looped-song writer's replacing rename on Windows, whose C rename refuses an existing target.
#include <windows.h>

#include "engine/song_save.h"

void SongSaveInstallWin32() {
  SongSaveReplaceFn = [](const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 1 : 0;
  };
}
