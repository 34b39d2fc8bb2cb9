// S-DSP voice state: the register setters the DSP register write calls, key-on and key-off, the
// resets, the ENVX and OUTX readers, the envelope rate and pitch step, and the BRR decoder with its
// block walk over the sound RAM. Every directory and sample read stays inside the 64 KB RAM.
#include <cmath>
#include <cstring>

#include "console/spc.h"
#include "console/spc_midi.h"

const int32_t SpcNoiseTable[32] = {0,    16,   21,   25,   31,   42,   50,    63,    84,    100,  125,
                                   167,  200,  250,  333,  400,  500,  667,   800,   1000,  1300, 1600,
                                   2000, 2700, 3200, 4000, 5300, 6400, 8000,  10700, 16000, 32000};
const int32_t SpcAttackTable[16] = {65536, 41600, 24576, 16000, 10240, 6144, 4096, 2560,
                                    1536,  1024,  640,   384,   256,   160,  96,   2};
const int32_t SpcDecayTable[8] = {19200, 11776, 7040, 4608, 2816, 1792, 1152, 592};
// Entry 0 is -1, the rate that SpcSetEnvRate takes as a halt; the same holds for SpcLinearTable.
const int32_t SpcSustainRateTable[32] = {-1,    608000, 448000, 384000, 304000, 224000, 192000, 150400,
                                         113600, 94400, 75200,  56000,  46400,  38400,  28800,  24000,
                                         19200,  14080, 11840,  9440,   7040,   5920,   4640,   3520,
                                         2880,   2400,  1760,   1472,   1184,   880,    592,    288};
const int32_t SpcLinearTable[32] = {-1,   65600, 49600, 41600, 32000, 24000, 20800, 16000,
                                    12320, 10240, 8160, 6080,  5120,  4160,  3040,  2560,
                                    2080,  1536,  1280, 1024,  768,   640,   512,   384,
                                    320,   256,   192,  160,   128,   96,    64,    32};

// Four weights per fractional position, side by side. They are zero until SpcBuildGaussTable has
// run.
int16_t SpcGauss[4 * 256];
void (*SpcEventHook)(int32_t, int32_t, int32_t) = SpcDspEventHook;
void (*SpcWatchVoiceEndFn)();

namespace {

enum : uint8_t { kKon = 0x4C, kKof = 0x5C, kFlg = 0x6C, kEndx = 0x7C, kNon = 0x3D, kDir = 0x5D, kEfb = 0x0D,
                 kEon = 0x4D, kEdl = 0x7D, kEvolL = 0x2C, kEvolR = 0x3C, kMvolL = 0x0C, kMvolR = 0x1C };

// Envelope steps per state, the numerator of the envelope rate.
constexpr int32_t kEnvSteps[10] = {0, 128, 587, 587, 128, 1, 128, 128, 128, 300};

// No range check here: functions that take a voice number from outside test it with BadVoice
// first.
inline SpcVoice& V(int32_t v) { return Spc.Dsp.Voice[v]; }
inline bool BadVoice(int32_t v) { return v < 0 || v >= kSpcVoices; }
inline uint8_t Bit(int32_t v) { return static_cast<uint8_t>(1 << v); }
inline void Event(int32_t e, int32_t v, int32_t value) {
  if (SpcEventHook) SpcEventHook(e, v, value);
}

// A 16-bit little-endian word of the RAM; both bytes wrap inside the 64 KB.
uint16_t RamWord(uint32_t address) {
  const uint8_t* ram = Spc.Ram;
  return static_cast<uint16_t>(ram[address & 0xFFFF] | ram[(address + 1) & 0xFFFF] << 8);
}

// The directory entry of a source: its start word, and at +2 its loop word.
uint32_t DirEntry(int32_t source) {
  // Four bytes per entry, counted from the page in DIR. With DIR 0x3C and source 5 mapped to
  // itself the entry is at 0x3C14. The remap table lets a source number play another source's
  // sample without touching the RAM.
  return (Spc.DspRegs[kDir] * 256u + Spc.Dsp.SourceRemap[source & 0xFF] * 4u) & 0xFFFF;
}

void ClearEcho() {
  SpcDspState& d = Spc.Dsp;
  std::memset(d.FirHistory, 0, sizeof d.FirHistory);
  std::memset(d.FirDelay, 0, sizeof d.FirDelay);
}

void RestKernel(SpcVoice& s) {
  for (double& x : s.Fir) x = kSpcFirRest;
}

// Target is in 1/128 units while Inc is the plain distance from Cur, so 128 steps of Inc cover the
// way at Target's scale. From Cur 60 to value 100: Target 12800, Inc 40, and 60 * 128 + 40 * 128 =
// 12800.
void SetRamp(SpcRamp& r, int32_t value) {
  r.Target = value * 128;
  r.Inc = value - r.Cur;
}

// One sample of a block through filter F, and the 16 samples of one block's data bytes, high
// nibble first. p1 and p2 are the last two stored (doubled) samples.
template <int F>
inline int16_t DecodeOne(int32_t nibble, int32_t shift, int32_t& p1, int32_t& p2) {
  // The shift is done unsigned because the nibble may be negative. Since p1 and p2 are doubled, p1
  // >> 1 is the plain previous sample; filter 1 with p1 = 3200 adds 1600 - 100 = 1500, which is
  // 15/16 of 1600.
  int32_t x = static_cast<int32_t>(static_cast<uint32_t>(nibble) << shift) >> 1;
  if constexpr (F == 1) x += (p1 >> 1) + ((-p1) >> 5);
  if constexpr (F == 2) x += p1 - (p2 >> 1) + (p2 >> 5) + ((-(p1 + (p1 >> 1))) >> 5);
  if constexpr (F == 3) x += p1 + ((-13 * p1) >> 7) - (p2 >> 1) + ((p2 + (p2 >> 1)) >> 4);
  if constexpr (F != 0) x = x < -32768 ? -32768 : (x > 32767 ? 32767 : x);
  // The sum was clamped, but the doubling wraps at 16 bits: 20000 is stored as -25536. The wrapped
  // value is also what the next sample's filter sees.
  const int16_t stored = static_cast<int16_t>(static_cast<uint16_t>(x * 2));
  p2 = p1;
  p1 = stored;
  return stored;
}

template <int F>
void DecodeSamples(const uint8_t* data, int32_t shift, int32_t& p1, int32_t& p2, int16_t* out) {
  for (int32_t n = 0; n < kSpcBlockSamples / 2; ++n) {
    const int32_t byte = static_cast<int8_t>(data[n]);
    out[2 * n] = DecodeOne<F>(byte >> 4, shift, p1, p2);
    // Shifting up by 28 and back down extends the low nibble's sign: byte 0x3F yields 3, then -1.
    // The high nibble has its sign already from the int8_t cast.
    out[2 * n + 1] = DecodeOne<F>(static_cast<int32_t>(static_cast<uint32_t>(byte) << 28) >> 28, shift, p1, p2);
  }
}

}  // namespace

// Stands in Kernel and Hooks after a reset so that these pointers are not null.
void SpcNullHook(SpcVoice*, int32_t*) {}

static void PickNone(int32_t v, int32_t) { V(v).Kernel = SpcNullHook; }
// SpcSetStep calls this without a null test, so it must point to a function at all times.
void (*SpcPickKernelFn)(int32_t, int32_t) = PickNone;

// Folds the 512-entry curve into sets of four, the last two read backwards: position 0 takes
// entries 0, 256, 511 and 255, position 255 takes 255, 511, 256 and 0.
void SpcBuildGaussTable() {
  const int16_t* g = SpcGaussRom;
  for (int32_t n = 0; n < 256; ++n) {
    SpcGauss[4 * n + 0] = static_cast<int16_t>(g[n] * 16);
    SpcGauss[4 * n + 1] = static_cast<int16_t>(g[256 + n] * 16);
    SpcGauss[4 * n + 2] = static_cast<int16_t>(g[511 - n] * 16);
    SpcGauss[4 * n + 3] = static_cast<int16_t>(g[255 - n] * 16);
  }
}

// ---- envelope rate and pitch step ----

void SpcSetEnvRate(int32_t v, int32_t rate, int32_t direction, int32_t target) {
  if (BadVoice(v)) return;
  SpcVoice& s = V(v);
  s.EnvTarget = target;
  // A rate of -1 holds the envelope: direction 0, and the zero rate makes EnvRate 0 below.
  if (rate == -1) {
    s.EnvDir = 0;
    rate = 0;
  } else {
    s.EnvDir = direction;
  }
  // The numerator depends on State, so State has to be set before this call. A silent voice gets
  // the new target and direction but keeps its old EnvRate.
  if (s.State == kEnvSilent) return;
  const int64_t div = static_cast<int64_t>(rate) * (SpcRates.Mix >> 4);
  // The result has 16 fraction bits: with Mix 32000, rate 128 and a numerator of 128 it is 32768,
  // half a step per sample. The divisor is 0 for rate 0 and for a Mix below 16.
  s.EnvRate = div == 0 ? 0 : static_cast<int32_t>(kEnvSteps[s.State] * 65536000LL / div);
}

void SpcSetStep(int32_t v, int32_t p) {
  if (BadVoice(v)) return;
  SpcVoice& s = V(v);
  // The pitch word is the 14-bit register value times 8. The source's offset is added at the same
  // scale, so Source and Noise must be current before this call.
  const int32_t pitch = p + 8 * Spc.Dsp.PitchOffset[s.Source & 0xFF];
  const int32_t c = s.Noise ? Spc.Dsp.NoiseRate : (pitch & 0x1FFF8);
  if (SpcRates.Mix > 0) {
    // Step has 16 fraction bits: a scaled pitch of 0x8000 at Mix 48000 gives 44739, about 0.68
    // samples per output sample. Above 0xFFFF the voice moves more than one sample at a time, and
    // InterpInc is set to 0.
    s.Step = static_cast<int32_t>(static_cast<int64_t>(c) * 65536 / SpcRates.Mix);
    SpcPickKernelFn(v, pitch >> 3);
    s.InterpInc = (s.Step > 0xFFFF || s.Noise) ? 0 : static_cast<int32_t>(static_cast<int64_t>(s.Next - s.Cur) * s.Step);
    s.EffStep = static_cast<int32_t>(std::lrintf(static_cast<float>(s.Step * kSpcStepFactor)));
  } else {
    s.Step = s.EffStep = 0;
  }
  Event(kSpcEventPitch, v, c);
}

void SpcSetPitch(int32_t v, int32_t pitchWord) {
  if (BadVoice(v)) return;
  // The word is kept without the source's offset, so that key-on and SpcVoicesReset can work out
  // the step again for the source then in use.
  V(v).Pitch = pitchWord;
  SpcSetStep(v, pitchWord);
}

// ---- register setters ----

void SpcSetVoiceVolume(int32_t v, int32_t left, int32_t right) {
  if (BadVoice(v)) return;
  SpcVoice& s = V(v);
  const int32_t value[2] = {left, right};
  for (int32_t side = 0; side < 2; ++side) {
    // Reported even when the volume is unchanged, since the test below leaves the loop pass early.
    Event(side ? kSpcEventVolumeRight : kSpcEventVolumeLeft, v, value[side]);
    if (value[side] * 128 == s.VolTarget[side]) continue;
    s.VolTarget[side] = value[side] * 128;
    // A silent or releasing voice only stores the target; SpcKeyOn later copies it to Vol without
    // a ramp.
    if (s.State == kEnvSilent || s.State == kEnvRelease) continue;
    // One 128th of the distance per step. From 2500 to 2560 this comes to 0 and would not move at
    // all, so the volume jumps to the target.
    s.VolInc[side] = (s.VolTarget[side] - s.Vol[side]) >> 7;
    if (s.VolInc[side] == 0) s.Vol[side] = s.VolTarget[side];
  }
}

void SpcSetSource(int32_t v, int32_t source) {
  if (BadVoice(v)) return;
  SpcVoice& s = V(v);
  const bool playing = s.State == kEnvAttack || s.State == kEnvDecay || s.State == kEnvSustain;
  // A playing voice takes the new source for its next loop jump, as SpcNextBlock looks up the loop
  // address by Source; the current sample runs on. Once it has looped, the change is accepted only
  // with EnvRate 0. In other states the number is left to SpcKeyOn, which reads the register.
  if (playing && (!(s.Flags & kVoiceLooped) || s.EnvRate == 0)) s.Source = source & 0xFF;
  Event(kSpcEventSource, v, source);
}

void SpcSetMainVolume(int32_t left, int32_t right) {
  SetRamp(Spc.Dsp.MainVol[0], left);
  SetRamp(Spc.Dsp.MainVol[1], right);
}

void SpcSetEchoVolume(int32_t left, int32_t right) {
  SetRamp(Spc.Dsp.EchoVol[0], left);
  SetRamp(Spc.Dsp.EchoVol[1], right);
}

void SpcSetEchoFeedback(int32_t value) {
  value = value < -128 ? -128 : (value > 127 ? 127 : value);
  SpcRamp& f = Spc.Dsp.Feedback;
  // Compares with the old target, so it must come before SetRamp. Switching feedback off empties
  // the echo memory and the filter history; writing 0 again does not.
  if (f.Target != 0 && value == 0) {
    SpcClearEchoRegion();
    ClearEcho();
  }
  SetRamp(f, value);
}

void SpcSetFirTap(int32_t tap, int32_t value) {
  if (tap >= 0 && tap < 8) Spc.Dsp.FirCoef[tap] = value;
}

// Bit 0 is dropped because voice 0 has no preceding voice to modulate it.
void SpcSetPitchMod(int32_t mask) { Spc.Dsp.PitchMod = mask & 0xFE; }

void SpcSetNoise(int32_t v, int32_t on) {
  if (!BadVoice(v)) V(v).Noise = on ? 1 : 0;
}

void SpcSetEchoEnable(int32_t mask) {
  SpcDspState& d = Spc.Dsp;
  // Only noted here; EchoMask and the voices' levels change when SpcApplyEchoEnable runs.
  d.EchoPending = mask & 0xFF;
  d.EchoCountdown = SpcRates.Double ? 2 : 1;
}

void SpcApplyEchoEnable(int32_t mask) {
  SpcDspState& d = Spc.Dsp;
  d.EchoMask = mask & 0xFF;
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    SpcVoice& s = V(v);
    // With echo writing off every voice heads for level 0, whatever its mask bit. EchoStep is the
    // whole distance: level 32 with target 0 gives -32.
    const int32_t target = (d.EchoWrite && (mask >> v & 1)) ? 128 : 0;
    s.EchoStep = target - s.EchoLevel;
  }
}

void SpcSetEchoWrite(int32_t on) { Spc.Dsp.EchoWrite = on ? 1 : 0; }

int32_t SpcSetOutputMute(int32_t on) {
  const int32_t was = Spc.Dsp.OutputMute;
  Spc.Dsp.OutputMute = on ? 1 : 0;
  return was;
}

void SpcSetVoiceMask(int32_t mask) { Spc.Dsp.VoiceMask = mask & 0xFF; }

// ---- key-on, key-off, voice end ----

void SpcDecoderReset(int32_t v) {
  if (BadVoice(v)) return;
  SpcVoice& s = V(v);
  std::memset(s.Block, 0, sizeof s.Block);
  s.Prev1 = s.Prev2 = 0;
  std::memset(s.KernelMem, 0, sizeof s.KernelMem);
}

// Restarts the voice from its registers. The order matters: the old state is read before it is
// cleared, Source and Noise are set before the step is computed, and State is set before the
// attack rate.
void SpcKeyOn(int32_t v) {
  if (BadVoice(v)) return;
  SpcVoice& s = V(v);
  const uint8_t* vr = Spc.DspRegs + (v << 4);
  const bool wasSounding = s.State != kEnvSilent && s.Envx != 0;
  s.State = kEnvSilent;
  s.ReleaseLevel = s.Level;
  s.EnvKind = 0;
  s.Envx = 0;
  s.Level = 0;
  // EnvKind was just cleared, so this call has to supply the kind and attack rate tested below.
  // The second call near the end repeats it with State already set, which SpcSetEnvRate needs to
  // compute a rate.
  SpcSetEnvelopeMode(v, vr[7], vr[5], vr[6]);
  s.Source = vr[4];
  s.Noise = Spc.DspRegs[kNon] >> v & 1;
  SpcSetStep(v, s.Pitch);
  s.LoopFlag = s.EndFlag = 0;
  s.FirstBlock = 1;
  s.BlockAddr = SpcSourceStart(s.Source);
  s.EnvCounter = 0;
  s.GainInc = s.GainCount = 0;
  s.Pos = 0;
  s.Frac = 0;
  s.InterpInc = s.InterpFrac = 0;
  s.Cur = s.Next = 0;
  // Saved across the clearing and put back below only if the voice was sounding and the new note
  // is not noise.
  const int32_t tail[2] = {s.ClickTail[0], s.ClickTail[1]};
  std::memset(s.Smooth, 0, sizeof s.Smooth);
  std::memset(s.ClickTail, 0, sizeof s.ClickTail);
  for (int32_t side = 0; side < 2; ++side) s.Vol[side] = s.VolTarget[side], s.VolInc[side] = 0;
  RestKernel(s);
  SpcDecoderReset(v);
  s.Flags &= kVoiceKeyOnKeeps;
  s.Settle = 32;  // the mixers' per-pitch FIR runs for the first runs after a key-on
  if (s.EnvKind == 1) {
    s.State = kEnvAttack;
    SpcSetEnvRate(v, s.AttackRate, 1, 127);
    s.Level = s.Envx << 24;
  } else if (s.EnvKind >= kEnvDirect) {
    s.State = s.EnvKind;
  }
  if (wasSounding && !s.Noise) s.ClickTail[0] = tail[0], s.ClickTail[1] = tail[1];
  SpcSetEnvelopeMode(v, vr[7], vr[5], vr[6]);
  ++s.KeyOnCount;
  Event(kSpcEventKeyOn, v, s.Pitch);
}

void SpcKeyOff(int32_t v) {
  if (BadVoice(v)) return;
  SpcVoice& s = V(v);
  // A second key-off must not restart a running release.
  if (s.State == kEnvSilent || s.State == kEnvRelease) return;
  s.State = kEnvRelease;
  s.EnvKind = kEnvRelease;
  s.ReleaseLevel = s.Level;
  s.ReleaseCount = 0x10000;
  SpcSetEnvRate(v, 128, -1, 0);
  s.EnvCounter = 0;
  // Overrides the rate SpcSetEnvRate has just computed; that call is there for the target and the
  // direction, so it has to come first.
  s.EnvRate = 0x10000;  // one step per sample
  Event(kSpcEventKeyOff, v, 0);
}

void SpcVoiceEnd(int32_t v) {
  if (BadVoice(v)) return;
  const uint8_t bit = Bit(v);
  Spc.DspRegs[kEndx] |= bit;
  Spc.DspRegs[kKon] &= static_cast<uint8_t>(~bit);
  Spc.DspRegs[kKof] &= static_cast<uint8_t>(~bit);
  Spc.KeyedOn &= static_cast<uint8_t>(~bit);
  // State stays as it is: the end shows in the registers, in KeyedOn and in the Pos mark that
  // SpcNextBlock sets.
  V(v).ReleaseLevel = V(v).Level;
}

void SpcMarkEnd(int32_t v) {
  if (!BadVoice(v)) Spc.DspRegs[kEndx] |= Bit(v);
}

// ---- resets ----

void SpcSoundReset(int32_t full) {
  SpcDspState& d = Spc.Dsp;
  for (int32_t v = 0; v < kSpcVoices; ++v) SpcKeyOff(v);
  if (full) {
    for (int32_t v = 0; v < kSpcVoices; ++v) {
      SpcVoice& s = V(v);
      // This also nulls the function pointers, so Kernel and the hooks are filled again right
      // after.
      std::memset(&s, 0, sizeof s);
      s.Kernel = SpcNullHook;
      for (SpcKernelFn& h : s.Hooks) h = SpcNullHook;
      RestKernel(s);
      SpcDecoderReset(v);
    }
  }
  // Stops the ramps where they are; Target and Cur keep their values.
  for (SpcRamp* r : {&d.MainVol[0], &d.MainVol[1], &d.EchoVol[0], &d.EchoVol[1], &d.Feedback}) r->Inc = 0;
  d.EchoCountdown = 0;
  d.EchoPos = 0;
  if (full) {
    d.EchoSize = 2;
    std::memset(d.FirCoef, 0, sizeof d.FirCoef);
    d.FirCoef[0] = 127;
    ClearEcho();
    d.FirIndex = 0;
    std::memset(d.FirDelayIndex, 0, sizeof d.FirDelayIndex);
    std::memset(d.SourceMute, 0, sizeof d.SourceMute);
    for (int32_t n = 0; n < 256; ++n) d.SourceRemap[n] = static_cast<uint8_t>(n);
    std::memset(d.PitchOffset, 0, sizeof d.PitchOffset);
    // The engine's channel mask stands through the soft reset a song asks for with FLG bit 7.
    d.VoiceMask = 0xFF;
  }
  d.OutputMute = 1;
  // A shift register of this kind would stay at 0 forever if it started there.
  d.Lfsr = 1;
  SpcSetEchoLength(0);
}

void SpcDspReapply() {
  const uint8_t* r = Spc.DspRegs;
  // FLG bit 5 set means echo writes are disabled, hence the negation.
  SpcSetEchoWrite(!(r[kFlg] & 0x20));
  SpcSetEchoLength(r[kEdl] & 15);
  SpcSetEchoFeedback(static_cast<int8_t>(r[kEfb]));
  for (int32_t c = 0; c < 8; ++c) SpcSetFirTap(c, static_cast<int8_t>(r[c << 4 | 0x0F]));
  SpcSetEchoVolume(static_cast<int8_t>(r[kEvolL]), static_cast<int8_t>(r[kEvolR]));
  SpcSetEchoEnable(r[kEon]);
  SpcClearEchoStart();
}

void SpcVoicesReset() {
  SpcDspReapply();
  const uint8_t* r = Spc.DspRegs;
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    SpcVoice& s = V(v);
    s.FirstBlock = 1;
    SpcSetStep(v, s.Pitch);
    // The envelope level is taken from the voice's ENVX register, yet the voice stays silent until
    // its next key-on.
    s.Envx = r[v << 4 | 8] & 0x7F;
    s.Level = s.Envx << 24;
    s.State = kEnvSilent;
    s.EnvKind = 0;
    s.EnvRate = s.EnvCounter = s.EnvTarget = s.EnvDir = 0;
    s.ReleaseLevel = s.ReleaseCount = 0;
    s.GainInc = s.GainCount = 0;
    for (int32_t side = 0; side < 2; ++side) s.VolInc[side] = 0;
    // Has to follow SpcSetStep, because the kernel picker called there may set Kernel.
    s.Kernel = SpcNullHook;
    for (SpcKernelFn& h : s.Hooks) h = SpcNullHook;
    RestKernel(s);
    SpcDecoderReset(v);
  }
  SpcSetMainVolume(static_cast<int8_t>(r[kMvolL]), static_cast<int8_t>(r[kMvolR]));
  std::memset(Spc.Dsp.FirHistory, 0, sizeof Spc.Dsp.FirHistory);
  // Reports source, volumes and pitch straight from the registers, the pitch at the scale
  // SpcSetStep uses: 0x1000 with no offset is sent as 0x8000.
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    const uint8_t* vr = r + (v << 4);
    Event(kSpcEventSource, v, vr[4]);
    Event(kSpcEventVolumeLeft, v, static_cast<int8_t>(vr[0]));
    Event(kSpcEventVolumeRight, v, static_cast<int8_t>(vr[1]));
    Event(kSpcEventPitch, v, (((vr[3] << 8 | vr[2]) & 0x3FFF) + Spc.Dsp.PitchOffset[vr[4]]) * 8);
  }
}

// ---- readers ----

uint8_t SpcReadEnvxRegister(int32_t v) {
  if (BadVoice(v)) return 0;
  const int32_t e = V(v).Envx;
  // Levels from 1 to 7 read as 0, and OUTX, which multiplies by this value, is then 0 as well.
  return static_cast<uint8_t>(e > 7 ? e : 0);
}

uint8_t SpcVoiceOutxValue(int32_t v) {
  if (BadVoice(v)) return 0;
  // The sample's high byte times the envelope, divided by 256: Cur 0x4000 at envelope 127 gives 64
  // * 127 >> 8 = 31.
  return static_cast<uint8_t>((SpcReadEnvxRegister(v) * (V(v).Cur >> 8)) >> 8);
}

uint8_t SpcReadOutxRegister(int32_t v) { return SpcVoiceOutxValue(v); }

// ---- BRR decoder ----

void SpcDecodeBrrBlock(int32_t v) {
  if (!BadVoice(v)) SpcDecodeBrrInto(&V(v));
}

uint32_t SpcSourceStart(int32_t source) { return RamWord(DirEntry(source)); }
uint32_t SpcSourceLoop(int32_t source) { return RamWord(DirEntry(source) + 2); }

void SpcDecodeBrrInto(SpcVoice* voice) {
  SpcVoice& s = *voice;
  // A block that could run past the RAM counts as an end without loop, so SpcNextBlock finishes
  // the voice at the next block boundary.
  if (s.BlockAddr < 0 || s.BlockAddr >= kSpcLastBlock) {
    s.EndFlag = 1;
    s.LoopFlag = 0;
    return;
  }
  const uint8_t* p = Spc.Ram + s.BlockAddr;
  const uint8_t h = p[0];
  s.EndFlag = h & 1;
  // The loop bit counts only together with the end bit; in other blocks LoopFlag keeps its value.
  if (h & 1) s.LoopFlag = h >> 1 & 1;
  const int32_t range = h >> 4;
  const int32_t filter = h >> 2 & 3;
  int32_t shift = range;
  if (range >= 13) {
    shift = 2 * range - 16;
    // For ranges 13 to 15 only the low nibble is replaced, so Header keeps the range of the last
    // block below 13.
    s.Header = static_cast<uint8_t>((s.Header & 0xF0) | (h & 0x0F));
  } else {
    s.Header = h;
  }
  int32_t p1 = s.Prev1, p2 = s.Prev2;
  int16_t* out = s.Block + kSpcHistory;
  switch (filter) {
    case 0: DecodeSamples<0>(p + 1, shift, p1, p2, out); break;
    case 1: DecodeSamples<1>(p + 1, shift, p1, p2, out); break;
    case 2: DecodeSamples<2>(p + 1, shift, p1, p2, out); break;
    default: DecodeSamples<3>(p + 1, shift, p1, p2, out); break;
  }
  s.Prev1 = static_cast<int16_t>(p1);
  s.Prev2 = static_cast<int16_t>(p2);
  s.BlockAddr += kSpcBlockBytes;
  // Muting clears the output only. Prev1 and Prev2 keep the real samples, so the blocks after it
  // decode as if nothing had been muted.
  if (Spc.Dsp.SourceMute[s.Source & 0xFF]) std::memset(out, 0, sizeof(int16_t) * kSpcBlockSamples);
}

bool SpcNextBlock(int32_t v, int32_t at) {
  if (BadVoice(v)) return false;
  SpcVoice& s = V(v);
  // Keeps a finished voice from being ended again, and its register bits from being changed, on
  // every later call.
  if (s.Pos == kSpcPosFinished) return false;
  // Runs once per block crossed: with at = 16, Pos 17 becomes 1 after one block and Pos 33 becomes
  // 1 after two.
  while (s.Pos >= at) {
    s.Pos -= kSpcBlockSamples;
    // The flags belong to the block just played, so they are tested before the next one is decoded
    // over them.
    if (s.EndFlag) {
      if (!s.LoopFlag) {
        SpcVoiceEnd(v);
        s.Pos = kSpcPosFinished;
        return false;
      }
      SpcMarkEnd(v);
      s.EndFlag = 0;
      s.BlockAddr = SpcSourceLoop(s.Source);
      s.Flags |= kVoiceLooped;
    }
    // The last kSpcHistory samples move in front of the new block, so reads can reach back across
    // the boundary. This must happen before the decoder overwrites them.
    std::memcpy(s.Block, s.Block + kSpcBlockSamples, sizeof(int16_t) * kSpcHistory);
    SpcDecodeBrrBlock(v);
  }
  return true;
}
