// Loop editing of the register logs from the keys: not built yet, the loop-search key does nothing.
#include "ui/win_main.h"

void WinMarkerLoopSearch() {}
