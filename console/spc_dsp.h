// S-DSP side of the SPC player as the I/O unit and the player call it: voice set-up, key on and
// off, echo and volume settings, the ENVX and OUTX readers, the sound lock and the sample pull.
// Until the S-DSP itself is built these are placeholders: they keep the values they are given in
// a small call log (so the callers can be checked) and render silence. The sample pull runs the
// installed step callback twice per native 32 kHz sample, as the mixer will.
#pragma once
#include <cstdint>

constexpr int32_t kSpcVoices = 8;
constexpr int32_t kSpcDspRate = 32000;  // native S-DSP samples per second

// Player state of the S-DSP, kept inside the machine record so that seek copies carry it.
struct SpcDspState {
  int32_t Step[kSpcVoices];     // pitch step per voice
  int32_t NoiseRate;
  uint8_t NoiseOn;              // voices in noise mode
  uint8_t VoiceMask;            // audible voices
  uint8_t OutputMute;
  uint8_t EchoWrite;
  double OwedSamples;           // native samples the mixer still owes
  double OwedPerStep;           // native samples per CPU step
};

// The call log: one entry per routine call, oldest first; the log wraps when full.
enum SpcDspCall : uint8_t {
  kDspKeyOn = 1, kDspKeyOff, kDspSetPitch, kDspSetSource, kDspSetVoiceVolume, kDspSetMainVolume,
  kDspSetEchoVolume, kDspSetEchoFeedback, kDspSetPitchMod, kDspSetNoise, kDspSetEchoEnable,
  kDspSetFirTap, kDspSetEchoWrite, kDspSetOutputMute, kDspSetEchoLength, kDspSoundReset,
  kDspSetEnvMode, kDspSetAdsr, kDspSetEnvRate, kDspSetGainDirect, kDspSetStep, kDspSync,
};
struct SpcDspLogEntry {
  SpcDspCall Call;
  int8_t Voice;  // -1 when the call has none
  int32_t A, B;
};
constexpr int32_t kSpcDspLogSize = 512;
extern SpcDspLogEntry SpcDspLog[kSpcDspLogSize];
extern int32_t SpcDspLogCount;  // calls since the last clear
void SpcDspLogClear();

extern SpcDspState* SpcDsp;     // the state in the machine record
using SpcStepCallback = void (*)();

void SpcSoundInit(int32_t mixRate, int32_t hostRate, int32_t dspClock, int32_t preRender);
void SpcAllocBuffers();
void SpcFreeBuffers();
void SpcClearBuffers();
bool SpcBuffersExist();
void SpcDeleteSoundLock();
void SpcSoundReset(int32_t full);
void SpcVoicesReset();
void SpcSetStepCallback(SpcStepCallback callback);  // null: tick-driven
SpcStepCallback SpcGetStepCallback();
// Fills count 16-bit samples (stereo pairs); the placeholder gives silence.
void SpcPullSamples(int16_t* buffer, int32_t count, int32_t flags);
void SpcSyncRender();  // renders the owed samples before a register access
void SpcSetOutputGain(float left, float right);

void SpcKeyOn(int32_t voice);
void SpcKeyOff(int32_t voice);
void SpcSetPitch(int32_t voice, int32_t step);
void SpcSetStep(int32_t voice, int32_t step);
void SpcSetSource(int32_t voice, int32_t source);
void SpcSetVoiceVolume(int32_t voice, int32_t left, int32_t right);
void SpcSetMainVolume(int32_t left, int32_t right);
void SpcSetEchoVolume(int32_t left, int32_t right);
void SpcSetEchoFeedback(int32_t value);
void SpcSetPitchMod(int32_t mask);
void SpcSetNoise(int32_t voice, int32_t on);
void SpcSetEchoEnable(int32_t mask);
void SpcSetFirTap(int32_t tap, int32_t value);
void SpcSetEchoWrite(int32_t on);
void SpcSetOutputMute(int32_t on);
void SpcSetEchoLength(int32_t length);
void SpcSetVoiceMask(int32_t mask);
// Envelope: kinds 1 ADSR, 5 direct gain, 6/7 increase, 8/9 decrease; 1 when the kind was applied.
int SpcSetEnvMode(int32_t voice, int32_t kind);
void SpcSetAdsr(int32_t voice, int32_t attack, int32_t decay, int32_t sustainRate, int32_t sustainLevel,
                int32_t shift);
void SpcSetEnvRate(int32_t voice, int32_t rate, int32_t direction, int32_t target);
void SpcSetGainDirect(int32_t voice, int32_t level);
uint8_t SpcReadEnvxRegister(int32_t voice);
uint8_t SpcReadOutxRegister(int32_t voice);
// The noise table and the envelope rate tables (counter periods in native samples; 0 = never).
extern const int32_t SpcNoiseTable[32];
extern const int32_t SpcAttackTable[16];
extern const int32_t SpcDecayTable[8];
extern const int32_t SpcSustainRateTable[32];
extern const int32_t SpcLinearTable[32];
