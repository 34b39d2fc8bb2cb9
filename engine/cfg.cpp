// Setting globals (see cfg.h).
#include "engine/cfg.h"

char DataFolder[kPathTextSize];
int32_t StampStepMs = 0;

// settings read by the render engine
int32_t RenderMs = 4;
int32_t PreRender = -1;
int32_t BufferMs = 200;
int32_t BufferBlocks = 30;
int32_t BlockMs = 80;
int32_t DeviceBlocks = 24;
int32_t TimerStepMs = 1;
int32_t SFlags = 16;
int32_t FileOutput = 0;
char CapturePath[kPathTextSize];
int32_t DLLtype = 5;
int32_t DLLLtype = 2;
int32_t DLLInttype = 1;
int32_t PCMtype = 0;
int32_t PCMExmode = 0;
int32_t CurSongType = 0;
int32_t CurChipFamily = 0;
int32_t Y3 = 1;
int32_t Y4 = 0;
int32_t MdxFlags = 180;
int32_t GymTimer = 0;
int32_t GymClock = 0;
int32_t LagrangeFrames = 3;
int32_t SPlineFrames = 4;
int32_t LinearFrames = 4;
float LPFperR = 1.0f;
float OutVolumeLeft = 1.0f;
float OutVolumeRight = 1.0f;
int32_t MasterClock[kSongTypeCount] = {0, 4000000, 7670400, 0, 15625, 3579545, 0, 0, 0,
                                       0, 2048000, 4000000, 7987200, 0, 3579545, 3579545,
                                       354689460, 354689460};
int32_t EngineRate = 0;
int32_t BlockSamples = 0;
ResampleKinds PCMresample = {2, 2, 5};
ResampleKinds PCMresampleFilter = {0, 0, 0};
SndSettingsRecord SndSettings;
