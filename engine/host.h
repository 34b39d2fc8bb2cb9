// Host globals shared with the platform-free code: the engine's argument list and the host path.
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr int kHostArgvEntries = 256;  // at most 255 words plus the terminator entry

extern char HostPath[1024];  // the host program's full path
extern int32_t HostArgc;
extern char* HostArgv[kHostArgvEntries];
extern WordList HostWordList;  // points at HostArgc / HostArgv
