// The settings snapshot (see cfg_snapshot.h): float settings go as their 32-bit patterns.
#include "engine/cfg_snapshot.h"

#include <cstring>

#include "engine/cfg.h"

namespace {

// Flattens the live settings into one array of 32-bit words and copies it to the caller.
// CfgSnapshot passes the float settings through Bits, and a word is identified only by its
// position.
int32_t Bits(float f) {
  int32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

}  // namespace

void CfgSnapshot(int32_t* out) {
  // Inserting a setting midway shifts the words after it, so a reader must change with it. Too few
  // entries would leave zeros at the end without an error. Bits(1.0f) gives 0x3F800000, where a
  // plain conversion would give 1.
  const int32_t words[kCfgSnapshotWords] = {
      RenderMs, PreRender, WriteTimedRender, BufferMs, TimerResMs, TimerStepMs, DispTimeMs,
      DispStatusMs, DispTrackStatusMs, DLLtype, DLLLtype, DLLInttype, PCMtype, PdxMulCnv, NoPdxLoad,
      SFlags, FadeCmdOffset, PcmEventDelayMs, EffBufferMs, AdditionalEngine, MdxFlags, SeekBackMs,
      SeekForwardMs, PcmBaseRate, RandomPan, LoopCount, FadeSpeed, FadeEndLevel, KeepRunningAtEnd,
      LengthFadeMs, AutoFadeSec, MdxRepeatMode, PacingMode, BufferBlocks, BlockMs, PcmGain,
      PcmLevelA, PcmLevelB, PcmConvMode, PcmConvFlag, PcmQueueMs, PcmNoise, PdxConvWord,
      PcmConvLength, PCM8PPMM, PCM8PPvol, DsPrmMode, ZerocrossLogic, GymTimer, CymTimer,
      GymTimerDis, CymTimerDis, GymClock, CymClock, PCMresample.TypeNormal, PCMresample.TypeS32,
      PCMresample.TypeStream, PCMresampleFilter.TypeNormal, PCMresampleFilter.TypeS32,
      PCMresampleFilter.TypeStream, SPlineFrames, LagrangeFrames, LinearFrames,
      Bits(OutVolumeLeft), Bits(OutVolumeRight), Bits(LPFperS), Bits(LPFperR), Bits(RandomQtz),
      Bits(RandomKeyonWait), GymClockT, CymClockT, Bits(VolumeStep), SongNumber, DeviceBlocks,
      ChMaskSw, ModNormalize, ShowMainWindow, Bits(PcmDelayFromPan[0]), Bits(PcmDelayFromPan[1]),
      Bits(PcmDelayFromPan[2]), Bits(PcmDelayToPan[0]), Bits(PcmDelayToPan[1]),
      Bits(PcmDelayToPan[2])};
  // Copies 83 * 4 = 332 bytes; no size is passed, so out must have room for them.
  std::memcpy(out, words, sizeof words);
}
