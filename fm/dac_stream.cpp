// YM2612 DAC stream (see dac_stream.h).
#include "fm/dac_stream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "korvel/fpu.h"

// Buffers 8-bit values in a circular FIFO, converts them in batches and adds the result to a
// caller's stereo buffer. A render drains the whole FIFO through the resampler, which writes mono
// into the left ring; pre-emphasis and pan then turn that into both channels. The mixer consumes
// the rings from RingRead and starts a render itself when it catches up with RingWrite.
// DacStreamInit has to succeed first: until then the other calls find no stream and do nothing.
DacStream* DacStreams;
int32_t DacStreamCount;

namespace {

constexpr int32_t kFifoMax = 1 << 20;        // values per frame at most (a clock beyond any chip)
constexpr int32_t kRingMax = 1 << 22;        // samples per ring at most
constexpr int32_t kRingSlack = 16;
constexpr int32_t kPreEmphasisNum = 1024, kPreEmphasisDen = 992;
constexpr int32_t kMilli = 1000;
constexpr double kTwoPi = 6.283185307179586;

void* MutexCreate() { return new (std::nothrow) std::mutex; }
void MutexDestroy(void* m) { delete static_cast<std::mutex*>(m); }
void MutexEnter(void* m) { static_cast<std::mutex*>(m)->lock(); }
void MutexLeave(void* m) { static_cast<std::mutex*>(m)->unlock(); }

// Null before DacStreamInit or for an index out of range; the public calls turn that into a no-op
// or a 0 result.
DacStream* StreamAt(int32_t stream) {
  return DacStreams && stream >= 0 && stream < DacStreamCount ? &DacStreams[stream] : nullptr;
}

// Holds the stream's lock for a scope. It goes through the stream's own LockPorts, so a lock is
// released by the table that made it even if DacLockPorts is replaced later. The default
// std::mutex is not recursive, so code inside a Guard must not call a function that takes the same
// lock.
struct Guard {
  DacStream* S;
  explicit Guard(DacStream* s) : S(s) { S->LockPorts->Enter(S->Lock); }
  ~Guard() { S->LockPorts->Leave(S->Lock); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

int32_t Clamp32(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : static_cast<int32_t>(v));
}

// The buffer has FifoSize + 1 entries, hence the wrap by that amount: with FifoSize 8, write 1 and
// read 7 give -6 + 9 = 3 values. One entry stays unused, so that equal indices can only mean
// empty.
int32_t FifoCount(const DacStream* s) {
  const int32_t n = s->FifoWrite - s->FifoRead;
  return n >= 0 ? n : n + s->FifoSize + 1;
}

void FifoAppend(DacStream* s, int32_t v) {
  if (FifoCount(s) >= s->FifoSize) return;  // full: the values already there are kept
  s->Fifo[s->FifoWrite] = v;  // a filler value may be 256
  s->FifoWrite = s->FifoWrite == s->FifoSize ? 0 : s->FifoWrite + 1;
}

int32_t Unplayed(const DacStream* s) {
  const int32_t m = s->RingWrite - s->RingRead;
  return m >= 0 ? m : m + s->RingLength;
}

void ClearIndices(DacStream* s) {
  s->FifoWrite = s->FifoRead = 0;
  s->RingRead = s->RingWrite = 0;
  s->RateRemainder = 0;
  s->Produced = 0;
}

// New rates with the history kept: the step and the one-pole terms follow the new ratio.
void Retune(Resampler* r, int32_t inRate, int32_t outRate) {
  r->InRate = inRate;
  r->OutRate = outRate;
  // The cast avoids an integer division: 8000 into 44100 gives about 0.181 instead of 0.
  r->Step = static_cast<float>(static_cast<double>(inRate) / outRate);
  double w = r->Cutoff * static_cast<double>(inRate) * kTwoPi / outRate;
  r->Decay = static_cast<float>(std::exp(-w / outRate));
  if (w > 1.5) w = 1.5;
  r->W = static_cast<float>(w);
}

int16_t Sat16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

// Also takes a half-made stream: the set comes zeroed from calloc, so buffers never allocated are
// null and a missing lock is skipped.
void FreeStream(DacStream* s) {
  std::free(s->Left);
  std::free(s->Right);
  std::free(s->Fifo);
  if (s->Lock) s->LockPorts->Destroy(s->Lock);
  s->Left = s->Right = nullptr;
  s->Fifo = nullptr;
  s->Lock = nullptr;
}

bool MakeStream(DacStream* s, int32_t frameRate, int32_t outRate, int32_t clock, int32_t kind,
                float gain) {
  s->FrameRate = frameRate;
  s->OutputRate = outRate;
  // Rates in mHz need the output rate scaled by 1000, in 64 bits. 44100 Hz at 60000 mHz gives
  // 44,130,000 / 60000 = 735 samples.
  s->SamplesPerFrame =
      Clamp32((int64_t{outRate} * kMilli + frameRate / 2) / frameRate, 1, kRingMax);
  const int64_t perSecond = clock > 0 ? clock / kDacClockDivider : 0;
  // Sized for the most values the chip takes in a frame: a 7,200,000 Hz clock allows 50,000 a
  // second, so 833 per frame at 60 Hz, plus 8 makes 841.
  s->FifoSize = Clamp32((perSecond * kMilli + frameRate / 2) / frameRate + kDacFifoSlack, 1, kFifoMax);
  s->RingLength = Clamp32(int64_t{outRate} * kMilli / (frameRate / 4), 1, kRingMax);
  s->RingEntries = 4 * s->SamplesPerFrame + s->RingLength + kRingSlack;
  s->Pan = kDacPanBoth;
  s->HoldValue = kDacHoldStart;
  s->FillerCount = kDacFirstFiller;
  s->LockPorts = &DacLockPorts;
  s->Lock = DacLockPorts.Create();
  s->Left = static_cast<int16_t*>(std::calloc(static_cast<size_t>(s->RingEntries), sizeof(int16_t)));
  s->Right = static_cast<int16_t*>(std::calloc(static_cast<size_t>(s->RingEntries), sizeof(int16_t)));
  s->Fifo = static_cast<int32_t*>(std::calloc(static_cast<size_t>(s->FifoSize) + 1, sizeof(int32_t)));
  if (!s->Lock || !s->Left || !s->Right || !s->Fifo) return false;
  ResampSetup(kind, &s->Conv, s->Left, 1, 1, kDacPoints, gain, 0);
  s->Enabled = 1;
  return true;
}

// Step 1 of the conversion: an empty FIFO gets the filler values, each one step of the hold
// value's decay towards the centre.
void Fill(DacStream* s) {
  int32_t n = s->FillerCount > 0 ? s->FillerCount : 1;
  for (int32_t i = 0; i < n; i++) {
    // The start value 0x4000 gives 128 + 128 = 256, then 255 as the hold value falls to 16256. A
    // positive hold value below 128 shifts to 0 and yields the centre.
    FifoAppend(s, (s->HoldValue >> 7) + kDacCentre);
    s->HoldValue -= s->HoldValue >> 7;
  }
}

// The caller must hold the stream's lock. Returns the samples made, 0 for a disabled stream.
int32_t RenderLocked(DacStream* s) {
  if (!s->Enabled || !s->Conv.Push) return 0;
  Fpu24ZeroScope fpu;
  int32_t n = FifoCount(s);
  // Ends after one pass, because the FIFO has room for at least one value and Fill asks for at
  // least one.
  while (n == 0) {
    Fill(s);
    n = FifoCount(s);
  }
  // The next empty frame gets as many fillers as this one had values, which keeps the batch rate
  // steady.
  s->FillerCount = n;
  // Batch rate: the frame's values over one frame, the thousandths carried to the next frame.
  const int64_t acc = s->RateRemainder + int64_t{n} * s->FrameRate;
  // 133 values at 59940 mHz make 7,972,020: a rate of 7972 Hz, with 20 carried over.
  int32_t rate = Clamp32(acc / kMilli, 1, INT32_MAX / 4);
  s->RateRemainder = static_cast<int32_t>(acc % kMilli);
  // Backlog: samples still unplayed raise the rate so that this frame makes fewer.
  const int32_t m = Unplayed(s);
  // At 8000 Hz and 60 frames a second, 147 samples left of the last 735 add a fifth of 133.3
  // values, giving 8026 Hz. Produced above 0 also guards the division.
  if (s->Produced > 0 && m > 0) {
    const float perFrame = static_cast<float>(rate) / static_cast<float>(s->FrameRate / kMilli);
    const float corr = perFrame * (static_cast<float>(m) / static_cast<float>(s->Produced));
    rate = Clamp32(int64_t{rate} + static_cast<int32_t>(corr), 1, INT32_MAX / 4);
  }
  s->Produced = 0;
  Resampler* r = &s->Conv;
  const bool copy = rate == s->OutputRate;
  if (!copy) Retune(r, rate, s->OutputRate);
  int16_t* const start = s->Left + s->RingWrite;
  r->Out.I16 = start;
  // One render wraps the ring at most once: the surplus stays shorter than the ring.
  const int32_t end = 2 * s->RingLength - 1;
  r->OutEnd.I16 = s->Left + (end < s->RingEntries ? end : s->RingEntries);
  int32_t last = kDacCentre;
  for (; n > 0; n--) {
    last = s->Fifo[s->FifoRead];
    const float v = static_cast<float>(kDacSampleScale * (last - kDacCentre));
    if (copy) r->Store(r, v);
    else ResampPush(r, v);
    s->FifoRead = s->FifoRead == s->FifoSize ? 0 : s->FifoRead + 1;
  }
  // Scaled so that the next Fill starts at the last value: 200 gives 9216, and 9216 >> 7 is 72
  // above the centre.
  s->HoldValue = (last - kDacCentre) * 128;
  // Pre-emphasis and pan into the two rings.
  const int32_t made = static_cast<int32_t>(r->Out.I16 - start);
  for (int32_t i = s->RingWrite; i < s->RingWrite + made; i++) {
    const int32_t x = s->Left[i];
    // A step from 0 to 992 comes out as 992 + 1024 = 2016. PrevInput keeps the unfiltered sample,
    // so panning a side off does not disturb the filter.
    const int16_t t = Sat16(x + ((x - s->PrevInput) * kPreEmphasisNum) / kPreEmphasisDen);
    s->PrevInput = x;
    s->Left[i] = (s->Pan & kDacPanLeft) ? t : 0;
    s->Right[i] = (s->Pan & kDacPanRight) ? t : 0;
  }
  s->RingWrite += made;
  s->Produced += made;
  // Brings RingWrite back below RingLength, which the equality test for an empty ring and the wrap
  // of RingRead rely on.
  if (s->RingWrite >= s->RingLength) {  // the surplus moves to the ring's start
    const int32_t surplus = s->RingWrite - s->RingLength;
    std::memmove(s->Left, s->Left + s->RingLength, sizeof(int16_t) * static_cast<size_t>(surplus));
    std::memmove(s->Right, s->Right + s->RingLength, sizeof(int16_t) * static_cast<size_t>(surplus));
    s->RingWrite = surplus;
    r->Out.I16 = s->Left + surplus;
  }
  return made;
}

}  // namespace

DacLockPortTable DacLockPorts = {MutexCreate, MutexDestroy, MutexEnter, MutexLeave};

int DacStreamInit(int32_t count, int32_t frameRateMhz, int32_t outputRate, int32_t dacClock, int32_t,
                  int32_t kind, float gain) {
  if (DacStreams && count == DacStreamCount) return 0;
  int32_t rate = outputRate;
  // Must be read before DacStreamFreeAll releases the old streams.
  if (rate <= 0 && DacStreams) rate = DacStreams[0].OutputRate;
  DacStreamFreeAll();
  if (count <= 0 || rate <= 0) return -1;
  // Below 1 Hz the whole frames per second would be 0 and divide the backlog correction.
  const int32_t frameRate = frameRateMhz >= kMilli ? frameRateMhz : kDacDefaultFrameRate;
  DacStream* set = static_cast<DacStream*>(std::calloc(static_cast<size_t>(count), sizeof(DacStream)));
  if (!set) return -1;
  for (int32_t i = 0; i < count; i++) {
    if (MakeStream(&set[i], frameRate, rate, dacClock, kind, gain)) continue;
    // Stream i is included because it may hold some of its buffers. The old set is already gone,
    // so a failure leaves no streams.
    for (int32_t k = 0; k <= i; k++) FreeStream(&set[k]);
    std::free(set);
    return -1;
  }
  DacStreams = set;
  DacStreamCount = count;
  return 0;
}

void DacStreamEnable(int32_t stream, bool on) {
  DacStream* s = StreamAt(stream);
  if (!s) return;
  Guard g(s);
  // Only the change from off to on drops the backlog; enabling a running stream leaves its queued
  // values and samples alone.
  if (on && !s->Enabled) {
    ClearIndices(s);
    ResampReset(&s->Conv, s->Left);
  }
  s->Enabled = on ? 1 : 0;
}

// Silences and empties the stream, and leaves it disabled: pushes are ignored until
// DacStreamEnable turns it on again.
void DacStreamStop(int32_t stream) {
  DacStream* s = StreamAt(stream);
  if (!s) return;
  Guard g(s);
  s->Enabled = 0;
  std::memset(s->Fifo, 0, sizeof(int32_t) * (static_cast<size_t>(s->FifoSize) + 1));
  std::memset(s->Left, 0, sizeof(int16_t) * static_cast<size_t>(s->RingEntries));
  std::memset(s->Right, 0, sizeof(int16_t) * static_cast<size_t>(s->RingEntries));
  ClearIndices(s);
  ResampReset(&s->Conv, s->Left);
}

void DacStreamFreeAll() {
  if (!DacStreams) return;
  for (int32_t i = 0; i < DacStreamCount; i++) {
    DacStream* s = &DacStreams[i];
    {
      // The inner scope makes the Guard leave the lock before FreeStream destroys it.
      Guard g(s);
      s->Enabled = 0;
    }
    FreeStream(s);
  }
  std::free(DacStreams);
  DacStreams = nullptr;
  DacStreamCount = 0;
}

void DacStreamPush(int32_t stream, int32_t value) {
  DacStream* s = StreamAt(stream);
  if (!s) return;
  Guard g(s);
  if (s->Enabled) FifoAppend(s, value & 0xFF);
}

void DacStreamSetPan(int32_t stream, int32_t pan) {
  DacStream* s = StreamAt(stream);
  if (!s) return;
  Guard g(s);
  // Takes effect at the next render; samples already in the rings keep the pan they were converted
  // with.
  s->Pan = pan & 3;
}

int32_t DacStreamRender(int32_t stream) {
  DacStream* s = StreamAt(stream);
  if (!s) return 0;
  Guard g(s);
  return RenderLocked(s);
}

int DacStreamMix(int32_t stream, int16_t* out, int32_t frames) {
  DacStream* s = StreamAt(stream);
  if (!s || !out) return 0;
  // Remembered to notice, after the unlocked render, that the set was freed or replaced; s must
  // not be touched then.
  DacStream* const set = DacStreams;
  s->LockPorts->Enter(s->Lock);
  if (!s->Enabled) {
    s->LockPorts->Leave(s->Lock);
    return 0;
  }
  for (int32_t i = 0; i < frames; i++) {
    if (s->RingRead == s->RingWrite) {
      // The lock is let go while the stream renders (the render takes it itself).
      s->LockPorts->Leave(s->Lock);
      const int32_t made = DacStreamRender(stream);
      if (DacStreams != set || stream >= DacStreamCount) return -1;
      s->LockPorts->Enter(s->Lock);
      // Nothing to play, for instance because the stream was disabled meanwhile: the rest of out
      // stays as it was and the result is still 1.
      if (made == 0 || s->RingRead == s->RingWrite) break;
    }
    const int32_t k = s->RingRead;
    out[2 * i] = Sat16(out[2 * i] + s->Left[k]);
    out[2 * i + 1] = Sat16(out[2 * i + 1] + s->Right[k]);
    s->Left[k] = s->Right[k] = 0;
    s->RingRead = k + 1 == s->RingLength ? 0 : k + 1;
  }
  s->LockPorts->Leave(s->Lock);
  return 1;
}
