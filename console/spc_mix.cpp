// S-DSP mixers and echo: the eight rendered voices become 16-bit stereo output through their
// volumes, the echo (FIR over the echo buffer, delay and feedback) and the main and echo volumes.
// Three mixers by the rate relation: double rate (mixing rate twice the host rate), native
// (32 kHz) and resampling (any other). The step callback runs the SPC700 between frames, so that
// processor and voices advance together. Every request is served in pieces that fit the buffers.
#include <cmath>
#include <cstring>
#include <vector>

#include "console/spc.h"

SpcMixOptions SpcMixOpts = {0, 0, 0, 1};

namespace {

struct MixState {
  std::vector<int32_t> Main, Echo;  // stereo frames of one piece
  int32_t Prev[kSpcVoices][2];      // the resampling mixer's two previous voice samples
  int32_t LastOut[kSpcVoices][2];   // the last contributions, for the click tails
  double Enh[2][2][2];              // the enhancer's section states, per channel
  double OutPrev[2];                // the output filter's previous input
  uint32_t StepAcc;                 // CPU-step accumulator, 24-bit fraction
};
MixState Mix;

inline int16_t Clip16(int64_t x) { return static_cast<int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x)); }
inline int32_t Sat32(int64_t x) {
  return static_cast<int32_t>(x < INT32_MIN ? INT32_MIN : (x > INT32_MAX ? INT32_MAX : x));
}

// The CPU steps owed for one increment; false when no callback may run (none, or held).
bool CpuSteps() {
  const SpcStepCallback cb = SpcGetStepCallback();
  if (!cb || SpcGetCpuHold()) return false;
  Mix.StepAcc += static_cast<uint32_t>(SpcRates.StepInc);
  for (uint32_t n = Mix.StepAcc >> 24; n > 0; --n) cb();
  Mix.StepAcc &= 0xFFFFFF;
  return true;
}

// One ramp step toward the target (accumulator in value * 128).
inline void RampStep(SpcRamp& r) {
  if (r.Acc != r.Target) {
    r.Acc += r.Inc;
    if ((r.Inc > 0 && r.Acc > r.Target) || (r.Inc < 0 && r.Acc < r.Target) || r.Inc == 0) r.Acc = r.Target;
  }
  r.Cur = r.Acc >> 7;
}

inline void VolumeStep(SpcVoice& s) {
  for (int32_t c = 0; c < 2; ++c) {
    if (s.Vol[c] == s.VolTarget[c]) continue;
    s.Vol[c] += s.VolInc[c];
    if ((s.VolInc[c] >= 0 && s.Vol[c] > s.VolTarget[c]) || (s.VolInc[c] <= 0 && s.Vol[c] < s.VolTarget[c]))
      s.Vol[c] = s.VolTarget[c];
  }
}

// The echo send level moves over 16 frames toward 0 or 128; the voice's echo contribution.
inline int64_t EchoSend(SpcVoice& s, int64_t contribution) {
  if (s.EchoStep != 0) {
    const int32_t target = s.EchoStep > 0 ? 128 : 0;
    int32_t d = s.EchoStep / 16;
    if (d == 0) d = s.EchoStep > 0 ? 1 : -1;
    s.EchoLevel += d;
    if ((d > 0 && s.EchoLevel >= target) || (d < 0 && s.EchoLevel <= target)) s.EchoLevel = target, s.EchoStep = 0;
  }
  if (s.EchoLevel == 0) return 0;
  const int64_t c = s.Noise ? contribution - contribution / 4 : contribution;
  return s.EchoLevel == 128 ? c : c * s.EchoLevel / 128;
}

// The click tail of one side: decays by (v + 127) >> 7 a frame; a contribution that stops as the
// volume drops below 128 is taken over by it.
inline int64_t Tail(int32_t v, SpcVoice& s, int32_t c, int64_t contribution) {
  int32_t& t = s.ClickTail[c];
  if (s.Vol[c] > -128 && s.Vol[c] < 128 && t == 0) t = Mix.LastOut[v][c];
  Mix.LastOut[v][c] = static_cast<int32_t>(contribution);
  if (t == 0) return contribution;
  t -= t > 0 ? (t + 127) >> 7 : -((-t + 127) >> 7);
  return contribution + t;
}

// The voice sample through its per-pitch FIR (low pitches, or any while settling) or through the
// matched delay of order / 2. The delay line is a ring of order + 1 entries.
inline int32_t VoiceFir(SpcVoice& s, int32_t g) {
  const SpcFilterBank& f = SpcFilters;
  const int32_t taps = f.Order + 1;
  int32_t pos = s.FirPos - 1;
  if (pos < 0) pos = taps - 1;
  s.FirPos = pos;
  s.Fir[pos] = g;
  int32_t middle = pos + f.Order / 2;
  if (middle >= taps) middle -= taps;
  if (s.State == kEnvSilent) {
    if (s.TailCount == 0) return static_cast<int32_t>(std::lrint(s.Fir[middle]));
    --s.TailCount;
  }
  const int32_t index = (s.Pitch >> 3) >> 4;
  const int32_t threshold = s.Settle ? 256 : s.FirThreshold;
  if (index >= threshold || index >= kSpcFirBank) return static_cast<int32_t>(std::lrint(s.Fir[middle]));
  const double* h = f.Bank[index];
  double y = 0;
  for (int32_t t = 0, at = pos; t < taps; ++t, at = at + 1 < taps ? at + 1 : 0) y += h[t] * s.Fir[at];
  return static_cast<int32_t>(std::lrint(y));
}

// Frames [f0, f1) of a voice with steady volumes and echo send (Send 0 none, 1 full, 2 the level
// given), the two samples before each frame read from g itself: a loop the compiler vectorises.
template <bool Average2, int Send>
void SteadyFrames(const int32_t* __restrict g, int32_t* __restrict main, int32_t* __restrict echo, int32_t f0,
                  int32_t f1, int32_t vl, int32_t vr, int32_t level) {
  for (int32_t f = f0; f < f1; ++f) {
    const int32_t x = g[f];
    const int32_t o = (Average2 ? (g[f - 2] + 2 * x + g[f - 1]) / 4 : (x + g[f - 1]) / 2) >> 7;
    const int32_t left = vl * o / 64, right = vr * o / 64;
    main[2 * f] += left;
    main[2 * f + 1] += right;
    if constexpr (Send == 1) {
      echo[2 * f] += left;
      echo[2 * f + 1] += right;
    } else if constexpr (Send == 2) {
      echo[2 * f] += left * level / 128;  // |left| < 2^23, level <= 128
      echo[2 * f + 1] += right * level / 128;
    }
  }
}

// Adds voice v's contributions of frames [from, from + n) from its samples g (stride apart). A
// contribution is at most 16384 * 32512 / 64 * 4 (a noise voice), so eight of them and their
// tails sum well inside 32 bits.
template <bool Native>
void AddVoice(int32_t v, const int32_t* g, int32_t stride, int32_t from, int32_t n) {
  SpcVoice& s = Spc.Dsp.Voice[v];
  int32_t* __restrict main = Mix.Main.data() + 2 * from;
  int32_t* __restrict echo = Mix.Echo.data() + 2 * from;
  int32_t* p = Mix.Prev[v];
  const bool average2 = s.EffStep > 0xFFFF;
  if (!Native && stride == 1 && !s.Noise && s.Vol[0] == s.VolTarget[0] && s.Vol[1] == s.VolTarget[1] && s.EchoStep == 0) {
    // Steady volumes and echo send: the same sums in a tight loop.
    const int32_t vl = s.Vol[0], vr = s.Vol[1];
    const bool send = s.EchoLevel != 0;
    const int32_t level = s.EchoLevel;
    const int32_t p0 = p[0], p1 = p[1];
    const int32_t head = n < 2 ? n : 2;
    for (int32_t f = 0; f < head; ++f) {
      const int32_t x = g[f], x1 = f == 0 ? p0 : g[0], x2 = f == 0 ? p1 : p0;
      const int32_t o = (average2 ? (x2 + 2 * x + x1) / 4 : (x + x1) / 2) >> 7;
      const int32_t left = vl * o / 64, right = vr * o / 64;
      main[2 * f] += left;
      main[2 * f + 1] += right;
      if (send) {
        echo[2 * f] += static_cast<int32_t>(int64_t{left} * level / 128);
        echo[2 * f + 1] += static_cast<int32_t>(int64_t{right} * level / 128);
      }
    }
    const int32_t mode = (average2 ? 3 : 0) + (!send ? 0 : level == 128 ? 1 : 2);
    switch (mode) {
      case 0: SteadyFrames<false, 0>(g, main, echo, head, n, vl, vr, level); break;
      case 1: SteadyFrames<false, 1>(g, main, echo, head, n, vl, vr, level); break;
      case 2: SteadyFrames<false, 2>(g, main, echo, head, n, vl, vr, level); break;
      case 3: SteadyFrames<true, 0>(g, main, echo, head, n, vl, vr, level); break;
      case 4: SteadyFrames<true, 1>(g, main, echo, head, n, vl, vr, level); break;
      default: SteadyFrames<true, 2>(g, main, echo, head, n, vl, vr, level); break;
    }
    if (n >= 2) {
      p[0] = g[n - 1], p[1] = g[n - 2];
    } else if (n == 1) {
      p[1] = p0, p[0] = g[0];
    }
    return;
  }
  for (int32_t f = 0; f < n; ++f) {
    const int32_t x = g[f * stride];
    int32_t left, right;
    if (Native) {
      const int32_t o = VoiceFir(s, x) >> 7;
      const int32_t k = s.Noise ? 4 : 1;
      left = static_cast<int32_t>(Tail(v, s, 0, s.Vol[0] * o * k / 64));
      right = static_cast<int32_t>(Tail(v, s, 1, s.Vol[1] * o * k / 64));
    } else if (s.Noise) {
      left = s.Vol[0] * (x >> 7) * 4 / 64;
      right = s.Vol[1] * (x >> 7) * 4 / 64;
    } else {
      const int32_t o = average2 ? (p[1] + 2 * x + p[0]) / 4 : (x + p[0]) / 2;
      p[1] = p[0], p[0] = x;
      left = s.Vol[0] * (o >> 7) / 64;
      right = s.Vol[1] * (o >> 7) / 64;
    }
    if (s.Vol[0] != s.VolTarget[0] || s.Vol[1] != s.VolTarget[1]) VolumeStep(s);
    main[2 * f] += left;
    main[2 * f + 1] += right;
    if (s.EchoLevel == 0 && s.EchoStep == 0) continue;
    echo[2 * f] += static_cast<int32_t>(EchoSend(s, left));
    echo[2 * f + 1] += s.EchoLevel == 0 ? 0
                       : static_cast<int32_t>((s.Noise ? right - right / 4 : right) * int64_t{s.EchoLevel} / 128);
  }
  if (Native && s.Settle) --s.Settle;
}

// The double-rate enhancer of one main-mix value: x + (e >> 5) + (e >> 4), e = 8 x the 4th-order
// low-pass of x.
inline int32_t Enhance(int32_t c, int32_t x) {
  const SpcFilterBank& f = SpcFilters;
  if (!f.EnhancerValid) return x;
  double in = x == 0 ? 1e-7 : x;
  for (int32_t n = 0; n < 2; ++n) {
    const double* k = f.Enhancer[n];  // gain, A1, A2, B0, B1, B2
    double* w = Mix.Enh[c][n];
    const double w0 = in * k[0] + k[1] * w[0] + k[2] * w[1];
    in = k[3] * w0 + k[4] * w[0] + k[5] * w[1];
    w[1] = w[0], w[0] = w0;
  }
  const int32_t e = static_cast<int32_t>(std::lrintf(static_cast<float>(8 * in)));
  return Sat32(int64_t{x} + (e >> 5) + (e >> 4));
}

// y / d, truncating; the common divisor -32768 (a gain of 1.0) as a shift.
inline int64_t Divide(int64_t y, int32_t d) {
  if (d == -32768) return y >= 0 ? -(y >> 15) : (-y) >> 15;
  return y / d;
}

// The output stage of frames [0, n): echo FIR, delay and feedback, the main and echo volumes,
// the gain divisors (which invert the polarity) and the 16-bit clip.
template <bool Native>
void Output(int16_t* __restrict out, int32_t n) {
  SpcDspState& d = Spc.Dsp;
  const bool echoOn = !SpcMixOpts.EchoOff && SpcEchoBuffer();
  const int32_t frames = d.EchoSize / 4 > 1 ? d.EchoSize / 4 : 1;  // whole frames of the echo region
  int32_t* __restrict echoBuf = SpcEchoBuffer();
  const int32_t* __restrict mainMix = Mix.Main.data();
  const int32_t* __restrict echoMix = Mix.Echo.data();
  const int32_t delay = SpcRates.FirDelay;
  const int32_t div[2] = {SpcRates.Divisor[0], SpcRates.Divisor[1]};
  int32_t coef[8];
  std::memcpy(coef, d.FirCoef, sizeof coef);
  int32_t hist[16];  // the FIR history, left and right interleaved
  std::memcpy(hist, d.FirHistory, sizeof hist);
  int32_t at = d.FirIndex, pos = d.EchoPos;
  int32_t delayAt[2] = {d.FirDelayIndex[0], d.FirDelayIndex[1]};
  SpcRamp* ramps[5] = {&d.MainVol[0], &d.MainVol[1], &d.EchoVol[0], &d.EchoVol[1], &d.Feedback};
  for (int32_t f = 0; f < n; ++f) {
    for (SpcRamp* r : ramps)
      if (r->Acc != r->Target) RampStep(*r);
    const int32_t mvol[2] = {d.MainVol[0].Cur, d.MainVol[1].Cur};
    const int32_t evol[2] = {d.EchoVol[0].Cur, d.EchoVol[1].Cur};
    const int32_t efb = d.Feedback.Cur;
    if (pos >= frames) pos = 0;
    for (int32_t c = 0; c < 2; ++c) {
      int64_t y = int64_t{mainMix[2 * f + c]} * mvol[c];
      if (echoOn) {
        int32_t& entry = echoBuf[2 * pos + c];
        hist[2 * at + c] = entry;
        // Tap 0 on the oldest of the eight, tap 7 on the newest (the one just written).
        int64_t p = 0;
        for (int32_t t = 0; t < 8; ++t) {
          const int32_t h = hist[2 * ((at + 1 + t) & 7) + c];
          p += Native ? ((int64_t{h} >> 3) * coef[t]) >> 4 : int64_t{h >> 7} * coef[t];
        }
        int64_t x = p;
        if (delay > 0) {
          int32_t& slot = d.FirDelay[c][delayAt[c]];
          x = slot;
          slot = Sat32(p);
        }
        entry = Sat32(x * efb / 128 + echoMix[2 * f + c]);
        y += x * evol[c];
      }
      y = Divide(y, div[c]);
      if (Native && SpcMixOpts.OutputIir) {
        const double in = static_cast<double>(y);
        y = static_cast<int64_t>(c == 0 ? 0.19 * (4.461061568097506 * in + std::exp(-0.0010891263593988051) * Mix.OutPrev[0])
                                        : 0.205 * (3.7573448136933925 * in + std::exp(-0.0009173205111556134) * Mix.OutPrev[1]));
        Mix.OutPrev[c] = in;
      }
      out[2 * f + c] = Clip16(y);
    }
    if (echoOn) {
      at = (at + 1) & 7;
      if (delay > 0)
        for (int32_t c = 0; c < 2; ++c) delayAt[c] = delayAt[c] + 1 < delay ? delayAt[c] + 1 : 0;
      ++pos;
    }
  }
  std::memcpy(d.FirHistory, hist, sizeof hist);
  d.FirIndex = at;
  d.EchoPos = pos;
  d.FirDelayIndex[0] = delayAt[0], d.FirDelayIndex[1] = delayAt[1];
}

// Lazy voice rendering while the step callback runs the processor: frames [Done, Frame) may be
// rendered before a register access, the rest after the steps.
struct Lazy {
  bool Active;
  bool Native;
  int32_t PerFrame;   // voice samples per frame
  int32_t Done;       // frames rendered
  int32_t Frame;      // the frame whose CPU steps are running
};
Lazy Catch;

void RenderFrames(int32_t from, int32_t to) {
  if (to <= from) return;
  const int32_t per = Catch.PerFrame;
  SpcRenderVoices((to - from) * per, from * per);
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    if (Catch.Native)
      AddVoice<true>(v, SpcVoiceOut(v) + from * per, per, from, to - from);
    else
      AddVoice<false>(v, SpcVoiceOut(v) + from, 1, from, to - from);
  }
}

// Runs the CPU steps of every frame (runs of `run` frames), rendering the voices lazily; without
// a step callback (or while held) renders them at once.
void StepAndRender(bool native, int32_t perFrame, int32_t n, int32_t run) {
  const Lazy outer = Catch;  // a pull from inside a step callback mixes inside this one
  Catch = {true, native, perFrame, 0, 0};
  for (int32_t f = 0; f < n; f += run) {
    Catch.Frame = f;
    if (!CpuSteps()) break;
  }
  Catch.Active = false;
  RenderFrames(Catch.Done, n);
  Catch = outer;
}

// The resampling mixer: one voice sample per output frame.
void MixResample(int16_t* out, int32_t n) {
  std::memset(Mix.Main.data(), 0, sizeof(int32_t) * 2 * static_cast<size_t>(n));
  std::memset(Mix.Echo.data(), 0, sizeof(int32_t) * 2 * static_cast<size_t>(n));
  if (Spc.Dsp.OutputMute) {
    if (n > 0) for (int32_t f = 0; f < n && CpuSteps(); ++f) {}
    std::memset(out, 0, sizeof(int16_t) * 2 * static_cast<size_t>(n));
    return;
  }
  StepAndRender(false, 1, n, 1);
  Output<false>(out, n);
}

// The native and double-rate mixers: voices in runs (two voice samples per frame in double mode,
// of which the even ones are taken), each through its per-pitch FIR or matched delay.
void MixRuns(int16_t* out, int32_t n, bool twice) {
  std::memset(Mix.Main.data(), 0, sizeof(int32_t) * 2 * static_cast<size_t>(n));
  std::memset(Mix.Echo.data(), 0, sizeof(int32_t) * 2 * static_cast<size_t>(n));
  const int32_t perFrame = twice ? 2 : 1;
  const int32_t runFrames = twice ? 1 : (SpcRates.LongRuns && !SpcGetStepCallback() ? 8 : 2);
  if (Spc.Dsp.OutputMute) {
    for (int32_t f = 0; f < n && CpuSteps(); f += runFrames) {}
    std::memset(out, 0, sizeof(int16_t) * 2 * static_cast<size_t>(n));
    return;
  }
  StepAndRender(true, perFrame, n, runFrames);
  if (twice)
    for (int32_t i = 0; i < 2 * n; ++i) Mix.Main[i] = Enhance(i & 1, Mix.Main[i]);
  Output<true>(out, n);
}

}  // namespace

void SpcMixCatchUp() {
  if (!Catch.Active || Catch.Frame <= Catch.Done) return;
  RenderFrames(Catch.Done, Catch.Frame);
  Catch.Done = Catch.Frame;
}

void SpcMixAlloc(int32_t frames) {
  Mix.Main.assign(2 * static_cast<size_t>(frames > 0 ? frames : 1), 0);
  Mix.Echo.assign(2 * static_cast<size_t>(frames > 0 ? frames : 1), 0);
}

void SpcMixClear() {
  std::memset(Mix.Prev, 0, sizeof Mix.Prev);
  std::memset(Mix.LastOut, 0, sizeof Mix.LastOut);
  std::memset(Mix.Enh, 0, sizeof Mix.Enh);
  std::memset(Mix.OutPrev, 0, sizeof Mix.OutPrev);
  Mix.StepAcc = 0;
}

int32_t SpcMixCapacity() { return SpcRates.Double ? SpcRates.Mix / 40 : SpcRates.Mix / 20; }

void SpcMix(int16_t* out, int32_t frames) {
  const int32_t cap = SpcMixCapacity();
  if (cap <= 0 || Mix.Main.size() < 2 * static_cast<size_t>(cap)) {
    std::memset(out, 0, sizeof(int16_t) * 2 * static_cast<size_t>(frames > 0 ? frames : 0));
    return;
  }
  while (frames > 0) {
    const int32_t n = frames < cap ? frames : cap;
    if (SpcRates.Double)
      MixRuns(out, n, true);
    else if (SpcRates.Mix == SpcRates.Native)
      MixRuns(out, n, false);
    else
      MixResample(out, n);
    out += 2 * n;
    frames -= n;
  }
}
