// S98 player (see s98.h).
#include "fm/s98_work.h"

#include <cstring>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/log_edit.h"
#include "fm/logframe.h"
#include "fm/looped_song.h"
#include "fm/mdx.h"
#include "fm/opnlog_edit.h"
#include "fm/psg.h"

void (*S98PsgWriteFn)(int32_t chip, int32_t reg, int32_t value) = PsgQueueWrite;

namespace {

uint8_t* S98Image;  // the song file (the pre-scan edits its end marks)
uint32_t S98Length;
uint32_t S98Numerator;  // ms per sync
constexpr uint32_t kMaxNumerator = 100000;  // 100 s per sync at most
constexpr size_t kTitleMax = 1024;
char S98TitleText[kTitleMax];

constexpr uint8_t kCmdPort0 = 0x00, kCmdPort1 = 0x01, kCmdOff = 0xF0, kCmdEnd = 0xFD,
                  kCmdWait = 0xFE, kCmdSync = 0xFF;
constexpr int32_t kSsgLevelA = 8, kSsgLevelC = 10, kSsgMixer = 7, kSsgRegs = 16;
constexpr int32_t kSsgMixerOff = 0x3F;

S98Work* W() {
  if (!SongWork || SongWorkSize != sizeof(S98Work)) return nullptr;
  return reinterpret_cast<S98Work*>(SongWork);
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint32_t TickPeriod() { return S98Numerator * 10000; }

void ChipWrite(int32_t reg, int32_t value) {
  if (OpnLogRegWriteFn) OpnLogRegWriteFn(0, reg, value);
}

void MirrorWrite(S98Work* w, int32_t reg, int32_t value) {
  w->Log.Mirror[reg] = static_cast<uint8_t>(value);
  ChipWrite(reg, value);
}

// Bytes a command takes; 0 when its operands pass end.
uint32_t CommandLength(const uint8_t* d, uint32_t pos, uint32_t end) {
  const uint8_t c = d[pos];
  const uint32_t len = c == kCmdPort0 || c == kCmdPort1 ? 3 : (c == kCmdWait ? 2 : 1);
  return end - pos >= len ? len : 0;
}

// The SSG fade: the accumulator >> 14, at most 31.
int32_t SsgFade() {
  const int64_t f = SongWork ? SongWork->FadeAcc >> 14 : 0;
  return f > 31 ? 31 : (f < 0 ? 0 : static_cast<int32_t>(f));
}

int32_t FadedLevel(uint32_t value, int32_t fade, bool muted) {
  if (muted) return static_cast<int32_t>(value & 0xE0);
  const int32_t level = static_cast<int32_t>(value & 0x1F) - fade;
  return static_cast<int32_t>(value & 0xE0) | (level > 0 ? level : 0);
}

// The data end of a tick: the loop may send the cursor on. Two in one tick end the tick, so that
// a loop body without a sync cannot hold the sequencer.
bool DataEndGoesOn(S98Work* w, int& ends) {
  w->Cursor = w->DataEnd;
  return ++ends < 2 && LogFrameDataEnd(&w->Cursor);
}

void S98Commands() {
  S98Work* w = W();
  if (w->WaitCount > 0) {
    w->WaitCount--;
    return;
  }
  const uint8_t* d = S98Image;
  const int32_t fade = SsgFade();
  int ends = 0;
  for (;;) {
    if (w->Cursor >= w->DataEnd) {
      if (DataEndGoesOn(w, ends)) continue;
      return;
    }
    LogFrameBeforeCmd(w->Cursor);
    const uint32_t pos = w->Cursor;
    const uint32_t len = CommandLength(d, pos, w->DataEnd);
    if (len == 0) {  // operands past the end: the data ends here
      if (DataEndGoesOn(w, ends)) continue;
      return;
    }
    w->Cursor += len;
    switch (d[pos]) {
      case kCmdPort0: {
        const int32_t reg = d[pos + 1], v = d[pos + 2];
        int32_t sent = v;
        if (reg >= kSsgLevelA && reg <= kSsgLevelC)
          sent = FadedLevel(static_cast<uint32_t>(v), fade, ChannelMuteFlags[kS98SsgFirst + reg - kSsgLevelA] != 0);
        OpnLogWrite(&w->Log, w->Channel, reg, sent, kOpnLogS98);
        if (reg < kSsgRegs) {
          w->SsgCopy[reg] = static_cast<uint32_t>(v);
          if (sent != v) w->Log.Mirror[reg] = static_cast<uint8_t>(v);
        }
        break;
      }
      case kCmdPort1:
        OpnLogWrite(&w->Log, w->Channel, kOpnPort1 + d[pos + 1], d[pos + 2], kOpnLogS98);
        break;
      case kCmdWait:
        w->WaitCount = d[pos + 1] + 1;
        return;
      case kCmdSync:
        return;
      default:  // the end mark is the data end's last byte; 0xF0 and others are skipped
        break;
    }
  }
}

void S98FadeRewrite() {
  S98Work* w = W();
  for (int n = 0; n < kS98FmChannels; n++)
    OpnLogCarrierTl(&w->Log, w->Channel, w->Log.Mirror[kOpnRegAlg + n % 3 + kOpnPort1 * (n / 3)] & 7, n);
  const int32_t fade = SsgFade();
  for (int32_t reg = kSsgLevelA; reg <= kSsgLevelC; reg++) {
    const bool muted = ChannelMuteFlags[kS98SsgFirst + reg - kSsgLevelA] != 0;
    if (S98PsgWriteFn) S98PsgWriteFn(0, reg, FadedLevel(w->SsgCopy[reg], fade, muted));
  }
}

void SeekCopyS98(void* dst, const void* src) { std::memcpy(dst, src, sizeof(S98Work)); }

void S98SeekRekey() {
  if (const S98Work* w = W()) OpnLogRekey(w->Channel);
}

void S98PauseMixer(bool silence) {
  const S98Work* w = W();
  if (!w || !S98PsgWriteFn) return;
  S98PsgWriteFn(0, kSsgMixer, silence ? kSsgMixerOff : static_cast<int32_t>(w->SsgCopy[kSsgMixer] & 0xFF));
}

// FM channels 0-5: their pans; SSG channels 6-8: the level register, its level bits cleared while
// muted, else the log's level with the fade.
void S98ApplyMute(int32_t c, bool muted, bool playing) {
  const S98Work* w = W();
  if (!w || c < 0) return;
  if (c < kS98FmChannels) {
    OpnLogPanMute(w->Log, c, muted, playing);
    return;
  }
  const int32_t reg = kSsgLevelA + (c - kS98SsgFirst);
  if (reg <= kSsgLevelC && S98PsgWriteFn) S98PsgWriteFn(0, reg, FadedLevel(w->SsgCopy[reg], SsgFade(), muted));
}

int S98Load(uint8_t* image, uint32_t length) { return S98Open(image, length); }

}  // namespace

uint8_t* S98SongImage(uint32_t* size) {
  *size = S98Image ? S98Length : 0;
  return S98Image;
}

const uint8_t* S98OpnImage() {
  S98Work* w = W();
  return w ? w->Log.Mirror : nullptr;
}

int S98Open(uint8_t* image, uint32_t length) {
  S98Work* w = W();
  LogSong.LoopValue = 0;
  SongFlags = 0;
  LogSong.Title = nullptr;
  if (!w || !image || length < kS98HeaderBytes || std::memcmp(image, "S98", 3) != 0) return 0;
  if (Le32(image + 12) != 0) return 0;  // compressed
  const uint32_t data = Le32(image + 20);
  if (data > length) return 0;
  S98Image = image;
  S98Length = length;
  // The title ends at its NUL or at the file's end.
  const uint32_t title = Le32(image + 16);
  S98TitleText[0] = 0;
  if (title != 0 && title < length) {
    size_t n = 0;
    while (n + 1 < kTitleMax && title + n < length && image[title + n]) n++;
    std::memcpy(S98TitleText, image + title, n);
    S98TitleText[n] = 0;
  }
  w->DataStart = w->Cursor = data;
  w->DataEnd = length;
  const uint32_t loop = Le32(image + 24);
  LogSong.LoopValue = loop >= data && loop < length ? loop : 0;  // beyond the data: no loop
  if (LogSong.LoopValue != 0) SongFlags = kS98FlagHeaderLoop;
  LogSong.FindStart = data;
  LogSong.FindEnd = length;
  LogSong.FindSplit = data + (length - data) / 2;
  const uint32_t num = Le32(image + 4);
  S98Numerator = num == 0 ? 10 : (num > kMaxNumerator ? kMaxNumerator : num);
  S98Prescan();
  LogEditFullEnd = w->DataEnd;  // a cleared loop ends at the first end code again
  return 1;
}

void S98Prescan() {
  S98Work* w = W();
  if (!w || !S98Image) return;
  const uint32_t period = TickPeriod();
  w->Head.TickPeriod = period;
  w->Log.TimerFlags = 0;
  LogSong.LoopTime = kLogNoTime;
  LogSong.LoopAddr = kLogNoPos;
  LogSong.SongLength = 0;
  OpnLogState st{};
  uint8_t* d = S98Image;
  const bool rescan = (SongFlags & kS98FlagRescan) != 0;
  const int64_t loopAt = LogSong.LoopValue;
  int64_t time = 0, endTime = -1;
  uint32_t ticks = 0, endTicks = 0;
  uint32_t pos = w->DataStart;
  while (pos < S98Length) {
    if (rescan && endTime < 0 && pos >= w->DataEnd) {  // the edited data end: one pass ends there
      endTime = time;
      endTicks = ticks;
    }
    if (loopAt != 0 && LogSong.LoopAddr == kLogNoPos && pos >= loopAt && endTime < 0) {
      LogSong.LoopAddr = pos;
      LogSong.LoopTime = time;
    }
    const uint32_t len = CommandLength(d, pos, S98Length);
    if (len == 0) break;
    const uint8_t c = d[pos];
    if (c == kCmdPort0) {
      OpnLogTimerWrite(d[pos + 1], d[pos + 2], kOpnNoTickPeriod, &st, false);
    } else if (c == kCmdWait) {
      time += int64_t{d[pos + 1] + 2} * period;
      ticks += d[pos + 1] + 2u;
    } else if (c == kCmdSync) {
      time += period;
      ticks++;
    } else if (c == kCmdEnd || c == kCmdOff) {
      if (rescan) {
        d[pos] = kCmdOff;  // the data end the loop editing gave stays
      } else {
        d[pos] = kCmdEnd;
        if (endTime < 0) {
          w->DataEnd = pos + 1;
          endTime = time;
          endTicks = ticks;
        }
      }
    }
    if (time > kLogTimeMax) time = kLogTimeMax;
    pos += len;
  }
  if (endTime < 0) {
    if (!rescan) w->DataEnd = pos;  // a command cut by the file's end ends the data
    endTime = time;
    endTicks = ticks;
  }
  if (LogSong.LoopAddr != kLogNoPos && LogSong.LoopAddr >= w->DataEnd) {
    LogSong.LoopAddr = kLogNoPos;
    LogSong.LoopTime = kLogNoTime;
  }
  if (LogSong.LoopAddr == kLogNoPos) LogSong.LoopValue = 0;
  LogSong.SongLength = endTime;
  LogSong.FindTicks = endTicks;
  SongFlags &= ~kS98FlagRescan;
  LogSong.FadeLength = static_cast<int64_t>(LengthFadeMs) * 10000;
  if (SongFlags & kS98FlagLoopResult) {
    LogSong.FindLoopStart = LogSong.LoopAddr == kLogNoPos ? w->DataStart : LogSong.LoopAddr;
    LogSong.FindLoopLength = endTime;
    SongFlags &= ~kS98FlagLoopResult;
  }
}

void S98Init() {
  S98Work* w = W();
  if (!w || !S98Image) return;
  std::memset(&w->Log, 0, sizeof w->Log);
  std::memset(w->SsgCopy, 0, sizeof w->SsgCopy);
  OpnLogStartWrites(&w->Log, 1);
  // Prescaler: 0x2D selects the FM prescaler that matches the core's halved clock.
  MirrorWrite(w, kOpnRegPrescale2, 0);
  MirrorWrite(w, kOpnRegPrescale0 + 1, 0);
  MirrorWrite(w, kOpnRegPrescale0, 1);
  for (int32_t r = kSsgLevelA; r <= kSsgLevelC; r++) MirrorWrite(w, r, 0);
  MirrorWrite(w, kSsgMixer, kSsgMixerOff);
  w->SsgCopy[kSsgMixer] = kSsgMixerOff;
  w->WaitCount = 0;
  OpnLogStartPlay(&w->Log, w->Channel, kS98Channels, kLogChanS98Fm, kLogChanPsg, &w->Head);
  SongWorkHead& h = w->Head;
  h.TickPeriod = TickPeriod();
  w->EndCountdown = 0;
  w->Cursor = w->DataStart;
  LiveFlag = LiveFlag | 1;  // a playback start is not a seek
  SeekTakeSnapshot();
  LogSong.Title = S98TitleText[0] ? S98TitleText : kS98Title;
}

int S98Tick() {
  S98Work* w = W();
  if (!w || !LogSong.Title || !S98Image) return 0;
  OpnLogChipTimer(kFamilyS98, &w->Log, w->Head.TickPeriod, false);
  static const LogFrameOps kOps = {S98Commands, nullptr, S98FadeRewrite, ChipWrite,
                                   kOpnRegTimerA0, kOpnRegTimerA1, kOpnRegTimerB, kOpnRegTimerCtl,
                                   0xC0, true, false};
  LogFrameVars v{&w->Cursor, w->DataEnd, &w->EndCountdown, &w->Log.TimerFlags, w->Log.Mirror,
                 w->WaitCount != 0};
  return LogFrameTick(kOps, v);
}

void S98Close() {
  if (!LogSong.Title) return;
  LogSong.Title = nullptr;
  if (S98Work* w = W()) OpnLogQuietWrites(&w->Log);
}

// Chip-timer mode: the chip's timer runs at the song's tick period.
void S98RefreshTimers() {
  if (S98Work* w = W()) OpnLogChipTimer(kFamilyS98, &w->Log, w->Head.TickPeriod, true);
}

// The song written back with its loop: the loop address while a loop is in force.
int S98LoopedSource(LoopedSongSource* src) {
  S98Work* w = W();
  if (!w || !S98Image) return 0;
  const bool loop = LogSong.LoopValue != 0 && LogSong.LoopAddr != kLogNoPos;
  *src = LoopedSongSource{kLoopedS98, S98Image, w->DataEnd, w->DataStart, w->DataEnd,
                          loop ? LogSong.LoopAddr : kLoopedNoLoop, w->DataEnd, 0, 0};
  return 1;
}

void S98Register() {
  PlayerEntry& row = PlayerTable[kSongS98];
  row = PlayerEntry{S98Load, S98Init, S98Tick, S98Close, OpmLogTitle, OpnLogSongFacts, S98OpnImage,
                    &kOpnImage, nullptr, S98SeekRekey, S98RefreshTimers, S98PauseMixer, nullptr, &GymTimer,
                    false, kFamilyS98};
  row.LoopedSong = S98LoopedSource;
  row.ApplyMute = S98ApplyMute;
  row.MuteKeyNine = true;
  row.LogEdit = &kS98LogEdit;
  row.ChannelMask = true;  // the mailbox's channel mask mutes the log's channels
  SongWorkSpecTable[kSongS98] = SongWorkSpecRow{sizeof(S98Work), SeekCopyS98};
}
