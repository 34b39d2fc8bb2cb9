// OPN register-log write path (see opnlog.h).
#include "fm/opnlog.h"

#include "engine/cfg.h"
#include "engine/songwork.h"
#include "fm/dac_stream.h"
#include "fm/logframe.h"
#include "fm/mdx.h"
#include "fm/opmlog.h"
#include "fm/opn_timer.h"
#include "engine/player.h"

// Sorts register writes by number: OpnLogWrite deals with levels, pans, keys and streamed DAC
// values itself and passes what is left through OpnLogTimerWrite. For total levels the mirror
// holds what was sent, while TlCopy keeps the log's own values, so a changing fade is worked out
// afresh from them at the next key write instead of adding up. OpnLogStartWrites and
// OpnLogStartPlay belong together: one silences the chip, the other sets the level copies to
// match. OpnLogQuietWrites and OpnLogRekey write to the chip without touching the mirror.
void (*OpnLogRegWriteFn)(int32_t chip, int32_t reg, int32_t value);
void (*OpnLogDacPushFn)(int32_t stream, int32_t value) = DacStreamPush;
void (*OpnLogMonitorFn)(int32_t reg, int32_t value);

namespace {

constexpr int32_t kTlMax = 127;
constexpr int32_t kRows = 4;
constexpr int32_t kOpnRegRelease = 0x80, kReleaseFastest = 0x0F, kPanBoth = 0xC0;

// Carrier rows by algorithm, as a bit set over rows 0-3.
constexpr uint8_t kCarrierRows[8] = {0x8, 0x8, 0x8, 0x8, 0xC, 0xE, 0xE, 0xF};

int32_t Clamp127(int32_t v) { return v < 0 ? 0 : (v > kTlMax ? kTlMax : v); }

// The current song's fade level (0-127).
int32_t FadeLevel() {
  // Without a song there is no fade, so levels get the master offset alone.
  if (!SongWork) return 0;
  // Both limits are applied at 64 bits, before the result is narrowed.
  const int64_t f = SongWork->FadeAcc >> kLogFadeLevelShift;
  return f > kTlMax ? kTlMax : (f < 0 ? 0 : static_cast<int32_t>(f));
}

// The mask lets callers pass the raw algorithm register, feedback bits included: 0x3C gives
// algorithm 4, whose set 0xC marks rows 2 and 3.
bool IsCarrier(int32_t alg, int32_t row) { return (kCarrierRows[alg & 7] >> row) & 1; }

// The two hooks are tested separately, so the monitor still sees writes when no chip is connected.
void ChipWrite(int32_t reg, int32_t value) {
  if (OpnLogRegWriteFn) OpnLogRegWriteFn(0, reg, value);
  if (OpnLogMonitorFn) OpnLogMonitorFn(reg, value);
}

// reg indexes the mirror unchecked and must already lie within 0-511.
void MirrorWrite(OpnLogState* st, int32_t reg, int32_t value) {
  st->Mirror[reg] = static_cast<uint8_t>(value);
  ChipWrite(reg, value);
}

// A timer whose period equals the song's tick is held back, since it would only repeat the rate
// already in use. A clear disBit holds the timer back whatever its period.
bool TimerWritten(int32_t value, int32_t mul, int32_t base, int32_t disBit, int64_t tickPeriod) {
  if (!(GymTimerDis & disBit)) return false;
  const uint32_t p = LogTimerPeriod(static_cast<uint16_t>(value), mul, base,
                                    static_cast<double>(GymClockT) / kOpnTimerClockDivider);
  return tickPeriod == kOpnNoTickPeriod || int64_t{p} != tickPeriod;
}

}  // namespace

int32_t OpnLogTlValue(const OpnLogState* st, int32_t reg, int32_t tl) {
  tl = Clamp127(tl);
  const int32_t ch = reg & 3;
  if (ch == 3) return tl;
  const int32_t port = (reg >> 8) & 1;
  // Register 0x14C, for example, is port 1, channel 0, row (0x4C - 0x40) >> 2 = 3, and its
  // algorithm is read from 0x1B0. The algorithm must therefore be in the mirror before the level
  // is computed.
  const int32_t row = ((reg & 0xFF) - kOpnRegTl) >> 2;
  if (row < 0 || row >= kRows || !IsCarrier(st->Mirror[kOpnRegAlg + ch + kOpnPort1 * port], row))
    return tl;
  // With a master offset of 10 and a fade of 5, a carrier TL of 20 goes out as 35 and one of 120
  // stops at 127.
  return Clamp127(tl + MasterTlOffset + FadeLevel());
}

void OpnLogCarrierTl(OpnLogState* st, OpnLogChannel* channels, int32_t alg, int32_t n) {
  if (n < 0 || n > 5) return;
  const int32_t port = n >= 3 ? 1 : 0, ch = n % 3;
  const int32_t fade = FadeLevel();
  for (int32_t row = 0; row < kRows; row++) {
    if (!IsCarrier(alg, row)) continue;
    const int32_t idx = OpnLogTlIndex(port, row, ch);
    const int32_t t = Clamp127(st->TlCopy[idx]);
    // Row 3 is a carrier in every algorithm and comes last, so the record ends up with that row's
    // log level, before master offset and fade.
    channels[n].CarrierTl = t;
    const int32_t v = Clamp127(t + MasterTlOffset + fade);
    // Equal levels are skipped, so repeated key writes cost no chip writes while offset and fade
    // stand still.
    if (v == st->TlLast[idx]) continue;
    st->TlLast[idx] = static_cast<uint8_t>(v);
    MirrorWrite(st, kOpnRegTl + 4 * row + ch + kOpnPort1 * port, v);
  }
}

void OpnLogTimerWrite(int32_t reg, int32_t value, int64_t tickPeriod, OpnLogState* st, bool toChip) {
  reg &= kOpnLogRegs - 1;
  value &= 0xFF;
  uint8_t* m = st->Mirror;
  switch (reg) {
    case kOpnRegTimerA0:
    case kOpnRegTimerA1: {
      // The timer written last is the one flagged; the other's flag is dropped.
      st->TimerFlags = (st->TimerFlags & ~kLogTimerB) | kLogTimerA;
      m[reg] = static_cast<uint8_t>(value);
      // The ten-bit count is joined after the new half is in the mirror: 0x80 in 0x24 and 3 in
      // 0x25 give 515.
      const int32_t ta = m[kOpnRegTimerA0] * 4 + (m[kOpnRegTimerA1] & 3);
      if (toChip && TimerWritten(ta, kOpnTimerAMul, kOpnTimerABase, 2, tickPeriod)) ChipWrite(reg, value);
      break;
    }
    case kOpnRegTimerB:
      st->TimerFlags = (st->TimerFlags & ~kLogTimerA) | kLogTimerB;
      m[reg] = static_cast<uint8_t>(value);
      if (toChip && TimerWritten(value, kOpnTimerBMul, kOpnTimerBBase, 1, tickPeriod)) ChipWrite(reg, value);
      break;
    case kOpnRegTimerCtl:
      st->TimerFlags |= kLogTimerCtl;
      m[reg] = static_cast<uint8_t>(value);
      break;
    case kOpnRegDac:
      if (m[reg] != 0xFF) m[reg]++;  // the count stops at a byte's top rather than wrap to few
      break;
    case kOpnRegDacOn:
      // The song flag is only ever set here, so it outlasts a later DAC off.
      if (value & 0x80) SongFlags |= kSongFlagDac;
      m[reg] = static_cast<uint8_t>(value);
      break;
    default:
      m[reg] = static_cast<uint8_t>(value);
      break;
  }
}

void OpnLogWrite(OpnLogState* st, OpnLogChannel* channels, int32_t reg, int32_t value, int32_t logType) {
  reg &= kOpnLogRegs - 1;
  value &= 0xFF;
  const int32_t low = reg & 0xFF, port = reg >> 8;
  uint8_t* m = st->Mirror;
  if (low >= kOpnRegTl && low < kOpnRegTl + 16) {
    const int32_t ch = low & 3;
    // Low bits 3 name no channel: mirrored and written as given, kept out of the TL copies (index
    // 3 of a row would be the next row's channel 0).
    if (ch == 3) {
      MirrorWrite(st, reg, value);
      return;
    }
    const int32_t idx = OpnLogTlIndex(port, (low - kOpnRegTl) >> 2, ch);
    // The raw level is kept apart from the adjusted one; OpnLogCarrierTl starts from it, so an
    // offset is never applied twice.
    st->TlCopy[idx] = static_cast<uint8_t>(value & 0x7F);
    const int32_t out = OpnLogTlValue(st, reg, value & 0x7F);
    st->TlLast[idx] = static_cast<uint8_t>(out);
    MirrorWrite(st, reg, out);
    return;
  }
  if (low >= kOpnRegPan && low < kOpnRegPan + 3) {
    // A muted channel's pan is still mirrored, which lets OpnLogPanMute restore the log's latest
    // value on unmute.
    if (ChannelMuteFlags[(low - kOpnRegPan) + 3 * port]) m[reg] = static_cast<uint8_t>(value);
    else MirrorWrite(st, reg, value);
    return;
  }
  if (reg == kOpnRegKeyOn) {
    // Bits 0-1 = 3 name no channel: mirrored and written, no channel record touched.
    if ((value & 3) != 3) {
      // Bit 2 selects the second port: 0xF5 gives 1 + 3 = channel 4, whose algorithm is at 0x1B1.
      const int32_t n = (value & 3) + ((value & 4) ? 3 : 0);
      OpnLogChannel& c = channels[n];
      if (value & 0xF0) {
        c.KeyOn = 1;
        c.KeyBits = static_cast<uint8_t>(value & 0xF0);
      } else {
        c.KeyOn = 0;
      }
      // Levels are brought up to date before the key write below, so a note starts with the
      // current fade and algorithm.
      OpnLogCarrierTl(st, channels, m[kOpnRegAlg + (n % 3) + kOpnPort1 * (n / 3)] & 7, n);
    }
    MirrorWrite(st, reg, value);
    return;
  }
  if (logType == kOpnLogGym && reg == kOpnRegDac && (m[kOpnRegDacOn] & 0x80)) {
    // A muted DAC still pushes one value per write, the centre level, so the stream keeps its
    // number of samples.
    if (OpnLogDacPushFn) OpnLogDacPushFn(0, ChannelMuteFlags[kOpnDacChannel] ? kDacCentre : value);
    if (OpnLogMonitorFn) OpnLogMonitorFn(reg, value);
    return;
  }
  if (logType == kOpnLogS98) {
    if (reg >= kOpnRegPrescale0 && reg <= kOpnRegPrescale2) {
      // One prescaler choice replaces another, so just the chosen register is left at 1 in the
      // mirror; the log's value is not used.
      for (int32_t r = kOpnRegPrescale0; r <= kOpnRegPrescale2; r++) m[r] = 0;
      MirrorWrite(st, reg, 1);
      return;
    }
    if (port == 1 && low < 0x30) return;  // DELTA-T and flag registers
  }
  OpnLogTimerWrite(reg, value, SongWork ? int64_t{SongWork->TickPeriod} : kOpnNoTickPeriod, st, true);
  // The timer values reach the chip only through the rule above; the mirror of 0x2A counts.
  if (reg == kOpnRegTimerA0 || reg == kOpnRegTimerA1 || reg == kOpnRegTimerB) return;
  // MirrorWrite would overwrite the write count that OpnLogTimerWrite has just raised with a
  // sample value.
  if (reg == kOpnRegDac) ChipWrite(reg, value);
  else MirrorWrite(st, reg, value);
}

void OpnLogStartWrites(OpnLogState* st, int ctlWrites) {
  MirrorWrite(st, 0x22, 0);
  for (int i = 0; i < ctlWrites; i++) MirrorWrite(st, kOpnRegTimerCtl, 0);
  for (int32_t port : {0, kOpnPort1}) {
    for (int32_t r = kOpnRegTl; r <= kOpnRegTl + 14; r++) MirrorWrite(st, port + r, kTlMax);
    for (int32_t r = kOpnRegRelease; r <= kOpnRegRelease + 14; r++) MirrorWrite(st, port + r, kReleaseFastest);
    for (int32_t r = kOpnRegPan; r < kOpnRegPan + 3; r++) MirrorWrite(st, port + r, kPanBoth);
  }
  for (int32_t r = kOpnRegKeyOn; r <= 0x2D; r++) MirrorWrite(st, r, 0);
  for (int32_t r = kOpnRegTimerA0; r <= kOpnRegTimerB; r++) MirrorWrite(st, r, 0);
}

void OpnLogQuietWrites(const OpnLogState* st) {
  for (int32_t port : {0, kOpnPort1})
    for (int32_t r = kOpnRegPan; r < kOpnRegPan + 3; r++) ChipWrite(port + r, st->Mirror[port + r] & 0x3F);
  for (int32_t port : {0, kOpnPort1}) {
    // Levels and releases go out before the key-offs, so the notes end under the fastest release.
    for (int32_t r = kOpnRegTl; r <= kOpnRegTl + 14; r++) ChipWrite(port + r, kTlMax);
    for (int32_t r = kOpnRegRelease; r <= kOpnRegRelease + 14; r++) ChipWrite(port + r, kReleaseFastest);
  }
  // 3 is left out because those low bits name no channel; 4-6 are the second port's channels.
  for (int32_t k : {0, 1, 2, 4, 5, 6}) ChipWrite(kOpnRegKeyOn, k);
}

// Channels 4-6 through bit 2 of 0x28, the one key register of both ports.
void OpnLogRekey(const OpnLogChannel* channels) {
  for (int n = 0; n < 6; n++)
    if (channels[n].KeyOn) ChipWrite(kOpnRegKeyOn, channels[n].KeyBits | (n % 3) | (n >= 3 ? 4 : 0));
}

void OpnLogStartPlay(OpnLogState* st, OpnLogChannel* channels, int count, int32_t fmKind,
                     int32_t otherKind, SongWorkHead* head) {
  for (int i = 0; i < count; i++) {
    OpnLogChannel& c = channels[i];
    c = OpnLogChannel{};
    c.Kind = i < 6 ? fmKind : otherKind;
    c.Number = i < 6 ? i : i - 6;
    c.Index = i;
    c.CarrierTl = kTlMax;
  }
  // A key-on before the log's first TL writes stays silent, as on the chip.
  for (int i = 0; i < kOpnLogTls; i++) st->TlCopy[i] = st->TlLast[i] = kTlMax;
  SeekRingClear();
  LogFrameReset();
  head->SongTime = 0;
  head->TickCount = 0;
  head->FadeRate = head->FadeAcc = head->FadeLevel = 0;
  head->LoopsLeft = 0;
  head->EndFlag = 0;
}

void OpnLogChipTimer(int32_t family, OpnLogState* st, int64_t tickPeriod, bool load) {
  // A null write function makes a load act like a mirror-only refresh.
  const int32_t timer = OpnTimerRefresh(family, tickPeriod, st->Mirror, load ? OpnLogRegWriteFn : nullptr);
  if (timer < 0) return;
  // Exactly one timer flag remains, and kLogTimerCtl is kept.
  st->TimerFlags = (st->TimerFlags & ~(kLogTimerA | kLogTimerB)) | (timer == 0 ? kLogTimerA : kLogTimerB);
}

void OpnLogSongFacts(PlayerSongFacts* f) {
  OpmLogFacts(f);
  // Set after OpmLogFacts, so this count stands whatever that call stored.
  f->Channels = kOpnLogSongChannels;
}
