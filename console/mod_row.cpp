// The module player's rows of the player table (MOD, song type 16, and XM, song type 17: one
// player for both), their work-record rows and the render seams.
#include <cstring>
#include <initializer_list>

#include "console/mod_load.h"
#include "console/mod_mix.h"
#include "console/mod_play.h"
#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "output/snd_ports.h"

namespace {

int ModOpen(uint8_t* image, uint32_t length) { return ModLoad(image, length); }

void ModPlayInit() {
  if (!SongWork) return;
  SongWork->TickPeriod = static_cast<uint32_t>(RenderMs > 0 ? RenderMs : 1) * 10000u;
  ModStart(MasterClock[SongType], EngineRate);
}

void ModCopyWork(void* dst, const void* src) { std::memcpy(dst, src, sizeof(ModWork)); }

const char* ModTitle(uint32_t* size) {
  if (!ModInfo.Title) return nullptr;
  if (size) *size = static_cast<uint32_t>(std::strlen(ModInfo.Title) + 1);
  return ModInfo.Title;
}

void ModFacts(PlayerSongFacts* f) {
  *f = PlayerSongFacts{};
  f->LoopReachedTime = ModInfo.LoopReached ? ModInfo.LoopTime : -1;
  f->FadeStartTime = ModInfo.FadeStartTime;
  f->PassLength = ModInfo.SongLength;
  f->Channels = ModInfo.Channels;
}

void ModVolume(float left, float right) { ModSetVolume(left, right); }
void ModNormalizeSwitch(int32_t on) { ModSetNormalize(on); }

// The mixer's mute of a channel the song has.
void ModApplyMute(int32_t channel, bool muted, bool) {
  if (channel >= 0 && channel < ModInfo.Channels) ModChannelMute(channel, muted ? 1 : 0);
}

// The status window's lines: two per channel, then the song's global lines.
const char* ModStatusLine(int32_t group, int32_t line, const SongWorkHead* snap) {
  return ModTrackStatus(group, line, reinterpret_cast<const ModWork*>(snap));
}

}  // namespace

void ModRegister() {
  PlayerEntry row{};
  row.Open = ModOpen;
  row.Init = ModPlayInit;
  row.Tick = ModAdvance;
  row.Stop = ModUnload;
  row.Title = ModTitle;
  row.Facts = ModFacts;
  row.ChannelMask = true;
  row.SongFade = &ModSongFade;
  row.ChipHook = -1;
  row.ApplyMute = ModApplyMute;
  row.StatusLine = ModStatusLine;
  row.StatusLinesPerChannel = 2;
  for (int type : {kSongMod, kSongXm}) {
    PlayerTable[type] = row;
    SongWorkSpecTable[type] = SongWorkSpecRow{sizeof(ModWork), ModCopyWork};
  }
  SndSources.ModRenderBlock = ModRenderBlock;
  SndSources.ModSetVolume = ModVolume;
  CfgModSetNormalizeFn = ModNormalizeSwitch;
}
