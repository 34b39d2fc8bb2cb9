// MDX FM output: turns the state of an FM track into YM2151 writes (voice parameters, KF then KC,
// operator TLs from volume, offsets, master offset and fade, pan, hardware-LFO sensitivity, key-on
// and key-off, release handling). PCM tracks hand their part to the PCM hooks.
//
// YM2151 registers written here (ch = channel 0-7, op n = M1 M2 C1 C2 at +0 +8 +16 +24):
//   01       -------x LFO reset          08       -xxxx--- slots on, -----xxx channel
//   0F       noise                       18 19 1B LFRQ, PMD/AMD, CT/W
//   20+ch    xx------ RL  --xxx--- FB  -----xxx CON
//   28+ch    -xxx---- octave  ----xxxx note code (KC)
//   30+ch    xxxxxx-- key fraction (KF)  38+ch -xxx--xx PMS / AMS
//   40+8n+ch DT1/MUL  60 TL  80 KS/AR  A0 AMS-EN/D1R  C0 DT2/D2R  E0 D1L/RR
#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "fm/opm_route.h"

// Added to a carrier's TL after CarrierTl is stored and before the fade, so CarrierTl stays free
// of both. Modulators do not get it. One unit is one TL step and a positive value makes the track
// quieter.
int32_t MasterTlOffset;
// Decides what the TL entries of OpmMirror hold: while it is zero, MdxTlWrite stores the level
// before the fade there; while it is nonzero, MdxCarrierTlApply stores the faded one.
uint8_t MdxSongFade;

// The voice used when the song has no voice table (bytes 1-26 of a voice record).
const uint8_t kMdxDefaultVoice[26] = {0x04, 0x0F, 0x54, 0x53, 0x02, 0x01, 0x07, 0x06, 0x00,
                                      0x00, 0xDF, 0x1F, 0x5F, 0x1F, 0x04, 0x04, 0x88, 0x88,
                                      0x00, 0x00, 0x01, 0x01, 0x02, 0x02, 0xF8, 0xF8};
// Volume 0-15 -> attenuation in TL units.
const uint8_t kMdxVolumeTable[16] = {42, 40, 37, 34, 32, 29, 26, 24, 21, 18, 16, 13, 10, 8, 5, 2};

namespace {

// Voice parameter offsets (into the 26 bytes after the voice number).
constexpr int kVFbCon = 0, kVSlots = 1, kVDtMul = 2, kVTl = 6, kVKsAr = 10, kVAmsD1r = 14,
              kVDt2D2r = 18, kVD1lRr = 22;
// The chip's note codes leave out every fourth value, so semitone 3 maps to code 4, not 3.
constexpr uint8_t kKeyCode[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
// Carrier operators (bit n = operator n) by connection.
constexpr uint8_t kCarrierMask[8] = {0x08, 0x08, 0x08, 0x08, 0x0C, 0x0E, 0x0E, 0x0F};
// Release time in ms by release rate (-1 endless).
constexpr int32_t kReleaseMs[16] = {-1, 20000, 10000, 5000, 2500, 1300, 700, 500,
                                    250, 100,   100,   100,  100,  100,  100, 100};
// Eight octaves of twelve notes, 0-95, which keeps n / 12 at 7 or less and so inside the three
// octave bits of KC.
constexpr int kMaxNote = 95;
constexpr int kTlMax = 127;

// 2048 units of the accumulator make one TL step: a FadeAcc of 6144 adds 3.
int32_t FadeLevel() {
  MdxWork* w = MdxW();
  return static_cast<int32_t>(w->Head.FadeAcc / 2048);
}
bool Q0Mode(const MdxTrack* t) { return t->Options & kMdxOptQ0; }
// With one of these options set, MdxVoiceApply leaves the release rate at its fastest, and
// MdxKeyOn puts the voice's own rate back just before the slots go on.
bool CutOptions(const MdxTrack* t) {
  return t->Options & (kMdxOptCutAtNote | kMdxOptCutAtEnd | kMdxOptCutAtGate);
}
bool AutoSlide(const MdxTrack* t) {
  return t->AutoPorta && (t->Flags & kMdxPortaRun) && t->AutoPortaTicks != 0;
}
// A negative sum also becomes 127, which is full attenuation and not full volume: -1 silences the
// operator.
int32_t Clamp127(int32_t v) { return v < 0 || v > kTlMax ? kTlMax : v; }
int32_t AddFade(int32_t u) {
  int32_t f = u + FadeLevel();
  return f > kTlMax ? kTlMax : f;
}
// Carrier base TL with the amplitude LFO added: 127 above 127, else the low 7 bits.
int32_t AmpAdd(int32_t base, const MdxTrack* t) {
  // The LFO value is in 1/256 of a TL step, so 768 adds 3 to the base.
  int32_t v = base + (t->AmpLfo.Value >> 8);
  return v > kTlMax ? kTlMax : (v & 0x7F);
}
// Setting the low four bits gives release rate 15 and leaves D1L in the upper bits alone: 0xA8
// becomes 0xAF. The plain value restores the voice's own rate.
void ReleaseWrite(MdxTrack* t, bool fast) {
  if (!t->VoiceParams) return;
  for (int n = 0; n < 4; n++) {
    int32_t v = t->VoiceParams[kVD1lRr + n];
    OpmWriteFn(0xE0 + 8 * n + t->Channel, fast ? (v | 0x0F) : v);
  }
}

}  // namespace

// Returns 1 when a voice was written and 0 when none was pending or there is no record. The
// pending flag is cleared in the second case too, so a request without a record is not tried
// again.
int MdxVoiceApply(MdxTrack* t) {
  if (!(t->Flags & kMdxVoicePending)) return 0;
  t->Flags &= ~kMdxVoicePending;
  MdxWork* w = MdxW();
  t->VoiceActive = t->VoiceReq;
  const uint8_t* v = t->VoiceParams;
  if (!v) return 0;
  // The pan bits 7-6 stay and the voice supplies FB and CON. Register 20 is not written here;
  // kMdxPanChanged, set at the end, makes MdxKeyOn call MdxPanWrite.
  t->RlFbCon = static_cast<uint8_t>((t->RlFbCon & 0xC0) | (v[kVFbCon] & 0x3F));
  if (!(t->Flags & kMdxLegato)) MdxKeyOff(t);
  // Moves the record's slot bits 0-3 to bits 3-6, where register 08 expects them: 0x0F becomes
  // 0x78.
  t->SlotMask = static_cast<uint8_t>((v[kVSlots] & 15) * 8);
  const int ch = t->Channel;
  const uint8_t carriers = kCarrierMask[t->RlFbCon & 7];
  for (int n = 0; n < 4; n++) MdxOpmWrite(0x40 + 8 * n + ch, v[kVDtMul + n]);
  // Carriers go to 127 so that the half-changed voice is not heard, while modulators get their TL
  // directly. TlBase keeps the record's value, from which MdxTlCompute works out the real carrier
  // level.
  for (int n = 0; n < 4; n++) {
    w->TlBase[n * 8 + ch] = v[kVTl + n];
    MdxOpmWrite(0x60 + 8 * n + ch, (carriers >> n) & 1 ? kTlMax : v[kVTl + n]);
  }
  for (int n = 0; n < 4; n++) MdxOpmWrite(0x80 + 8 * n + ch, v[kVKsAr + n]);
  for (int n = 0; n < 4; n++) MdxOpmWrite(0xA0 + 8 * n + ch, v[kVAmsD1r + n]);
  for (int n = 0; n < 4; n++) MdxOpmWrite(0xC0 + 8 * n + ch, v[kVDt2D2r + n]);
  for (int n = 0; n < 4; n++) MdxOpmWrite(0xE0 + 8 * n + ch, v[kVD1lRr + n]);
  if (CutOptions(t) && !(t->Flags & kMdxLegato) && !Q0Mode(t)) {
    for (int n = 0; n < 4; n++) MdxOpmWrite(0xE0 + 8 * n + ch, v[kVD1lRr + n] | 0x0F);
  }
  MdxTlCompute(t);
  // When volume is deferred, the carriers stay at 127 until MdxKeyOn has set the pitch and calls
  // MdxVolumeRefresh. DeferredVol keeps MdxTrackUpdate from doing it earlier.
  if (MdxFlags & kMdxXDeferVol) {
    t->Flags |= kMdxVolPending;
    t->DeferredVol = 1;
  } else {
    MdxTlWrite(t);
  }
  t->Flags |= kMdxPanChanged;
  return 1;
}

// Works in 1/64 semitones. Note 40 without detune, key shift, LFO or slide gives 40 * 64 + 5 =
// 2565, so n = 40 and frac = 5; KC is 3 * 16 + 5 = 0x35 and KF is written as 20.
void MdxPitchApply(MdxTrack* t) {
  t->Flags = (t->Flags | kMdxPitchWritten) & ~kMdxPitchPending;
  // 64-bit sums: detune and key shift accumulate whatever the song asks for.
  int64_t p = (t->Flags & kMdxExplicit) ? t->ExplicitFrac
                                        : static_cast<int64_t>(t->Detune) + 5 + t->KeyShift;
  if (t->PitchLfo.On) p += t->PitchLfo.Value >> 16;
  p += t->PortaAcc >> 16;
  const int64_t pitch = p + static_cast<int64_t>(t->Note) * 64;
  // The clamp keeps n % 12 a valid index into kKeyCode, however far a detune or slide reaches.
  int32_t n = static_cast<int32_t>(pitch / 64 < 0 ? 0 : (pitch / 64 > kMaxNote ? kMaxNote : pitch / 64));
  // Note * 64 has no low bits, so the fraction can be taken from p even when p is negative: p = -5
  // at note 40 is 2555 in total, which is note 39 with fraction 59.
  const int32_t frac = static_cast<int32_t>(p & 63);
  if (t->Kind == MdxTrackPcm) {
    MdxPcm.PitchApply(t, n, frac);
    return;
  }
  if (t->Kind != MdxTrackFm) return;
  const int32_t kc = ((n / 12) & 15) * 16 + kKeyCode[n % 12];
  t->KeyCode = kc;
  t->Kf = frac;
  if ((MdxFlags & kMdxXDeferVol) && kc == t->LastKeyCode && frac == t->LastKf) return;
  MdxOut.TuneKcKf(0x30 + t->Channel, frac * 4);
  MdxOut.TuneKcKf(0x28 + t->Channel, kc);
  MdxOpmWrite(0x30 + t->Channel, frac * 4);
  MdxOpmWrite(0x28 + t->Channel, kc);
  t->LastKf = frac;
  t->LastKeyCode = kc;
}

// Fills TlOut and TlUnfaded without touching the chip; MdxTlWrite sends them. A carrier with base
// 20, Atten 10, master offset 5 and fade level 3 gets CarrierTl 30, unfaded 35 and output 38.
// Modulators skip volume and fade, because their level shapes the timbre.
void MdxTlCompute(MdxTrack* t) {
  MdxWork* w = MdxW();
  const int ch = t->Channel;
  const uint8_t carriers = kCarrierMask[t->RlFbCon & 7];
  for (int n = 0; n < 4; n++) {
    const int idx = n * 8 + ch;
    // Bit 7 of the voice's TL is carried through to TlOut. Together with a level of 127 it makes
    // 0xFF, which MdxTlWrite does not send.
    const uint8_t keep = w->TlBase[idx] & 0x80;
    int32_t base = w->TlBase[idx] & 0x7F;
    if ((carriers >> n) & 1) {
      if (t->AmpLfo.On && t->AmpLfo.DelayCount == 0) base = AmpAdd(base, t);
      const int32_t tl = base + static_cast<int8_t>(t->OpLfo.OpOffset[n]) + t->VolOffset + t->Atten;
      // Overwritten by each carrier in turn, so it ends as the value of operator 3, which is a
      // carrier in all eight connections.
      t->CarrierTl = Clamp127(tl);
      const int32_t u = Clamp127(t->CarrierTl + MasterTlOffset);
      w->TlUnfaded[idx] = static_cast<uint8_t>(u);
      w->TlOut[idx] = static_cast<uint8_t>(AddFade(u) | keep);
    } else {
      // The sum is kept to eight bits and bit 7 then means too quiet: 100 + 40 = 140 becomes 127.
      int32_t b = (base + t->OpLfo.OpOffset[n]) & 0xFF;
      if (b & 0x80) b = kTlMax;
      if (t->ModLfo.On && t->ModLfo.Value != -1) {
        b = (b + (t->ModLfo.Value & 0xFF)) & 0xFF;
        if (b & 0x80) b = kTlMax;
      }
      w->TlOut[idx] = w->TlUnfaded[idx] = static_cast<uint8_t>(b | keep);
    }
  }
}

void MdxTlWrite(MdxTrack* t) {
  MdxWork* w = MdxW();
  const int ch = t->Channel;
  for (int n = 0; n < 4; n++) {
    const int idx = n * 8 + ch;
    if (w->TlOut[idx] == 0xFF) continue;
    const int reg = 0x60 + 8 * n + ch;
    // A TL equal to the mirror is not sent again, unless the operator-TL LFO has marked a change.
    if (w->TlOut[idx] != w->OpmMirror[reg] || t->OpLfo.Changed) MdxOpmWrite(reg, w->TlOut[idx]);
    if (!MdxSongFade) w->OpmMirror[reg] = w->TlUnfaded[idx];
  }
}

// Differs from MdxVolumeRefresh in honouring kMdxXDeferVol: the levels are then computed now but
// written by the next MdxKeyOn.
void MdxVolumeApply(MdxTrack* t) {
  t->Flags &= ~(kMdxTlRewritten | kMdxVolPending);
  if (t->Kind != MdxTrackFm) {
    MdxPcm.Update(t);
    return;
  }
  MdxTlCompute(t);
  if (MdxFlags & kMdxXDeferVol) {
    t->Flags |= kMdxVolPending;
    t->DeferredVol = 1;
  } else {
    MdxTlWrite(t);
  }
}

void MdxVolumeRefresh(MdxTrack* t) {
  t->Flags &= ~(kMdxTlRewritten | kMdxVolPending);
  if (t->Kind != MdxTrackFm) {
    MdxPcm.Update(t);
    return;
  }
  MdxTlCompute(t);
  MdxTlWrite(t);
}

// Recomputes the carriers of one channel for a given connection and writes those whose faded level
// changed.
void MdxCarrierTlApply(int32_t con, int32_t ch) {
  MdxWork* w = MdxW();
  MdxTrack* t = &w->Track[ch & 7];
  // Must come before the loop, which reads the OpOffset values this call rebuilds.
  if (t->OpLfo.Changed) MdxLfo.OpMaskApply(t, t->OpLfo.TlOffset + t->OpLfo.LastApplied);
  const uint8_t carriers = kCarrierMask[con & 7];
  for (int n = 0; n < 4; n++) {
    if (!((carriers >> n) & 1)) continue;
    const int idx = n * 8 + (ch & 7);
    int32_t base = w->TlBase[idx];
    if (t->AmpLfo.On) base = AmpAdd(base, t);
    if (t->VoiceReq != -1) base += t->Atten;
    base += t->VolOffset + static_cast<int8_t>(t->OpLfo.OpOffset[n]);
    t->CarrierTl = Clamp127(base);
    const int32_t u = Clamp127(t->CarrierTl + MasterTlOffset);
    const int32_t out = AddFade(u);
    if (out != w->TlOut[idx]) {
      w->TlOut[idx] = static_cast<uint8_t>(out);
      w->TlUnfaded[idx] = static_cast<uint8_t>(u);
      const int reg = 0x60 + 8 * n + (ch & 7);
      if (MdxSongFade) w->OpmMirror[reg] = static_cast<uint8_t>(out);
      OpmWriteFn(reg, out);
    }
  }
}

// Finds the operator from the register, as TL registers come in blocks of eight per operator. In
// connection 4, 0x72 is a carrier and gets master offset and fade, while 0x6A is a modulator and
// comes back limited to 127.
int32_t MdxTlAdjust(int32_t reg, int32_t tl) {
  if (tl > kTlMax) tl = kTlMax;
  const int32_t con = MdxW()->OpmMirror[0x20 + (reg & 7)] & 7;
  const bool carrier = con == 7 || (con >= 5 && reg >= 0x68) || (con == 4 && reg >= 0x70) ||
                       (con <= 3 && reg >= 0x78);
  if (!carrier) return tl;
  const int32_t v = tl + MasterTlOffset + FadeLevel();
  return v > kTlMax ? kTlMax : v;
}

void MdxPanWrite(MdxTrack* t) {
  MdxWork* w = MdxW();
  const int reg = 0x20 + (t->Channel & 7);
  if ((LiveFlag & 1) && !ChannelMuteFlags[t->Index & 31]) {
    if (w->OpmMirror[reg] != t->RlFbCon) MdxOpmWrite(reg, t->RlFbCon);
  } else {
    // A muted or inactive track still updates the mirror, because MdxTlAdjust reads the connection
    // from it.
    w->OpmMirror[reg] = t->RlFbCon;
  }
  t->Flags &= ~kMdxPanChanged;
}

void MdxHwLfoOn(MdxTrack* t) {
  MdxOpmWrite(0x38 + (t->Channel & 7), t->PmsAms);
  MdxW()->HwLfoOn = 1;
}

void MdxHwLfoOff(MdxTrack* t) {
  MdxOpmWrite(0x38 + (t->Channel & 7), 0);
  MdxW()->HwLfoOn = 0;
}

void MdxTrackUpdate(MdxTrack* t) {
  if (t->Flags & kMdxPitchPending) MdxPitchApply(t);
  if ((t->Flags & kMdxVolPending) && !t->DeferredVol) MdxVolumeRefresh(t);
}

void MdxKeyOn(MdxTrack* t) {
  const bool fm = t->Kind == MdxTrackFm;
  // MdxKeyOff leaves a held note sounding, so it has to be ended here before the new one starts.
  if (fm && (t->Flags & kMdxHold)) MdxKeyOffNow(t);
  MdxTrackUpdate(t);
  const bool tied = t->Flags & kMdxTie;
  if (!tied && !Q0Mode(t)) MdxLfo.KeyOnRestart(t);
  if (fm && t->VoiceReq != -1) {
    // The voice change keys the old note off; the key-on flag describes the new note.
    MdxVoiceApply(t);
    t->Flags |= kMdxKeyOnFlag;
    if (t->Flags & kMdxPanChanged) MdxPanWrite(t);
    if (t->LfoSync && !tied && !Q0Mode(t)) {
      MdxOpmWrite(0x01, 2);
      MdxOpmWrite(0x01, 0);
    }
    if (!AutoSlide(t)) t->PortaAcc = 0;  // an auto-portamento slide keeps its start offset
    MdxPitchApply(t);
    if (t->DeferredVol) {
      t->DeferredVol = 0;
      MdxVolumeRefresh(t);
    }
    // Has to precede the key-on, or the new note would keep release rate 15.
    if (CutOptions(t)) MdxReleaseRestore(t);
    MdxOpmKeyWrite(0x08, t->Channel | t->SlotMask);
    t->KeyState = -1;
    t->KeyOnCount = static_cast<int32_t>(static_cast<uint32_t>(t->KeyOnCount) + 1);
  } else if (t->Kind == MdxTrackPcm) {
    t->Flags |= kMdxKeyOnFlag;
    MdxPcm.KeyOn(t);
  }
  t->Flags &= ~kMdxTie;
}

// With kMdxHold the flag alone is cleared and the sound goes on until the next MdxKeyOn.
void MdxKeyOff(MdxTrack* t) {
  t->Flags &= ~kMdxKeyOnFlag;
  if (!(t->Flags & kMdxHold)) MdxKeyOffNow(t);
}

void MdxKeyOffNow(MdxTrack* t) {
  if (t->Kind == MdxTrackFm && !Q0Mode(t)) {
    // The channel number without slot bits switches off all four operators.
    MdxOpmKeyWrite(0x08, t->Channel);
    t->KeyState = 0;
  } else if (t->Kind == MdxTrackPcm) {
    MdxPcm.KeyOffNow(t);
  }
  t->Flags &= ~kMdxLegato;
}

// Unlike MdxKeyOffNow, this also silences an FM track in Q0 mode.
void MdxKeyOffForced(MdxTrack* t) {
  t->Flags &= ~(kMdxKeyOnFlag | kMdxLegato);
  if (t->Kind == MdxTrackFm) {
    MdxOpmKeyWrite(0x08, t->Channel);
    t->KeyState = 0;
  } else if (t->Kind == MdxTrackPcm) {
    MdxPcm.KeyOffNow(t);
  }
}

void MdxReleaseCut(MdxTrack* t) {
  if (t->Kind != MdxTrackFm || (t->Flags & kMdxLegato) || !Q0Mode(t)) return;
  // The fast release overwrites the voice's rates, so the voice is marked pending and the next
  // MdxVoiceApply writes them again.
  t->Flags |= kMdxVoicePending;
  t->VoiceChanged = 1;
  MdxReleaseFast(t);
}

void MdxReleaseFast(MdxTrack* t) { ReleaseWrite(t, true); }
void MdxReleaseRestore(MdxTrack* t) { ReleaseWrite(t, false); }

// The highest release rate among the carriers picks the time: rates 3 and 5 give 1300 ms. A
// highest rate of 0 gives -1, endless.
int32_t MdxReleaseTime(MdxTrack* t) {
  if (t->Kind == MdxTrackPcm) return 500;
  if (t->Kind != MdxTrackFm) return 0;
  MdxWork* w = MdxW();
  const uint8_t carriers = kCarrierMask[t->RlFbCon & 7];
  int32_t rr = 0;
  for (int n = 0; n < 4; n++) {
    if ((carriers >> n) & 1) {
      int32_t r = w->OpmMirror[0xE0 + 8 * n + t->Channel] & 15;
      if (r > rr) rr = r;
    }
  }
  return kReleaseMs[rr];
}
