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
// settings read by the CYM and MYM players
extern int32_t CymTimerDis;   // /Y15: bit 1 timer A, bit 0 timer B of the log set the tick period
extern int32_t CymClockT;     // /Y15: OPM clock in Hz for the logs' timer periods
extern int32_t LengthFadeMs;  // /A 5th: fade time added by the length pre-scans
