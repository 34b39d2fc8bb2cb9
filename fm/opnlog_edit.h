// The key commands' side of the OPN register logs (GYM, S98): the FM channels' pan mutes and the
// rows' loop editing (fm/log_edit.h over each player's image, data bounds and pre-scan).
#pragma once
#include <cstdint>

#include "engine/player.h"
#include "fm/opnlog.h"

// FM channel n (0-5): its pan register (0xB4 + n, 0x1B4 + n - 3) from the mirror, the pan bits
// cleared while muted; an unmuting write only while playing.
void OpnLogPanMute(const OpnLogState& st, int32_t n, bool muted, bool playing);

extern const LogEditOps kGymLogEdit;
extern const LogEditOps kS98LogEdit;
