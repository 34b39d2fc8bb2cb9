// Brings a command line split into words into the form the switch parser expects:
// argument 0 names the host program, the song is the last argument, switches between.
#pragma once
#include <cstdint>

// words has room for capacity entries; *count words are in use. hostPath is the host program's
// full path. Returns 0 when nothing is left to boot (no words, or no room for the program word).
int HostNormaliseArgs(int32_t* count, char** words, int capacity, char* hostPath);
