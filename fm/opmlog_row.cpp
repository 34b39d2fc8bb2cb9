// The register-log players' answers to the engine (CYM, MYM, X1F rows of the player table): title,
// loop facts, the key-on after a seek and the PSG mixer on pause.
#include <cstring>

#include "engine/player.h"
#include "fm/logframe.h"
#include "fm/opm_route.h"
#include "fm/opmlog.h"
#include "fm/psg.h"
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
