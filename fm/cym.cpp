// CYM and MYM player (see cym.h).
#include "fm/cym.h"

#include <cstring>
#include <initializer_list>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/logframe.h"
#include "fm/looped_song.h"
#include "fm/opm_route.h"
#include "fm/log_edit.h"
#include "fm/opmlog.h"

void (*CymPdxLoadFn)(const char*);

namespace {

const uint8_t* CymImage;   // the song file; positions in OpmLogWork are offsets into it
uint32_t CymImageSize;
int32_t CymTimerDisCopy;   // the player's copy of CymTimerDis (0 for "MYM0")

constexpr uint32_t kSongFlagHeaderLoop = 0x30;
constexpr uint32_t kSongFlagLoopResult = 0x20;
constexpr int kMymScalePos = 4, kMymLoopPos = 8, kMymLoopPairs = 4;
constexpr int32_t kPcm8VolIndex = 8;
constexpr int32_t kPsgMixer = 7, kPsgMixerOff = 0x3F;
constexpr int32_t kReleaseEndlessCapMs = 20000;  // a release rate of 0 never ends: hold this long

// Release time in ms by release rate (0 endless).
constexpr int32_t kReleaseMs[16] = {-1, 20000, 10000, 5000, 2500, 1300, 700, 500,
                                    250, 100,   100,   100,  100,  100,  100, 100};
constexpr uint8_t kCarrierSlots[8] = {0x8, 0x8, 0x8, 0x8, 0xC, 0xE, 0xE, 0xF};

OpmLogWork* W() {
  if (!SongWork || SongWorkSize != sizeof(OpmLogWork)) return nullptr;
  return reinterpret_cast<OpmLogWork*>(SongWork);
}

// One decoded command of the log.
enum CymOpKind : uint8_t {
  kOpMark, kOpReg, kOpTimer, kOpMode, kOpPcmStop, kOpPcm8, kOpPcm9, kOpPseudoReg, kOpTruncated,
};
struct CymOp {
  CymOpKind Kind;
  uint8_t Len;
  uint8_t A, B, C, D, E, F;  // the command's value bytes in order
};

// Decodes the command at pos in PCM mode `mode`; kOpTruncated when it would run past end. The
// pre-scan and the tick both step through the log with this, so they always agree.
CymOp CymDecode(const uint8_t* d, uint32_t pos, uint32_t end, uint8_t mode) {
  CymOp op{kOpTruncated, 0, 0, 0, 0, 0, 0, 0};
  uint32_t left = end - pos;
  uint8_t r = d[pos];
  if (r == 0x00) {
    op.Kind = kOpMark;
    op.Len = 1;
    return op;
  }
  if (r == 0x05) {
    if (mode == kCymModePcm8) {
      if (left < 4) return op;
      op.A = d[pos + 1];  // channel
      op.B = d[pos + 3];  // sample
      if (op.B == 0) {
        op.Kind = kOpPcmStop;
        op.Len = 4;
        return op;
      }
      if (left < 6) return op;
      op.C = d[pos + 5];  // rate index << 2 | pan
      op.Kind = kOpPcm8;
      op.Len = 6;
      return op;
    }
    if (mode == kCymModePcm9) {
      if (left < 12) return op;
      op.A = d[pos + 1];   // channel
      op.B = d[pos + 3];   // bank
      op.C = d[pos + 5];   // sample
      op.D = d[pos + 7];   // volume index
      op.E = d[pos + 9];   // rate index
      op.F = d[pos + 11];  // pan
      op.Kind = kOpPcm9;
      op.Len = 12;
      return op;
    }
    if (left < 3) return op;
    op.A = d[pos + 1];
    op.B = d[pos + 2];
    op.Kind = kOpPseudoReg;
    op.Len = 3;
    return op;
  }
  if (left < 2) return op;
  op.A = r;
  op.B = d[pos + 1];
  op.Len = 2;
  if (r == 0x06) op.Kind = kOpMode;
  else if (r == kOpmRegTimerA0 || r == kOpmRegTimerA1 || r == kOpmRegTimerB || r == kOpmRegTimerCtl)
    op.Kind = kOpTimer;
  else op.Kind = kOpReg;
  return op;
}

// Sample index of a mode-9 command, or -1 outside the sample map.
int32_t Pcm9Index(const CymOp& op) {
  int32_t idx = op.B * kPdxBankNotes + op.C;
  return idx < kPdxMapEntries ? idx : -1;
}
int32_t ClampVolIndex(uint8_t vi) { return vi >= kPcmVolumeEntries ? kPcmVolumeEntries - 1 : vi; }

void PcmCall(int32_t ch, int32_t sample, int32_t pan, int32_t vol, int32_t rate, int32_t ri,
             int32_t vi) {
  if (PcmVoiceFn) PcmVoiceFn(ch, sample, pan, vol, rate, 0, ri, vi);
}

void PlayPcmStop(const CymOp& op) { PcmCall(op.A & 7, 0, 0, 0, 0, 0, -1); }

void PlayPcm8(const CymOp& op) {
  int32_t ri = op.C >> 2;
  if (ri >= kPcmRateEntries) return;
  PcmCall(op.A & 7, op.B, op.C & 3, PcmVolumeTable[kPcm8VolIndex], PcmRateTable[ri], ri,
          kPcm8VolIndex);
}

// The engine's own writer logs a negated channel byte for an update (and for its all-channel pan
// writes): such a byte changes channel -byte, which must already be playing.
void PlayPcm9(const CymOp& op) {
  int32_t idx = Pcm9Index(op);
  if (idx < 0 || op.E >= kPcmRateEntries) return;
  bool update = (op.A & 0x80) != 0;
  int32_t ch = update ? (-static_cast<int8_t>(op.A)) & 7 : op.A & 7;
  int32_t vi = ClampVolIndex(op.D);
  PcmCall(ch, update ? ~idx : idx, op.F & 3, PcmVolumeTable[vi], PcmRateTable[op.E], op.E, vi);
}

// The pass ends at the data end, a truncated command or a loop mark.
void PassEnd(OpmLogWork* w) {
  w->Cursor = w->DataEnd;
  LogFrameDataEnd(&w->Cursor);
}

void CymCommands() {
  OpmLogWork* w = W();
  for (;;) {
    if (w->Cursor >= w->DataEnd) {
      PassEnd(w);
      return;
    }
    LogFrameBeforeCmd(w->Cursor);
    CymOp op = CymDecode(CymImage, w->Cursor, w->DataEnd, w->PcmMode);
    if (op.Kind == kOpTruncated) {
      PassEnd(w);
      return;
    }
    w->Cursor += op.Len;
    switch (op.Kind) {
      case kOpMark: return;
      case kOpMode:
        if (op.B) w->PcmMode = op.B;
        if (w->PcmMode == kCymModeLoopMark) {
          PassEnd(w);
          return;
        }
        break;
      case kOpTimer:
        CymTimerWrite(op.A, op.B, CymTimerDisCopy, &w->Log, &w->Head.TickPeriod, true);
        break;
      case kOpReg:
      case kOpPseudoReg: CymWrite(op.A, op.B, w); break;
      case kOpPcmStop: PlayPcmStop(op); break;
      case kOpPcm8: PlayPcm8(op); break;
      case kOpPcm9: PlayPcm9(op); break;
      case kOpTruncated: break;
    }
  }
}

void CymFadeRewrite() {
  OpmLogWork* w = W();
  for (int ch = 0; ch < kOpmChannels; ch++) CymCarrierTl(w, w->Log.Mirror[kOpmRegControl + ch] & 7, ch);
}

void ChipWrite(int32_t reg, int32_t data) { OpmWriteFn(reg, data); }

uint32_t PeriodFromTimer(bool round) {
  double mhz = CymTimer > 0 ? CymTimer : kCymDefaultTimer;
  double p = 10000000.0 / (mhz * 0.001);
  if (round) p += 0.5;
  return p >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(p);
}

void PsgWrite(OpmLogWork* w, int32_t reg, int32_t value) {
  w->PsgCopy[reg] = static_cast<uint32_t>(value);
  if (OpmLogPsgWriteFn) OpmLogPsgWriteFn(0, reg, value);
}

// "MYM0"/"MYM1" header: timer use, tick scale and loop offset.
void ParseMymHeader(const uint8_t* d, uint32_t n) {
  if (n < 4 || d[0] != 'M' || d[1] != 'Y' || d[2] != 'M' || (d[3] != '0' && d[3] != '1')) return;
  if (d[3] == '0') CymTimerDisCopy = 0;
  if (n < kMymLoopPos || d[kMymScalePos] != 'M' || d[kMymScalePos + 2] != 'M') return;
  int64_t b = d[kMymScalePos + 1], a = d[kMymScalePos + 3];
  // CymTimer / (b / 2a), in integers: a zero byte leaves the rate alone.
  if (a != 0 && b != 0) {
    int64_t t = static_cast<int64_t>(CymTimer) * 2 * a / b;
    if (t > INT32_MAX) t = INT32_MAX;
    if (t != 0) CymTimer = static_cast<int32_t>(t);
  }
  uint32_t loop = 0;
  uint32_t pos = kMymLoopPos;
  for (int k = 0; k < kMymLoopPairs && pos + 1 < n && d[pos] == 'M'; k++, pos += 2)
    loop = (loop << 8) | d[pos + 1];
  LogSong.LoopValue = loop;
  if (loop != 0) SongFlags = kSongFlagHeaderLoop;
}

}  // namespace

// The loaded image is the writable one the row's open was given.
uint8_t* CymSongImage(uint32_t* size) {
  *size = CymImage ? CymImageSize : 0;
  return const_cast<uint8_t*>(CymImage);
}

const uint8_t* CymOpmImage() {
  OpmLogWork* w = W();
  return w ? w->Log.Mirror : nullptr;
}

int CymLoopedSource(LoopedSongSource* src) {
  OpmLogWork* w = W();
  if (!w || (!CymImage && w->DataEnd != 0)) return 0;
  const bool loop = LogSong.LoopValue != 0 && LogSong.LoopAddr != kLogNoPos;
  *src = LoopedSongSource{SongType == kSongMym ? kLoopedMym : kLoopedCym, CymImage, w->DataEnd,
                          w->DataStart, w->DataEnd, loop ? LogSong.LoopAddr : kLoopedNoLoop,
                          w->DataEnd, 0, 0};
  return 1;
}

int32_t CymReleaseEstimate() {
  OpmLogWork* w = W();
  if (!w) return kLogEndHoldMs;
  const uint8_t* m = w->Log.Mirror;
  int32_t est = 0;
  for (int ch = 0; ch < kOpmChannels; ch++) {
    if (!w->Channel[ch].KeyBits) continue;  // never keyed on: nothing rings
    uint8_t carriers = kCarrierSlots[m[kOpmRegControl + ch] & 7];
    int32_t rr = 15;
    for (int slot = 0; slot < 4; slot++)
      if ((carriers >> slot) & 1) {
        int32_t r = m[kOpmRegD1lRr + ch + 8 * slot] & 15;
        if (r < rr) rr = r;
      }
    int32_t ms = kReleaseMs[rr] < 0 ? kReleaseEndlessCapMs : kReleaseMs[rr];
    if (ms > est) est = ms;
  }
  return est;
}

int CymOpen(const uint8_t* image, uint32_t length) {
  OpmLogWork* w = W();
  if (!w || (!image && length != 0)) return 0;
  CymImage = image;
  CymImageSize = length;
  LogEditFullEnd = length;
  LogSong.LoopValue = 0;
  SongFlags = 0;
  CymTimerDisCopy = CymTimerDis;
  w->DataStart = 0;
  w->Cursor = 0;
  w->DataEnd = length;
  if (SongType == kSongMym) ParseMymHeader(image, length);
  LogSong.LoopReached = 0;
  LogSong.LoopAddr = kLogNoPos;
  LogSong.FindStart = 0;
  LogSong.FindEnd = length;
  LogSong.FindSplit = length / 2;
  return 1;
}

void CymPrescan(PdxSampleTypeFnT cb) {
  OpmLogWork* w = W();
  if (!w || (!CymImage && w->DataEnd != 0)) return;
  uint32_t period = PeriodFromTimer(true);
  OpmLogState st{};  // the walk's own timer state: the live one is left alone
  int64_t length = 0;
  uint32_t ticks = 0;
  uint8_t mode = 0;
  const uint32_t start = w->DataStart, end = w->DataEnd;
  const int64_t loopAt = LogSong.LoopValue > 0 ? start + LogSong.LoopValue : -1;
  uint32_t pos = start;
  for (;;) {
    if (loopAt >= 0 && LogSong.LoopAddr == kLogNoPos && pos >= loopAt) LogSong.LoopAddr = pos;
    if (pos >= end) break;
    CymOp op = CymDecode(CymImage, pos, end, mode);
    if (op.Kind == kOpTruncated) break;
    if (op.Kind == kOpMode) {
      if (op.B) mode = op.B;
      if (mode == kCymModeLoopMark) {
        LogSong.LoopValue = static_cast<int64_t>(start) - (static_cast<int64_t>(pos) + 2);
        break;
      }
    } else if (op.Kind == kOpMark) {
      length += period;
      if (length > kLogTimeMax) length = kLogTimeMax;
      ticks++;
    } else if (op.Kind == kOpTimer) {
      CymTimerWrite(op.A, op.B, CymTimerDisCopy, &st, &period, false);
    } else if (op.Kind == kOpPcm8 && cb) {
      // The type code of a rate index is the index + 1.
      if ((op.C >> 2) < kPcmRateEntries) cb(op.B, (op.C >> 2) + 1, kPcm8VolIndex);
    } else if (op.Kind == kOpPcm9 && cb) {
      int32_t idx = Pcm9Index(op);
      if (idx >= 0 && op.E < kPcmRateEntries) cb(idx, op.E + 1, ClampVolIndex(op.D));
    }
    pos += op.Len;
  }
  LogSong.SongLength = length;
  LogSong.FadeLength = static_cast<int64_t>(LengthFadeMs) * 10000;
  LogSong.FindTicks = ticks;
  if (SongFlags & kSongFlagLoopResult) {
    LogSong.FindLoopStart = LogSong.LoopAddr == kLogNoPos ? start : LogSong.LoopAddr;
    LogSong.FindLoopLength = length;
  }
}

void CymInit() {
  OpmLogWork* w = W();
  if (!w) return;
  std::memset(&w->Log, 0, sizeof w->Log);
  w->Log.TimerFlags = static_cast<uint32_t>(CymTimerDisCopy & 3);
  for (int i = 0; i < kOpmLogChannelRecs; i++) {
    OpnLogChannel& c = w->Channel[i];
    c = OpnLogChannel{};
    c.Kind = i < kOpmChannels ? kLogChanOpm : kLogChanNone;
    c.Number = i < kOpmChannels ? i : 0;
    c.Index = i;
    c.CarrierTl = kOpmTlMax;
  }
  OpmLogStartWrites(w);
  for (int r = 8; r <= 10; r++) PsgWrite(w, r, 0);
  PsgWrite(w, kPsgMixer, kPsgMixerOff);
  // The TL copies follow what the chip now holds, so that a key-on before the log's first TL
  // writes stays silent as on the chip.
  std::memset(w->Log.TlCopy, kOpmTlMax, sizeof w->Log.TlCopy);
  std::memset(w->Log.TlLast, kOpmTlMax, sizeof w->Log.TlLast);
  OpmLogStartPlay(w, PeriodFromTimer(false), w->DataStart);
  LiveFlag = LiveFlag | 1;  // a playback start is not a seek
  SeekTakeSnapshot();
  LogSong.Title = kCymTitle;
}

int CymTick() {
  OpmLogWork* w = W();
  if (!w || !LogSong.Title || (!CymImage && w->DataEnd != 0)) return 0;
  static const LogFrameOps kOps = {CymCommands, CymReleaseEstimate, CymFadeRewrite, ChipWrite,
                                   kOpmRegTimerA0, kOpmRegTimerA1, kOpmRegTimerB, kOpmRegTimerCtl,
                                   kOpmCtlModeBits, false, false};
  LogFrameVars v{&w->Cursor, w->DataEnd, &w->EndCountdown, &w->Log.TimerFlags, w->Log.Mirror,
                 false};
  return LogFrameTick(kOps, v);
}

void CymClose() {
  if (!LogSong.Title) return;
  LogSong.Title = nullptr;
  OpmLogWork* w = W();
  for (int ch = 0; ch < kOpmChannels; ch++)
    OpmWriteFn(kOpmRegControl + ch, w ? w->Log.Mirror[kOpmRegControl + ch] & 0x3F : 0);
  for (int r = kOpmRegD1lRr; r < kOpmRegD1lRr + 32; r++) OpmWriteFn(r, 15);
  for (int r = kOpmRegTl; r < kOpmRegTl + 32; r++) OpmWriteFn(r, kOpmTlMax);
  for (int ch = 0; ch < kOpmChannels; ch++) OpmWriteFn(kOpmRegKeyOn, ch);
}

int CymLoad(uint8_t* image, uint32_t length) {
  if (!CymOpen(image, length)) return 0;
  if (CymPdxLoadFn) CymPdxLoadFn(kCymPdxName);
  else CymPrescan(nullptr);
  return 1;
}

void CymRegister() {
  for (int32_t t : {kSongCym, kSongMym}) {
    PlayerTable[t] = PlayerEntry{CymLoad, CymInit, CymTick, CymClose, OpmLogTitle, OpmLogFacts,
                                 CymOpmImage, &kOpmImage, nullptr, OpmLogSeekRekey, nullptr,
                                 OpmLogPauseMixer, nullptr, &CymTimer, true, 1};
    PlayerTable[t].LoopedSong = CymLoopedSource;
    PlayerTable[t].LogEdit = &kCymLogEdit;
    SongWorkSpecTable[t] = SongWorkSpecRow{sizeof(OpmLogWork), SeekCopyOpmLog};
    PlayerTable[t].ChannelMask = true;
  }
  PlayerTable[kSongCym].StatusRecords = kStatusRegisterLog;
}
