// MDX PCM tracks (tracks 8-15, PCM channels 0-7): notes pick samples of the track's PDX bank (FD),
// ED the rate; volume, pan and pitch become PcmVoice calls. Without E8 the song drives the single
// ADPCM voice, so a key-on silences the other PCM tracks. On PCM tracks the FM fields LastKeyCode
// and LastKf hold the playing note and its pitch fraction.
#include <cstdint>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "fm/pdx.h"

namespace {

constexpr int32_t kMaxAtten = 42;
constexpr int32_t kPcm8ModeIndex = 8;   // the volume index without PCM8 volumes
constexpr int32_t kMutedVol = -10000;
constexpr int32_t kXPcmPitch = 0x80, kXSingleVoice = 0x100;

// Attenuation 0-42 -> volume index.
constexpr uint8_t kAttenIndex[kMaxAtten + 1] = {15, 15, 15, 14, 14, 14, 13, 13, 13, 12, 12,
                                                11, 11, 11, 10, 10, 10, 9,  9,  8,  8,  8,
                                                7,  7,  7,  6,  6,  5,  5,  5,  4,  4,  4,
                                                3,  3,  2,  2,  2,  1,  1,  1,  0,  0};
// ADPCM samples of a converted bank: -16 dB to 0 dB in 2 dB steps. PCM8 volumes 9-15 have no
// level of their own here and play at 0 dB.
constexpr int32_t kTableB[9] = {-1600, -1400, -1200, -1000, -800, -600, -400, -200, 0};

struct PcmLevel {
  int32_t Vol, VolIndex, Pan;
};

// Steps 2-7 of a trigger or an update: false when the note is to stay silent.
bool Level(const MdxTrack* t, int32_t note, int32_t bank, bool update, PcmLevel* out) {
  const MdxWork* w = MdxW();
  const bool pcm8 = w->Pcm8Mode;
  int32_t a;
  if (t->Volume >= 0x80) {
    const int32_t atten = t->Volume & 0x7F;
    if (atten > kMaxAtten) {
      const bool silence = update ? (MdxFlags & kMdxXPcmAttenMute)
                                  : (MdxFlags & kMdxXPcmAttenMute) && (MdxFlags & kXSingleVoice) && pcm8;
      if (silence) return false;
      a = 0;
    } else {
      a = kAttenIndex[atten];
    }
  } else {
    a = t->Volume < 0 ? 0 : (t->Volume > 15 ? 15 : t->Volume);
  }
  if (!pcm8 || PCM8PPMM) a = kPcm8ModeIndex;
  int32_t d = 0;
  if (!(MdxFlags & kMdxXPcmAttenMute) && !PCM8PPMM && pcm8 && t->AmpLfo.On) {
    const int32_t v = t->AmpLfo.Value;
    d = v < 0x8000 ? (v / 256) & 0x7F : 127;
  }
  const int32_t fade = static_cast<int32_t>(w->Head.FadeAcc / 256);
  int32_t vol = PcmVolumeTable[a] - 7 * (d + fade);
  if (PdxLoaded.Samples && PCMtype == 0 && PdxMulCnv != 2) {
    if (!update && note < 0) {
      vol = t->LastPcmVol;
    } else if (PdxMulCnv == 0 || SongFlags == 0) {
      const int32_t n = note < 0 ? -1 - note : note;
      const int64_t idx = static_cast<int64_t>(bank) * kPdxBankNotes + n;
      const int32_t type = PdxMap && idx >= 0 && idx < kPdxMapEntries ? PdxMap->Type[idx] : 0;
      if (type <= 8) vol = kTableB[a > 8 ? 8 : a] - 7 * fade;
    }
  }
  int32_t vi;
  if (ChannelMuteFlags[t->Index & 31]) {
    vol = kMutedVol;
    vi = 0;
  } else {
    vi = a - d / 16 - static_cast<int32_t>(w->Head.FadeAcc / 4096);
  }
  int32_t pan = t->RlFbCon >> 6;
  if (PCM8PPMM && t->Channel >= 4) pan = 3;
  *out = PcmLevel{vol, vi, pan};
  return true;
}

int32_t RateOf(const MdxTrack* t, int32_t ri) {
  const int32_t base = ri >= 0 && ri < kPcmRateEntries ? PcmRateTable[ri] : 0;
  if (!(MdxFlags & kXPcmPitch) || !MdxW()->Pcm8Mode || PCM8PPMM) return base;
  int64_t shift = t->Detune + static_cast<int64_t>(t->PortaAcc / 65536);
  if (t->PitchLfo.On) shift += t->PitchLfo.Value / 65536;
  return static_cast<int32_t>(base + static_cast<int64_t>(base / 768) * shift);
}

void KeyOffOther(MdxTrack* o) {
  o->LegatoAtTick = 0;
  o->Flags &= ~kMdxLegato;
  MdxKeyOffNow(o);
}

void PcmKeyOn(MdxTrack* t) {
  MdxPcmTrigger(t, t->Note);
  t->LastKeyCode = t->Note;
  t->PcmRateIndexOn = t->PcmRateIndex;
  t->LastPcmVol = t->PcmVol;
  t->VoiceActive = t->VoiceReq;
}

void PcmKeyOffNow(MdxTrack* t) {
  if (t->LegatoAtTick) return;
  const int32_t note = t->LastKeyCode >= 0 ? t->LastKeyCode : t->Note;
  PcmVoice(t->Channel, note, t->RlFbCon >> 6, t->LastPcmVol, kPcmStopRate,
           t->VoiceActive < 0 ? 0 : t->VoiceActive, 4, 15);
  t->KeyState = 0;
}

void PcmPitchApply(MdxTrack* t, int32_t n, int32_t frac) {
  if (t->KeyState >= 1) {
    const bool pcm8 = MdxW()->Pcm8Mode;
    if (n == t->LastKeyCode) {
      if (pcm8 && frac != t->LastKf) MdxPcmTrigger(t, -1 - n);
    } else if ((pcm8 && !(MdxFlags & kXPcmPitch)) || t->Legato <= 0) {
      MdxPcmTrigger(t, n);
    }
  }
  t->LastKeyCode = n;
  t->LastKf = frac;
  t->PcmRateIndexOn = t->PcmRateIndex;
  t->LastPcmVol = t->PcmVol;
}

}  // namespace

void MdxPcmTrigger(MdxTrack* t, int32_t k) {
  MdxWork* w = MdxW();
  t->KeyState = -1;
  t->KeyOnCount = static_cast<int32_t>(static_cast<uint32_t>(t->KeyOnCount) + 1);
  const int32_t bank = k < 0 ? t->VoiceActive : t->VoiceReq;
  PcmLevel lv;
  if (!Level(t, k, bank < 0 ? 0 : bank, false, &lv)) return;
  t->PcmRate = RateOf(t, t->PcmRateIndex);
  t->PcmVol = lv.Vol;
  bool play = true;
  if (!w->Pcm8Mode) {
    // The single ADPCM voice: other PCM tracks fall silent.
    for (int i = kMdxFmTracks; i < 2 * kMdxFmTracks; i++) {
      MdxTrack* o = &w->Track[i];
      if (o == t) continue;
      if (MdxFlags & kXSingleVoice) {
        if (i > kMdxFmTracks) KeyOffOther(o);
      } else if (o->Channel != t->Channel) {
        KeyOffOther(o);
      }
    }
    if ((MdxFlags & kXSingleVoice) && t->Channel != 0) play = false;
  }
  if (play) PcmVoice(t->Channel, k, lv.Pan, lv.Vol, t->PcmRate, bank < 0 ? 0 : bank, t->PcmRateIndex, lv.VolIndex);
  w->LastPcmPan = t->RlFbCon;
  t->LastPcmVolIndex = lv.VolIndex;
}

void MdxPcmUpdate(MdxTrack* t) {
  if (t->Kind != MdxTrackPcm) return;
  if (MdxW()->Pcm8Mode && t->KeyState == 0) return;
  const int32_t bank = t->VoiceActive < 0 ? 0 : t->VoiceActive;
  PcmLevel lv;
  if (!Level(t, t->LastKeyCode, bank, true, &lv)) return;
  PcmTrigger& slot = PcmSlotRecords()[t->Channel & 7];
  if (slot.Rate == 0 && t->LastKeyCode >= 0)
    PcmVoice(t->Channel, -1 - t->LastKeyCode, lv.Pan, lv.Vol, t->PcmRate, bank, t->PcmRateIndexOn,
             lv.VolIndex);
  // A trigger still waiting in the slot plays with the new level.
  slot.Pan = lv.Pan;
  slot.Vol = lv.Vol;
  t->LastPcmVol = lv.Vol;
}

void MdxPcmInstall() {
  MdxPcm.KeyOn = PcmKeyOn;
  MdxPcm.KeyOffNow = PcmKeyOffNow;
  MdxPcm.PitchApply = PcmPitchApply;
  MdxPcm.Update = MdxPcmUpdate;
}
