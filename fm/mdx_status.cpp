// The MDX player's song-status records: one per track, from a display snapshot of the record.
#include "fm/mdx_status.h"

#include <cstring>

#include "engine/player.h"
#include "fm/mdx.h"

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

void Image(uint8_t* image, const SongWorkHead* snapshot) {
  std::memcpy(image, reinterpret_cast<const MdxWork*>(snapshot)->OpmMirror, 256);
}

}  // namespace

void MdxStatusRegister() {
  PlayerEntry& row = PlayerTable[kSongMdx];
  row.ChannelMask = true;
  row.BlockNeedsInternal = true;
  row.StatusRecords = kStatusPerChannel;
  row.StatusRecord = TrackRecord;
  row.StatusImage = Image;
}
