// The per-song-type player table, the output choice, and the song-side seams (see playback.h).
#include <cstring>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/cym.h"
#include "fm/logframe.h"
#include "fm/mdx.h"
#include "fm/opmlog.h"
#include "fm/pdx.h"
#include "fm/mdx_lfo.h"
#include "output/capture.h"

PlayerEntry PlayerTable[kSongTypeCount];

bool OutHostPull() { return (SFlags & 0x100) != 0; }
bool OutWaveOut() { return !OutHostPull() && (SFlags & 0x200) != 0; }
bool OutAsio() { return !OutHostPull() && !OutWaveOut() && (SFlags & 0x400) != 0; }
bool OutToFile() { return FileOutput != 0; }

#include "engine/songload.h"

namespace {

void MdxPlayInit() {
  MasterTlOffset = FadeCmdOffset;
  SeekRingClear();  // the new song's copies start from nothing
  PcmBuildTables(PcmLevelA, PcmLevelB);
  MdxInit();
  MdxSetTempo(200);
}

void CymPlayInit() {
  MasterTlOffset = FadeCmdOffset;
  PcmBuildTables(PcmLevelA, PcmLevelB);
  CymInit();
}

bool IsOpmLog(int32_t type) { return type == kSongCym || type == kSongMym; }

int HasTitle() {
  if (IsOpmLog(SongType)) return LogSong.Title != nullptr;
  return MdxSongInfo.Title != nullptr;
}


// What the capture needs to know of the playing song.
void CaptureSong(CaptureSongInfo* info) {
  *info = CaptureSongInfo{};
  info->Type = SongType;
  info->Family = ChipFamily;
  info->Flags = SongFlags;
  info->Path = SongPath;
  info->LoopReachedTime = -1;
  info->FadeStartTime = -1;
  if (SongType == kSongMdx && MdxSongInfo.Title) {
    info->Title = MdxSongInfo.Title;
    info->TitleSize = MdxSongInfo.Length;
    if (SongWork) {
      info->LoopsLeft = SongWork->LoopsLeft;
      info->Pcm8Mode = MdxW()->Pcm8Mode;
    }
    if (MdxSongInfo.LoopReached) info->LoopReachedTime = MdxSongInfo.LoopReachedTime;
    if (MdxSongInfo.FadeStartTime > 0) info->FadeStartTime = MdxSongInfo.FadeStartTime;
    info->PassLength = MdxSongInfo.PassLength;
    info->FadeLeadTime = MdxSongInfo.FadeLead;
  }
  if (IsOpmLog(SongType) && LogSong.Title) {
    info->Title = LogSong.Title;
    info->TitleSize = static_cast<uint32_t>(std::strlen(LogSong.Title)) + 1;
    if (SongWork) info->LoopsLeft = SongWork->LoopsLeft;
    if (LogSong.LoopReached) info->LoopReachedTime = LogSong.LoopTime;
    if (SongWork && SongWork->FadeRate && LogSong.FadeStartTime > 0)
      info->FadeStartTime = LogSong.FadeStartTime;
    info->PassLength = LogSong.SongLength;
    info->FadeLeadTime = LogSong.FadeLength;
  }
}

}  // namespace

const uint8_t* SongOpmImage() {
  if (!SongWork) return nullptr;
  if (SongType == kSongMdx) return MdxW()->OpmMirror;
  if (SongType == kSongCym || SongType == kSongMym || SongType == kSongX1f)
    return reinterpret_cast<const OpmLogWork*>(SongWork)->Log.Mirror;
  return nullptr;
}

int SongTitleText(char* out, uint32_t size) {
  if (size == 0) return 0;
  out[0] = 0;
  const char* t = nullptr;
  uint32_t avail = 0;
  if (SongType == kSongMdx && MdxSongInfo.Title) {
    t = MdxSongInfo.Title;
    avail = MdxSongInfo.Length;
  } else if (IsOpmLog(SongType) && LogSong.Title) {
    t = LogSong.Title;
    avail = static_cast<uint32_t>(std::strlen(t));
  }
  if (!t) return 0;
  // The MDX title ends at CR LF 0x1A; read only within the file.
  uint32_t n = 0;
  while (n < avail && n + 1 < size && t[n] && t[n] != '\r' && t[n] != '\n' && t[n] != 0x1A) n++;
  std::memcpy(out, t, n);
  out[n] = 0;
  return 1;
}

void PlayerTableInstall() {
  PlayerTable[kSongMdx] = PlayerEntry{MdxLoad, MdxPlayInit, MdxTick, MdxStop};
  MdxLfoInstall();
  CymRegister();
  PdxInstall();
  PcmInstall();
  PlayerTable[kSongCym].Init = PlayerTable[kSongMym].Init = CymPlayInit;
  SongHasTitleFn = HasTitle;
  SeekToMsFn = SeekToMs;
  OpmImageFn = SongOpmImage;
  CaptureSongQuery = CaptureSong;
}
