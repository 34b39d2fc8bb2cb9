// The settings dump "korvel_sw.txt" beside the host program: every effective setting after the
// defaults, the per-song-type rules and the derivation, one line per switch, CR LF line ends.
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "engine/cfg_internal.h"
#include "engine/songwork.h"
#include "engine/txt.h"

namespace {

// Put writes here without a null check, so a call is valid only between the successful append open
// and the fclose in CfgWriteDump.
FILE* Out;

// One write per format; every "\n" goes out as CR LF.
void Put(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole text needed, not what it stored, so a long line must be
  // clamped: n = 5000 writes the 4095 characters that buf holds before its NUL.
  size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  for (size_t i = 0; i < len; i++) {
    // The stream is opened in binary mode, where the C library adds no CR on any platform, so it
    // is added here.
    if (buf[i] == '\n') std::fputc('\r', Out);
    std::fputc(buf[i], Out);
  }
}

double D(float f) { return static_cast<double>(f); }
// memcpy reads the representation without breaking the aliasing rules; a cast would convert the
// value instead. 1.0f gives 0x3F800000.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// An n other than 4 reads five elements, so fmt must hold exactly four or five conversions to
// match n.
void Floats(const char* fmt, const float* v, int n) {
  if (n == 4) Put(fmt, D(v[0]), D(v[1]), D(v[2]), D(v[3]));
  else Put(fmt, D(v[0]), D(v[1]), D(v[2]), D(v[3]), D(v[4]));
}
void Ints(const char* fmt, const int32_t* v, int n) {
  if (n == 4) Put(fmt, v[0], v[1], v[2], v[3]);
  else Put(fmt, v[0], v[1], v[2], v[3], v[4]);
}

}  // namespace

// Each failing step returns silently, so the caller cannot tell whether a dump was written. Once
// the truncating open has succeeded, a later failure leaves an empty file behind.
void CfgWriteDump() {
  char path[kPathTextSize + 16];
  if (!TxtJoinDir(path, sizeof path, "korvel_sw.txt", HostPath)) return;
#ifdef _WIN32
  // A read-only file from an earlier run would make the "wb" open fail, so write permission is
  // restored first. The result is ignored because the file may not exist yet.
  _chmod(path, _S_IREAD | _S_IWRITE);
#else
  chmod(path, S_IRUSR | S_IWUSR);
#endif
  // Opening with "wb" and closing at once empties the file; the real output then goes through a
  // second stream in append mode.
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fclose(f);
  Out = std::fopen(path, "ab");
  if (!Out) return;
  std::time_t now = std::time(nullptr);
  // time can report failure as -1 and localtime can return null. Both must be caught here because
  // asctime below needs a valid tm.
  std::tm* local = now == static_cast<std::time_t>(-1) ? nullptr : std::localtime(&now);
  if (!local) {
    std::fclose(Out);
    return;
  }
  // Row of the per-song-type tables; a song type outside them falls back to row 0. Only this row
  // is dumped, not the whole table.
  int t = (SongType >= 0 && SongType < kTypeRows) ? SongType : 0;
  // asctime ends its text with a newline of its own, so the version appears on a second line that
  // begins with ":0x".
  Put("KORVEL executive switch: %s:0x%X\n", std::asctime(local), OsVersion);
  Put("/A %d %d %d %d %d %d\n", LoopCount, FadeSpeed, FadeEndLevel, KeepRunningAtEnd, LengthFadeMs, AutoFadeSec);
  Put("/B %d %d %d %d\n", BufferMs, BufferBlocks, BlockMs, DeviceBlocks);
  Put("/C %d %d\n", SeekBackMs, SeekForwardMs);
  Put("/F +%d\n", FadeCmdOffset);
  // The minus signs are part of the format: the levels are stored negated, so a level of 12 prints
  // as -12, the form /F takes.
  Put("/F -%d -%d\n", VolumeLevelA, VolumeLevelB);
  Put("/I %d %d %d\n", RenderMs, PreRender, WriteTimedRender);
  Put("/L %d\n", DLLtype);
  Put("/M %d\n", AdditionalEngine);
  Put("/N %d\n", PcmEventDelayMs);
  Put("/O %s %d\n", CapturePath, FileOutput);
  if (!CaptureKindKnown(CaptureKind))
    Put("/Y23 %d: unknown capture kind, nothing is captured and the file is left alone\n", CaptureKind);
  Put("/P %d %d %d %d %d %d %d %d\n", PcmGain, PcmLevelA, PcmLevelB, PcmConvMode, PcmConvFlag, PcmQueueMs,
      PcmNoise, PcmConvLength);
  Put("/R %d\n", PacingMode);
  Put("/S %d\n", SFlags);
  // t is bounded by kTypeRows, while this table is bounded by kSongTypeCount, hence the second
  // check.
  Put("/T %d %d %d %d\n", TimerResMs, TimerStepMs, StampStepMs, SeekMinutes[t < kSongTypeCount ? t : 0]);
  Put("/U %s\n", DataFolder);
  Put("/X %d\n", MdxFlags);
  // There is no newline here: Put keeps no line state, so the next call continues the same line.
  Put("Y7=0x%X,0x%X Y36=0x%X PCMtype=0x%X ", Y7[0], Y7[1], Y36, PCMtype);
  Put("PCMExmode=0x%X DLLtype=0x%X DLLLtype=0x%X DLLInttype=0x%X \n", PCMExmode, DLLtype, DLLLtype, DLLInttype);
  Put("Y3=0x%X Y4=0x%X DsPrmMode=0x%X ", Y3, Y4, DsPrmMode);
  // The two random amounts are floats: their bit patterns are shown.
  Put("DProcPri=0x%X DThrdPri=0x%X RandomKeyonWait=0x%X RandomQtz=0x%X\n", DProcPri, DThrdPri,
      Bits(RandomKeyonWait), Bits(RandomQtz));
  Put("DispTimeMs=0x%X DispStatusMs=0x%X DispTrackStatusMs=0x%X ZerocrossLogic=0x%X\n", DispTimeMs,
      DispStatusMs, DispTrackStatusMs, ZerocrossLogic);
  Put("GymTimer=%d GymTimerDis=0x%X GymClock=%d GymClockT=%d\n", GymTimer, GymTimerDis, GymClock, GymClockT);
  Put("CymTimer=%d CymTimerDis=0x%X CymClock=%d CymClockT=%d\n", CymTimer, CymTimerDis, CymClock, CymClockT);
  Put("Y16=0x%X PCM8PPMM=0x%X PCM8PPvol=0x%X", Y16, PCM8PPMM, PCM8PPvol);
  Put(" Y18=%d,%d\n", Y18[0], Y18[1]);
  Put("PCMresample TypeS32=%d TypeNormal=%d TypeStream=%d Y19=%d\n", PCMresample.TypeS32,
      PCMresample.TypeNormal, PCMresample.TypeStream, Y19);
  Put("LagrangeFrames=%d SPlineFrames=%d DsGUID=%d WaveGUID=%d\n", LagrangeFrames, SPlineFrames, DsGUID, WaveGUID);
  Put("Y25=%d PdxMulCnv=%d LPFperS=%f LPFperR=%f\n", Y25, PdxMulCnv, D(LPFperS), D(LPFperR));
  Ints("/Y29[5] DAC_seq=%d,%d,%d,%d,%d\n", DAC_seq[t], 5);
  Floats("/Y30[4] DAC_vol=%f,%f,%f,%f\n", DAC_vol[t], 4);
  Ints("/Y32[5] DAC_Bit=%d,%d,%d,%d,%d\n", DAC_Bit[t], 5);
  Floats("/Y41[5] DAC_comp=%f,%f,%f,%f,%f\n", DAC_comp[t], 5);
  Floats("/Y44[4] ir_cutoff(HL)=%f,%f,%f,%f\n", ir_cutoff[0][t], 4);
  Floats("/Y45[4] ir_cutoff(LH)=%f,%f,%f,%f\n", ir_cutoff[1][t], 4);
  Floats("/Y46[5] emi_hipass=%f,%f,%f,%f,%f\n", emi_hipass[t], 5);
  Floats("/Y47[5] emi_phaseCnv(/Y29=33)=%f,%f,%f,%f,%f\n", emi_phaseCnv[t], 5);
  Floats("/Y49[4] iir_rip(HL)=%f,%f,%f,%f\n", iir_rip[0][t], 4);
  Floats("/Y50[4] iir_rip(LH)=%f,%f,%f,%f\n", iir_rip[1][t], 4);
  // These rows hold int8_t, which Ints cannot take; the elements are promoted to int when passed
  // to Put.
  const int8_t* hl = ir_type[0][t];
  const int8_t* lh = ir_type[1][t];
  Put("/Y51[4] ir_type(HL)=%d,%d,%d,%d\n", hl[0], hl[1], hl[2], hl[3]);
  Put("/Y52[4] ir_type(LH)=%d,%d,%d,%d\n", lh[0], lh[1], lh[2], lh[3]);
  // The "(*2)" is literal text; the number before it is the stored value, not doubled.
  Ints("/Y53[4] iir_order(HL)=%d(*2),%d(*2),%d(*2),%d(*2)\n", iir_order[0][t], 4);
  Ints("/Y54[4] iir_order(LH)=%d(*2),%d(*2),%d(*2),%d(*2)\n", iir_order[1][t], 4);
  Ints("/Y55[4] fir_order(HL)=%d(*2),%d(*2),%d(*2),%d(*2)\n", fir_order[0][t], 4);
  Ints("/Y56[4] fir_order(LH)=%d(*2),%d(*2),%d(*2),%d(*2)\n", fir_order[1][t], 4);
  Floats("/Y57[4] fir_att(HL)=%f,%f,%f,%f\n", fir_att[0][t], 4);
  Floats("/Y58[4] fir_att(LH)=%f,%f,%f,%f\n", fir_att[1][t], 4);
  Put("PCMresampleFilter TypeS32=0x%X TypeNormal=0x%X TypeStream=0x%X\n", PCMresampleFilter.TypeS32,
      PCMresampleFilter.TypeNormal, PCMresampleFilter.TypeStream);
  Put("SongNumber=%d ChMaskSw=0x%X Y36=0x%X VolumeStep=%f\n", SongNumber, ChMaskSw, Y36, D(VolumeStep));
  Put("Y39=0x%X TP8=0x%X nY7=0x%X\n", Y39, TP8, nY7);
  Put("/Y48[1]=%s\n", WindowClassName);
  Put("/Y61[1]=%s\n", MailboxName);
  Put("/Y62[1]=%d\n", t < kSongTypeCount ? MasterClock[t] : 0);
  Put("/Y63[3] delay MS.(pan->) IOCS-PCM(!ExtMd)=%f,PCM8(ExtMd)=%f,PCM8PP=%f\n", D(PcmDelayFromPan[0]),
      D(PcmDelayFromPan[1]), D(PcmDelayFromPan[2]));
  Put("/Y64[3] delay MS.(->pan) IOCS-PCM(!ExtMd)=%f,PCM8(ExtMd)=%f,PCM8PP=%f\n", D(PcmDelayToPan[0]),
      D(PcmDelayToPan[1]), D(PcmDelayToPan[2]));
  std::fclose(Out);
  Out = nullptr;
}
