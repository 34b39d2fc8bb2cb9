// PCM voice routing: the front end through which the players start, stop and change the eight
// X68000 PCM channels (PcmVoice sends each call to the back end PCMtype selects: the PCM event
// queue, the outside library's PCM8 entries, the internal voice mixer, or nothing, and logs it as
// a CYM mode-9 command), and the two lookup tables that turn a volume index into a level and a
// rate index into a frequency. Sample numbers come from song files: every route checks them
// against the loaded bank before it reads anything.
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
extern PcmVoiceFnT PcmVoiceFn;  // null until PcmInstall

// The router; PcmInstall points PcmVoiceFn and the MDX PCM hooks at it.
void PcmVoice(int32_t ch, int32_t sample, int32_t pan, int32_t vol, int32_t rate, int32_t bank,
              int32_t rateIndex, int32_t volIndex);
void PcmInstall();

// Rebuilds the volume table from the two /P levels (1/100 dB) and rescales the ADPCM rates by
// PcmBaseRate / 15625.
void PcmBuildTables(int32_t levelA, int32_t levelB);

// One PCM channel's pending event in a queue slot.
struct PcmTrigger {
  int32_t Sample;  // negative: ~sample, an update of the playing voice
  int32_t Pan;     // 0-3
  int32_t Vol;     // 1/100 dB
  int32_t Rate;    // Hz; 0 no event, -1 stop
};
// The triggers of the queue slot being filled (marking it used), or a scratch array of eight that
// nobody plays when the queue is not the PCM route.
PcmTrigger* PcmSlotRecords();

// Back ends that come with other units; an empty entry does nothing.
struct PcmPortTable {
  // Internal voice mixer: (ch, image, size, sample, pan, vol, rate, sample bits, filter, mode).
  void (*VmixVoice)(int32_t ch, const void* image, uint32_t size, int32_t sample, int32_t pan,
                    int32_t vol, int32_t rate, int32_t bits, int32_t filter, int32_t mode);
  // Register log: one pseudo-register write of the song's log.
  void (*LogWrite)(int32_t reg, int32_t value);
};
extern PcmPortTable PcmPorts;

// CYM mode-9 command: pseudo-register 6 takes 9, then pseudo-register 5 the six bytes.
constexpr int32_t kPcmLogModeReg = 6, kPcmLogDataReg = 5, kPcmLogMode9 = 9;

// The pre-scans' sample callback: (sample index bank * 96 + note, type code, volume index).
using PdxSampleTypeFnT = void (*)(int32_t index, int32_t type, int32_t volIndex);
