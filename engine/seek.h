// Seek and display snapshots of the song work record.
#pragma once
#include <cstdint>

// Bit 0 set while no seek is in progress: players write key and pan registers only then.
extern volatile uint32_t LiveFlag;

// Takes the seek snapshot of the current 6-second slot and stamps a display copy.
void SeekTakeSnapshot();
