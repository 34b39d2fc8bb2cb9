// Output sample queue, pull callbacks and the stream renderer (see fifo.h).
#include "engine/fifo.h"

#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "output/snd_engine.h"

SampleFifo OutFifo;
OutputDevice OutDevice;
uint8_t FifoLayout;
uint8_t FifoChannel;
bool FifoChannelLast = true;
FifoLockPorts FifoLock;
void (*FifoCloseDevice)();
int (*StreamTickFn)(uint32_t ms);
std::atomic<int32_t> PullInFlight;
uint64_t StreamClock;
int64_t StreamTickOffset;
int64_t StreamRenderOffset;
bool StreamStarted;
bool StreamEnded;

namespace {

constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kDrainRunFrames = 65536;          // 256 KB scratch
constexpr uint32_t kFillIdlePassLimit = 4096;        // stream passes without any render progress
constexpr uint64_t kTicksPerMs = 10000;              // 100 ns units

struct FifoLockScope {
  FifoLockScope() {
    if (FifoLock.Enter) FifoLock.Enter();
  }
  ~FifoLockScope() {
    if (FifoLock.Enter && FifoLock.Leave) FifoLock.Leave();
  }
};

uint32_t LayoutBytes(uint8_t layout) {
  switch (layout) {
    case kFifoLayoutStereo16: return 4;
    case kFifoLayoutChannel16: return 2;
    case kFifoLayoutChannel24: return 3;
    default: return 4;
  }
}

uint32_t WidthBytes(uint32_t width) { return width == 16 ? 2 : (width == 24 ? 3 : 4); }

// One source sample as a signed value of its own width (24-bit samples are packed, low byte first).
int32_t ReadSample(const uint8_t* p, uint32_t width) {
  if (width == 16) return static_cast<int16_t>(p[0] | (p[1] << 8));
  if (width == 24) {
    const uint32_t v = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(v << 8) >> 8;
  }
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

int16_t To16(int32_t s, uint32_t width) {
  return static_cast<int16_t>(width == 16 ? s : (width == 24 ? s >> 8 : s >> 16));
}

void Put16(uint8_t* d, int16_t v) {
  d[0] = static_cast<uint8_t>(v);
  d[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// Engine progress seen by the fill loop: a pass that changes none of these rendered nothing.
struct FillProgress {
  uint32_t Blocks, Frames;
  uint8_t* Ptr;
  bool operator==(const FillProgress&) const = default;
};
FillProgress SnapProgress() {
  return FillProgress{SndBlocksRendered, SndEngineTiming.BufferFramesDone, SndBlockPtr};
}

// Drops frames from the read side; an emptied queue reads on from the write offset.
void Consume(SampleFifo* f, uint32_t frames) {
  f->Fill -= frames;
  f->ReadOffset = (f->ReadOffset + frames * kFrameBytes) % f->Capacity;
  if (f->Fill == 0) f->ReadOffset = f->WriteOffset;
}

void FifoPull(FifoPullRequest* req, uint32_t frames, uint8_t layout) {
  PullInFlight.fetch_add(1);
  {
    FifoLockScope lock;
    uint8_t* out = static_cast<uint8_t*>(req->Data);
    const uint8_t ch = FifoChannel;
    uint32_t done = 0;
    if (out && OutFifo.Buffer) {
      if (layout != kFifoLayoutStereo16) {
        // Both channel pulls must read the same frames: the whole request is queued first.
        while (OutFifo.Fill < frames && FifoFill() != 0) {
        }
        done = OutFifo.Fill < frames ? OutFifo.Fill : frames;
        if (done) out = FifoReadConvert(&OutFifo, out, done, layout, false, ch);
        if (done && FifoChannelLast) Consume(&OutFifo, done);
      } else {
        while (done < frames) {
          if (OutFifo.Fill == 0) {
            if (FifoFill() == 0) break;
            continue;
          }
          const uint32_t n = OutFifo.Fill < frames - done ? OutFifo.Fill : frames - done;
          out = FifoReadConvert(&OutFifo, out, n, layout, done + n == frames, ch);
          done += n;
        }
      }
    }
    // What could not be rendered (engine stopped) is delivered as silence.
    if (out && done < frames) std::memset(out, 0, (frames - done) * LayoutBytes(layout));
    req->BufferLength = frames * kFrameBytes;
    req->Flags = 0;
    req->Loops = 1;
  }
  PullInFlight.fetch_sub(1);
}

// Ring bytes for a threshold: a little room beyond it (slack frames, at least 8), whole frames.
uint64_t RingBytes(uint64_t threshold, uint64_t slack) {
  return ((threshold + (slack > 8 ? slack : 8)) * kFrameBytes + 7) & ~7ull;
}

// Adds d to t; a wrap of the 64-bit time rebases the three times by the smallest of them.
void StreamAdvance(uint64_t& t, uint64_t d, uint64_t& now, uint64_t& a, uint64_t& b) {
  if (UINT64_MAX - t < d) {
    uint64_t m = now < a ? now : a;
    m = m < b ? m : b;
    now -= m;
    a -= m;
    b -= m;
  }
  t += d;
}

}  // namespace

int FifoCreate(uint32_t rate, uint8_t layout) {
  const uint32_t blocks = BufferBlocks < 2 ? 2u : static_cast<uint32_t>(BufferBlocks);
  const uint64_t blockMs = BlockMs > 0 ? static_cast<uint64_t>(BlockMs) : 0;
  const uint32_t block = static_cast<uint32_t>((blockMs * rate * 4 / 1000) / 4) & ~7u;
  uint64_t capacity = uint64_t{blocks} * block;
  uint64_t threshold = uint64_t{blocks - 1} * block / 4;
  // A published block must fit below the threshold as a whole, or the pulls would wait for it
  // forever: the ring is raised to hold the largest block the feed publishes.
  const uint64_t minFrames = SndMaxBlockBytes() / kFrameBytes;
  if (threshold < minFrames) {
    threshold = minFrames;
    const uint64_t need = RingBytes(threshold, block / 4);
    if (capacity < need) capacity = need;
  }
  if (capacity == 0 || threshold == 0 || capacity > UINT32_MAX / 2) return 0;
  std::free(OutFifo.Buffer);
  OutFifo = SampleFifo{};
  OutFifo.Buffer = static_cast<uint8_t*>(std::calloc(1, capacity + 4));
  if (!OutFifo.Buffer) return 0;
  OutFifo.Capacity = static_cast<uint32_t>(capacity);
  OutFifo.Threshold = static_cast<uint32_t>(threshold);
  FifoLayout = layout;
  FifoChannel = 0;
  FifoChannelLast = true;
  OutDevice.DeviceBlocks = DeviceBlocks;
  OutDevice.PullHost = FifoPullHost;
  OutDevice.PullPacked24 = FifoPullPacked24;
  OutDevice.PullInt32 = FifoPullInt32;
  return 1;
}

int FifoReserve(uint32_t frames) {
  FifoLockScope lock;
  if (!OutFifo.Buffer) return 0;
  const uint64_t threshold = uint64_t{frames} + SndMaxBlockBytes() / kFrameBytes;
  if (OutFifo.Threshold >= threshold) return 1;
  const uint64_t capacity = RingBytes(threshold, 8);
  if (capacity > UINT32_MAX / 2) return 0;
  auto* ring = static_cast<uint8_t*>(std::calloc(1, capacity + 4));
  if (!ring) return 0;
  // What is queued moves over in order, to the start of the new ring.
  const uint32_t fill = OutFifo.Fill;
  FifoRead(&OutFifo, ring, fill);
  std::free(OutFifo.Buffer);
  OutFifo.Buffer = ring;
  OutFifo.Capacity = static_cast<uint32_t>(capacity);
  OutFifo.Threshold = static_cast<uint32_t>(threshold);
  OutFifo.Fill = fill;
  OutFifo.ReadOffset = 0;
  OutFifo.WriteOffset = fill * kFrameBytes;
  return 1;
}

uint32_t FifoWrite(SampleFifo* f, const void* data, uint32_t bytes) {
  const uint32_t frames = bytes / kFrameBytes;
  if (!f->Buffer || frames == 0) return 0;
  if (f->Fill >= f->Threshold || frames > f->Threshold - f->Fill) return 0;
  const uint32_t n = frames * kFrameBytes;
  const uint32_t first = f->Capacity - f->WriteOffset < n ? f->Capacity - f->WriteOffset : n;
  std::memcpy(f->Buffer + f->WriteOffset, data, first);
  std::memcpy(f->Buffer, static_cast<const uint8_t*>(data) + first, n - first);
  f->WriteOffset = (f->WriteOffset + n) % f->Capacity;
  f->Fill += frames;
  return n;
}

uint8_t* FifoConvert(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t srcStep,
                     uint32_t dstStep, uint32_t srcWidth, uint8_t layout, uint8_t channel) {
  const uint32_t wb = WidthBytes(srcWidth);
  for (uint32_t i = 0; i < count; i++, src += srcStep, dst += dstStep) {
    if (layout == kFifoLayoutStereo16) {
      Put16(dst, To16(ReadSample(src, srcWidth), srcWidth));
      Put16(dst + 2, To16(ReadSample(src + wb, srcWidth), srcWidth));
      continue;
    }
    const int32_t s = ReadSample(src + channel * wb, srcWidth);
    if (layout == kFifoLayoutChannel16) {
      Put16(dst, To16(s, srcWidth));
    } else if (layout == kFifoLayoutChannel32) {
      const uint32_t v = srcWidth == 16 ? static_cast<uint32_t>(s) << 16
                         : srcWidth == 24 ? static_cast<uint32_t>(s) << 8
                                          : static_cast<uint32_t>(s);
      dst[0] = static_cast<uint8_t>(v);
      dst[1] = static_cast<uint8_t>(v >> 8);
      dst[2] = static_cast<uint8_t>(v >> 16);
      dst[3] = static_cast<uint8_t>(v >> 24);
    } else {
      const uint32_t u = static_cast<uint32_t>(s);
      if (srcWidth == 16) {
        dst[0] = 0;
        dst[1] = static_cast<uint8_t>(u);
        dst[2] = static_cast<uint8_t>(u >> 8);
      } else if (srcWidth == 24) {
        dst[0] = static_cast<uint8_t>(u);
        dst[1] = static_cast<uint8_t>(u >> 8);
        dst[2] = static_cast<uint8_t>(u >> 16);
      } else {
        dst[0] = static_cast<uint8_t>(u >> 8);
        dst[1] = static_cast<uint8_t>(u >> 16);
        dst[2] = static_cast<uint8_t>(u >> 24);
      }
    }
  }
  return dst;
}

uint8_t* FifoReadConvert(SampleFifo* f, uint8_t* dst, uint32_t frames, uint8_t layout, bool last,
                         uint8_t channel) {
  if (!f->Buffer || frames == 0 || f->Fill < frames) return dst;
  const uint32_t outStep = LayoutBytes(layout);
  const uint32_t firstFrames =
      (f->Capacity - f->ReadOffset) / kFrameBytes < frames ? (f->Capacity - f->ReadOffset) / kFrameBytes
                                                           : frames;
  dst = FifoConvert(dst, f->Buffer + f->ReadOffset, firstFrames, kFrameBytes, outStep, 16, layout,
                    channel);
  dst = FifoConvert(dst, f->Buffer, frames - firstFrames, kFrameBytes, outStep, 16, layout, channel);
  const bool consume = layout == kFifoLayoutStereo16 || (last && channel == 1);
  if (consume) Consume(f, frames);
  return dst;
}

uint32_t FifoRead(SampleFifo* f, void* dst, uint32_t frames) {
  if (!f->Buffer || frames == 0 || f->Fill < frames) return 0;
  const uint32_t n = frames * kFrameBytes;
  const uint32_t first = f->Capacity - f->ReadOffset < n ? f->Capacity - f->ReadOffset : n;
  std::memcpy(dst, f->Buffer + f->ReadOffset, first);
  std::memcpy(static_cast<uint8_t*>(dst) + first, f->Buffer, n - first);
  Consume(f, frames);
  return frames;
}

uint32_t FifoFill() {
  if (!OutFifo.Buffer) return 0;
  uint32_t idle = 0;
  while (SndBlockBytes == 0) {
    // A stopped engine publishes nothing: the pull must not wait for it.
    if (!SndRunning || idle >= kFillIdlePassLimit) return 0;
    const FillProgress before = SnapProgress();
    PlayStreamRender(0, 0);
    idle = SnapProgress() == before ? idle + 1 : 0;
  }
  const uint32_t pending = SndBlockBytes & ~(kFrameBytes - 1);
  uint32_t offer = pending;
  // Safety net: a block that can never fit below the threshold is queued in pieces.
  if (pending / kFrameBytes > OutFifo.Threshold) {
    const uint32_t room = OutFifo.Fill < OutFifo.Threshold ? OutFifo.Threshold - OutFifo.Fill : 0;
    offer = room * kFrameBytes < pending ? room * kFrameBytes : pending;
  }
  const uint32_t queued = offer ? FifoWrite(&OutFifo, SndBlockPtr, offer) : 0;
  if (queued) {
    SndBlockPtr = SndBlockPtr + queued;
    SndBlockBytes = SndBlockBytes - queued;
  }
  return queued;
}

void FifoPullHost(FifoPullRequest* req, uint32_t frames) { FifoPull(req, frames, FifoLayout); }
void FifoPullPacked24(FifoPullRequest* req, uint32_t frames) {
  FifoPull(req, frames, kFifoLayoutChannel24);
}
void FifoPullInt32(FifoPullRequest* req, uint32_t frames) {
  FifoPull(req, frames, kFifoLayoutChannel32);
}

void FifoPullIdle(FifoPullRequest* req, uint32_t) {
  req->BufferLength = 0;
  req->Flags = 0;
  req->Loops = 0;
  SndBlockBytes = 0;
}

void FifoFree() {
  // The device closes first, outside the lock: its feeder thread may be waiting for the lock in a
  // pull, and the device must not be waited for while holding it. The queue is freed after.
  if (void (*close)() = FifoCloseDevice) {
    FifoCloseDevice = nullptr;
    close();
  }
  OutDevice.PullHost = FifoPullIdle;
  OutDevice.DeviceBlocks = 0;
  FifoLockScope lock;
  std::free(OutFifo.Buffer);
  OutFifo.Buffer = nullptr;
  OutFifo.ReadOffset = OutFifo.WriteOffset = OutFifo.Fill = 0;
}

void FifoClear() {
  FifoLockScope lock;
  if (!OutFifo.Buffer) return;
  OutFifo.ReadOffset = OutFifo.WriteOffset = OutFifo.Fill = 0;
}

void FifoDrain() {
  SndBlockBytes = 0;
  SndQueuedWrites.store(0);
  if (!OutFifo.Buffer) return;
  void* scratch = std::malloc(kDrainRunFrames * kFrameBytes);
  if (scratch) {
    while (OutFifo.Fill > 0) {
      const uint32_t n = OutFifo.Fill < kDrainRunFrames ? OutFifo.Fill : kDrainRunFrames;
      FifoRead(&OutFifo, scratch, n);
    }
    std::free(scratch);
  }
  OutFifo.Fill = 0;
  OutFifo.ReadOffset = OutFifo.WriteOffset;
}

void PlayStreamRender(int stopWhenFull, int useClock) {
  const bool file = FileOutput != 0;
  // A song written to a file ends with its last tick: nothing rendered after it reaches the file.
  if (file && StreamEnded) return;
  RenderPassCounter.fetch_add(1);
  RenderCounter.fetch_add(1);
  const bool wasActive = PlayActive;
  uint32_t nowMs = useClock ? Sys.TickCountMs() : 0;
  if (!(file && !useClock)) StreamClock = uint64_t{nowMs} * kTicksPerMs;
  const uint32_t k = SndBlocksPerBuffer();
  if (StreamStarted) {
    InRender = true;
    SndFeed();
    InRender = false;
  } else {
    StreamClock = uint64_t{nowMs} * kTicksPerMs;
    StreamTickOffset = StreamRenderOffset = 0;
    StreamStarted = true;
  }
  uint64_t now = StreamClock;
  uint64_t nextTick = now + static_cast<uint64_t>(StreamTickOffset);
  uint64_t nextRender = now + static_cast<uint64_t>(StreamRenderOffset);
  const uint64_t step = uint64_t{RenderMs > 0 ? static_cast<uint32_t>(RenderMs) : 1u} * kTicksPerMs;
  uint32_t period = SongWork ? SongWork->TickPeriod : 0;
  const uint32_t timeStep = TimerStepMs > 0 ? static_cast<uint32_t>(TimerStepMs) : 0;
  const bool clockTicks = useClock && !file && PCMtype == 0;
  uint32_t count = 0;
  bool ended = false;
  for (;;) {
    if (!ChipTimerMode) {
      while (now >= nextTick && period != 0) {
        const int goOn =
            StreamTickFn ? StreamTickFn(clockTicks ? nowMs : static_cast<uint32_t>(now / kTicksPerMs)) : 1;
        StreamAdvance(nextTick, period, now, nextRender, nextTick);
        if (SongWork && SongWork->TickPeriod != 0) period = SongWork->TickPeriod;
        // The song's end (the tick says so, took the pump's playback flag away or, for an engine
        // kept running at the end, left the end flag set; a start or a stop in progress is no
        // end): a file gets what was rendered up to this tick, and no more.
        const bool over = !goOn || (wasActive && !PlayActive) ||
                          (KeepRunningAtEnd && SongWork && SongWork->EndFlag);
        if (file && over && !PlayStarting && !PlayStopping) {
          ended = true;
          break;
        }
      }
    }
    if (ended) break;
    bool stop = false;
    while (now >= nextRender) {
      InRender = true;
      const int32_t full = SndPump(0);
      InRender = false;
      StreamAdvance(nextRender, step, now, nextTick, nextRender);
      count++;
      if (count >= k || (full && stopWhenFull)) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    if (clockTicks) {
      Sys.YieldAlertable();
      nowMs += timeStep;
    }
    now += uint64_t{timeStep} * kTicksPerMs;
    if (period == 0 || timeStep == 0) break;
  }
  StreamClock = now;
  StreamTickOffset = static_cast<int64_t>(nextTick - now);
  StreamRenderOffset = static_cast<int64_t>(nextRender - now);
  if (ended) {
    // The buffer rendered so far is fed as it is: the feed takes the frames done, whole or not.
    StreamEnded = true;
    InRender = true;
    SndFeed();
    InRender = false;
  }
}

int PlayStreamPump() {
  if (!PlayActive || DLLInttype != 2) return 0;
  const bool device = SndSettingsLive.OutWaveOut || SndSettingsLive.OutAsio;
  if (!FileOutput && !device) return 0;
  if (FileOutput) {
    if (StreamEnded) return 0;  // the file is complete: the main loop sleeps again
    PlayStreamRender(0, 0);
    return 1;
  }
  int did = 0;
  if (PullInFlight.fetch_add(1) + 1 == 1) {
    FifoLockScope lock;
    did = FifoFill() != 0;
  }
  PullInFlight.fetch_sub(1);
  return did;
}
