// The MDX row's status answers: the sequence bytes around each track's read position and the
// OPM mirror of a display snapshot (status window), and one song-status record per track
// (mailbox, sequence-status area).
#include "fm/mdx_status.h"

#include <cstring>

#include "engine/player.h"
#include "fm/mdx.h"

namespace {
constexpr uint8_t kMdxEndMark = 0xF1;
constexpr int32_t kShownBefore = 8, kShownBytes = 16;
}  // namespace

// Read positions come from the snapshot and the bytes from the song image: a position near
// either end of the image shows FF for what lies outside it, and nothing outside is read.
int32_t MdxStatusTrackBytes(const SongWorkHead* snap, int32_t track, uint8_t bytes[16]) {
  const MdxSong& s = MdxSongInfo;
  if (!snap || !s.Image || track < 0 || track >= kMdxTracks || track >= s.TrackCount) return -1;
  const uint32_t start = s.TrackStart[track];
  const uint32_t pos = reinterpret_cast<const MdxWork*>(snap)->Cursor[track];
  if (start == kMdxNoPos || pos == kMdxNoPos) return -1;
  const int64_t len = s.Length;
  for (int32_t k = 0; k < kShownBytes; k++) {
    const int64_t at = static_cast<int64_t>(pos) - kShownBefore + k;
    bytes[k] = start != kMdxEndPos && at >= start && at < len ? s.Image[at] : 0xFF;
  }
  if (pos == kMdxEndPos) return 1;
  return static_cast<int64_t>(pos) + 1 < len && s.Image[pos] == kMdxEndMark && s.Image[pos + 1] == 0 ? 1 : 0;
}

const uint8_t* MdxStatusImage(const SongWorkHead* snap) {
  return snap ? reinterpret_cast<const MdxWork*>(snap)->OpmMirror : nullptr;
}

namespace {

void TrackRecord(int32_t* r, const SongWorkHead* snapshot, int32_t i) {
  const auto* w = reinterpret_cast<const MdxWork*>(snapshot);
  const MdxTrack& t = w->Track[i];
  const int32_t words[kMdxStatusWords] = {
      t.Note, t.KeyCode, t.Atten, t.CarrierTl, t.Detune, t.LastKf, t.PcmRate, t.LastPcmVol,
      (t.RlFbCon >> 6) & 3, t.KeyState, t.KeyOnCount, t.Length, t.Remain, t.KeyOnDelay,
      t.KeyOnDelayCount, t.GateCount, t.Q, t.VoiceReq, static_cast<int32_t>(t.Flags), t.PortaStep,
      t.PortaAcc, t.AmpLfo.DelayShown, t.PitchLfo.On, t.PitchLfo.Rate, t.PitchLfo.Counter,
      t.PitchLfo.Value, t.AmpLfo.On, t.AmpLfo.Initial, t.AmpLfo.Value, t.AmpLfo.CurStep,
      static_cast<int32_t>(MdxSongInfo.TrackStart[i]), static_cast<int32_t>(w->Cursor[i]), t.Kind,
      t.PitchLfo.Wave, t.AmpLfo.Wave,
      t.DepthRate,  // the depth envelope's rate byte (FE 07)
      t.LastPcmVolIndex, t.Legato};
  std::memcpy(r, words, sizeof words);
}

}  // namespace

void MdxStatusRegister() {
  PlayerEntry& row = PlayerTable[kSongMdx];
  row.ChannelMask = true;
  row.BlockNeedsInternal = true;
  row.StatusRecords = kStatusPerChannel;
  row.StatusRecord = TrackRecord;
  row.StatusImage = MdxStatusImage;
  row.StatusTrackBytes = MdxStatusTrackBytes;
}
