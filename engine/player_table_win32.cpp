// The Windows halves of the players' registration: the parts of a player that call Windows fill
// their ports here. With player_table.cpp, the only engine file that names players.
#include "engine/playback.h"
#include "fm/pdx.h"

void PlayerTableInstallWin32() { PdxInstallWin32(); }
