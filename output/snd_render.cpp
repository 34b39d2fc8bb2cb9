// Block render: every active chip and player renders the next block into the render half of the
// double buffer, each source through its filter chain, gain and DAC resolution; register writes
// that arrive while the chips render are queued and applied in order after the block.
#include <cmath>
#include <cstring>

#include "engine/cfg.h"
#include "engine/play.h"
#include "output/snd_engine.h"
#include "output/snd_fpu.h"

namespace {

// Renders sound one block at a time in two stages. The first fills the stereo main buffer from the
// chip core the family and core type select; the second runs the sources that depend on the song
// type, using main, mono side B and stereo side A. SndRenderBlock takes lengths from the engine
// and output timings, limits them to the buffer room, runs both stages and moves the write
// pointers on. SndPump calls it and feeds when the half is full, while SndRenderFrames renders
// into a caller's buffer instead. SndRegWrite queues writes while SndRenderActive is set, and the
// first stage drains them after the core has rendered.
constexpr int kSlotOpm = 0, kSlotS98 = 2, kSlotGym = 4, kSlotSn = 6, kSlotSpc = 7, kSlotPsg = 9,
              kSlotNsf = 10, kSlotPcm = 11, kSlotMod = 13;
constexpr int kVmixScratchFrames = 256;

bool SndOwnCores() { return DLLLtype == 2 || DLLLtype == 5 || DLLLtype == 6; }
bool SndOpmSongType(int32_t t) {
  return t == kSongMdx || t == kSongCym || t == kSongX1f || t == kSongMym;
}

// The X68Sound PCM8 route renders the MDX voices into side A at the output rate.
bool SndPcm8Route() {
  if (!SndOwnCores() || PCMtype != 1) return false;
  if (PCMExmode & 1) return true;
  return (MdxFlags & 2) && SndSources.MdxUsesPcm8 && SndSources.MdxUsesPcm8();
}

void Zero(int16_t* p, uint32_t samples) {
  if (p && samples) std::memset(p, 0, samples * sizeof(int16_t));
}

int16_t Clip16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Samples left in buffer entry e behind pointer p.
uint32_t SndRoom(int entry, const int16_t* p) {
  const int16_t* base = SndDoubleBuffer[entry];
  if (!base || !p) return 0;
  const uint32_t total = SndBufferBytes[entry] / 2;
  const uint32_t used = static_cast<uint32_t>(p - base);
  return used < total ? total - used : 0;
}

// Whole-block length of one side: the length computed on the previous call, then the next one.
uint32_t SndTakeBlock(SndBlockTiming* tm) {
  // Frames that partial calls already rendered are taken off, so a whole call finishes a block
  // begun in pieces.
  const uint32_t n = tm->BlockLength > tm->BlockFramesDone ? tm->BlockLength - tm->BlockFramesDone : 0;
  tm->Accumulator += tm->FramesPerBlock;
  tm->BlockLength = static_cast<uint32_t>(tm->Accumulator);
  // The fraction stays behind for the next block. With 100.5 frames per block from an empty
  // accumulator, the lengths computed are 100, 101, 100, 101, so the average rate holds.
  tm->Accumulator -= tm->BlockLength;
  tm->BlockFramesDone = 0;
  return n;
}

// The count is in samples, not frames: stereo callers pass 2 * n, mono callers m.
void SndSourceFinish(int slot, int16_t* out, uint32_t samples) {
  SndApplyGain(out, static_cast<int32_t>(samples), SndSettingsLive.DAC_vol[slot]);
}

// Engine-rate source into out (n frames); sideB/m for the YM2608's PSG.
void SndFirstStage(int16_t* out, uint32_t n, int16_t* sideB, uint32_t m, bool psg) {
  const SndSourcePorts& p = SndSources;
  const int32_t type = SongType;
  // These types have their own player in the second stage, which writes main itself, so main is
  // left alone here.
  if (type == kSongSpc || type == kSongMod || type == kSongXm) return;
  if (type == kSongNsf) {
    // This type sounds through side B in the second stage; main still has to be cleared, or the
    // old block would remain in it.
    Zero(out, 2 * n);
    return;
  }
  if (SndOwnCores()) {
    // Raised before the core runs, so a register write arriving during the render is queued rather
    // than reaching the chip mid-block.
    if (!ChipTimerMode) SndRenderActive.store(1);
    int slot = -1;
    // The cores take the address of a pointer. Handing them a copy keeps out at the block start
    // for the filters, gain and mask below.
    int16_t* cursor = out;
    switch (ChipFamily) {
      case kFamilyOpm:
        slot = kSlotOpm;
        if (DLLLtype == 6 && p.OpmDrvRender) p.OpmDrvRender(0, out, static_cast<int32_t>(n));
        else if (SndOpmCoreEngine() && p.OpmCoreRender) p.OpmCoreRender(0, &cursor, static_cast<int32_t>(n));
        else Zero(out, 2 * n);
        break;
      case kFamilyGym:
        slot = kSlotGym;
        if (DLLLtype == 2 && p.Opn2Render) p.Opn2Render(0, &cursor, static_cast<int32_t>(n));
        else Zero(out, 2 * n);
        // Mixed in after the core has written and before the filters, so the stream shares this
        // slot's filter group, gain and mask.
        if (p.DacStreamMix) p.DacStreamMix(0, out, static_cast<int32_t>(n));
        break;
      case kFamilyS98:
        slot = kSlotS98;
        if (DLLLtype == 2 && p.OpnaRender) p.OpnaRender(0, &cursor, static_cast<int32_t>(n));
        else Zero(out, 2 * n);
        if (psg && sideB && m) {
          int16_t* b = sideB;
          if (DLLLtype == 2 && p.PsgRender) p.PsgRender(0, &b, static_cast<int32_t>(m));
          else Zero(sideB, m);
          SndSourceFinish(kSlotPsg, sideB, m);
        }
        break;
      // An unlisted family is silent and leaves slot at -1, which skips filter, gain and mask.
      default: Zero(out, 2 * n); break;
    }
    if (slot >= 0) {
      SndRunGroup(kSndGroupA, out, static_cast<int32_t>(n));
      SndSourceFinish(slot, out, 2 * n);
    }
    if (ChipFamily != kFamilyStream && SndRenderActive.load()) SndDrainQueues();
    // The mask comes after the gain because scaling masked samples would bring low bits back.
    if (slot >= 0) SndApplyDacMask(out, static_cast<int32_t>(2 * n), SndSettingsLive.DAC_Bit[slot]);
  } else if (DLLLtype == 3) {
    if (p.WaveFileRender) p.WaveFileRender(out, static_cast<int32_t>(n));
    else Zero(out, 2 * n);
  } else if (DLLtype >= 9 && DLLtype <= 12) {
    if (!ChipTimerMode) SndRenderActive.store(1);
    if (p.X68SoundGetPcm) p.X68SoundGetPcm(out, static_cast<int32_t>(n));
    else Zero(out, 2 * n);
    SndSourceFinish(kSlotOpm, out, 2 * n);
    if (ChipFamily != kFamilyStream && SndRenderActive.load()) SndDrainQueues();
    SndApplyDacMask(out, static_cast<int32_t>(2 * n), SndSettingsLive.DAC_Bit[kSlotOpm]);
  }
}

// Adds count 16-bit samples of src into dst with clipping.
void SndAddClip(int16_t* dst, const int16_t* src, uint32_t count) {
  // The sum is made in 32 bits before clipping: 30000 + 10000 gives 40000, stored as 32767 instead
  // of wrapping negative.
  for (uint32_t i = 0; i < count; i++) dst[i] = Clip16(int32_t{dst[i]} + src[i]);
}

// Finishes a player that owns main: filters, then gain, then mask. A negative group skips the
// filters.
void SndOwnSourceBlock(int slot, int group, int16_t* out, uint32_t n) {
  if (group >= 0) SndRunGroup(group, out, static_cast<int32_t>(n));
  SndSourceFinish(slot, out, 2 * n);
  SndApplyDacMask(out, static_cast<int32_t>(2 * n), SndSettingsLive.DAC_Bit[slot]);
}

// Mono counterpart without filters, since SndRunGroup works on stereo frames.
void SndMonoFinish(int slot, int16_t* s, uint32_t m) {
  SndSourceFinish(slot, s, m);
  SndApplyDacMask(s, static_cast<int32_t>(m), SndSettingsLive.DAC_Bit[slot]);
}

// For OPM song types main already holds the first stage's output, so it may only be added to. The
// SPC and module players overwrite it. n counts engine frames, m output frames; the side pointers
// may be null.
void SndSecondStage(int16_t* main, uint32_t n, int16_t* sideA, int16_t* sideB, uint32_t m) {
  const SndSourcePorts& p = SndSources;
  const int32_t type = SongType;
  switch (type) {
    case kSongGym:
      if (sideB && m) {
        if (p.SnRender) p.SnRender(0, sideB, static_cast<int32_t>(m));
        else Zero(sideB, m);
        SndMonoFinish(kSlotSn, sideB, m);
      }
      return;
    case kSongSpc:
      if (p.SpcRender) p.SpcRender(main, static_cast<int32_t>(n));
      else Zero(main, 2 * n);
      SndOwnSourceBlock(kSlotSpc, kSndGroupB, main, n);
      return;
    case kSongNsf:
      if (sideB && m) {
        if (p.NsfRender) p.NsfRender(sideB, static_cast<int32_t>(m));
        else Zero(sideB, m);
        SndMonoFinish(kSlotNsf, sideB, m);
      }
      return;
    case kSongMod:
    case kSongXm:
      if (p.ModRenderBlock) p.ModRenderBlock(main, static_cast<int32_t>(n));
      else Zero(main, 2 * n);
      SndOwnSourceBlock(kSlotMod, kSndGroupB, main, n);
      return;
    default: break;
  }
  if (!SndOpmSongType(type)) return;
  // MDX has no PSG part; the other OPM song types put theirs in side B.
  if (type != kSongMdx && sideB && m) {
    int16_t* b = sideB;
    if (p.PsgRender) p.PsgRender(0, &b, static_cast<int32_t>(m));
    else Zero(sideB, m);
    SndMonoFinish(kSlotPsg, sideB, m);
  }
  if (ChipFamily != kFamilyOpm || !sideA) return;
  if (SndPcm8Route()) {
    // Stays in side A with m frames, because it runs at the output rate and main at the engine
    // rate.
    if (p.X68SoundGetPcm) p.X68SoundGetPcm(sideA, static_cast<int32_t>(m));
    else Zero(sideA, 2 * m);
    SndSourceFinish(kSlotPcm, sideA, 2 * m);
  } else if (PCMtype == 2 && p.VmixRender) {
    // Side A serves as scratch here: n engine-rate frames are rendered, scaled and added to main,
    // then side A is cleared so that the voices remain in main alone.
    p.VmixRender(sideA, static_cast<int32_t>(SndEngineTiming.Rate), static_cast<int32_t>(n));
    SndSourceFinish(kSlotPcm, sideA, 2 * n);
    SndAddClip(main, sideA, 2 * n);
    Zero(sideA, 2 * n);
  }
}

// Used in place of both stages while paused or suspended. Main is cleared in every case, the side
// buffers by song type; Zero ignores a side pointer that is null.
void SndSilenceBlock(int16_t* main, uint32_t n, int16_t* sideA, int16_t* sideB, uint32_t m) {
  Zero(main, 2 * n);
  const int32_t type = SongType;
  const bool monoTypes = type == kSongGym || type == kSongCym || type == kSongX1f ||
                         type == kSongMym || type == kSongNsf;
  if (type != kSongSpc && type != kSongNsf && type != kSongMod && type != kSongXm &&
      ChipFamily == kFamilyS98 && DLLLtype == 2)
    Zero(sideB, m & ~1u);
  if (monoTypes) Zero(sideB, m);
  if (type == kSongGym || type == kSongCym || type == kSongX1f || type == kSongMym ||
      type == kSongMdx)
    Zero(sideA, 2 * m);
}

// Applies the queued writes of one queue in order, re-reading the count after every entry, and
// empties it. The reset is a compare-exchange against the count last seen, so a write published
// in the meantime is applied on the next round instead of being lost.
void SndDrainQueue(RegWriteQueue& q) {
  // Entry 0 is unused and a count of 1 means empty. With a count of 3, entries 1 and 2 are applied
  // and the count goes from 3 back to 1; had a writer made it 4 meanwhile, the exchange fails and
  // entry 3 is applied next.
  uint32_t i = 1;
  for (;;) {
    uint32_t count = q.Count.load(std::memory_order_acquire);
    while (i < count && i < kRegQueueFull) {
      const RegWriteEntry e = q.Entry[i];
      // Entries hold no chip number, so replayed writes go to chip 0.
      SndRegWriteNow(0, e.Reg, e.Value);
      i++;
      count = q.Count.load(std::memory_order_acquire);
    }
    uint32_t expected = i;
    if (q.Count.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
  }
}

// One writer: the entry is stored before the count that publishes it.
void SndQueuePush(RegWriteQueue& q, int32_t reg, int32_t value) {
  uint32_t k = q.Count.load(std::memory_order_acquire);
  for (;;) {
    if (k >= kRegQueueFull) return;  // full: dropped
    // Nine bits are kept: the low eight are the register, bit 8 selects the port in
    // SndRegWriteNow.
    q.Entry[k] = RegWriteEntry{static_cast<uint16_t>(reg & 0x1FF), static_cast<uint16_t>(value)};
    // On failure k is reloaded and the entry stored again at the new index. This covers a drain
    // that has just set the count back to 1.
    if (q.Count.compare_exchange_weak(k, k + 1, std::memory_order_release,
                                      std::memory_order_acquire))
      return;
  }
}

}  // namespace

void SndApplyGain(int16_t* s, int32_t count, float g) {
  if (g == 1.0f || !s) return;
  if (g > 1.0f) {
    // Gain above 1 can leave the 16-bit range, so it is clipped, symmetrically at 32767 and
    // -32767: 20000 at gain 2 becomes 32767.
    for (int32_t i = 0; i < count; i++) {
      const float v = s[i] * g;
      s[i] = v > 32767.0f ? 32767 : (v < -32767.0f ? -32767 : static_cast<int16_t>(std::lrint(v)));
    }
  } else {
    // With a gain from 0 to 1 the product stays in range, so no clipping is needed.
    for (int32_t i = 0; i < count; i++) s[i] = static_cast<int16_t>(std::lrint(s[i] * g));
  }
}

void SndApplyDacMask(int16_t* s, int32_t count, int32_t bits) {
  // Resolutions of 16 bits and up, and zero or less, mean no reduction.
  if (bits <= 0 || bits >= 16 || !s) return;
  // For 12 bits the low 4 are cleared, mask 0xFFF0: 100 becomes 96 and -1 becomes -16, so values
  // move downward, not toward zero.
  const uint16_t keep = static_cast<uint16_t>(~((1u << (16 - bits)) - 1));
  for (int32_t i = 0; i < count; i++)
    s[i] = static_cast<int16_t>(static_cast<uint16_t>(s[i]) & keep);
}

void SndRunGroup(int group, int16_t* stereo, int32_t frames) {
  if (!SndFilters.Run || !stereo || frames <= 0) return;
  for (int k = 0; k < 3; k++) {
    // Each group owns three consecutive pairs: group 1 covers 3, 4 and 5. They run in that order,
    // in place, and a pair of kind 0 is skipped.
    const int pair = group * 3 + k;
    if (SndPairKind[pair] != 0) SndFilters.Run(pair, stereo, frames);
  }
}

void SndDrainQueues() {
  SndDrainQueue(SndOpmQueue);
  SndDrainQueue(SndOpnQueue);
  // Lowered after the drains: done earlier, a direct write could overtake older ones still queued.
  SndRenderActive.store(0);
}

void SndRegWriteNow(int32_t chip, int32_t reg, int32_t value) {
  const SndSourcePorts& p = SndSources;
  switch (ChipFamily) {
    case kFamilyOpm:
      if (DLLLtype == 6 && p.OpmDrvWrite) p.OpmDrvWrite(chip, reg, value);
      else if (SndOpmCoreEngine() && p.OpmCoreWrite) p.OpmCoreWrite(chip, reg, value);
      break;
    case kFamilyGym:
    case kFamilyS98: {
      auto write = ChipFamily == kFamilyGym ? p.Opn2Write : p.OpnaWrite;
      if (!write) break;
      // Address first, then data on the next port. Register 0x1A4 gives port 2, so 0xA4 goes to
      // port 2 and the value to port 3.
      const int32_t port = 2 * ((reg >> 8) & 1);
      write(chip, port, reg & 0xFF);
      write(chip, port + 1, value);
      break;
    }
    default: break;
  }
}

void SndRegWrite(int32_t chip, int32_t reg, int32_t value) {
  if (!SndRunning) return;
  if (!SndRenderActive.load()) {
    SndRegWriteNow(chip, reg, value);
    return;
  }
  // Counts writes that arrive during a render, including those a full queue then drops.
  SndQueuedWrites.fetch_add(1);
  if (ChipFamily == kFamilyOpm) SndQueuePush(SndOpmQueue, reg, value);
  else if (ChipFamily >= 2 && ChipFamily <= 4) SndQueuePush(SndOpnQueue, reg, value);
}

int32_t SndRenderBlock(int32_t frames) {
  if (!SndRunning) return 1;
  SndFpuScope::ClearExceptions();
  SndFpuScope fpu;
  // 0 tells the caller that this half already holds its full number of blocks and must be fed
  // before more can be rendered.
  if (SndBlocksRendered >= SndBlocksPerBufferCount) return 0;
  SndBlockTiming& E = SndEngineTiming;
  SndBlockTiming& O = SndOutputTiming;
  // Zero or less asks for the rest of the current block, a positive value for a part of it.
  const bool whole = frames <= 0;
  uint32_t n, m;
  if (whole) {
    n = SndTakeBlock(&E);
    m = SndTakeBlock(&O);
  } else {
    uint32_t f = static_cast<uint32_t>(frames);
    if (f > E.BlockLength) f = E.BlockLength;
    if (E.BlockFramesDone >= E.BlockLength) return 1;
    // A part never crosses the block end: with length 735 and 700 done, a request for 100 renders
    // 35.
    n = f < E.BlockLength - E.BlockFramesDone ? f : E.BlockLength - E.BlockFramesDone;
    E.BlockFramesDone += n;
    if (O.BlockFramesDone >= O.BlockLength) {
      m = 0;
    } else {
      m = f < O.BlockLength - O.BlockFramesDone ? f : O.BlockLength - O.BlockFramesDone;
      O.BlockFramesDone += m;
    }
  }
  // Never past the end of a buffer, whatever the block arithmetic gives.
  const int h = SndRenderHalf;
  const uint32_t roomMain = SndRoom(h + kSndBufMain, SndRenderMain) / 2;
  if (n > roomMain) n = roomMain;
  if (SndRenderSideB && m > SndRoom(h + kSndBufSideB, SndRenderSideB))
    m = SndRoom(h + kSndBufSideB, SndRenderSideB);
  if (SndRenderSideA && m > SndRoom(h + kSndBufSideA, SndRenderSideA) / 2)
    m = SndRoom(h + kSndBufSideA, SndRenderSideA) / 2;
  uint32_t nA = n;  // engine frames the voice mixer may write into side A
  if (SndRenderSideA && nA > SndRoom(h + kSndBufSideA, SndRenderSideA) / 2)
    nA = SndRoom(h + kSndBufSideA, SndRenderSideA) / 2;

  if (n != 0) {
    if (RegWritesSuspended || SndPaused) {
      SndSilenceBlock(SndRenderMain, n, SndRenderSideA, SndRenderSideB, m);
    } else {
      SndFirstStage(SndRenderMain, n, SndRenderSideB, m, true);
      SndSecondStage(SndRenderMain, n < nA ? n : nA, SndRenderSideA, SndRenderSideB, m);
    }
  }

  // Counted for silent blocks too, so the write position keeps moving during a pause.
  E.BufferFramesDone += n;
  O.BufferFramesDone += m;
  // Partial calls do not count; the whole call that finishes the block does.
  if (whole) SndBlocksRendered++;
  if (SndBlocksRendered < SndBlocksPerBufferCount) {
    // Rebuilt from the buffer start and the frame total, so clamping cannot make the pointers
    // drift. Main and side A hold two samples per frame, side B one.
    SndRenderMain = SndDoubleBuffer[h + kSndBufMain] + 2 * E.BufferFramesDone;
    if (SndDoubleBuffer[h + kSndBufSideB])
      SndRenderSideB = SndDoubleBuffer[h + kSndBufSideB] + O.BufferFramesDone;
    if (SndDoubleBuffer[h + kSndBufSideA] &&
        ((SndOwnCores() && (PCMtype == 1 || (PCMExmode & 1))) || PCMtype == 2 || PCMtype == 3))
      SndRenderSideA = SndDoubleBuffer[h + kSndBufSideA] + 2 * O.BufferFramesDone;
  }
  return 1;
}

// The result is inverted against SndRenderBlock: 0 means the first call did not find the half
// full, 1 that it did and a feed was tried. The block is retried only when SndFeed returns 1.
int32_t SndPump(int32_t frames) {
  if (SndRenderBlock(frames)) return 0;
  if (SndFeed() == 1) SndRenderBlock(frames);
  return 1;
}

void SndRenderFrames(int32_t frames, int16_t* buffer) {
  if (frames <= 0 || !buffer) return;
  const uint32_t n = static_cast<uint32_t>(frames);
  if (RegWritesSuspended || SndPaused) {
    Zero(buffer, 2 * n);
    return;
  }
  const SndSourcePorts& p = SndSources;
  const int32_t type = SongType;
  if (type == kSongWav) {
    if (p.WaveFileRender) p.WaveFileRender(buffer, frames);
    else Zero(buffer, 2 * n);
  } else if (type == kSongNsf) {
    Zero(buffer, 2 * n);
  } else {
    // There are no side buffers on this path, so the PSG is switched off.
    SndFirstStage(buffer, n, nullptr, 0, false);
  }
  if (SndOpmSongType(type) && ChipFamily == kFamilyOpm && PCMtype == 2 && !SndPcm8Route() &&
      p.VmixRender) {
    int16_t scratch[2 * kVmixScratchFrames];
    for (uint32_t done = 0; done < n;) {
      // The stack scratch holds 256 frames, so longer requests are mixed in pieces: 600 frames run
      // as 256, 256 and 88.
      const uint32_t run = n - done < kVmixScratchFrames ? n - done : kVmixScratchFrames;
      p.VmixRender(scratch, static_cast<int32_t>(SndEngineTiming.Rate), static_cast<int32_t>(run));
      SndSourceFinish(kSlotPcm, scratch, 2 * run);
      SndAddClip(buffer + 2 * done, scratch, 2 * run);
      done += run;
    }
  } else if (type == kSongSpc) {
    if (p.SpcRender) p.SpcRender(buffer, frames);
    else Zero(buffer, 2 * n);
    SndOwnSourceBlock(kSlotSpc, kSndGroupB, buffer, n);
  } else if (type == kSongMod || type == kSongXm) {
    if (p.ModRenderBlock) p.ModRenderBlock(buffer, frames);
    else Zero(buffer, 2 * n);
    SndOwnSourceBlock(kSlotMod, kSndGroupB, buffer, n);
  }
}
