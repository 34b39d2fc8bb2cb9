// Module mixer: turns the 32 module channels into 16-bit stereo frames. Each channel's sample is
// read with an oversampled 4-point Lagrange interpolation and a small symmetric FIR, then passed
// through a low-pass chosen by its pitch from a bank of Chebyshev filters (output/postfilt.h's
// DesignIir), with click suppression at every discontinuity: decaying offsets at sample jumps, a
// crossfade when the pitch filter changes, 1/32-per-frame volume ramps and a decaying tail when
// a sample ends. Also the dry run's peak tracker and the status window's module lines.
#pragma once
#include <cstdint>

#include "console/mod_model.h"

constexpr int kModChunkFrames = 256;
constexpr int kModFilterSections = 20;  // filter orders up to 40
constexpr int kModPointsMax = 8;

// Channel flag bits the mixer owns (the sequencer's are in mod_model.h)
constexpr int32_t kModChSwitchSeen = 0x020;  // a filter change at an unmoved position
constexpr int32_t kModChSwitchedNow = 0x080; // the last switch took effect at once
constexpr int32_t kModChForced = 0x400;      // a switch is forced in this chunk
// MixStatus bits
constexpr uint8_t kModMixNoSample = 0x02, kModMixTail = 0x04, kModMixIdle = 0x08;

// Module-wide settings (ModStart fixes them; the setters store plain values).
struct ModMixSettings {
  int32_t Points = 2;           // oversampling factor P, 2..8
  int32_t FilterOrder = 16;
  int32_t Sections = 8;
  int32_t BankSize = 1024;
  int32_t DesignKind = 255;     // 1 XM, 0 MOD, 255 must be designed
  int32_t SettleLength = 44, SlowDivisor = 256, FastDivisor = 40, CrossfadeLength = 220;
  int32_t HoldLength = 260;
  double MasterLeft = 1.0 / 4096, MasterRight = 1.0 / 4096;
  int32_t Normalize = 1;
  uint8_t Mute[kModChannels] = {};
  uint8_t Started = 0;
};
extern ModMixSettings ModMixSet;

// One of a channel's two pitch-filter slots.
struct ModPitchSlot {
  const double* Coef;  // bank entry: sections x {A1, A2, B0, B1, B2}
  double State[kModFilterSections][2];
};

// Per-channel state kept beside the channels.
struct ModFilterState {
  ModPitchSlot Slot[2];
  int32_t Active, Index, Pending, Crossfade, Hold, Settle;
  uint8_t Fast;
  double Ring[4 * kModPointsMax];  // 2P values, each written twice
  int32_t RingIndex;
  int32_t PreRoll;
  uint8_t CounterO, CounterF;
};
extern ModFilterState ModMixFilters[kModChannels];
extern uint8_t ModMixAllow[kModChannels];     // the channel may switch its pitch filter at once
extern uint8_t ModMixCounterH[kModChannels];  // display counter 'h' of the status lines
// Reads and filters each channel one frame at a time, the straightforward way: the chunk-wide
// path must match it (bit for bit with SSE2 arithmetic, within rounding with x87 arithmetic).
extern bool ModMixPlain;
// The chunk-wide path runs its reading, FIR and pitch-filter kernels with AVX (set at start-up
// where the processor has it; cleared, it uses SSE2, with the same results).
extern bool ModMixAvx;

// Pitch-filter steps of the bank designed for an output rate.
inline int32_t ModBankSize(int32_t rate) {
  return static_cast<int32_t>(static_cast<double>(rate) / 44100.0 * 1024.0);
}

// Renders frames stereo frames (left, right interleaved) of the song's channels: 1, or 0 without
// a song, output or module.
int32_t ModMix(ModSong* song, int16_t* out, int32_t frames);
// The dry-run replacement of ModMix: records the loudest volumes and sample peaks.
void ModPeakTrack(ModSong* song);
// Resets a channel's pitch filter, oversampling ring and pre-roll.
void ModFilterReset(int32_t channel);
// A channel's pitch filter on one value; mode 1 asks for a switch to the channel's filter index,
// and comes back 2 while a crossfade runs.
int32_t ModPitchFilter(ModChannel& c, int32_t x, int32_t& mode);
// The oversampling FIR of the current P on one sub-step value.
double ModOversampleFir(int32_t channel, double v);
// 4-point Lagrange value at fraction 0..1 through four 8-bit samples (x 256).
double ModLagrange8(const int8_t* s, double x);
// Designs the pitch-filter bank for a rate with the current order and stores the design kind.
void ModDesignBank(int32_t rate, int32_t kind);
// Derived lengths of the settings for an output rate (bank size, settle, divisors, crossfade,
// hold).
void ModMixRates(int32_t rate);

void ModSetVolume(double left, double right);  // master gains = value / 4096
int32_t ModSetNormalize(int32_t value);          // previous switch; -1 only reads
int32_t ModChannelMute(int32_t channel, int32_t value);  // previous byte; low byte 0xFF reads
// A 32-character status line (group 1: song lines 0-1; group 0: two lines per channel).
const char* ModTrackStatus(int32_t group, int32_t line, const ModWork* snapshot);
