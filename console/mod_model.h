// Module song model: the records that hold a loaded MOD or XM (patterns of 5-byte cells,
// instruments with their tick-indexed envelope tables, samples) and the module player's work
// record, ModWork = the common SongWork head followed by ModSong with its 32 ModChannel records.
// Both file formats load into the same XM-shaped model; the sequencer and mixer work only on it.
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr int kModChannels = 32;
constexpr int kModPatterns = 256;
constexpr int kModInstruments = 128;
constexpr int kModSamplesPerInstrument = 16;
constexpr int kModKeys = 96;           // notes 1..96 of a cell; 97 is key off
constexpr int kModEnvelopeTicks = 325;  // envelope tables hold one value per tick 0..324
constexpr int kModCellBytes = 5;        // note, instrument, volume column, effect, parameter

enum ModKind : int32_t { ModKindNone = 0, ModKindMod = 1, ModKindXm = 3 };

struct ModSample {
  uint8_t* Data;
  int32_t Length;       // samples (after loading)
  int32_t LoopStart;
  int32_t LoopLength;
  uint8_t Volume;       // 0..64
  int32_t Finetune;     // -128..127
  uint8_t Type;         // bits 0-1 loop type (1 forward, 2 ping-pong), bit 4 16-bit
  uint8_t Panning;
  int8_t RelativeNote;
  uint8_t Reserved;
  char Name[23];
  uint8_t PlayFlags;    // bit 0 present, bit 1 looped, bit 2 16-bit
  int32_t Peak;
};

constexpr uint8_t kModSamplePresent = 0x01;
constexpr uint8_t kModSampleLooped = 0x02;
constexpr uint8_t kModSample16 = 0x04;

// Envelope type bits (volume and panning alike)
constexpr uint8_t kModEnvOn = 0x01;
constexpr uint8_t kModEnvSustain = 0x02;
constexpr uint8_t kModEnvLoop = 0x04;

struct ModInstrument {
  uint32_t HeaderSize;
  char Name[23];
  uint8_t Type;
  uint16_t SampleCount;
  uint32_t SampleHeaderSize;
  uint8_t SampleMap[kModKeys];   // sample number by note
  uint16_t VolPoints[24];        // 12 points of x, y
  uint16_t PanPoints[24];
  uint8_t VolPointCount, PanPointCount;
  uint16_t VolSustain, VolLoopStart, VolLoopEnd;  // tick positions once loaded
  uint16_t PanSustain, PanLoopStart, PanLoopEnd;
  uint8_t VolType, PanType;
  uint8_t VibType, VibSweep, VibDepth, VibRate;
  uint16_t Fadeout;
  uint16_t Reserved;
  ModSample* Samples[kModKeys];  // the sample for each note
  uint8_t VolEnv[kModEnvelopeTicks];
  uint8_t PanEnv[kModEnvelopeTicks];
};

struct ModPattern {
  uint32_t HeaderLength;
  uint8_t Packing;
  uint16_t Rows;
  uint16_t PackedSize;
  uint8_t* Cells;  // Rows x channel count cells of kModCellBytes
};

struct ModHeader {
  char Tag[18];
  char Name[21];
  uint8_t Mark;        // 0x1A in XM files
  char Tracker[21];
  uint16_t Version;
  uint32_t HeaderSize;
  uint16_t SongLength;
  uint16_t RestartPosition;
  uint16_t Channels;
  uint16_t PatternCount;
  uint16_t InstrumentCount;
  uint16_t Flags;      // bit 0 linear frequencies
  uint16_t DefaultSpeed;
  uint16_t DefaultBpm;
  uint8_t Orders[256];
};

constexpr uint16_t kModLinearFreq = 0x0001;

// Channel flag bits
constexpr int32_t kModChStopped = 0x001;      // key off without a volume envelope
constexpr int32_t kModChRestarted = 0x002;    // a note started after a stop
constexpr int32_t kModChOffset = 0x004;       // 9xx set the sample position
constexpr int32_t kModChFilterTop = 0x008;    // filter index at the top of the bank
constexpr int32_t kModChFilterMoved = 0x010;  // filter index changed
constexpr int32_t kModChRose = 0x200;         // volume rose from silence on a row tick

struct ModChannel {
  int32_t Key;            // note - 1 (0..95), 96 key off, -1 none
  int32_t PlayedNote;     // key + relative note, -1 none
  int32_t VolColumn;
  int32_t EffectCode;     // effect << 4, E and X with the parameter's high nibble
  int32_t Param;
  int32_t NewNotePitch;
  int32_t InstIndex;
  ModInstrument* PendingInst;
  ModInstrument* Inst;
  ModSample* Sample;
  int32_t FxNote;         // played note of the last trigger, at most 95
  int32_t NotePitch;
  int32_t Pitch;          // 20.12 period, larger = lower
  int32_t OutPitch;
  int32_t PitchLow, PitchHigh;
  int32_t Finetune;
  int32_t Volume;         // 0..0x40000
  int32_t FinalVolume;
  int32_t LeftVolume, RightVolume;
  int32_t VolSlideMem;
  int32_t FineVolMem;
  int32_t ChanVolFactor;  // 4096 = unity
  int32_t Panning;        // 0..0xFF000
  int32_t FinalPanning;   // 0..0x100000
  int32_t PanSlideMem;
  int32_t VolEnvPos, PanEnvPos;
  int32_t VibWave;
  uint32_t VibPos;        // the modulation positions wrap; only their low bits are read
  int32_t VibSpeed, VibDepth;
  int32_t TremWave;
  uint32_t TremPos;
  int32_t TremSpeed, TremDepth;
  int32_t PortaMem;
  int32_t TonePortaSpeed;
  int32_t TonePortaTarget;
  int32_t FinePortaMem;
  int32_t XFinePortaMem;
  int32_t ArpPitch1, ArpPitch2, ArpStep;
  int32_t TremorCount, TremorOn, TremorOff, Silence;
  int32_t RetrigCount, RetrigInterval, RetrigMode;
  int32_t PanbWave;
  uint32_t PanbPos;
  int32_t PanbSpeed, PanbDepth;
  int32_t LoopCount, LoopRow;
  int32_t KeyOff;
  int32_t Fadeout;        // 0x10000 = full
  uint32_t AutoVibPos;
  int32_t AutoVibAmount;
  int32_t Surround;
  int32_t SamplePos;      // 20.12
  int32_t SamplePosCopy;  // the mixer's copy: the position one frame earlier
  int32_t Step;           // 20.12 per output frame
  int32_t OffsetMem, OffsetHigh;
  int32_t Glissando;
  int32_t VolColMem;
  // mixer: ramp position (the previous volumes), saved sample and position
  int32_t MixLeft, MixRight;
  ModSample* SavedSample;
  int32_t SavedPos;
  int32_t ChannelIndex;
  int32_t FilterIndex;
  int32_t Frequency;      // Hz
  // mixer: interpolation and declick history
  int32_t LastPre, PreOffset, LastFiltered, PostOffset, LastOut, PrevOut, IdleMarker;
  int32_t OutLeft, OutRight;
  int32_t LeftChange, RightChange;  // the mixer's ramp remainders
  int32_t Flags;
  int32_t MaxVolume, MaxPeak, PeakProduct;
  uint8_t DeclickRequest;  // mixer
  uint8_t SampleMapEntry;
  uint8_t DeclickSkip;
  uint8_t NoteTriggered;
  uint8_t SampleChanged;   // the last trigger changed the sample data
  uint8_t MixStatus, FastCrossfade, FilterSwitchApplied;  // mixer
};

struct ModSong {
  ModKind Kind;
  int32_t LoopsLeft;       // passes still allowed, -1 endless
  int32_t EndFlag;
  int32_t StopFlag;
  int32_t WrappedFlag;
  int32_t Tick;
  int32_t Speed;
  int32_t Bpm;
  int32_t OutputRate;
  int32_t SamplesPerTick;
  int32_t SamplesToNextTick;
  int32_t Row;
  int32_t JumpTarget;
  int32_t BreakRow;
  int32_t PatternDelay;
  int32_t ExtraTicks;
  int32_t OrderPos;
  int32_t GlobalVolume;
  int32_t GlobalVolSlideMem;
  int32_t AmpFactor;
  ModChannel Channels[kModChannels];
  ModHeader Header;
  ModPattern* Patterns[kModPatterns];
  ModInstrument* Instruments[kModInstruments];
  ModSample* Samples[kModInstruments][kModSamplesPerInstrument];
  double TimePerFrame;
  int32_t LoopStartOrder;
  int32_t RowsPlayed;
  int32_t RowsAtFirstWrap;
  int32_t TailTicks;
  int32_t PeakProduct;
  double NormGain;
  uint8_t XmFlag;
  uint8_t DoneFlag;
  uint8_t BackwardSeen;
  uint8_t BackwardFlag;
};

struct ModWork {
  SongWorkHead Head;
  ModSong Song;
};
