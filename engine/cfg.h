// Setting globals of the switch line (letter switches, extended switches, derived selectors).
// Every switch value lives in a global named as the settings dump prints it.
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr int kPathTextSize = 1024;  // paths and the outside library's name
constexpr int kNameTextSize = 256;   // kernel-object and window-class names

extern char DataFolder[kPathTextSize];  // /Y folder searched first for companion files
extern int32_t StampStepMs;             // third /T value: display snapshot step

// Settings read by the host life cycle.
extern int32_t LoopCount;          // /A 1st
extern int32_t FadeSpeed;          // /A 2nd
extern int32_t FadeEndLevel;       // /A 3rd
extern int32_t KeepRunningAtEnd;   // /A 4th
extern int32_t AutoFadeSec;        // /A 6th
extern int32_t BufferMs;           // /B 1st
extern int32_t RenderMs;           // /I 1st
extern int32_t TakeOverEngine;     // /E
extern int32_t AdditionalEngine;   // /M
extern int32_t SFlags;             // /S
extern int32_t FileOutput;         // /O: output to the file alone
extern int32_t DLLtype, DLLLtype, DLLInttype, PCMtype;
extern int32_t PacingMode;         // /R
extern int32_t TimerResMs, TimerStepMs;  // /T
extern int32_t PcmQueueMs;         // sixth /P
extern int32_t DProcPri, DThrdPri; // /Y6
extern int32_t Y36;
extern int32_t ChMaskSw;
extern int32_t GymTimer, CymTimer;
extern int32_t DisplayDelayMs;
extern int32_t WriteTimedRender;   // third /I: hundredths of a frame per register write
extern int32_t DispTimeMs;         // main window refresh interval
extern int32_t DispStatusMs;       // status window refresh interval
extern int32_t DispTrackStatusMs;  // sequence-status refresh interval
extern int32_t ShowMainWindow;     // /Y60
extern int32_t WinFontScale;
extern int32_t SongType;           // the song type of the parse
extern int32_t ChipFamily;         // the chip family of the parse
extern char MutexName[kNameTextSize];        // /Y2
extern char WindowClassName[kNameTextSize];  // /Y48
extern char MailboxName[kNameTextSize];      // /Y61

// The switch parse: 1 when the line names a playable song, else 0. check: parse without effects.
int CfgParse(int argc, char** argv, int check);
extern char X68SoundDllName[kPathTextSize];  // /Y1
constexpr int kRateEntries = 18;
extern int32_t PCMExmode, MdxFlags, Y16, Y18[2], VolumeLevelA, VolumeLevelChanged, PreRender,
    PcmNoise, ExtIndex, SongLoadCount;
extern uint32_t SongFlags;
extern int32_t RateTable[kRateEntries], AltRateTable[kRateEntries];
extern int32_t MasterClock[kSongTypeCount];
extern const int32_t RefClock[kSongTypeCount];
extern int32_t DsPrmMode, DsGUID;
extern char CapturePath[kPathTextSize];  // /O first value; empty = no capture
extern int32_t CaptureKind;              // /Y23: 0 WAV, -1 X68000 ADPCM, other values write nothing
extern int32_t ZerocrossLogic;           // /Y10: 1 zero-crossing loop match, other values level match
// settings read by the render engine
// Switch values (letter and /Y switches) and the selectors derived from them.
extern int32_t RenderMs;        // first /I value: render block length in ms (4)
extern int32_t PreRender;       // second /I value (-1 until derived)
extern int32_t BufferMs;        // first /B value: output buffer length in ms (200)
extern int32_t BufferBlocks;    // second /B value: buffers in the stream ring / queue blocks (30)
extern int32_t BlockMs;         // third /B value: queue block length in ms (80)
extern int32_t DeviceBlocks;    // fourth /B value: blocks handed to the output device (24)
extern int32_t TimerStepMs;     // second /T value: stream render time step in ms (1)
extern int32_t SFlags;          // /S flags word (16 | start flags)
extern int32_t FileOutput;      // 1: output goes to the capture file alone (0)
extern char CapturePath[kPathTextSize];  // /O capture path; empty = no capture
extern int32_t DLLtype;         // output and engine class (5)
extern int32_t DLLLtype;        // OPM engine selector (2)
extern int32_t DLLInttype;      // timing mode 0, 1 or 2 (1)
extern int32_t PCMtype;         // PCM route (0)
extern int32_t PCMExmode;       // PCM extension bits (0)
extern int32_t Y3;              // 0 turns off the native chip rates (1)
extern int32_t Y4;              // engine rate = the scaled output rate (0)
extern int32_t MdxFlags;        // /X bits (180)
extern int32_t GymTimer;        // GYM/S98 tick rate, milli-hertz (per song type)
extern int32_t GymClock;        // GYM/S98 chip clock (per song type)
extern int32_t LagrangeFrames;  // /Y20 first value (3)
extern int32_t SPlineFrames;    // /Y20 second value (4)
extern int32_t LinearFrames;    // points of the linear resampler kind (4)
extern float LPFperR;           // /Y28 second value x 0.01 (1.0)
extern float OutVolumeLeft;     // output volume factors (1.0 = unity)
extern float OutVolumeRight;
extern int32_t MasterClock[kSongTypeCount];  // chip clock by song type
// Derived timing values.
extern int32_t EngineRate;      // rate of the engine-rendered chips
extern int32_t BlockSamples;    // output frames of one BlockMs block

// Resampler modes (/Y19) and post-filter kinds (/Y31) of the three resampled paths.
struct ResampleKinds {
  int32_t TypeS32;
  int32_t TypeNormal;
  int32_t TypeStream;
};
extern ResampleKinds PCMresample;        // (2, 2, 5)
extern ResampleKinds PCMresampleFilter;  // (0, 0, 0)

// Per-source output shaping and the output choice; 792 bytes, layout fixed (handed to hosts).
constexpr int kDacSlots = 20;
constexpr int kFilterElems = 5;
struct SndSettingsRecord {
  int32_t enable[kDacSlots];
  int32_t DAC_seq[kDacSlots];
  float DAC_vol[kDacSlots];
  int32_t DAC_Bit[kDacSlots];
  float DAC_comp[kDacSlots];
  float emi_hipass[kDacSlots];
  float emi_phaseCnv[kDacSlots];
  float ir_cutoffHL[kFilterElems];
  float ir_cutoffLH[kFilterElems];
  float iir_ripHL[kFilterElems];
  float iir_ripLH[kFilterElems];
  int8_t ir_typeHL[kFilterElems];
  int8_t ir_typeLH[kFilterElems];
  uint8_t Pad650[2];
  int32_t iir_orderHL[kFilterElems];
  int32_t iir_orderLH[kFilterElems];
  int32_t fir_orderHL[kFilterElems];
  int32_t fir_orderLH[kFilterElems];
  float fir_attHL[kFilterElems];
  float fir_attLH[kFilterElems];
  int32_t SndRequestedRate;
  int32_t SndTargetRate;
  int32_t NsfChipFlags;
  uint8_t OutLibrary;
  uint8_t OutEngine;
  uint8_t OutWaveOut;
  uint8_t OutAsio;
  uint8_t OutHostPull;
  uint8_t Pad789[3];
};
static_assert(sizeof(SndSettingsRecord) == 792);
extern SndSettingsRecord SndSettings;  // the live record the engine reads
