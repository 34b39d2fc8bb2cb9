// X1F player (see x1f.h).
#include "fm/x1f.h"

#include <cstring>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/cym.h"
#include "fm/logframe.h"
#include "fm/opm_route.h"
#include "fm/opmlog.h"

namespace {

const uint8_t* X1fImage;     // the song file; positions in OpmLogWork are offsets into it
int32_t X1fTimerDisCopy;     // the player's copy of CymTimerDis
uint32_t X1fPeriod;          // the tick period the pre-scan reached: playback starts with it
uint32_t X1fTimerFlags;      // the log's timer use found by the pre-scan
int32_t X1fFade;             // PSG fade of the tick in progress (0-31)
bool X1fWaiting;             // the tick in progress waits out a delay: no words are read
bool X1fPsgStale;            // PSG writes were held back by a seek: re-send the copies

constexpr uint8_t kCmdPsgSelect = 0x02, kCmdPsgData = 0x03;
constexpr uint8_t kPsgNoLatch = 0xFF;
constexpr int32_t kPsgMixer = 7, kPsgMixerOff = 0x3F, kPsgLevelFirst = 8, kPsgLevelLast = 10;
constexpr int32_t kPsgResendLast = 13;
constexpr int32_t kPsgFadeShift = 14, kPsgFadeMax = 31;
constexpr uint8_t kPsgLevelBits = 0x1F, kPsgUpperBits = 0xE0;
constexpr int32_t kPsgChannelRec = kOpmChannels;  // channel records 8-10: PSG A, B, C

OpmLogWork* W() {
  if (!SongWork || SongWorkSize != sizeof(OpmLogWork)) return nullptr;
  return reinterpret_cast<OpmLogWork*>(SongWork);
}

bool IsTimerReg(int32_t h) {
  return h == kOpmRegTimerA0 || h == kOpmRegTimerA1 || h == kOpmRegTimerB || h == kOpmRegTimerCtl;
}

uint16_t WordAt(uint32_t pos) {
  return static_cast<uint16_t>(X1fImage[pos] | (X1fImage[pos + 1] << 8));
}

uint32_t PeriodFromTimer() {
  double mhz = CymTimer > 0 ? CymTimer : kCymDefaultTimer;
  double p = 10000000.0 / (mhz * 0.001) + 0.5;
  return p >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(p);
}

// The value sent for a PSG register: levels 8-10 faded by a and silenced when muted.
int32_t PsgValue(int32_t reg, uint8_t l, int32_t a) {
  if (reg < kPsgLevelFirst || reg > kPsgLevelLast) return l;
  int32_t level = (l & kPsgLevelBits) - a;
  if (level < 0 || ChannelMuteFlags[kPsgChannelRec + reg - kPsgLevelFirst]) level = 0;
  return (l & kPsgUpperBits) | level;
}

// PSG writes wait while a seek runs; the first live tick re-sends the copies.
void PsgOut(int32_t reg, int32_t value) {
  if (!(LiveFlag & 1)) {
    X1fPsgStale = true;
    return;
  }
  if (OpmLogPsgWriteFn) OpmLogPsgWriteFn(0, reg, value);
}

void PsgResend(OpmLogWork* w) {
  X1fPsgStale = false;
  for (int32_t r = 0; r <= kPsgResendLast; r++)
    PsgOut(r, PsgValue(r, static_cast<uint8_t>(w->PsgCopy[r]), X1fFade));
}

void PsgData(OpmLogWork* w, uint8_t l) {
  const int32_t reg = w->Log.PsgLatch;
  if (reg >= kPsgRegs) return;  // select above 15: the data is dropped
  w->PsgCopy[reg] = l;
  PsgOut(reg, PsgValue(reg, l, X1fFade));
}

void PassEnd(OpmLogWork* w) {
  w->Cursor = w->DataEnd;
  LogFrameDataEnd(&w->Cursor);
}

void X1fCommands() {
  OpmLogWork* w = W();
  if (X1fWaiting) return;
  for (;;) {
    if (w->Cursor + 2 > w->DataEnd) {
      PassEnd(w);
      return;
    }
    LogFrameBeforeCmd(w->Cursor);
    const uint16_t word = WordAt(w->Cursor);
    w->Cursor += 2;
    const uint8_t h = static_cast<uint8_t>(word >> 8), l = static_cast<uint8_t>(word);
    if (h == 0) {
      if (l != 0) {
        w->WaitCount = l - 1;
        return;
      }
      if (w->Cursor + 2 > w->DataEnd) {  // no wait word: the song ends
        PassEnd(w);
        return;
      }
      const uint16_t n = WordAt(w->Cursor);
      w->Cursor += 2;
      w->WaitCount = n ? n - 1 : 0;  // n = 0 waits like 1
      return;
    }
    if (h == kCmdPsgSelect) w->Log.PsgLatch = l < kPsgRegs ? l : kPsgNoLatch;
    else if (h == kCmdPsgData) PsgData(w, l);
    else if (IsTimerReg(h))
      CymTimerWrite(h, l, X1fTimerDisCopy, &w->Log, &w->Head.TickPeriod, true);
    else CymWrite(h, l, w);
  }
}

void X1fFadeRewrite() {
  OpmLogWork* w = W();
  for (int ch = 0; ch < kOpmChannels; ch++) CymCarrierTl(w, w->Log.Mirror[kOpmRegControl + ch] & 7, ch);
  for (int32_t r = kPsgLevelFirst; r <= kPsgLevelLast; r++)
    PsgOut(r, PsgValue(r, static_cast<uint8_t>(w->PsgCopy[r]), X1fFade));
}

void ChipWrite(int32_t reg, int32_t data) { OpmWriteFn(reg, data); }

void PsgInitWrite(OpmLogWork* w, int32_t reg, int32_t value) {
  w->PsgCopy[reg] = static_cast<uint32_t>(value);
  PsgOut(reg, value);
}

}  // namespace

int X1fOpen(const uint8_t* image, uint32_t length) {
  OpmLogWork* w = W();
  if (!w || !image || length < kX1fHeaderBytes) return 0;
  X1fImage = image;
  LogSong.LoopValue = 0;
  SongFlags = 0;
  X1fTimerDisCopy = CymTimerDis;
  w->DataStart = 0;
  w->Cursor = 0;
  w->DataEnd = kX1fHeaderBytes + ((length - kX1fHeaderBytes) & ~1u);  // whole words only
  LogSong.LoopReached = 0;
  LogSong.LoopAddr = kLogNoPos;
  LogSong.FindStart = 0;
  LogSong.FindEnd = length;
  LogSong.FindSplit = length / 2;
  X1fPrescan();
  return 1;
}

void X1fPrescan() {
  OpmLogWork* w = W();
  if (!w || !X1fImage) return;
  uint32_t period = PeriodFromTimer();
  OpmLogState st{};  // the walk's own timer state: the live one is left alone
  int64_t length = 0;
  uint32_t ticks = 0;
  bool timerSeen = false, waitFirst = false;
  for (uint32_t pos = kX1fHeaderBytes; pos + 2 <= w->DataEnd;) {
    const uint16_t word = WordAt(pos);
    pos += 2;
    const uint8_t h = static_cast<uint8_t>(word >> 8), l = static_cast<uint8_t>(word);
    if (h == 0) {
      int64_t n = l;
      if (l == 0) {
        if (pos + 2 > w->DataEnd) break;
        n = WordAt(pos);
        pos += 2;
        if (n == 0) n = 1;
      }
      if (!timerSeen) waitFirst = true;
      length += n * period;
      if (length > kLogTimeMax) length = kLogTimeMax;
      ticks += static_cast<uint32_t>(n);
    } else if (IsTimerReg(h)) {
      timerSeen = true;
      CymTimerWrite(h, l, X1fTimerDisCopy, &st, &period, false);
    }
  }
  X1fPeriod = period ? period : 1;
  X1fTimerFlags = waitFirst ? 0 : st.TimerFlags;
  LogSong.SongLength = length;
  LogSong.FadeLength = static_cast<int64_t>(LengthFadeMs) * 10000;
  LogSong.FindTicks = ticks;
}

void X1fInit() {
  OpmLogWork* w = W();
  if (!w || !X1fImage) return;
  LiveFlag = LiveFlag | 1;  // a playback start is not a seek
  std::memset(&w->Log, 0, sizeof w->Log);
  w->Log.PsgLatch = kPsgNoLatch;
  for (int i = 0; i < kOpmLogChannelRecs; i++) {
    OpnLogChannel& c = w->Channel[i];
    c = OpnLogChannel{};
    const bool opm = i < kOpmChannels, psg = i >= kPsgChannelRec && i < kPsgChannelRec + 3;
    c.Kind = opm ? kLogChanOpm : (psg ? kLogChanPsg : kLogChanNone);
    c.Number = opm ? i : (psg ? i - kPsgChannelRec : 0);
    c.Index = i;
    c.CarrierTl = kOpmTlMax;
  }
  std::memset(w->PsgCopy, 0, sizeof w->PsgCopy);
  X1fFade = 0;
  X1fPsgStale = false;
  OpmLogStartWrites(w);
  for (int32_t r = kPsgLevelFirst; r <= kPsgLevelLast; r++) PsgInitWrite(w, r, 0);
  PsgInitWrite(w, kPsgMixer, kPsgMixerOff);
  for (uint32_t r = kX1fImageFirst; r < kX1fHeaderBytes; r++)
    OpmLogWrite(w, static_cast<int32_t>(r), X1fImage[r]);
  // The TL copies take the image's levels, so that the fade and the master attenuation re-level
  // the carriers from what the image set rather than from full volume.
  std::memcpy(w->Log.TlCopy, w->Log.Mirror + kOpmRegTl, sizeof w->Log.TlCopy);
  std::memcpy(w->Log.TlLast, w->Log.Mirror + kOpmRegTl, sizeof w->Log.TlLast);
  for (int ch = 0; ch < kOpmChannels; ch++) CymCarrierTl(w, w->Log.Mirror[kOpmRegControl + ch] & 7, ch);
  w->Log.TimerFlags = X1fTimerFlags;
  OpmLogStartPlay(w, X1fPeriod, kX1fHeaderBytes);
  SeekTakeSnapshot();
  LogSong.Title = kX1fTitle;
}

int X1fTick() {
  OpmLogWork* w = W();
  if (!w || !LogSong.Title || !X1fImage) return 0;
  static const LogFrameOps kOps = {X1fCommands, nullptr, X1fFadeRewrite, ChipWrite,
                                   kOpmRegTimerA0, kOpmRegTimerA1, kOpmRegTimerB, kOpmRegTimerCtl,
                                   kOpmCtlModeBits, false, true};
  int64_t a = w->Head.FadeAcc >> kPsgFadeShift;
  X1fFade = a > kPsgFadeMax ? kPsgFadeMax : static_cast<int32_t>(a < 0 ? 0 : a);
  if (X1fPsgStale && (LiveFlag & 1)) PsgResend(w);
  X1fWaiting = w->WaitCount != 0;
  if (X1fWaiting) w->WaitCount--;
  LogFrameVars v{&w->Cursor, w->DataEnd, &w->EndCountdown, &w->Log.TimerFlags, w->Log.Mirror,
                 X1fWaiting};
  return LogFrameTick(kOps, v);
}

void X1fClose() {
  const bool open = LogSong.Title != nullptr;
  CymClose();
  if (!open) return;
  if (OpmLogPsgWriteFn) {
    for (int32_t r = kPsgLevelFirst; r <= kPsgLevelLast; r++) OpmLogPsgWriteFn(0, r, 0);
    OpmLogPsgWriteFn(0, kPsgMixer, kPsgMixerOff);
  }
}

int X1fLoad(uint8_t* image, uint32_t length) { return X1fOpen(image, length); }

void X1fRegister() {
  PlayerTable[kSongX1f] = PlayerEntry{X1fLoad, X1fInit, X1fTick, X1fClose, OpmLogTitle, X1fFacts,
                                      CymOpmImage, &kOpmImage, nullptr, OpmLogSeekRekey, nullptr,
                                      OpmLogPauseMixer, nullptr, &CymTimer, true, 1};
  SongWorkSpecTable[kSongX1f] = SongWorkSpecRow{sizeof(OpmLogWork), SeekCopyOpmLog};
  PlayerTable[kSongX1f].ChannelMask = true;
  PlayerTable[kSongX1f].StatusRecords = kStatusRegisterLog;
}
