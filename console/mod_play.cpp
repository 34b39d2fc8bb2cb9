// Module player's engine tick. While a seek is stepping the song (TickStep neither 0 nor 1) each
// call runs one engine step of frames through the sequencer as a dry run, so that the seek lands
// on the same sequencer state as straight play; every call then advances the fade and reports
// the end once the fade has run out or the render has finished.
#include "console/mod_play.h"

#include <cmath>

#include "console/mod_load.h"
#include "console/mod_seq.h"
#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/songwork.h"

int32_t ModAdvance() {
  auto* w = reinterpret_cast<ModWork*>(SongWork);
  if (!w) return 0;
  SongWorkHead& h = w->Head;
  ModSong& s = w->Song;
  int32_t result = s.DoneFlag ? 0 : 1;
  const int32_t step = TickStep.load();
  if (step != 0 && step != 1) {
    if (s.StopFlag) {
      result = 0;
    } else {
      const int32_t n = static_cast<int32_t>(
          std::lround(static_cast<float>(s.OutputRate * static_cast<double>(h.TickPeriod) * 1e-7)));
      h.SongTime += std::llround(static_cast<float>(n * s.TimePerFrame));
      ++h.TickCount;
      SeekTakeSnapshot();
      if (!ModTick(w, nullptr, n, 1)) result = 0;
    }
  }
  h.FadeLevel = h.FadeAcc >> 11;
  h.FadeAcc += h.FadeRate * 4;
  const int64_t level = (h.FadeAcc >> 11) - 4;
  if ((level > 0 ? level : 0) >= FadeEndLevel || s.Kind == ModKindNone) {
    h.SongTime -= h.TickPeriod;
    h.EndFlag = 1;
    result = 0;
  }
  return result;
}

void ModUnload() {
  if (SongWork && SongWorkSize >= sizeof(ModWork)) ModFree(&reinterpret_cast<ModWork*>(SongWork)->Song);
}
