// PCM voice routing interface: the front end through which the players start, stop and change the
// eight X68000 PCM channels, and the two lookup tables that turn a volume index into a level and
// a rate index into a frequency. The router itself comes with the PCM routing work: until it fills
// PcmVoiceFn the calls go nowhere and the songs play without PCM.
#pragma once
#include <cstdint>

constexpr int kPcmChannels = 8;
constexpr int kPcmVolumeEntries = 16;  // volume index 0-15, 15 loudest
constexpr int kPcmRateEntries = 58;    // rate index; 8 and above: 16-bit PCM (PCM8PP)
constexpr int kPdxBankNotes = 96;      // entries per PDX bank
constexpr int kPdxMapEntries = 0x6000; // sample map: 256 banks of 96 notes
constexpr int32_t kPcmStopRate = -1;   // rate of a stop call

// Levels in 1/100 dB (rebuilt from the /P levels at playback start).
extern int32_t PcmVolumeTable[kPcmVolumeEntries];
// Frequencies in Hz: the ADPCM rates, then the rates of the PDX sample types 9 and up.
extern int32_t PcmRateTable[kPcmRateEntries];

// (channel 0-7, sample (negative: ~sample, update only), pan 0-3, volume 1/100 dB, rate Hz
// (-1 stop, 0 nothing to play), bank, rate index, volume index (negative: stop)).
using PcmVoiceFnT = void (*)(int32_t ch, int32_t sample, int32_t pan, int32_t vol, int32_t rate,
                             int32_t bank, int32_t rateIndex, int32_t volIndex);
extern PcmVoiceFnT PcmVoiceFn;  // null: no PCM route yet

// The pre-scans' sample callback: (sample index bank * 96 + note, type code, volume index).
using PdxSampleTypeFnT = void (*)(int32_t index, int32_t type, int32_t volIndex);
