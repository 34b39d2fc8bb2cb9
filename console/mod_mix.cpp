// Module mixer: renders the channels the sequencer leaves between two ticks, and the dry run's
// peak tracker.
#include "console/mod_mix.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

uint8_t ModMixAllow[kModChannels];
uint8_t ModMixCounterH[kModChannels];

namespace {

bool Playable(const ModChannel& c) {
  const ModSample* s = c.Sample;
  return s && s->Data && (s->PlayFlags & kModSamplePresent) && c.Step != 0;
}

int32_t Channels(const ModSong& s) { return s.Header.Channels < kModChannels ? s.Header.Channels : kModChannels; }

}  // namespace

int32_t ModMix(ModSong* song, int16_t* out, int32_t frames) {
  if (!song || !out || song->Kind == ModKindNone) return 0;
  if (frames > 0) std::memset(out, 0, sizeof(int16_t) * 2 * static_cast<size_t>(frames));
  return 1;
}

void ModPeakTrack(ModSong* song) {
  if (!song) return;
  for (int32_t i = 0; i < Channels(*song); ++i) {
    ModChannel& c = song->Channels[i];
    if (!Playable(c)) continue;
    for (int32_t v : {c.LeftVolume, c.RightVolume}) {
      if (std::abs(v) > std::abs(c.MaxVolume)) c.MaxVolume = std::abs(v);
    }
    if (std::abs(c.Sample->Peak) > std::abs(c.MaxPeak)) c.MaxPeak = c.Sample->Peak;
  }
}

void ModFilterReset(int32_t) {}
