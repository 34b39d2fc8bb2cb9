// The key commands of the main window (see win_keys.h). Seeks and restarts are posted to the
// engine's own mailbox and carried out where mailbox commands run; everything else acts at once.
#include "ui/win_keys.h"

#include <cstring>

#include "engine/cfg.h"
#include "engine/mbox.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/seq_status.h"
#include "engine/songwork.h"
#include "engine/status_lines.h"
#include "engine/tick.h"
#include "korvel/fpu.h"
#include "output/snd_engine.h"
#include "ui/win_draw.h"

// Turns virtual keys into changes of shared engine state, calls through the WinKeys host table, or
// posts to the engine's mailbox. WinKeyDown dispatches the presses; Shift and Control just set
// held flags that other keys read, and WinKeyUp clears them and applies the loop steps and the
// song selection gathered meanwhile. Markers, volume steps and mutes outlast the key that set them
// and are brought back by the reset functions. WinKeys has to be filled before keys arrive,
// because a command whose entry is null does nothing there.
WinKeyHost WinKeys;
int32_t WinMarkA, WinMarkB, WinMarkThird;
bool WinShiftHeld, WinCtrlHeld;
float OutVolumeBaseLeft = 1.0f, OutVolumeBaseRight = 1.0f;
int32_t VolumeStepCount;
int32_t WinSongSelected = -1, WinSongPlaying = -1;

namespace {

constexpr int32_t kPostState = 5;    // request state of a command list for one engine
constexpr int32_t kCmdRestart = 1, kCmdSeek = 4;
constexpr int32_t kRestartShift = 2, kRestartCtrl = 3;
constexpr int64_t kTenHours = 360000000000LL;  // 100 ns

template <typename F>
void Call(F* f) {
  if (f) f();
}

// Audible time in ms, from the display snapshot.
int64_t AudibleMs() {
  // SongTime counts 100 ns, so a BufferMs of 100 takes off 1,000,000 units. The result is negative
  // while less than one buffer has been played.
  return (SeqStatusSelectSnapshot()->SongTime - static_cast<int64_t>(BufferMs) * 10000) / 10000;
}

// The song's length in ms; the seek span for songs of 10 hours or more.
int64_t SongLengthMs() {
  const PlayerEntry& p = CurrentPlayer();
  int64_t length = 0;
  if (SongHasTitle() && p.Facts) {
    PlayerSongFacts f{-1, -1, 0, 0, 0, nullptr, 0};
    p.Facts(&f);
    length = f.PassLength;
  }
  // With no title or no Facts the length is 0, and a plain End then posts nothing. Below the
  // limit, 1,800,000,000 units become 180,000 ms.
  return length >= kTenHours ? static_cast<int64_t>(SeekSpanMinutes) * 60000 : length / 10000;
}

// The result of WinOwnPost is not looked at: a post dropped on a busy lock is not repeated, and
// the key has to be pressed again.
void Post(int32_t code, int64_t value) {
  if (!WinKeys.Mailbox || !WinKeys.InstanceId) return;
  WinOwnPost(WinKeys.Mailbox(), WinKeys.InstanceId(), code, static_cast<int32_t>(value));
}

// Up (+1) or Down (-1) by VolumeStep; back at the base values when the counter returns to 0.
void VolumeStepBy(int32_t dir) {
  Fpu64Scope fpu;
  // Down is refused as soon as either side is at 0 or below, and the counter stays in step because
  // it is not moved either.
  if (dir < 0 && !(OutVolumeLeft > 0 && OutVolumeRight > 0)) {
    Call(WinKeys.InvalidateVolume);
    return;
  }
  OutVolumeLeft += dir * VolumeStep;
  OutVolumeRight += dir * VolumeStep;
  VolumeStepCount += dir;
  // Repeated float additions need not cancel exactly, so three steps up and three down end on the
  // base values themselves, not on a rounded neighbour.
  if (VolumeStepCount == 0) {
    OutVolumeLeft = OutVolumeBaseLeft;
    OutVolumeRight = OutVolumeBaseRight;
  }
  SndSetVolume(OutVolumeLeft, OutVolumeRight);
  Call(WinKeys.InvalidateVolume);
}

void AbRepeat() {
  // 0 means unset, so the markers are swapped just when both are set: A 9000 and B 4000 become the
  // range 4000 to 9000.
  if (WinMarkA && WinMarkB && WinMarkA >= WinMarkB) {
    int32_t t = WinMarkA;
    WinMarkA = WinMarkB;
    WinMarkB = t;
  }
  ABStartMs = WinMarkA;
  ABEndMs = WinMarkB ? WinMarkB : static_cast<int32_t>(SongLengthMs());
  // Playback jumps to the start when it is already past the end, or when Shift asks for it;
  // otherwise it runs on into the range. The target is at least 1.
  if (AudibleMs() >= ABEndMs || WinShiftHeld) Post(kCmdSeek, WinMarkA > 1 ? WinMarkA : 1);
  AbRepeatActive = 1;
  Call(WinKeys.InvalidateTime);
}

// NSF: Ctrl with Left or Right selects the previous or next song of the file.
bool SelectSong(int32_t dir) {
  const PlayerEntry& p = CurrentPlayer();
  if (!p.SubsongInfo || !SongHasTitle()) return false;
  // The upper 16 bits hold the last song and the lower 16 the current one: 0x00130004 means last
  // 19, current 4.
  int32_t last = p.SubsongInfo() >> 16 & 0xFFFF;
  int32_t from = WinSongSelected >= 0 ? WinSongSelected : WinSongPlaying;
  int32_t to = from + dir;
  if (to < 0) to = 0;
  if (to > last) to = last;
  // This moves the selection alone; WinKeyUp switches the song when Ctrl is released, so several
  // presses cause one switch.
  WinSongSelected = to;
  Call(WinKeys.SongNumberChanged);
  return true;
}

void FastPlay(int32_t amount) {
  // A TickStep of 0 is the pause, so an amount of 0 must not be stored.
  if (amount == 0) return;
  TickStep = amount;
  if (const PlayerEntry& p = CurrentPlayer(); p.RefreshTimers && SongWork) p.RefreshTimers();
}

void NumberKey(int32_t vk) {
  int32_t c = vk - '1';
  if (vk == '9' && !CurrentPlayer().MuteKeyNine) return;
  // Shift and Ctrl add up: '3' with both held gives 2 + 8 + 16 = channel 26, counted from 0.
  if (WinShiftHeld) c += 8;
  if (WinCtrlHeld) c += 16;
  if (c < 0 || c >= 32) return;
  ChannelMuteFlags[c] ^= 1;
  WinApplyChannelMute(c);
}

}  // namespace

int WinOwnPost(uint8_t* view, uint8_t instanceId, int32_t code, int32_t value) {
  if (!view) return 0;
  auto* lock = reinterpret_cast<int32_t*>(view + kMboxLock);
  // A free lock word holds -1, so the increment that yields 0 owns it; any other result means it
  // is held.
  if (__atomic_add_fetch(lock, 1, __ATOMIC_SEQ_CST) != 0) {
    __atomic_sub_fetch(lock, 1, __ATOMIC_SEQ_CST);  // busy: the increment is taken back
    return 0;
  }
  const int32_t list[3] = {code, value, 0};
  std::memcpy(view + kMboxList, list, sizeof list);
  view[kMboxAddressee] = instanceId;
  // The state is stored last, so a reader that sees it also finds the list and the addressee
  // complete.
  __atomic_store_n(reinterpret_cast<int32_t*>(view + kMboxState), kPostState, __ATOMIC_SEQ_CST);
  __atomic_sub_fetch(lock, 1, __ATOMIC_SEQ_CST);
  return 1;
}

void WinApplyChannelMute(int32_t c) {
  // WinKeysResetMarkers loops to the song's channel count; channels from 32 up are ignored here.
  if (c < 0 || c >= 32) return;
  const PlayerEntry& p = CurrentPlayer();
  if (p.ApplyMute && SongWork) p.ApplyMute(c, ChannelMuteFlags[c] != 0, TickStep != 0);
}

namespace {
int32_t WinMuteChannels = 0;  // the channel count the mutes were kept for
}  // namespace

void WinKeysResetMarkers() {
  WinMarkA = WinMarkB = WinMarkThird = 0;
  LogStepA = LogStepB = LogStepTotal = 0;
  // Mutes carry over to a song with as many channels; another count starts with none. A new
  // song hears its mutes at once; after a stop the chips are gone, so nothing is written.
  const int32_t n = SeqStatusChannels();
  if (n != WinMuteChannels) {
    std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
    WinMuteChannels = n;
  }
  if (!PlayActive) return;
  for (int32_t c = 0; c < n; c++) WinApplyChannelMute(c);
}

// OutVolumeLeft and OutVolumeRight are left alone. The song numbers go to -1, which makes
// WinPaintSongNumber fetch the playing song from the player.
void WinKeysResetVolume() {
  OutVolumeBaseLeft = OutVolumeBaseRight = 1.0f;
  VolumeStepCount = 0;
  WinShiftHeld = WinCtrlHeld = false;
  WinSongSelected = WinSongPlaying = -1;
}

void WinKeyDown(int32_t vk) {
  switch (vk) {
    case kVkBack: AbRepeat(); return;
    case kVkTab: Call(WinKeys.StatusToggle); return;
    case kVkReturn:
      if (WinShiftHeld)
        Post(kCmdRestart, kRestartShift);
      else if (WinCtrlHeld)
        Post(kCmdRestart, kRestartCtrl);
      else
        Call(WinKeys.Close);
      return;
    case kVkShift: WinShiftHeld = true; return;
    case kVkControl: WinCtrlHeld = true; return;
    case kVkEscape: Call(WinKeys.Close); return;
    case kVkSpace: TickStep = TickStep == 0 ? 1 : 0; return;
    case kVkEnd: {
      int64_t t = SongLengthMs();
      if (WinShiftHeld) {
        int64_t a = AudibleMs();
        // Halfway from here to the end: at 60,000 of 180,000 ms the target is 120,000.
        t = a + (t - a) / 2;
      }
      if (t != 0) Post(kCmdSeek, t);
      return;
    }
    case kVkHome: {
      int64_t t = 1;
      if (WinShiftHeld) {
        t = AudibleMs() / 2;
        if (t < 5) t = 1;
      }
      Post(kCmdSeek, t);
      return;
    }
    case kVkLeft:
    case kVkRight: {
      const int32_t dir = vk == kVkLeft ? -1 : 1;
      if (WinShiftHeld || WinCtrlHeld) {
        // Ctrl moves the loop start and Shift the end; the steps just add up here and are applied
        // on release of either modifier.
        if (CurrentPlayer().LogEdit) (WinCtrlHeld ? LogStepA : LogStepB) += dir;
        else if (WinCtrlHeld) SelectSong(dir);
        return;
      }
      FastPlay(vk == kVkLeft ? -SeekBackMs : SeekForwardMs);
      return;
    }
    case kVkUp: VolumeStepBy(1); return;
    case kVkDown: VolumeStepBy(-1); return;
    case kVkInsert:
      if (WinShiftHeld) {
        WinMarkB = static_cast<int32_t>(AudibleMs());
        WinMarkerStore(1);
      } else if (WinCtrlHeld) {
        WinMarkThird = static_cast<int32_t>(AudibleMs());
        WinMarkerStore(2);
      } else {
        // Marks use audible time, so they fall on what is being heard and not on SongTime, which
        // runs ahead by the buffer.
        WinMarkA = static_cast<int32_t>(AudibleMs());
        WinMarkerStore(0);
      }
      return;
    case kVkDelete:
      ABStartMs = ABEndMs = 0;
      // Without Shift the markers survive, and Backspace can set up the same range again.
      if (WinShiftHeld) WinMarkA = WinMarkB = 0;
      WinMarkerClearLog(WinShiftHeld);
      AbRepeatActive = 0;
      Call(WinKeys.InvalidateTime);
      return;
    case 'F':
      if (SongWork && SongWork->FadeRate == 0) SongWork->FadeRate = 256 - FadeSpeed;
      return;
    case 'L':
      if (const PlayerEntry& p = CurrentPlayer(); p.Key) {
        if (SongHasTitle()) p.Key(vk, WinShiftHeld);
        return;
      }
      WinMarkerLoopSearch();
      Call(WinKeys.Refresh);
      return;
    case 'D':
    case 'E':
    case 'N':
    case 'T':
    case 'W':
      if (const PlayerEntry& p = CurrentPlayer(); p.Key && SongHasTitle()) p.Key(vk, WinShiftHeld);
      return;
    case 'G':
      ModNormalize = !ModNormalize;
      if (CfgModSetNormalizeFn) CfgModSetNormalizeFn(ModNormalize);
      Call(WinKeys.InvalidateVolume);
      return;
    default:
      if (vk >= '1' && vk <= '9') NumberKey(vk);
      return;
  }
}

void WinKeyUp(int32_t vk) {
  switch (vk) {
    case kVkShift:
    case kVkControl: {
      bool ctrl = vk == kVkControl;
      (ctrl ? WinCtrlHeld : WinShiftHeld) = false;
      const PlayerEntry& p = CurrentPlayer();
      if (p.LogEdit && (LogStepA != 0 || LogStepB != 0)) {
        // The total follows the change in loop length: a start moved by 2 and an end by 5 add 3.
        LogStepTotal += LogStepB - LogStepA;
        WinMarkerStep(&LogStepA, &LogStepB);
      }
      if (ctrl && p.SubsongInfo && p.SubsongSelect && SongHasTitle() && WinSongSelected >= 0) {
        // Releasing Ctrl on the song already playing does not select it again.
        if (WinSongSelected != WinSongPlaying) {
          p.SubsongSelect(WinSongSelected);
          WinSongPlaying = WinSongSelected;
        }
        WinSongSelected = -2;
        Call(WinKeys.SongNumberChanged);
      }
      return;
    }
    case kVkLeft:
    case kVkRight: TickStep = 1; return;
    default: return;
  }
}
