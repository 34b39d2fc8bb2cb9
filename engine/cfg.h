// Setting globals of the switch line (letter switches, extended switches, derived selectors).
// Every switch value lives in a global named as the settings dump prints it.
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr int kPathTextSize = 1024;  // paths and the outside library's name
constexpr int kNameTextSize = 256;   // kernel-object and window-class names

extern char DataFolder[kPathTextSize];  // /Y folder searched first for companion files
extern int32_t StampStepMs;             // third /T value: display snapshot step

// settings read by the output capture
extern char CapturePath[kPathTextSize];  // /O first value; empty = no capture
extern int32_t CaptureKind;              // /Y23: 0 WAV, -1 X68000 ADPCM, other values write nothing
extern int32_t ZerocrossLogic;           // /Y10: 1 zero-crossing loop match, other values level match
extern int32_t LoopCount;                // /A first value: loops before the end
extern int32_t DLLtype;                  // output and engine class
extern int32_t DLLLtype;                 // OPM engine (3 = stream players)
