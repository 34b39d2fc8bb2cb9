// Setting globals (see cfg.h).
#include "engine/cfg.h"

char DataFolder[kPathTextSize];
int32_t StampStepMs = 0;

// settings read by the MDX player
int32_t LoopCount = 0;
int32_t FadeSpeed = 1;
int32_t FadeEndLevel = 127;
int32_t FadeCmdOffset = 0;
int32_t MdxFlags = 180;
int32_t MdxRepeatMode = 1;
float RandomKeyonWait = 0.0f;
float RandomQtz = 0.0f;
int32_t CymClockT = 4000000;
int32_t Y36 = 0;
int32_t SongLoadCount = 0;
