// Internal PCM voice mixer: the eight X68000 PCM channels mixed inside the engine, sample-exact
// with the rendered FM. Each channel owns up to two voices (one per channel of its stereo sample
// image); a voice reads a converted WaveImage, scales it, reduces it to the DAC bit depth, runs
// it through a per-voice delay line and adds it to a plain or a filtered accumulator. The
// filtered one passes the DAC filter, saturation and DC cut of the PCM DacSlot. Samples at
// another rate than the output go through the voice's own Resampler. Platform-free; the render
// engine reaches it through SndSources (VmixInstallPorts).
#pragma once
#include <cstdint>

#include "output/filter.h"
#include "output/resamp.h"

constexpr int kVmixChannels = 8;
constexpr int kVmixVoicesPerChannel = 2;
constexpr int kVmixVoices = kVmixChannels * kVmixVoicesPerChannel;
constexpr int32_t kVmixBlockFrames = 32768;  // frames of one mixing block (the accumulators)
constexpr int32_t kVmixMinFrames = 108;      // images of this many frames or fewer play nothing
constexpr int32_t kVmixFrameTrim = 44;       // frames dropped from the end of every image
constexpr int32_t kVmixResampOut = 8192;     // floats a voice's resampler may hold pending
constexpr int32_t kVmixSetupRate = 44100;
constexpr int32_t kVmixStopRate = -1, kVmixUpdateRate = 0;
constexpr int32_t kVmixStateRelease = -1, kVmixStateOff = 0;
constexpr int32_t kVmixModeForceResample = 0x01;  // mixer mode bit: resample at the output rate too
constexpr int kVmixDacSlot = 11;                  // the PCM voices' DacSlot

struct VmixVoiceRec {
  int32_t ResampMode;   // 12 + resampler kind
  int32_t State;        // > 0 playing at that rate in Hz; -1 releasing; 0 off
  int32_t Volume;       // 1/100 dB
  int32_t Pan;          // 0 none, 1 left, 2 right, 3 both
  int32_t FramesLeft;   // source frames still to read
  int32_t ReadPos;      // next pending output in Buf
  int32_t ReleaseSign;  // 0 not set, +1 or -1: sign of the first output after the release
  int32_t BitMask;      // AND mask on each rounded output: -(1 << (16 - bits))
  int32_t Filtered;     // non-zero: feeds the filtered accumulator
  const uint8_t* Source;  // next 16-bit source sample
  int32_t Stride;       // bytes between frames of the source
  float Gain;           // 10^(volume / 2000)
  float Cutoff;         // the resampler's post-filter factor
  float DelayMs;
  bool DelayValid;      // DelayMs holds the setting the line was made for
  int32_t DelayPos, DelayLen;
  float* Delay;
  int32_t Flush;        // zeros still owed to the delay line after the voice fell silent
  float Last;           // the last value sent to the accumulator
  int32_t Mode;         // mixer mode; bit 0 forces the resampler
  int32_t Rate;         // the rate it played at (kept through the release)
  ResampPushFn ResampPush;  // the resampling push of the set-up (Push may be the direct store)
  Resampler R;
  float Buf[kVmixResampOut];
};

struct VmixState {
  VmixVoiceRec Voice[kVmixVoices];
  int32_t ChannelVoices[kVmixChannels];  // channel count of the last image started
  float MasterL, MasterR;
  // Whole-output delay line: 16-bit stereo frames.
  int16_t* Line;
  int32_t LineLen, LinePos;
  float LineMs;
  bool LineValid;
  OutputFilterPair Dac, Sat, Dc;
};
extern VmixState Vmix;

// Every voice off; resamplers of mode 12 + kind (cutoff: LPFperR); master gains 1.0; the DAC pair
// to the PCM slot's DAC filter kind.
void VmixInit(int32_t kind, float cutoff);
// (channel 0-7, WaveImage, its size in bytes (header included), sample number (negative: an
// update of the playing sample), pan, volume 1/100 dB (-1: kept on update), rate Hz (-1 stop,
// 0 update), DAC bits, filter flag, mixer mode).
void VmixVoice(int32_t ch, const void* image, uint32_t size, int32_t sample, int32_t pan,
               int32_t vol, int32_t rate, int32_t bits, int32_t filter, int32_t mode);
// Mixes frames of 16-bit stereo at the output rate into out (overwriting it).
void VmixRender(int16_t* out, int32_t rate, int32_t frames);
void VmixSetupFilters();
void VmixReset();
void VmixSetMasterGain(float left, float right);
void VmixStopAll();
// Fills the mixer's SndSources entries.
void VmixInstallPorts();
