// S-DSP sound set-up and buffers: the rates and constants the voices render with, the voice,
// pitch-modulation and echo buffers, the echo length, and the step callback. The sample pull is
// a placeholder until the mixers exist: it runs the installed step callback twice per native
// 32 kHz sample, renders the voices for the time pulled and gives silence.
#include <cmath>
#include <cstring>
#include <vector>

#include "console/spc.h"

SpcSoundRates SpcRates;

namespace {

SpcStepCallback StepCallback;
std::vector<int32_t> VoiceBuf;  // kSpcVoices * VoiceCap
std::vector<int32_t> ModBuf;    // M / 10
std::vector<int32_t> EchoBuf;   // M * 15667.2 / native + 2
bool Buffers;
double NativePerFrame = kSpcDspRate / 44100.0;  // native samples per output frame
double NativeOwed;
float GainLeft = 1, GainRight = 1;

void ZeroPrefix(std::vector<int32_t>& buf, size_t entries) {
  if (entries > buf.size()) entries = buf.size();
  if (entries) std::memset(buf.data(), 0, entries * sizeof(int32_t));
}

}  // namespace

void SpcSoundInit(int32_t mixRate, int32_t hostRate, int32_t dspClock, int32_t) {
  SpcSoundRates& r = SpcRates;
  r.Native = (dspClock > 0 ? dspClock : kSpcDspClock) / 64;
  r.Mix = mixRate > 0 ? mixRate : 0;
  r.Host = hostRate > 0 ? hostRate : 44100;
  r.Double = r.Mix == 2 * r.Host;
  r.Out = r.Double ? r.Mix / 2 : r.Mix;
  r.PitchModK = r.Mix == 0 ? 1.0f
                : r.Mix >= r.Native ? static_cast<float>(static_cast<double>(r.Mix) / r.Native)
                                    : static_cast<float>(static_cast<double>(r.Native) / r.Mix);
  const int64_t perRelease = static_cast<int64_t>(r.Mix / 2.0 * 65536.0 / r.Native);
  r.ReleaseDec = perRelease > 0
                     ? static_cast<int32_t>(static_cast<double>(static_cast<int64_t>(4294967296.0 / perRelease)) *
                                            0.003835091083413231)
                     : 0;
  r.VoiceCap = r.Mix / 20;
  NativePerFrame = static_cast<double>(kSpcDspRate) / (r.Out > 0 ? r.Out : r.Host);
  NativeOwed = 0;
  SpcBuildGaussTable();
  SpcSoundReset(1);
  SpcSetOutputMute(1);
}

void SpcAllocBuffers() {
  const SpcSoundRates& r = SpcRates;
  VoiceBuf.assign(static_cast<size_t>(kSpcVoices) * static_cast<size_t>(r.VoiceCap > 0 ? r.VoiceCap : 1), 0);
  ModBuf.assign(static_cast<size_t>(r.Mix / 10 > 0 ? r.Mix / 10 : 1), 0);
  EchoBuf.assign(static_cast<size_t>(r.Mix * 15667.2 / r.Native) + 2, 0);
  Buffers = true;
}

void SpcFreeBuffers() {
  VoiceBuf.clear();
  VoiceBuf.shrink_to_fit();
  ModBuf.clear();
  ModBuf.shrink_to_fit();
  EchoBuf.clear();
  EchoBuf.shrink_to_fit();
  Buffers = false;
}

void SpcClearBuffers() {
  for (std::vector<int32_t>* b : {&VoiceBuf, &ModBuf, &EchoBuf}) ZeroPrefix(*b, b->size());
  NativeOwed = 0;
}

bool SpcBuffersExist() { return Buffers; }
void SpcDeleteSoundLock() {}

int32_t* SpcVoiceOut(int32_t v) {
  if (!Buffers || v < 0 || v >= kSpcVoices) return nullptr;
  return VoiceBuf.data() + static_cast<size_t>(v) * static_cast<size_t>(SpcRates.VoiceCap);
}

int32_t* SpcPitchModSource() { return Buffers ? ModBuf.data() : nullptr; }

void SpcClearEchoRegion() { ZeroPrefix(EchoBuf, static_cast<size_t>(Spc.Dsp.EchoSize / 2)); }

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

void SpcSetStepCallback(SpcStepCallback callback) { StepCallback = callback; }
SpcStepCallback SpcGetStepCallback() { return StepCallback; }

void SpcPullSamples(int16_t* buffer, int32_t count, int32_t) {
  if (count <= 0) return;
  std::memset(buffer, 0, sizeof(int16_t) * static_cast<size_t>(count));
  const int32_t perFrame = SpcRates.Double ? 2 : 1;  // voice samples per output frame
  const int32_t cap = SpcRates.VoiceCap / perFrame;
  for (int32_t frames = count / 2; frames > 0 && cap > 0;) {
    const int32_t n = frames < cap ? frames : cap;
    if (StepCallback) {
      // Two CPU steps per native sample, as the mixer runs them.
      NativeOwed += NativePerFrame * n;
      while (NativeOwed >= 1.0) {
        NativeOwed -= 1.0;
        StepCallback();
        StepCallback();
      }
    }
    SpcRenderVoices(n * perFrame, 0);
    frames -= n;
  }
}

void SpcSyncRender() {}
void SpcSetOutputGain(float left, float right) {
  GainLeft = left;
  GainRight = right;
}
