// S-DSP sound set-up, buffers and the sample pull: the rates and constants of the mixers, the
// voice, pitch-modulation and echo buffers, the echo length, the output gain, and the pre-render
// ring with the sound lock through which register changes (on the thread that runs the SPC700)
// and pulls (on the thread that renders) keep in time. In the tick-driven mode every CPU step
// adds to a debt of owed frames that the next register access renders ahead into the ring; in
// the step-driven mode the mixer itself runs the processor and the pull renders directly.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "console/spc.h"

SpcSoundRates SpcRates;

namespace {

SpcStepCallback StepCallback;
std::vector<int32_t> VoiceBuf;  // kSpcVoices * VoiceCap
std::vector<int32_t> ModBuf;    // M / 10
std::vector<int32_t> EchoBuf;   // M * 15667.2 / native + 2
bool Buffers;

// The sound lock: recursive, so that the step callback's register writes inside a pull pass.
std::recursive_mutex Lock;
std::atomic<int32_t> Entries;

struct Ring {
  std::vector<int16_t> Data;  // stereo frames
  int32_t Capacity, Read, Write, Held;
  int32_t Setting;            // the pre-render setting
  int32_t FullMarks;          // counts down from 50 after a full ring
  int32_t Pulls;
};
Ring Pre;

void ZeroPrefix(std::vector<int32_t>& buf, size_t entries) {
  if (entries > buf.size()) entries = buf.size();
  if (entries) std::memset(buf.data(), 0, entries * sizeof(int32_t));
}

int32_t Divisor(float gain) {
  int32_t g = static_cast<int32_t>(gain * 65536.0f);
  if (g == 0) g = 1;
  const int32_t d = static_cast<int32_t>(INT32_MIN / static_cast<int64_t>(g));
  return d == 0 ? 1 : d;
}

// k frames rendered into the ring at the write pointer, in two pieces around its end.
void RingRender(int32_t k) {
  while (k > 0) {
    int32_t n = Pre.Capacity - Pre.Write;
    if (n > k) n = k;
    SpcMix(Pre.Data.data() + 2 * Pre.Write, n);
    Pre.Write = (Pre.Write + n) % Pre.Capacity;
    Pre.Held += n;
    k -= n;
  }
}

}  // namespace

SpcSoundLockGuard::SpcSoundLockGuard() { Lock.lock(); }
SpcSoundLockGuard::~SpcSoundLockGuard() { Lock.unlock(); }

void SpcSoundInit(int32_t mixRate, int32_t hostRate, int32_t dspClock, int32_t preRender) {
  SpcSoundLockGuard guard;
  ++Entries;
  SpcSoundRates& r = SpcRates;
  r.Native = (dspClock > 0 ? dspClock : kSpcDspClock) / 64;
  r.Mix = mixRate > 0 ? mixRate : 0;
  r.Host = hostRate > 0 ? hostRate : 44100;
  r.Double = r.Mix == 2 * r.Host;
  r.Out = r.Double ? r.Mix / 2 : r.Mix;
  Pre.Setting = preRender > 0 ? preRender : 0;
  r.PitchModK = r.Mix == 0 ? 1.0f
                : r.Mix >= r.Native ? static_cast<float>(static_cast<double>(r.Mix) / r.Native)
                                    : static_cast<float>(static_cast<double>(r.Native) / r.Mix);
  Spc.Dsp.Debt = 0;
  Pre.FullMarks = 0;
  if (r.Double) {
    SpcPickKernelFn = SpcPickKernelDouble;
  } else if (r.Mix == r.Native) {
    SpcPickKernelFn = SpcPickKernelNative;
  } else {
    SpcPickKernelFn = SpcPickKernel;
  }
  const int64_t perRelease = static_cast<int64_t>(r.Mix / 2.0 * 65536.0 / r.Native);
  r.ReleaseDec = perRelease > 0
                     ? static_cast<int32_t>(static_cast<double>(static_cast<int64_t>(4294967296.0 / perRelease)) *
                                            0.003835091083413231)
                     : 0;
  r.VoiceCap = r.Mix / 20;
  r.FirDelay = r.Out > 0 ? r.Native * 9 / r.Out : 0;
  if (r.FirDelay > kSpcEchoDelayMax) r.FirDelay = kSpcEchoDelayMax;
  r.DebtInc = r.Native > 0 ? static_cast<int32_t>(static_cast<double>(r.Out) / r.Native * 8388608.0) : 0;
  r.StepInc = r.Out > 0 ? static_cast<int32_t>(2.0 * r.Native / r.Out * 16777216.0) : 0;
  if (r.Mix == r.Native) r.StepInc *= 2;
  r.Divisor[0] = r.Divisor[1] = Divisor(1.0f);
  SpcBuildGaussTable();
  SpcDesignFilters();
  SpcSoundReset(1);
  SpcSetOutputMute(1);
  --Entries;
}

void SpcSetLongRuns(bool on) { SpcRates.LongRuns = on ? 1 : 0; }

void SpcAllocBuffers() {
  SpcSoundLockGuard guard;
  const SpcSoundRates& r = SpcRates;
  VoiceBuf.assign(static_cast<size_t>(kSpcVoices) * static_cast<size_t>(r.VoiceCap > 0 ? r.VoiceCap : 1), 0);
  ModBuf.assign(static_cast<size_t>(r.Mix / 10 > 0 ? r.Mix / 10 : 1), 0);
  EchoBuf.assign(static_cast<size_t>(r.Mix * 15667.2 / r.Native) + 2, 0);
  SpcMixAlloc(r.Mix / 20);
  Pre.Capacity = static_cast<int32_t>(static_cast<int64_t>(Pre.Setting) * r.Mix / 250);
  Pre.Data.assign(2 * static_cast<size_t>(Pre.Capacity > 0 ? Pre.Capacity : 1), 0);
  Pre.Read = Pre.Write = Pre.Held = 0;
  Buffers = true;
}

void SpcFreeBuffers() {
  SpcSoundLockGuard guard;
  for (std::vector<int32_t>* b : {&VoiceBuf, &ModBuf, &EchoBuf}) b->clear(), b->shrink_to_fit();
  SpcMixAlloc(0);
  Pre.Data.clear();
  Pre.Capacity = Pre.Read = Pre.Write = Pre.Held = 0;
  Buffers = false;
}

void SpcClearBuffers() {
  SpcSoundLockGuard guard;
  for (std::vector<int32_t>* b : {&VoiceBuf, &ModBuf, &EchoBuf}) ZeroPrefix(*b, b->size());
  SpcMixClear();
  Pre.Read = Pre.Write = Pre.Held = 0;
}

bool SpcBuffersExist() { return Buffers; }
// The lock is a static object of this unit: it lives as long as the program.
void SpcDeleteSoundLock() {}

int32_t* SpcVoiceOut(int32_t v) {
  if (!Buffers || v < 0 || v >= kSpcVoices) return nullptr;
  return VoiceBuf.data() + static_cast<size_t>(v) * static_cast<size_t>(SpcRates.VoiceCap);
}

int32_t* SpcPitchModSource() { return Buffers ? ModBuf.data() : nullptr; }
int32_t* SpcEchoBuffer() { return Buffers ? EchoBuf.data() : nullptr; }
int32_t SpcEchoBufferSize() { return static_cast<int32_t>(EchoBuf.size()); }

void SpcClearEchoRegion() {
  const int32_t frames = Spc.Dsp.EchoSize / 4 > 1 ? Spc.Dsp.EchoSize / 4 : 1;
  ZeroPrefix(EchoBuf, 2 * static_cast<size_t>(frames));
}

void SpcClearEchoStart() {
  const int32_t b = static_cast<int32_t>(std::lrintf(static_cast<float>(2.0 * SpcRates.Out * 1.0021))) & 0x7FFFFF;
  const int64_t bytes = static_cast<int64_t>(b) * 7680 / (SpcRates.Native > 0 ? SpcRates.Native : kSpcDspRate);
  ZeroPrefix(EchoBuf, static_cast<size_t>(bytes / 4));
}

void SpcSetEchoLength(int32_t edl) {
  edl &= 15;
  const double f = edl == 3 ? 1.001953125 : edl == 6 ? 1.0001627604166665 : edl == 7 ? 1.0013950892857144 : 1.0;
  const uint32_t b = static_cast<uint32_t>(std::lrintf(static_cast<float>(2.0 * SpcRates.Out * f)));
  const uint32_t native = static_cast<uint32_t>(SpcRates.Native > 0 ? SpcRates.Native : kSpcDspRate);
  uint32_t n = b * static_cast<uint32_t>(edl) * 512u / native;
  if (n < 1) n = 1;
  SpcDspState& d = Spc.Dsp;
  d.EchoSize = static_cast<int32_t>(2 * n);
  d.EchoPos %= d.EchoSize;
  SpcApplyEchoEnable(Spc.DspRegs[0x4D]);
}

void SpcSetOutputGain(float left, float right) {
  SpcRates.Divisor[0] = Divisor(left);
  SpcRates.Divisor[1] = Divisor(right);
}

void SpcSetStepCallback(SpcStepCallback callback) { StepCallback = callback; }
SpcStepCallback SpcGetStepCallback() { return StepCallback; }

int32_t SpcRingHeld() { return Pre.Held; }
int32_t SpcRingCapacity() { return Pre.Capacity; }
int32_t SpcRingFullMarks() { return Pre.FullMarks; }
bool SpcRingTakeFullMark() {
  if (Pre.FullMarks <= 0) return false;
  --Pre.FullMarks;
  return true;
}

void SpcRenderAhead() {
  int64_t& debt = Spc.Dsp.Debt;
  int64_t k = debt >> 24;
  if (k <= 0) return;
  debt &= 0xFFFFFF;
  const int32_t room = Pre.Capacity - Pre.Held;
  if (k > room) k = room;
  if (room <= 0) {
    Pre.FullMarks = 50;
    return;
  }
  RingRender(static_cast<int32_t>(k));
}

void SpcSyncRender() {
  if (StepCallback) {
    SpcMixCatchUp();
    return;
  }
  if (SpcMixOpts.NoRenderAhead || StepCallback || (Spc.Dsp.Debt >> 24) == 0 || !Buffers) return;
  SpcSoundLockGuard guard;
  if (++Entries == 1) SpcRenderAhead();
  --Entries;
}

void SpcPullSamples(int16_t* buffer, int32_t count, int32_t offset) {
  if (count <= 0) return;
  int16_t* out = buffer + offset;
  SpcSoundLockGuard guard;
  const int32_t frames = count / 2;
  if (++Entries != 1 || !Buffers) {
    // A pull from inside a pull (or before the buffers): rendered directly, with the lock held.
    if (Buffers)
      SpcMix(out, frames);
    else
      std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(count));
    --Entries;
    return;
  }
  int32_t c = frames < Pre.Held ? frames : Pre.Held;
  for (int32_t left = c; left > 0;) {
    int32_t n = Pre.Capacity - Pre.Read;
    if (n > left) n = left;
    std::memcpy(out, Pre.Data.data() + 2 * Pre.Read, sizeof(int16_t) * 2 * static_cast<size_t>(n));
    out += 2 * n;
    Pre.Read = (Pre.Read + n) % Pre.Capacity;
    Pre.Held -= n;
    left -= n;
  }
  if (Pre.Held == 0) Pre.Read = Pre.Write = 0;
  const int32_t rest = frames - c;
  if (rest > 0) {
    SpcMix(out, rest);
    if (StepCallback) {
      Spc.Dsp.Debt = 0;
    } else {
      Spc.Dsp.Debt = rest > Pre.Capacity ? 0 : -(static_cast<int64_t>(rest) << 24);
    }
  }
  if (count & 1) buffer[offset + count - 1] = 0;
  ++Pre.Pulls;
  --Entries;
}
