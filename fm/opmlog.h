// OPM register logs: the work record shared by the CYM, MYM and X1F players and the write path
// through which their YM2151 writes pass (mirror, channel mutes, master attenuation and fade on the
// carrier levels, key-on records, the log's timer registers). Writes go through OpmWriteFn.
//
// YM2151 registers this unit looks at (ch = channel 0-7, slot offsets M1 +0, M2 +8, C1 +16, C2 +24):
//   08        -xxxx--- slots keyed on   -----xxx channel
//   10        xxxxxxxx timer A high 8 bits
//   11        ------xx timer A low 2 bits
//   12        xxxxxxxx timer B
//   14        x------- CSM  --xx---- reset B/A flags  ----xx-- IRQ enable B/A  ------xx load B/A
//   20+ch     xx------ RL  --xxx--- FB  -----xxx CON (algorithm)
//   60+ch+o   -xxxxxxx TL (total level, 127 silent)
//   E0+ch+o   xxxx---- D1L  ----xxxx RR (release rate)
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr int kOpmChannels = 8;
constexpr int kOpmLogChannelRecs = 16;
constexpr int kPsgRegs = 16;
constexpr int32_t kOpmRegKeyOn = 0x08, kOpmRegTimerA0 = 0x10, kOpmRegTimerA1 = 0x11,
                  kOpmRegTimerB = 0x12, kOpmRegTimerCtl = 0x14, kOpmRegControl = 0x20,
                  kOpmRegTl = 0x60, kOpmRegD1lRr = 0xE0;
constexpr int32_t kOpmTlMax = 127;
constexpr uint8_t kOpmCtlModeBits = 0x80;  // 0x14 bit 7: CSM, kept by the timer re-arm
constexpr uint8_t kOpmSlotBits = 0x78;  // key-on slot bits of register 0x08
constexpr int32_t kOpmTimerAMul = 64, kOpmTimerABase = 1024;
constexpr int32_t kOpmTimerBMul = 1024, kOpmTimerBBase = 256;

// Channel kinds of the channel records.
constexpr int32_t kLogChanNone = 0, kLogChanOpm = 1, kLogChanPsg = 12;

// One channel as the status views see it.
struct OpnLogChannel {
  int32_t Kind;       // kLogChan...
  int32_t Number;     // channel number within its chip
  int32_t Index;      // index into ChannelMuteFlags
  uint8_t KeyBits;    // slot bits of the last key-on
  uint8_t KeyOn;      // keyed on now
  int32_t CarrierTl;  // TL of the last carrier re-levelled, before offset and fade
};

struct OpmLogState {
  uint32_t TimerFlags;   // kLogTimerB, kLogTimerA, kLogTimerCtl (logframe.h)
  uint8_t TlCopy[32];    // the log's TLs, index register - 0x60 (channel + 8 x slot)
  uint8_t TlLast[32];    // the TL last written to the chip, same index
  uint8_t Mirror[256];
  uint8_t PsgLatch;      // X1F: PSG address latch
};

// The SongWork of song types 5 (CYM), 11 (X1F) and 15 (MYM). Positions are offsets into the log.
struct OpmLogWork {
  SongWorkHead Head;
  uint32_t DataStart, DataEnd, Cursor;
  int32_t WaitCount;  // X1F
  OpnLogChannel Channel[kOpmLogChannelRecs];
  int32_t EndCountdown;  // 100 ns (logframe.h)
  OpmLogState Log;
  uint32_t PsgCopy[kPsgRegs];
  uint8_t PcmMode;  // CYM, MYM: the PCM mode of pseudo-register 0x05 (0 none)
};

void SeekCopyOpmLog(void* dst, const void* src);
// The rows' answers (opmlog_row.cpp).
struct PlayerSongFacts;
const char* OpmLogTitle(uint32_t* size);
// The song information's channels of CYM and MYM: their 8 FM channels (X1F: kX1fChannels).
constexpr int32_t kOpmLogChannels = 8;
void OpmLogFacts(PlayerSongFacts* facts);
// The status window's register-log line `line` of a log's data range and read position.
const char* LogStreamStatusLine(int32_t line, uint32_t dataStart, uint32_t dataEnd, uint32_t cursor);
void X1fFacts(PlayerSongFacts* facts);
void OpmLogSeekRekey();
// Channel mutes (declared in cym.h and x1f.h for the player table).
void OpmLogApplyMute(int32_t channel, bool muted, bool playing);
void X1fApplyMute(int32_t channel, bool muted, bool playing);
void OpmLogPauseMixer(bool silence);

// Master attenuation added to carrier TLs (the /F plus value, set at playback start).
extern int32_t MasterTlOffset;

// PSG writes of the logs (chip, register, value); null until the PSG core is wired.
extern void (*OpmLogPsgWriteFn)(int32_t chip, int32_t reg, int32_t data);

// The log's timer registers 0x10, 0x11, 0x12, 0x14. timerDis bit 1 lets timer A set the tick
// period (*tickPeriod) and reach the chip, bit 0 timer B; 0x14 always reaches the chip. With
// toChip false (pre-scans) nothing is written to the chip.
void CymTimerWrite(int32_t reg, int32_t value, int32_t timerDis, OpmLogState* st,
                   uint32_t* tickPeriod, bool toChip);
// Every other OPM register of the log.
void CymWrite(int32_t reg, int32_t value, OpmLogWork* w);
// Re-levels the carriers of channel ch (algorithm alg) from the TL copies.
void CymCarrierTl(OpmLogWork* w, int32_t alg, int32_t ch);
// The TL to write for a TL register: carriers get the master offset and the fade, at most 127.
int32_t CymTlAdjust(const OpmLogWork* w, int32_t reg, int32_t tl);
// The OPM clock of the logs' timers: CymClockT, or the default when it is not set.
double CymTimerClock();
// Plain mirrored write through OpmWriteFn.
void OpmLogWrite(OpmLogWork* w, int32_t reg, int32_t value);
// The players' start: LFO, noise and timers stopped, every slot silent with the fastest release,
// the channels without pan and keyed off (mirror kept).
void OpmLogStartWrites(OpmLogWork* w);
// The players' play state at start: seek ring and tick frame cleared, song time 0 with the given
// tick period (at least 1), no fade, loop or end, the cursor at the given offset.
void OpmLogStartPlay(OpmLogWork* w, uint32_t tickPeriod, uint32_t cursor);
