// What the parse derives: the song type from the extension with its per-type defaults, the
// ordered selector rules after the switch loop, the timing, buffer and rate steps, and the
// render settings record. Timing arithmetic runs under the x87 control word of CfgFpuEnter.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/cfg_internal.h"
#include "korvel/fpu.h"
#include "engine/txt.h"

// Extension table in ExtIndex order.
const char* const kCfgExtList[] = {
    ".PDX", ".PCM", ".WAV", ".GYM", ".CYM", ".M16", ".M22", ".M24", ".M32", ".M44",
    ".M48", ".S16", ".S22", ".S24", ".S32", ".S44", ".S48", ".N16", ".N22", ".N24",
    ".N32", ".N44", ".N48", ".A16", ".A22", ".A24", ".A32", ".A44", ".A48", ".OPW",
    ".SPC", ".X1F", ".S98", ".NSF", ".MYM", ".MOD", ".XM",  ".MDX", ".QVK", ""};

namespace {

// Number of names in kCfgExtList without the empty terminator; it must grow with the list.
constexpr int kExtCount = 39;
// Same order as the rate suffixes 16, 22, 24, 32, 44, 48 within each group of capture extensions.
constexpr int32_t kCaptureRates[6] = {16000, 22050, 24000, 32000, 44100, 48000};
constexpr int32_t kRateDefault[kRateEntries] = {44100, 44100, 22050, 44100, 22050, 44100,
                                                33075, 22050, 11025, 44100, 22050, 44100,
                                                22050, 44100, 33075, 22050, 11025, 0};

bool Is(int32_t type, std::initializer_list<int32_t> types) {
  for (int32_t t : types)
    if (type == t) return true;
  return false;
}

}  // namespace

// Relies on the order of kCfgExtList. Entries 5 to 28 form four groups of six: ".S44" is entry 15,
// so (15 - 5) / 6 = 1 gives the second capture type. An unknown extension (-1) counts as MDX.
int32_t CfgExtSongType(int ext) {
  if (ext < 0 || ext >= kExtCount) return kSongMdx;
  if (ext >= 5 && ext <= 28) return kSongCapM + (ext - 5) / 6;
  static constexpr int32_t kTypes[] = {0, 4, 3, 2, 5};
  if (ext <= 4) return kTypes[ext];
  static constexpr int32_t kTail[] = {0, 10, 11, 12, 14, 15, 16, 17, 1, 1};  // from .OPW on
  return kTail[ext - kExtOpw];
}

// The SPC, MOD and XM extensions give 0 here; DerivePerType sets their families later.
int32_t CfgExtChipFamily(int ext) {
  switch (ext) {
    case 3: return kFamilyGym;
    case 4: case 31: case 34: case 37: case 38: case -1: return kFamilyOpm;
    case 32: return kFamilyS98;
    default: return 0;
  }
}

// The remainder picks the rate within a group: ".S44" is entry 15, (15 - 5) % 6 = 4, so 44100.
// Other extensions give 0.
int32_t CfgCaptureRate(int ext) { return (ext >= 5 && ext <= 28) ? kCaptureRates[(ext - 5) % 6] : 0; }

int CfgOptionLine(int ext) {
  switch (ext) {
    case -1: case 37: case 38: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    case 30: return 5;
    case 31: return 6;
    case 32: return 7;
    case 33: return 8;
    case 34: return 9;
    case 35: return 10;
    case 36: return 11;
    default: return (ext >= 5 && ext <= 28) ? 2 : -1;
  }
}

// Fills all rows with common values first, then overwrites single rows, so the exceptions must
// come after the fills. The lists passed to the helpers must hold five values, since std::copy
// writes as many as it is given and a sixth would run into the next row. DAC_vol is left alone
// because its values last for the process.
void CfgResetTypeArrays() {
  auto fillI = [](int32_t (*a)[kTypeElems], std::initializer_list<int32_t> v) {
    for (int r = 0; r < kTypeRows; r++) std::copy(v.begin(), v.end(), a[r]);
  };
  auto fillF = [](float (*a)[kTypeElems], std::initializer_list<float> v) {
    for (int r = 0; r < kTypeRows; r++) std::copy(v.begin(), v.end(), a[r]);
  };
  auto rowI = [](int32_t* r, std::initializer_list<int32_t> v) { std::copy(v.begin(), v.end(), r); };
  auto rowF = [](float* r, std::initializer_list<float> v) { std::copy(v.begin(), v.end(), r); };

  fillI(DAC_seq, {0, 0, 0, 0, 0});
  rowI(DAC_seq[1], {33, 0, 26, 0, 0});
  rowI(DAC_seq[2], {36, 36, 0, 0, 0});
  rowI(DAC_seq[4], {0, 0, 26, 0, 0});
  rowI(DAC_seq[5], {23, 0, 26, 0, 0});
  rowI(DAC_seq[11], {33, 1, 0, 0, 0});
  rowI(DAC_seq[12], {33, 33, 0, 0, 0});
  rowI(DAC_seq[14], {0, 1, 0, 0, 0});
  rowI(DAC_seq[15], {0, 1, 0, 0, 0});

  fillI(DAC_Bit, {0, 0, 0, 0, 0});
  for (int r : {1, 4, 5}) rowI(DAC_Bit[r], {0, 0, 10, 0, 0});
  rowI(DAC_Bit[2], {9, 0, 10, 0, 0});

  fillF(DAC_comp, {0, 0, 0, 0, 0});
  rowF(DAC_comp[1], {0.999f, 0, 0, 0.91f, 0});
  rowF(DAC_comp[2], {0.78f, 0.78f, 0, 0, 0});
  rowF(DAC_comp[5], {0.999f, 0, 0, 0, 0});
  rowF(DAC_comp[10], {0, 0, 0.85f, 0, 0});
  rowF(DAC_comp[11], {0.999f, 0.86f, 0, 0, 0});
  rowF(DAC_comp[14], {0, 0.7f, 0, 0, 0});

  fillF(emi_hipass, {0, 0, 0, 0, 0});
  for (int r : {1, 5, 11, 15}) rowF(emi_hipass[r], {0.9994f, 0.9994f, 0.987f, 0, 0});
  for (int r : {2, 12}) rowF(emi_hipass[r], {0.9994f, 0.9994f, 0.9994f, 0, 0});
  rowF(emi_hipass[4], {0, 0, 0.987f, 0, 0});
  for (int r : {6, 7, 8, 9, 16, 17}) rowF(emi_hipass[r], {0, 0, 0.9994f, 0, 0});
  rowF(emi_hipass[10], {0, 0, 0.9999787f, 0, 0});
  rowF(emi_hipass[14], {0, 0.9994f, 0, 0, 0});

  fillF(emi_phaseCnv, {0, 0, 0, 0, 0});
  rowF(emi_phaseCnv[1], {1.5f, 0, 0, 0.86f, 0});
  rowF(emi_phaseCnv[11], {1.5f, 0, 0, 0, 0});
  rowF(emi_phaseCnv[15], {1.5f, 0, 0, 0, 0});
  rowF(emi_phaseCnv[12], {0.7634f, 0, 0, 0, 0});

  for (int p = 0; p < 2; p++) {
    fillF(ir_cutoff[p], p == 0 ? std::initializer_list<float>{0.9f, 0.9f, 0.9f, 0.9f, 0.9f}
                               : std::initializer_list<float>{0.99f, 0.99f, 0.99f, 0.99f, 0.99f});
    fillF(iir_rip[p], {0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f});
    iir_rip[p][2][1] = 0.05f;
    for (int r = 0; r < kTypeRows; r++) {
      static constexpr int8_t kType[5] = {3, 1, 3, 3, 3};
      std::memcpy(ir_type[p][r], kType, 5);
    }
    fillI(iir_order[p], {26, 26, 26, 26, 26});
    fillI(fir_order[p], {256, 200, 256, 256, 256});
    fillF(fir_att[p], {60, 60, 60, 60, 60});
  }
  // Exceptions to the types set in the loop above; they would be lost if moved before it.
  for (int r : {1, 5, 11, 15}) ir_type[0][r][0] = 1;
  ir_type[1][10][0] = 0;
}

// Needs CfgApplyDefaults to have run, because it reads MasterClock. ExtIndex 0 (".PDX") matches
// neither branch below, so SongType keeps its earlier value. What is set here is a starting point
// for the switches.
void CfgApplyTypeDefaults(const char* song) {
  ExtIndex = TxtFindFormatByExt(kCfgExtList, song);
  if (ExtIndex > 0) {
    SongType = CfgExtSongType(ExtIndex);
    ChipFamily = CfgExtChipFamily(ExtIndex);
  } else if (ExtIndex < 0) {
    SongType = kSongMdx;
    ChipFamily = kFamilyOpm;
  }
  auto sel = [](int32_t l, int32_t ll, int32_t it, int32_t pcm) {
    DLLtype = l, DLLLtype = ll, DLLInttype = it, PCMtype = pcm;
  };
  switch (SongType) {
    case kSongMdx:
      sel(11, 1, 1, 0);
      Y7[0] = Y7[1] = 0;
      PCMresample.TypeNormal = 3;
      PCMresampleFilter.TypeNormal = 0;
      MdxFlags = 55;
      VmixMode = 1;
      // The default is 4000000; ClockRules later turns it into an output rate of 4000000 / 64 =
      // 62500.
      CymClockT = CymClock = MasterClock[1];
      break;
    case kSongGym:
      sel(5, 2, 1, 0);
      Y7[0] = 0, Y7[1] = 1;
      GymTimer = 60808, GymTimerDis = 0;
      GymClockT = GymClock = MasterClock[2];
      PCMresample.TypeStream = 5;
      SPlineFrames = 4;
      Y36 = 1;
      break;
    case kSongWav:
      PCMresample.TypeNormal = 5;
      SPlineFrames = 4;
      PCMresampleFilter.TypeNormal = 0;
      break;
    case kSongPcm:
      sel(5, 2, 1, 0);
      PCMresample.TypeNormal = 5;
      PCMresampleFilter.TypeNormal = 26;
      break;
    case kSongCym:
      sel(13, 5, 1, 0);
      PCMresample.TypeNormal = 3;
      CymTimer = 61460, CymTimerDis = 3;
      CymClockT = CymClock = MasterClock[5];
      break;
    case kSongSpc:
      DLLtype = 5, DLLLtype = 2, PCMtype = 2;
      PCMresample.TypeNormal = 0;
      PCMresample.TypeStream = 2;
      SPlineFrames = 10;
      break;
    case kSongX1f:
      sel(11, 1, 1, 0);
      PCMresample.TypeNormal = 3;
      CymTimer = 59000, CymTimerDis = 3;
      CymClockT = CymClock = MasterClock[11];
      Y7[0] = 0, Y7[1] = 1;
      Y36 = 1;
      break;
    case kSongS98:
      GymTimer = 61460, GymTimerDis = 3;
      GymClockT = GymClock = MasterClock[12];
      PCMresample.TypeStream = 5;
      SPlineFrames = 4;
      break;
    case kSongNsf:
      sel(5, 2, 1, 2);
      break;
    case kSongMym:
      sel(11, 1, 1, 0);
      PCMresample.TypeNormal = 3;
      CymTimer = 61460, CymTimerDis = 3;
      CymClockT = CymClock = MasterClock[15];
      break;
    case kSongMod:
    case kSongXm:
      // The same numbers stand in Candidates, which sets them again when no render values are
      // given; change both together.
      PreRender = SongType == kSongMod ? 20 : 12;
      WriteTimedRender = SongType == kSongMod ? 8 : 4;
      ModNormalize = 1;
      PCMresample.TypeNormal = 5;
      PCMresample.TypeStream = 5;
      SPlineFrames = 4;
      break;
    default:
      break;
  }
}

namespace {

// Set with the buffer lengths and read at the end of DeriveRates as the display delay.
int32_t MaxDelay;
// Set by DeriveConvLevel and read by ConvertPcmLevels, which must therefore run second.
int32_t ConvShift;

// Keeps the low 32 bits, so an overflow wraps as 32-bit arithmetic would: 4294967297 becomes 1.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Candidate render parameters by song type: (I2c, I2z, I3c).
void Candidates(int32_t* i2c, int32_t* i2z, int32_t* i3c) {
  switch (SongType) {
    case kSongSpc:
      *i2c = 0, *i2z = 100, *i3c = Is(DLLtype, {1, 5, 9, 11, 13}) ? 100 : 0;
      break;
    case kSongNsf: *i2c = 0, *i2z = 100, *i3c = 0; break;
    case kSongMod: *i2c = 20, *i2z = 0, *i3c = 8; break;
    case kSongXm: *i2c = 12, *i2z = 0, *i3c = 4; break;
    default: *i2c = 0, *i2z = 240, *i3c = 200; break;
  }
}

// Render parameters, priorities, stream mode, output bits, buffers and the maximum delay.
void DeriveRenderAndBuffers() {
  int32_t i2c, i2z, i3c;
  Candidates(&i2c, &i2z, &i3c);
  // Without given values the pair is chosen whole by DLLInttype and DLLLtype. With them, just the
  // negative parts are filled in: for MDX, -1 and -1 become 0 and 240 when DLLInttype is 1, and
  // 240 and 0 when it is 0.
  if (!CfgMark.IGiven) {
    if (SongType == kSongMod || SongType == kSongXm) {
      RenderMs = 4, PreRender = i2c, WriteTimedRender = i3c;
    } else if (DLLInttype == 1) {
      RenderMs = 4;
      switch (DLLLtype) {
        case 1: PreRender = 240, WriteTimedRender = 1; break;
        case 6: PreRender = 275, WriteTimedRender = 1; break;
        case 5: PreRender = 260, WriteTimedRender = 1; break;
        case 2: PreRender = 240, WriteTimedRender = 0; break;
        default: PreRender = i2c, WriteTimedRender = i3c; break;
      }
    } else if (DLLInttype == 0) {
      RenderMs = 4, PreRender = i2z, WriteTimedRender = 0;
    }
  } else if (DLLInttype == 1) {
    if (PreRender < 0) PreRender = i2c;
    if (WriteTimedRender < 0) WriteTimedRender = i2z;
  } else if (DLLInttype == 0) {
    if (PreRender < 0) PreRender = i2z;
    if (WriteTimedRender < 0) WriteTimedRender = 0;
  }
  // Y36 must be settled before this point, because a later change to 1 does not bring back the
  // cleared step.
  if (!Is(SongType, {kSongWav, kSongSpc, kSongNsf, kSongMod, kSongXm}) && Y36 == 0) WriteTimedRender = 0;
  // File output of an engine not started through the library entry runs at idle priority.
  if (FileOutput && !CfgMark.Y6Given && !(StartFlags & 0x80000000u) && !(StartFlags & 0x100u)) {
    DProcPri = 0x40;
    DThrdPri = -15;
  }
  // Tested before bit 0x80 may be dropped below, so stream mode stays even when 0x400 wins.
  if (DLLInttype == 1 && (SFlags & 0x80)) DLLInttype = 2;
  // One of the three bits survives where 0x80 is involved: 0x80 beats 0x200, then 0x400 beats
  // 0x80. For example 0x680 becomes 0x480 and then 0x400.
  if ((SFlags & 0x200) && (SFlags & 0x80)) SFlags &= ~0x200;
  if ((SFlags & 0x400) && (SFlags & 0x80)) SFlags &= ~0x80;
  // A pulled output swaps the buffer and block lengths.
  if (SFlags & 0x700) {
    // A zero block length counts as 10 ms so that the swap does not give a zero buffer. Lengths
    // 200 and 80 become a buffer of 80 and blocks of 200.
    int32_t b = BlockMs == 0 ? 10 : BlockMs;
    BlockMs = BufferMs;
    BufferMs = b;
  }
  MaxDelay = BufferMs;
  if (DLLtype >= 5 && DLLtype <= 16) {
    if (!CfgMark.BGiven) {
      BufferMs = 80;
      if (SFlags & 0x200) {
        BufferMs = 40, BufferBlocks = 5, BlockMs = 100, DeviceBlocks = 24, MaxDelay = 200;
      } else if (SFlags & 0x100) {
        BufferMs = 100, BufferBlocks = 200, BlockMs = 1000, DeviceBlocks = 24, MaxDelay = 2000;
      } else if (SFlags & 0x400) {
        BufferMs = 1, BufferBlocks = 20, BlockMs = 2, DeviceBlocks = 1, MaxDelay = 4;
      } else {
        bool family9x = (OsVersion & 0x80000000u) != 0;
        uint32_t build = (OsVersion >> 16) & 0x7FFFu;
        // The build number sits in the high word of the version, below the 9x bit. Build 2600 gets
        // 30 buffers of 80 ms and a delay of 160; build 1381 gets 40 of 300 ms and a delay of 600.
        if (family9x || build >= 2048) {
          BufferBlocks = 30;
        } else {
          BufferMs = 300, BufferBlocks = 40;
        }
        BlockMs = 80;
        MaxDelay = Wrap(2LL * BufferMs);
      }
    } else {
      // MaxDelay was taken before the halving: a given 200 leaves a buffer of 100 and a delay of
      // 200. A given 1 becomes 0, which DeriveRates accepts.
      BufferMs /= 2;
    }
  }
  if (SongType == kSongSpc && !(SFlags & 0x200))
    MaxDelay = static_cast<int32_t>(static_cast<long double>(MaxDelay) * static_cast<long double>(0.836));
  if (DLLInttype == 2 && FileOutput) {
    if (!CfgMark.BGiven) BufferMs = 500;
    MaxDelay = BufferMs;
  }
}

// Turns a gain g into a level around -s, where 25 is neutral. With s = 16, g = 25 gives t = 256, q
// = 0 and -16; g = 50 gives t = 512, u = 1024, q = -4 and -12. s must be positive, or u would be a
// zero divisor; ConvShift lies in 11 to 19.
int32_t ConvF(int32_t g, int32_t s) {
  int64_t t = (static_cast<int64_t>(g) * 256) / 25;
  int64_t d = g < 24 ? 25 : 40;
  int64_t u = (static_cast<int64_t>(s) * 2560) / d;
  int64_t q = (static_cast<int64_t>(s) * 256 - t * s) / u;
  return Wrap(-s - q);
}

// PCM conversion level handed to the PDX loader.
void DeriveConvLevel() {
  if (PcmConvLength < 1024) {
    ConvShift = PcmConvMode == 2 ? 15 : 11;
  } else {
    ConvShift = PcmConvMode == 0 ? 13 : (PcmConvMode == 1 ? 19 : 16);
  }
  // Without given values the level is a plain difference: gain 25 and shift 16 give 9. This must
  // run while PcmGain still holds the switch value, since ConvertPcmLevels replaces it.
  if (!CfgMark.PGiven || PcmGain <= 0) {
    PcmConvLevel = Wrap(static_cast<int64_t>(PcmGain) - ConvShift);
  } else {
    PcmConvLevel = ConvF(PcmGain, ConvShift);
  }
}

// The PCM levels of the sample voice mixer.
void ConvertPcmLevels() {
  bool levelAWasSet = PcmLevelA > 0;
  if (!CfgMark.PGiven) {
    PcmGain = -ConvShift;
  } else if (PcmGain > 0) {
    PcmGain = ConvF(PcmGain, ConvShift);
    // Low gains can fall below the floor: gain 1 with shift 19 gives -21, which is raised to -19.
    if (PcmGain < -19) PcmGain = -19;
  }
  // Levels given with a first level of 0 or less are kept; otherwise both are replaced.
  if (!CfgMark.PGiven || levelAWasSet) {
    PcmLevelA = 0;
    PcmLevelB = 1600;
  }
  PCM8PPvol = 0;
}

// Forces the selectors into what each song type can use, whatever the switches asked for. It runs
// before ClockRules and DeriveRates, which pick rates by the final DLLtype.
void DerivePerType() {
  switch (SongType) {
    case kSongPcm:
      if (Is(DLLLtype, {0, 2, 5, 6})) DLLLtype = 3;
      if (Y7[1]) {
        // The range test guards the 17-entry table. The remap keeps the default rate: 11 becomes
        // 5, both 44100 Hz.
        if (DLLtype >= 0 && DLLtype <= 16) DLLtype = PcmRemap[DLLtype];
        DLLLtype = 3;
      }
      ChipFamily = 0;
      if (DLLInttype == 0) DLLInttype = (SFlags & 0x80) ? 2 : 1;
      // Sampled songs play through the stream path, so the resampler chosen as the normal one is
      // carried over to it.
      PCMresample.TypeStream = PCMresample.TypeNormal;
      break;
    case kSongWav: case kSongCapM: case kSongCapS: case kSongCapN: case kSongCapA:
      DLLLtype = 3;
      ChipFamily = 0;
      if (DLLInttype == 0) DLLInttype = (SFlags & 0x80) ? 2 : 1;
      PCMresample.TypeStream = PCMresample.TypeNormal;
      break;
    case kSongGym:
    case kSongS98:
      if (PCMtype == 1) PCMtype = 0;
      if (DLLLtype != 6) DLLLtype = 2;
      if (DLLInttype == 0) DLLInttype = 1;
      ChipFamily = SongType == kSongGym ? kFamilyGym : kFamilyS98;
      if (DLLtype < 5 || DLLtype > 8) DLLtype = 5;
      break;
    case kSongSpc:
    case kSongMod:
    case kSongXm:
      ChipFamily = SongType == kSongSpc ? kFamilySpc : kFamilyMod;
      DLLLtype = 2;
      if (DLLInttype == 0) DLLInttype = (SFlags & 0x80) ? 2 : 1;
      if (DLLtype < 5) DLLtype = 5;
      // With Y3 set these songs use class 5, whose rate entry ClockRules adapts to the song type.
      if ((DLLtype == 9 || DLLtype == 11) && Y3) DLLtype = 5;
      break;
    case kSongNsf:
      if ((DLLtype == 9 || DLLtype == 11) && Y3) DLLtype = 5;
      break;
    case kSongMym:
      if (PCMtype == 1) PCMtype = 0;
      if (DLLLtype == 0) DLLLtype = 1;
      if (DLLInttype == 0) DLLInttype = 1;
      break;
    default:
      break;
  }
}

void ClockRules() {
  bool opmLog = Is(SongType, {kSongCym, kSongX1f, kSongMym});
  bool gymLog = Is(SongType, {kSongGym, kSongS98});
  if (SongType == kSongMym) CfgReadMymClock();
  if (!CfgMark.Check) {
    // A rate given by /Y18 wins over one derived from the clock, hence the mark set in CfgDerive.
    if (Y3 && !CfgMark.Y18FirstApplied) {
      // Entries 5 and 13 form one rate pair and change together. A clock of 3579545 gives 3579545
      // / 64 = 55930.
      if (SongType == kSongMdx || opmLog) RateTable[5] = RateTable[13] = CymClock / 64;
      // The default GYM clock gives 7670400 / 144 = 53266.
      if (gymLog) RateTable[5] = RateTable[13] = GymClock / 144;
      if (SongType == kSongSpc) {
        RateTable[5] = RateTable[13] = 32000;
        if (!Y19) PCMresample.TypeStream = 2;
      }
      if (SongType == kSongNsf && !Y19) PCMresample.TypeStream = 0;
    }
    if (SongType == kSongMdx || opmLog) MasterClock[SongType] = CymClock;
    if (gymLog) MasterClock[SongType] = GymClock;
    if (SongType == kSongS98 && Y3 && !CfgMark.Y18FirstApplied && !Y29Changed &&
        CfgRate(kRateDefault, DLLtype) == 44100 && DLLLtype == 2)
      DAC_seq[kSongS98][2] = 0;
    // Rounds down to a whole thousand, so the default 60808 becomes 60000 and 61460 becomes 61000.
    if (gymLog) GymTimer = 1000 * (GymTimer / 1000);
  }
  if (SongType == kSongSpc && WriteTimedRender != 0) WriteTimedRender = 100;
  if (SongType == kSongMdx) {
    ChipFamily = kFamilyOpm;
    SongType = kSongMdx;
  }
}

// Output rate by clock, block search, engine rate, write-timed step, block size, display delay.
void DeriveRates() {
  int32_t rate = CfgRate(RateTable, DLLtype);
  if (Is(SongType, {kSongMdx, kSongGym, kSongCym, kSongX1f, kSongMym})) {
    bool libClock = CfgOpmClockAvailableFn && CfgOpmClockAvailableFn();
    int32_t ref = (ChipFamily >= 0 && ChipFamily < kSongTypeCount) ? RefClock[ChipFamily] : 0;
    // A family without a nominal clock has ref 0 and is skipped, which also avoids a division by
    // zero. Otherwise the rate scales with the clock: 8000000 against a nominal 4000000 turns
    // 44100 into 88200.
    if ((Y16 || !libClock) && ref != 0) {
      long double r = static_cast<long double>(rate) * MasterClock[SongType] / ref;
      // Clamped because converting an out-of-range floating value to int32 is undefined.
      if (r > 2147483647.0L) r = 2147483647.0L;
      if (r < -2147483648.0L) r = -2147483648.0L;
      rate = static_cast<int32_t>(r);
    }
  }
  // A buffer length that is a whole number of render periods, and a rate that fits it.
  int64_t r = RenderMs > 0 ? RenderMs : 1, b = BufferMs > 0 ? BufferMs : 0;
  // Rounds the buffer up to whole render periods, at most to twice its length. Buffer 10 with
  // period 4 gives 12. Buffer 1 with period 4 is capped at 2, so bp stays 1 and the period drops
  // to 2.
  int64_t c = ((b + r - 1) / r) * r;
  if (c > 2 * b) c = 2 * b;
  int64_t bp = (c % r == 0) ? c : b;
  int64_t rp = r;
  if (c != 0) {
    rp = r < c ? r : c;
    while (rp > 1 && c % rp != 0) rp--;
  }
  // The return value is not needed here; CfgResampleFactor leaves its result in LinearFrames. The
  // call uses the length from before the search below.
  if (rate != 0 && CfgResampleFactorFn)
    CfgResampleFactorFn(rate, static_cast<int32_t>(rp), static_cast<int32_t>(bp));
  if (CfgFindBlockRate) {
    bool called = false;
    int32_t last = 0;
    // Lengthens the buffer by 1 ms at a time until the acceptable rate reaches the wanted one; a
    // start of 80 tries 80 to 159. A zero buffer skips the loop.
    while (bp < 2 * b) {
      last = CfgFindBlockRate(rate, static_cast<int32_t>(rp), static_cast<int32_t>(bp), 0);
      called = true;
      if (last >= rate) break;
      bp++;
    }
    // The new lengths are taken when the rate is met exactly; otherwise RenderMs and BufferMs stay
    // as they were.
    if (called && last == rate && bp <= 2 * b) {
      RenderMs = static_cast<int32_t>(rp);
      BufferMs = static_cast<int32_t>(bp);
    }
  }
  EngineRate = Y4 ? rate : CfgRate(AltRateTable, DLLtype);
  if (SFlags & 0x20) PcmBaseRate = EngineRate;
  // The write-timed step turns from samples at 44100 Hz into samples at the output rate.
  int32_t out = CfgRate(RateTable, DLLtype);
  if (WriteTimedRender != 0) {
    WriteTimedRate = out;
    // 16.16 fixed point: at 62500 Hz a step of 240 becomes 92879 * 240 / 65536 = 340. A result
    // below one sample is raised to 1, since 0 would switch the step off. The four types named
    // here keep their step unscaled.
    if (!Is(SongType, {kSongSpc, kSongNsf, kSongMod, kSongXm})) {
      uint32_t x = (static_cast<uint32_t>(out) * 65536u) / 44100u * static_cast<uint32_t>(WriteTimedRender);
      WriteTimedRender = x >= 65536u ? static_cast<int32_t>(x / 65536u) : 1;
    }
  }
  // The block length is kept within 1 ms to 60 s so that both divisors are non-zero.
  if (BlockMs < 1) BlockMs = 1;
  if (BlockMs > 60000) BlockMs = 60000;
  // Milliseconds to samples in 16.16 fixed point: 44100 Hz and 80 ms give 2890137600 / 819200 =
  // 3528.
  BlockSamples = static_cast<int32_t>((static_cast<uint32_t>(out) * 65536u) /
                                      static_cast<uint32_t>(65536000 / BlockMs));
  DisplayDelayMs = (SFlags & 0x80) ? 0 : MaxDelay;
  // A step of 0 turns the display delay off; the step itself becomes 1 ms.
  if (StampStepMs == 0) {
    StampStepMs = 1;
    DisplayDelayMs = 0;
  }
}

}  // namespace

// Copies the row of the current song type into the numbered slots of the parse record. It must
// come last in the derivation, since it reads the final DLLtype, SFlags and arrays, and it may
// still change DLLInttype.
void CfgFillSndSettings() {
  SndSettings& s = SndSettingsParse;
  int t = (SongType >= 0 && SongType < kTypeRows) ? SongType : 0;
  for (int p = 0; p < 2; p++)
    for (int i = 0; i < kTypeElems; i++) {
      s.ir_cutoff[p][i] = ir_cutoff[p][t][i];
      s.iir_rip[p][i] = iir_rip[p][t][i];
      s.ir_type[p][i] = ir_type[p][t][i];
      s.iir_order[p][i] = iir_order[p][t][i];
      s.fir_order[p][i] = fir_order[p][t][i];
      s.fir_att[p][i] = fir_att[p][t][i];
    }
  // Puts these slots in a neutral state, with gain 1 and the rest 0, so that a slot used by the
  // previous song type does not stay enabled.
  for (int slot : {0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12}) {
    s.enable[slot] = 0, s.DAC_seq[slot] = 0, s.DAC_vol[slot] = 1.0f, s.DAC_Bit[slot] = 0;
    s.DAC_comp[slot] = 0.0f;
  }
  s.OutLibrary = s.OutEngine = s.OutWaveOut = s.OutAsio = s.OutHostPull = 0;
  s.NsfChipFlags = 0;
  // Slot s from element k of row t; the flags say which settings are taken.
  enum : unsigned { kEn = 1, kSeq = 2, kVol = 4, kBit = 8, kComp = 16, kHi = 32, kPh = 64, kAll = 127 };
  auto fill = [&](int slot, int k, unsigned what) {
    if (what & kEn) s.enable[slot] = 1;
    if (what & kSeq) s.DAC_seq[slot] = DAC_seq[t][k];
    if (what & kVol) s.DAC_vol[slot] = DAC_vol[t][k];
    if (what & kBit) s.DAC_Bit[slot] = DAC_Bit[t][k];
    if (what & kComp) s.DAC_comp[slot] = DAC_comp[t][k];
    if (what & kHi) s.emi_hipass[slot] = emi_hipass[t][k];
    if (what & kPh) s.emi_phaseCnv[slot] = emi_phaseCnv[t][k];
  };
  switch (SongType) {
    case kSongMdx: case kSongCym: case kSongMym:
      fill(0, 0, kAll), fill(11, 2, kAll);
      break;
    case kSongGym:
      // Slot 17 takes gain, bits, compensation, high-pass and phase from element 2, but its enable
      // and sequence fields are left as they are.
      fill(4, 0, kAll), fill(6, 1, kAll), fill(17, 2, kAll & ~(kEn | kSeq));
      break;
    case kSongWav: fill(12, 2, kAll); break;
    case kSongPcm: fill(11, 2, kAll); break;
    case kSongSpc: fill(7, 2, kAll); break;
    case kSongX1f: fill(0, 0, kAll), fill(9, 1, kAll); break;
    case kSongS98:
      fill(2, 0, kAll), fill(9, 1, kAll), fill(15, 2, kVol | kBit | kComp);
      fill(16, 0, kAll & ~(kEn | kSeq));
      break;
    case kSongNsf: fill(10, 1, kAll); break;
    case kSongMod: case kSongXm: fill(13, 2, kAll); break;
    default: break;
  }
  fill(18, 3, kAll);
  fill(19, 4, kAll & ~kEn);
  if (DLLtype == 0 || DLLtype == 3 || DLLtype == 4) s.OutLibrary = 1;
  if ((DLLtype >= 5 && DLLtype <= 10) || (DLLtype >= 13 && DLLtype <= 16)) s.OutEngine = 1;
  // Classes 11 and 12 use the engine, and also the library when both Y7 values are 0. After a
  // default MDX parse Y7[1] is 1, so the library stays off.
  if (DLLtype == 11 || DLLtype == 12) {
    s.OutEngine = 1;
    if (Y7[0] == 0 && Y7[1] == 0) s.OutLibrary = 1;
  }
  // A pulled output (waveOut, ASIO, host) without file output: stream mode, one device byte.
  if ((SFlags & 0x700) && FileOutput == 0) {
    // At most one pulled output is chosen, tested in the order waveOut, ASIO, host.
    s.OutLibrary = s.OutEngine = 0;
    if (SFlags & 0x200) s.OutWaveOut = 1;
    else if (SFlags & 0x400) s.OutAsio = 1;
    else s.OutHostPull = 1;
    DLLInttype = 2;
  }
}

// The rules build on each other's results, so their order is part of the behaviour. For MDX
// without switches, Y7 is {0, 0} at first, which sets Y36; Y7[1] then becomes 1, and that turns
// PCMtype from 0 into 2 with converted levels.
void CfgDerive() {
  // A switch cannot change the song type.
  int ext = TxtFindFormatByExt(kCfgExtList, CfgWords[CfgWordCount - 1]);
  ExtIndex = ext;
  if (ext > 0) {
    SongType = CfgExtSongType(ext);
    ChipFamily = CfgExtChipFamily(ext);
  }
  // /Y18 rate overrides into the rate pair of the class (and entry 11).
  auto pairOf = [](int32_t l, int32_t* a, int32_t* b) {
    // Classes 5 to 8 pair with 13 to 16, which have equal default rates: 6 and 14 both give the
    // pair 6, 14. For classes outside these pairs and 11 and 12, /Y18 has no effect.
    if (l >= 5 && l <= 8) return *a = l, *b = l + 8, true;
    if (l >= 13 && l <= 16) return *a = l - 8, *b = l, true;
    if (l == 11 || l == 12) return *a = *b = l, true;
    return false;
  };
  int32_t pa, pb;
  if (pairOf(DLLtype, &pa, &pb)) {
    if (Y18[0] != -1) {
      RateTable[pa] = RateTable[pb] = RateTable[11] = Y18[0];
      CfgMark.Y18FirstApplied = true;
    }
    if (Y18[1] != -1) AltRateTable[pa] = AltRateTable[pb] = AltRateTable[11] = Y18[1];
  }
  // An ADPCM capture of the "*" form is named ".PCM".
  if (CaptureKind == -1 && CfgMark.CaptureExtPos >= 0) std::memcpy(CapturePath + CfgMark.CaptureExtPos, "PCM", 3);
  // Must come before the render step, where type 6 selects a pre-render of 275 instead of 240.
  if (DLLLtype == 2 && Y39) DLLLtype = 6;
  // A given zero is applied first, so the rules that follow can still turn Y36 on again.
  if (CfgMark.Y36ZeroGiven) Y36 = 0;
  if (DLLInttype == 0 && PCMtype == 0) Y36 = 1;
  if (PCMtype == 0 && Y7[0] == 0 && Y7[1] == 0) Y36 = 1;
  if (SeekBackMs == 0) MdxRepeatMode = 0;
  DeriveRenderAndBuffers();
  if (!CfgMark.Y7Given && !CfgMark.LGiven) Y7[1] = 1;
  if (Y7[0] && !Y7[1]) {
    PCMExmode |= 1;
    Y36 = 1;
  }
  // Must precede DeriveConvLevel, which chooses its shift by this length.
  if (TP8 == 0 && (MdxFlags & 1)) PcmConvLength = 1024;
  DeriveConvLevel();
  if (Y7[1] && PCMtype == 0) {
    PCMtype = 2;
    ConvertPcmLevels();
  }
  if (PCMtype == 2 && (MdxFlags & 0x200)) PCMtype = 3;
  if (PCMtype == 0 && !(PCMExmode & 1)) {
    MdxFlags &= ~2;
    Y36 = 1;
  }
  // A 48 kHz engine rate lowers the first cutoff unless /Y44 set one.
  if (CfgRate(AltRateTable, DLLtype) == 48000 && !CfgMark.Y44Changed)
    ir_cutoff[0][(SongType >= 0 && SongType < kTypeRows) ? SongType : 0][0] = 0.825f;
  // Keeps the upper level from falling below the lower: 2000 and 1500 become 2000 and 2000.
  if (PcmLevelB < PcmLevelA) PcmLevelB = PcmLevelA;
  DerivePerType();
  // Taken before DeriveRates, so it holds the length from before the block search.
  EffBufferMs = BufferMs;
  // Shifts the event delay by the buffer length: a delay of 0 with a buffer of 80 becomes -70.
  // DLLtype must be final here.
  if (DLLtype != 0 && DLLtype != 3 && DLLtype != 4)
    PcmEventDelayMs = Wrap(static_cast<int64_t>(PcmEventDelayMs) + 10 - BufferMs);
  // A capture needs a PCM type other than 0, so the earlier choice is raised and the 0x200 rule is
  // applied again.
  if (CapturePath[0]) {
    if (PCMtype == 0) PCMtype = 2;
    if (PCMtype == 2 && (MdxFlags & 0x200)) PCMtype = 3;
  }
  ClockRules();
  // Follows ClockRules so that the given clock replaces the derived one, and precedes DeriveRates,
  // which scales the rate by it.
  if (Y62Clock != 0 && SongType >= 0 && SongType < kSongTypeCount) MasterClock[SongType] = Y62Clock;
  DeriveRates();
  if ((SongType == kSongMod || SongType == kSongXm) && CfgModSetNormalizeFn) CfgModSetNormalizeFn(ModNormalize);
  CfgFillSndSettings();
}

void CfgPostParse() {
  if (SongType == kSongSpc && CfgSpcResetOptionFn) {
    int start[32];
    // All options are reset before the first one is flipped, and each flip starts from the
    // recorded state. Mask 0x10 inverts option 4; mask 0x01 does nothing unless ExpertMode is on.
    // A mask of -1 means none was given.
    for (int i = 0; i < 32; i++) start[i] = CfgSpcResetOptionFn(i);
    if (OptionMask != -1 && CfgSpcSetOptionFn)
      for (int i = 0; i < 32; i++) {
        if (!((static_cast<uint32_t>(OptionMask) >> i) & 1u)) continue;
        if (i == 4 || i == 7 || i == 8 || i == 10 || ExpertMode) CfgSpcSetOptionFn(i, start[i] == 0 ? 1 : 0);
      }
  }
  if (SongType == kSongNsf && CfgApuSetModeFn) {
    // Starts from mode 0 so that flips from an earlier song do not add up; each mask bit among 0,
    // 1, 7 and 8 is then toggled.
    CfgApuSetModeFn(0);
    if (OptionMask != -1 && CfgApuGetModeFn)
      for (int bit : {0, 1, 7, 8})
        if ((static_cast<uint32_t>(OptionMask) >> bit) & 1u) CfgApuSetModeFn(CfgApuGetModeFn() ^ (1 << bit));
  }
  // These two rates belong to the live record. They are carried over first, because the
  // whole-record copy below would overwrite them.
  SndSettingsParse.SndRequestedRate = SndSettingsLive.SndRequestedRate;
  SndSettingsParse.SndTargetRate = SndSettingsLive.SndTargetRate;
  SndSettingsLive = SndSettingsParse;
}

// Returns the previous control word, which the caller must hand to CfgFpuLeave. Fixed precision
// and rounding keep the long double steps, such as the 0.836 scaling, from depending on the
// caller's setting.
uint32_t CfgFpuEnter() {
  uint32_t old = FpuGetControl();
  FpuSetControl((old & ~kFpuPrecisionRounding) | kFpu64Nearest);
  return old;
}
void CfgFpuLeave(uint32_t saved) { FpuSetControl(saved); }
