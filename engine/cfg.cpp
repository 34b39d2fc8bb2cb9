// Setting globals (see cfg.h).
#include "engine/cfg.h"

char DataFolder[kPathTextSize];
int32_t StampStepMs = 0;

// settings read by the output capture
char CapturePath[kPathTextSize];
int32_t CaptureKind = 0;
int32_t ZerocrossLogic = 1;
