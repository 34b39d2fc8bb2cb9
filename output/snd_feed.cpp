// Output feed: when a whole buffer is rendered, swap the halves, finish the buffer (engine master
// chain, rate conversion, side-buffer mix at the output volume, output master chain, capture),
// write it into the looping DirectSound stream when that is the output, and publish it as the
// output block that the sample queue copies from.
#include <cmath>
#include <cstring>

#include "engine/cfg.h"
#include "output/snd_engine.h"

namespace {

// Indexes into the DAC_Bit settings: the first mask is applied to the engine-rate samples before
// conversion, the second to the finished output samples.
constexpr int kSlotEngine = 18, kSlotOutput = 19;
// Extra input frames the rate conversion may pull per output frame before it gives up on a
// resampler that produces nothing.
constexpr uint32_t kResampleInputLimit = 16;

// Wider than SndOpmCoreEngine, because it also accepts driver 6. Any of the three makes the mix
// add the side buffers whatever PCMtype is.
bool SndOwnCores() { return DLLLtype == 2 || DLLLtype == 5 || DLLLtype == 6; }

int32_t Clip(int32_t v, int32_t lo, int32_t hi) { return v > hi ? hi : (v < lo ? lo : v); }
// Rounds before clipping, so 32767.6 becomes 32768 and is then held at 32767 instead of wrapping
// to a negative sample.
int16_t ClipRound(double v) {
  return static_cast<int16_t>(Clip(static_cast<int32_t>(std::lrint(v)), -32768, 32767));
}

bool SndMainOnlyType(int32_t t) {
  return t == kSongWav || t == kSongPcm || (t >= kSongCapM && t <= kSongSpc) || t == kSongMod ||
         t == kSongXm;
}
bool SndSideType(int32_t t) {
  return t == kSongMdx || t == kSongGym || t == kSongCym || t == kSongX1f || t == kSongS98 ||
         t == kSongNsf || t == kSongMym;
}

// Works in place on output-rate frames, after the conversion. Main-only types get just the volume,
// side types get the side buffers and then the volume, and a type in neither list leaves the
// buffer untouched.
void SndMixAndVolume(int16_t* main, uint32_t frames) {
  const int32_t type = SongType;
  const float vl = OutVolumeLeft, vr = OutVolumeRight;
  if (SndMainOnlyType(type)) {
    if (!SndVolumeScaling) return;
    for (uint32_t i = 0; i < frames; i++) {
      main[2 * i] = static_cast<int16_t>(
          Clip(static_cast<int32_t>(std::lrint(main[2 * i] * vl)), -32767, 32767));
      main[2 * i + 1] = static_cast<int16_t>(
          Clip(static_cast<int32_t>(std::lrint(main[2 * i + 1] * vr)), -32767, 32767));
    }
    return;
  }
  if (!SndSideType(type)) return;
  const int16_t* sideA = SndDoubleBuffer[SndOutputHalf + kSndBufSideA];
  const int16_t* sideB = SndDoubleBuffer[SndOutputHalf + kSndBufSideB];
  const bool mix = SndOwnCores() || PCMtype == 2 || PCMtype == 3;
  // Drops the stereo side A from the mix; the mono side B is still added to both channels.
  const bool monoOnly = PCMtype == 0 && !(PCMExmode & 1);
  for (uint32_t i = 0; i < frames; i++) {
    // Sums are kept in 32 bits and clipped once at the end, so the volume can bring an overload
    // back into range: 30000 + 5000 = 35000 at volume 0.5 gives 17500, while without scaling it
    // clips to 32767.
    int32_t l = main[2 * i], r = main[2 * i + 1];
    if (mix) {
      const int32_t b = sideB ? sideB[i] : 0;
      l += b;
      r += b;
      if (!monoOnly && sideA) {
        l += sideA[2 * i];
        r += sideA[2 * i + 1];
      }
    }
    if (SndVolumeScaling) {
      main[2 * i] = ClipRound(static_cast<float>(l) * vl);
      main[2 * i + 1] = ClipRound(static_cast<float>(r) * vr);
    } else {
      main[2 * i] = static_cast<int16_t>(Clip(l, -32768, 32767));
      main[2 * i + 1] = static_cast<int16_t>(Clip(r, -32768, 32767));
    }
  }
}

// Samples waiting in one side's ring, as the distance from ring start to write position; 0 when
// there is no ring.
int32_t SndRingFill(int side) {
  const int16_t* ring = SndResampleRing(side);
  if (!ring || !SndResamplers.WritePos) return 0;
  return static_cast<int32_t>(SndResamplers.WritePos(side) - ring);
}

void SndPostRun(double* l, double* r) {
  if (SndPostFilters.RunPair) {
    SndPostFilters.RunPair(l, r);
  } else if (SndPostFilters.Run) {
    *l = SndPostFilters.Run(0, *l);
    *r = SndPostFilters.Run(1, *r);
  }
}

// The b argument is in bytes: b / 4 stereo frames, b / 2 samples. Steps before the conversion
// cover the engine's frame count, later ones the output's. SndOutputHalf must already select
// main's half, because the mix takes its side buffers from there.
void SndFinishBuffer(int16_t* main, uint32_t b) {
  const uint32_t engineFrames = SndEngineTiming.BufferFramesDone;
  SndRunGroup(kSndGroupEngine, main, static_cast<int32_t>(engineFrames));
  SndApplyDacMask(main, static_cast<int32_t>(2 * engineFrames), SndSettingsLive.DAC_Bit[kSlotEngine]);
  SndResampleBlock(static_cast<int32_t>(b / 4), main, main, static_cast<int32_t>(engineFrames));
  SndMixAndVolume(main, b / 4);
  SndRunGroup(kSndGroupOutput, main, static_cast<int32_t>(b / 4));
  SndApplyDacMask(main, static_cast<int32_t>(b / 2), SndSettingsLive.DAC_Bit[kSlotOutput]);
  if (CapturePath[0] != 0 && SndCaptureWrite) SndCaptureWrite(main, b);
}

}  // namespace

int32_t SndFeed() {
  if (!SndRunning || SndBlocksRendered == 0) return 0;
  // Taken without waiting: a caller that finds the flag set returns 0 and has to try again. Every
  // exit below must clear it.
  if (SndBusyFlag.exchange(1) != 0) return 0;
  const bool dsound = !SndOtherOutput();
  const uint32_t b = 4 * SndOutputTiming.BufferFramesDone;
  const uint32_t streamBytes = 2 * SndOutputTiming.StreamSamples;
  uint32_t queued = 0;
  if (dsound) {
    queued = SndBackend.StreamQueued ? SndBackend.StreamQueued(kDsndStreamSlot, streamBytes, &SndCursor) : 0;
    SndQueuedBytes = queued;
    // The stream still holds at least one buffer of unplayed data, so nothing is swapped and the
    // rendered half stays as it is for a later call.
    if (queued >= b) {
      SndBusyFlag.store(0);
      return 0;
    }
  }
  // A buffer whose stream write failed is already finished: it is written again as it is.
  if (!SndFeedRetry) {
    SndOutputHalf = SndRenderHalf;
    SndRenderHalf = SndRenderHalf == 0 ? kSndHalfStride : 0;
    int16_t* main = SndDoubleBuffer[SndOutputHalf + kSndBufMain];
    // A pause skips the whole chain, capture included. With resampling on, no conversion fills the
    // b output bytes, so they are cleared instead.
    if (!SndPaused) SndFinishBuffer(main, b);
    else if (SndResampling) std::memset(main, 0, b);
  }
  int16_t* main = SndDoubleBuffer[SndOutputHalf + kSndBufMain];
  if (dsound) {
    int32_t pos;
    if (!SndStreamStarted) {
      SndStreamStart();
      SndRingCount = -1;
      SndWriteCursor = SndWriteCursorCopy = 0;
      pos = -1;
    } else {
      // Position -1 goes with a ring count of -1, the mark of a fresh start; later writes pass the
      // running byte offset.
      pos = SndRingCount == -1 ? -1 : SndWriteCursor;
    }
    if (!SndBackend.StreamWrite ||
        SndBackend.StreamWrite(kDsndStreamSlot, b, main, pos, streamBytes, &SndCursor) == 0) {
      // The halves are already swapped and the filters have run, so the flag keeps the next call
      // from swapping again or filtering the same samples twice.
      SndFeedRetry = 1;
      SndBusyFlag.store(0);
      return 0;
    }
    SndWriteCursor += static_cast<int32_t>(b);
    SndWriteCursorCopy += static_cast<int32_t>(b);
  }
  SndFeedRetry = 0;
  // The count drops to zero before the pointer moves, so a fill looking in between finds nothing
  // to copy rather than the new pointer with the old count.
  SndBlockBytes = 0;
  SndBlockPtr = reinterpret_cast<uint8_t*>(main);
  SndBlockBytes = b;
  if (SndRingCount == -1) SndRingCount = 0;
  // With BufferBlocks at 4, the count goes 1, 2, 3 and then back to 0, and the write offset
  // returns to the start of the looping stream with it.
  if (++SndRingCount >= BufferBlocks) {
    SndRingCount = 0;
    SndWriteCursor = SndWriteCursorCopy = 0;
  }
  SndPickRenderBuffers();
  // The queue was measured before this write and held less than one block of 16-bit samples, so
  // rendering continues at once until SndRenderBlock returns 0 or the engine stops.
  if (dsound && queued < 2 * static_cast<uint32_t>(BlockSamples))
    while (SndRenderBlock(0) != 0 && SndRunning) {
    }
  SndBusyFlag.store(0);
  return 1;
}

int32_t SndCaptureTail() {
  // With a retry pending, the rendered buffer has already had its turn in SndFinishBuffer.
  if (SndBlocksRendered == 0 || SndFeedRetry || SndPaused) return 0;
  int16_t* main = SndDoubleBuffer[SndRenderHalf + kSndBufMain];
  if (!main || SndBusyFlag.exchange(1) != 0) return 0;
  SndOutputHalf = SndRenderHalf;  // the side buffers of this half are mixed in
  SndFinishBuffer(main, 4 * SndOutputTiming.BufferFramesDone);
  SndBusyFlag.store(0);
  return 1;
}

// Pushes input until the left ring holds the wanted frames, then writes them to dst. Input is read
// completely before any output is written, so src and dst may be the same buffer. Returns the left
// samples carried over, or 0 when nothing was converted.
int32_t SndResampleBlock(int32_t frames, int16_t* src, int16_t* dst, int32_t engineFrames) {
  if (!SndResampling || frames <= 0) return 0;
  const SndResamplePorts& rs = SndResamplers;
  int16_t* ring[2] = {SndResampleRing(0), SndResampleRing(1)};
  if (!rs.Push || !rs.WritePos || !rs.SetWritePos || !ring[0] || !ring[1]) return 0;
  const int16_t* s = src;
  int32_t i = 0;
  // Bounds the loop if the ring never fills: 441 engine and 480 output frames allow 921 * 16 =
  // 14736 pushes.
  uint32_t budget = (static_cast<uint32_t>(engineFrames) + static_cast<uint32_t>(frames)) *
                    kResampleInputLimit;
  while (SndRingFill(0) < frames && budget-- > 0) {
    int16_t in[2];
    if (i >= engineFrames) {
      // Once the buffer's own frames are used up, extra ones are rendered singly, so the engine
      // advances no further than the resampler needs.
      SndRenderFrames(1, in);
    } else {
      in[0] = s[0];
      in[1] = s[1];
    }
    double l = in[0], r = in[1];
    // Mode 1 filters at the engine rate before the resampler, mode 2 at the output rate after it.
    if (SndPostMode == 1) {
      SndPostRun(&l, &r);
      l = std::lrint(l);
      r = std::lrint(r);
    }
    rs.Push(0, static_cast<float>(Clip(static_cast<int32_t>(l), -32768, 32767)));
    rs.Push(1, static_cast<float>(Clip(static_cast<int32_t>(r), -32768, 32767)));
    i++;
    if (i < engineFrames) s += 2;
  }
  const int32_t fillL = SndRingFill(0), fillR = SndRingFill(1);
  for (int32_t j = 0; j < frames; j++) {
    // Samples the ring could not supply become silence.
    double l = j < fillL ? ring[0][j] : 0, r = j < fillR ? ring[1][j] : 0;
    if (SndPostMode == 2) {
      SndPostRun(&l, &r);
    }
    dst[2 * j] = ClipRound(l);
    dst[2 * j + 1] = ClipRound(r);
  }
  const int32_t fills[2] = {fillL, fillR};
  for (int side = 0; side < 2; side++) {
    // Surplus moves to the ring start and serves the next call first: a fill of 483 for 480 frames
    // leaves 3 samples and the write position at ring + 3.
    const int32_t left = fills[side] > frames ? fills[side] - frames : 0;
    if (left > 0) std::memmove(ring[side], ring[side] + frames, static_cast<size_t>(left) * 2);
    rs.SetWritePos(side, ring[side] + left);
  }
  return fillL > frames ? fillL - frames : 0;
}

// Swaps the halves like SndFeed but publishes silence, with no filtering, capture or stream write.
int32_t SndFlipBuffers() {
  if (!SndDoubleBuffer[SndOutputHalf + kSndBufMain]) return 0;
  SndOutputHalf = SndRenderHalf;
  SndRenderHalf = SndRenderHalf == 0 ? kSndHalfStride : 0;
  int16_t* main = SndDoubleBuffer[SndOutputHalf + kSndBufMain];
  uint32_t bytes = 4 * SndOutputTiming.BufferFramesDone;
  if (bytes > SndBufferBytes[SndOutputHalf + kSndBufMain])
    bytes = SndBufferBytes[SndOutputHalf + kSndBufMain];
  if (main) std::memset(main, 0, bytes);
  SndBlockBytes = 0;
  SndBlockPtr = reinterpret_cast<uint8_t*>(main);
  SndBlockBytes = bytes;
  return 1;
}
