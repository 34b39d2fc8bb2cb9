// Setting globals of the switch line (letter switches, extended switches, derived selectors).
// Every switch value lives in a global named as the settings dump prints it.
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr int kPathTextSize = 1024;  // paths and the outside library's name
constexpr int kNameTextSize = 256;   // kernel-object and window-class names

extern char DataFolder[kPathTextSize];  // /Y folder searched first for companion files
extern int32_t StampStepMs;             // third /T value: display snapshot step

// settings read by the MDX player
extern int32_t LoopCount;        // /A 1st: loops before the end (0 = endless)
extern int32_t FadeSpeed;        // /A 2nd: fade rate 256 - FadeSpeed
extern int32_t FadeEndLevel;     // /A 3rd: fade level that ends the song
extern int32_t FadeCmdOffset;    // /F +n: added to the argument of the MDX fade command
extern int32_t MdxFlags;         // /X bits (180; MDX songs 55)
extern int32_t MdxRepeatMode;    // MDX repeat-mode word: 1 repeat stack, 0 counters in the song data
extern float RandomKeyonWait;    // /Y8 2nd: random key-on wait (0 off)
extern float RandomQtz;          // /Y8 3rd: random quantise (0 off)
extern int32_t CymClockT;        // /Y15: OPM clock in Hz, also times MDX songs with /Y36
extern int32_t Y36;              // /Y36: MDX tempo from CymClockT
extern int32_t SongLoadCount;    // successful loads since boot
