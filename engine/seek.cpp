// Seek and display snapshots (see seek.h).
#include "engine/seek.h"

#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "engine/tick.h"

// Moves the song to another time and keeps past states of its work record for the displays.
// SeekTakeSnapshot fills the seek ring; SeekBack and SeekToMs copy a usable slot back into
// SongWork, re-send the chip registers and run ticks with LiveFlag at 0 until the target time. On
// the display side, DisplayRingStamp adds copies stamped with the play clock, and
// SeqStatusSelectSnapshot picks one by its stamp and keeps the choice in DisplaySnapshotCache.
// Without a display ring the displays read the live record.
volatile uint32_t LiveFlag;
DisplayRingRec* DisplayRing;
uint32_t StatusDelayMs;
void* DisplaySnapshotCache;

namespace {

constexpr int64_t kSlotMs = 6000;

// Ten slots of 6 s make a minute, so a span of 5 minutes uses 50 slots. A span of 0 or less gives
// 0, which turns off the snapshots and both seeks.
uint32_t UsedSlots() {
  int32_t n = SeekSpanMinutes * 10;
  return n <= 0 ? 0 : static_cast<uint32_t>(n > kSeekRingSlots ? kSeekRingSlots : n);
}

// Plays ticks of the song type without sound until done() (the fast-forward of both seeks).
template <typename Done>
void FastForward(Done done) {
  int (*tick)() = (SongType >= 0 && SongType < kSongTypeCount) ? PlayerTable[SongType].Tick : nullptr;
  // No ticks are run for these types, so a seek leaves them at the restored copy, or where they
  // were.
  bool stream = SongType == kSongWav || SongType == kSongPcm || (SongType >= kSongCapM && SongType <= kSongCapA);
  if (!tick || stream || !SongWork) return;
  void (*quiet)(bool) = CurrentPlayer().SeekQuiet;
  if (quiet) quiet(true);
  // A song time that never advances would hold the tick thread: the replay is bounded.
  for (uint32_t n = 0; n < 1000000 && !done(); n++) {
    int64_t before = SongWork->SongTime;
    if (!tick()) break;
    if (SongWork->SongTime <= before) break;
  }
  if (quiet) quiet(false);
}

void RefreshTimers() {
  if (void (*refresh)() = CurrentPlayer().RefreshTimers) refresh();
}

}  // namespace

void SeekSetLive(uint32_t live) {
  LiveFlag = live;
  if (void (*hold)(bool) = CurrentPlayer().SeekHold) hold(live == 0);
}

// SongTime / 10000 is milliseconds, so s counts slices of 6 s. With 50 slots, 312 s is slice 52:
// slot 2 in wrap 1. The first call in a slice makes the copy; later ones stop at the Valid test.
void SeekTakeSnapshot() {
  uint32_t slots = UsedSlots();
  if (!slots || !SongWork) return;
  uint32_t s = static_cast<uint32_t>(((SongWork->SongTime / 10000) / 1000) / 6);
  uint32_t slot = s % slots, wrap = s / slots;
  SeekSlot& r = SeekRing[slot];
  if (!r.Copy) return;
  if (static_cast<uint32_t>(r.Copy->SeekWrap) != wrap) r.Valid = 0;  // taken in another wrap
  if (r.Valid) return;
  r.Valid = 1;
  SongStateCopyFn(r.Copy, SongWork);
  const uint8_t* songFade = CurrentPlayer().SongFade;
  if (!(songFade && *songFade)) {
    r.Copy->FadeRate = 0;  // a fade from a key, the mailbox or the loop end is not restored
    r.Copy->FadeAcc = 0;
  }
  r.Copy->SeekWrap = static_cast<uint8_t>(wrap);
}

// Brings the chip to the state held in SongWork, so the restored copy must be in place before the
// call. A player without a register image gets no more than its SeekSilence.
void SeekResendRegisters() {
  if (void (*silence)() = CurrentPlayer().SeekSilence) silence();
  const ChipImageKind* kind = CurrentPlayer().ImageKind;
  const uint8_t* img = SongImage();  // of the restored record
  uint8_t image[512];
  if (!img || !kind || kind->Size > sizeof image) return;
  std::memcpy(image, img, kind->Size);  // the writes update the live image as they go
  for (uint32_t i = 0; i < kind->ResendCount; i++) {
    const ImageResend& r = kind->Resend[i];
    for (uint32_t reg = r.First; reg <= r.Last && reg < kind->Size; reg++) {
      const int32_t at = static_cast<int32_t>(reg);
      // The mask drops bits that must not come back from the image: with 0x3F, a stored 0xC7 goes
      // out as 0x07. A OneIfSet range sends 1 instead of the stored value, and skips entries that
      // are zero.
      if (!r.OneIfSet) kind->Write(at, image[reg] & r.Mask);
      else if ((ChipFamily == 2 || ChipFamily == 4) && image[reg] != 0) kind->Write(at, 1);
    }
  }
}

// back is in milliseconds. At 20 s, a back of 5000 gives target 15000 and slot 2, whose copy dates
// from about 12 s, so about 3 s are replayed. An empty slot leaves the song as it is.
void SeekBack(int64_t back) {
  uint32_t slots = UsedSlots();
  if (!slots || !SongWork) return;
  int64_t target = SongWork->SongTime / 10000 - back;
  if (target < 0) target = 0;
  SeekSlot& r = SeekRing[static_cast<uint32_t>(target / kSlotMs) % slots];
  if (!r.Valid || !r.Copy) return;
  SongStateCopyFn(SongWork, r.Copy);
  SeekResendRegisters();
  if (void (*keyOff)() = CurrentPlayer().SeekKeyOff) keyOff();
  SeekSetLive(0);
  FastForward([&] { return SongWork->SongTime / 10000 >= target; });
  if (void (*end)() = CurrentPlayer().SeekEnd) end();
  SeekSetLive(1);
  // Waits until LiveFlag is 1 again and the player's hold is lifted; it is the counterpart of the
  // key-off before the replay.
  if (void (*rekey)() = CurrentPlayer().SeekRekey) rekey();
}

void SeekToMs(int64_t target) {
  uint32_t slots = UsedSlots();
  if (!slots || !SongWork) return;
  int64_t now = SongWork->SongTime / 10000;
  if (static_cast<uint32_t>(target) < static_cast<uint32_t>(now)) {
    SeekBack(now - target);
    RefreshTimers();
    return;
  }
  SeekSetLive(0);
  int64_t n = (target / kSlotMs) % slots;
  SeekSlot* found = nullptr;
  // Walks down from the target's slot to the nearest filled one, without wrapping round below slot
  // 0.
  for (int64_t i = n;; i--) {
    if (i == 0 && n != 0) break;  // slot 0 counts only as the target's own slot
    if (SeekRing[i].Valid && SeekRing[i].Copy) {
      found = &SeekRing[i];
      break;
    }
    if (i == 0) break;
  }
  // A copy more than one slice before the target is not used. For target 20000 a copy at 12000
  // fails, as 18000 is too early, and the replay starts from the current position.
  if (found && found->Copy->SongTime / 10000 + kSlotMs >= target) {
    SongStateCopyFn(SongWork, found->Copy);
    SeekResendRegisters();
  }
  SeekSetLive(0);
  FastForward([&] { return SongWork->SongTime >= target * 10000; });
  if (void (*end)() = CurrentPlayer().SeekEnd) end();
  SeekSetLive(1);
  RefreshTimers();
}

void DisplayRingFree() {
  if (!DisplayRing) return;
  std::free(DisplayRing->Entries);
  delete DisplayRing;
  DisplayRing = nullptr;
}

// Fewer than 2 copies or an unset record size changes nothing. If memory runs out, DisplayRing
// stays null.
void DisplayRingAlloc(uint32_t count) {
  if (SongWorkSize == 0 || count < 2) return;
  if (DisplayRing && DisplayRing->Count != count) DisplayRingFree();
  if (!DisplayRing) {
    auto* r = new (std::nothrow) DisplayRingRec{};
    if (!r) return;
    r->Entries = static_cast<uint8_t*>(std::calloc(count, SongWorkSize));
    if (!r->Entries) {
      delete r;
      return;
    }
    DisplayRing = r;
  }
  DisplayRing->Count = count;
  DisplayRing->Read = DisplayRing->Write = 0;
  for (uint32_t i = 0; i < count; i++) SongWorkClearSlot(DisplayRing->Entries + size_t(i) * SongWorkSize, SongWorkSize);
}

namespace {
// i is a running position, not a slot index: w + 1 wraps round to the oldest copy, and w - k is
// the k-th before the newest.
SongWorkHead* Entry(uint32_t i) {
  return reinterpret_cast<SongWorkHead*>(DisplayRing->Entries + size_t(i % DisplayRing->Count) * SongWorkSize);
}
}  // namespace

void DisplayRingStamp(uint32_t now) {
  if (!SongWork) return;
  if (!DisplayRing || PlayStopping || DisplayStepMs <= 0) {
    SongWork->DisplayStamp = now;
    return;
  }
  // Rounds down to the display step, so 1237 with a step of 10 becomes 1230. Further ticks in the
  // same step find an equal stamp and add no copy.
  uint32_t stamp = now - now % static_cast<uint32_t>(DisplayStepMs);
  SongWork->DisplayStamp = stamp;
  uint32_t w = DisplayRing->Write, n = DisplayRing->Count;
  uint32_t newest = Entry(w)->DisplayStamp;
  if (newest < stamp) {
    uint32_t w2 = w + 1;
    SongStateCopyFn(Entry(w2), SongWork);
    Entry(w2)->DisplayStamp = stamp;
    // The first copy lands in slot 1 and moves Write from 0 to n + 1, the same slot modulo n. From
    // then on w - k cannot fall below zero for any k < n.
    DisplayRing->Write = w2 < n ? n + 1 : w2;
  } else if (newest > stamp) {  // the play clock went back: shift every stamp alike
    uint32_t b = Entry(w + 1)->DisplayStamp;
    for (uint32_t i = 0; i < n; i++) Entry(i)->DisplayStamp = Entry(i)->DisplayStamp - b + stamp;
  }
}

const SongWorkHead* SeqStatusSelectSnapshot() {
  static SongWorkHead empty[64];  // an all-zero record, large enough for any song type's head reads
  if (DisplaySnapshotCache) return static_cast<const SongWorkHead*>(DisplaySnapshotCache);
  if (!SongHasTitleFn() || !SongWork) return empty;
  const SongWorkHead* pick;
  if (!DisplayRing || DLLInttype == 2) {
    pick = SongWork;
  } else {
    // The lag is shortened by the smallest of the three display intervals, at most 100 ms. With a
    // display delay of 500, no status delay and d = 50, the lag is 450, and a live stamp of 10000
    // looks for 9550.
    int32_t d = 100;
    if (DispTimeMs < d) d = DispTimeMs;
    if (DispStatusMs < d) d = DispStatusMs;
    if (DispTrackStatusMs < d) d = DispTrackStatusMs;
    uint32_t lag = static_cast<uint32_t>(DisplayDelayMs) - StatusDelayMs - static_cast<uint32_t>(d);
    uint32_t w = DisplayRing->Write, n = DisplayRing->Count;
    if (lag == 0 || static_cast<int32_t>(lag) < 0) {
      // No lag is left, so the copy before the newest one serves.
      pick = Entry(w - 1);
    } else {
      // The newest copy whose stamp is at or before the audible time (the live stamp - lag);
      // the oldest when none is.
      uint32_t target = SongWork->DisplayStamp - lag;
      pick = Entry(w + 1);
      for (uint32_t k = 0; k < n; k++) {
        const SongWorkHead* e = Entry(w - k);
        if (e->DisplayStamp <= target) {
          pick = e;
          break;
        }
      }
      DisplayRing->Read = w;
    }
  }
  DisplaySnapshotCache = const_cast<SongWorkHead*>(pick);
  return pick;
}
