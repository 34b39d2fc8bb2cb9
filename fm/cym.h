// CYM and MYM player: YM2151 register logs. A log is a stream of (register, value) pairs with
// 0x00 tick marks and PCM pseudo-registers that play samples of the bank "CYM.PDX"; a MYM file
// adds a header that scales the tick rate and gives a loop offset. The player runs the register-log
// tick frame (logframe.h) with its own command loop and writes the OPM through the log write path
// (opmlog.h); PCM goes through PcmVoiceFn (pcm_voice.h).
//
// Log bytes (the data is outside input; every command is checked against the data end):
//   00                 end of tick
//   05 ...             PCM pseudo-register, by PCM mode:
//                        8: 05 ch x sample [x rp]   sample 0 stops ch (4 bytes), else 6 bytes,
//                           pan rp & 3, rate index rp >> 2
//                        9: 05 ch x bank x sample x vi x ri x pan (12 bytes); ch negated: update
//                        other: 05 r v, OPM register r := v
//   06 v               PCM mode := v (v != 0); in mode 10 the pair is a loop mark: the pass ends
//   10 11 12 14 v      timer registers
//   r v                OPM register r := v
// MYM header (the data still starts at byte 0):
//   "MYM0"/"MYM1", 'M' b 'M' a (tick scale 2a / b), up to four 'M' x (loop offset, big-endian),
//   "MYMC" and the clock pairs (read by the switch parser).
#pragma once
#include <cstdint>

#include "fm/pcm_voice.h"

constexpr const char* kCymPdxName = "CYM.PDX";
constexpr const char* kCymTitle = "YM2151 register log file";
constexpr int32_t kCymDefaultTimer = 61460;  // tick rate of the CYM and MYM songs, mHz
constexpr uint8_t kCymModePcm8 = 8, kCymModePcm9 = 9, kCymModeLoopMark = 10;

// Song load: the SongWork of the type must be allocated. 1 ok, 0 not playable.
int CymOpen(const uint8_t* image, uint32_t length);
// Walks the log once: loop address, song length, tick count; tells cb the PCM samples it plays.
void CymPrescan(PdxSampleTypeFnT cb);
// Channel mutes of the CYM and MYM rows: the FM channels 0-7.
void OpmLogApplyMute(int32_t channel, bool muted, bool playing);
void CymInit();
int CymTick();
void CymClose();
// The player's OPM register image (pan registers are read from it after a jump); null without
// an OPM log work record.
const uint8_t* CymOpmImage();
// The looped-song writer's source: the log image, its data and the loop in force.
struct LoopedSongSource;
int CymLoopedSource(LoopedSongSource* src);
// The loaded log and its size (the loop editing rewrites it in place); null without a song.
uint8_t* CymSongImage(uint32_t* size);
// The ringing time (ms) of the sounding channels by their carriers' release rates.
int32_t CymReleaseEstimate();

// The PlayerTable entry's open: CymOpen, then the PDX bank (which runs the pre-scan with its
// sample callback), or the pre-scan alone while no PDX loader is wired.
int CymLoad(uint8_t* image, uint32_t length);
// PDX loader seam: loads the named bank for the current song and runs CymPrescan with its callback.
extern void (*CymPdxLoadFn)(const char* pdxName);

// Points the register logs' PSG writes (OpmLogPsgWriteFn) at the queue of PSG chip 0.
void OpmLogPsgConnect();
// Fills the status-window slots of the CYM, MYM and X1F rows and the X1F row's markers
// (opmlog_status.cpp).
void OpmLogStatusRegister();

// Fills the CYM and MYM rows of PlayerTable and SongWorkSpecTable; call once at boot.
void CymRegister();
