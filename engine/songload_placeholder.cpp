// Song loading until the players exist: no song type can play yet, so every load fails.
#include "engine/songload.h"

int SongLoad(int, char**, void*) { return 0; }
