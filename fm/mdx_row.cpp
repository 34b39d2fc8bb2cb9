// The MDX player's answers to the engine (its row of the player table): title, loop facts, the
// register image, and the key writes around a seek.
#include "engine/player.h"
#include "fm/mdx.h"
#include "fm/opm_route.h"

const char* MdxSongTitle(uint32_t* size) {
  if (!MdxSongInfo.Title) return nullptr;
  *size = MdxSongInfo.Length;
  return MdxSongInfo.Title;
}

void MdxSongFacts(PlayerSongFacts* f) {
  if (SongWork) f->Pcm8Mode = MdxW()->Pcm8Mode;
  if (MdxSongInfo.LoopReached) f->LoopReachedTime = MdxSongInfo.LoopReachedTime;
  if (MdxSongInfo.FadeStartTime > 0) f->FadeStartTime = MdxSongInfo.FadeStartTime;
  f->PassLength = MdxSongInfo.PassLength;
  f->HasLoop = MdxSongInfo.LoopTrack >= 0;
  f->FadeLead = MdxSongInfo.FadeLead;
  f->Channels = MdxSongInfo.TrackCount;
  f->LoopReachedTick = MdxSongInfo.LoopReachedTick;
  f->LoopTick = MdxSongInfo.LoopTick;
}

// FM tracks: the channel's pan register from the mirror, pan bits cleared while muted (the
// mirror keeps the song's value); PCM tracks: the voice takes the mute at its next update.
void MdxApplyMute(int32_t c, bool muted, bool playing) {
  if (!SongWork || c < 0 || c >= kMdxTracks) return;
  MdxWork* w = MdxW();
  MdxTrack& t = w->Track[c];
  if (t.Kind == MdxTrackFm) {
    if (!muted && !playing) return;
    const int32_t reg = 0x20 + (t.Channel & 7);
    OpmWriteFn(reg, muted ? w->OpmMirror[reg] & 0x3F : w->OpmMirror[reg]);
  } else if (t.Kind == MdxTrackPcm && MdxPcm.Update) {
    MdxPcm.Update(&t);
  }
}

const uint8_t* MdxOpmImage() { return SongWork ? MdxW()->OpmMirror : nullptr; }

void MdxSeekKeyOff() {
  if (!SongWork) return;
  const MdxWork* w = MdxW();
  for (int i = 0; i < 8; i++)
    if (w->Track[i].Kind == MdxTrackFm && !(w->Track[i].Flags & kMdxKeyOnFlag))
      OpmWriteFn(0x08, w->Track[i].Channel);
}

void MdxSeekRekey() {
  if (!SongWork) return;
  const MdxWork* w = MdxW();
  for (int i = 0; i < 8; i++)
    if (w->Track[i].Kind == MdxTrackFm && w->Track[i].KeyState != 0)
      OpmWriteFn(0x08, w->Track[i].SlotMask | w->Track[i].Channel);  // slot bits at 0x78
}
