// PDX sample conversion: turns a bank sample (X68000 ADPCM, big-endian 16-bit or offset-binary
// 8-bit PCM, mono or stereo) into a 16-bit WaveImage at the image rate, with the gain control of
// the conversion settings, the sample-rate converter (output/resamp.h) when the rates differ, and
// a clean-up pass on ADPCM results (DC offset, ringing tail), and for ADPCM an optional spectral
// noise reduction (output/fft.h). Every routine writes at most the capacity it is given; the result
// is the number of data bytes after the 44-byte header.
#pragma once
#include <cstdint>

#include "output/riff.h"

// Gain modes: 0 automatic, 1 fixed, 2 fixed factor then automatic, 3 none.
constexpr int32_t kPdxGainAuto = 0, kPdxGainFixed = 1, kPdxGainTwoStage = 2, kPdxGainNone = 3;
constexpr int32_t kPdxClip = 32766;
constexpr int32_t kPdxAutoDivisor = 288;
constexpr int32_t kPdxMaxClips = 5;
constexpr int32_t kPdxLevelRiseStart = 23;

// The level-rise setting k of the automatic gain's ceiling, shared with the capture readers; a
// bank load sets it to PcmConvFlag before it converts.
extern int32_t PcmLevelRise;

struct PdxGain {
  int32_t Mode;
  int32_t Factor;   // mode 1: the multiplier; mode 2: the fixed stage
  int64_t G, Ceiling;
  int32_t Clips;
};
void PdxGainInit(PdxGain* g, int32_t mode, int32_t gain, bool adpcm, int32_t rise);
int16_t PdxGainApply(PdxGain* g, int32_t s);

// The sample-rate converter's choice for the conversions (PCMresample, LagrangeFrames,
// SPlineFrames, LPFperS).
struct PdxResampCfg {
  int32_t Kind, Points;
  float Cutoff;
};
PdxResampCfg PdxResampFromSettings();

// Spectral noise reduction of ADPCM samples (PcmNoise): off, one noise profile kept for every
// sample (from the 512-byte noise file when one was loaded, else from the first long enough
// sample's end), or a profile from each sample's own end.
constexpr int32_t kPdxNoiseOff = 0, kPdxNoiseOnce = 1, kPdxNoisePerSample = 2;
// Samples shorter than this (the source bytes, silence padding included) are not noise-reduced;
// the profile is decoded from the first kPdxNoiseBytes of the last kPdxNoiseMinBytes.
constexpr uint32_t kPdxNoiseMinBytes = 540;
constexpr uint32_t kPdxNoiseBytes = 512;

struct PdxNoiseReduction {
  int32_t Mode;
  const uint8_t* File;  // kPdxNoiseBytes of ADPCM noise, or null
};
// Forgets the profile kept in mode 1, so that the next noise-reduced sample builds it anew.
void PdxNoiseProfileReset();

struct PdxConvertParams {
  int32_t Gain, GainMode;
  int32_t ImageRate, ImageChannels;
  int32_t Limit;  // ADPCM accumulator limit
  PdxResampCfg Resamp;
  PdxNoiseReduction Noise;
};
// The settings for a sample of this type whose class-map entry is classEntry.
PdxConvertParams PdxConvertParamsFor(int32_t type, int32_t classEntry);
// Data bytes a sample of len bytes may need (0: nothing is converted for this type); 64-bit, so
// that long samples at high rates cannot wrap.
uint64_t PdxImageCapacity(int32_t type, uint32_t len, const PdxConvertParams& p);
// Dispatch by the type's kind; src is the sample (ADPCM: already padded with silence).
uint32_t PdxConvertSample(int32_t type, const uint8_t* src, uint32_t len, WaveImage* image,
                          uint32_t capacity, const PdxConvertParams& p);

uint32_t PdxConvertPcm(const uint8_t* src, uint32_t srcBytes, WaveImage* image, uint32_t capacity,
                       int32_t gain, int32_t srcRate, int32_t imageRate, int32_t srcChannels,
                       int32_t imageChannels, int32_t gainMode, int32_t bits, const PdxResampCfg& rs);
uint32_t PdxConvertAdpcm(const uint8_t* src, uint32_t srcBytes, WaveImage* image, uint32_t capacity,
                         int32_t gain, int32_t imageRate, int32_t imageChannels, int32_t gainMode,
                         int32_t limit, const PdxResampCfg& rs, const PdxNoiseReduction& noise = {});
uint32_t PdxConvertAdpcmPlain(const uint8_t* src, uint32_t srcBytes, WaveImage* image,
                              uint32_t capacity, int32_t rate);
void PdxSampleCleanup(uint32_t dataBytes, int16_t* samples, int32_t channels, int32_t rate);
