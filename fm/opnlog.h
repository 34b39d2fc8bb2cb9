// OPN register-log write path: every YM2612 (GYM) and YM2608 (S98) register write of the logs
// passes through OpnLogWrite, which keeps a mirror of all 512 registers, applies the channel mutes,
// re-levels the carrier total levels with the master attenuation and the fade, records key-ons for
// the status views, hands GYM DAC values to the DAC stream and watches the timer registers. Chip
// writes go through OpnLogRegWriteFn (the render engine's register write for chip 0).
//
// OPN registers this unit looks at (port 1 = 0x100 + the same layout for channels 3-5; ch = 0-2):
//   24        xxxxxxxx timer A high 8 bits          25   ------xx timer A low 2 bits
//   26        xxxxxxxx timer B                      27   xx------ channel 3 mode  --xxxxxx timers
//   28        xxxx---- operators keyed on  -----x-- channel 4-6  ------xx channel within the port
//   2A        xxxxxxxx DAC value (YM2612)           2B   x------- DAC on (YM2612)
//   2D-2F     prescaler select (YM2608)
//   40+4r+ch  -xxxxxxx TL of operator row r (rows 0-3 = operators 1, 3, 2, 4)
//   B0+ch     --xxx--- feedback  -----xxx algorithm
//   B4+ch     xx------ pan left, right
#pragma once
#include <cstdint>


struct OpnLogChannel;  // fm/opmlog.h
struct SongWorkHead;

constexpr int32_t kOpnLogRegs = 512;
constexpr int32_t kOpnLogTls = 24;  // [port][row][channel]
constexpr int32_t kOpnRegTimerA0 = 0x24, kOpnRegTimerA1 = 0x25, kOpnRegTimerB = 0x26,
                  kOpnRegTimerCtl = 0x27, kOpnRegKeyOn = 0x28, kOpnRegDac = 0x2A,
                  kOpnRegDacOn = 0x2B, kOpnRegPrescale0 = 0x2D, kOpnRegPrescale2 = 0x2F,
                  kOpnRegTl = 0x40, kOpnRegAlg = 0xB0, kOpnRegPan = 0xB4, kOpnPort1 = 0x100;
constexpr int32_t kOpnTimerAMul = 12, kOpnTimerABase = 1024;
constexpr int32_t kOpnTimerBMul = 192, kOpnTimerBBase = 256;
constexpr int32_t kOpnTimerClockDivider = 12;  // the timers count GymClockT / 12
constexpr int32_t kOpnDacChannel = 5;          // the DAC replaces the sixth FM channel
constexpr uint32_t kSongFlagDac = 0x01;        // SongFlags of the OPN logs: the DAC was switched on

// Log types.
constexpr int32_t kOpnLogGym = 3, kOpnLogS98 = 4;
// Channel kinds of the OPN logs' channel records.
constexpr int32_t kLogChanOpn = 7, kLogChanSn = 9;
// OpnLogTimerWrite without the song's tick period.
constexpr int64_t kOpnNoTickPeriod = -1;

struct OpnLogState {
  uint32_t TimerFlags;          // kLogTimerB, kLogTimerA, kLogTimerCtl (logframe.h)
  uint8_t TlCopy[kOpnLogTls];   // the log's TLs, index OpnLogTlIndex
  uint8_t TlLast[kOpnLogTls];   // the TL last written to the chip, same index
  uint8_t Mirror[kOpnLogRegs];  // entry 0x2A: the DAC writes of the current frame
};

// Chip writes (chip, register 0x000-0x1FF, value); null writes nothing.
extern void (*OpnLogRegWriteFn)(int32_t chip, int32_t reg, int32_t value);
// GYM DAC values (stream, value).
extern void (*OpnLogDacPushFn)(int32_t stream, int32_t value);
// Sees every chip write and DAC value of this unit (register 0x000-0x1FF, value); null: none.
extern void (*OpnLogMonitorFn)(int32_t reg, int32_t value);

// Index of the TL of row 0-3, channel 0-2 on port 0-1.
constexpr int32_t OpnLogTlIndex(int32_t port, int32_t row, int32_t ch) { return port * 12 + row * 3 + ch; }

void OpnLogWrite(OpnLogState* st, OpnLogChannel* channels, int32_t reg, int32_t value, int32_t logType);
// The timer-register part. tickPeriod: the song's tick period in 100 ns, or kOpnNoTickPeriod. A
// timer register reaches the chip when its GymTimerDis bit is set and its period differs from the
// tick period (always without one), and only with toChip (false for the pre-scans).
void OpnLogTimerWrite(int32_t reg, int32_t value, int64_t tickPeriod, OpnLogState* st, bool toChip);
// Re-levels the carriers of channel n (0-5) under algorithm alg from the TL copies, writing only
// the TLs that changed.
void OpnLogCarrierTl(OpnLogState* st, OpnLogChannel* channels, int32_t alg, int32_t n);
// The TL to write for a TL register: carriers get the master offset and the fade, at most 127.
int32_t OpnLogTlValue(const OpnLogState* st, int32_t reg, int32_t tl);

// The players' shared writes (through OpnLogRegWriteFn). Start: 0x22 and 0x27 (ctlWrites times)
// := 0, every operator silent with the fastest release on both ports, pans on both sides,
// 0x28-0x2D and the timer values := 0, all kept in the mirror.
void OpnLogStartWrites(OpnLogState* st, int ctlWrites);
// Close: the pans cleared (from the mirror), every operator silent, the six channels keyed off.
void OpnLogQuietWrites(const OpnLogState* st);
// The players' play state at start: the channel records (six FM of fmKind numbered 0-5, then
// count - 6 of otherKind numbered from 0, each indexing ChannelMuteFlags by its place), the TL
// copies at what the start writes left on the chip, the seek ring and the tick frame's loop
// bookkeeping cleared, and the head's time, tick count, fade, loop and end fields cleared.
void OpnLogStartPlay(OpnLogState* st, OpnLogChannel* channels, int count, int32_t fmKind,
                     int32_t otherKind, SongWorkHead* head);
// Chip-timer mode (a tick attached to the core): loads the chip timer nearest to the tick period
// and keeps it in the mirror and the timer flags, so that the per-tick re-arm keeps it running.
// Nothing otherwise.
// With load false only the mirror's timer values are brought up to the chip's timer base now
// (a prescaler write still in the core's queue at the load changes it): each tick, for the re-arm.
void OpnLogChipTimer(int32_t family, OpnLogState* st, int64_t tickPeriod, bool load);
// After a seek's replay: key-on of the FM records 0-5 that are held on.
void OpnLogRekey(const OpnLogChannel* channels);
// The GYM and S98 rows' song facts: the register logs' loop and pass facts, and the song
// information's channel count (9), over which the mailbox's channel mask runs.
constexpr int32_t kOpnLogSongChannels = 9;
struct PlayerSongFacts;
void OpnLogSongFacts(PlayerSongFacts* facts);

// The status window's answers of the GYM and S98 rows (register-log lines, register image).
void OpnLogStatusRegister();
