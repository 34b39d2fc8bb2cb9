// OPM register-log write path (see opmlog.h).
#include "fm/opmlog.h"

#include <cstring>

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/logframe.h"
#include "fm/opm_route.h"

// Carries a register log's writes to the chip through OpmWriteFn and keeps the last value per
// register in Log.Mirror. CymWrite sorts a write: total levels, pan and connection, and key-on get
// their own handling, the rest goes straight on. TlCopy holds the levels as the song gave them and
// TlLast those last sent, so that CymCarrierTl can rebuild carrier levels for a new master offset
// or fade. OpmLogStartPlay resets clock, fade and cursor, and OpmLogStartWrites quiets the chip.
void (*OpmLogPsgWriteFn)(int32_t, int32_t, int32_t);

namespace {

constexpr double kCymDefaultClock = 3579545.0;  // master clock of the CYM and MYM songs
constexpr int32_t kSlotStride = 8;

// Carrier slot offsets by algorithm, as a bit set over the slots M1, M2, C1, C2 (offsets 0-24).
constexpr uint8_t kCarrierSlots[8] = {0x8, 0x8, 0x8, 0x8, 0xC, 0xE, 0xE, 0xF};

int32_t Clamp127(int32_t v) { return v < 0 ? 0 : (v > kOpmTlMax ? kOpmTlMax : v); }

int32_t FadeLevelOf(const OpmLogWork* w) {
  int64_t f = w->Head.FadeAcc >> kLogFadeLevelShift;
  return f > kOpmTlMax ? kOpmTlMax : (f < 0 ? 0 : static_cast<int32_t>(f));
}

bool IsCarrier(int32_t alg, int32_t slot) { return (kCarrierSlots[alg & 7] >> slot) & 1; }

}  // namespace

// A byte copy of the whole work, so OpmLogWork must stay trivially copyable.
void SeekCopyOpmLog(void* dst, const void* src) { std::memcpy(dst, src, sizeof(OpmLogWork)); }

double CymTimerClock() { return CymClockT > 0 ? static_cast<double>(CymClockT) : kCymDefaultClock; }

void OpmLogWrite(OpmLogWork* w, int32_t reg, int32_t value) {
  w->Log.Mirror[reg & 0xFF] = static_cast<uint8_t>(value);
  OpmWriteFn(reg & 0xFF, value & 0xFF);
}

void OpmLogStartWrites(OpmLogWork* w) {
  OpmLogWrite(w, 0x01, 0);
  OpmLogWrite(w, 0x0F, 0);
  // Register 0x19 holds two modulation depths, chosen by bit 7, so clearing both takes two writes.
  OpmLogWrite(w, 0x19, 0);
  OpmLogWrite(w, 0x19, 0x80);
  OpmLogWrite(w, 0x18, 0);
  OpmLogWrite(w, 0x1B, 0);
  for (int r = kOpmRegTl; r < kOpmRegTl + 32; r++) OpmLogWrite(w, r, kOpmTlMax);
  // 15 is the fastest release with D1L 0, set before the key-offs below so that notes still
  // sounding die away quickly.
  for (int r = kOpmRegD1lRr; r < kOpmRegD1lRr + 32; r++) OpmLogWrite(w, r, 15);
  for (int ch = 0; ch < kOpmChannels; ch++) {
    OpmLogWrite(w, 0x30 + ch, 0);
    OpmLogWrite(w, kOpmRegControl + ch, 0);
    OpmLogWrite(w, kOpmRegKeyOn, ch);
  }
  OpmLogWrite(w, kOpmRegTimerA0, 0);
  OpmLogWrite(w, kOpmRegTimerA1, 0);
  OpmLogWrite(w, kOpmRegTimerB, 0);
}

void CymTimerWrite(int32_t reg, int32_t value, int32_t timerDis, OpmLogState* st,
                   uint32_t* tickPeriod, bool toChip) {
  value &= 0xFF;
  uint8_t* m = st->Mirror;
  switch (reg) {
    case kOpmRegTimerA0:
    case kOpmRegTimerA1: {
      st->TimerFlags = (st->TimerFlags & ~kLogTimerB) | kLogTimerA;
      m[reg] = static_cast<uint8_t>(value);
      // Ten bits from both registers: 200 and 2 give 802. A write to either half uses the mirrored
      // other half, so the mirror is set first.
      uint16_t ta = static_cast<uint16_t>(m[kOpmRegTimerA0] * 4 + (m[kOpmRegTimerA1] & 3));
      // Without bit 1 in timerDis the write stays in the mirror, and the tick period and the chip
      // are left alone.
      if (timerDis & 2) {
        uint32_t p = LogTimerPeriod(ta, kOpmTimerAMul, kOpmTimerABase, CymTimerClock());
        *tickPeriod = p ? p : 1;
        if (toChip) OpmWriteFn(reg, value);
      }
      break;
    }
    case kOpmRegTimerB:
      st->TimerFlags = (st->TimerFlags & ~kLogTimerA) | kLogTimerB;
      m[reg] = static_cast<uint8_t>(value);
      if (timerDis & 1) {
        uint32_t p = LogTimerPeriod(static_cast<uint16_t>(value), kOpmTimerBMul, kOpmTimerBBase,
                                    CymTimerClock());
        *tickPeriod = p ? p : 1;
        if (toChip) OpmWriteFn(reg, value);
      }
      break;
    case kOpmRegTimerCtl:
      st->TimerFlags |= kLogTimerCtl;
      m[reg] = static_cast<uint8_t>(value);
      if (toChip) OpmWriteFn(reg, value);
      break;
    default:
      break;
  }
}

int32_t CymTlAdjust(const OpmLogWork* w, int32_t reg, int32_t tl) {
  tl = Clamp127(tl);
  int32_t ch = reg & 7;
  int32_t slot = ((reg - kOpmRegTl) >> 3) & 3;
  // At register offset 25 the channel is 1 and the slot 3. If that is a carrier, a level of 20
  // with a master offset of 10 and a fade of 5 gives 35; a modulator keeps its level, since that
  // shapes the tone.
  if (!IsCarrier(w->Log.Mirror[kOpmRegControl + ch], slot)) return tl;
  return Clamp127(tl + MasterTlOffset + FadeLevelOf(w));
}

void CymCarrierTl(OpmLogWork* w, int32_t alg, int32_t ch) {
  ch &= 7;
  int32_t fade = FadeLevelOf(w);
  for (int slot = 0; slot < 4; slot++) {
    if (!IsCarrier(alg, slot)) continue;
    int idx = ch + kSlotStride * slot;
    // Starts from the song's level, not the last one sent, so offset and fade do not pile up; the
    // compare below saves a write that changes nothing.
    int32_t t = Clamp127(w->Log.TlCopy[idx]);
    w->Channel[ch].CarrierTl = t;
    int32_t v = Clamp127(t + MasterTlOffset + fade);
    if (v != w->Log.TlLast[idx]) {
      w->Log.TlLast[idx] = static_cast<uint8_t>(v);
      w->Log.Mirror[kOpmRegTl + idx] = static_cast<uint8_t>(v);
      OpmWriteFn(kOpmRegTl + idx, v);
    }
  }
}

void CymWrite(int32_t reg, int32_t value, OpmLogWork* w) {
  reg &= 0xFF;
  value &= 0xFF;
  uint8_t* m = w->Log.Mirror;
  if (reg >= kOpmRegTl && reg < kOpmRegTl + 32) {
    int idx = reg - kOpmRegTl;
    w->Log.TlCopy[idx] = static_cast<uint8_t>(value & 0x7F);
    int32_t out = CymTlAdjust(w, reg, value & 0x7F);
    w->Log.TlLast[idx] = static_cast<uint8_t>(out);
    m[reg] = static_cast<uint8_t>(out);
    OpmWriteFn(reg, out);
    return;
  }
  if (reg >= kOpmRegControl && reg < kOpmRegControl + kOpmChannels) {
    int ch = reg - kOpmRegControl;
    m[reg] = static_cast<uint8_t>(value);
    // Pan and connection reach the chip only while no seek runs and the channel is not muted.
    if ((LiveFlag & 1) && !ChannelMuteFlags[ch]) OpmWriteFn(reg, value);
    return;
  }
  if (reg == kOpmRegKeyOn) {
    int ch = value & 7;
    OpnLogChannel& c = w->Channel[ch];
    if (value & kOpmSlotBits) {
      c.KeyOn = 1;
      c.KeyBits = static_cast<uint8_t>(value & kOpmSlotBits);
    } else {
      c.KeyOn = 0;
    }
    // Levels are brought up to date before the key goes on, with the connection now in the mirror,
    // because the pan and connection write above does not recompute them.
    CymCarrierTl(w, m[kOpmRegControl + ch] & 7, ch);
    m[reg] = static_cast<uint8_t>(value);
    if (LiveFlag & 1) OpmWriteFn(reg, value);
    return;
  }
  m[reg] = static_cast<uint8_t>(value);
  OpmWriteFn(reg, value);
}

void OpmLogStartPlay(OpmLogWork* w, uint32_t tickPeriod, uint32_t cursor) {
  SeekRingClear();
  LogFrameReset();
  SongWorkHead& h = w->Head;
  // A period of 0 becomes 1, so that adding it still moves the song time.
  h.TickPeriod = tickPeriod ? tickPeriod : 1;
  h.SongTime = 0;
  h.TickCount = 0;
  h.FadeRate = h.FadeAcc = h.FadeLevel = 0;
  h.LoopsLeft = 0;
  h.EndFlag = 0;
  w->EndCountdown = 0;
  w->WaitCount = 0;
  w->Cursor = cursor;
  w->PcmMode = 0;
}
