// Register-log writer: records the players' chip register writes as a log file that this
// engine's log players read back (CYM or X1F of the YM2151, GYM of the YM2612 and SN76489), with
// wait marks that cut the writes into frames of a fixed rate or one per player tick, or assembles
// a Standard MIDI File whose tracks the SNES MIDI recorder appends at the close.
//
// Forms (bytes in file order):
//   CYM   no header     write: reg, value          mark: 00      step mode skips 10 11 12
//   X1F   256 zeros     write: value, reg          mark: 01 00   step mode skips 10 11 12 14
//   GYM   no header     write: port+1, reg, value  mark: 00      step mode skips 24 25 26
//                              (port 2, the PSG: 03, value)                 (not on the PSG)
//   MIDI  "MThd" 00 00 00 06, format 1, track count, division; then the "MTrk" chunks
#pragma once
#include <cstdint>

#include "output/chunkbuf.h"

enum LogKind : int32_t { LogNone = 0, LogCym = 1, LogX1f = 2, LogGym = 3, LogMidi = 5 };

constexpr int32_t kLogPortPsg = 2;         // GYM: the SN76489's port
constexpr int32_t kLogMidiResolution = 480;
constexpr int32_t kLogMidiStreams = 256;
constexpr int32_t kLogMidiWaitMs = 2000;   // longest wait at the close for the pitch analysis

LogKind LogGetKind();
// Opens the log for kind at rate (tenths of a hertz; negative: the kind's default; 0: one mark per
// tick). An empty path keeps the last one (first "korvel.cym"); a path that does not fit the
// path buffer opens no file and is not kept. The log stays suspended until LogBegin.
void LogOpen(const char* path, int32_t kind, int32_t rate);
// Playback start: recording begins when a kind is set; the clock restarts at 0.
void LogBegin();
// One register write at song time (100 ns) and tick count; port, register and value as bytes.
void LogWrite(uint64_t time, uint32_t ticks, int32_t port, int32_t reg, int32_t value);
// LogWrite at the current song's time and tick count (none: 0): the OPM monitor, the MDX tempo and
// the PCM pseudo-registers write port 0; a GYM player's YM2612 ports 0 and 1, its SN76489 port 2.
void LogWriteNow(int32_t port, int32_t reg, int32_t value);
void LogWriteOpm(int32_t reg, int32_t value);
// 1 while a log kind is set (the OPM route then installs its monitor).
int LogActive();
// Finishes and closes the log (MIDI: the tracks, then the file in one piece).
void LogClose();

// Seams of the SNES side: the MIDI recorder's track writer (appends one "MTrk" chunk for the
// stream; the bytes appended, 0 for none) and the pitch analysis' running flag. Null: no tracks,
// no analysis.
extern int32_t (*LogMidiTrackFn)(ChunkBuf* out, int32_t stream, int32_t resolution, double scale);
extern int (*LogAnalysisRunningFn)();
