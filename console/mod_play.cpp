// Module playback driver. The current module is the work record of song types 16 and 17
// (SongWork). ModStart runs the sequencer dry from the top to find the song's length, loop point
// and loudest channel, then resets it for play; ModRenderBlock and ModAdvance take the lock the
// render thread and the sequencer timer share.
#include "console/mod_play.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "console/mod_load.h"
#include "console/mod_mix.h"
#include "console/mod_seq.h"
#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "korvel/fpu.h"

ModSongInfo ModInfo = {nullptr, 0, 0, -1, 0, -1, 0, 0, 0, 0};
uint8_t ModSongFade;
bool ModLockExists;

namespace {

std::mutex NativeLock;
ModLockSeam NativeSeam = {[] {}, [] { NativeLock.lock(); }, [] { NativeLock.unlock(); }};

constexpr int64_t kEndLead = 9000000;      // a song's last 0.9 s are its ending, not its length
constexpr uint32_t kPrescanSteps = 1u << 20;  // about 70 minutes of 4 ms steps
constexpr int32_t kNormOne = 1 << 25;

ModWork* Current() { return reinterpret_cast<ModWork*>(SongWork); }

int32_t FramesPerStep(const ModWork& w, int32_t rate) {
  return static_cast<int32_t>(std::lround(static_cast<float>(w.Head.TickPeriod * static_cast<double>(rate) * 1e-7)));
}

void LoopReachedCheck(const ModWork& w) {
  if (!ModInfo.LoopReached &&
      static_cast<uint32_t>(w.Song.LoopStartOrder) <= static_cast<uint32_t>(w.Song.OrderPos)) {
    ModInfo.LoopReached = 1;
    ModInfo.LoopTime = w.Head.SongTime;
  }
}

// The mixer settings a start fixes; the bank is designed again when they changed.
void FixSettings(int32_t rate) {
  ModMixSettings& m = ModMixSet;
  bool changed = false;
  if (PreRender >= 3 && PreRender <= 20) {
    m.FilterOrder = PreRender * 2;
    changed = true;
  }
  if (WriteTimedRender != 0 && WriteTimedRender != m.Points) {
    changed = true;
    m.Points = static_cast<uint32_t>(WriteTimedRender) > 8 ? 8 : WriteTimedRender;
  }
  if (m.Points < 2) m.Points = 2;
  m.Sections = m.FilterOrder / 2;
  const int32_t bank = m.BankSize;
  ModMixRates(rate);
  if (changed || bank != m.BankSize) m.DesignKind = 255;
}

// Song-time loudness: the loudest channel's volume x sample peak, with the sum of all channels
// bounding the gain so that full chords do not clip.
void Normalisation(ModSong& s) {
  int64_t sum = 0;
  int32_t peak = 0;
  const int32_t channels = s.Header.Channels < kModChannels ? s.Header.Channels : kModChannels;
  for (int32_t i = 0; i < channels; ++i) {
    ModChannel& c = s.Channels[i];
    const int32_t w = static_cast<int32_t>(static_cast<int64_t>(c.MaxVolume) * c.MaxPeak);
    c.PeakProduct = w;
    sum += w >> 10;
    if (std::llabs(w) > std::llabs(peak)) peak = w;
  }
  s.PeakProduct = peak;
  double gain = peak ? kNormOne / std::fabs(static_cast<double>(peak)) : 1.0;
  if (sum > 32768) gain *= 32768.0 / static_cast<double>(sum);
  s.NormGain = gain < 1.0 ? 1.0 : gain;
}

void PlayReset(ModSong& s, int32_t rate, int32_t loopsLeft) {
  s.LoopsLeft = loopsLeft;
  s.OutputRate = rate > 0 ? rate : 44100;
  s.AmpFactor = 1024;
  ModResetSong(&s, 1);
}

}  // namespace

ModLockSeam ModLockOps = NativeSeam;

void ModStartWork(ModWork* w, int32_t rate) {
  if (!w) return;
  ModSong& s = w->Song;
  SongWorkHead& h = w->Head;
  // a new song starts from cleared filter states: ModFilterReset keeps the settle count, which
  // would otherwise carry the last song's into the first notes
  for (int32_t i = 0; i < kModChannels; ++i) {
    ModMixFilters[i] = ModFilterState{};
    ModFilterReset(i);
  }
  if (!ModLockExists) {
    ModLockOps.Create();
    ModLockExists = true;
  }
  FixSettings(rate > 0 ? rate : 44100);
  s.TimePerFrame = 1.0 / ((rate > 0 ? rate : 44100) * 1e-7);
  ModInfo.LoopTime = ModInfo.FadeStartTime = -1;
  ModInfo.LoopReached = 0;
  ModInfo.LoopFlag = 0;
  s.LoopStartOrder = -1;
  s.BackwardSeen = 0;
  s.RowsPlayed = s.RowsAtFirstWrap = 0;
  const int32_t n = FramesPerStep(*w, rate > 0 ? rate : 44100);

  // the dry pre-scan: one pass to the end of the order list or the first backward jump
  PlayReset(s, rate, 0);
  s.DoneFlag = 1;
  s.EndFlag = s.StopFlag = 0;
  s.PeakProduct = 0;
  for (ModChannel& c : s.Channels) c.MaxVolume = c.MaxPeak = c.PeakProduct = 0;
  int64_t time = 0, loopTime = 0;
  uint32_t steps = 0, loopStep = 0;
  while (!s.EndFlag && steps < kPrescanSteps && s.Kind != ModKindNone) {
    time += h.TickPeriod;
    ++steps;
    if (!ModTick(w, nullptr, n, 1)) break;
    if (s.OrderPos >= s.Header.RestartPosition && loopStep == 0) {
      loopStep = steps - 1;
      loopTime = time;
    }
  }
  Normalisation(s);
  ModInfo.SongLength = s.OrderPos > 1 ? time - kEndLead
                                      : time - static_cast<int64_t>(s.SamplesPerTick * s.TimePerFrame);
  ModInfo.Ticks = steps;
  ModInfo.LoopTick = loopStep;
  if (s.LoopStartOrder != -1 || s.BackwardSeen) {
    ModInfo.LoopTime = loopTime;
    ModInfo.LoopFlag = s.LoopStartOrder + 1;
  }
  ModInfo.Channels = s.Header.Channels;

  PlayReset(s, rate, LoopCount == 0 ? -1 : (LoopCount == 1 ? 0 : LoopCount));
  const int32_t kind = s.XmFlag ? 1 : 0;
  if (ModMixSet.DesignKind != kind) {
    Fpu64Scope full;
    ModDesignBank(s.OutputRate, kind);
  }
  for (int32_t i = 0; i < kModChannels; ++i) ModFilterReset(i);  // onto the bank as it is now

  h.FadeRate = h.FadeAcc = h.FadeLevel = 0;
  ModSongFade = 0;
  SeekRingClear();
  h.SongTime = 0;
  h.TickCount = 0;
  h.EndFlag = 0;
  std::memset(ModMixSet.Mute, 0, sizeof ModMixSet.Mute);
  s.StopFlag = s.DoneFlag = 0;
  ModMixSet.Started = 1;
  SeekTakeSnapshot();
  ModInfo.Title = s.Header.Name;
}

void ModStart(int32_t, int32_t rate) { ModStartWork(Current(), rate); }

void ModRenderBlock(int16_t* out, int32_t frames) {
  if (!out || frames <= 0) return;
  ModLockGuard lock;
  Fpu64Scope nearest;
  ModWork* w = Current();
  const size_t bytes = sizeof(int16_t) * 2 * static_cast<size_t>(frames);
  if (!w) {
    std::memset(out, 0, bytes);
    return;
  }
  ModSong& s = w->Song;
  SongWorkHead& h = w->Head;
  if (!h.EndFlag && ModInfo.Title && !s.DoneFlag && TickStep.load() != 0 && s.Kind != ModKindNone) {
    if (!s.StopFlag) {
      h.SongTime += std::llround(static_cast<float>(frames * s.TimePerFrame));
      ++h.TickCount;
      SeekTakeSnapshot();
      ModTick(w, out, frames, 0);
      LoopReachedCheck(*w);
    } else {
      std::memset(out, 0, bytes);
    }
    const int64_t level = h.FadeAcc >> 11;
    if (level != 0) {
      float g = static_cast<float>(127 - level) * (1.0f / 127.0f);
      g = g < 0 ? 0 : (g > 1 ? 1 : g);
      for (int32_t k = 0; k < 2 * frames; ++k) out[k] = static_cast<int16_t>(static_cast<float>(out[k]) * g);
      if (g == 0) s.DoneFlag = 1;
    } else if (s.StopFlag) {
      s.DoneFlag = 1;
    }
  } else {
    std::memset(out, 0, bytes);
  }
  if (s.Kind == ModKindNone) s.DoneFlag = 1;
}

int32_t ModAdvance() {
  ModWork* w = Current();
  if (!w) return 0;
  ModLockGuard lock;
  SongWorkHead& h = w->Head;
  ModSong& s = w->Song;
  int32_t result = s.DoneFlag ? 0 : 1;
  const int32_t step = TickStep.load();
  if (step != 0 && step != 1) {
    // a seek steps the song without sound, one engine tick at a time
    if (s.StopFlag) {
      result = 0;
    } else {
      const int32_t n = static_cast<int32_t>(
          std::lround(static_cast<float>(s.OutputRate * static_cast<double>(h.TickPeriod) * 1e-7)));
      h.SongTime += std::llround(static_cast<float>(n * s.TimePerFrame));
      ++h.TickCount;
      SeekTakeSnapshot();
      if (!ModTick(w, nullptr, n, 1)) result = 0;
      LoopReachedCheck(*w);
    }
  }
  if (LoopCount != 0 && h.LoopsLeft >= LoopCount) {
    const int64_t loops = LoopCount - 1 > 0 ? LoopCount - 1 : 0;
    const int64_t fadeAt = ModInfo.FadeOffset + ModInfo.SongLength + (ModInfo.SongLength - ModInfo.LoopTime) * loops;
    if (h.SongTime >= fadeAt && h.FadeRate == 0) {
      h.FadeRate = 256 - FadeSpeed;
      ModInfo.FadeStartTime = h.SongTime;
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
  ModInfo.Title = nullptr;
  ModLockGuard lock;
  if (SongWork && SongWorkSize >= sizeof(ModWork)) ModFree(&Current()->Song);
}
