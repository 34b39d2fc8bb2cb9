// The module player's rows of the player table (MOD, song type 16, and XM, song type 17: one
// player for both), and their work-record rows.
#include <cstring>
#include <initializer_list>

#include "console/mod_load.h"
#include "console/mod_play.h"
#include "engine/player.h"
#include "engine/songwork.h"

namespace {

int ModOpen(uint8_t* image, uint32_t length) { return ModLoad(image, length); }

void ModCopyWork(void* dst, const void* src) { std::memcpy(dst, src, sizeof(ModWork)); }

}  // namespace

void ModRegister() {
  PlayerEntry row{};
  row.Open = ModOpen;
  row.Stop = ModUnload;
  row.ChipHook = -1;
  for (int type : {kSongMod, kSongXm}) {
    PlayerTable[type] = row;
    SongWorkSpecTable[type] = SongWorkSpecRow{sizeof(ModWork), ModCopyWork};
  }
}
