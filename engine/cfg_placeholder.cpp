// Stand-in for the switch parser until it lands: the host's settings with their defaults, and a
// parse that takes the last word as the song and finds its type from the extension.
#include <cstdio>
#include <cstring>

#include "engine/cfg.h"
#include "engine/songwork.h"
#include "engine/txt.h"

// Keeps the host's settings as globals with starting values, which the players and the song probe
// share. CfgParse resets the few it owns, scans the words for two switches, takes the last word as
// the song, and hands the song type to SongWorkAlloc. The other settings keep whatever they held
// before the call.
int32_t LoopCount;
int32_t FadeSpeed = 1;
int32_t FadeEndLevel = 127;
int32_t KeepRunningAtEnd;
int32_t AutoFadeSec;
int32_t BufferMs = 200;
int32_t RenderMs = 4;
int32_t TakeOverEngine;
int32_t AdditionalEngine;
int32_t SFlags = 16;
int32_t FileOutput;
int32_t DLLtype = 0xB, DLLLtype = 1, DLLInttype = 1, PCMtype = 2;
int32_t PacingMode;
int32_t TimerResMs = 20, TimerStepMs = 1;
int32_t PcmQueueMs = 10;
int32_t DProcPri = 0x80, DThrdPri = 2;
int32_t Y36;
int32_t ChMaskSw = -1;
int32_t GymTimer = 60000, CymTimer = 60000;
int32_t DisplayDelayMs;
int32_t WriteTimedRender;
int32_t DispTimeMs = 50;
int32_t DispStatusMs = 50;
int32_t DispTrackStatusMs = 50;
int32_t ShowMainWindow = 1;
int32_t WinFontScale;
int32_t SongType;
int32_t ChipFamily;
char MutexName[kNameTextSize] = "KORVEL WIN32";
char WindowClassName[kNameTextSize] = "KORVEL TOVAMIRE";
char MailboxName[kNameTextSize] = "KORVEL work";
char X68SoundDllName[kPathTextSize] = "X68SOUND.DLL";

int CfgParse(int argc, char** argv, int) {
  TakeOverEngine = 0;
  AdditionalEngine = 0;
  LoopCount = 0;
  SongType = 0;
  for (int i = 1; i < argc; i++) {
    // The match is exact and case-sensitive, so "/e" is ignored; other unknown words pass
    // silently.
    if (!std::strcmp(argv[i], "/E") || !std::strcmp(argv[i], "-E")) TakeOverEngine = 1;
    if (!std::strcmp(argv[i], "/M") || !std::strcmp(argv[i], "-M")) AdditionalEngine = 1;
  }
  if (argc < 2) return 0;
  static const char* const kExt[] = {".MDX", ".GYM", ".WAV", ".PCM", ".CYM", ".SPC", ".X1F",
                                     ".S98", ".NSF", ".MYM", ".MOD", ".XM", ""};
  // Runs parallel to kExt: ".SPC" at index 5 gives type 10. A new extension needs an entry at the
  // same position in both.
  static const int32_t kType[] = {1, 2, 3, 4, 5, 10, 11, 12, 14, 15, 16, 17};
  int k = TxtFindFormatByExt(kExt, argv[argc - 1]);
  if (k < 0) return 0;
  // Opened only to prove the file is readable; on failure SongType is still 0.
  FILE* f = std::fopen(argv[argc - 1], "rb");
  if (!f) return 0;
  std::fclose(f);
  SongType = kType[k];
  ChipFamily = SongType == 1 || SongType == 5 || SongType == 11 || SongType == 15 ? 1 : 0;
  // SongType and ChipFamily stay set even if this call fails.
  return SongWorkAlloc(SongType);
}

int32_t PCMExmode, MdxFlags = 55, Y16, Y18[2], VolumeLevelA = 8, VolumeLevelChanged, PreRender,
    PcmNoise, ExtIndex, SongLoadCount;
// Bit 0x40 is set by the probe when it opened the song as ".QVK".
uint32_t SongFlags;
int32_t RateTable[kRateEntries] = {44100, 44100, 22050, 44100, 22050, 44100, 33075, 22050, 11025,
                                   44100, 22050, 44100, 22050, 44100, 33075, 22050, 11025, 0};
int32_t AltRateTable[kRateEntries] = {44100, 44100, 22050, 44100, 22050, 44100, 33075, 22050, 11025,
                                      44100, 22050, 44100, 22050, 44100, 33075, 22050, 11025, 0};
// Indexed by song type and writable, because ProbeStream stores the PCM rate here when DLLLtype is
// 1.
int32_t MasterClock[kSongTypeCount] = {0, 4000000, 7670400, 0, 15625, 3579545, 0, 0, 0, 0,
                                       2048000, 4000000, 7987200, 0, 3579545, 3579545,
                                       354689460, 354689460};
const int32_t RefClock[kSongTypeCount] = {0, 4000000, 3993600, 7670400, 7987200, 8000000,
                                          8000000, 0, 2048000, 0, 0, 3579545, 8000000,
                                          354689460, 0, 0, 0, 0};
int32_t DsPrmMode, DsGUID;

// settings read by the CYM and MYM players
int32_t CymTimerDis = 3;
// CfgReadMymClock replaces this from the header, most significant byte first: 0x36, 0x9E, 0x99
// give 3579545.
int32_t CymClockT = 3579545;
int32_t LengthFadeMs = 3000;
