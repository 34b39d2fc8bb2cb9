// The Windows halves of the players' registration: the parts of a player that call Windows fill
// their ports here, and the OPM.cpp driver and the NSF player's expansion modules get the kits
// the product links (their stand-ins). With player_table.cpp, the only engine file that names
// players.
#include "console/mod_play.h"
#include "console/nes_exp.h"
#include "console/spc_analysis.h"
#include "console/spc_option.h"
#include "console/spc_trace.h"
#include "engine/playback.h"
#include "fm/dac_stream.h"
#include "fm/gym.h"
#include "engine/song_save.h"
#include "fm/opm_drv.h"
#include "fm/pcm_queue.h"
#include "fm/pdx.h"
#include "fm/wave_player.h"
#include "standins/nesexp/nes_exp_kit.h"
#include "standins/opmkit/opm_kit.h"

namespace {

void PcmqDispatchLoaded(uint32_t nowMs) {
  if (Pcmq.Samples) PcmqDispatch(nowMs);
}

}  // namespace

void PlayerTableInstallWin32() {
  PdxInstallWin32();
  PcmqInstallWin32();
  WaveInstallWin32();
  ModLockInstallWin32();
  DacStreamInstallWin32();
  GymInstallWin32();
  SpcSnapInstallWin32();
  SpcTraceInstallWin32();
  SpcAnalysisInstallWin32();
  PlayPcmQueue = {PcmqReset, PcmqWantsTimer, PcmqStartTimer, PcmqKillTimer, PcmqDispatchLoaded};
  OpmDrvKit = &OpmKitStandin;
  NsfExpKit = &NesExpStandin;
  SongSaveInstallWin32();
}
