// The register-log players' answers to the engine (CYM, MYM, X1F rows of the player table): title,
// loop facts, the key-on after a seek and the PSG mixer on pause.
#include <cstring>

#include "engine/player.h"
#include "fm/logframe.h"
#include "fm/opm_route.h"
#include "fm/opmlog.h"
#include "fm/psg.h"
#include "fm/x1f.h"
#include "fm/cym.h"

namespace {
const OpmLogWork* W() {
  if (!SongWork || SongWorkSize != sizeof(OpmLogWork)) return nullptr;
  return reinterpret_cast<const OpmLogWork*>(SongWork);
}
}  // namespace

const char* OpmLogTitle(uint32_t* size) {
  if (!LogSong.Title) return nullptr;
  *size = static_cast<uint32_t>(std::strlen(LogSong.Title)) + 1;
  return LogSong.Title;
}

void OpmLogFacts(PlayerSongFacts* f) {
  if (LogSong.LoopReached) f->LoopReachedTime = LogSong.LoopTime;
  if (SongWork && SongWork->FadeRate && LogSong.FadeStartTime > 0) f->FadeStartTime = LogSong.FadeStartTime;
  f->PassLength = LogSong.SongLength;
  f->FadeLead = LogSong.FadeLength;
  f->HasLoop = LogSong.LoopAddr != kLogNoPos;
  f->Channels = kOpmLogChannels;
}

void X1fFacts(PlayerSongFacts* f) {
  OpmLogFacts(f);
  f->Channels = kX1fChannels;
}

// The channel's pan register from the mirror, pan bits cleared while muted; an unmuting write
// only while playing.
void OpmLogApplyMute(int32_t c, bool muted, bool playing) {
  const OpmLogWork* w = W();
  if (!w || c < 0 || c >= 8 || (!muted && !playing)) return;
  const int32_t reg = 0x20 + c;
  OpmWriteFn(reg, muted ? w->Log.Mirror[reg] & 0x3F : w->Log.Mirror[reg]);
}

// PSG channels 8-10: the channel's level register with its level bits cleared while muted.
void X1fApplyMute(int32_t c, bool muted, bool playing) {
  if (c < 8) {
    OpmLogApplyMute(c, muted, playing);
    return;
  }
  const OpmLogWork* w = W();
  if (!w || c > 10 || !OpmLogPsgWriteFn) return;
  const int32_t reg = 8 + (c - 8);
  const int32_t level = static_cast<int32_t>(w->PsgCopy[reg] & 0xFF);
  OpmLogPsgWriteFn(0, reg, muted ? level & ~0x1F : level);
}

void OpmLogSeekRekey() {
  const OpmLogWork* w = W();
  if (!w) return;
  for (int i = 0; i < 8; i++)
    if (w->Channel[i].KeyOn) OpmWriteFn(kOpmRegKeyOn, w->Channel[i].KeyBits | i);  // slot bits at 0x78
}

void OpmLogPauseMixer(bool silence) {
  const OpmLogWork* w = W();
  if (!OpmLogPsgWriteFn || !w) return;
  OpmLogPsgWriteFn(0, 7, silence ? 0x3F : static_cast<int32_t>(w->PsgCopy[7] & 0xFF));
}

void OpmLogPsgConnect() { OpmLogPsgWriteFn = PsgQueueWrite; }
