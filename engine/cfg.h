// Setting globals of the switch line (letter switches, extended switches, derived selectors).
// Every switch value lives in a global named as the settings dump prints it. CfgParse turns a
// word list (program, switches, song) into these globals, derives the engine selectors and the
// timing values, probes the song and, with /Y25, writes the settings dump.
#pragma once
#include <cstdint>
#include <cstdio>

#include "engine/snd_settings.h"
#include "korvel/types.h"

constexpr int kPathTextSize = 1024;  // paths and the outside library's name
constexpr int kNameTextSize = 256;   // kernel-object and window-class names
constexpr int kTypeRows = 20;        // rows of the per-song-type arrays (18 and 19 never selected)
constexpr int kTypeElems = 5;        // elements per row
constexpr int kRateEntries = 18;     // RateTable / AltRateTable, indexed by DLLtype
constexpr int32_t kMissingValue = -123456;  // "not given" marker of several /Y switches

// Parses a switch line. check 1: check parse of a reload. 1 = a song can be played, 0 = nothing.
int CfgParse(int32_t argc, char** argv, int check);
// Writes "korvel_sw.txt" beside the host program (called by CfgParse with Y25 set).
void CfgWriteDump();
// Frees the option-file texts of the last parse (playback stop and song unload call it).
void CfgFreeOptionText();

// Loads a data file (/Y27, or an .OPW word of a reload line): tried as given, then in the current
// folder, then in the host program's folder. The OPM tuning table takes it for OPM music only.
void CfgLoadDataFile(const char* path);
// 1 when the word's extension is the data file's (.OPW).
int CfgIsDataFile(const char* word);
extern char DataFilePath[kPathTextSize];  // the path under which the last data file was opened
// Hands a data file's text to the OPM tuning table (null: no table in this build).
extern void (*CfgOpmTuneLoadFn)(const uint8_t* text, int32_t length);
// Ends a block search: the acceptable rate for (rate, render period, third value: the buffer
// length in ms, or a WAV file's bytes per second), and LinearFrames for the linear resampler.
int32_t CfgResampleFactor(int32_t rate, int32_t renderMs, int32_t third);

extern char DataFolder[kPathTextSize];  // /U folder searched first for companion files
extern int32_t StampStepMs;             // third /T value: display snapshot step

// ---- letter switches ----
extern int32_t LoopCount, FadeSpeed, FadeEndLevel, KeepRunningAtEnd, LengthFadeMs, AutoFadeSec;
extern int32_t BufferMs, BufferBlocks, BlockMs, DeviceBlocks;
extern int32_t SeekBackMs, SeekForwardMs;
extern int32_t TakeOverEngine;  // /E, kept across parses
extern int32_t FadeCmdOffset;
extern int32_t VolumeLevelA, VolumeLevelB;  // /F negative form, kept across parses (start 8)
extern int32_t VolumeLevelApplied;          // level in force in the output set-up (start 8)
extern int32_t VolumeLevelChanged, VolumeLevelBGiven;
extern int32_t RenderMs, PreRender, WriteTimedRender;
extern int32_t DLLtype, DLLLtype, DLLInttype, PCMtype;
extern int32_t AdditionalEngine;  // /M
extern int32_t PcmEventDelayMs;   // /N
extern char CapturePath[kPathTextSize];  // /O
extern int32_t FileOutput;
extern int32_t PcmGain, PcmLevelA, PcmLevelB, PcmConvMode, PcmConvFlag, PcmQueueMs, PcmNoise,
    PcmConvLength;
extern int32_t TP8;  // eighth /P value given
extern int32_t PacingMode;  // /R
extern int32_t SFlags;      // /S
extern int32_t TimerResMs, TimerStepMs;
extern int32_t MdxFlags;   // /X
extern int32_t NoPdxLoad;  // /Z

// ---- extended switches /Y1 to /Y64 ----
extern char X68SoundDllName[kPathTextSize];  // /Y1
extern char MutexName[kNameTextSize];        // /Y2
extern int32_t Y3, Y4, DsPrmMode;
extern int32_t DProcPri, DThrdPri;  // /Y6
extern int32_t Y7[2], nY7;
extern int32_t RandomPan;
extern float RandomKeyonWait, RandomQtz;  // kept across parses
extern int32_t DispTimeMs, DispStatusMs, DispTrackStatusMs;
// The shortest play-time and status display interval (ms); the main loop polls the mailboxes at it.
constexpr int32_t kDispMinMs = 10;
extern int32_t ZerocrossLogic;
extern int32_t WinFontScale;  // /Y12, kept across parses
extern int32_t GymTimer, GymTimerDis, GymClock, GymClockT;
extern int32_t CymTimer, CymTimerDis, CymClock, CymClockT;
extern int32_t Y16, PCM8PPMM, PCM8PPvol;
extern int32_t Y18[2];
extern int32_t Y18Mark;  // second-rate mark of /Y18
struct PcmResampleKinds {
  int32_t TypeS32, TypeNormal, TypeStream;
};
extern PcmResampleKinds PCMresample, PCMresampleFilter;  // /Y19, /Y31
extern int32_t Y19;
extern int32_t LagrangeFrames, SPlineFrames;
extern int32_t DsGUID, WaveGUID;
extern int32_t CaptureKind;
// /Y23: 0 a WAV capture, -1 an ADPCM capture; any other kind captures nothing and leaves the file.
constexpr int32_t kCaptureWav = 0, kCaptureAdpcm = -1;
inline bool CaptureKindKnown(int32_t kind) { return kind == kCaptureWav || kind == kCaptureAdpcm; }
extern int32_t Y25, PdxMulCnv;
extern float LPFperS, LPFperR;
extern int32_t NoActivate;
extern int32_t SongNumber, ChMaskSw;  // kept across parses
extern int32_t Y36;
extern float VolumeStep;  // kept across parses
extern int32_t OptionMask, ExpertMode;
extern int32_t Y39;
extern char SpcSnapshotName[kPathTextSize];  // /Y40
extern int32_t VmixMode;
extern int32_t ResampCutoffHz;
extern char WindowClassName[kNameTextSize];  // /Y48, kept
extern int32_t ModNormalize, ShowMainWindow;
extern char MailboxName[kNameTextSize];  // /Y61, kept
extern int32_t Y62Clock;
extern float PcmDelayFromPan[3], PcmDelayToPan[3];
// Changed flags of the DAC switches.
extern int32_t Y29Changed, Y32Changed, Y41Changed, Y46Changed, Y47Changed;
constexpr int32_t kExpertModeCode = 73920417;  // first /Y38 value that turns on expert mode

// Per-song-type arrays; [2] = HL, LH.
extern int32_t DAC_seq[kTypeRows][kTypeElems];
extern float DAC_vol[kTypeRows][kTypeElems];  // kept for the process
extern int32_t DAC_Bit[kTypeRows][kTypeElems];
extern float DAC_comp[kTypeRows][kTypeElems];
extern float emi_hipass[kTypeRows][kTypeElems];
extern float emi_phaseCnv[kTypeRows][kTypeElems];
extern float ir_cutoff[2][kTypeRows][kTypeElems];
extern float iir_rip[2][kTypeRows][kTypeElems];
extern int8_t ir_type[2][kTypeRows][kTypeElems];
extern int32_t iir_order[2][kTypeRows][kTypeElems];
extern int32_t fir_order[2][kTypeRows][kTypeElems];
extern float fir_att[2][kTypeRows][kTypeElems];

// ---- song type, selectors, rate tables ----
extern int32_t SongType, ChipFamily, ExtIndex;
extern int32_t RateTable[kRateEntries], AltRateTable[kRateEntries];
extern int32_t MasterClock[kSongTypeCount];
extern const int32_t RefClock[kSongTypeCount];
extern const int32_t PcmRemap[17];
extern int32_t PCMExmode;
extern int32_t MdxRepeatMode;  // MDX repeat-mode word (start 1)
extern int32_t PdxConvWord;    // PDX conversion word, 0 at every parse
extern int32_t SongLoadCount;  // successful loads in this process

// ---- derived timing values ----
extern int32_t PcmConvLevel, EffBufferMs, EngineRate, PcmBaseRate, WriteTimedRate, BlockSamples,
    DisplayDelayMs, LinearFrames;

// ---- render settings record ----
extern SndSettings SndSettingsParse;  // filled by every parse
extern SndSettings SndSettingsLive;   // read by the engine

// ---- probe results ----
extern char ProbedSongPath[kPathTextSize];
extern char PdxName[kNameTextSize], PdxNamePrev[kNameTextSize];
extern uint32_t SongFlags;  // bit 0x40: the song was found as ".QVK"
#pragma pack(push, 2)
struct WaveFormatEx {  // the 18-byte WAVEFORMATEX of a RIFF WAVE "fmt " chunk
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);
// What the probe found about a sampled song, for the wave-file player.
struct WaveProbeInfo {
  uint32_t RiffSize, DataSize, DataOffset, FmtOffset;
  WaveFormatEx Format;
  int32_t BitDepth;
  int32_t PcmBits;  // bits per sample of the PCM the file plays as (a codec's suggested format)
  int32_t SampleRate;
  uint8_t Closed;
  FILE* File;  // set only while the codec check runs
};
extern WaveProbeInfo WaveProbe;

// ---- state of other units the parse touches ----
extern uint32_t StartFlags;      // DLLStartUp flags with bit 31 set
extern uint32_t OsVersion;       // GetVersion word, filled by the boot (bit 31: 9x family)
extern uint8_t ChannelMuteFlags[32];
extern int32_t AbRepeatActive;

// ---- seams filled by later units (null: the step is left out) ----
// Largest acceptable rate (or, with wantCount, samples per buffer); 0 when none.
extern int32_t (*CfgFindBlockRate)(int32_t rate, int32_t renderMs, int32_t bufferMs, int wantCount);
extern int32_t (*CfgResampleFactorFn)(int32_t rate, int32_t renderMs, int32_t third);
extern void (*CfgLoadDataFileFn)(const char* path);
extern void (*CfgLogOpenFn)(const char* path, int32_t kind, int32_t rate);
extern void (*CfgLogCloseFn)();
extern void (*CfgCaptureFinishFn)();
extern void (*CfgWaveFileCloseFn)();
// Checks the probed WAV format with the codec layer; 1 accepted. Null: PCM (tag 1) only.
extern int (*CfgWaveAcmOpenFn)(WaveProbeInfo* wave);
extern void (*CfgSongSelectRateFn)();
extern void (*CfgReadPrioritiesFn)(int32_t* processClass, int32_t* threadPriority);
extern int (*CfgOpmClockAvailableFn)();  // the outside library offers X68Sound_OpmClock
extern int (*CfgSpcResetOptionFn)(int32_t option);
extern void (*CfgSpcSetOptionFn)(int32_t option, int32_t on);
extern void (*CfgApuSetModeFn)(int32_t mode);
extern int32_t (*CfgApuGetModeFn)();
extern void (*CfgModSetNormalizeFn)(int32_t on);

// ---- output volume (set by the song load, the mailbox and keys) ----
extern float OutVolumeLeft, OutVolumeRight;  // output volume factors (1.0 = unity)
