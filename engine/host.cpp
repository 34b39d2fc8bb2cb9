// Host globals (see host.h).
#include "engine/host.h"

char HostPath[1024];
int32_t HostArgc;
char* HostArgv[kHostArgvEntries];
WordList HostWordList = {&HostArgc, HostArgv};
