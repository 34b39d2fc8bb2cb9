// Ports of the render engine: routine tables that other units fill. The output back-end
// (DirectSound), the chip cores and players, the filter bank, the resamplers, the post filters,
// the capture writer and the platform's wait and clock. An empty entry means the unit is not
// there: the engine skips the call (a render source renders nothing, a filter passes samples
// through); where the engine cannot go on without it, the call that needs it fails.
#pragma once
#include <cstdint>

// ---- output back-end (DirectSound) ----

constexpr int32_t kDsndStreamSlot = 24577;   // the engine's output stream
constexpr int32_t kDsndStreamSlot2 = 24578;  // the second stream slot
constexpr int32_t kDsndStreamVoice = -24578;   // DsndVoice voice argument naming slot 24577 itself
constexpr int32_t kDsndStreamVoice2 = -24579;  // ... and slot 24578
constexpr int32_t kDsndOpStop = 0, kDsndOpPlayOnce = 1, kDsndOpRelease = 2, kDsndOpSet = 3,
                  kDsndOpPlayLooped = -1;

// Stream cursor record: owned by the engine, kept by the back-end's stream routines.
struct SndStreamCursor {
  uint32_t LastPlay;      // play position at the last write
  uint32_t Measured;      // play position at the last measurement
  uint32_t MeasuredCopy;
  uint32_t LastWrite;     // bytes of the last write
  int32_t Queued;         // queued-byte total
  uint32_t Gap;           // write cursor minus play cursor when the stream was (re)started
  uint32_t Reserved;
};
static_assert(sizeof(SndStreamCursor) == 28);

struct SndBackendPorts {
  // DsndOpen(window, /S flags & 0xFFFF) -> 1 or 0.
  int (*Open)(void* window, uint32_t flags);
  // DsndCreateBuffer(slot, WaveImage with its 44-byte header, creation flags) -> 1 or 0.
  int (*CreateBuffer)(int32_t slot, const uint8_t* image, uint32_t flags);
  // DsndVoice(slot, voice, operation, frequency, pan, volume).
  void (*Voice)(int32_t slot, int32_t voice, int32_t op, int32_t freq, int32_t pan, int32_t vol);
  // DsndStreamWrite(slot, bytes, source, position or -1, stream bytes, cursor) -> nonzero on success.
  int32_t (*StreamWrite)(int32_t slot, uint32_t bytes, const void* src, int32_t pos,
                         uint32_t streamBytes, SndStreamCursor* cur);
  // DsndStreamQueued(slot, stream bytes, cursor) -> bytes written but not yet played.
  uint32_t (*StreamQueued)(int32_t slot, uint32_t streamBytes, SndStreamCursor* cur);
  // DsndStreamCursorInit(slot, cursor): the current play position becomes the cursor origin.
  void (*StreamCursorInit)(int32_t slot, SndStreamCursor* cur);
};
extern SndBackendPorts SndBackend;

// ---- platform ----

struct SysPorts {
  void (*YieldAlertable)();  // one alertable 0 ms sleep (waits for a feed, stream yields)
  uint32_t (*TickCountMs)();  // millisecond clock of the GetTickCount scale
};
extern SysPorts Sys;  // natively: a thread yield and a steady millisecond clock

// ---- chip cores and players ----

// PCM wave format handed to the SPC core (the 18-byte platform layout).
struct SndWaveFormat {
  uint16_t Tag;
  uint16_t Channels;
  uint32_t Rate;
  uint32_t BytesPerSec;
  uint16_t BlockAlign;
  uint16_t Bits;
  uint16_t Extra;
};

// Renders taking a pointer by reference may advance it; the engine passes a copy.
struct SndSourcePorts {
  // YM2151 through the OPM.cpp driver (DLLLtype 6)
  void (*OpmDrvCreate)(int32_t chip, int32_t clock, int32_t rate, int32_t preRender, int32_t flags);
  void (*OpmDrvRender)(int32_t chip, int16_t* out, int32_t frames);
  void (*OpmDrvWrite)(int32_t chip, int32_t reg, int32_t value);
  void (*OpmDrvDestroy)();
  void (*OpmDrvSetIrq)(int32_t chip, void (*tick)());  // tick at each timer event; null detaches
  // internal YM2151 core (DLLLtype 5)
  void (*OpmCoreInit)(int32_t chip, int32_t clock, int32_t rate);
  void (*OpmCoreSetClock)(int32_t clock);
  void (*OpmCoreRender)(int32_t chip, int16_t** out, int32_t frames);
  void (*OpmCoreWrite)(int32_t chip, int32_t reg, int32_t value);
  void (*OpmCoreFree)();
  void (*OpmCoreSetVolume)(int32_t chip, float left, float right);
  void (*OpmCoreResetLevel)(int32_t chip);
  void (*OpmCoreSetIrq)(int32_t chip, void (*tick)());  // tick at each timer interrupt; null detaches
  // YM2612 (family 3) and its DAC stream
  void (*Opn2Init)(int32_t chip, int32_t clock, int32_t rate, int32_t a, int32_t b);
  void (*Opn2SetClock)(int32_t clock);
  void (*Opn2Render)(int32_t chip, int16_t** out, int32_t frames);
  void (*Opn2Write)(int32_t chip, int32_t port, int32_t data);
  void (*Opn2Shutdown)();
  void (*Opn2ResetLevel)(int32_t chip);
  // The chip-timer tick of the OPN cores (family 3 YM2612, 4 YM2608); null detaches
  void (*OpnSetTick)(int32_t family, void (*tick)());
  void (*DacStreamInit)(int32_t chip, int32_t timer, int32_t rate, int32_t clock, int32_t a,
                        int32_t b, double gain);
  void (*DacStreamMix)(int32_t chip, int16_t* out, int32_t frames);
  void (*DacStreamFreeAll)();
  // YM2608 (family 4)
  void (*OpnaInit)(int32_t chip, int32_t clock, int32_t rate, const uint8_t* const* roms,
                   const uint32_t* romSizes, int32_t a, int32_t b);
  void (*OpnaSetClock)(int32_t clock);
  void (*OpnaRender)(int32_t chip, int16_t** out, int32_t frames);
  void (*OpnaWrite)(int32_t chip, int32_t port, int32_t data);
  void (*OpnaShutdown)();
  void (*OpnaResetLevel)(int32_t chip);
  // YM2149 PSG (mono, output rate)
  void (*PsgInit)(int32_t chip, const char* name, int32_t clock, int32_t rate, int32_t bits,
                  int32_t a, int32_t b, int32_t c, int32_t d, int32_t fine);
  void (*PsgSetLevel)(int32_t chip, int32_t level, int32_t b);
  void (*PsgSetEffects)(int32_t chip, float hipass, float phaseCnv, float comp, int32_t bits);
  void (*PsgSetClock)(int32_t chip, int32_t clock);
  void (*PsgRender)(int32_t chip, int16_t** out, int32_t frames);
  // SN76489 (mono, output rate)
  void (*SnInit)(int32_t chip, int32_t clock, int32_t rate, int32_t bits, int32_t fine);
  void (*SnSetEffects)(int32_t chip, float hipass, float phaseCnv, float comp, int32_t bits);
  void (*SnSetClock)(int32_t chip, int32_t clock);
  void (*SnRender)(int32_t chip, int16_t* out, int32_t frames);
  // internal PCM voice mixer (stereo, engine rate)
  void (*VmixSetupFilters)();
  void (*VmixReset)();
  void (*VmixRender)(int16_t* out, int32_t rate, int32_t frames);
  void (*VmixSetMasterGain)(float left, float right);
  void (*VmixInit)(int32_t kind, float cutoff);  // playback start: resampler kind, cutoff
  void (*VmixStopAll)();                         // playback kill and stop
  // SPC
  void (*SpcInit)(int32_t chip, int32_t clock, const SndWaveFormat* format, int32_t renderMs,
                  int32_t rate);
  void (*SpcRender)(int16_t* out, int32_t frames);
  void (*SpcSetOutputGain)(float left, float right);
  // NES APU and expansions (mono, output rate)
  void (*ApuAuxInit)(int32_t chip, int32_t clock, int32_t rate);
  bool (*ApuInit)(double clockRate, int32_t rate);
  void (*ApuSetEffects)(int32_t chip, float comp, float hipass, float phaseCnv, int32_t seq);
  void (*NsfRender)(int16_t* out, int32_t frames);
  // MOD and XM
  void (*ModRenderBlock)(int16_t* out, int32_t frames);
  void (*ModSetVolume)(float left, float right);
  // wave-file player (DLLLtype 3)
  void (*WaveFileRender)(int16_t* out, int32_t frames);
  // outside X68Sound library
  void (*X68SoundGetPcm)(int16_t* out, int32_t frames);
  int (*X68SoundTotalVolume)(int32_t v);  // null when the library lacks the entry
  // the MDX song's PCM8 flag
  int (*MdxUsesPcm8)();
};
extern SndSourcePorts SndSources;

// ---- filter bank, resamplers, post filters, capture ----

// Filter pairs: four groups of three (DAC filter, saturation, DC cut); left filter on left
// samples, right filter on right samples.
constexpr int kSndGroupA = 0, kSndGroupB = 1, kSndGroupEngine = 2, kSndGroupOutput = 3;
constexpr int kSndGroups = 4;
constexpr int kSndPairDac = 0, kSndPairSat = 1, kSndPairDc = 2;
constexpr int kSndPairs = kSndGroups * 3;
constexpr int32_t kFiltKindSaturation = 30;
constexpr int32_t kFiltKindPhaseConv = 33;
constexpr int32_t kFiltKindDcCut = 34;

struct SndFilterPorts {
  void (*SetKind)(int pair, int32_t kind);
  void (*SetPhaseConv)(int pair, float x, int32_t rate);  // acts only on kind 33
  void (*SetSaturation)(int pair, double level, double scale);
  void (*SetDcCut)(int pair, double coef);
  void (*Run)(int pair, int16_t* stereo, int32_t frames);
  void (*Reset)(int pair);
};
extern SndFilterPorts SndFilters;

// Two resamplers (0 left, 1 right), each writing 16-bit samples into its ring at a write position.
struct SndResamplePorts {
  int (*Setup)(int side, int32_t mode, int16_t* ring, int32_t inRate, int32_t outRate,
               int32_t points, float lpf, int32_t filterKind);
  void (*Push)(int side, float sample);
  int16_t* (*WritePos)(int side);
  void (*SetWritePos)(int side, int16_t* pos);
  void (*Reset)(int side, int16_t* ring);
  int32_t (*ChoosePoints)(int32_t splineFrames, int32_t factor);
};
extern SndResamplePorts SndResamplers;

// Two post filters (0 left, 1 right) around the rate conversion.
struct SndPostFilterPorts {
  // rate and the reference frequency of the cutoff fraction, in Hz.
  void (*Setup)(int pf, double rate, double reference, float cutoff, float ripple,
                int32_t type, int32_t order, float attenuation);
  double (*Run)(int pf, double x);
  void (*Reset)(int pf);
  void (*RunPair)(double* left, double* right);  // both at once; null: Run on each
};
extern SndPostFilterPorts SndPostFilters;

// WavCaptureWrite(data, bytes): bytes 0 closes a capture left open.
using SndCaptureWriteFn = void (*)(const int16_t* data, uint32_t bytes);
extern SndCaptureWriteFn SndCaptureWrite;
