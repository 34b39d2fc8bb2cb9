// PDX-sample pitch waves (see pdx_wave.h). Relies on the loaded bank (pdx.h); a program whose
// bank went away holds its value.
#include "fm/pdx_wave.h"

#include "fm/pdx.h"

namespace {

constexpr uint8_t kPointZero = 100;
constexpr uint8_t kLoopMark = 0xFD, kLoopBack = 0xFE, kHoldFirst = 0xF0;
constexpr uint8_t kWaitLimit = 0x70, kRestart = 0x80;
constexpr int32_t kPitchDivisor = 8;

// PdxStart and PdxEnd are offsets into the image, so each read checks them again against the bank
// loaded now; a false return leaves *b unset.
bool ByteAt(const MdxPitchLfo& l, uint32_t pos, uint8_t* b) {
  if (pos < l.PdxStart || pos >= l.PdxEnd || !PdxLoaded.Image || l.PdxEnd > PdxLoaded.Length) return false;
  *b = PdxLoaded.Image[pos];
  return true;
}

int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The division drops the fraction toward zero before scaling: raw 20 and raw 23 both give 2 *
// 65536.
void Publish(MdxPitchLfo& l) { l.Value = Wrap(static_cast<int64_t>(l.PdxRaw / kPitchDivisor) * 65536); }

uint32_t MaskBit(const MdxTrack* t) { return 1u << (t->Index & 31); }

// Reads the segment at the program position; a hold byte or the sample's end keeps the value.
void Segment(MdxPitchLfo& l) {
  uint8_t p0;
  l.PdxDelta = 0;
  // Default for a hold: with no slope and the next position unchanged, each carry reads the same
  // byte again.
  l.PdxNext = l.PdxPos;
  if (!ByteAt(l, l.PdxPos, &p0) || p0 >= kHoldFirst) return;
  l.PdxRaw = Wrap(static_cast<int64_t>(l.Depth) * (p0 - kPointZero));
  uint32_t q = l.PdxPos + 1;
  uint8_t b;
  if (ByteAt(l, q, &b) && b == kLoopMark) {
    l.PdxLoop = ++q;
  }
  int32_t p1 = p0;
  if (ByteAt(l, q, &b)) {
    if (b == kLoopBack) {
      uint8_t lp;
      l.PdxNext = l.PdxLoop;
      // A hold byte at the loop start leaves p1 equal to p0, so this segment stays flat.
      if (ByteAt(l, l.PdxLoop, &lp) && lp < kHoldFirst) p1 = lp;
    } else {
      l.PdxNext = q;
      if (b < kHoldFirst) p1 = b;
    }
  }
  // Depth 16, rate 32, points 110 then 120: raw starts at 160, slope is 320 and delta 20, so eight
  // ticks span the 160 up to the next point's 320.
  const int16_t slope = static_cast<int16_t>((p1 - p0) * l.Rate);
  l.PdxDelta = slope * l.Depth / 256;
}

}  // namespace

void PdxWave0(MdxTrack* t) {
  MdxPitchLfo& l = t->PitchLfo;
  MdxWork* w = MdxW();
  if (w && (w->PdxLfoMask & MaskBit(t))) {
    w->PdxLfoMask &= ~MaskBit(t);
    Segment(l);
  } else {
    const uint32_t before = l.PdxPhase;
    l.PdxPhase += static_cast<uint32_t>(l.Rate & 0xFF) << 24;
    // Unsigned wrap is the carry. The remainder stays in the phase, and rate 0 never carries.
    if (l.PdxPhase < before) {
      l.PdxPos = l.PdxNext;
      Segment(l);
    } else {
      l.PdxRaw = Wrap(static_cast<int64_t>(l.PdxRaw) + l.PdxDelta);
    }
  }
  Publish(l);
}

void PdxWave1(MdxTrack* t) {
  MdxPitchLfo& l = t->PitchLfo;
  if (MdxWork* w = MdxW()) w->PdxLfoMask &= ~MaskBit(t);
  if (l.PdxWait > 0) {
    // The wait byte's own tick comes on top: 03 is read on one tick, counts down on the next
    // three, and the following byte is read on the fifth.
    if (--l.PdxWait == 0) l.PdxPos++;
    return;
  }
  uint8_t b;
  if (!ByteAt(l, l.PdxPos, &b)) return;
  if (b < kWaitLimit) {
    l.PdxWait = b & 15;
    if (l.PdxWait == 0) l.PdxPos++;
    return;
  }
  if (b == kRestart) {
    l.PdxPos = l.PdxStart;
    return;
  }
  // With depth 4, byte 72 gives 456 and raw -114, while byte 90 gives 576 and raw 144.
  const int16_t v = static_cast<int16_t>((b < kRestart ? (b & 0x7F) : b) * l.Depth);
  l.PdxRaw = b < kRestart ? -v / 4 : v / 4;
  l.PdxPos++;
  Publish(l);
}

void PdxWaveStart(MdxTrack* t) {
  MdxPitchLfo& l = t->PitchLfo;
  l.PdxDelta = 0;
  l.PdxPhase = 0;
  l.PdxWait = 0;
  l.Rate = (l.Reload >> 8) & 0xFF;
  l.PdxPos = l.PdxLoop = l.PdxNext = l.PdxStart;
  // Must precede the calls below: wave 0's first call takes this bit and reads the segment, its
  // second advances one tick.
  if (MdxWork* w = MdxW()) w->PdxLfoMask |= MaskBit(t);
  l.Routine(t);
  l.Routine(t);
}

void PdxWaveCmd(MdxTrack* t, int32_t wave, const uint8_t* a) {
  MdxPitchLfo& l = t->PitchLfo;
  l.Depth = a[0];
  l.Rate = a[1];
  l.Reload = (l.Reload & ~0xFF00) | a[1] << 8;
  const uint8_t* data;
  uint32_t len;
  // A note past the bank's size would index into the next bank.
  if (!PdxLoaded.Image || a[3] >= kPdxBankNotes ||
      !PdxSampleData(PdxLoaded.Bank, a[2] * kPdxBankNotes + a[3], &data, &len)) {
    l.On = 0;
    t->AmpLfo.Routine = MdxWaveNull;
    return;
  }
  l.Wave = wave ? kMdxPdxWave1 : kMdxPdxWave0;
  // Set before PdxWaveStart, which calls through Routine.
  l.Routine = wave ? PdxWave1 : PdxWave0;
  l.PdxStart = static_cast<uint32_t>(data - PdxLoaded.Image);
  l.PdxEnd = l.PdxStart + len;
  l.PdxRaw = 0;
  PdxWaveStart(t);
  l.On = 1;
  t->Flags |= kMdxPitchPending;
}

void PdxWaveReg(MdxTrack* t, int32_t reg, int32_t d) {
  MdxPitchLfo& l = t->PitchLfo;
  if (!l.On || !PdxWaveIs(l)) return;
  if (reg == 2) {
    l.Depth = d & 0xFF;
    l.Initial = (l.Initial & ~0xFF0000) | (d & 0xFF) << 16;
  } else if (reg == 3) {
    // The running Rate is untouched; PdxWaveStart picks up the new byte.
    l.Reload = (l.Reload & ~0xFF00) | (d & 0xFF) << 8;
  }
}
