// MDX song file and work record: the header parse (title, PDX name, voice table, track offsets),
// the reset of the OPM and of the work record for playback from the start, the stop, and the
// per-tick rewrite of the timer registers. Relies on the SongWork allocated for the MDX type.
#include <cstring>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "fm/opm_route.h"

// MdxOpen fills this record from the file header, MdxInit copies its track starts into the work
// record's cursors, and MdxStop marks those starts unusable. Title doubles as the running flag:
// MdxOpen clears it, MdxInit sets it as its last step, and MdxStop does nothing while it is null.
MdxSong MdxSongInfo;

namespace {

constexpr uint8_t kEndProgram[2] = {0xF1, 0x00};
constexpr uint8_t kTitleEnd[3] = {0x0D, 0x0A, 0x1A};
constexpr uint32_t kFirstVoicedReg = 0x20;

void NoTrack(MdxTrack*) {}
void NoTrackInt(MdxTrack*, int32_t) {}
void NoPitchCmd(MdxTrack*, int32_t, uint16_t, int16_t) {}
void NoPdxWave(MdxTrack*, int32_t, const uint8_t*) {}
void NoPdxReg(MdxTrack*, int32_t, int32_t) {}
void NoPcmPitch(MdxTrack*, int32_t, int32_t) {}
int NoSample(int32_t, int32_t) { return 0; }
void NoReg(int32_t, int32_t) {}
void NoCall() {}

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

}  // namespace

void MdxWaveNull(MdxTrack*) {}

MdxLfoHooks MdxLfo = {NoTrack,    NoTrack,   NoTrack,    NoTrack,    NoTrackInt, NoPitchCmd,
                      NoPdxWave,  NoPitchCmd, NoPitchCmd, NoPitchCmd, NoPdxReg};
MdxPcmHooks MdxPcm = {NoTrack, NoTrack, NoPcmPitch, NoTrack, NoSample};
MdxOutHooks MdxOut = {NoReg, NoReg, NoCall};

// Positions inside the image win; the two positions from kMdxEndPos read as F1 00, so a track
// without data meets an end mark. On false, *out is left untouched.
bool MdxByteAt(uint32_t pos, uint8_t* out) {
  if (pos < MdxSongInfo.Length && MdxSongInfo.Image) {
    *out = MdxSongInfo.Image[pos];
    return true;
  }
  if (pos == kMdxEndPos || pos == kMdxEndPos + 1) {
    *out = kEndProgram[pos - kMdxEndPos];
    return true;
  }
  return false;
}

void MdxOpmWrite(int32_t reg, int32_t data) {
  if (MdxWork* w = MdxW()) w->OpmMirror[reg & 0xFF] = static_cast<uint8_t>(data);
  OpmWriteFn(reg, data);
}

// The mirror takes the value even when bit 0 of LiveFlag is clear and the chip write is skipped.
void MdxOpmKeyWrite(int32_t reg, int32_t data) {
  if (MdxWork* w = MdxW()) w->OpmMirror[reg & 0xFF] = static_cast<uint8_t>(data);
  if (LiveFlag & 1) OpmWriteFn(reg, data);
}

void SeekCopyMdx(void* dst, const void* src) { std::memcpy(dst, src, sizeof(MdxWork)); }

int MdxOpen(uint8_t* image, uint32_t length) {
  MdxSong& s = MdxSongInfo;
  s.Title = nullptr;
  s.Image = image;
  s.Length = image ? length : 0;
  s.PdxName = "";
  s.VoiceTable = -1;
  s.VoiceCount = 0;
  s.TrackCount = 0;
  // Tracks the header never reaches keep this position and read the built-in end program.
  for (auto& t : s.TrackStart) t = kMdxEndPos;
  s.LoopTrack = -1;
  s.LoopAddr = 0;
  s.LoopTick = 0;
  s.PassLength = 0;
  s.FadeLead = 0;
  std::memset(s.PrescanMark, 0, sizeof s.PrescanMark);
  MdxWork* w = MdxW();
  if (!w) return 0;
  for (auto& c : w->Cursor) c = kMdxEndPos;

  const uint32_t len = s.Length;
  int present = 0;
  // Title: up to the first CR LF 0x1A.
  uint32_t n = 0;
  bool found = false;
  // Testing len >= 3 first keeps the unsigned len - 3 from wrapping on tiny files.
  for (; len >= 3 && n <= len - 3; n++) {
    if (std::memcmp(image + n, kTitleEnd, 3) == 0) {
      found = true;
      break;
    }
  }
  uint32_t name = n + 3, nameEnd = name;
  if (found) {
    while (nameEnd < len && image[nameEnd] != 0) nameEnd++;
    // PdxName will point straight into the image, so its terminating zero must lie inside it;
    // without one, no tracks or voices are parsed.
    found = nameEnd < len;
  }
  if (found) {
    s.PdxName = reinterpret_cast<const char*>(image + name);
    const uint32_t p = nameEnd + 1;
    if (p + 1 < len) {
      // Header offsets count from p, the byte after the name's zero: with p = 0x40, a word of
      // 0x0100 puts the voices at 0x140.
      const int64_t voices = static_cast<int64_t>(p) + Be16(image + p);
      uint32_t pos = p + 2;
      uint32_t earliest = 0xFFFFFFFFu;
      bool cut = false;
      while (s.TrackCount < kMdxTracks) {
        if (pos + 1 >= len) {
          cut = true;
          break;
        }
        const uint32_t e = Be16(image + pos);
        if (e == 0 || e >= len) break;
        const uint32_t target = p + e;
        if (target < earliest) earliest = target;
        // The offset table carries no length, so it ends where the earliest track data begins.
        // With p = 0x40 and a lowest target of 0x54, entries at 0x42 to 0x52 give at most nine
        // tracks.
        if (pos >= earliest || pos == voices) break;
        s.TrackStart[s.TrackCount] = target;
        w->Cursor[s.TrackCount] = target;
        s.TrackCount++;
        pos += 2;
        if (pos >= len) {
          cut = true;
          break;
        }
      }
      int32_t first = -1;
      for (int i = 0; i < s.TrackCount; i++) {
        // An offset below len can still land past the end once p is added. Such a track keeps its
        // number but plays the end program.
        if (s.TrackStart[i] + 1 >= len) {
          s.TrackStart[i] = kMdxEndPos;
          w->Cursor[i] = kMdxEndPos;
        } else if (first < 0) {
          first = i;
        }
      }
      present = first >= 0;
      // Voices count only if the offset table ended inside the image and one whole record fits.
      // They run up to the first playable track when it lies behind them, otherwise to the end of
      // the image.
      if (!cut && voices + kMdxVoiceSize <= static_cast<int64_t>(len)) {
        int64_t end = len;
        if (first >= 0 && static_cast<int64_t>(s.TrackStart[first]) >= voices) end = s.TrackStart[first];
        s.VoiceTable = static_cast<int32_t>(voices);
        s.VoiceCount = static_cast<int32_t>((end - voices) / kMdxVoiceSize);
        if (s.VoiceCount == 0) s.VoiceTable = -1;
      }
    }
  }

  for (int r = 0; r < static_cast<int>(kFirstVoicedReg); r++) w->OpmMirror[r] = 0;
  if (SongLoadCount == 0) {
    // -1 marks a period as not yet computed, so MdxTempoPeriod works each one out again.
    for (auto& c : MdxTempoCache) c = -1;
    for (uint32_t r = kFirstVoicedReg; r < 256; r++) MdxOpmWrite(static_cast<int32_t>(r), 0);
  }
  return present;
}

void MdxInit() {
  MdxWork* w = MdxW();
  if (!w) return;
  MdxSong& s = MdxSongInfo;
  w->Head.SongTime = 0;
  w->Head.TickCount = 0;
  for (int pass = 0; pass < 2; pass++) {
    for (int r = 0xE0; r <= 0xFF; r++) MdxOpmWrite(r, 0x0F);
    for (int ch = 0; ch < kMdxFmTracks; ch++) MdxOpmWrite(0x08, ch);
  }
  for (int r = 0x38; r <= 0x3F; r++) MdxOpmWrite(r, 0);
  // From here on MdxOpmKeyWrite also reaches the chip; unlike MdxStop, this function leaves the
  // bit set.
  LiveFlag = LiveFlag | 1;
  MdxOpmWrite(0x01, 0);
  MdxOpmWrite(0x0F, 0);
  // Register 0x19 holds two LFO depths selected by bit 7, so clearing both takes two writes.
  MdxOpmWrite(0x19, 0x00);
  MdxOpmWrite(0x19, 0x80);
  MdxOpmWrite(0x18, 0);
  MdxOpmWrite(0x1B, 0);
  // This sets only the mirror and the tick period; MdxRefreshTimers at the end passes the mirrored
  // value on to the chip.
  MdxSetTempo(kMdxTempoInit);
  MdxOut.LogWrite(0x12, kMdxTempoInit);

  const bool noInitialGate = MdxFlags & kMdxXDeferVol;
  for (int i = 0; i < kMdxTracks; i++) {
    MdxTrack& t = w->Track[i];
    std::memset(&t, 0, sizeof t);
    if (i < kMdxFmTracks) {
      // 0x7F is the greatest attenuation; operator 2 of track 3 is register 0x60 + 16 + 3 = 0x73.
      for (int op = 0; op < 4; op++) MdxOpmWrite(0x60 + 8 * op + i, 0x7F);
      MdxOpmWrite(0x30 + i, 0);
      MdxOpmWrite(0x20 + i, 0);
      t.Kind = MdxTrackFm;
      t.Channel = i;
      t.VoiceReq = t.VoiceActive = -1;
    } else if (i < 16) {
      t.Kind = MdxTrackPcm;
      t.Channel = i - 8;
    } else {
      t.Kind = MdxTrackExtra;
      t.Channel = i - 16;
      t.VoiceReq = t.VoiceActive = -1;
    }
    t.Index = i;
    if (i < kMdxFmTracks) {
      MdxHwLfoOff(&t);
      MdxKeyOffForced(&t);
    }
    w->Cursor[i] = s.TrackStart[i];
    t.RlFbCon = s.TrackStart[i] != kMdxEndPos ? 0xC0 : 0;
    w->Sync[i] = 0;
    t.SlotMask = 0x78;
    t.GateCount = noInitialGate ? 0 : 1;
    t.Q = 8;
    t.VolumeSet = t.Volume = 8;
    t.Atten = kMdxVolumeTable[8];
    t.PcmRateIndex = 4;
    t.LastKeyCode = t.LastKf = -1;
    t.LastPcmVol = t.LastPcmVolIndex = -1;
    // The memset left these pointers null, so each gets a routine that can be called.
    t.PitchLfo.Routine = t.AmpLfo.Routine = MdxWaveNull;
    t.OpLfo.Routine = t.OpLfo.Stored = MdxWaveNull;
    t.ModLfo.Routine = MdxWaveNull;
    t.LastPitch = -1;
  }
  w->RandomState = 4968;
  w->ExplicitScale = 0x8581;
  w->HwLfoOn = 0;
  w->Lfrq = 0;
  w->Pcm8Mode = 0;
  w->GraceMs = 0;
  w->TimerA = 0;
  w->Pmd = w->Amd = 0;
  w->F1Count = 0;
  w->Head.FadeRate = w->Head.FadeAcc = w->Head.FadeLevel = 0;
  w->Head.LoopsLeft = 0;
  w->Head.EndFlag = 0;
  w->LastPcmPan = 3;
  w->PdxLfoMask = 0;
  MdxSongFade = 0;
  s.LoopReached = 0;
  s.LoopReachedTime = -1;
  s.LoopReachedTick = 0;
  s.FadeStartTime = -1;
  std::memset(w->TlBase, 0x7F, sizeof w->TlBase);
  std::memset(w->TlOut, 0x7F, sizeof w->TlOut);
  std::memset(w->TlUnfaded, 0x7F, sizeof w->TlUnfaded);
  // Old slots are invalidated before the snapshot, so no state from earlier playback stays valid
  // beside it.
  for (auto& slot : SeekRing) slot.Valid = 0;
  SeekTakeSnapshot();
  MdxRefreshTimers();
  s.Title = reinterpret_cast<const char*>(s.Image);
}

void MdxStop() {
  MdxSong& s = MdxSongInfo;
  MdxWork* w = MdxW();
  if (!s.Title) return;
  s.Title = nullptr;  // the file image may be freed once the player has stopped
  // The loop below leaves kMdxNoPos in the starts, so a repeated stop ends here until MdxOpen sets
  // them again.
  if (s.TrackStart[0] == kMdxNoPos || !w) return;
  const uint32_t live = LiveFlag;
  // Key writes must reach the chip for the notes to end, even if the flag was off; the old value
  // returns afterwards.
  LiveFlag = LiveFlag | 1;
  for (int i = 0; i < 16; i++) {
    MdxTrack& t = w->Track[i];
    if (t.Kind == MdxTrackFm) {
      for (int op = 0; op < 4; op++) MdxOpmWrite(0xE0 + 8 * op + i, 0);
      for (int op = 0; op < 4; op++) MdxOpmWrite(0x60 + 8 * op + i, 0x7F);
      MdxOpmWrite(0x20 + i, 0xC0);
      MdxOpmWrite(0x30 + i, 0);
      MdxOpmWrite(0x38 + i, 0);
      MdxHwLfoOff(&t);
      MdxKeyOffForced(&t);
    } else if (t.Kind == MdxTrackPcm) {
      MdxKeyOffForced(&t);
    }
    s.TrackStart[i] = kMdxNoPos;
    w->Cursor[i] = kMdxNoPos;
  }
  LiveFlag = live;
}

void MdxRefreshTimers() {
  MdxWork* w = MdxW();
  if (w && SongStateCopyFn == SeekCopyMdx) {
    // Only the timer in use is reloaded. 0x35 clears both overflow flags and starts timer A with
    // its interrupt; 0x3A does the same for timer B.
    if (w->TimerA) {
      MdxOpmWrite(0x10, w->OpmMirror[0x10]);
      MdxOpmWrite(0x11, w->OpmMirror[0x11]);
      MdxOpmWrite(0x14, 0x35);
    } else {
      MdxOpmWrite(0x12, w->OpmMirror[0x12]);
      MdxOpmWrite(0x14, 0x3A);
    }
    return;
  }
  MdxOut.LogTimersRefresh();
}
