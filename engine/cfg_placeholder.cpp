// Stand-in for the switch parser until it lands: the host's settings with their defaults, and a
// parse that takes the last word as the song and finds its type from the extension.
#include <cstdio>
#include <cstring>

#include "engine/cfg.h"
#include "engine/songwork.h"
#include "engine/txt.h"

int32_t LoopCount;
int32_t FadeSpeed = 1;
int32_t FadeEndLevel = 127;
int32_t KeepRunningAtEnd;
int32_t AutoFadeSec;
int32_t BufferMs = 200;
int32_t RenderMs = 4;
int32_t TakeOverEngine;
int32_t AdditionalEngine;
uint32_t SFlags = 16;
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
    if (!std::strcmp(argv[i], "/E") || !std::strcmp(argv[i], "-E")) TakeOverEngine = 1;
    if (!std::strcmp(argv[i], "/M") || !std::strcmp(argv[i], "-M")) AdditionalEngine = 1;
  }
  if (argc < 2) return 0;
  static const char* const kExt[] = {".MDX", ".GYM", ".WAV", ".PCM", ".CYM", ".SPC", ".X1F",
                                     ".S98", ".NSF", ".MYM", ".MOD", ".XM", ""};
  static const int32_t kType[] = {1, 2, 3, 4, 5, 10, 11, 12, 14, 15, 16, 17};
  int k = TxtFindFormatByExt(kExt, argv[argc - 1]);
  if (k < 0) return 0;
  FILE* f = std::fopen(argv[argc - 1], "rb");
  if (!f) return 0;
  std::fclose(f);
  SongType = kType[k];
  ChipFamily = SongType == 1 || SongType == 5 || SongType == 11 || SongType == 15 ? 1 : 0;
  return SongWorkAlloc(SongType);
}
