// What the engine asks of the playing song, answered from its row of the player table.
#include <cstring>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "output/capture.h"

// Answers questions about the current song through optional routines in its player table row. An
// out-of-range SongType gets an empty row, so callers test a routine for null and need no range
// check. The title queries share one helper, which reports size 0 when there is no title.
const PlayerEntry& CurrentPlayer() {
  static const PlayerEntry kNoPlayer{};
  return SongType >= 0 && SongType < kSongTypeCount ? PlayerTable[SongType] : kNoPlayer;
}

namespace {
const char* Title(uint32_t* size) {
  const PlayerEntry& p = CurrentPlayer();
  *size = 0;
  return p.Title ? p.Title(size) : nullptr;
}
}  // namespace

int SongHasTitle() {
  uint32_t size;
  return Title(&size) != nullptr;
}

const uint8_t* SongImage() {
  const PlayerEntry& p = CurrentPlayer();
  if (!SongWork || !p.Image || !p.ImageKind) return nullptr;
  return p.Image();
}

// Cuts a long title to fit: with size 8, ten plain characters become seven and a terminator.
// Returns 1 even for an empty title, and 0 with out emptied when there is none.
int SongTitleText(char* out, uint32_t size) {
  if (size == 0) return 0;
  out[0] = 0;
  uint32_t avail;
  const char* t = Title(&avail);
  if (!t) return 0;
  // The MDX title ends at CR LF 0x1A; read only within the bytes the song gives.
  uint32_t n = 0;
  while (n < avail && n + 1 < size && t[n] && t[n] != '\r' && t[n] != '\n' && t[n] != 0x1A) n++;
  std::memcpy(out, t, n);
  out[n] = 0;
  return 1;
}

void SongCaptureInfo(CaptureSongInfo* info) {
  *info = CaptureSongInfo{};
  info->Type = SongType;
  info->Family = ChipFamily;
  info->Flags = SongFlags;
  info->Path = SongPath;
  info->NsfChipFlags = static_cast<uint32_t>(SndSettingsLive.NsfChipFlags);
  info->LoopReachedTime = -1;
  info->FadeStartTime = -1;
  info->Title = Title(&info->TitleSize);
  // Without a title the loop count and the player's facts are skipped, so both times stay -1.
  if (!info->Title) return;
  if (SongWork) info->LoopsLeft = SongWork->LoopsLeft;
  if (const PlayerEntry& p = CurrentPlayer(); p.Facts) {
    // Starting values stand for whatever the player's routine leaves unset.
    PlayerSongFacts f{-1, -1, 0, 0, 0, nullptr, 0};
    p.Facts(&f);
    info->Pcm8Mode = f.Pcm8Mode;
    info->LoopReachedTime = f.LoopReachedTime;
    info->FadeStartTime = f.FadeStartTime;
    info->PassLength = f.PassLength;
    info->FadeLeadTime = f.FadeLead;
    info->WaveSmplBody = f.SmplBody;
    info->WaveSmplSize = f.SmplSize;
  }
}
