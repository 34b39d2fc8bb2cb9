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
  f->FadeLead = MdxSongInfo.FadeLead;
  f->Channels = MdxSongInfo.TrackCount;
  f->LoopReachedTick = MdxSongInfo.LoopReachedTick;
  f->LoopTick = MdxSongInfo.LoopTick;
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
