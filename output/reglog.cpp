// Register-log writer (see reglog.h).
#include "output/reglog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "engine/cfg.h"
#include "engine/songwork.h"

int32_t (*LogMidiTrackFn)(ChunkBuf*, int32_t, int32_t, double);
int (*LogAnalysisRunningFn)();

namespace {

constexpr int32_t kStepCymGym = 162866;  // 61.4 Hz
constexpr int32_t kStepX1f = 166666;     // 60 Hz
constexpr int kX1fHeaderBytes = 256;
constexpr double kMidiDefaultScale = 60.0;
constexpr double kMidiTicksBase = 3840000.0;  // division = 3840000 / resolution / scale
constexpr uint32_t kMidiTrackCountPos = 10;
constexpr uint32_t kMidiHeaderBytes = 14;

struct LogState {
  LogKind Kind = LogNone;
  std::FILE* File = nullptr;
  char Path[kPathTextSize] = "korvel.cym";
  bool Suspended = true;
  int32_t Step = 0;     // frame length in 100 ns; 0: tick-count mode
  uint64_t Clock = 0;   // step mode: song time marked up to; tick-count mode: ticks marked
  ChunkBuf Midi{};
  double Scale = 1.0;
};
LogState Log;

void Put(std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) std::fputc(b, Log.File);
}

void Mark() {
  switch (Log.Kind) {
    case LogCym: case LogGym: Put({0x00}); break;
    case LogX1f: Put({0x01, 0x00}); break;
    default: break;
  }
}

// Timer registers: the frames set the rate, so step mode leaves them out.
bool SkippedInStep(int32_t port, uint8_t reg) {
  switch (Log.Kind) {
    case LogCym: return reg >= 0x10 && reg <= 0x12;
    case LogX1f: return (reg >= 0x10 && reg <= 0x12) || reg == 0x14;
    case LogGym: return port != kLogPortPsg && reg >= 0x24 && reg <= 0x26;
    default: return false;
  }
}

void Record(int32_t port, uint8_t reg, uint8_t value) {
  switch (Log.Kind) {
    case LogCym: Put({reg, value}); break;
    case LogX1f: Put({value, reg}); break;
    case LogGym:
      if (port == kLogPortPsg) Put({0x03, value});
      else Put({static_cast<uint8_t>(port + 1), reg, value});
      break;
    default: break;
  }
}

void MidiHeader(int32_t rate) {
  // Tenths of a hertz by division, not times 0.1: 10 gives exactly 1 (x87 would keep
  // 10 x 0.1 as 1 + 2^-64 and cut the division of 8000 to 7999).
  Log.Scale = rate > 0 ? rate / 10.0 : rate == 0 ? 1.0 : kMidiDefaultScale;
  const int32_t d = static_cast<int32_t>(kMidiTicksBase / kLogMidiResolution / Log.Scale);
  for (uint8_t b : {uint8_t{'M'}, uint8_t{'T'}, uint8_t{'h'}, uint8_t{'d'}, uint8_t{0}, uint8_t{0},
                    uint8_t{0}, uint8_t{6}, uint8_t{0}, uint8_t{1}, uint8_t{0}, uint8_t{1},
                    static_cast<uint8_t>((d >> 8) & 0x7F), static_cast<uint8_t>(d & 0xFF)})
    ChunkPut(&Log.Midi, b);
}

// Waits, within a time limit, for the pitch analysis that may still write the streams.
void WaitForAnalysis() {
  if (!LogAnalysisRunningFn) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogMidiWaitMs);
  while (LogAnalysisRunningFn() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void MidiFinish() {
  if (!Log.File || ChunkLength(&Log.Midi) == 0) return;
  WaitForAnalysis();
  uint32_t tracks = 0;
  if (LogMidiTrackFn)
    for (int32_t i = 0; i < kLogMidiStreams; i++) {
      const uint32_t before = ChunkLength(&Log.Midi);
      LogMidiTrackFn(&Log.Midi, i, kLogMidiResolution, Log.Scale);
      if (ChunkLength(&Log.Midi) != before) tracks++;
    }
  const uint32_t n = ChunkLength(&Log.Midi);
  // A failed append leaves the file empty rather than written with a byte missing.
  if (Log.Midi.Failed || n <= kMidiHeaderBytes) return;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(n));
  if (!block) return;
  uint32_t at = 0;
  for (const ChunkBuf* c = &Log.Midi; c; c = c->Next) {
    std::memcpy(block + at, c->Data, c->Used);
    at += c->Used;
  }
  block[kMidiTrackCountPos] = static_cast<uint8_t>(tracks >> 8);
  block[kMidiTrackCountPos + 1] = static_cast<uint8_t>(tracks);
  std::fwrite(block, 1, n, Log.File);
  std::free(block);
}

}  // namespace

LogKind LogGetKind() { return Log.Kind; }

void LogOpen(const char* path, int32_t kind, int32_t rate) {
  Log.Suspended = true;
  Log.Kind = static_cast<LogKind>(kind);
  bool fits = true;
  if (path && path[0]) {
    const size_t len = std::strlen(path);
    fits = len < sizeof Log.Path;
    if (fits) std::memcpy(Log.Path, path, len + 1);
  }
  Log.Step = 0;
  Log.Clock = 0;
  if (Log.File) std::fclose(Log.File);
  Log.File = fits ? std::fopen(Log.Path, "wb") : nullptr;
  ChunkFree(&Log.Midi);
  if (rate > 0) Log.Step = static_cast<int32_t>(100000000 / rate);
  else if (rate < 0) Log.Step = (kind == LogCym || kind == LogGym) ? kStepCymGym : kind == LogX1f ? kStepX1f : 0;
  if (kind == LogMidi) MidiHeader(rate);
  if (kind == LogX1f && Log.File)
    for (int i = 0; i < kX1fHeaderBytes; i++) std::fputc(0, Log.File);
}

void LogBegin() {
  if (Log.Kind != LogNone) Log.Suspended = false;
  Log.Clock = 0;
}

void LogWrite(uint64_t time, uint32_t ticks, int32_t port, int32_t reg, int32_t value) {
  if (Log.Kind == LogNone || Log.Kind == LogMidi || Log.Suspended || !Log.File) return;
  const uint8_t r = static_cast<uint8_t>(reg), v = static_cast<uint8_t>(value);
  const uint8_t p = static_cast<uint8_t>(port);
  if (Log.Step == 0) {
    while (Log.Clock < ticks) {
      Log.Clock++;
      Mark();
    }
    Record(p, r, v);
    return;
  }
  // The marks owed up to the write's time come first: the players apply what follows a mark in
  // the frame after it, so a write after a pause must follow that pause's marks.
  while (static_cast<int64_t>(time - Log.Clock) >= Log.Step) {
    Log.Clock += static_cast<uint64_t>(Log.Step);
    Mark();
  }
  if (!SkippedInStep(p, r)) Record(p, r, v);
}

void LogWriteNow(int32_t port, int32_t reg, int32_t value) {
  const SongWorkHead* h = SongWork;
  LogWrite(h ? static_cast<uint64_t>(h->SongTime) : 0, h ? h->TickCount : 0, port, reg, value);
}

void LogWriteOpm(int32_t reg, int32_t value) { LogWriteNow(0, reg, value); }

int LogActive() { return Log.Kind != LogNone ? 1 : 0; }

void LogClose() {
  if (Log.Kind == LogMidi) MidiFinish();
  ChunkFree(&Log.Midi);
  Log.Suspended = true;
  Log.Kind = LogNone;
  if (Log.File) std::fclose(Log.File);
  Log.File = nullptr;
  Log.Step = 0;
  Log.Clock = 0;
}
