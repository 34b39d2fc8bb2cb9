// Internal PCM voice mixer (see vmix.h). The render thread pulls each block through VmixRender;
// PcmVoice starts, changes and stops voices through VmixVoice. Mixing is in single-precision
// floats, one frame at a time, into two static accumulators (the render threads' stacks are
// not the engine's to size), so a request longer than one block is mixed in pieces.
#include "fm/vmix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/cfg.h"
#include "output/riff.h"
#include "output/snd_ports.h"

VmixState Vmix;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMaxPostW = 1.5;
constexpr float kDecayDivisor = 256.0f;    // a silent voice's last value shrinks by 1/256 a frame
constexpr float kSilentBelow = 0.5f;       // values that round to 0
constexpr float kOutLimit = 32767.0f;
constexpr double kSatScale = 20860.756700940907;  // 65536 / pi
constexpr int32_t kDelayMaxSeconds = 10;   // delay settings are capped at this many seconds
constexpr int32_t kWaveChannelsAt = 22, kWaveBlockAlignAt = 32;
constexpr uint32_t kFlagRateHigh = 0x02, kFlagPcm8 = 0x04;  // song flags of the delay choice

// Plain and filtered accumulators, stereo.
float AccPlain[2 * kVmixBlockFrames];
float AccFiltered[2 * kVmixBlockFrames];

int32_t EngineRate() { return SndSettingsLive.SndRequestedRate; }

// The delay settings' index: PCM8PP rates, PCM8, else IOCS PCM.
int DelayIndex() {
  if (SongFlags & kFlagRateHigh) return 2;
  if (SongFlags & kFlagPcm8) return 1;
  return 0;
}

int32_t DelayFrames(float ms) {
  const int32_t rate = EngineRate();
  if (rate <= 0) return 0;
  const double n = std::trunc(static_cast<double>(ms) * rate * 0.001);
  if (!(n >= 1)) return 0;
  const double cap = static_cast<double>(rate) * kDelayMaxSeconds;
  return static_cast<int32_t>(n < cap ? n : cap);
}

int32_t PointsFor(int32_t kind) {
  switch (kind % kResampKinds) {
    case kResampLagrange: return LagrangeFrames;
    case kResampSpline:
    case kResampBlockSpline: return SPlineFrames;
    case kResampNearest: return 1;
    default: return 2;  // linear and low-pass
  }
}

int32_t MaskOf(int32_t bits) { return bits >= 1 && bits < 16 ? -(1 << (16 - bits)) : -1; }
float GainOf(int32_t vol) { return vol == 0 ? 1.0f : static_cast<float>(std::pow(10.0, vol / 2000.0)); }

void SetupResampler(VmixVoiceRec& v, int32_t rate) {
  if (!ResampSetup(v.ResampMode, &v.R, v.Buf, rate, kVmixSetupRate, PointsFor(v.ResampMode),
                   v.Cutoff, PCMresampleFilter.TypeNormal))
    return;
  v.R.OutEnd.F32 = v.Buf + kVmixResampOut;
  v.ResampPush = v.R.Push;
  v.ReadPos = 0;
}

void FreeDelay(VmixVoiceRec& v) {
  std::free(v.Delay);
  v.Delay = nullptr;
  v.DelayLen = v.DelayPos = 0;
  v.DelayValid = false;
}

void VoiceOff(VmixVoiceRec& v) {
  v.State = kVmixStateOff;
  v.FramesLeft = 0;
  v.Pan = 0;
  v.Volume = 0;
  v.Gain = 1.0f;
  v.BitMask = -1;
}

int16_t ReadSample(const uint8_t* p) {
  int16_t s;
  std::memcpy(&s, p, sizeof s);
  return s;
}

// ---- one voice over one block ----

struct Block {
  float* Plain;
  float* Filtered;
  int32_t Frames;
};

// Sends one value: rounded, masked to the DAC depth, through the delay line, to the pan's sides.
inline void Emit(VmixVoiceRec& v, float* acc, int32_t f, float x) {
  v.Last = x;
  float y = static_cast<float>(static_cast<int32_t>(std::lrintf(x)) & v.BitMask);
  if (v.Delay) {
    const float old = v.Delay[v.DelayPos];
    v.Delay[v.DelayPos] = y;
    if (++v.DelayPos >= v.DelayLen) v.DelayPos = 0;
    y = old;
  }
  float* a = acc + 2 * f;
  switch (v.Pan) {
    case 1: a[0] += y; break;
    case 2: a[1] += y; break;
    case 3: a[0] += y; a[1] += y; break;
    default: break;
  }
}

// The voice falls silent: its last value fades out instead of stepping to 0, and once it rounds
// to 0 the delay line is played out with zeros.
void DecayTail(VmixVoiceRec& v, float* acc, int32_t f, int32_t n) {
  for (; f < n; f++) {
    if (v.Last != 0.0f) {
      float x = v.Last - v.Last / kDecayDivisor;
      if (std::fabs(x) <= kSilentBelow) {
        x = 0.0f;
        v.Flush = v.DelayLen;
      }
      Emit(v, acc, f, x);
    } else if (v.Flush > 0) {
      v.Flush--;
      Emit(v, acc, f, 0.0f);
    } else {
      return;
    }
  }
}

void GoOff(VmixVoiceRec& v) {
  v.State = kVmixStateOff;
  v.Flush = v.DelayLen;
  v.R.Out.F32 = v.Buf;
  v.ReadPos = 0;
}

int32_t Pending(const VmixVoiceRec& v) {
  return static_cast<int32_t>(v.R.Out.F32 - v.Buf) - v.ReadPos;
}

// Emits pending resampler outputs from frame f up to n; returns the next frame. The buffer
// rewinds once it has been read out.
int32_t EmitPending(VmixVoiceRec& v, float* acc, int32_t f, int32_t n) {
  int32_t k = Pending(v);
  if (k > n - f) k = n - f;
  for (int32_t i = 0; i < k; i++) Emit(v, acc, f + i, v.Buf[v.ReadPos + i]);
  v.ReadPos += k;
  if (Pending(v) == 0) {
    v.R.Out.F32 = v.Buf;
    v.ReadPos = 0;
  }
  return f + k;
}

// Retunes the resampler to the voice's rate over the output rate and picks its push: the direct
// store when no conversion is needed.
void Retune(VmixVoiceRec& v, int32_t rate, int32_t outRate) {
  Resampler& r = v.R;
  if (r.InRate != rate || r.OutRate != outRate) {
    r.InRate = rate;
    r.OutRate = outRate;
    r.Step = static_cast<float>(static_cast<double>(rate) / outRate);
    const double w = kTwoPi * rate * v.Cutoff / outRate;
    r.Decay = static_cast<float>(std::exp(-w / outRate));
    r.W = static_cast<float>(w < kMaxPostW ? w : kMaxPostW);
  }
  r.Push = rate == outRate && !(v.Mode & kVmixModeForceResample) ? r.Store : v.ResampPush;
}

inline float NextSource(VmixVoiceRec& v) {
  const float s = static_cast<float>(ReadSample(v.Source)) * v.Gain;
  v.Source += v.Stride;
  return s;
}

void MixVoice(VmixVoiceRec& v, const Block& b, int32_t outRate) {
  float* acc = v.Filtered ? b.Filtered : b.Plain;
  const int32_t n = b.Frames;
  int32_t f = 0;
  if (v.State > 0 && v.State == outRate && Pending(v) == 0 && !(v.Mode & kVmixModeForceResample)) {
    // Direct path: the source at the output rate, sample for sample.
    for (; f < n && v.FramesLeft > 0; f++, v.FramesLeft--) Emit(v, acc, f, NextSource(v));
    if (v.FramesLeft > 0) return;
    GoOff(v);
  } else if (v.State > 0) {
    Retune(v, v.State, outRate);
    for (;;) {
      f = EmitPending(v, acc, f, n);
      if (f >= n) return;
      if (v.FramesLeft < 1) {
        GoOff(v);
        break;
      }
      v.FramesLeft--;
      ResampPush(&v.R, NextSource(v));
    }
  } else if (v.State == kVmixStateRelease) {
    if (v.Rate > 0) Retune(v, v.Rate, outRate);
    for (;;) {
      // Pending outputs up to the first that crosses zero.
      while (f < n && Pending(v) > 0) {
        const float x = v.Buf[v.ReadPos];
        const int32_t sign = x >= 0 ? 1 : -1;
        if (v.ReleaseSign == 0) v.ReleaseSign = sign;
        if (sign != v.ReleaseSign) {
          GoOff(v);
          DecayTail(v, acc, f, n);
          return;
        }
        Emit(v, acc, f++, x);
        v.ReadPos++;
      }
      if (Pending(v) == 0) {
        v.R.Out.F32 = v.Buf;
        v.ReadPos = 0;
      }
      if (f >= n) return;
      if (v.FramesLeft == -1) {
        GoOff(v);
        break;
      }
      // One more source sample lets the resampler finish its window.
      v.FramesLeft = -1;
      ResampPush(&v.R, NextSource(v));
    }
  }
  DecayTail(v, acc, f, n);
}

void MixVoiceDelay(VmixVoiceRec& v, float t) {
  if (v.DelayValid && v.DelayMs == t) return;
  FreeDelay(v);
  const int32_t len = DelayFrames(t);
  if (len > 0) {
    v.Delay = static_cast<float*>(std::calloc(static_cast<size_t>(len), sizeof(float)));
    if (v.Delay) v.DelayLen = len;
  }
  v.DelayMs = t;
  v.DelayValid = true;
}

// Pass-through filters for a render before the first set-up.
void PassFilters() {
  for (OutputFilterPair* p : {&Vmix.Dac, &Vmix.Sat, &Vmix.Dc})
    if (!p->L.RunFloat || !p->R.RunFloat) FiltSetPair(p, 0, 0, 1);
}

inline float Clamp(float v) { return v > kOutLimit ? kOutLimit : (v < -kOutLimit ? -kOutLimit : v); }

// Mixes n (<= kVmixBlockFrames) frames into out.
void MixBlock(int16_t* out, int32_t rate, int32_t n) {
  std::memset(AccPlain, 0, sizeof(float) * 2 * static_cast<size_t>(n));
  std::memset(AccFiltered, 0, sizeof(float) * 2 * static_cast<size_t>(n));
  const Block b = {AccPlain, AccFiltered, n};
  if (!Vmix.Dac.L.RunFloat || !Vmix.Sat.L.RunFloat || !Vmix.Dc.L.RunFloat) PassFilters();
  const float t = PcmDelayToPan[DelayIndex()];
  for (int ch = 0; ch < kVmixChannels; ch++) {
    for (int i = 0; i < Vmix.ChannelVoices[ch]; i++) {
      VmixVoiceRec& v = Vmix.Voice[ch * kVmixVoicesPerChannel + i];
      MixVoiceDelay(v, t);
      MixVoice(v, b, rate);
    }
  }
  // The filters in place over the filtered sums (a pair of kind 0 passes them as they are).
  for (OutputFilterPair* p : {&Vmix.Dac, &Vmix.Sat, &Vmix.Dc}) {
    if (p->L.Kind == 0 && p->R.Kind == 0) continue;
    for (int32_t f = 0; f < n; f++) {
      AccFiltered[2 * f] = FiltRun(&p->L, AccFiltered[2 * f]);
      AccFiltered[2 * f + 1] = FiltRun(&p->R, AccFiltered[2 * f + 1]);
    }
  }
  const float gl = Vmix.MasterL, gr = Vmix.MasterR;
  for (int32_t f = 0; f < n; f++) {
    out[2 * f] = static_cast<int16_t>(std::lrintf(Clamp(gl * (AccFiltered[2 * f] + AccPlain[2 * f]))));
    out[2 * f + 1] =
        static_cast<int16_t>(std::lrintf(Clamp(gr * (AccFiltered[2 * f + 1] + AccPlain[2 * f + 1]))));
  }
}

void MixPieces(int16_t* out, int32_t rate, int32_t frames) {
  while (frames > 0) {
    const int32_t n = frames < kVmixBlockFrames ? frames : kVmixBlockFrames;
    MixBlock(out, rate, n);
    out += 2 * n;
    frames -= n;
  }
}

void FreeLine() {
  std::free(Vmix.Line);
  Vmix.Line = nullptr;
  Vmix.LineLen = Vmix.LinePos = 0;
  Vmix.LineValid = false;
}

void ResetFilters() {
  for (OutputFilterPair* p : {&Vmix.Dac, &Vmix.Sat, &Vmix.Dc}) {
    FiltReset(&p->L, 0);
    FiltReset(&p->R, 0);
  }
}

void SetDacKind() { FiltSetPair(&Vmix.Dac, 0, SndSettingsLive.DAC_seq[kVmixDacSlot], 1); }

}  // namespace

void VmixInit(int32_t kind, float cutoff) {
  if (kind < 0 || kind >= kResampFirstFloatMode) kind = 0;
  for (VmixVoiceRec& v : Vmix.Voice) {
    VoiceOff(v);
    v.ResampMode = kResampFirstFloatMode + kind;
    v.Cutoff = cutoff;
    SetupResampler(v, kVmixSetupRate);
  }
  for (int32_t& c : Vmix.ChannelVoices) c = 0;
  Vmix.MasterL = Vmix.MasterR = 1.0f;
  SetDacKind();
}

void VmixVoice(int32_t ch, const void* wave, uint32_t size, int32_t sample, int32_t pan,
               int32_t vol, int32_t rate, int32_t bits, int32_t filter, int32_t mode) {
  if (ch < 0 || ch >= kVmixChannels) return;
  VmixVoiceRec* voices = &Vmix.Voice[ch * kVmixVoicesPerChannel];
  const int32_t count = Vmix.ChannelVoices[ch];
  if (rate == kVmixStopRate) {
    for (int i = 0; i < count; i++)
      if (voices[i].State > 0) {
        voices[i].Rate = voices[i].State;
        voices[i].State = kVmixStateRelease;
        voices[i].ReleaseSign = 0;
      }
    return;
  }
  if (rate == kVmixUpdateRate) {
    for (int i = 0; i < count; i++) {
      if (pan != -1) voices[i].Pan = pan;
      if (vol != -1) {
        voices[i].Volume = vol;
        voices[i].Gain = GainOf(vol);
      }
    }
    return;
  }
  if (rate < 0) return;
  if (sample < 0) {
    for (int i = 0; i < count; i++) {
      VmixVoiceRec& v = voices[i];
      if (v.State <= 0) continue;
      v.State = rate;
      v.Pan = pan;
      v.Volume = vol;
      v.Gain = GainOf(vol);
    }
    return;
  }
  // Start: one voice per channel of the image.
  const uint8_t* image = static_cast<const uint8_t*>(wave);
  if (!image || size < static_cast<uint32_t>(kWaveHeaderBytes)) return;
  const uint32_t channels = WavGet16(image + kWaveChannelsAt);
  const uint32_t align = WavGet16(image + kWaveBlockAlignAt);
  if (channels < 1 || channels > kVmixVoicesPerChannel || align < 2 * channels) return;
  Vmix.ChannelVoices[ch] = static_cast<int32_t>(channels);
  const uint32_t frames = size / align;
  for (uint32_t i = 0; i < channels; i++) {
    VmixVoiceRec& v = voices[i];
    v.State = rate;
    v.Pan = pan;
    v.Volume = vol;
    v.Gain = GainOf(vol);
    v.BitMask = MaskOf(bits);
    v.Filtered = filter;
    v.Source = image + kWaveHeaderBytes + 2 * i;
    v.Stride = static_cast<int32_t>(align);
    if (frames <= static_cast<uint32_t>(kVmixMinFrames)) {
      v.State = kVmixStateOff;
      v.FramesLeft = 0;
      continue;
    }
    // The trim keeps every read, the release's extra sample included, inside the image.
    v.FramesLeft = static_cast<int32_t>(frames) - kVmixFrameTrim;
    v.ReadPos = 0;
    if (v.ResampMode < kResampFirstFloatMode || v.ResampMode >= kResampModes)
      v.ResampMode = kResampFirstFloatMode;  // before the first VmixInit
    SetupResampler(v, rate);
    v.Mode = mode;
  }
}

void VmixRender(int16_t* out, int32_t rate, int32_t frames) {
  if (!out || frames <= 0 || rate <= 0) return;
  const float d = PcmDelayFromPan[DelayIndex()];
  if (!Vmix.LineValid || Vmix.LineMs != d) {
    FreeLine();
    const int32_t len = DelayFrames(d);
    if (len > 0) {
      Vmix.Line = static_cast<int16_t*>(std::calloc(static_cast<size_t>(len), 2 * sizeof(int16_t)));
      if (Vmix.Line) Vmix.LineLen = len;
    }
    Vmix.LineMs = d;
    Vmix.LineValid = true;
  }
  if (!Vmix.Line) {
    MixPieces(out, rate, frames);
    return;
  }
  // The output is the mix of the delay's length earlier: the oldest frames of the line go out
  // and the new mix takes their place.
  while (frames > 0) {
    int32_t n = Vmix.LineLen - Vmix.LinePos;
    if (n > frames) n = frames;
    int16_t* at = Vmix.Line + 2 * Vmix.LinePos;
    std::memcpy(out, at, sizeof(int16_t) * 2 * static_cast<size_t>(n));
    MixPieces(at, rate, n);
    out += 2 * n;
    frames -= n;
    Vmix.LinePos += n;
    if (Vmix.LinePos >= Vmix.LineLen) Vmix.LinePos = 0;
  }
}

void VmixSetupFilters() {
  const SndSettings& s = SndSettingsLive;
  SetDacKind();
  const double a = s.DAC_comp[kVmixDacSlot];
  if (a == 0) {
    FiltSetPair(&Vmix.Sat, 0, 0, 1);
  } else {
    FiltSetPair(&Vmix.Sat, 0, kFiltKindSaturation, 1);
    for (OutputFilter* f : {&Vmix.Sat.L, &Vmix.Sat.R}) {
      f->Level = static_cast<float>((a - 0.1 * a) * 32767);
      f->Scale = static_cast<float>(a * kSatScale);
    }
  }
  const double e = s.emi_hipass[kVmixDacSlot];
  FiltSetPair(&Vmix.Dc, 0, e == 0 ? 0 : kFiltKindDcCut, 1);
  if (e != 0) Vmix.Dc.L.Feedback = Vmix.Dc.R.Feedback = e;
  VmixReset();
}

void VmixReset() {
  for (VmixVoiceRec& v : Vmix.Voice) {
    if (v.State == kVmixStateOff || !v.R.Push) continue;
    ResampReset(&v.R, v.Buf);
    v.ReadPos = 0;
  }
  ResetFilters();
}

void VmixSetMasterGain(float left, float right) {
  Vmix.MasterL = left;
  Vmix.MasterR = right;
}

// Runs on the host's thread, possibly while a render is under way: the delay lines are given up
// here and freed (and made anew for the next song) by the render thread's next block.
void VmixStopAll() {
  for (VmixVoiceRec& v : Vmix.Voice) {
    VoiceOff(v);
    v.Last = 0;
    v.Flush = 0;
    v.DelayValid = false;
  }
  Vmix.MasterL = Vmix.MasterR = 1.0f;
  Vmix.LineValid = false;
}

void VmixInstallPorts() {
  SndSources.VmixSetupFilters = VmixSetupFilters;
  SndSources.VmixReset = VmixReset;
  SndSources.VmixRender = VmixRender;
  SndSources.VmixSetMasterGain = VmixSetMasterGain;
  SndSources.VmixInit = VmixInit;
  SndSources.VmixStopAll = VmixStopAll;
}
