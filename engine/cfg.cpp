// Setting globals (see cfg.h).
#include "engine/cfg.h"

char DataFolder[kPathTextSize];
int32_t StampStepMs = 0;
