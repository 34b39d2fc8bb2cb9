// Playback control until the timers and the sample queue exist: nothing plays, so nothing stops.
#include "engine/playback.h"

void PlayStop() {}
int PlayStreamPump() { return 0; }
