// Settings kept across a reload (see settings_keep.h). The integer settings of the kept groups are
// one table of globals: saved, put back and looked up by address, so that a setting added to a
// group is added once. The comparison then reads its groups in their fixed order.
#include "engine/settings_keep.h"

#include <cstring>

#include "engine/cfg.h"
#include "engine/seek.h"
#include "engine/songwork.h"

namespace {

// Every integer setting of the kept groups: output and timing, selectors and song type, PCM, song
// playing, clocks and players, and the engine state the parse touches.
int32_t* const kKeptInts[] = {
    // output and timing
    &RenderMs, &PreRender, &WriteTimedRender, &BufferMs, &BufferBlocks, &BlockMs, &DeviceBlocks,
    &EffBufferMs, &WriteTimedRate, &EngineRate, &PcmBaseRate, &StampStepMs, &TimerResMs,
    &TimerStepMs, &DispTimeMs, &DispStatusMs, &DsGUID, &WaveGUID, &DsPrmMode, &PacingMode, &SFlags,
    // selectors and song type
    &DLLtype, &DLLLtype, &DLLInttype, &PCMtype, &PCMExmode, &SongType, &ChipFamily, &ExtIndex, &Y3,
    &Y4, &Y7[0], &Y16, &Y18Mark,
    // PCM
    &PcmGain, &PcmLevelA, &PcmLevelB, &PcmConvMode, &PcmConvFlag, &PcmQueueMs, &PcmNoise,
    &PcmConvLength, &PCM8PPMM, &PCM8PPvol, &PdxConvWord, &CaptureKind,
    // song playing
    &LoopCount, &FadeSpeed, &FadeEndLevel, &KeepRunningAtEnd, &LengthFadeMs, &AutoFadeSec,
    &FadeCmdOffset, &PcmEventDelayMs, &MdxFlags, &SeekBackMs, &SeekForwardMs, &MdxRepeatMode,
    &NoPdxLoad, &AdditionalEngine, &ModNormalize,
    // clocks and players
    &GymClock, &CymClock, &GymTimer, &CymTimer, &GymTimerDis, &CymTimerDis, &WaveProbe.SampleRate,
    &PCMresample.TypeNormal, &PCMresample.TypeS32, &PCMresample.TypeStream, &SPlineFrames,
    &LagrangeFrames, &ZerocrossLogic,
    // engine state
    &SeekSpanMinutes, &WinFontScale,
};
constexpr int kKeptIntCount = sizeof kKeptInts / sizeof kKeptInts[0];

struct SaveArea {
  int32_t Ints[kKeptIntCount];
  SndSettings Live;
  char Capture[kPathTextSize];
  char X68SoundDll[kPathTextSize];
  SongWorkHead* Work;
  uint32_t WorkSize;
  DisplayRingRec* Ring;
};
SaveArea Saved;

int32_t SavedInt(const int32_t* live) {
  for (int i = 0; i < kKeptIntCount; i++)
    if (kKeptInts[i] == live) return Saved.Ints[i];
  return *live;  // not a kept setting: never differs
}

// The compared groups of plain values, in the comparison's order, in runs between the groups
// that need more than an equality test.
struct IntGroup {
  int Group;
  const int32_t* Live;
};
constexpr IntGroup kSelectorGroups[] = {
    {2, &Y3}, {3, &Y4}, {4, &Y7[0]}, {5, &Y16}, {6, &Y18Mark}, {7, &RenderMs}, {10, &BufferMs},
    {12, &BufferBlocks}, {13, &BlockMs}, {14, &EngineRate}, {15, &DsGUID}, {16, &PcmGain},
};
constexpr IntGroup kPcmGroups[] = {
    {19, &PCM8PPvol}, {20, &PCMtype}, {23, &PdxConvWord}, {24, &PcmConvMode}, {25, &PcmConvFlag},
    {26, &PcmNoise}, {27, &SFlags}, {28, &DLLtype}, {29, &DLLLtype}, {30, &DLLInttype},
    {31, &DsPrmMode}, {32, &PacingMode},
};
constexpr IntGroup kPlayerGroups[] = {
    {36, &ChipFamily}, {37, &WaveProbe.SampleRate}, {38, &PCMresample.TypeStream},
};
constexpr IntGroup kTimingGroups[] = {{43, &StampStepMs}, {44, &DeviceBlocks}, {45, &WaveGUID}};

template <size_t N>
int FirstDiffering(const IntGroup (&groups)[N]) {
  for (const IntGroup& g : groups)
    if (*g.Live != SavedInt(g.Live)) return g.Group;
  return 0;
}

template <typename T, size_t N>
bool AnyDiffers(const T (&live)[N], const T (&saved)[N]) {
  for (size_t i = 0; i < N; i++)
    if (!(live[i] == saved[i])) return true;  // floats compare as floats
  return false;
}

// Groups 47 to 58: the post-filter values of the live record, HL then LH of each kind.
int FilterGroup() {
  const SndSettings& n = SndSettingsLive;
  const SndSettings& o = Saved.Live;
  for (int side = 0; side < 2; side++) {
    if (AnyDiffers(n.ir_cutoff[side], o.ir_cutoff[side])) return 47 + side;
  }
  for (int side = 0; side < 2; side++)
    if (AnyDiffers(n.iir_rip[side], o.iir_rip[side])) return 49 + side;
  for (int side = 0; side < 2; side++)
    if (AnyDiffers(n.ir_type[side], o.ir_type[side])) return 51 + side;
  for (int side = 0; side < 2; side++)
    if (AnyDiffers(n.iir_order[side], o.iir_order[side])) return 53 + side;
  for (int side = 0; side < 2; side++)
    if (AnyDiffers(n.fir_order[side], o.fir_order[side])) return 55 + side;
  for (int side = 0; side < 2; side++)
    if (AnyDiffers(n.fir_att[side], o.fir_att[side])) return 57 + side;
  if (n.OutEngine != o.OutEngine || n.OutHostPull != o.OutHostPull || n.OutAsio != o.OutAsio) return 59;
  return 0;
}

bool IsModule(int32_t type) { return type == kSongMod || type == kSongXm; }

}  // namespace

void SettingsSave() {
  for (int i = 0; i < kKeptIntCount; i++) Saved.Ints[i] = *kKeptInts[i];
  Saved.Live = SndSettingsLive;
  std::memcpy(Saved.Capture, CapturePath, sizeof Saved.Capture);
  std::memcpy(Saved.X68SoundDll, X68SoundDllName, sizeof Saved.X68SoundDll);
  Saved.Work = SongWork;
  Saved.WorkSize = SongWorkSize;
  Saved.Ring = DisplayRing;
}

void SettingsApply() {
  for (int i = 0; i < kKeptIntCount; i++) *kKeptInts[i] = Saved.Ints[i];
  SndSettingsLive = Saved.Live;
  std::memcpy(CapturePath, Saved.Capture, sizeof CapturePath);
  std::memcpy(X68SoundDllName, Saved.X68SoundDll, sizeof X68SoundDllName);
  // The parse allocates a record only where none was; that one is the parse's own.
  if (SongWork != Saved.Work) {
    SongWorkFree();
    SongWork = Saved.Work;
  }
  SongWorkSize = Saved.WorkSize;
}

int SettingsCompare() {
  if (TakeOverEngine) return 1;
  if (int g = FirstDiffering(kSelectorGroups)) return g;
  if (PCMtype != 2) {
    if (PcmLevelA != SavedInt(&PcmLevelA)) return 17;
    if (PcmLevelB != SavedInt(&PcmLevelB)) return 18;
  }
  if (int g = FirstDiffering(kPcmGroups)) return g;
  // A module song hands over to another module without a rebuild; any other type is no reason.
  if (IsModule(SavedInt(&SongType))) {
    if (!IsModule(SongType)) return 35;
    return 0;
  }
  if (int g = FirstDiffering(kPlayerGroups)) return g;
  if (SongWork != Saved.Work) return 39;
  if (DisplayRing != Saved.Ring) return 40;
  uint32_t size;
  SongWorkSpec(SongType, &size);
  bool sizeDiffers = size != Saved.WorkSize;
  SongWorkSize = size;
  if (sizeDiffers) return 41;
  int32_t minutes = SongWorkSeekMinutes(SongType);
  bool minutesDiffer = minutes != SavedInt(&SeekSpanMinutes);
  SeekSpanMinutes = minutes;
  if (minutesDiffer) return 42;
  if (int g = FirstDiffering(kTimingGroups)) return g;
  return FilterGroup();
}
