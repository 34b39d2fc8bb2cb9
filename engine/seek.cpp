// Seek and display snapshots (see seek.h). The seek ring and display ring come with the seek work;
// until then a snapshot is a no-op.
#include "engine/seek.h"

volatile uint32_t LiveFlag;

void SeekTakeSnapshot() {}
