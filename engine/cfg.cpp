// Setting globals (see cfg.h).
#include "engine/cfg.h"

char DataFolder[kPathTextSize];
int32_t StampStepMs = 0;

// settings read by the output capture
char CapturePath[kPathTextSize];
int32_t CaptureKind = 0;
int32_t ZerocrossLogic = 1;

// settings read by the render engine
int32_t BufferBlocks = 30;
int32_t BlockMs = 80;
int32_t DeviceBlocks = 24;
int32_t Y3 = 1;
int32_t Y4 = 0;
int32_t GymClock = 0;
int32_t LagrangeFrames = 3;
int32_t SPlineFrames = 4;
int32_t LinearFrames = 4;
float LPFperR = 1.0f;
float OutVolumeLeft = 1.0f;
float OutVolumeRight = 1.0f;
int32_t EngineRate = 0;
int32_t BlockSamples = 0;
ResampleKinds PCMresample = {2, 2, 5};
ResampleKinds PCMresampleFilter = {0, 0, 0};
SndSettingsRecord SndSettings;
