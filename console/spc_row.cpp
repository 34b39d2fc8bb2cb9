// The SPC player's row of the player table, its work-record row and the render seams.
#include <cstring>

#include "console/spc.h"
#include "console/spc_analysis.h"
#include "console/spc_midi.h"
#include "console/spc_option.h"
#include "console/spc_status.h"
#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/songload.h"
#include "output/reglog.h"
#include "output/snd_ports.h"

namespace {

// The song load reads no image for this type: the player opens the song path itself.
int SpcOpen(uint8_t*, uint32_t) { return SpcLoadFile(SongPath); }

void SpcPlayInit() {
  Spc.Head.TickPeriod = static_cast<uint32_t>(RenderMs > 0 ? RenderMs : 1) * 10000u;
  SpcResetCounters();
  SpcInstallStepCallback(ChipFamily == kFamilySpc && Y36 == 0);
}

void SpcClose() {
  SpcInstallStepCallback(false);
  SpcStop(PlayKeepDevice ? 1 : 0);
}

// The MIDI log has built its tracks: the analysis ends with the full stop, the streams always.
void SpcLogClosed() {
  if (!PlayKeepDevice) SpcAnalysisStop();
  SpcMidiClose();
}

const char* SpcSongTitle(uint32_t* size) {
  if (!SpcTitle) return nullptr;
  *size = static_cast<uint32_t>(std::strlen(SpcTitle) + 1);
  return SpcTitle;
}

void SpcPause(bool paused) { SpcSetCpuHold(paused ? 1 : 0); }
void SpcSeekHold(bool hold) { SpcSetOption(9, hold ? 1 : 0); }
void SpcSeekSilence() { SpcSetChannelMask(0); }
void SpcSeekEnd() {
  int32_t mask = 0;
  for (int32_t n = 0; n < kSpcVoices; ++n)
    if (!ChannelMuteFlags[n]) mask |= 1 << n;
  SpcSetChannelMask(mask);
}

void SpcSourceInit(int32_t chip, int32_t clock, const SndWaveFormat* format, int32_t renderMs, int32_t rate) {
  SpcInit(chip, clock, format, renderMs, rate);  // the host rate is its second word
}

// The voice mask of the unmuted voices.
void SpcApplyMute(int32_t channel, bool, bool) {
  if (channel >= 0 && channel < kSpcVoices) SpcSeekEnd();
}

// The SPC keys of the main window: E the echo; in expert mode D the voice filters, L the trace, N
// the status line's key flag and W the echo-delay counter (down with Shift). T does nothing.
void SpcKey(int32_t vk, bool shift) {
  auto toggle = [](int32_t id) { SpcSetOption(id, SpcGetOption(id) ? 0 : 1); };
  if (vk == 'E') {
    toggle(kSpcOptionEchoOff);
    return;
  }
  if (!ExpertMode) return;
  switch (vk) {
    case 'D': toggle(kSpcOptionVoiceFilters); return;
    case 'L': toggle(kSpcOptionTrace); return;
    case 'N': toggle(kSpcOptionKeyN); return;
    case 'W': SpcSetOption(shift ? kSpcOptionEchoDelayDown : kSpcOptionEchoDelayUp, 1); return;
    default: return;
  }
}

}  // namespace

// Key W on an SPC song arms the snapshot at the next voice end; no file is written then.
int SpcLoopedSong(LoopedSongSource*) {
  SpcSetOption(kSpcOptionSaveAtVoiceEnd, 1);
  return 0;
}

namespace {
// The song information's channels: the eight voices.
void SpcFacts(PlayerSongFacts* f) { f->Channels = kSpcVoices; }
}  // namespace

void SpcRegister() {
  PlayerEntry row{};
  row.Open = SpcOpen;
  row.Init = SpcPlayInit;
  row.Tick = SpcRunTick;
  row.Stop = SpcClose;
  row.Title = SpcSongTitle;
  row.Facts = SpcFacts;
  row.ChannelMask = true;
  row.PauseMixer = SpcPause;
  row.SeekHold = SpcSeekHold;
  row.SeekSilence = SpcSeekSilence;
  row.SeekEnd = SpcSeekEnd;
  row.ChipHook = -1;
  row.LoopedSong = SpcLoopedSong;
  row.ApplyMute = SpcApplyMute;
  row.Key = SpcKey;
  row.LogClosed = SpcLogClosed;
  PlayerTable[kSongSpc] = row;
  SongWorkSpecTable[kSongSpc] = SongWorkSpecRow{sizeof(SpcState), SpcCopyState};
  SpcStateBlock = &Spc.Head;
  SpcClearSession();
  SndSources.SpcInit = SpcSourceInit;
  SndSources.SpcRender = SpcRender;
  SndSources.SpcSetOutputGain = SpcSetOutputGain;
  CfgSpcResetOptionFn = SpcResetOption;
  LogMidiTrackFn = SpcMidiWriteTrack;
  LogAnalysisRunningFn = SpcAnalysisRunning;
  CfgSpcSetOptionFn = [](int32_t id, int32_t value) { SpcSetOption(id, value); };
  SpcStatusRegister();
  SpcBaseFreqTable = SpcPitchTable;
}
