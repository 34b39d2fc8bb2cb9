// Instance mailbox request processing (see mbox.h).
#include "engine/mbox.h"

#include <cstring>

#include "engine/cfg.h"
#include "engine/cfg_snapshot.h"
#include "engine/seq_status.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "korvel/fpu.h"
#include "output/snd_engine.h"

int32_t MailboxRequestFlags[32];
MboxExtra MboxExtras[kMboxExtraCount];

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
void MuteNothing(int32_t) {}
int NoWindow(int32_t, int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*) { return 0; }
int NoArea() { return 0; }
uint8_t* NoExtra(const char*, void**) { return nullptr; }
void UnmapNothing(uint8_t*, void*) {}
uint32_t NoTicks() { return 1; }

// The request's command list, copied once from the view: a requester rewriting the page meanwhile
// changes nothing of what is read.
uint8_t ListCopy[kMboxListSize];

// Reads the copied command list with bounds: a list that runs off its end ends.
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
  // A NUL-terminated text in the copy; nullptr when no NUL comes before the end.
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
};

// The reply list, built in its own buffer and copied over the command list at the end. An element
// is written whole or not at all; the last 8 bytes are kept for the list's end {0, 0}.
struct ReplyWriter {
  static constexpr size_t kRoom = kMboxListSize - 8;
  uint8_t buf[kMboxListSize];
  size_t pos = 0;
  bool full = false;
  bool Fits(size_t n) {
    if (pos + n <= kRoom) return true;
    full = true;
    return false;
  }
  void Put(int32_t v) {
    std::memcpy(buf + pos, &v, 4);
    pos += 4;
  }
  void Word(int32_t v) {
    if (Fits(4)) Put(v);
  }
  void End() {  // always fits in the kept 8 bytes
    Put(0);
    Put(0);
  }
  void Element(int32_t status) {  // {4, status}
    if (!Fits(8)) return;
    Put(4);
    Put(status);
  }
  void Element(int32_t status, int32_t value) {  // {8, status, value}
    if (!Fits(12)) return;
    Put(8);
    Put(status);
    Put(value);
  }
  // {length, status, data}: the length field as given, the data bytes as many as written.
  void Bytes(int32_t status, const void* data, uint32_t bytes, int32_t length) {
    if (!Fits(8 + size_t(bytes))) return;
    Put(length);
    Put(status);
    std::memcpy(buf + pos, data, bytes);
    pos += bytes;
  }
  void Bytes(int32_t status, const void* data, uint32_t bytes) {  // {4 + bytes, status, data}
    Bytes(status, data, bytes, static_cast<int32_t>(4 + bytes));
  }
};

ReplyWriter Reply;

constexpr int32_t kNotAvailable = 1, kRefused = -1;

bool SongIsSet() {
  char title[4];
  return SongTitleText(title, sizeof title);
}

// The main mailbox's enable word of extra mailbox k (the answered view when no main is known).
int32_t* EnableWord(int32_t k) {
  uint8_t* main = MainView ? MainView : AnswerView;
  return reinterpret_cast<int32_t*>(main + kMboxEnable + 4 * size_t(k));
}
bool ExtraAllowed(int32_t k) {
  if (k < 0 || k >= kMboxExtraCount || !(MainView || AnswerView)) return false;
  int32_t e;
  std::memcpy(&e, EnableWord(k), 4);
  return e != 0;
}

void PutU32(uint8_t* v, size_t off, uint32_t x) { std::memcpy(v + off, &x, 4); }

// Commands 21 and 22: an extra mailbox under a requester's name.
int32_t OpenExtra(int32_t k, const char* name) {
  MboxExtra& x = MboxExtras[k];
  if (x.View && x.Mapping) return -2;
  const size_t n = std::strlen(name);
  char* copy = new char[n + 1];
  std::memcpy(copy, name, n + 1);
  delete[] x.Name;
  x.Name = copy;
  if (x.View) {
    PutU32(x.View, kMboxCreated, 0);
    MboxUnmapExtraFn(x.View, x.Mapping);
    x.View = nullptr;
  }
  x.Mapping = nullptr;
  uint8_t* view = MboxMapExtraFn(name, &x.Mapping);
  if (!view) {
    x.Mapping = nullptr;
    return kRefused;
  }
  x.View = view;
  std::memset(view, 0, kMboxSize);
  PutU32(view, kMboxCreated, MboxTickFn());
  PutU32(view, kMboxSizeField, kMboxSize);
  PutU32(view, kMboxLock, 0xFFFFFFFFu);
  view[kMboxCounter] = MboxInstanceId;
  return 0;
}

// Command 7: the song-status header and the records of the request's snapshot.
void SongStatus(ReplyWriter& out) {
  const PlayerEntry& p = CurrentPlayer();
  const SongWorkHead* s = SeqStatusSnapshot(false);
  const int32_t n = SeqStatusChannels();
  int32_t records = 0, written = 0;
  if (p.StatusRecord && p.StatusRecords == kStatusPerChannel) {
    records = n;
    written = n < 16 ? 16 : n;  // zero records up to 16
  } else if (p.StatusRecord && p.StatusRecords > 0) {
    records = written = p.StatusRecords;
  }
  const uint32_t bytes = 60 + uint32_t(written) * kSeqStatusSlotBytes;
  if (!out.Fits(8 + size_t(bytes))) return;
  out.Put(n * 256 + 64);
  out.Put(0);
  uint8_t* h = out.buf + out.pos;
  PlayerSongFacts f{-1, -1, 0, 0, 0, nullptr, 0};
  if (p.Facts) p.Facts(&f);
  const int32_t head[4] = {60, 256, records, f.Pcm8Mode};
  std::memcpy(h, head, sizeof head);
  SeqStatusTimesOf(h + 16, s, true);
  const int32_t tail[2] = {n, SongType};
  std::memcpy(h + 16 + kSeqStatusTimesBytes, tail, sizeof tail);
  out.pos += 60;
  for (int32_t i = 0; i < written; i++, out.pos += kSeqStatusSlotBytes) {
    if (i < records) SeqStatusRecordOf(out.buf + out.pos, s, i);
    else std::memset(out.buf + out.pos, 0, kSeqStatusSlotBytes);
  }
}

// The commands that reach the windows, the output block, the status area and the extra
// mailboxes; false ends the list.
bool RunWindowCommand(int32_t code, ListReader& in, ReplyWriter& out) {
  switch (code) {
    case 2: {
      uint8_t mask[32];
      if (in.pos + sizeof mask > in.end) return false;
      std::memcpy(mask, in.p + in.pos, sizeof mask);
      in.pos += sizeof mask;
      if (!CurrentPlayer().ChannelMask) {
        out.Element(kNotAvailable);
        return true;
      }
      const int32_t n = SeqStatusChannels();
      for (int32_t i = 0; i < n; i++) {
        if (mask[i] == 0xFF) continue;
        ChannelMuteFlags[i] = mask[i];
        MboxChannelMuteFn(i);
      }
      uint8_t muted[32];
      for (int32_t i = 0; i < 32; i++) muted[i] = i >= n || ChannelMuteFlags[i] ? 1 : 0;
      out.Bytes(0, muted, sizeof muted);
      return true;
    }
    case 7:
      if (!SongIsSet()) out.Element(kRefused);
      else SongStatus(out);
      return true;
    case 8: {
      int32_t count = in.I32();
      if (!in.ok) return false;
      const PlayerEntry& p = CurrentPlayer();
      if (!p.Init || (p.BlockNeedsInternal && DLLInttype != 1)) {
        out.Element(kNotAvailable);
        return true;
      }
      uint8_t* block = SndBlockPtr;
      const uint32_t left = block ? SndBlockBytes : 0;
      const size_t room = out.pos + 12 <= ReplyWriter::kRoom ? (ReplyWriter::kRoom - out.pos - 12) / 4 : 0;
      if (count < 0) count = 0;
      if (uint32_t(count) > left / 4) count = static_cast<int32_t>(left / 4);
      if (size_t(count) > room) count = static_cast<int32_t>(room);
      if (out.pos + 12 > ReplyWriter::kRoom) {
        out.full = true;
        return true;
      }
      out.Put(count * 4 + 8);
      out.Put(0);
      out.Put(count);
      if (count > 0) {
        std::memcpy(out.buf + out.pos, block, size_t(count) * 4);
        out.pos += size_t(count) * 4;
        SndBlockPtr = block + size_t(count) * 4;
        SndBlockBytes = left - uint32_t(count) * 4;
      }
      if (out.pos + 4 > ReplyWriter::kRoom) {  // the reply is full: the list ends here
        out.End();
        return false;
      }
      return true;
    }
    case 15: {
      const int32_t v = in.I32();
      if (!in.ok) return false;
      if (v != -1) StatusDelayMs = static_cast<uint32_t>(v < 0 ? 0 : v < DisplayDelayMs ? v : DisplayDelayMs);
      const int32_t before = DispTrackStatusMs;
      if (!MboxSeqStatusOpenFn()) out.Element(kRefused);
      else out.Element(0, before);
      return true;
    }
    case 17: {
      int32_t words[340 / 4] = {};
      CfgSnapshot(words);
      out.Bytes(0, words, sizeof words);
      return true;
    }
    case 21: {
      const int32_t k = in.I32();
      const char* name = in.ok ? in.Text() : nullptr;
      if (!name) return false;
      out.Element(ExtraAllowed(k) ? OpenExtra(k, name) : kRefused);
      return true;
    }
    case 22: {
      const int32_t k = in.I32();
      if (!in.ok) return false;
      if (!ExtraAllowed(k)) {
        out.Element(kRefused);
        return true;
      }
      const bool answering = MboxExtras[k].View && MboxExtras[k].View == AnswerView;
      MboxCloseExtra(k);
      const int32_t zero = 0;
      std::memcpy(EnableWord(k), &zero, 4);
      out.Element(0);
      if (answering) {  // the view being answered went away with it
        AnswerView = nullptr;
        return false;
      }
      return true;
    }
    case 23: {
      int32_t which = in.I32(), show = in.I32(), x = in.I32(), y = in.I32();
      if (!in.ok) return false;
      int32_t r[3] = {2, 0, 0};
      if (which != -1 && ((which != 1 && which != 2) || !MboxWindowFn(which, show, x, y, &r[0], &r[1], &r[2]))) {
        out.Element(kRefused);
        return true;
      }
      out.Bytes(0, r, sizeof r);
      return true;
    }
    default:
      break;
  }
  out.Element(kNotAvailable);
  return true;
}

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
      const size_t n = std::strlen(text);  // within the copy: Text found its NUL
      if (n > 1024) {  // a cut line could name another file
        out.Element(kRefused);
        return true;
      }
      std::memcpy(line, text, n + 1);
      int r = MboxReloadFn(line);
      SeqStatusSnapshot(true);  // the song record may be a new one now
      if (const MboxMainMapping now = MboxMainViewFn(); r == -2 || now.Generation != MainGeneration) {
        // The engine was shut down. The request's view went away with it, or the mailbox was
        // made anew (its requester had let go of it, so it holds no request): nobody waits for
        // this answer.
        if (!AnswerIsMain || !now.View || now.MadeNew) {
          AnswerView = nullptr;
          return false;
        }
        AnswerView = MainView = now.View;
        MainGeneration = now.Generation;
        // The rest of the list is read from the same place in the new view.
        std::memcpy(ListCopy, now.View + kMboxList, kMboxListSize);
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
        return true;
      }
      Fpu64Scope fpu;
      if (left >= 0) {
        OutVolumeLeft = static_cast<float>(left * 0.01);
        SndSetVolume(OutVolumeLeft, OutVolumeRight);
        MboxVolumeShownFn();
      }
      if (right >= 0) {
        OutVolumeRight = static_cast<float>(right * 0.01);
        SndSetVolume(OutVolumeLeft, OutVolumeRight);
        MboxVolumeShownFn();
      }
      OutVolumeBaseLeft = OutVolumeLeft;
      OutVolumeBaseRight = OutVolumeRight;
      VolumeStepCount = 0;
      const int32_t both[2] = {static_cast<int32_t>(OutVolumeLeft * 100.0),
                               static_cast<int32_t>(OutVolumeRight * 100.0)};
      out.Bytes(0, both, sizeof both);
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
  return RunWindowCommand(code, in, out);
}

}  // namespace

int (*MboxReloadFn)(char* line) = ReloadNotBuilt;
void (*MboxCloseFn)() = CloseNothing;
void (*MboxPlayStopFn)() = StopNothing;
MboxMainMapping (*MboxMainViewFn)() = NoMainView;
int (*MboxDisplaySuspendedFn)() = NotSuspended;
void (*MboxChannelMuteFn)(int32_t) = MuteNothing;
void (*MboxVolumeShownFn)() = NullHook;
int (*MboxWindowFn)(int32_t, int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*) = NoWindow;
int (*MboxSeqStatusOpenFn)() = NoArea;
uint8_t* (*MboxMapExtraFn)(const char*, void**) = NoExtra;
void (*MboxUnmapExtraFn)(uint8_t*, void*) = UnmapNothing;
uint32_t (*MboxTickFn)() = NoTicks;
uint8_t MboxInstanceId;

void MboxCloseExtra(int32_t k) {
  MboxExtra& x = MboxExtras[k];
  if (x.View) PutU32(x.View, kMboxCreated, 0);
  if (x.View || x.Mapping) MboxUnmapExtraFn(x.View, x.Mapping);
  delete[] x.Name;
  x = MboxExtra{};
}

int MboxProcess(uint8_t* view, uint8_t instanceId) {
  if (!view) return 0;
  uint32_t polls;  // wraps: the requester only watches it move
  int32_t state;
  std::memcpy(&polls, view + kMboxPolls, 4);
  polls++;
  std::memcpy(view + kMboxPolls, &polls, 4);
  std::memcpy(&state, view + kMboxState, 4);
  uint8_t to = view[kMboxAddressee];
  if (state <= 0 || (to != 0 && to != instanceId)) return 0;
  MboxInstanceId = instanceId;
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
    std::memcpy(ListCopy, view + kMboxList, kMboxListSize);
    SeqStatusSnapshot(true);  // the request's one choice of the displayed snapshot
    ListReader in{ListCopy, 0, kMboxListSize};
    for (;;) {
      int32_t code = in.I32();
      if (!in.ok) break;
      const size_t mark = out.pos;
      if (code == 0) {
        out.End();
        break;
      }
      // Room for the code and the small elements, so that no command acts without its reply.
      if (!out.Fits(4 + 12)) {
        out.End();
        break;
      }
      out.Put(code);
      if (code < 0 || code > kMboxCommandCount) break;
      const bool more = RunCommand(code, in, out, state);
      if (out.full) {  // the element did not fit: neither it nor its code is sent
        std::memset(out.buf + mark, 0, out.pos - mark);
        out.pos = mark;
        out.End();
        break;
      }
      if (!more || !AnswerView) break;
    }
    // The follow-up list after a load is the single unknown code 0x1409 (bytes 9, 20, 0, 0):
    // echoed, and it ends the list.
    if (state < 32 && MailboxRequestFlags[state] < 0) {
      MailboxRequestFlags[state] = 0;
      if (out.Fits(4)) out.Put(0x1409);
    }
  }
  if (state >= 4) {
    DisplaySnapshotCache = nullptr;  // the request's choice ends with it
    if (!AnswerView) return 1;
    view = AnswerView;
  }
  std::memcpy(view + kMboxList, out.buf, kMboxListSize);
  int32_t answered = state == 5 ? 0 : -state;
  std::memcpy(view + kMboxState, &answered, 4);
  return 1;
}
