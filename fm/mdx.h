// MDX sequencer: the song file view (MdxSong), the voice and track records, the MDX work record that
// follows the SongWork head, and the player's entry points. The file image is outside input: every
// read goes through positions checked against the image (see MdxByteAt) and the tracks' cursors are
// offsets into the image, or into the constant end program F1 00.
//
// Track kinds: tracks 0-7 drive the eight OPM channels, 8-15 the PCM channels, 16-31 run their
// commands but write no channel of their own.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "fm/pcm_voice.h"
#include "korvel/types.h"

constexpr int kMdxTracks = 32;
constexpr int kMdxFmTracks = 8;
constexpr int kMdxVoiceSize = 27;          // voice number + 26 parameter bytes
constexpr int kMdxRepeatDepth = 64;        // repeat-counter stack per track
constexpr int kMdxMaxCommandsPerRead = 4096;  // a track reading more in one tick is ended
constexpr uint32_t kMdxEndPos = 0xFFFFFF00u;  // position of the F1 byte of the end program
constexpr uint32_t kMdxNoPos = 0xFFFFFFFFu;   // no track (after MdxStop)
constexpr int32_t kMdxTempoInit = 200;       // timer B value of a fresh song

enum MdxTrackKind : int32_t { MdxTrackFm = 1, MdxTrackPcm = 2, MdxTrackExtra = 3 };

// Track flags.
constexpr uint32_t kMdxTie = 0x1;            // key-off of the current note suppressed
constexpr uint32_t kMdxVoicePending = 0x2;   // FD voice to be written
constexpr uint32_t kMdxLegato = 0x4;         // next note starts without key-off/key-on
constexpr uint32_t kMdxTlRewritten = 0x8;    // FE 60-7F wrote a TL
constexpr uint32_t kMdxKeyOffDue = 0x10;     // key-off when the current event ends
constexpr uint32_t kMdxVolPending = 0x20;
constexpr uint32_t kMdxPitchPending = 0x40;
constexpr uint32_t kMdxTickClear = 0x80 | 0x100;
constexpr uint32_t kMdxSyncSignal = 0x200;   // EF received
constexpr uint32_t kMdxHold = 0x400;         // E7 03 hold mode
constexpr uint32_t kMdxPitchWritten = 0x800;
constexpr uint32_t kMdxKeyOnFlag = 0x1000;
constexpr uint32_t kMdxPortaRun = 0x2000;
constexpr uint32_t kMdxExplicit = 0x4000;    // EC 10 explicit pitch
constexpr uint32_t kMdxPanChanged = 0x10000;
constexpr uint32_t kMdxDialectA = 0x20000;
constexpr uint32_t kMdxE0Seen = 0x40000;
constexpr uint32_t kMdxDialectB = 0x80000;
constexpr uint32_t kMdxE706Seen = 0x100000;

// FE 05 option bits of a track.
constexpr uint8_t kMdxOptCutAtNote = 0x01, kMdxOptCutAtEnd = 0x02, kMdxOptCutAtGate = 0x04,
                  kMdxOptVoiceAtFd = 0x08, kMdxOptQ0 = 0x10, kMdxOptClockMax = 0x20,
                  kMdxOptSixteenths = 0x40;

// /X bits (MdxFlags) read by the sequencer.
constexpr int32_t kMdxXTimerA = 0x04, kMdxXNoDialectB = 0x08, kMdxXDeferVol = 0x10,
                  kMdxXExtended = 0x20, kMdxXPcmAttenMute = 0x40;

// Song flag bits (SongFlags); all but the QVK bit are found by the pre-scan.
constexpr uint32_t kSongFlagDialectB = 0x01,  // dialect-B extensions used
    kSongFlagRateHigh = 0x02,                  // a PCM rate index of 8 or more
    kSongFlagPcm8 = 0x04,                      // E8: PCM8 mode
    kSongFlagPcm8Vol = 0x08,                   // PCM8 volume indexes above 8
    kSongFlagE0 = 0x10,                        // an E0 command
    kSongFlagDialectA = 0x20,                  // dialect-A commands
    kSongFlagQvk = 0x40;                       // found under the second MDX extension

struct MdxTrack;
using MdxWaveFn = void (*)(MdxTrack* t);
void MdxWaveNull(MdxTrack* t);  // waveform routine of an LFO that is off

// Software LFO groups; the LFO unit runs them, the output routines read their values.
struct MdxPitchLfo {
  int32_t On, Wave;
  MdxWaveFn Routine;
  int32_t Reload, RawPeriod, Counter, Initial, Value, Step, CurStep;  // Value: 16.16 pitch units
  int32_t Depth, Rate;                                                // PDX-sample waves
  uint8_t DelaySet, DelayCount;
  // PDX-sample wave program: offsets into the bank image, the point value and its step.
  uint32_t PdxStart, PdxEnd, PdxPos, PdxNext, PdxLoop, PdxPhase;
  int32_t PdxRaw, PdxDelta;
  uint8_t PdxWait;
};
constexpr int32_t kMdxPdxWave0 = 8, kMdxPdxWave1 = 9;  // MdxPitchLfo::Wave of the PDX-sample waves
struct MdxAmpLfo {
  int32_t On, Wave;
  MdxWaveFn Routine;
  int32_t Period, Counter, Step, CurStep, Initial, Value;  // Value: TL offset x 256
  uint8_t DelaySet, DelayCount, DelayShown;
};
struct MdxOpTlLfo {
  int32_t Enabled;
  MdxWaveFn Routine, Stored;
  int16_t Period, Step, Initial, Counter, CurStep, Value, PhaseStep;
  uint8_t LastApplied, Changed, DelaySet, DelayCount, DelayActive, Started;
  uint8_t Mask;          // E0 01
  int8_t TlOffset;       // E0 02
  uint8_t OpOffset[4];   // per-operator TL offsets
};
struct MdxModLfo {
  int32_t On;
  uint8_t Marker;
  MdxWaveFn Routine;
  int16_t Period, Counter, Step, CurStep, Initial, Value;
};

struct MdxTrack {
  MdxTrackKind Kind;
  int32_t Remain, Length;
  uint8_t SlotMask, RlFbCon, RepIndex;
  uint8_t RepCounters[kMdxRepeatDepth];
  uint8_t PmsAms, LfoSync;
  int32_t Note, KeyCode, LastKeyCode;
  int32_t Atten, CarrierTl;
  int32_t VolumeSet, Volume;   // <= 15 volume step, >= 0x80 0x80 | attenuation
  int32_t Kf, LastKf;
  int32_t PcmRate, PcmVol, LastPcmVol, LastPcmVolIndex;
  int32_t KeyState, KeyOnCount;
  int32_t KeyOnDelay, KeyOnDelayCount, GateCount, Q;
  int32_t Legato;
  int32_t Detune;              // 1/64 semitone
  int32_t Channel, Index;
  int32_t VoiceReq, VoiceActive;  // -1 none, -2 built-in voice; PCM: bank
  const uint8_t* VoiceParams;     // the 26 parameter bytes, null without a voice
  uint32_t Flags;
  MdxPitchLfo PitchLfo;
  MdxAmpLfo AmpLfo;
  MdxOpTlLfo OpLfo;
  MdxModLfo ModLfo;
  uint8_t DepthRate, DepthCount, DepthPos;  // FE 07 depth envelope
  int32_t PortaPending, PortaStep, PortaAcc;  // 16.16 pitch units
  uint8_t AutoPorta, AutoPortaTicks;
  int16_t AutoPortaShort;
  int32_t PcmRateIndex, ExplicitFrac;
  int32_t PcmRateIndexOn;             // PCM: rate index of the playing note (LastKeyCode: its note)
  uint8_t LegatoAtTick;
  uint8_t E3Hold;                     // E3: hold value of the table envelope
  uint8_t E4On;                       // E4: table envelope (nothing reads its output)
  uint16_t E4Words[4];
  int32_t E4PhaseStep;
  uint16_t E4Phase;                   // E4: phase of the table envelope
  int8_t VolOffset;                   // E0 06
  uint8_t SpeedStep, SpeedAcc, SpeedCarried;  // FE 04
  uint8_t Options;                    // FE 05
  uint8_t PortaMode;                  // FE 06
  uint8_t VoiceChanged;               // voice change waiting for its release handling
  uint8_t DeferredVol;                // /X 0x10: volume write left to the next key-on
  uint8_t SampleNote;                 // EC 11 sample-note mode
  int16_t LastPitch, Pitch;
  int32_t KeyShift;                   // pitch units
  uint16_t ExplicitWord;
  uint8_t EndState;                   // bit 0 reached F1 once, bit 1 ended
  uint8_t LoopCounter;
};

// The MDX record: the SongWork head, then everything the player needs to resume from a copy.
struct MdxWork {
  SongWorkHead Head;
  uint32_t Cursor[kMdxTracks];
  uint8_t Sync[kMdxTracks];
  uint16_t ExplicitScale;
  int32_t RandomState;
  uint8_t HwLfoOn;
  int32_t Lfrq;
  uint8_t Pcm8Mode;
  int32_t GraceMs;   // -1 endless
  uint8_t TimerA;
  uint8_t Pmd, Amd;
  uint8_t F1Count;
  uint8_t LastPcmPan;
  uint8_t TlBase[32], TlOut[32], TlUnfaded[32];  // index operator x 8 + channel
  uint8_t OpmMirror[256];
  uint32_t PdxLfoMask;
  MdxTrack Track[kMdxTracks];
};

// The loaded file and the pre-scan results.
struct MdxSong {
  const char* Title;          // file start while a song is initialised, else null
  uint8_t* Image;
  uint32_t Length;
  const char* PdxName;        // empty: no bank
  int32_t VoiceTable;         // offset into the image, -1 none
  int32_t VoiceCount;
  uint32_t TrackStart[kMdxTracks];
  int32_t TrackCount;
  // Pre-scan results.
  int32_t LoopTrack;          // -1 none
  uint32_t LoopAddr;
  uint32_t LoopTick;
  int64_t PassLength, FadeLead;
  uint8_t PrescanMark[kMdxTracks];
  // Loop-reached bookkeeping of playback.
  uint8_t LoopReached;
  int64_t LoopReachedTime;
  uint32_t LoopReachedTick;
  int64_t FadeStartTime;
};

extern MdxSong MdxSongInfo;
extern uint32_t SongFlags;          // per-song flag bits (dialect B use, QVK, PCM8)
extern std::array<int32_t, 256> MdxTempoCache;  // tick period per TB, -1 not computed
extern int32_t MasterTlOffset;      // /F base plus E0 07 argument, added to carrier TLs
extern uint8_t MdxSongFade;         // set by E7 01: the fade belongs to the song

inline MdxWork* MdxW() { return reinterpret_cast<MdxWork*>(SongWork); }

// ---- life cycle (song loader, playback start, seek, playback stop) ----
// Parses the header; 1 when the song has a playable track, 0 when it has none (no title end, no
// PDX-name end, no track offsets). Needs the MDX SongWork allocated.
int MdxOpen(uint8_t* image, uint32_t length);
void MdxInit();
void MdxStop();
void MdxRefreshTimers();
void SeekCopyMdx(void* dst, const void* src);
// The row's answers (mdx_row.cpp).
struct PlayerSongFacts;
const char* MdxSongTitle(uint32_t* size);
void MdxSongFacts(PlayerSongFacts* facts);
const uint8_t* MdxOpmImage();
void MdxApplyMute(int32_t channel, bool muted, bool playing);
// The status window's sequence view and register dump of a snapshot record (mdx_status.cpp).
int32_t MdxStatusTrackBytes(const SongWorkHead* snap, int32_t track, uint8_t bytes[16]);
const uint8_t* MdxStatusImage(const SongWorkHead* snap);
void MdxSeekKeyOff();
void MdxSeekRekey();

// ---- length and loop pre-scan ----
// Runs all 32 tracks without sound from their starts to find the loop point (LoopTrack, LoopAddr,
// LoopTick), the length of one pass (PassLength), the song flags and the endless-repeat marks;
// tells cb (may be null) every PCM sample the song plays. Needs the song opened (MdxOpen); leaves
// the track cursors at the track starts. Returns the fade lead time (LengthFadeMs in 100 ns).
// The scan stops at kMdxPrescanMaxTime of song time or after reading kMdxPrescanMaxReads bytes of
// commands (a song that neither ends nor loops).
constexpr int64_t kMdxPrescanMaxTime = 360000000000LL;  // 10 hours in 100 ns
constexpr int32_t kMdxPrescanMaxReads = 1 << 22;
// The read bound in force (kMdxPrescanMaxReads; the fuzz harness lowers it to bound each input).
extern int32_t MdxPrescanReadBudget;
int64_t MdxPrescan(PdxSampleTypeFnT cb);
// The song load's open of an MDX song: MdxOpen, then the PDX bank through MdxPdxLoadFn (which
// runs MdxPrescan with its sample callback), or MdxPrescan alone when no PDX loader is wired or
// /Z keeps the bank from loading. Returns MdxOpen's result, 0 also when the loader fails the load.
int MdxLoad(uint8_t* image, uint32_t length);
// PDX loader seam: loads the named bank for the current song and runs MdxPrescan with its callback;
// 0 fails the song load (the outside PCM library could not be started again).
extern int (*MdxPdxLoadFn)(const char* pdxName);

// ---- tick ----
int MdxTick();
int32_t MdxRandom();

// ---- tempo ----
uint32_t MdxTempoPeriod(int32_t tb);
uint32_t MdxTimerPeriod(uint16_t value, double multiplier, double base, double clock);
void MdxSetTempo(int32_t tb);

// ---- FM output ----
void MdxOpmWrite(int32_t reg, int32_t data);     // mirror, then the chip
void MdxOpmKeyWrite(int32_t reg, int32_t data);  // key and pan: the chip only while live
int MdxVoiceApply(MdxTrack* t);
void MdxPitchApply(MdxTrack* t);
void MdxTlCompute(MdxTrack* t);
void MdxTlWrite(MdxTrack* t);
void MdxVolumeApply(MdxTrack* t);
void MdxVolumeRefresh(MdxTrack* t);
void MdxCarrierTlApply(int32_t con, int32_t ch);
int32_t MdxTlAdjust(int32_t reg, int32_t tl);
void MdxPanWrite(MdxTrack* t);
void MdxHwLfoOn(MdxTrack* t);
void MdxHwLfoOff(MdxTrack* t);
void MdxKeyOn(MdxTrack* t);
void MdxKeyOff(MdxTrack* t);
void MdxKeyOffNow(MdxTrack* t);
void MdxKeyOffForced(MdxTrack* t);
void MdxTrackUpdate(MdxTrack* t);
void MdxReleaseCut(MdxTrack* t);
void MdxReleaseFast(MdxTrack* t);
void MdxReleaseRestore(MdxTrack* t);
int32_t MdxReleaseTime(MdxTrack* t);
int32_t MdxExplicitPitch(MdxTrack* t);
extern const uint8_t kMdxDefaultVoice[26];
extern const uint8_t kMdxVolumeTable[16];

// ---- commands (used by the tick's reading loop) ----
struct MdxCur {
  uint32_t Pos;
  bool Bad;  // a read left the image: the track ends
};
bool MdxByteAt(uint32_t pos, uint8_t* out);
// Takes one byte; past the image it yields 0 and marks the cursor bad.
inline uint8_t MdxCurU8(MdxCur* c) {
  uint8_t b = 0;
  if (c->Bad || !MdxByteAt(c->Pos, &b)) {
    c->Bad = true;
    return 0;
  }
  c->Pos++;
  return b;
}
enum MdxCmdResult { kMdxGoOn, kMdxStop, kMdxEnded };
MdxCmdResult MdxCommand(MdxTrack* t, MdxCur* c, uint8_t cmd);
MdxCmdResult MdxNote(MdxTrack* t, MdxCur* c, int32_t note, bool explicitPitch);
MdxCmdResult MdxTrackEnd(MdxTrack* t, MdxCur* c, uint32_t cmdPos, bool isF1);
void MdxLoopWatch(MdxTrack* t, uint32_t pos);
extern int32_t MdxEndedCount;  // tracks that executed their end in the running tick

// ---- seams filled by later units (each default does nothing) ----
// LFOs, portamento and envelopes.
struct MdxLfoHooks {
  void (*TrackTick)(MdxTrack* t);          // once per tick, before the track's gate and length
  void (*PitchKick)(MdxTrack* t);          // run the pitch LFO once (delayed notes, sample notes)
  void (*PitchStart)(MdxTrack* t);         // restart the pitch LFO from its parameters
  void (*KeyOnRestart)(MdxTrack* t);       // LFO delays restarted by a key-on
  void (*OpMaskApply)(MdxTrack* t, int32_t v);
  // Set-up commands: b is the command's first argument, the rest as read from the song.
  void (*PitchCmd)(MdxTrack* t, int32_t b, uint16_t period, int16_t amp);      // EC b < 8, EC 81
  void (*PdxWaveCmd)(MdxTrack* t, int32_t wave, const uint8_t* args4);         // EC 8+ (/X 0x20)
  void (*AmpCmd)(MdxTrack* t, int32_t b, uint16_t period, int16_t step);       // EB
  void (*OpTlCmd)(MdxTrack* t, int32_t b, uint16_t period, int16_t step);      // E0 00
  void (*ModCmd)(MdxTrack* t, int32_t b, uint16_t period, int16_t step);       // E6, dialect A
  void (*PdxWaveReg)(MdxTrack* t, int32_t reg, int32_t d);                     // FE 02 / 03
};
// PCM tracks.
struct MdxPcmHooks {
  void (*KeyOn)(MdxTrack* t);                  // PCM part of MdxKeyOn
  void (*KeyOffNow)(MdxTrack* t);              // PCM part of MdxKeyOffNow
  void (*PitchApply)(MdxTrack* t, int32_t note, int32_t frac);  // PCM part of MdxPitchApply
  void (*Update)(MdxTrack* t);                 // MdxPcmUpdate
  int (*BankHasSample)(int32_t bank, int32_t sample);  // EC 11: does the PDX bank hold it
};
// The PCM tracks' hooks (mdx_pcm.cpp); PcmInstall fills them.
void MdxPcmInstall();
void MdxPcmTrigger(MdxTrack* t, int32_t k);
void MdxPcmUpdate(MdxTrack* t);
// Register log and tuning table.
struct MdxOutHooks {
  void (*LogWrite)(int32_t reg, int32_t value);  // tempo pseudo-register entries
  void (*TuneKcKf)(int32_t reg, int32_t value);  // tuning table told the channel's KC / KF
  void (*LogTimersRefresh)();                    // CYM, MYM, X1F part of MdxRefreshTimers
};
extern MdxLfoHooks MdxLfo;
extern MdxPcmHooks MdxPcm;
extern MdxOutHooks MdxOut;
