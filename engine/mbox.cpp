// Instance mailbox request processing (see mbox.h).
#include "engine/mbox.h"

#include <cstring>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "korvel/fpu.h"
#include "output/snd_engine.h"

int32_t MailboxRequestFlags[32];

namespace {

int ReloadNotBuilt(char*) { return 1; }
void CloseNothing() {}
void StopNothing() {}
MboxMainMapping NoMainView() { return {}; }

// The view being answered: a reload that restarts the engine moves it to the new main view;
// null when the view went away with the engine (the request is then left unanswered).
uint8_t* AnswerView;
uint8_t* MainView;  // the main view when the request began
bool AnswerIsMain;
uint32_t MainGeneration;  // the main view's generation when the request began
int NotSuspended() { return 0; }

// Reads the command list at 0xC4 with bounds: a list that runs off the page ends.
struct ListReader {
  const uint8_t* p;
  size_t pos, end;
  bool ok = true;
  int32_t I32() {
    if (pos + 4 > end) {
      ok = false;
      return 0;
    }
    int32_t v;
    std::memcpy(&v, p + pos, 4);
    pos += 4;
    return v;
  }
  // A NUL-terminated text in place; nullptr when no NUL comes before the end.
  const char* Text() {
    const void* nul = pos < end ? std::memchr(p + pos, 0, end - pos) : nullptr;
    if (!nul) {
      ok = false;
      return nullptr;
    }
    const char* t = reinterpret_cast<const char*>(p + pos);
    pos = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) + 1;
    return t;
  }
  void Skip(size_t n) {
    if (pos + n > end) {
      ok = false;
      pos = end;
    } else {
      pos += n;
    }
  }
};

// The reply list, built in its own buffer and copied over the command list at the end.
struct ReplyWriter {
  uint8_t buf[kMboxListSize];
  size_t pos = 0;
  bool full = false;
  void Word(int32_t v) {
    if (pos + 4 > sizeof buf) {
      full = true;
      return;
    }
    std::memcpy(buf + pos, &v, 4);
    pos += 4;
  }
  void Element(int32_t status) {  // {4, status}
    Word(4);
    Word(status);
  }
  void Element(int32_t status, int32_t value) {  // {8, status, value}
    Word(8);
    Word(status);
    Word(value);
  }
  // {4 + bytes, status, data}; a reply that does not fit ends the list.
  void Bytes(int32_t status, const void* data, uint32_t bytes) {
    if (pos + 8 + bytes > sizeof buf) {
      full = true;
      return;
    }
    Word(static_cast<int32_t>(4 + bytes));
    Word(status);
    std::memcpy(buf + pos, data, bytes);
    pos += bytes;
  }
};

ReplyWriter Reply;

constexpr int32_t kNotAvailable = 1, kRefused = -1;

// Runs one command; false ends the list.
bool RunCommand(int32_t code, ListReader& in, ReplyWriter& out, int32_t state) {
  switch (code) {
    case 0:
      out.Word(0);
      return false;
    case 3: {
      const char* text = in.Text();
      if (!text) return false;
      // The new argument list points into this buffer, so it outlives the request.
      static char line[1025];
      size_t n = std::strlen(text);
      if (n > 1024) n = 1024;
      std::memcpy(line, text, n);
      line[n] = 0;
      int r = MboxReloadFn(line);
      if (const MboxMainMapping now = MboxMainViewFn(); now.Generation != MainGeneration) {
        // The engine was shut down. The request's view went away with it, or the mailbox was
        // made anew (its requester had let go of it, so it holds no request): nobody waits for
        // this answer.
        if (!AnswerIsMain || !now.View || now.MadeNew) {
          AnswerView = nullptr;
          return false;
        }
        AnswerView = MainView = now.View;
        in.p = now.View;  // the rest of the list is read from the same place in the new view
      }
      out.Element(r == -2 ? kRefused : r);
      if (state >= 0 && state < 32 && MailboxRequestFlags[state] > 0) MailboxRequestFlags[state] = -1;
      if (r == 2) {
        MboxCloseFn();
        return false;
      }
      return true;
    }
    case 5: {
      const char* text = in.Text();
      if (!text) return false;
      if (text[0] == 0 || std::strcmp(text, MutexName) == 0) {
        MboxCloseFn();
        out.Element(0);
      } else {
        out.Element(kRefused);
      }
      return true;
    }
    case 12: {
      int32_t v = in.I32();
      if (!in.ok) return false;
      int32_t m = DispTimeMs < DispStatusMs ? DispTimeMs : DispStatusMs;
      int32_t* which = DispTimeMs == m ? &DispTimeMs : &DispStatusMs;
      if (v == -1) {
        out.Element(0, m);
      } else if (v == -2) {
        out.Element(0, -1);
        *which = -1;
      } else {
        // The bound of /Y9: a shorter interval makes the main loop poll without rest.
        *which = v < kDispMinMs ? kDispMinMs : v;
        out.Element(0, *which);
      }
      return true;
    }
    case 1: {
      int32_t v = in.I32();
      if (!in.ok) return false;
      if (!SongHasTitleFn()) {
        out.Element(kRefused);
      } else {
        if (v == 2 || v == 3) {
          PlayStopping = true;
          PlayKeepPcm = true;
          PlayKeepDevice = true;
          MboxPlayStopFn();
        } else if (v == 0 || v == 1) {
          TickStep.store(v);
        }
        int32_t step = TickStep.load(), st;
        if (MboxDisplaySuspendedFn()) st = 3;
        else if (SongWork && SongWork->EndFlag) st = 2;
        else st = step == 0 ? 0 : step == 1 ? 1 : step >= 2 ? 4 : 5;
        out.Element(0, st);
      }
      if (v == 3) {  // pauses the output also without a song
        SndSetPause(1);
        TickStep.store(0);
      }
      return true;
    }
    case 4: {
      int32_t target = in.I32();
      if (!in.ok) return false;
      if (!SongWork) {
        out.Element(kNotAvailable);
        return true;
      }
      int32_t p = static_cast<int32_t>((SongWork->SongTime - static_cast<int64_t>(BufferMs) * 10000) / 10000);
      if (target == 0) {
        out.Element(0, p);
        return true;
      }
      if (target == 1) target = -999;  // the song's start
      int64_t d = static_cast<int64_t>(target) - p;
      if (d != 0 && d != -1) TickStep.store(static_cast<int32_t>(d < INT32_MIN ? INT32_MIN : d > INT32_MAX ? INT32_MAX : d));
      if (void (*refresh)() = CurrentPlayer().RefreshTimers) refresh();
      out.Element(0, target);
      return true;
    }
    case 6: {
      if (const uint8_t* image = SongImage()) out.Bytes(0, image, CurrentPlayer().ImageKind->Size);
      else out.Element(kNotAvailable);
      return true;
    }
    case 9: {
      char title[1024];
      if (!SongTitleText(title, sizeof title)) out.Element(kNotAvailable);
      else out.Bytes(0, title, static_cast<uint32_t>(std::strlen(title)) + 1);
      return true;
    }
    case 10: {
      int32_t speed = in.I32(), level = in.I32();
      if (!in.ok) return false;
      if (speed > 256) speed = 256;
      if (level > 127) level = 127;
      if (!SongWork || SongWork->FadeRate != 0) {
        out.Element(kNotAvailable);
        return true;
      }
      if (speed >= 0) FadeSpeed = speed;
      if (level >= 0) FadeEndLevel = level;
      SongWork->FadeRate = 256 - FadeSpeed;
      out.Element(0);
      return true;
    }
    case 11: {
      int32_t left = in.I32(), right = in.I32();
      if (!in.ok) return false;
      if (DLLLtype == 0) {
        out.Element(kRefused);
        return false;
      }
      Fpu64Scope fpu;
      if (left >= 0) OutVolumeLeft = static_cast<float>(left * 0.01);
      if (right >= 0) OutVolumeRight = static_cast<float>(right * 0.01);
      if (left >= 0 || right >= 0) SndSetVolume(OutVolumeLeft, OutVolumeRight);
      out.Word(12);
      out.Word(0);
      out.Word(static_cast<int32_t>(OutVolumeLeft * 100.0));
      out.Word(static_cast<int32_t>(OutVolumeRight * 100.0));
      return true;
    }
    case 13: {
      int32_t v = in.I32();
      if (!in.ok) return false;
      if (v >= 0) StatusDelayMs = static_cast<uint32_t>(v < DisplayDelayMs ? v : DisplayDelayMs);
      else if (v == -2) StatusDelayMs = 0;
      out.Element(0, static_cast<int32_t>(StatusDelayMs));
      return true;
    }
    case 16: {
      uint8_t data[12 + sizeof(SndSettings)];
      const uint32_t magic = 0xFFFD0071u;
      std::memcpy(data, &magic, 4);
      std::memcpy(data + 4, &SongType, 4);
      std::memcpy(data + 8, &SndSettingsLive, sizeof(SndSettings));
      out.Bytes(0, data, 8 + sizeof(SndSettings));
      return true;
    }
    case 18: {
      // 120 data bytes: the 116 bytes of the status record, then a zero word.
      uint8_t data[120] = {};
      SndStatus st{};
      SndGetStatus(&st);
      static_assert(sizeof(SndStatus) >= 116);
      std::memcpy(data, &st, 116);
      out.Bytes(0, data, sizeof data);
      return true;
    }
    case 20: {
      char title[4];
      if (!SongTitleText(title, sizeof title)) {
        out.Element(kNotAvailable);
      } else {
        uint32_t n = 0;
        while (n + 1 < kSongPathSize && SongPath[n]) n++;
        char path[kSongPathSize];
        std::memcpy(path, SongPath, n);
        path[n] = 0;
        out.Bytes(0, path, n + 1);
      }
      return true;
    }
    case 19: {
      // Song of a multi-song file: -1 asks, another value is limited to the file's songs.
      const int32_t v = in.I32();
      if (!in.ok) return false;
      const PlayerEntry& player = CurrentPlayer();
      char title[4];
      if (!player.SubsongInfo || !player.SubsongSelect || !SongTitleText(title, sizeof title)) {
        out.Element(kRefused);
        return true;
      }
      const int32_t info = player.SubsongInfo();
      if (v == -1) {
        out.Element(0, info);
        return true;
      }
      const int32_t last = static_cast<int32_t>(static_cast<uint32_t>(info) >> 16);
      const int32_t song = v < 0 ? 0 : (v > last ? last : v);
      player.SubsongSelect(song);
      out.Element(0, song);
      return true;
    }
    case 14: {
      int32_t v = in.I32();
      if (!in.ok) return false;
      if (v != 0) {
        if (state >= 0 && state < 32) MailboxRequestFlags[state] = v & 1;
        out.Element(0);
      }
      return true;
    }
    default:
      break;
  }
  // Commands whose units are not part of this engine build yet: arguments consumed, not available.
  switch (code) {
    case 8: case 15: case 22: in.Skip(4); break;
    case 2: in.Skip(32); break;
    case 23: in.Skip(16); break;
    case 21: in.Skip(4); in.Text(); break;
    default: break;
  }
  if (!in.ok) return false;
  out.Element(kNotAvailable);
  return true;
}

}  // namespace

int (*MboxReloadFn)(char* line) = ReloadNotBuilt;
void (*MboxCloseFn)() = CloseNothing;
void (*MboxPlayStopFn)() = StopNothing;
MboxMainMapping (*MboxMainViewFn)() = NoMainView;
int (*MboxDisplaySuspendedFn)() = NotSuspended;

int MboxProcess(uint8_t* view, uint8_t instanceId) {
  if (!view) return 0;
  int32_t polls, state;
  std::memcpy(&polls, view + kMboxPolls, 4);
  polls++;
  std::memcpy(view + kMboxPolls, &polls, 4);
  std::memcpy(&state, view + kMboxState, 4);
  uint8_t to = view[kMboxAddressee];
  if (state <= 0 || (to != 0 && to != instanceId)) return 0;
  ReplyWriter& out = Reply;
  std::memset(out.buf, 0, sizeof out.buf);
  out.pos = 0;
  out.full = false;
  if (state >= 4) {
    AnswerView = view;
    const MboxMainMapping main = MboxMainViewFn();
    MainView = main.View;
    MainGeneration = main.Generation;
    AnswerIsMain = view == MainView;
    ListReader in{view, kMboxList, kMboxSize};
    for (;;) {
      int32_t code = in.I32();
      if (!in.ok) break;
      out.Word(code);
      if (code < 0 || code > kMboxCommandCount) break;
      if (!RunCommand(code, in, out, state) || out.full) break;
    }
    // The follow-up list after a load is the single unknown code 0x1409 (bytes 9, 20, 0, 0):
    // echoed, and it ends the list.
    if (state < 32 && MailboxRequestFlags[state] < 0) {
      MailboxRequestFlags[state] = 0;
      out.Word(0x1409);
    }
  }
  if (state >= 4) {
    if (!AnswerView) return 1;
    view = AnswerView;
  }
  std::memcpy(view + kMboxList, out.buf, kMboxListSize);
  int32_t answered = state == 5 ? 0 : -state;
  std::memcpy(view + kMboxState, &answered, 4);
  return 1;
}
