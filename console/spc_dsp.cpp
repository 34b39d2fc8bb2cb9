// S-DSP placeholders (see spc_dsp.h): every routine logs its call and keeps what the machine
// state needs; renders are silent.
#include "console/spc_dsp.h"

#include <cstring>

SpcDspLogEntry SpcDspLog[kSpcDspLogSize];
int32_t SpcDspLogCount;
SpcDspState* SpcDsp;

const int32_t SpcNoiseTable[32] = {0,    16,   21,   25,   31,   42,   50,    63,    84,    100,  125,
                                   167,  200,  250,  333,  400,  500,  667,   800,   1000,  1300, 1600,
                                   2000, 2700, 3200, 4000, 5300, 6400, 8000,  10700, 16000, 32000};
const int32_t SpcAttackTable[16] = {65536, 41600, 24576, 16000, 10240, 6144, 4096, 2560,
                                    1536,  1024,  640,   384,   256,   160,  96,   2};
const int32_t SpcDecayTable[8] = {19200, 11776, 7040, 4608, 2816, 1792, 1152, 592};
const int32_t SpcSustainRateTable[32] = {-1,    608000, 448000, 384000, 304000, 224000, 192000, 150400,
                                         113600, 94400, 75200,  56000,  46400,  38400,  28800,  24000,
                                         19200,  14080, 11840,  9440,   7040,   5920,   4640,   3520,
                                         2880,   2400,  1760,   1472,   1184,   880,    592,    288};
const int32_t SpcLinearTable[32] = {-1,   65600, 49600, 41600, 32000, 24000, 20800, 16000,
                                    12320, 10240, 8160, 6080,  5120,  4160,  3040,  2560,
                                    2080,  1536,  1280, 1024,  768,   640,   512,   384,
                                    320,   256,   192,  160,   128,   96,    64,    32};

namespace {

SpcStepCallback StepCallback;
bool Buffers;
int32_t HostRate = 44100;
double NativePerFrame = kSpcDspRate / 44100.0;  // native samples per output frame
double NativeOwed;
uint8_t EnvKind[kSpcVoices];

void Log(SpcDspCall call, int32_t voice, int32_t a = 0, int32_t b = 0) {
  SpcDspLog[SpcDspLogCount % kSpcDspLogSize] = {call, static_cast<int8_t>(voice), a, b};
  ++SpcDspLogCount;
}

}  // namespace

void SpcDspLogClear() { SpcDspLogCount = 0; }

void SpcSoundInit(int32_t, int32_t hostRate, int32_t, int32_t) {
  HostRate = hostRate > 0 ? hostRate : 44100;
  NativePerFrame = static_cast<double>(kSpcDspRate) / HostRate;
  NativeOwed = 0;
}
void SpcAllocBuffers() { Buffers = true; }
void SpcFreeBuffers() { Buffers = false; }
void SpcClearBuffers() { NativeOwed = 0; }
bool SpcBuffersExist() { return Buffers; }
void SpcDeleteSoundLock() {}

void SpcSoundReset(int32_t full) {
  Log(kDspSoundReset, -1, full);
  std::memset(EnvKind, 0, sizeof EnvKind);
}
void SpcVoicesReset() { std::memset(EnvKind, 0, sizeof EnvKind); }

void SpcSetStepCallback(SpcStepCallback callback) { StepCallback = callback; }
SpcStepCallback SpcGetStepCallback() { return StepCallback; }

void SpcPullSamples(int16_t* buffer, int32_t count, int32_t) {
  std::memset(buffer, 0, sizeof(int16_t) * static_cast<size_t>(count < 0 ? 0 : count));
  if (!StepCallback) return;
  // Two CPU steps per native sample, as the mixer runs them.
  NativeOwed += NativePerFrame * (count / 2);
  while (NativeOwed >= 1.0) {
    NativeOwed -= 1.0;
    StepCallback();
    StepCallback();
  }
}
void SpcSyncRender() { Log(kDspSync, -1); }
void SpcSetOutputGain(float, float) {}

void SpcKeyOn(int32_t v) {
  Log(kDspKeyOn, v);
  if (v >= 0 && v < kSpcVoices) EnvKind[v] = 1;
}
void SpcKeyOff(int32_t v) { Log(kDspKeyOff, v); }
void SpcSetPitch(int32_t v, int32_t step) {
  Log(kDspSetPitch, v, step);
  if (SpcDsp && v >= 0 && v < kSpcVoices) SpcDsp->Step[v] = step;
}
void SpcSetStep(int32_t v, int32_t step) {
  Log(kDspSetStep, v, step);
  if (SpcDsp && v >= 0 && v < kSpcVoices) SpcDsp->Step[v] = step;
}
void SpcSetSource(int32_t v, int32_t source) { Log(kDspSetSource, v, source); }
void SpcSetVoiceVolume(int32_t v, int32_t left, int32_t right) { Log(kDspSetVoiceVolume, v, left, right); }
void SpcSetMainVolume(int32_t left, int32_t right) { Log(kDspSetMainVolume, -1, left, right); }
void SpcSetEchoVolume(int32_t left, int32_t right) { Log(kDspSetEchoVolume, -1, left, right); }
void SpcSetEchoFeedback(int32_t value) { Log(kDspSetEchoFeedback, -1, value); }
void SpcSetPitchMod(int32_t mask) { Log(kDspSetPitchMod, -1, mask); }
void SpcSetNoise(int32_t v, int32_t on) {
  Log(kDspSetNoise, v, on);
  if (SpcDsp && v >= 0 && v < kSpcVoices) {
    const uint8_t bit = static_cast<uint8_t>(1 << v);
    SpcDsp->NoiseOn = static_cast<uint8_t>(on ? (SpcDsp->NoiseOn | bit) : (SpcDsp->NoiseOn & ~bit));
  }
}
void SpcSetEchoEnable(int32_t mask) { Log(kDspSetEchoEnable, -1, mask); }
void SpcSetFirTap(int32_t tap, int32_t value) { Log(kDspSetFirTap, tap, value); }
void SpcSetEchoWrite(int32_t on) {
  Log(kDspSetEchoWrite, -1, on);
  if (SpcDsp) SpcDsp->EchoWrite = static_cast<uint8_t>(on != 0);
}
void SpcSetOutputMute(int32_t on) {
  Log(kDspSetOutputMute, -1, on);
  if (SpcDsp) SpcDsp->OutputMute = static_cast<uint8_t>(on != 0);
}
void SpcSetEchoLength(int32_t length) { Log(kDspSetEchoLength, -1, length); }
void SpcSetVoiceMask(int32_t mask) {
  if (SpcDsp) SpcDsp->VoiceMask = static_cast<uint8_t>(mask);
}

int SpcSetEnvMode(int32_t v, int32_t kind) {
  Log(kDspSetEnvMode, v, kind);
  if (v < 0 || v >= kSpcVoices) return 0;
  const uint8_t now = EnvKind[v];
  const bool ok = kind == 1 ? (now == 0 || now == 1) : kind == 4 ? now != 0 : (kind >= 5 && kind <= 9 && now != 4);
  if (ok && now != 0) EnvKind[v] = static_cast<uint8_t>(kind);
  return ok ? 1 : 0;
}
void SpcSetAdsr(int32_t v, int32_t attack, int32_t decay, int32_t sustainRate, int32_t sustainLevel, int32_t) {
  Log(kDspSetAdsr, v, attack, decay);
  Log(kDspSetAdsr, v, sustainRate, sustainLevel);
}
void SpcSetEnvRate(int32_t v, int32_t rate, int32_t direction, int32_t target) {
  Log(kDspSetEnvRate, v, rate, direction * 256 + target);
}
void SpcSetGainDirect(int32_t v, int32_t level) { Log(kDspSetGainDirect, v, level); }
uint8_t SpcReadEnvxRegister(int32_t) { return 0; }
uint8_t SpcReadOutxRegister(int32_t) { return 0; }
