// Setting globals of the switch line (letter switches, extended switches, derived selectors).
// Every switch value lives in a global named as the settings dump prints it.
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr int kPathTextSize = 1024;  // paths and the outside library's name
constexpr int kNameTextSize = 256;   // kernel-object and window-class names

extern char DataFolder[kPathTextSize];  // /Y folder searched first for companion files
extern int32_t StampStepMs;             // third /T value: display snapshot step
