// GYM player (see gym.h).
#include "fm/gym_work.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/dac_stream.h"
#include "fm/log_edit.h"
#include "fm/logframe.h"
#include "fm/looped_song.h"
#include "fm/mdx.h"
#include "fm/opnlog_edit.h"
#include "fm/sn76489.h"

void (*GymSnWriteFn)(int32_t chip, int32_t byte) = SnQueueWrite;
void (*GymLogWriteFn)(int32_t port, int32_t reg, int32_t value);
void (*GymScanPriorityFn)();

namespace {

const uint8_t* GymImage;  // the song file; positions in GymWork are offsets into it
uint32_t GymImageSize;
int32_t GymLoopMode;      // 0 frame number, 1 byte offset, -1 no header
char GymTitleText[kGymTextBytes + 1];

// The idle-thread scan: asked to stop through the flag, always joined by its owner.
std::thread GymScanThread;
std::atomic<bool> GymScanStop{false};
std::atomic<bool> GymScanStarted{false};

constexpr int32_t kFadeLevels = 128;
constexpr int32_t kSnAttMax = 15;
constexpr int32_t kPanBoth = 0xC0;
uint8_t PsgFade[kFadeLevels + 1];    // attenuation steps added at fade level l
uint8_t FadeCurve[kFadeLevels + 1];  // DAC gain (of 128) at 128 - level

GymWork* W() {
  if (!SongWork || SongWorkSize != sizeof(GymWork)) return nullptr;
  return reinterpret_cast<GymWork*>(SongWork);
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void BuildFadeTables() {
  for (int32_t l = 0; l <= kFadeLevels; l++) PsgFade[l] = static_cast<uint8_t>(l / 4);
  FadeCurve[0] = 0;
  for (int32_t i = 1; i < kFadeLevels; i++)
    FadeCurve[i] = static_cast<uint8_t>(128 - 18.2857142857142847 * std::log2(128.0 - i));
  FadeCurve[kFadeLevels] = 128;
}

int32_t FadeLevel128() {
  const int64_t l = SongWork ? SongWork->FadeAcc >> kLogFadeLevelShift : 0;
  return l > kFadeLevels ? kFadeLevels : (l < 0 ? 0 : static_cast<int32_t>(l));
}

uint32_t TickPeriodFromTimer() {
  // Below 1 Hz the division would blow up (every /Y14 value under 1000 mHz).
  const double mhz = GymTimer >= 1000 ? GymTimer : kGymDefaultTimer;
  return static_cast<uint32_t>(10000000.0 / (mhz * 0.001) + 0.5);
}

// Every YM2612 write of the player, also those of the shared log unit, reaches the register log.
void LogMonitor(int32_t reg, int32_t value) {
  if (GymLogWriteFn) GymLogWriteFn((reg >> 8) & 1, reg & 0xFF, value);
}

void ChipWrite(int32_t reg, int32_t value) {
  if (OpnLogRegWriteFn) OpnLogRegWriteFn(0, reg, value);
  LogMonitor(reg, value);
}

void MirrorWrite(GymWork* w, int32_t reg, int32_t value) {
  w->Log.Mirror[reg] = static_cast<uint8_t>(value);
  ChipWrite(reg, value);
}

void SnWrite(int32_t b) {
  if (GymSnWriteFn) GymSnWriteFn(0, b);
  if (GymLogWriteFn) GymLogWriteFn(kGymLogPortSn, 0, b);
}

bool DacInUse(const GymWork* w) { return (w->Log.Mirror[kOpnRegDacOn] & 0x80) || (SongFlags & kGymFlagDacSeen); }

// One command at pos: its length, or 0 when its operands pass the data end (the data ends).
uint32_t CommandLength(const uint8_t* d, uint32_t pos, uint32_t end) {
  const uint8_t c = d[pos];
  const uint32_t len = c == 0x01 || c == 0x02 ? 3 : (c == 0x03 ? 2 : 1);
  return end - pos >= len ? len : 0;
}

// Everything the scan finds, published when it is done.
struct ScanResult {
  int64_t Length;
  uint32_t LoopAddr;
  int64_t LoopTime;
  uint32_t Frames;
  uint32_t Flags;
};

ScanResult Scan(const GymWork* w, uint32_t period, int64_t loopValue) {
  ScanResult r{0, kLogNoPos, kLogNoTime, 0, 0};
  OpnLogState st{};  // the scan's own state: the chips and the live state are left alone
  const uint8_t* d = GymImage;
  const uint32_t start = w->DataStart, end = w->DataEnd;
  bool found = false;
  uint32_t pos = start;
  for (;;) {
    if (!found && (GymLoopMode == 0 ? int64_t{r.Frames} >= loopValue : int64_t{pos} >= start + loopValue)) {
      found = true;
      if (loopValue != 0) {
        r.LoopAddr = GymLoopMode == 0 ? pos : static_cast<uint32_t>(start + loopValue);
        r.LoopTime = r.Length;
      }
    }
    if (!(st.Mirror[kOpnRegDacOn] & 0x80) && st.Mirror[kOpnRegDac] >= 10) r.Flags |= kGymFlagDacSeen;
    st.Mirror[kOpnRegDac] = 0;
    // One frame.
    bool frameEnd = false;
    while (pos < end && !frameEnd) {
      const uint32_t len = CommandLength(d, pos, end);
      if (len == 0) {
        pos = end;
        break;
      }
      if (d[pos] == 0x01) {
        OpnLogTimerWrite(d[pos + 1], d[pos + 2], kOpnNoTickPeriod, &st, false);
      } else if (d[pos] == 0x00) {
        r.Length += period;
        if (r.Length > kLogTimeMax) r.Length = kLogTimeMax;
        r.Frames++;
        frameEnd = true;
      }
      pos += len;
    }
    if (pos >= end || GymScanStop.load(std::memory_order_relaxed)) break;
  }
  if (!(st.Mirror[kOpnRegDacOn] & 0x80) && st.Mirror[kOpnRegDac] >= 10) r.Flags |= kGymFlagDacSeen;
  return r;
}

void Publish(const ScanResult& r, int64_t loopValue) {
  SongFlags |= r.Flags;
  LogSong.LoopAddr = r.LoopAddr;
  if (loopValue != 0 && r.LoopAddr == kLogNoPos) LogSong.LoopValue = 0;  // never reached
  LogSong.FadeLength = static_cast<int64_t>(LengthFadeMs) * 10000;
  LogSong.FindTicks = r.Frames;
  if (SongFlags & kGymFlagLoopResult) {
    LogSong.FindLoopStart = r.LoopAddr == kLogNoPos ? 0 : r.LoopAddr;
    LogSong.FindLoopLength = r.Length;
    SongFlags &= ~kGymFlagLoopResult;
  }
  LogSong.SongLength = r.Length;
}

void GymCommands() {
  GymWork* w = W();
  const uint8_t* d = GymImage;
  const int32_t level = FadeLevel128();
  const int32_t gain = FadeCurve[kFadeLevels - level];
  for (;;) {
    if (w->Cursor >= w->DataEnd) {
      w->Cursor = w->DataEnd;
      LogFrameDataEnd(&w->Cursor);
      break;
    }
    LogFrameBeforeCmd(w->Cursor);
    const uint32_t pos = w->Cursor;
    const uint32_t len = CommandLength(d, pos, w->DataEnd);
    if (len == 0) {  // operands past the end: the data ends here
      w->Cursor = w->DataEnd;
      LogFrameDataEnd(&w->Cursor);
      break;
    }
    w->Cursor += len;
    const uint8_t c = d[pos];
    if (c == 0x00) {
      // The frame's DAC values convert now, panned as channel 6.
      const int32_t pan = ChannelMuteFlags[kOpnDacChannel] ? 0 : w->Log.Mirror[kOpnPort1 + kOpnRegPan + 2] >> 6;
      DacStreamSetPan(0, pan);
      DacStreamRender(0);
      break;
    }
    if (c == 0x01) {
      int32_t v = d[pos + 2];
      // The DAC fades about its centre value.
      if (d[pos + 1] == kOpnRegDac && gain < 128 && DacInUse(w)) v = kDacCentre + ((gain * (v - kDacCentre)) >> 7);
      OpnLogWrite(&w->Log, w->Channel, d[pos + 1], v, kOpnLogGym);
    } else if (c == 0x02) {
      OpnLogWrite(&w->Log, w->Channel, kOpnPort1 + d[pos + 1], d[pos + 2], kOpnLogGym);
    } else if (c == 0x03) {
      int32_t b = d[pos + 1];
      if (b & 0x80) w->SnAtt[(b >> 4) & 7] = b & 15;
      if ((b & 0x90) == 0x90) {  // attenuation latch
        if (ChannelMuteFlags[kGymFmChannels + ((b >> 5) & 3)]) continue;
        if (level > 0) {
          const int32_t a = (b & 15) + PsgFade[level];
          b = (b & 0xF0) | (a > kSnAttMax ? kSnAttMax : a);
        }
      }
      SnWrite(b);
    }
  }
  for (int n = 0; n < kGymFmChannels; n++)
    OpnLogCarrierTl(&w->Log, w->Channel, w->Log.Mirror[kOpnRegAlg + n % 3 + kOpnPort1 * (n / 3)] & 7, n);
}

void GymFadeRewrite() {
  GymWork* w = W();
  const bool dac = DacInUse(w);
  for (int n = 0; n < kGymFmChannels; n++) {
    if (n == kOpnDacChannel && dac) continue;
    OpnLogCarrierTl(&w->Log, w->Channel, w->Log.Mirror[kOpnRegAlg + n % 3 + kOpnPort1 * (n / 3)] & 7, n);
  }
  const int32_t level = FadeLevel128();
  for (int ch = 0; ch < kGymSnChannels; ch++) {
    if (ChannelMuteFlags[kGymFmChannels + ch]) continue;  // a muted channel stays silent
    const int32_t a = w->SnAtt[2 * ch + 1] + PsgFade[level];
    SnWrite(0x90 | (ch << 5) | (a > kSnAttMax ? kSnAttMax : a));
  }
}

void RearmWrite(int32_t reg, int32_t value) { ChipWrite(reg, value); }

void SeekCopyGym(void* dst, const void* src) { std::memcpy(dst, src, sizeof(GymWork)); }

void GymSeekRekey() {
  if (const GymWork* w = W()) OpnLogRekey(w->Channel);
}

// Pause: the DAC stream off and the SN76489 silent; resume: both back as the log left them.
void GymPauseMixer(bool silence) {
  const GymWork* w = W();
  if (!w) return;
  DacStreamEnable(0, !silence);
  // Resume gives the log's attenuations back; a muted channel stays silent.
  for (int ch = 0; ch < kGymSnChannels; ch++) {
    const bool off = silence || ChannelMuteFlags[kGymFmChannels + ch];
    SnWrite(0x90 | (ch << 5) | (off ? kSnAttMax : w->SnAtt[2 * ch + 1] & 15));
  }
}

// FM channels 0-5: their pans; PSG channels 6-9: an attenuation latch of 15 while muted, else
// the log's attenuation with the fade.
void GymApplyMute(int32_t c, bool muted, bool playing) {
  const GymWork* w = W();
  if (!w || c < 0 || c >= kGymChannels) return;
  if (c < kGymFmChannels) {
    OpnLogPanMute(w->Log, c, muted, playing);
    return;
  }
  const int32_t ch = c - kGymFmChannels;
  const int32_t a = muted ? kSnAttMax : w->SnAtt[2 * ch + 1] + PsgFade[FadeLevel128()];
  SnWrite(0x90 | (ch << 5) | (a > kSnAttMax ? kSnAttMax : a));
}

// The seek's silent replay pushes no DAC values.
void GymSeekQuiet(bool quiet) { DacStreamEnable(0, !quiet); }

int GymLoad(uint8_t* image, uint32_t length) {
  if (!GymOpen(image, length)) return 0;
  GymPrescan();
  return 1;
}

void StopScan() {
  GymScanJoin(true);
}

// The idle-thread scan: the song length reads 0 from its start until its end.
void ScanThreadMain(uint32_t period, int64_t loopValue) {
  if (GymScanPriorityFn) GymScanPriorityFn();
  const GymWork* w = W();
  GymScanStarted.store(true);
  if (!w) return;
  const ScanResult r = Scan(w, period, loopValue);
  if (!GymScanStop.load()) Publish(r, loopValue);
}

}  // namespace

void GymScanJoin(bool stop) {
  if (!GymScanThread.joinable()) return;
  if (stop) GymScanStop.store(true);
  GymScanThread.join();
  GymScanStop.store(false);
}

// The loaded image is the writable one the row's open was given.
uint8_t* GymSongImage(uint32_t* size) {
  *size = GymImage ? GymImageSize : 0;
  return const_cast<uint8_t*>(GymImage);
}

int32_t& GymLoopModeRef() { return GymLoopMode; }

const uint8_t* GymOpnImage() {
  GymWork* w = W();
  return w ? w->Log.Mirror : nullptr;
}

int GymOpen(const uint8_t* image, uint32_t length) {
  GymWork* w = W();
  if (!w || (!image && length != 0)) return 0;
  StopScan();
  GymImage = image;
  GymImageSize = length;
  LogEditFullEnd = length;
  SongFlags = 0;
  LogSong.LoopValue = 0;
  LogSong.LoopReached = 0;
  LogSong.LoopAddr = kLogNoPos;
  LogSong.LoopTime = LogSong.FadeStartTime = kLogNoTime;
  std::memset(GymTitleText, 0, sizeof GymTitleText);
  w->DataStart = w->Cursor = 0;
  w->DataEnd = length;
  GymLoopMode = -1;
  if (length >= 4 && (std::memcmp(image, "GYMX", 4) == 0 || std::memcmp(image, "gymx", 4) == 0)) {
    if (length < kGymHeaderBytes) return 0;  // a header that does not fit
    GymLoopMode = image[0] == 'G' ? 0 : 1;
    std::memcpy(GymTitleText, image + 4, kGymTextBytes);
    LogSong.LoopValue = Le32(image + kGymLoopPos);
    if (LogSong.LoopValue != 0) SongFlags |= kGymFlagHeaderLoop;
    w->DataStart = w->Cursor = kGymHeaderBytes;
  }
  LogSong.FindStart = w->DataStart;
  LogSong.FindEnd = length;
  LogSong.FindSplit = w->DataStart + (length - w->DataStart) / 2;
  BuildFadeTables();
  return 1;
}

void GymPrescan() {
  GymWork* w = W();
  if (!w || (!GymImage && w->DataEnd != 0)) return;
  StopScan();
  const uint32_t period = TickPeriodFromTimer();
  w->Head.TickPeriod = period;
  w->Log.TimerFlags = 0;
  LogSong.SongLength = 0;
  const int64_t loopValue = LogSong.LoopValue;
  if (w->DataEnd >= kGymScanMinBytes && FileOutput == 0) {
    GymScanStarted.store(false);
    try {
      GymScanThread = std::thread(ScanThreadMain, period, loopValue);
      while (!GymScanStarted.load()) std::this_thread::yield();
      return;
    } catch (...) {
      // no thread to be had: scan in place
    }
  }
  Publish(Scan(w, period, loopValue), loopValue);
}

void GymInit() {
  GymWork* w = W();
  if (!w) return;
  std::memset(&w->Log, 0, sizeof w->Log);
  OpnLogMonitorFn = LogMonitor;
  w->Log.TimerFlags = static_cast<uint32_t>(GymTimerDis & 3);
  OpnLogStartWrites(&w->Log, 2);
  for (int ch = 0; ch < kGymSnChannels; ch++) SnWrite(0x9F | (ch << 5));
  for (int32_t& a : w->SnAtt) a = kSnAttMax;
  MirrorWrite(w, kOpnRegDac, 0x80);
  if (SongFlags & kGymFlagDacSeen) MirrorWrite(w, kOpnRegDacOn, 0x80);
  MirrorWrite(w, kOpnPort1 + kOpnRegPan + 2, kPanBoth);
  OpnLogStartPlay(&w->Log, w->Channel, kGymChannels, kLogChanOpn, kLogChanSn, &w->Head);
  SongWorkHead& h = w->Head;
  if (h.TickPeriod == 0) h.TickPeriod = TickPeriodFromTimer();
  w->EndCountdown = 0;
  w->Cursor = w->DataStart;
  LiveFlag = LiveFlag | 1;  // a playback start is not a seek
  SeekTakeSnapshot();
  LogSong.Title = GymLoopMode >= 0 ? GymTitleText : kGymTitle;
  DacStreamEnable(0, true);
}

int GymTick() {
  GymWork* w = W();
  if (!w || !LogSong.Title || (!GymImage && w->DataEnd != 0)) return 0;
  OpnLogChipTimer(kFamilyGym, &w->Log, w->Head.TickPeriod, false);
  static const LogFrameOps kOps = {GymCommands, nullptr, GymFadeRewrite, RearmWrite,
                                   kOpnRegTimerA0, kOpnRegTimerA1, kOpnRegTimerB, kOpnRegTimerCtl,
                                   0xC0, true, false};
  LogFrameVars v{&w->Cursor, w->DataEnd, &w->EndCountdown, &w->Log.TimerFlags, w->Log.Mirror, false};
  return LogFrameTick(kOps, v);
}

void GymClose() {
  StopScan();  // a song loaded and never started may still be scanned
  if (!LogSong.Title) return;
  LogSong.Title = nullptr;
  if (GymWork* w = W()) OpnLogQuietWrites(&w->Log);
  if (OpnLogMonitorFn == LogMonitor) OpnLogMonitorFn = nullptr;
  DacStreamStop(0);
}

// Chip-timer mode: the chip's timer runs at the song's tick period.
void GymRefreshTimers() {
  if (GymWork* w = W()) OpnLogChipTimer(kFamilyGym, &w->Log, w->Head.TickPeriod, true);
}

// The song written back with its loop: the loop address while a loop is in force, the header's
// loop mode and its "GYMX" frame index.
int GymLoopedSource(LoopedSongSource* src) {
  GymWork* w = W();
  if (!w || !GymImage) return 0;
  const bool loop = LogSong.LoopValue != 0 && LogSong.LoopAddr != kLogNoPos;
  *src = LoopedSongSource{kLoopedGym, GymImage, w->DataEnd, w->DataStart, w->DataEnd,
                          loop ? LogSong.LoopAddr : kLoopedNoLoop, w->DataEnd, GymLoopMode,
                          static_cast<uint32_t>(LogSong.LoopValue)};
  return 1;
}

void GymRegister() {
  PlayerEntry& row = PlayerTable[kSongGym];
  row = PlayerEntry{GymLoad, GymInit, GymTick, GymClose, OpmLogTitle, OpnLogSongFacts, GymOpnImage,
                    &kOpnImage, nullptr, GymSeekRekey, GymRefreshTimers, GymPauseMixer, nullptr, &GymTimer,
                    false, kFamilyGym};
  row.SeekQuiet = GymSeekQuiet;
  row.ChannelMask = true;  // the mailbox's channel mask mutes the log's channels
  row.LoopedSong = GymLoopedSource;
  row.ApplyMute = GymApplyMute;
  row.MuteKeyNine = true;
  row.LogEdit = &kGymLogEdit;
  SongWorkSpecTable[kSongGym] = SongWorkSpecRow{sizeof(GymWork), SeekCopyGym};
}
