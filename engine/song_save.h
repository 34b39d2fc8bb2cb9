// The song written back with its loop in force (key W of the status window's channel view): the
// player's row says what to write, fm/looped_song builds the file, and it replaces the song file
// (GYM, S98, MYM) or goes to a MYM file beside a CYM song. The file is written under a temporary
// name beside the target and renamed over it only when every byte was written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fm/looped_song.h"

// 1 when a file was written, 0 otherwise (no row, nothing to write, not writable, a failed write).
int StatusSaveLoopedSong(int32_t stopAtLoop);

// The target for a song path: the path itself, or for a CYM the file-name part's extension
// replaced by "MYM" (".MYM" appended when it has none). 0 when it does not fit.
int SongSaveTarget(const char* songPath, int32_t kind, char* out, size_t outSize);
// Writes data to path through a temporary file beside it. mustExist: the target must already
// exist; either way an existing target must be writable. 1 written, 0 nothing changed.
int SongSaveFile(const char* path, const uint8_t* data, uint32_t size, bool mustExist);

// Renames from over to, replacing to (the Windows build sets a replacing move). 1 done.
extern int (*SongSaveReplaceFn)(const char* from, const char* to);
void SongSaveInstallWin32();
