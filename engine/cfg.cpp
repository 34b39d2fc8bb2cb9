// Setting globals (see cfg.h), their defaults, and the frame of CfgParse: defaults, argument
// preparation, switch loop, derivation, probe, dump.
#include "engine/cfg.h"

#include <cstdlib>
#include <cstring>

#include "engine/cfg_internal.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "engine/txt.h"

// Holds the switch-line settings as plain globals and turns a word list into a state ready to
// play. CfgParse works in a fixed order: marks, general defaults, defaults of the song type, word
// list, switches, derivation, then publishing the settings, allocating song work and probing the
// song. Each step reads globals left by the ones before it, so they cannot be swapped. A check
// parse stops after the derivation and skips the reset of names, captures and rate tables.
// Option-file texts stay owned here until CfgFreeOptionText, because words of the list may point
// into them.
char DataFolder[kPathTextSize];
int32_t StampStepMs = 0;

int32_t LoopCount, FadeSpeed = 1, FadeEndLevel = 127, KeepRunningAtEnd, LengthFadeMs = 3000,
                   AutoFadeSec;
int32_t BufferMs = 200, BufferBlocks = 30, BlockMs = 80, DeviceBlocks = 24;
int32_t SeekBackMs = 2000, SeekForwardMs = 2000;
int32_t TakeOverEngine;
int32_t FadeCmdOffset;
int32_t VolumeLevelA = 8, VolumeLevelB = 8;
int32_t VolumeLevelApplied = 8;
int32_t VolumeLevelChanged, VolumeLevelBGiven;
int32_t RenderMs = 4, PreRender = -1, WriteTimedRender = -1;
int32_t DLLtype = 5, DLLLtype = 2, DLLInttype = 1, PCMtype;
int32_t AdditionalEngine;
int32_t PcmEventDelayMs;
char CapturePath[kPathTextSize];
int32_t FileOutput;
int32_t PcmGain = 25, PcmLevelA = 1400, PcmLevelB = 2800, PcmConvMode = 2, PcmConvFlag,
        PcmQueueMs = 10, PcmNoise, PcmConvLength = 2048;
int32_t TP8;
int32_t PacingMode;
int32_t SFlags = 16;
int32_t TimerResMs = 20, TimerStepMs = 1;
int32_t MdxFlags = 180;
int32_t NoPdxLoad;

char X68SoundDllName[kPathTextSize] = "X68SOUND.DLL";
char MutexName[kNameTextSize] = "KORVEL WIN32";
int32_t Y3 = 1, Y4, DsPrmMode;
int32_t DProcPri, DThrdPri;
int32_t Y7[2], nY7 = 1;
int32_t RandomPan;
float RandomKeyonWait, RandomQtz;
int32_t DispTimeMs = 16, DispStatusMs = 16, DispTrackStatusMs = 16;
int32_t ZerocrossLogic = 1;
int32_t WinFontScale;
int32_t GymTimer, GymTimerDis, GymClock, GymClockT;
int32_t CymTimer, CymTimerDis, CymClock, CymClockT;
int32_t Y16, PCM8PPMM, PCM8PPvol = 4;
// -1 means no override: CfgDerive leaves RateTable alone for element 0 and AltRateTable alone for
// element 1.
int32_t Y18[2] = {-1, -1};
int32_t Y18Mark;
PcmResampleKinds PCMresample = {2, 2, 5}, PCMresampleFilter = {0, 0, 0};
int32_t Y19;
int32_t LagrangeFrames = 3, SPlineFrames = 4;
int32_t DsGUID = -1, WaveGUID = -1;
int32_t CaptureKind;
int32_t Y25, PdxMulCnv;
float LPFperS = 1.0f, LPFperR = 1.0f;
int32_t NoActivate;
int32_t SongNumber = -1, ChMaskSw = -1;
int32_t Y36;
float VolumeStep = 0.1f;
int32_t OptionMask = -1, ExpertMode;
int32_t Y39;
char SpcSnapshotName[kPathTextSize];
int32_t VmixMode = 1;
int32_t ResampCutoffHz = -1;
char WindowClassName[kNameTextSize] = "KORVEL TOVAMIRE";
int32_t ModNormalize, ShowMainWindow = 1;
char MailboxName[kNameTextSize] = "KORVEL work";
int32_t Y62Clock;
float PcmDelayFromPan[3] = {0.5f, 0.5f, 0.5f}, PcmDelayToPan[3] = {3.5f, 16.5f, 16.5f};
int32_t Y29Changed, Y32Changed, Y41Changed, Y46Changed, Y47Changed;

int32_t DAC_seq[kTypeRows][kTypeElems];
int32_t DAC_Bit[kTypeRows][kTypeElems];
float DAC_comp[kTypeRows][kTypeElems];
float emi_hipass[kTypeRows][kTypeElems];
float emi_phaseCnv[kTypeRows][kTypeElems];
float ir_cutoff[2][kTypeRows][kTypeElems];
float iir_rip[2][kTypeRows][kTypeElems];
int8_t ir_type[2][kTypeRows][kTypeElems];
int32_t iir_order[2][kTypeRows][kTypeElems];
int32_t fir_order[2][kTypeRows][kTypeElems];
float fir_att[2][kTypeRows][kTypeElems];

// DAC gains live for the process: a /Y30 value stays for every later song of its type.
float DAC_vol[kTypeRows][kTypeElems] = {
    {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1.0f, 2.0f, 1.0f, 1.0f, 1.0f}, {1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1},
    {1.0f, 0.8f, 0.3f, 1.0f, 1.0f}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};

int32_t SongType, ChipFamily, ExtIndex = -1;
namespace {
constexpr int32_t kRateDefault[kRateEntries] = {44100, 44100, 22050, 44100, 22050, 44100,
                                                33075, 22050, 11025, 44100, 22050, 44100,
                                                22050, 44100, 33075, 22050, 11025, 0};
constexpr int32_t kMasterClockDefault[kSongTypeCount] = {
    0, 4000000, 7670400, 0, 15625, 3579545, 0, 0, 0, 0, 2048000, 4000000, 7987200, 0,
    3579545, 3579545, 354689460, 354689460};
}  // namespace
int32_t RateTable[kRateEntries] = {44100, 44100, 22050, 44100, 22050, 44100, 33075, 22050, 11025,
                                   44100, 22050, 44100, 22050, 44100, 33075, 22050, 11025, 0};
int32_t AltRateTable[kRateEntries] = {44100, 44100, 22050, 44100, 22050, 44100,
                                      33075, 22050, 11025, 44100, 22050, 44100,
                                      22050, 44100, 33075, 22050, 11025, 0};
// Zero until CfgApplyDefaults copies the defaults in. It is indexed by song type, while RefClock
// below is indexed by chip family, so the two cannot share an index.
int32_t MasterClock[kSongTypeCount];
// Nominal clock of each chip family: OPM, YM2203, YM2612, YM2608, YM2610, -, SPC700, ..., mixer.
const int32_t RefClock[kSongTypeCount] = {0, 4000000, 3993600, 7670400, 7987200, 8000000,
                                          8000000, 0, 2048000, 0, 0, 3579545, 8000000,
                                          354689460, 0, 0, 0, 0};
// Indexed by DLLtype 0 to 16. Each entry lies in 5 to 8 and has the same default rate as its
// index: 14 maps to 6, both 33075 Hz, and 10 maps to 7, both 22050 Hz.
const int32_t PcmRemap[17] = {5, 5, 7, 5, 7, 5, 6, 7, 8, 5, 7, 5, 7, 5, 6, 7, 8};
int32_t PCMExmode;
int32_t MdxRepeatMode = 1;
int32_t PdxConvWord;
int32_t SongLoadCount;

int32_t PcmConvLevel, EffBufferMs, EngineRate, PcmBaseRate = 15625, WriteTimedRate, BlockSamples,
    DisplayDelayMs, LinearFrames = 4;

// Two records keep a parse apart from playback: the derivation fills this one, and CfgPostParse
// copies it to the live one. A check parse returns before that copy.
SndSettings SndSettingsParse;
SndSettings SndSettingsLive;

char ProbedSongPath[kPathTextSize];
char PdxName[kNameTextSize], PdxNamePrev[kNameTextSize];
uint32_t SongFlags;
WaveProbeInfo WaveProbe;

uint32_t StartFlags;
uint32_t OsVersion;
uint8_t ChannelMuteFlags[32];
int32_t AbRepeatActive;

int32_t (*CfgFindBlockRate)(int32_t, int32_t, int32_t, int);
int32_t (*CfgResampleFactorFn)(int32_t, int32_t, int32_t);
void (*CfgLoadDataFileFn)(const char*);
void (*CfgLogOpenFn)(const char*, int32_t, int32_t);
void (*CfgLogCloseFn)();
void (*CfgCaptureFinishFn)();
void (*CfgWaveFileCloseFn)();
int (*CfgWaveAcmOpenFn)(WaveProbeInfo*);
void (*CfgSongSelectRateFn)();
void (*CfgReadPrioritiesFn)(int32_t*, int32_t*);
int (*CfgOpmClockAvailableFn)();
int (*CfgSpcResetOptionFn)(int32_t);
void (*CfgSpcSetOptionFn)(int32_t, int32_t);
void (*CfgApuSetModeFn)(int32_t);
int32_t (*CfgApuGetModeFn)();
void (*CfgModSetNormalizeFn)(int32_t);

CfgMarks CfgMark;
int32_t CfgWordCount;
// Borrowed pointers: a word belongs to the caller's argv, to HostPath, to the option words below
// or to a kept option text, so those must outlive the use of this list.
char* CfgWords[kCfgWordsMax];

namespace {

// Option-file texts read by the last parse; the spliced words point into them.
constexpr int kOptionTextsMax = 70;
char* OptionTexts[kOptionTextsMax];
int OptionTextCount;

char OptionSwitchWord[] = "-Y21";
char OptionPathWord[kPathTextSize];

void SetText(char* dest, const char* text) { std::strcpy(dest, text); }

}  // namespace

// Words spliced from an option file dangle after this call, so CfgWords must not be read again
// until the next parse has rebuilt it.
void CfgFreeOptionText() {
  for (int i = 0; i < OptionTextCount; i++) std::free(OptionTexts[i]);
  OptionTextCount = 0;
}

// Returns a zero-filled block that the list above owns, so the caller must not free it. Null means
// that 70 texts are already held or that memory ran out.
char* CfgKeepOptionText(size_t size) {
  if (OptionTextCount >= kOptionTextsMax) return nullptr;
  char* t = static_cast<char*>(std::calloc(size, 1));
  if (t) OptionTexts[OptionTextCount++] = t;
  return t;
}

// Reads CfgMark.Check, so the marks must be set first. Settings meant to outlive a parse, such as
// VolumeStep, SongNumber or TakeOverEngine, are left out on purpose; adding one here would lose
// its value at the next song.
void CfgApplyDefaults() {
  LoopCount = 0, FadeSpeed = 1, FadeEndLevel = 127, KeepRunningAtEnd = 0, LengthFadeMs = 3000,
  AutoFadeSec = 0;
  BufferMs = 200, BufferBlocks = 30, BlockMs = 80, DeviceBlocks = 24;
  SeekBackMs = 2000, SeekForwardMs = 2000;
  FadeCmdOffset = 0;
  VolumeLevelChanged = 0, VolumeLevelBGiven = 0;
  RenderMs = 4, PreRender = -1, WriteTimedRender = -1;
  DLLtype = 5, DLLLtype = 2, DLLInttype = 1, PCMtype = 0, ChipFamily = 0;
  AdditionalEngine = 0;
  PcmEventDelayMs = 0;
  PcmGain = 25, PcmLevelA = 1400, PcmLevelB = 2800, PcmConvMode = 2, PcmConvFlag = 0,
  PcmQueueMs = 10, PcmNoise = 0, PcmConvLength = 2048, TP8 = 0;
  PacingMode = 0;
  // Bit 31 of StartFlags is a marker and is masked off; the other start flags join the default 16.
  // StartFlags 0x80000080 gives SFlags 0x90.
  SFlags = static_cast<int32_t>(16u | (StartFlags & 0x7FFFFFFFu));
  TimerResMs = 20, TimerStepMs = 1, StampStepMs = 15;
  MdxFlags = 180;
  NoPdxLoad = 0;

  Y3 = 1, Y4 = 0, DsPrmMode = 0;
  Y7[0] = Y7[1] = 0, nY7 = 1;
  RandomPan = 0;
  DispTimeMs = DispStatusMs = DispTrackStatusMs = 16;
  ZerocrossLogic = 1;
  GymTimer = GymTimerDis = GymClock = GymClockT = 0;
  CymTimer = CymTimerDis = CymClock = CymClockT = 0;
  Y16 = 0, PCM8PPMM = 0, PCM8PPvol = 4;
  Y18[0] = Y18[1] = -1, Y18Mark = 0;
  PCMresample = {2, 2, 5}, PCMresampleFilter = {0, 0, 0};
  Y19 = 0;
  LagrangeFrames = 3, SPlineFrames = 4;
  DsGUID = WaveGUID = -1;
  CaptureKind = 0;
  Y25 = 0, PdxMulCnv = 0;
  LPFperS = LPFperR = 1.0f;
  NoActivate = 0;
  Y36 = 0;
  OptionMask = -1, ExpertMode = 0;
  Y39 = 0;
  ResampCutoffHz = -1;
  ModNormalize = 0, ShowMainWindow = 1;
  Y62Clock = 0;
  PcmDelayFromPan[0] = PcmDelayFromPan[1] = PcmDelayFromPan[2] = 0.5f;
  PcmDelayToPan[0] = 3.5f, PcmDelayToPan[1] = PcmDelayToPan[2] = 16.5f;
  // These flags are cleared on a check parse; a full parse keeps what earlier switches recorded.
  if (CfgMark.Check) Y29Changed = Y41Changed = Y46Changed = Y47Changed = 0;

  PCMExmode = 0;
  MdxRepeatMode = 1;
  PdxConvWord = 0;
  PcmBaseRate = 15625;
  LinearFrames = 4;
  // Must precede CfgApplyTypeDefaults, which takes CymClock and GymClock from this table.
  std::memcpy(MasterClock, kMasterClockDefault, sizeof MasterClock);
  if (!CfgMark.Check) {
    std::memcpy(RateTable, kRateDefault, sizeof RateTable);
    std::memcpy(AltRateTable, kRateDefault, sizeof AltRateTable);
  }
  CfgResetTypeArrays();
}

namespace {

// Program word and song only: the option file beside the host program supplies the switches
// ("-Y21" and its path go before the song); the host path becomes word 0 when word 0 is not it.
void PrepareWords(int32_t count, char** argv) {
  CfgWordCount = 0;
  for (int32_t i = 0; i < count && i < kCfgWordsMax - 1; i++) CfgWords[CfgWordCount++] = argv[i];
  // A longer line already carries its own switches and is used as it stands, without the option
  // file.
  if (count > 2) return;
  if (!TxtJoinDir(OptionPathWord, sizeof OptionPathWord, "korvel.opt", HostPath)) return;
  FILE* f = std::fopen(OptionPathWord, "rb");
  // The file is opened just to see that it exists. Without it the copied words remain unchanged.
  if (!f) return;
  std::fclose(f);
  char* song = CfgWords[CfgWordCount - 1];
  CfgWordCount--;
  CfgWords[CfgWordCount++] = OptionSwitchWord;
  CfgWords[CfgWordCount++] = OptionPathWord;
  // The song must stay last, since CfgDerive takes it from the end of the list. A lone song
  // becomes "-Y21", path, song, and the host path is then put in front of them.
  CfgWords[CfgWordCount++] = song;
  const char* w0 = CfgWords[0];
  size_t pl = std::strlen(HostPath), wl = std::strlen(w0);
  // Word 0 also counts as the host when it is the tail of the host path in either case:
  // "PLAYER.EXE" matches the last 10 characters of "C:/apps/player.exe".
  bool same = std::strcmp(w0, HostPath) == 0 ||
              (wl > 0 && wl <= pl && !TxtDiffersNoCase(w0, HostPath + (pl - wl)));
  if (!same) {
    // Moves from the top down, so no word is overwritten before it has been copied.
    for (int32_t i = CfgWordCount; i > 0; i--) CfgWords[i] = CfgWords[i - 1];
    CfgWords[0] = HostPath;
    CfgWordCount++;
  }
}

}  // namespace

int CfgParse(int32_t argc, char** argv, int check) {
  CfgMark = CfgMarks{};
  CfgMark.Check = check != 0;
  // 0 would be a usable position, so -1 marks that there is no extension to rewrite; CfgDerive
  // tests for it.
  CfgMark.CaptureExtPos = -1;
  if (!argv || argc < 1) return 0;
  // The array holds count + 1 entries; trailing null words are dropped.
  int32_t count = argc > kCfgWordsMax - 1 ? kCfgWordsMax - 1 : argc;
  while (count > 1 && !argv[count - 1]) count--;
  // argv[1] is read even when one word is left, hence the need for the extra entry. A program name
  // followed by null ends here, before any setting is touched.
  if (count == 1 && !argv[1]) return 0;
  if (!argv[count - 1]) return 0;
  // Comes after the refusals above, so a refused line leaves the earlier texts valid. The words in
  // argv must not point into those texts.
  CfgFreeOptionText();

  // Defaults, then the song type and its defaults.
  CfgApplyDefaults();
  // Runs before the switches so that a switch can override what the song type chose.
  CfgApplyTypeDefaults(argv[count - 1]);
  // Until the first load of the process the priorities in force are taken.
  if (SongLoadCount == 0) {
    WaveProbe = WaveProbeInfo{};
    if (CfgReadPrioritiesFn) CfgReadPrioritiesFn(&DProcPri, &DThrdPri);
  }
  FileOutput = (StartFlags & 0x80u) ? 1 : 0;
  if (!CfgMark.Check) {
    if (CfgLogCloseFn) CfgLogCloseFn();
    if (CfgCaptureFinishFn) CfgCaptureFinishFn();
    SetText(MutexName, "KORVEL WIN32");
    DataFolder[0] = 0;
    CapturePath[0] = 0;
    SpcSnapshotName[0] = 0;
    SetText(X68SoundDllName, "X68SOUND.DLL");
  }
  // The names and paths are cleared above, before the switch loop, so a value given on this line
  // survives.
  PrepareWords(count, argv);
  // Every return from here on must first call CfgFpuLeave, or the caller would go on with the
  // changed control word.
  uint32_t fpu = CfgFpuEnter();
  CfgRunSwitches();
  CfgDerive();
  // A data-file word ends here with 1 as well: its switches and settings are applied, but there is
  // no song to allocate or probe.
  if (CfgMark.Check || ExtIndex == kExtOpw) {
    CfgFpuLeave(fpu);
    return 1;
  }
  CfgPostParse();
  SongWorkAlloc(SongType);
  // Mutes are cleared for a new song. They survive when a song has been loaded before and an A-B
  // repeat is active.
  if (SongLoadCount == 0 || !AbRepeatActive) std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
  int ok = CfgProbe();
  CfgFpuLeave(fpu);
  return ok;
}

float OutVolumeLeft = 1.0f;
float OutVolumeRight = 1.0f;
