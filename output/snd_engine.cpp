// Render engine set-up and control: output and engine rates, block sizes, the double buffer,
// the chip cores and filter chains of the song, the resamplers and post filters, and the small
// control operations. Rate arithmetic runs under SndFpuScope so that every build computes it
// with the same 64-bit-mantissa steps.
#include "output/snd_engine.h"
#include "output/capture.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/cfg.h"
#include "output/snd_fpu.h"

namespace {

// Sets up, controls and tears down the render engine, whose state is the globals defined here. A
// start derives block timing for two rates, the requested engine rate and the output rate,
// allocates the buffers, opens the output, and then configures chip cores, filters, resamplers and
// post filters through tables of function pointers. Most of those pointers may be null, in which
// case the step is skipped. SndRunning is raised only at the end of a successful start, and code
// that stops the engine normally waits for SndBusyFlag to clear before it frees buffers. Every
// failed start leaves through one routine that undoes what was allocated.
void SysYieldNative() { std::this_thread::yield(); }
uint32_t SysTickNative() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr uint32_t kSndBufSlack = 256;    // bytes beyond each buffer's nominal size
// Added before truncation this rounds up: 110.25 frames become 111, while an exact 441 stays 441.
// Fractions under about 1e-12 are ignored.
constexpr double kSndBlockRoundUp = 0.999999999999;
constexpr double kSatScale = 20860.120081168538;  // 65534 / pi
constexpr uint32_t kStreamBufferFlags = 0x4000;   // get-current-position-2
constexpr uint32_t kStreamLocSoftware = 8, kStreamLocHardware = 4;
constexpr int32_t kPsgLevel = 255;

// DacSlot indexes of the sources.
constexpr int kSlotOpm = 0, kSlotS98 = 2, kSlotGym = 4, kSlotSn = 6, kSlotSpc = 7, kSlotPsg = 9,
              kSlotNsf = 10, kSlotPcm = 11, kSlotMod = 13, kSlotEngine = 18, kSlotOutput = 19;

// Kept apart from SndDoubleBuffer because that array points 44 bytes into each allocation, and
// only the base may be passed to free.
uint8_t* SndAllocBase[kSndBufEntries];  // allocation of each WaveImage (header first)
// Exists only while the stream buffer is being set up; it is freed during the start.
uint8_t* SndStreamImage;
int16_t* SndRing[2];
// Tells a failing start whether there is already a stream buffer to release.
bool SndStreamCreated;

bool SndHasSideBuffers(int32_t type) {
  return type == kSongMdx || type == kSongGym || type == kSongCym || type == kSongX1f ||
         type == kSongS98 || type == kSongNsf || type == kSongMym;
}
bool SndOwnCores() { return DLLLtype == 2 || DLLLtype == 5 || DLLLtype == 6; }

// Spins, yielding, until the busy flag drops. It must not be called by the thread that holds the
// flag, since the loop would then never end.
void SndWaitFeed() {
  while (SndBusyFlag.load()) Sys.YieldAlertable();
}

// Allocates a zeroed WaveImage of bytes (without the allowance) and writes its header.
int16_t* SndAllocImage(int entry, uint32_t bytes, uint32_t dataBytes, uint32_t rate) {
  // The header is taken out of the allowance, so the allowance must be at least 44 bytes for the
  // samples to keep their full size. SndBufferBytes records the size without it, which is what
  // SndResetSong clears.
  uint8_t* base = static_cast<uint8_t*>(std::calloc(1, bytes + kSndBufAllowance));
  if (!base) return nullptr;
  WavWriteHeader(base, dataBytes, rate, 2);
  SndAllocBase[entry] = base;
  SndBufferBytes[entry] = bytes;
  SndDoubleBuffer[entry] = reinterpret_cast<int16_t*>(base + kWaveHeaderBytes);
  return SndDoubleBuffer[entry];
}

void SndFreeStreamImage() {
  std::free(SndStreamImage);
  SndStreamImage = nullptr;
}

// Keeps a local copy of the kind so that later decisions can read it without asking the filter
// unit.
void SndSetPairKind(int pair, int32_t kind) {
  SndPairKind[pair] = kind;
  if (SndFilters.SetKind) SndFilters.SetKind(pair, kind);
}

// One source's DAC filter, saturation and DC cut from its DacSlot.
void SndGroupSetup(int group, int slot, int32_t phaseRate) {
  const SndSettings& s = SndSettingsLive;
  const int dac = group * 3 + kSndPairDac, sat = group * 3 + kSndPairSat,
            dc = group * 3 + kSndPairDc;
  SndSetPairKind(dac, s.DAC_seq[slot]);
  if (SndPairKind[dac] == kFiltKindPhaseConv && SndFilters.SetPhaseConv)
    SndFilters.SetPhaseConv(dac, s.emi_phaseCnv[slot], phaseRate);
  SndSetPairKind(sat, kFiltKindSaturation);
  const double a = s.DAC_comp[slot];
  if (a == 0) {
    SndSetPairKind(sat, 0);
  } else if (SndFilters.SetSaturation) {
    // Both limits grow with the setting: a = 1 gives 29490.3 and about 20860.1, a = 0.5 half of
    // each.
    SndFilters.SetSaturation(sat, (a - a * 0.1) * 32767, a * kSatScale);
  }
  SndSetPairKind(dc, kFiltKindDcCut);
  if (s.emi_hipass[slot] == 0) {
    SndSetPairKind(dc, 0);
  } else if (SndFilters.SetDcCut) {
    SndFilters.SetDcCut(dc, s.emi_hipass[slot]);
  }
}

void SndPsgEffects(int slot) {
  const SndSettings& s = SndSettingsLive;
  if (SndSources.PsgSetEffects)
    SndSources.PsgSetEffects(0, s.emi_hipass[slot], s.emi_phaseCnv[slot], s.DAC_comp[slot],
                             s.DAC_Bit[slot]);
}
void SndSnEffects(int slot) {
  const SndSettings& s = SndSettingsLive;
  if (SndSources.SnSetEffects)
    SndSources.SnSetEffects(0, s.emi_hipass[slot], s.emi_phaseCnv[slot], s.DAC_comp[slot],
                            s.DAC_Bit[slot]);
}
// The argument order differs from the two functions above: DAC_comp comes first, and DAC_seq is
// passed in place of DAC_Bit.
void SndApuEffects() {
  const SndSettings& s = SndSettingsLive;
  if (SndSources.ApuSetEffects)
    SndSources.ApuSetEffects(1, s.DAC_comp[kSlotNsf], s.emi_hipass[kSlotNsf],
                             s.emi_phaseCnv[kSlotNsf], s.DAC_seq[kSlotNsf]);
}

int32_t SndFineFlag() { return (SndOutputTiming.Rate >= 44100 && Y3) ? 1 : 0; }

// Group B (the song type's own source) for the types that have one.
void SndGroupBSetup() {
  const int32_t req = SndSettingsLive.SndRequestedRate;
  switch (SongType) {
    case kSongPcm: SndGroupSetup(kSndGroupB, kSlotPcm, req); break;
    case kSongSpc: SndGroupSetup(kSndGroupB, kSlotSpc, req); break;
    case kSongMod:
    case kSongXm: SndGroupSetup(kSndGroupB, kSlotMod, req); break;
    default: break;
  }
}

void SndMastersSetup() {
  SndGroupSetup(kSndGroupEngine, kSlotEngine, SndSettingsLive.SndRequestedRate);
  SndGroupSetup(kSndGroupOutput, kSlotOutput, SndSettingsLive.SndTargetRate);
}

// Chip cores of the family and group A. create = false re-clocks the existing cores.
void SndCoresSetup(int32_t clock, bool create) {
  if (!SndOwnCores()) return;
  const int32_t er = static_cast<int32_t>(SndEngineTiming.Rate);
  const int32_t orate = static_cast<int32_t>(SndOutputTiming.Rate);
  const int32_t req = SndSettingsLive.SndRequestedRate;
  const SndSourcePorts& p = SndSources;
  switch (ChipFamily) {
    case kFamilyOpm:
      if (DLLLtype == 6) {
        // Not guarded by create, so a clock change calls this again with the new clock.
        if (p.OpmDrvCreate) p.OpmDrvCreate(1, clock, er, PreRender, 0);
      } else if (SndOpmCoreEngine()) {
        if (create && p.OpmCoreInit) p.OpmCoreInit(1, clock, er);
        if (!create && p.OpmCoreSetClock) p.OpmCoreSetClock(clock);
      }
      SndGroupSetup(kSndGroupA, kSlotOpm, req);
      break;
    case kFamilyGym:
      if (DLLLtype == 2) {
        if (create && p.Opn2Init) p.Opn2Init(1, clock, er, 0, 0);
        if (!create && p.Opn2SetClock) p.Opn2SetClock(clock);
      }
      if (create && p.DacStreamInit) p.DacStreamInit(1, GymTimer, er, GymClock, 0, 1, 1.0);
      SndGroupSetup(kSndGroupA, kSlotGym, req);
      break;
    case kFamilyS98:
      if (DLLLtype == 2) {
        if (create) {
          const uint8_t* roms[1] = {nullptr};
          const uint32_t romSizes[1] = {0};
          if (p.OpnaInit) p.OpnaInit(1, clock, er, roms, romSizes, 0, 0);
          // The PSG here runs on a quarter of the song clock, 2000000 for 8000000; the re-clock
          // branch below must use the same divisor.
          if (p.PsgInit) p.PsgInit(0, "YM2149", clock / 4, orate, 16, 0, 0, 0, 0, SndFineFlag());
          if (p.PsgSetLevel) p.PsgSetLevel(0, kPsgLevel, 0);
        } else {
          if (p.OpnaSetClock) p.OpnaSetClock(clock);
          if (p.PsgSetClock) p.PsgSetClock(0, clock / 4);
        }
      }
      SndGroupSetup(kSndGroupA, kSlotS98, req);
      SndPsgEffects(kSlotPsg);
      break;
    default: break;
  }
}

// Song-type sources (step 17 of the start). Returns 0 when a required source fails.
int SndTypeSourcesSetup(int32_t clock, int32_t T) {
  const SndSourcePorts& p = SndSources;
  const int32_t orate = static_cast<int32_t>(SndOutputTiming.Rate);
  const int32_t req = SndSettingsLive.SndRequestedRate;
  switch (SongType) {
    case kSongMdx:
    case kSongCym:
    case kSongX1f:
    case kSongMym:
      if (p.VmixSetupFilters) p.VmixSetupFilters();
      if (p.PsgInit) p.PsgInit(0, "YM2149", clock / 2, orate, 16, 0, 0, 0, 0, SndFineFlag());
      if (p.PsgSetLevel) p.PsgSetLevel(0, kPsgLevel, 0);
      SndPsgEffects(kSlotPsg);
      break;
    case kSongGym:
      if (p.SnInit)
        p.SnInit(0, static_cast<int32_t>(int64_t{clock} * 7 / 15), orate, 16, SndFineFlag());
      SndSnEffects(kSlotSn);
      break;
    case kSongSpc: {
      // Sixteen-bit stereo takes 4 bytes a frame, so 32000 frames per second make 128000 bytes per
      // second.
      SndWaveFormat f = {1, 2, static_cast<uint32_t>(req), 4u * static_cast<uint32_t>(req), 4, 16, 0};
      int32_t r = req;
      // Only a request of exactly 32000 may be doubled to 64000; any other request is passed on
      // unchanged.
      if (req == 32000) r = (T >= 32000 && Y3) ? 64000 : 32000;
      if (p.SpcInit) p.SpcInit(1, clock, &f, RenderMs, r);
      break;
    }
    case kSongNsf:
      if (DLLLtype == 5) {
        if (p.ApuAuxInit) p.ApuAuxInit(1, clock, orate);
      } else {
        // The source normally runs at the target rate; for the listed types at 44100 and above it
        // runs at a fixed fraction of the master clock instead.
        int32_t r = T;
        if (T >= 44100 && Y3 && (DLLtype == 5 || DLLtype == 9 || DLLtype == 11 || DLLtype == 13))
          r = MasterClock[kSongNsf] / 32;
        if (!p.ApuInit || !p.ApuInit(static_cast<double>(r), orate)) return 0;
      }
      SndApuEffects();
      break;
    default: break;
  }
  SndGroupBSetup();
  return 1;
}

struct SndSearchResult {
  uint32_t Rate;
  uint32_t SamplesPerBuffer;
  double FramesPerBlock;
};

// Frames per block at rate x: the quotient in extended precision, rounded to a double.
double SndFramesPerBlock(int32_t x, long double q) {
  volatile double t = static_cast<double>(static_cast<long double>(x) / q);
  return t;
}

// The largest x from top down (above 100) whose buffer holds a whole number of stereo samples:
// the truncated extended product, as a double, must equal the product rounded to a double.
bool SndSearchRate(int32_t top, int32_t renderMs, uint32_t blocks, SndSearchResult* out) {
  if (renderMs <= 0) return false;
  const long double q = 1000.0L / renderMs;
  for (int32_t x = top; x > 100; x--) {
    const double t = SndFramesPerBlock(x, q);
    const long double v = 2.0L * (static_cast<long double>(t) * blocks);
    const uint64_t whole = static_cast<uint64_t>(v);
    volatile double vRounded = static_cast<double>(v);
    // A product a hair below a whole number truncates one lower than it rounds, so it is refused
    // and the sample count cannot come out one short.
    if (static_cast<double>(whole) == vRounded) {
      out->Rate = static_cast<uint32_t>(q * static_cast<long double>(t));
      out->SamplesPerBuffer = static_cast<uint32_t>(whole);
      out->FramesPerBlock = t;
      return true;
    }
  }
  return false;
}

// At least two blocks, also for zero or negative times: 100 ms over 10 ms gives 10, 15 ms over 10
// ms gives 2.
uint32_t SndBlocksFor(int32_t renderMs, int32_t bufferMs) {
  uint32_t blocks = renderMs > 0 && bufferMs > 0 ? static_cast<uint32_t>(bufferMs / renderMs) : 0;
  return blocks <= 2 ? 2 : blocks;
}

// Clears the whole record first, so StreamSamples must be set after this call.
void SndTimingFromSearch(SndBlockTiming* tm, const SndSearchResult& r) {
  *tm = SndBlockTiming{};
  tm->Rate = r.Rate;
  tm->SamplesPerBuffer = r.SamplesPerBuffer;
  tm->FramesPerBlock = r.FramesPerBlock;
  tm->BlockFramesUp = static_cast<uint32_t>(r.FramesPerBlock + kSndBlockRoundUp);
}

// Takes the whole frames as the block length and keeps the fraction: 110.25 frames give a length
// of 110 and leave 0.25 in the accumulator.
void SndTimingStartBlock(SndBlockTiming* tm) {
  tm->Accumulator = 0 + tm->FramesPerBlock;
  tm->BlockLength = static_cast<uint32_t>(tm->Accumulator);
  tm->Accumulator -= tm->BlockLength;
  tm->BlockFramesDone = 0;
  tm->BufferFramesDone = 0;
}

// Common exit of every failed start. The stream voice is released only if this start had created
// the buffer; freeing the buffers also clears SndRunning.
int32_t SndStartFail() {
  if (SndStreamCreated && SndBackend.Voice)
    SndBackend.Voice(kDsndStreamSlot, kDsndStreamVoice, kDsndOpRelease, 0, 0, 0);
  SndStreamCreated = false;
  SndFreeBuffers();
  return 0;
}

}  // namespace

// ---- state ----
SndBackendPorts SndBackend;
// The only port table with working defaults here. The others start out zeroed, which is why calls
// through them test for null.
SysPorts Sys = {SysYieldNative, SysTickNative};
SndSourcePorts SndSources;
SndFilterPorts SndFilters;
SndResamplePorts SndResamplers;
SndPostFilterPorts SndPostFilters;
SndCaptureWriteFn SndCaptureWrite;

volatile int32_t SndRunning;
volatile int32_t SndPaused;
std::atomic<int32_t> SndBusyFlag;
int32_t SndResampling;
int32_t SndPostMode;
std::atomic<int32_t> SndRenderActive;
int32_t SndVolumeScaling;
uint32_t SndBlocksPerBufferCount;
uint32_t SndBlocksRendered;
bool SndCaptureArmed;
SndBlockTiming SndEngineTiming;
SndBlockTiming SndOutputTiming;
uint32_t SndCapacityK;
int16_t* SndDoubleBuffer[kSndBufEntries];
uint32_t SndBufferBytes[kSndBufEntries];
int32_t SndRenderHalf;
int32_t SndOutputHalf;
int16_t* SndRenderMain;
int16_t* SndRenderSideA;
int16_t* SndRenderSideB;
float SndWaveGain = 1.0f;
RegWriteQueue SndOpmQueue;
RegWriteQueue SndOpnQueue;
std::atomic<uint32_t> SndQueuedWrites;
// Starts at 44, the length of a wave header.
int32_t SndCaptureBytes = 44;
int32_t SndPairKind[kSndPairs];
uint8_t* volatile SndBlockPtr;
volatile uint32_t SndBlockBytes;
SndStreamCursor SndCursor;
int32_t SndWriteCursor = -1;
int32_t SndWriteCursorCopy = -1;
int32_t SndRingCount;
int32_t SndStreamStarted;
uint32_t SndQueuedBytes;
int32_t SndFeedRetry;

// True when samples go to a file or another output; the stream buffer is then neither opened nor
// played.
bool SndOtherOutput() {
  return FileOutput != 0 || SndSettingsLive.OutWaveOut || SndSettingsLive.OutAsio ||
         SndSettingsLive.OutHostPull;
}

// Null for a side other than 0 or 1, and while no resampling is set up.
int16_t* SndResampleRing(int side) { return side == 0 || side == 1 ? SndRing[side] : nullptr; }

// The same size in bytes that SndStart gives the main images: two bytes per sample of capacity
// plus the slack.
uint32_t SndMaxBlockBytes() { return 2 * SndCapacityK + kSndBufSlack; }

// Runs the search of the start without changing engine state. Returns the samples per buffer when
// wantCount is nonzero, otherwise the rate, and 0 when nothing fits.
int32_t SndFindBlockRate(int32_t rate, int32_t renderMs, int32_t bufferMs, int32_t wantCount) {
  SndFpuScope fpu;
  SndSearchResult r;
  if (!SndSearchRate(rate, renderMs, SndBlocksFor(renderMs, bufferMs), &r)) return 0;
  return static_cast<int32_t>(wantCount ? r.SamplesPerBuffer : r.Rate);
}

// Returns the output rate actually in use, or 0 on failure. Earlier buffers are freed first, so a
// failed start does not leave the previous one running. The order matters: timing sizes the
// buffers, the stored rates feed the filter set-up, and the resamplers need their rings.
int32_t SndStart(int32_t clock, int32_t request, void* window, int32_t altRate) {
  SndFpuScope fpu;
  SndFreeBuffers();
  if (RenderMs <= 0) return SndStartFail();
  const uint32_t blocks = SndBlocksFor(RenderMs, BufferMs);
  SndBlocksPerBufferCount = blocks;
  SndResampling = 0;

  // Without the two switches the target is one of three fixed rates: a request of 16000 gives
  // 22050, 62500 gives 44100.
  int32_t T;
  if (Y4) T = request;
  else if (Y3) T = altRate;
  else if (request > 22050) T = 44100;
  else if (request > 11025) T = 22050;
  else T = 11025;

  SndSearchResult out;
  if (!SndSearchRate(T, RenderMs, blocks, &out)) return SndStartFail();
  SndTimingFromSearch(&SndOutputTiming, out);
  SndOutputTiming.StreamSamples = out.SamplesPerBuffer * static_cast<uint32_t>(BufferBlocks);
  // Compares the request with the target, not with the rate the search settled on, so a small step
  // down in the search does not bring in the resampler.
  SndResampling = request != T;

  // Engine side at the request itself.
  if (request <= 100) return SndStartFail();
  const long double q = 1000.0L / RenderMs;
  SndSearchResult eng;
  // The engine side keeps the requested rate and is not searched, so a fractional sample count is
  // simply cut: 1102.5 becomes 1102.
  eng.FramesPerBlock = SndFramesPerBlock(request, q);
  eng.Rate = static_cast<uint32_t>(q * static_cast<long double>(eng.FramesPerBlock));
  eng.SamplesPerBuffer =
      static_cast<uint32_t>(2.0L * static_cast<long double>(eng.FramesPerBlock) * blocks);
  SndTimingFromSearch(&SndEngineTiming, eng);
  SndEngineTiming.StreamSamples = eng.SamplesPerBuffer;
  // With no resampler between them both sides must count the same frames, so the searched output
  // timing is replaced by the engine's.
  if (!SndResampling) {
    SndOutputTiming = SndEngineTiming;
    SndOutputTiming.StreamSamples *= static_cast<uint32_t>(BufferBlocks);
  }

  // Capacity in 16-bit samples: the larger side plus a twentieth, so 1764 becomes 1852. Everything
  // sized from it has to fit either rate.
  uint32_t K = SndEngineTiming.SamplesPerBuffer > SndOutputTiming.SamplesPerBuffer
                   ? SndEngineTiming.SamplesPerBuffer
                   : SndOutputTiming.SamplesPerBuffer;
  K += K / 20;
  SndCapacityK = K;
  // Stored before any source or filter is set up, because the group set-ups read these two rates
  // back.
  SndSettingsLive.SndRequestedRate = request;
  SndSettingsLive.SndTargetRate = T;

  const bool dsound = !SndOtherOutput();
  if (dsound && (!SndBackend.Open || !SndBackend.Open(window, static_cast<uint32_t>(SFlags) & 0xFFFF)))
    return SndStartFail();

  const uint32_t orate = SndOutputTiming.Rate, erate = SndEngineTiming.Rate;
  const uint32_t ospb = SndOutputTiming.SamplesPerBuffer, espb = SndEngineTiming.SamplesPerBuffer;
  for (int half = 0; half < kSndBufEntries; half += kSndHalfStride) {
    if (!SndAllocImage(half + kSndBufMain, kSndBufSlack + 2 * K, 2 * K, orate))
      return SndStartFail();
    if (SndHasSideBuffers(SongType)) {
      // Side buffer A runs at the engine rate and is given twice the bytes its header declares,
      // plus slack.
      if (!SndAllocImage(half + kSndBufSideA, kSndBufSlack + 4 * espb, 2 * espb, erate))
        return SndStartFail();
      // Side buffer B runs at the output rate: 1764 samples per buffer give 17 + 256 + 1764 = 2037
      // bytes.
      if (!SndAllocImage(half + kSndBufSideB, ospb / 100 + kSndBufSlack + ospb, ospb, orate))
        return SndStartFail();
    }
  }
  if (dsound) {
    const uint32_t dataBytes = 2 * SndOutputTiming.StreamSamples;
    // A zeroed image, so the stream buffer is created from silence.
    SndStreamImage = static_cast<uint8_t*>(std::calloc(1, dataBytes + kSndBufAllowance));
    if (!SndStreamImage) return SndStartFail();
    WavWriteHeader(SndStreamImage, dataBytes, orate, 2);
  }
  if (SndResampling) {
    for (int side = 0; side < 2; side++) {
      // Each ring holds one channel, half of the K interleaved samples at two bytes each, hence K
      // bytes plus slack.
      SndRing[side] = static_cast<int16_t*>(std::calloc(1, K + kSndRingSlack));
      if (!SndRing[side]) return SndStartFail();
    }
  }

  if (dsound) {
    uint32_t flags = kStreamBufferFlags;
    if (SFlags & 0x2) flags += kStreamLocSoftware;
    if (SFlags & 0x4) flags += kStreamLocHardware;
    if (!SndBackend.CreateBuffer || !SndBackend.CreateBuffer(kDsndStreamSlot, SndStreamImage, flags))
      return SndStartFail();
    // Set at once, so that any later failure in this start also releases the buffer.
    SndStreamCreated = true;
  }

  // The halves are reset before the pick, which uses SndRenderHalf to choose its pointers.
  SndRenderHalf = SndOutputHalf = 0;
  SndPickRenderBuffers();
  SndWriteCursor = SndWriteCursorCopy = -1;
  SndCursor = SndStreamCursor{};
  SndTimingStartBlock(&SndEngineTiming);
  SndTimingStartBlock(&SndOutputTiming);

  // A null write closes any capture still open before the new one is armed.
  if (SndCaptureWrite) SndCaptureWrite(nullptr, 0);
  SndCaptureBytes = 44;
  WavCaptureArm(SndOutputTiming.Rate);
  SndCaptureArmed = true;
  SndStreamStarted = 0;
  SndBusyFlag.store(0);
  SndQueuedBytes = 0;
  SndRingCount = 0;
  SndWaveGain = 1.0f;
  SndFeedRetry = 0;
  SndBlockPtr = nullptr;
  SndBlockBytes = 0;

  // Every pair is switched off first, so groups that this song does not configure stay off.
  for (int pair = 0; pair < kSndPairs; pair++) SndSetPairKind(pair, 0);
  SndCoresSetup(clock, true);
  if (!SndTypeSourcesSetup(clock, T)) return SndStartFail();
  SndMastersSetup();
  SndFreeStreamImage();

  if (SndResampling) {
    if (!SndResamplers.Setup) return SndStartFail();
    const int32_t mode = PCMresample.TypeStream;
    const int32_t k = mode % 6;
    // At least 1, since the rounding below divides by it.
    const int32_t m = LinearFrames > 0 ? LinearFrames : 1;
    int32_t points = m;
    // Rounds up to a multiple of m: 10 frames with m = 4 become 12. Kinds 2 and 5 replace the
    // count in their own way, and the remaining kinds use m itself.
    if (k == 1) points = (LagrangeFrames + m - 1) / m * m;
    else if (k == 2) points = SndResamplers.ChoosePoints ? SndResamplers.ChoosePoints(SPlineFrames, m) : SPlineFrames;
    else if (k == 5) points = SPlineFrames;
    for (int side = 0; side < 2; side++) {
      // The output rate passed is the one the search found, which may lie a little below T. The
      // resampler writes from the start of its ring, so the rings must exist by now.
      if (!SndResamplers.Setup(side, mode, SndRing[side], request, static_cast<int32_t>(orate),
                               points, LPFperR, PCMresampleFilter.TypeStream))
        return SndStartFail();
    }
  }

  // Mode 1 is set when the rate goes down, mode 2 when it goes up. Equal rates, a zero cutoff or a
  // missing Setup leave it at 0.
  SndPostMode = 0;
  const SndSettings& s = SndSettingsLive;
  if (SndPostFilters.Setup) {
    if (request > T && s.ir_cutoff[0][0] != 0) {
      SndPostMode = 1;
      const int32_t order = s.ir_type[0][0] >= 2 ? s.iir_order[0][0] : s.fir_order[0][0];
      for (int pf = 0; pf < 2; pf++)
        SndPostFilters.Setup(pf, request, T / 2.0, s.ir_cutoff[0][0], s.iir_rip[0][0], s.ir_type[0][0],
                             order, s.fir_att[0][0]);
    } else if (request < T && s.ir_cutoff[1][0] != 0) {
      SndPostMode = 2;
      // Types 2 and up take the IIR order, lower types the FIR order.
      const int32_t order = s.ir_type[1][0] >= 2 ? s.iir_order[1][0] : s.fir_order[1][0];
      for (int pf = 0; pf < 2; pf++)
        SndPostFilters.Setup(pf, T, request / 2.0, s.ir_cutoff[1][0], s.iir_rip[1][0], s.ir_type[1][0],
                             order, s.fir_att[1][0]);
    }
  }

  SndOpmQueue.Count.store(1);
  SndOpnQueue.Count.store(1);
  SndRenderActive.store(0);
  SndQueuedWrites.store(0);
  // Raised last, when buffers, sources and filters are all in place.
  SndRunning = 1;
  return static_cast<int32_t>(SndOutputTiming.Rate);
}

// The capture is finished before the buffers go, because its tail is still in them. Output voices
// are released next, and owned chip cores are shut down last; cores that belong to another driver
// are left alone.
void SndStop() {
  SndWaitFeed();
  SndRunning = 0;
  SndCaptureFinish();
  if (!SndOtherOutput() && SndBackend.Voice) {
    SndBackend.Voice(kDsndStreamSlot, kDsndStreamVoice, kDsndOpRelease, 0, 0, 0);
    SndBackend.Voice(kDsndStreamSlot2, kDsndStreamVoice2, kDsndOpRelease, 0, 0, 0);
  }
  SndStreamCreated = false;
  SndStreamStarted = 0;
  SndFreeBuffers();
  WavCaptureFreePending();
  if (!SndOwnCores()) return;
  const SndSourcePorts& p = SndSources;
  switch (ChipFamily) {
    case kFamilyOpm:
      if (DLLLtype == 6 && p.OpmDrvDestroy) p.OpmDrvDestroy();
      if (SndOpmCoreEngine() && p.OpmCoreFree) p.OpmCoreFree();
      break;
    case kFamilyGym:
      if (DLLLtype == 2 && p.Opn2Shutdown) p.Opn2Shutdown();
      if (p.DacStreamFreeAll) p.DacStreamFreeAll();
      break;
    case kFamilyS98:
      if (DLLLtype == 2 && p.OpnaShutdown) p.OpnaShutdown();
      break;
    default: break;
  }
}

// Can be called repeatedly, since free accepts null and every pointer is cleared. It waits for the
// feed only when the engine was running, and it always leaves the engine stopped.
void SndFreeBuffers() {
  if (SndRunning) SndWaitFeed();
  SndRunning = 0;
  for (int i = 0; i < kSndBufEntries; i++) {
    std::free(SndAllocBase[i]);
    SndAllocBase[i] = nullptr;
    SndDoubleBuffer[i] = nullptr;
    SndBufferBytes[i] = 0;
  }
  SndFreeStreamImage();
  for (int side = 0; side < 2; side++) {
    std::free(SndRing[side]);
    SndRing[side] = nullptr;
  }
  SndRenderMain = SndRenderSideA = SndRenderSideB = nullptr;
  SndBlockPtr = nullptr;
  SndBlockBytes = 0;
}

// Changes the clock without touching buffers or timing. SndRunning is held at 0 during the change
// and then gets its old value back. The divisors must match those of SndTypeSourcesSetup, or the
// pitch would shift on the first clock change.
void SndSetClock(int32_t clock) {
  SndFpuScope fpu;
  const int32_t wasRunning = SndRunning;
  SndRunning = 0;
  SndCoresSetup(clock, false);
  const SndSourcePorts& p = SndSources;
  switch (SongType) {
    case kSongMdx:
    case kSongCym:
    case kSongX1f:
    case kSongMym:
      if (p.VmixReset) p.VmixReset();
      if (p.PsgSetClock) p.PsgSetClock(0, clock / 2);
      SndPsgEffects(kSlotPsg);
      break;
    case kSongGym:
      if (p.SnSetClock) p.SnSetClock(0, static_cast<int32_t>(int64_t{clock} * 7 / 15));
      SndSnEffects(kSlotSn);
      break;
    case kSongNsf: SndApuEffects(); break;
    default: break;
  }
  SndGroupBSetup();
  SndMastersSetup();
  SndRunning = wasRunning;
}

// Silences everything a previous song left behind without reallocating: post filters, rings,
// buffers, filter pairs and core levels.
void SndResetSong() {
  SndPickRenderBuffers();
  if (SndPostFilters.Reset) {
    SndPostFilters.Reset(0);
    SndPostFilters.Reset(1);
  }
  if (SndResampling) {
    for (int side = 0; side < 2; side++) {
      if (!SndRing[side]) continue;
      // Uses the same length as the allocation, so SndCapacityK must not change while the rings
      // exist.
      std::memset(SndRing[side], 0, SndCapacityK + kSndRingSlack);
      if (SndResamplers.Reset) SndResamplers.Reset(side, SndRing[side]);
    }
  }
  // The sizes exclude the header and the pointers lie behind it, so the wave headers survive the
  // clearing.
  for (int i = 0; i < kSndBufEntries; i++)
    if (SndDoubleBuffer[i]) std::memset(SndDoubleBuffer[i], 0, SndBufferBytes[i]);
  if (SndFilters.Reset)
    for (int pair = 0; pair < kSndPairs; pair++) SndFilters.Reset(pair);
  const SndSourcePorts& p = SndSources;
  if ((SongType == kSongMdx || SongType == kSongCym || SongType == kSongX1f ||
       SongType == kSongMym) && p.VmixReset)
    p.VmixReset();
  if (ChipFamily == kFamilyOpm && SndOpmCoreEngine() && p.OpmCoreResetLevel) p.OpmCoreResetLevel(0);
  if (ChipFamily == kFamilyGym && DLLLtype == 2 && p.Opn2ResetLevel) p.Opn2ResetLevel(0);
  if (ChipFamily == kFamilyS98 && DLLLtype == 2 && p.OpnaResetLevel) p.OpnaResetLevel(0);
}

// Hands the volume to the source where that source can apply it, and then clears SndVolumeScaling.
// Otherwise the flag is set unless both gains are exactly 1. Negative gains count as 0.
void SndSetVolume(float left, float right) {
  if (left < 0) left = 0;
  if (right < 0) right = 0;
  const SndSourcePorts& p = SndSources;
  switch (SongType) {
    case kSongSpc:
      if (p.SpcSetOutputGain) p.SpcSetOutputGain(left, right);
      SndVolumeScaling = 0;
      return;
    case kSongMod:
    case kSongXm:
      if (p.ModSetVolume) p.ModSetVolume(left, right);
      SndVolumeScaling = 0;
      return;
    case kSongMdx:
      if (DLLLtype == 1) {
        // This control takes one integer level with 256 as unity, so only the left gain is used:
        // 0.5 becomes 128.
        if (p.X68SoundTotalVolume) p.X68SoundTotalVolume(static_cast<int32_t>(256 * left));
        if (PCMtype >= 2 && p.VmixSetMasterGain) p.VmixSetMasterGain(left, right);
        SndVolumeScaling = 0;
        return;
      }
      if (ChipFamily == kFamilyOpm && SndOpmCoreEngine()) {
        if (p.OpmCoreSetVolume) p.OpmCoreSetVolume(0, left, right);
        if (p.VmixSetMasterGain) p.VmixSetMasterGain(left, right);
        SndVolumeScaling = 0;
        return;
      }
      break;
    default:
      if (DLLLtype == 1 && DLLInttype == 0 && p.X68SoundTotalVolume) {
        p.X68SoundTotalVolume(static_cast<int32_t>(256 * left));
        SndVolumeScaling = 0;
        return;
      }
      // Puts the core back to unity, so that a gain left from before does not add to the scaling
      // flagged below.
      if (ChipFamily == kFamilyOpm && p.OpmCoreSetVolume) p.OpmCoreSetVolume(0, 1.0f, 1.0f);
      break;
  }
  SndVolumeScaling = (left == 1.0f && right == 1.0f) ? 0 : 1;
}

// Waits for the feed only when going from running to stopped, and returns the old value so that
// the caller can restore it.
int32_t SndSetRunning(int32_t value) {
  const int32_t old = SndRunning;
  if (old && value == 0) SndWaitFeed();
  SndRunning = value;
  return old;
}

// A value of -1 only reads the current state.
int32_t SndSetPause(int32_t value) {
  const int32_t old = SndPaused;
  if (value != -1) SndPaused = value;
  return old;
}

uint32_t SndBlocksPerBuffer() { return SndBlocksPerBufferCount; }

void SndSetWaveGain(int32_t v) {
  // The factor is 1/9600, a linear scale: 0 gives full gain, -4800 gives 0.5, and -9600 or less
  // gives about 0. Positive values are clamped to 1.
  float g = static_cast<float>(1 + v * 0.00010416666666666667);
  if (g < 0) g = 0;
  if (g > 1) g = 1;
  SndWaveGain = g;
}

int32_t SndResampFrames(int32_t kind) {
  switch (kind) {
    case 0: return LinearFrames;
    case 1: return LagrangeFrames;
    case 2: return SPlineFrames;
    default: return 10;
  }
}

// Copies field by field without waiting for the feed, so the values may come from slightly
// different moments.
void SndGetStatus(SndStatus* st) {
  st->Engine = SndEngineTiming;
  st->Output = SndOutputTiming;
  st->BlocksPerBuffer = SndBlocksPerBufferCount;
  st->BlocksRendered = SndBlocksRendered;
  st->StreamStarted = static_cast<uint32_t>(SndStreamStarted);
  st->Running = static_cast<uint32_t>(SndRunning);
  st->QueuedWrites = SndQueuedWrites.load();
}

// Returns the engine state to idle after freeing the buffers. Port tables and settings are kept,
// and the pair kinds are cleared only in the local copy, without calling the filter unit.
void SndClearState() {
  SndFreeBuffers();
  SndRunning = 0;
  SndPaused = 0;
  SndBusyFlag.store(0);
  SndResampling = SndPostMode = SndVolumeScaling = 0;
  SndRenderActive.store(0);
  SndBlocksPerBufferCount = SndBlocksRendered = 0;
  SndEngineTiming = SndOutputTiming = SndBlockTiming{};
  SndCapacityK = 0;
  SndRenderHalf = SndOutputHalf = 0;
  SndOpmQueue.Count.store(1);
  SndOpnQueue.Count.store(1);
  SndQueuedWrites.store(0);
  SndCaptureBytes = 44;
  for (int pair = 0; pair < kSndPairs; pair++) SndPairKind[pair] = 0;
  SndCursor = SndStreamCursor{};
  SndWriteCursor = SndWriteCursorCopy = 0;
  SndRingCount = SndStreamStarted = 0;
  SndQueuedBytes = 0;
  SndFeedRetry = 0;
  SndStreamCreated = false;
  SndWaveGain = 1.0f;
}

// Starts a fresh buffer in the half that SndRenderHalf selects. The side pointers come out null
// for song types without side buffers.
void SndPickRenderBuffers() {
  SndEngineTiming.BufferFramesDone = 0;
  SndOutputTiming.BufferFramesDone = 0;
  SndBlocksRendered = 0;
  SndRenderMain = SndDoubleBuffer[SndRenderHalf + kSndBufMain];
  SndRenderSideA = SndDoubleBuffer[SndRenderHalf + kSndBufSideA];
  SndRenderSideB = SndDoubleBuffer[SndRenderHalf + kSndBufSideB];
}

// Re-arms the capture from an empty file and restarts the render buffer with it; without a capture
// path it does nothing.
void SndCaptureReset() {
  if (CapturePath[0] == 0) return;
  SndCaptureBytes = 44;
  WavCaptureArm(SndOutputTiming.Rate);
  SndCaptureArmed = true;
  SndPickRenderBuffers();
}

// Writes out the tail and closes the capture while the engine looks stopped, then puts the saved
// flags and halves back so that playback can go on.
void SndCaptureFinish() {
  const int32_t started = SndStreamStarted, running = SndRunning;
  const int32_t rh = SndRenderHalf, oh = SndOutputHalf;
  SndWaitFeed();
  // The blocks rendered since the last feed hold the song's end: captured before the close.
  const bool tail = SndCaptureArmed && CapturePath[0] != 0 && SndCaptureTail();
  SndCaptureArmed = false;
  SndStreamStarted = 0;
  SndRunning = 0;
  if (CapturePath[0] != 0 && SndCaptureWrite) SndCaptureWrite(nullptr, 0);
  SndStreamStarted = started;
  SndRunning = running;
  SndRenderHalf = rh;
  SndOutputHalf = oh;
  // The tail has already been captured, so the block counters restart and those blocks are not
  // counted a second time.
  if (tail) SndPickRenderBuffers();
}

// The value -1 marks both write cursors as not yet set, as after a start.
void SndStreamCursorReset() {
  SndQueuedBytes = 0;
  SndWriteCursor = SndWriteCursorCopy = -1;
}

// Starts looped playback when the stream buffer is in use. With another output it only drops the
// image and resets the cursors, and SndStreamStarted stays as it was.
void SndStreamStart() {
  if (!SndOtherOutput()) {
    // The stream buffer has no frequency, pan or volume control: those calls fail on it by
    // design and the play request goes on regardless.
    if (SndBackend.Voice)
      SndBackend.Voice(kDsndStreamSlot, kDsndStreamVoice, kDsndOpPlayLooped,
                       static_cast<int32_t>(SndOutputTiming.Rate), 0, 0);
    if (SndBackend.StreamCursorInit) SndBackend.StreamCursorInit(kDsndStreamSlot, &SndCursor);
    SndStreamStarted = 1;
  }
  SndFreeStreamImage();
  SndStreamCursorReset();
}
