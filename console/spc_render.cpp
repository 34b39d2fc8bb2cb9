// S-DSP voice render: per voice and output sample the pitch step (with pitch modulation by the
// voice below), the direct-GAIN ramp, the envelope state machine of the ADSR and GAIN modes, the
// four-point Gaussian interpolation of the BRR samples or the shared noise generator, and the
// click-free tail of an ended voice. It writes one envelope-scaled sample per voice and sample
// into the voice buffers; the mixers take it from there. It allocates nothing and takes no lock.
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/spc.h"

namespace {

constexpr uint8_t kEndx = 0x7C, kNon = 0x3D;
constexpr int32_t kGaussAdvanceAt = kSpcBlockSamples - 2;  // b[pos + 2] must lie in the block
constexpr int32_t kNoiseAdvanceAt = kSpcBlockSamples - 3;
constexpr int32_t kLevelFull = 0x7F000000;
constexpr int32_t kTailTaps = 19;

enum class Next { Sample, Idle, Stop };

inline int32_t Clamp16(int32_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }

void RestKernel(SpcVoice& s) {
  for (double& x : s.Fir) x = kSpcFirRest;
}

void EnterSustain(int32_t v, SpcVoice& s) {
  s.State = kEnvSustain;
  s.Flags &= ~6u;
  if (Spc.DspRegs[kEndx] >> v & 1) s.Flags |= kVoiceEndedAtSustain;
  SpcSetEnvRate(v, s.SustainRate, -1, 0);
  if (((s.SustainLevel * s.SustainRate) & ~7) <= 5120) s.Flags |= kVoiceShortSustain;
}

// Exponential steps: one per whole 0x10000 of the counter.
inline void ExpSteps(SpcVoice& s) {
  while (s.EnvCounter > 0xFFFF) {
    s.Level -= (s.Level + 255) >> 8;
    s.EnvCounter -= 0x10000;
  }
}

void ToDirect(int32_t v, SpcVoice& s, int32_t envx) {
  s.Envx = envx;
  s.Level = envx << 24;
  s.State = s.EnvKind = kEnvDirect;
  SpcSetEnvRate(v, -1, 0, s.EnvTarget);
}

// Adds whole steps to a linear envelope; true once it passed the top (held at 127).
bool LinearUp(SpcVoice& s, int32_t n) {
  s.EnvCounter &= 0xFFFF;
  s.Envx += n;
  if (s.Envx > 125) {
    s.Envx = 127;
    s.Level = kLevelFull;
    return true;
  }
  s.Level = s.Envx << 24;
  return false;
}

// The envelope acts on the steps that are due (counter at 0x10000 or more).
Next Envelope(int32_t v, SpcVoice& s) {
  const int32_t n = s.EnvCounter >> 16;
  switch (s.State) {
    case kEnvSilent:
      s.Level = s.Envx = 0;
      // The held sample fades toward 0 from either side (a plain >> 8 would hold small positive
      // values for ever).
      s.Cur -= s.Cur > 0 ? (s.Cur + 255) >> 8 : s.Cur >> 8;
      return Next::Idle;
    case kEnvAttack:
      if (LinearUp(s, n)) {
        if (s.SustainLevel == 8) {
          EnterSustain(v, s);
        } else {
          s.State = kEnvDecay;
          SpcSetEnvRate(v, s.DecayRate, -1, s.SustainLevel * 127 >> 3);
        }
      }
      return Next::Sample;
    case kEnvDecay:
      ExpSteps(s);
      s.Envx = s.Level >> 24;
      if (s.Envx >= 8 || s.EnvKind == kEnvDirect) {
        if (s.Envx <= s.EnvTarget) {
          if (s.Envx < 1) return Next::Stop;
          s.Flags |= kVoiceSustainFromDecay;
          EnterSustain(v, s);
        }
        return Next::Sample;
      }
      return Next::Idle;
    case kEnvSustain:
      ExpSteps(s);
      s.Envx = s.Level >> 24;
      if (s.Envx < 8 && s.EnvKind != kEnvDirect && (s.Flags & kVoiceShortSustain)) return Next::Idle;
      return s.Envx <= 0 ? Next::Stop : Next::Sample;
    case kEnvRelease:
      s.EnvRate = 0x10000;
      s.ReleaseCount -= SpcRates.ReleaseDec;
      if (s.ReleaseCount < 0) s.ReleaseCount = 0;
      s.Level = (s.ReleaseLevel >> 16) * s.ReleaseCount;
      // From 1 the counter wraps below 0, so the next step is due two samples on.
      s.EnvCounter = static_cast<int32_t>(1u - 0x10000u);
      s.Envx = s.Level >> 24;
      if (s.Envx < 8 && s.EnvKind != kEnvDirect && (s.Flags & kVoiceShortSustain)) return Next::Idle;
      return s.Level <= 0 ? Next::Stop : Next::Sample;
    case kEnvDirect:
      s.EnvCounter &= 0xFFFF;
      SpcSetEnvRate(v, -1, 0, s.EnvTarget);
      return Next::Sample;
    case kEnvLinearUp:
      if (LinearUp(s, n)) ToDirect(v, s, 127);
      return Next::Sample;
    case kEnvBentUp:
      if (s.Envx < 95) {
        if (LinearUp(s, n)) ToDirect(v, s, 127);
        return Next::Sample;
      }
      while (s.EnvCounter > 0xFFFF) {
        s.EnvCounter -= 0x10000;
        s.Level = (s.Level >> 24) >= 127 ? kLevelFull : s.Level + 0x7F0000;
      }
      s.Envx = s.Level >> 24;
      if (s.Envx > 125) ToDirect(v, s, 127);
      return Next::Sample;
    case kEnvLinearDown:
      s.EnvCounter &= 0xFFFF;
      s.Envx -= n;
      if (s.Envx < 1)
        ToDirect(v, s, 0);
      else
        s.Level = s.Envx << 24;
      return Next::Sample;
    case kEnvExpDown:
      ExpSteps(s);
      s.Envx = s.Level >> 24;
      if (s.Level < 1) ToDirect(v, s, 0);
      return Next::Sample;
    default:
      return Next::Sample;
  }
}

// The voice ends: its held sample starts the tail.
void Stop(int32_t v, SpcVoice& s) {
  SpcVoiceEnd(v);
  s.Level = s.Envx = 0;
  s.State = s.EnvKind = kEnvSilent;
  s.Cur -= (s.Cur + 255) >> 8;
  if (s.Cur == 0) {
    RestKernel(s);
    s.TailCount = 0;
    s.ReleaseLevel = 0;
    s.Flags &= ~kVoiceTail;
  } else {
    s.Flags |= kVoiceTail;
  }
}

// No new source sample: the held sample, scaled by the level the voice ended at.
int32_t Idle(SpcVoice& s) {
  s.EnvCounter = 1;
  s.EnvRate = 0x10000;
  if (s.Cur == 0) {
    if (s.Flags & kVoiceTail) {
      std::memset(s.Smooth, 0, sizeof s.Smooth);
      RestKernel(s);
      s.Flags &= ~kVoiceTail;
    }
    return 0;
  }
  s.TailCount = kTailTaps;
  s.Kernel(&s, &s.Cur);
  return (s.ReleaseLevel >> 24) * s.Cur;
}

void FirstBlock(int32_t v, SpcVoice& s) {
  std::memset(s.Smooth, 0, sizeof s.Smooth);
  SpcDecodeBrrBlock(v);
  s.Flags &= ~kVoiceLooped;
  s.FirstBlock = 0;
  int16_t* b = s.Block + kSpcHistory;
  s.Cur = b[0];
  s.Pos = s.EffStep >> 16;
  if (s.Pos < 1) s.Pos = 1;
  if (s.Pos > kSpcBlockSamples - 1) s.Pos = kSpcBlockSamples - 1;
  std::memset(s.Block, 0, sizeof(int16_t) * kSpcHistory);
  s.Next = b[s.Pos];
  s.InterpInc = (s.EffStep < 0x10000 && !s.Noise)
                    ? static_cast<int32_t>(static_cast<int64_t>(s.Next - s.Cur) * s.EffStep)
                    : 0;
}

// The Gaussian interpolation at b (the sample at the position) for the fraction's bits 8-15:
// the weights of +2, +1, 0 and -1 sum to about 32768.
inline int32_t Interpolate(const int16_t* b, int32_t frac) {
  const int16_t* g = SpcGauss + 4 * (frac >> 8);
#if defined(__SSE2__)
  // b[-1..2] reversed against the table's +2, +1, 0, -1; pairs multiplied and added.
  const __m128i samples = _mm_shufflelo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b - 1)), 0x1B);
  const __m128i pairs = _mm_madd_epi16(samples, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)));
  const int32_t sum = _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 1)));
#else
  const int32_t sum = g[3] * b[-1] + g[2] * b[0] + g[1] * b[1] + g[0] * b[2];
#endif
  return Clamp16(sum >> 15);
}

// One Gaussian-interpolated sample; false when the voice ended at its block walk.
inline bool Gaussian(int32_t v, SpcVoice& s, int32_t step) {
  const int64_t f = static_cast<int64_t>(s.Frac) + step;
  s.Pos += static_cast<int32_t>(f >> 16);
  s.Frac = static_cast<int32_t>(f & 0xFFFF);
  if (s.Pos >= kGaussAdvanceAt && !SpcNextBlock(v, kGaussAdvanceAt)) return false;
  s.Smooth[0] = s.Cur = Interpolate(s.Block + kSpcHistory + s.Pos, s.Frac);
  s.InterpInc = 0;
  if (s.Kernel != SpcNullHook) s.Kernel(&s, &s.Cur);
  return true;
}

// One noise sample: the block walk goes on at the noise rate and every whole step advances the
// shared generator.
inline bool Noise(int32_t v, SpcVoice& s, int32_t step) {
  const int64_t f = static_cast<int64_t>(s.Frac) + step;
  const int32_t whole = static_cast<int32_t>(f >> 16);
  s.Frac = static_cast<int32_t>(f & 0xFFFF);
  if (s.Pitch != 0) {
    s.Pos += whole;
    if (s.Pos >= kNoiseAdvanceAt && !SpcNextBlock(v, kNoiseAdvanceAt)) return false;
  }
  if (whole > 0) {
    uint32_t x = Spc.Dsp.Lfsr;
    for (int32_t k = 0; k < whole; ++k) {
      x <<= 1;
      if (x & 0x80000000u) x ^= 0x146501u;
    }
    Spc.Dsp.Lfsr = x;
    const int32_t low = static_cast<int16_t>(x & 0xFFFF);
    s.Cur = Spc.Dsp.SourceMute[s.Source & 0xFF] ? 0 : (low >> 1) - (low >> 3);
  }
  return true;
}

inline int32_t Scaled(const SpcVoice& s) {
  if (s.GainCount) return static_cast<int32_t>((static_cast<int64_t>(s.Level) * s.Cur) >> 24);
  return s.Envx * s.Cur;
}

// The step bent by the previous voice's output m.
inline int32_t Modulated(int32_t step, int32_t m, float k) {
  const int64_t r = std::lrintf(static_cast<float>(m >> 8) * k);
  int64_t factor = ((r + 0x8000) >> 1) + 1;
  if (factor < 0) factor = 0;
  const int64_t bent = (factor * static_cast<uint32_t>(step)) >> 14;
  return bent > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(bent);
}

// One output sample of a voice, every path.
inline void OneSample(int32_t v, SpcVoice& s, int32_t i, int32_t* __restrict out, int32_t* __restrict mod,
                      bool modulated, bool modulates, float k) {
  const int32_t step = modulated ? Modulated(s.EffStep, mod[i], k) : s.EffStep;
  if (s.GainCount) {
    s.Level += s.GainInc;
    if (--s.GainCount == 0) s.Envx = s.Level >> 24;
  }
  s.EnvCounter = static_cast<int32_t>(static_cast<uint32_t>(s.EnvCounter) + static_cast<uint32_t>(s.EnvRate));
  Next next = s.EnvCounter >= 0x10000 ? Envelope(v, s) : Next::Sample;
  if (next == Next::Sample && s.Pos != kSpcPosFinished && s.State != kEnvSilent) {
    if (!(s.Noise ? Noise(v, s, step) : Gaussian(v, s, step))) next = Next::Stop;
  } else if (next == Next::Sample) {
    next = Next::Idle;
  }
  if (next == Next::Stop) {
    Stop(v, s);
    next = Next::Idle;
  }
  const int32_t scaled = Scaled(s);
  if (modulates) mod[i] = scaled;
  out[i] = next == Next::Idle ? Idle(s) : scaled;
}

// The common case in a tight loop: a Gaussian voice without a GAIN ramp, for as long
// as no envelope step falls due. mod is read when the voice is modulated and written when it
// modulates the next. Returns the first sample it did not render.
// The memory-shift kernels inline (K11, K16, K18, K19: the whole memory moves one place, then M0
// and the sample from the old M0); any other kernel through its routine.
enum class Kern { None, Call, K11, K16, K18, K19 };

// In a run the memory is kept as M0 and a ring of the M0s before it (M1-M5, D1, D2 are the seven
// earlier M0s), written back once at its end.
struct ShiftMemory {
  int32_t M0;
  int32_t Ring[8];  // M0 after sample n at Ring[n & 7]
  int32_t Count;    // samples so far
  int32_t Old[8];
  void Load(const int32_t* m) {
    std::memcpy(Old, m, sizeof Old);
    M0 = m[0];
    Count = 0;
  }
  void Store(int32_t* m) const {
    // Slot k holds the M0 of k samples back: a ring entry, or the memory before the run shifted.
    for (int32_t k = 0; k < 8; ++k) m[k] = k < Count ? Ring[(Count - 1 - k) & 7] : Old[k - Count];
  }
};

template <Kern K>
inline void RunKernel(SpcVoice& s, SpcKernelFn fn, ShiftMemory& mem, int32_t* x) {
  if constexpr (K == Kern::Call) {
    fn(&s, x);
  } else if constexpr (K != Kern::None) {
    const int32_t m0 = mem.M0, in = *x;
    if constexpr (K == Kern::K11) {
      mem.M0 = (m0 + 3 * in) / 4;
      *x = (m0 + in) / 2;
    } else {
      mem.M0 = in;
      if constexpr (K == Kern::K18) *x = (m0 + in) / 2;
      if constexpr (K == Kern::K19) *x = (m0 + 2 * in) / 3;
    }
    mem.Ring[mem.Count++ & 7] = mem.M0;
  }
}

template <bool Modulated_, bool Modulates, Kern K>
int32_t GaussianRun(int32_t v, SpcVoice& s, int32_t i, int32_t count, int32_t* __restrict out,
                    int32_t* __restrict mod, float k) {
  // Samples before the envelope counter reaches 0x10000 (the sample that reaches it is not ours).
  const int64_t rate = s.EnvRate;
  int32_t end = count;
  if (rate > 0) {
    const int64_t due = (0x10000 - static_cast<int64_t>(s.EnvCounter) + rate - 1) / rate;  // >= 1
    if (due - 1 < end - i) end = i + static_cast<int32_t>(due - 1);
  }
  if (end <= i) return i;
  const int32_t baseStep = s.EffStep;
  const int32_t envx = s.Envx;
  const SpcKernelFn kernel = s.Kernel;
  constexpr bool kShift = K != Kern::None && K != Kern::Call;
  ShiftMemory mem;
  if constexpr (kShift) mem.Load(s.KernelMem);
  int32_t pos = s.Pos, cur = s.Cur, p = s.Smooth[0];
  int64_t frac = s.Frac;
  const int32_t first = i;
  for (; i < end; ++i) {
    frac += Modulated_ ? Modulated(baseStep, mod[i], k) : baseStep;
    pos += static_cast<int32_t>(frac >> 16);
    frac &= 0xFFFF;
    if (pos >= kGaussAdvanceAt) {
      s.Pos = pos;
      if (!SpcNextBlock(v, kGaussAdvanceAt)) {
        s.Cur = cur;
        s.Smooth[0] = p;
        if constexpr (kShift) mem.Store(s.KernelMem);
        s.Frac = static_cast<int32_t>(frac);
        s.EnvCounter = static_cast<int32_t>(s.EnvCounter + rate * (i + 1 - first));
        Stop(v, s);
        if (Modulates) mod[i] = Scaled(s);
        out[i] = Idle(s);
        return i + 1;
      }
      pos = s.Pos;
    }
    cur = p = Interpolate(s.Block + kSpcHistory + pos, static_cast<int32_t>(frac));
    RunKernel<K>(s, kernel, mem, &cur);
    out[i] = envx * cur;
    if (Modulates) mod[i] = out[i];
  }
  s.Pos = pos;
  s.Frac = static_cast<int32_t>(frac);
  s.EnvCounter = static_cast<int32_t>(s.EnvCounter + rate * (i - first));
  if constexpr (kShift) mem.Store(s.KernelMem);
  s.Smooth[0] = p;
  s.Cur = cur;
  s.InterpInc = 0;
  return i;
}

// Samples of a run before the envelope counter reaches 0x10000 from i: the run's end.
inline int32_t EnvelopeEnd(const SpcVoice& s, int32_t i, int32_t count) {
  const int64_t rate = s.EnvRate;
  if (rate <= 0) return count;
  const int64_t due = (0x10000 - static_cast<int64_t>(s.EnvCounter) + rate - 1) / rate;
  return due - 1 < count - i ? i + static_cast<int32_t>(due - 1) : count;
}

// The noise path in a tight loop (no GAIN ramp, no envelope step due), as the Gaussian one.
template <bool Modulates>
int32_t NoiseRun(int32_t v, SpcVoice& s, int32_t i, int32_t count, int32_t* __restrict out,
                 int32_t* __restrict mod) {
  const int32_t end = EnvelopeEnd(s, i, count);
  if (end <= i) return i;
  const int32_t first = i;
  const int32_t step = s.EffStep, envx = s.Envx;
  const bool walk = s.Pitch != 0;
  const bool mute = Spc.Dsp.SourceMute[s.Source & 0xFF] != 0;
  uint32_t x = Spc.Dsp.Lfsr;
  int32_t pos = s.Pos, cur = s.Cur;
  int64_t frac = s.Frac;
  for (; i < end; ++i) {
    frac += step;
    const int32_t whole = static_cast<int32_t>(frac >> 16);
    frac &= 0xFFFF;
    if (walk) {
      pos += whole;
      if (pos >= kNoiseAdvanceAt) {
        s.Pos = pos;
        if (!SpcNextBlock(v, kNoiseAdvanceAt)) {
          Spc.Dsp.Lfsr = x;
          s.Cur = cur;
          s.Frac = static_cast<int32_t>(frac);
          s.EnvCounter = static_cast<int32_t>(s.EnvCounter + int64_t{s.EnvRate} * (i + 1 - first));
          Stop(v, s);
          if (Modulates) mod[i] = Scaled(s);
          out[i] = Idle(s);
          return i + 1;
        }
        pos = s.Pos;
      }
    }
    if (whole > 0) {
      for (int32_t k = 0; k < whole; ++k) {
        x <<= 1;
        if (x & 0x80000000u) x ^= 0x146501u;
      }
      const int32_t low = static_cast<int16_t>(x & 0xFFFF);
      cur = mute ? 0 : (low >> 1) - (low >> 3);
    }
    out[i] = envx * cur;
    if (Modulates) mod[i] = out[i];
  }
  Spc.Dsp.Lfsr = x;
  s.Pos = pos;
  s.Frac = static_cast<int32_t>(frac);
  s.Cur = cur;
  s.EnvCounter = static_cast<int32_t>(s.EnvCounter + int64_t{s.EnvRate} * (i - first));
  return i;
}

using RunFn = int32_t (*)(int32_t, SpcVoice&, int32_t, int32_t, int32_t*, int32_t*, float);

template <Kern K>
RunFn PickRunOf(bool modulated, bool modulates) {
  return modulated ? (modulates ? GaussianRun<true, true, K> : GaussianRun<true, false, K>)
                   : (modulates ? GaussianRun<false, true, K> : GaussianRun<false, false, K>);
}

RunFn PickRun(SpcKernelFn kernel, bool modulated, bool modulates) {
  if (kernel == SpcNullHook) return PickRunOf<Kern::None>(modulated, modulates);
  if (kernel == SpcKernels[11]) return PickRunOf<Kern::K11>(modulated, modulates);
  if (kernel == SpcKernels[16]) return PickRunOf<Kern::K16>(modulated, modulates);
  if (kernel == SpcKernels[18]) return PickRunOf<Kern::K18>(modulated, modulates);
  if (kernel == SpcKernels[19]) return PickRunOf<Kern::K19>(modulated, modulates);
  return PickRunOf<Kern::Call>(modulated, modulates);
}

void RenderVoice(int32_t v, int32_t count, int32_t start, int32_t pmod) {
  SpcVoice& s = Spc.Dsp.Voice[v];
  int32_t* __restrict out = SpcVoiceOut(v) + start;
  int32_t* __restrict mod = SpcPitchModSource() + start;
  if (s.FirstBlock) FirstBlock(v, s);
  const bool modulated = pmod >> v & 1;
  const bool modulates = pmod >> (v + 1) & 1;
  if (!(Spc.Dsp.VoiceMask >> v & 1)) {
    std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(count));
    if (modulates) std::memset(mod, 0, sizeof(int32_t) * static_cast<size_t>(count));
    return;
  }
  if (s.State == kEnvSilent && s.Cur == 0 && !(s.Flags & kVoiceTail) && !s.GainCount) {
    // At rest: what the idle path would give on every sample.
    s.Level = s.Envx = 0;
    s.EnvCounter = 1;
    s.EnvRate = 0x10000;
    std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(count));
    if (modulates) std::memset(mod, 0, sizeof(int32_t) * static_cast<size_t>(count));
    return;
  }
  const float k = SpcRates.PitchModK;
  int32_t i = 0;
  while (i < count) {
    if (!s.GainCount && s.State != kEnvSilent && s.Pos != kSpcPosFinished) {
      if (!s.Noise)
        i = PickRun(s.Kernel, modulated, modulates)(v, s, i, count, out, mod, k);
      else
        i = modulates ? NoiseRun<true>(v, s, i, count, out, mod) : NoiseRun<false>(v, s, i, count, out, mod);
    }
    if (i < count) OneSample(v, s, i++, out, mod, modulated, modulates, k);
  }
}
}  // namespace

void SpcRenderVoices(int32_t count, int32_t start) {
  if (!SpcVoiceOut(0) || start < 0 || count <= 0) return;
  if (start + count > SpcRates.VoiceCap) count = SpcRates.VoiceCap - start;
  if (count <= 0) return;
  SpcDspState& d = Spc.Dsp;
  const int32_t pmod = d.PitchMod & ~Spc.DspRegs[kNon];
  for (int32_t v = 0; v < kSpcVoices; ++v) RenderVoice(v, count, start, pmod);
  for (int32_t v = 0; v < kSpcVoices; ++v) Spc.DspRegs[v << 4 | 8] = SpcReadEnvxRegister(v);
  if (d.EchoCountdown > 0 && --d.EchoCountdown == 0) SpcApplyEchoEnable(d.EchoPending);
  if (SpcWatchVoiceEndFn) SpcWatchVoiceEndFn();
}

int SpcSetEnvMode(int32_t v, int32_t kind) {
  if (v < 0 || v >= kSpcVoices) return 0;
  SpcVoice& s = Spc.Dsp.Voice[v];
  const int32_t now = s.EnvKind;
  bool ok = false;
  if (kind == 1) {
    ok = now == 0 || now == 1;
  } else if (kind == kEnvRelease) {
    ok = now != 0;
  } else if (kind >= kEnvDirect && kind <= kEnvExpDown) {
    ok = now != kEnvRelease;
    if (ok && s.State != kEnvSilent) s.State = kind;
  }
  if (ok) s.EnvKind = kind;
  return ok ? 1 : 0;
}

void SpcSetAdsr(int32_t v, int32_t attack, int32_t decay, int32_t sustainRate, int32_t sustainLevel,
                int32_t fifth) {
  if (v < 0 || v >= kSpcVoices) return;
  SpcVoice& s = Spc.Dsp.Voice[v];
  s.AttackRate = attack;
  s.DecayRate = decay;
  s.SustainRate = sustainRate;
  s.SustainLevel = (sustainLevel & 7) + 1;
  s.AdsrFifth = fifth;
  switch (s.State) {
    case kEnvAttack: SpcSetEnvRate(v, attack, 1, 127); break;
    case kEnvDecay: SpcSetEnvRate(v, decay, -1, s.SustainLevel * 127 >> 3); break;
    case kEnvSustain: SpcSetEnvRate(v, sustainRate, -1, 0); break;
    default: break;
  }
}

void SpcSetGainDirect(int32_t v, int32_t level) {
  if (v < 0 || v >= kSpcVoices) return;
  SpcVoice& s = Spc.Dsp.Voice[v];
  if (s.State == kEnvSilent || s.State == kEnvRelease) return;
  s.Envx = s.Level >> 24;
  s.GainInc = static_cast<int32_t>(static_cast<uint32_t>(level - s.Envx) << 17);
  s.GainCount = 128;
}
