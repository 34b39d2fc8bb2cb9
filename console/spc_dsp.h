// The S-DSP of the SPC player: eight voices that play BRR-compressed samples out of the sound
// RAM through a four-point Gaussian interpolation (or the shared noise generator), each with an
// ADSR or GAIN envelope; the register setters that the DSP register write calls; key-on and
// key-off; and the render of the voices into per-voice buffers. The voice records and the global
// DSP state live in SpcDspState inside the machine record, so that a copy of it is a complete
// snapshot; the rates, the Gaussian table and the buffers are module state set up by
// SpcSoundInit. The mixers with the echo, the pre-render ring and the sound lock (spc_mix.cpp,
// spc_dsp.cpp) and the smoothing kernels (spc_kernel.cpp) turn the voices into output.
//
// Register map (128 registers; x = voice 0-7 in the high nibble):
//   x0 VOLL   sxxxxxxx  left volume (signed)        x1 VOLR   sxxxxxxx  right volume
//   x2 PITCHL xxxxxxxx  pitch low                   x3 PITCHH --xxxxxx  pitch high (14 bits, 0x1000 = 1.0)
//   x4 SRCN   xxxxxxxx  source number: directory entry DIR * 256 + SRCN * 4 (start, loop words)
//   x5 ADSR1  e------- ADSR on   -ddd---- decay rate   ----aaaa attack rate
//   x6 ADSR2  sss----- sustain level   ---rrrrr sustain rate
//   x7 GAIN   0vvvvvvv direct level   100rrrrr linear decrease   101rrrrr exponential decrease
//             110rrrrr linear increase   111rrrrr bent-line increase
//   x8 ENVX   -xxxxxxx  envelope height (read)      x9 OUTX   sxxxxxxx  voice output (read)
//   xF FIR x  sxxxxxxx  echo FIR coefficient x
//   0C/1C MVOLL/MVOLR main volume   2C/3C EVOLL/EVOLR echo volume   0D EFB echo feedback
//   4C KON key on (bit per voice)   5C KOF key off   7C ENDX voice reached an end block
//   6C FLG    r------- soft reset   -m------ mute   --e----- echo write off   ---nnnnn noise rate
//   2D PMON pitch modulation by the voice below   3D NON noise   4D EON echo enable
//   5D DIR directory page   6D ESA echo page   7D EDL ----dddd echo delay (16 ms steps)
//
// BRR block: 9 bytes, a header rrrrffle (range r, filter f, loop l, end e) and 16 signed 4-bit
// samples, high nibble first.
#pragma once
#include <cstdint>

constexpr int32_t kSpcVoices = 8;
constexpr int32_t kSpcDspRate = 32000;      // native S-DSP samples per second
constexpr int32_t kSpcBlockSamples = 16;    // samples of one BRR block
constexpr int32_t kSpcBlockBytes = 9;
constexpr int32_t kSpcHistory = 4;          // decoded samples kept before the block
constexpr int32_t kSpcLastBlock = 0xFFF7;   // a block at or above this address ends the voice
constexpr int32_t kSpcPosFinished = 0xFFFFFF;
constexpr int32_t kSpcFirTaps = 19;         // the per-voice FIR delay line
constexpr double kSpcFirRest = 1e-7;        // the value the FIR delay lines rest at
constexpr int32_t kSpcGaussRomSize = 512;
constexpr double kSpcStepFactor = 0.974836;  // the renderer's step scale

// Envelope states (SpcVoice::State) and envelope kinds (SpcVoice::EnvKind, the register mode
// last applied: 0 none, 1 ADSR, 4 release, 5-9 the GAIN kinds).
enum SpcEnvState : int32_t {
  kEnvSilent = 0, kEnvAttack, kEnvDecay, kEnvSustain, kEnvRelease, kEnvDirect, kEnvLinearUp,
  kEnvBentUp, kEnvLinearDown, kEnvExpDown,
};

// SpcVoice::Flags
constexpr uint32_t kVoiceEndedAtSustain = 0x04;
constexpr uint32_t kVoiceSustainFromDecay = 0x08;
constexpr uint32_t kVoiceTail = 0x10;
constexpr uint32_t kVoiceLooped = 0x80;
constexpr uint32_t kVoiceKeyKeep = 0x100;      // kept through key-on; nothing sets it
constexpr uint32_t kVoiceShortSustain = 0x400;
constexpr uint32_t kVoiceFirPass = 0x800;      // the double-rate mixer's per-pitch FIR is running
constexpr uint32_t kVoiceKeyOnKeeps = kVoiceTail | kVoiceKeyKeep | kVoiceFirPass;

struct SpcVoice;
// A per-voice smoothing kernel: transforms the voice's current sample in place.
using SpcKernelFn = void (*)(SpcVoice* voice, int32_t* sample);
void SpcNullHook(SpcVoice* voice, int32_t* sample);

struct SpcVoice {
  int32_t State;            // SpcEnvState
  int32_t Noise;            // plays the noise generator
  int32_t Envx;             // envelope height 0-127
  int32_t Pitch;            // 14-bit pitch << 3
  int32_t EnvRate;          // envelope steps per sample, 16.16
  int32_t Level;            // Envx << 24
  int32_t ReleaseLevel;     // the level when the voice ended or was released
  int32_t EnvCounter;       // 16.16 accumulator of envelope steps
  int32_t Step;             // source samples per output sample, 16.16
  int32_t EffStep;          // round(Step * kSpcStepFactor): what the renderer advances by
  int32_t Vol[2], VolTarget[2], VolInc[2];  // left, right: current, register value * 128, ramp
  int32_t AttackRate, DecayRate, SustainRate, SustainLevel, AdsrFifth;  // SustainLevel 1-8
  int32_t EnvTarget, EnvDir;  // given to SpcSetEnvRate
  int32_t EnvKind;
  int32_t GainInc, GainCount;  // direct-GAIN ramp: level step per sample, samples left
  // BRR decoder
  int32_t BlockAddr;        // RAM address of the next block
  int16_t Prev1, Prev2;     // the two last decoded samples (doubled, as stored)
  uint8_t Header, EndFlag, LoopFlag, FirstBlock;
  int16_t Block[kSpcHistory + kSpcBlockSamples];  // history, then the decoded block
  int32_t Pos;              // sample within the block, -3..15, or kSpcPosFinished
  int32_t Frac;             // position fraction, 16 bits
  int32_t Cur, Next;        // current output sample, next sample
  int32_t InterpInc, InterpFrac;
  int32_t Source;           // 0-255
  uint32_t Flags;
  SpcKernelFn Kernel;       // the smoothing kernel chosen by the pitch
  SpcKernelFn Hooks[3];
  int32_t KernelMem[8];     // M0-M5, D1, D2 of the kernels
  double Fir[kSpcFirTaps];  // the mixers' per-pitch FIR delay line
  int32_t FirPos;           // newest entry of the FIR delay line (a ring)
  int32_t FirThreshold, Settle, TailCount;
  int32_t ReleaseCount;     // 16.16, from 0x10000 down
  int32_t KeyOnCount;
  int32_t Smooth[4];        // the renderer's per-voice memory
  int32_t ClickTail[2];     // the mixers' click suppression, left and right
  int32_t EchoLevel, EchoStep;  // echo send 0-128 and its ramp step
};

// A volume or feedback with its 128-frame ramp: current value (register units), target and
// accumulator (value * 128), increment per frame.
struct SpcRamp {
  int32_t Cur, Target, Acc, Inc;
};

constexpr int32_t kSpcEchoFirHistory = 16;
constexpr int32_t kSpcEchoDelayMax = 32;

// The S-DSP inside the machine record.
struct SpcDspState {
  SpcVoice Voice[kSpcVoices];
  SpcRamp MainVol[2], EchoVol[2], Feedback;
  int32_t FirCoef[8];
  int32_t EchoWrite;            // echo writing on (FLG bit 5 clear)
  int32_t EchoPending, EchoCountdown;  // EON waiting for SpcApplyEchoEnable
  int32_t EchoMask;             // EON in force
  int32_t EchoSize, EchoPos;
  int32_t FirHistory[kSpcEchoFirHistory], FirIndex;
  int32_t FirDelay[2][kSpcEchoDelayMax], FirDelayIndex[2];
  int32_t PitchMod;             // PMON without bit 0
  int32_t OutputMute;           // FLG bit 6
  int32_t VoiceMask;            // audible voices, from the engine's channel mask
  uint32_t Lfsr;                // the noise generator, shared by every noise voice
  int32_t NoiseRate;            // Hz
  // The port script's source tables.
  uint8_t SourceMute[256];
  uint8_t SourceRemap[256];
  int32_t PitchOffset[256];
  int64_t Debt;                 // owed output frames, 24-bit fraction (negative: rendered ahead)
};

// Rates and constants of the sound set-up (SpcSoundInit).
struct SpcSoundRates {
  int32_t Native;        // DSP clock / 64
  int32_t Mix;           // mixing rate M
  int32_t Host;
  int32_t Double;        // M = 2 * host
  int32_t Out;           // M / 2 in double mode, else M
  int32_t ReleaseDec;    // release countdown step per sample
  float PitchModK;       // mixing rate / native (native / mixing below the native rate)
  int32_t VoiceCap;      // samples per voice buffer (M / 20)
  int32_t StepInc;       // CPU steps per mixer increment, 24-bit fraction
  int32_t DebtInc;       // owed frames per CPU step, 24-bit fraction
  int32_t FirDelay;      // the echo FIR's delay line, frames (at most 32)
  int32_t LongRuns;      // the native mixer runs 8 frames at a time while no step callback is in
  int32_t Divisor[2];    // output gain divisors, left and right (negative: the output is inverted)
};
extern SpcSoundRates SpcRates;

// Mixer options: echo off, no render-ahead, the native mixers' output filter, the voice kernels.
struct SpcMixOptions {
  int32_t EchoOff, NoRenderAhead, OutputIir, VoiceFilters;
};
extern SpcMixOptions SpcMixOpts;

// The per-pitch FIR bank of the native and double-rate mixers (entry = pitch / 128), designed for
// the order in force, and the double-rate enhancer's two sections (gain, A1, A2, B0, B1, B2).
constexpr int32_t kSpcFirBank = 257;
struct SpcFilterBank {
  int32_t Order = 18;        // taps - 1
  int32_t BankOrder = -1;    // the order the bank was designed for
  int32_t Designs = 0;       // bank designs so far
  int32_t VoiceFilters = 1;  // kernels on (off: every voice runs none)
  double Bank[kSpcFirBank][kSpcFirTaps];
  double Enhancer[2][6];
  int32_t EnhancerValid = 0;
};
extern SpcFilterBank SpcFilters;
void SpcDesignFilters();

// The smoothing kernels K1-K19 (index 0: none) and the three pickers.
extern const SpcKernelFn SpcKernels[20];
void SpcPickKernel(int32_t voice, int32_t pitch);        // any mixing rate but the two below
void SpcPickKernelNative(int32_t voice, int32_t pitch);  // mixing at the native rate
void SpcPickKernelDouble(int32_t voice, int32_t pitch);  // double-rate mixing

// The mixers: frames of 16-bit stereo, served in pieces that fit the buffers.
void SpcMix(int16_t* out, int32_t frames);
void SpcMixAlloc(int32_t frames);
void SpcMixClear();
int32_t SpcMixCapacity();  // frames of one piece
int32_t* SpcEchoBuffer();
int32_t SpcEchoBufferSize();

// The sound lock, held across every DSP register access, pull and render.
struct SpcSoundLockGuard {
  SpcSoundLockGuard();
  ~SpcSoundLockGuard();
  SpcSoundLockGuard(const SpcSoundLockGuard&) = delete;
  SpcSoundLockGuard& operator=(const SpcSoundLockGuard&) = delete;
};
void SpcRenderAhead();
// In the step-driven mixers: renders the voices up to the frame whose CPU steps are running, so
// that a register access lands between the frames it falls between.
void SpcMixCatchUp();
void SpcSetLongRuns(bool on);  // set from the timed-write setting (0: long runs)
int32_t SpcRingHeld();
int32_t SpcRingCapacity();
int32_t SpcRingFullMarks();
bool SpcRingTakeFullMark();  // true while the ring-full mark runs, counting it down

// The interleaved Gaussian table: for each fraction n the weights of the samples at +2, +1, 0
// and -1, times 16.
extern int16_t SpcGauss[4 * 256];
extern const int16_t SpcGaussRom[kSpcGaussRomSize];
void SpcBuildGaussTable();

// The per-voice output of the last render (SpcRates.VoiceCap samples each); null before
// SpcAllocBuffers.
int32_t* SpcVoiceOut(int32_t voice);
int32_t* SpcPitchModSource();  // the previous voice's output, for pitch modulation
// The echo buffer: cleared whole when the feedback drops to 0; its start after a restore.
void SpcClearEchoRegion();
void SpcClearEchoStart();

// The voice events (the kinds of the MIDI recorder's streams; time events are the recorder's own),
// the hook that receives them (the MIDI recorder's SpcDspEventHook) and the voice-end watch (set
// while the snapshot at the next key-on is armed, SpcWatchVoiceEnd).
enum SpcEvent : int32_t {
  kSpcEventTime = 0, kSpcEventKeyOn, kSpcEventKeyOff, kSpcEventPitch, kSpcEventVolumeLeft,
  kSpcEventVolumeRight, kSpcEventSource,
};
extern void (*SpcEventHook)(int32_t event, int32_t voice, int32_t value);
extern void (*SpcWatchVoiceEndFn)();
// The kernel picker in force (voice, pitch); until the kernels exist it chooses none.
extern void (*SpcPickKernelFn)(int32_t voice, int32_t pitch);

using SpcStepCallback = void (*)();

// ---- sound set-up, buffers and the sample pull ----
void SpcSoundInit(int32_t mixRate, int32_t hostRate, int32_t dspClock, int32_t preRender);
void SpcAllocBuffers();
void SpcFreeBuffers();
void SpcClearBuffers();
bool SpcBuffersExist();
void SpcDeleteSoundLock();
void SpcSetStepCallback(SpcStepCallback callback);  // null: tick-driven
SpcStepCallback SpcGetStepCallback();
// Fills count 16-bit samples (stereo pairs) from buffer + offset: from the ring, the rest mixed.
void SpcPullSamples(int16_t* buffer, int32_t count, int32_t offset);
void SpcSyncRender();  // renders the owed samples before a register access
void SpcSetOutputGain(float left, float right);
void SpcSetEchoLength(int32_t length);

// ---- voices and register setters ----
void SpcSoundReset(int32_t full);
void SpcVoicesReset();
void SpcDspReapply();
void SpcDecoderReset(int32_t voice);
void SpcKeyOn(int32_t voice);
void SpcKeyOff(int32_t voice);
void SpcVoiceEnd(int32_t voice);
void SpcMarkEnd(int32_t voice);
void SpcSetPitch(int32_t voice, int32_t pitchWord);
void SpcSetStep(int32_t voice, int32_t pitchWord);
void SpcSetSource(int32_t voice, int32_t source);
void SpcSetVoiceVolume(int32_t voice, int32_t left, int32_t right);
void SpcSetMainVolume(int32_t left, int32_t right);
void SpcSetEchoVolume(int32_t left, int32_t right);
void SpcSetEchoFeedback(int32_t value);
void SpcSetPitchMod(int32_t mask);
void SpcSetNoise(int32_t voice, int32_t on);
void SpcSetEchoEnable(int32_t mask);
void SpcApplyEchoEnable(int32_t mask);
void SpcSetFirTap(int32_t tap, int32_t value);
void SpcSetEchoWrite(int32_t on);
int32_t SpcSetOutputMute(int32_t on);  // the previous flag
void SpcSetVoiceMask(int32_t mask);
void SpcSetEnvRate(int32_t voice, int32_t rate, int32_t direction, int32_t target);
uint8_t SpcReadEnvxRegister(int32_t voice);
uint8_t SpcReadOutxRegister(int32_t voice);
uint8_t SpcVoiceOutxValue(int32_t voice);

// ---- BRR decoder ----
void SpcDecodeBrrBlock(int32_t voice);
// The same on a voice record outside the machine (the pitch analysis' scratch voice): it reads the
// RAM and the source mute table and changes nothing but the record.
void SpcDecodeBrrInto(SpcVoice* voice);
// A source's sample start and loop addresses from the directory (DIR and the source remap).
uint32_t SpcSourceStart(int32_t source);
uint32_t SpcSourceLoop(int32_t source);
// Walks to the next block once the position reaches `at` (16; 14 from the Gaussian path, 13
// from the noise path); false when the voice ended there.
bool SpcNextBlock(int32_t voice, int32_t at = kSpcBlockSamples);

// ---- render and envelope ----
// Renders samples [start, start + count) of all eight voices into their buffers.
void SpcRenderVoices(int32_t count, int32_t start);
// Envelope: kinds 1 ADSR, 5 direct gain, 6/7 increase, 8/9 decrease; 1 when the kind was applied.
int SpcSetEnvMode(int32_t voice, int32_t kind);
void SpcSetAdsr(int32_t voice, int32_t attack, int32_t decay, int32_t sustainRate, int32_t sustainLevel,
                int32_t fifth);
void SpcSetGainDirect(int32_t voice, int32_t level);

// The noise table (Hz by FLG & 0x1F) and the envelope rate tables (the rates SpcSetEnvRate takes;
// -1 = no change).
extern const int32_t SpcNoiseTable[32];
extern const int32_t SpcAttackTable[16];
extern const int32_t SpcDecayTable[8];
extern const int32_t SpcSustainRateTable[32];
extern const int32_t SpcLinearTable[32];
