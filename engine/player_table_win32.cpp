// The Windows halves of the players' registration: the parts of a player that call Windows fill
// their ports here, and the OPM.cpp driver gets the kit the product links (its stand-in). With
// player_table.cpp, the only engine file that names players.
#include "engine/playback.h"
#include "engine/song_save.h"
#include "fm/opm_drv.h"
#include "fm/pcm_queue.h"
#include "fm/pdx.h"
#include "standins/opmkit/opm_kit.h"

namespace {

void PcmqDispatchLoaded(uint32_t nowMs) {
  if (Pcmq.Samples) PcmqDispatch(nowMs);
}

}  // namespace

void PlayerTableInstallWin32() {
  PdxInstallWin32();
  PcmqInstallWin32();
  PlayPcmQueue = {PcmqReset, PcmqWantsTimer, PcmqStartTimer, PcmqKillTimer, PcmqDispatchLoaded};
  OpmDrvKit = &OpmKitStandin;
  SongSaveInstallWin32();
}
