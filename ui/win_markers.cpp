// Loop editing of the register logs from the keys: each asks the playing song's row, and a change
// of the loop clears the A-B range.
#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/player.h"
#include "engine/status_lines.h"
#include "engine/tick.h"
#include "ui/win_keys.h"

namespace {
const LogEditOps* Edit() {
  const LogEditOps* e = CurrentPlayer().LogEdit;
  return e && SongHasTitle() && SongWork ? e : nullptr;
}
void ClearAb() {
  ABStartMs = ABEndMs = 0;
  AbRepeatActive = 0;
}
}  // namespace

void WinMarkerStore(int32_t marker) {
  if (const LogEditOps* e = Edit(); e && e->Store) e->Store(marker);
}

void WinMarkerClearLog(bool shift) {
  const LogEditOps* e = Edit();
  if (!e || !e->ClearLog) return;
  e->ClearLog(shift);
  ClearAb();
}

void WinMarkerStep(int32_t* startTicks, int32_t* endTicks) {
  const LogEditOps* e = Edit();
  if (e && e->Step && (*startTicks != 0 || *endTicks != 0)) {
    e->Step(*startTicks, *endTicks);
    ClearAb();
  }
  *startTicks = *endTicks = 0;
}

void WinMarkerLoopSearch() {
  const LogEditOps* e = Edit();
  if (!e || !e->LoopSearch) return;
  e->LoopSearch(LoopSearchMode);
  ClearAb();
}
