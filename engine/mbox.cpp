// Instance mailbox request processing (see mbox.h).
#include "engine/mbox.h"

#include <cstring>

#include "engine/cfg.h"

int32_t MailboxRequestFlags[32];

namespace {

int ReloadNotBuilt(char*) { return 1; }
void CloseNothing() {}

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
      char line[1025];
      size_t n = std::strlen(text);
      if (n > 1024) n = 1024;
      std::memcpy(line, text, n);
      line[n] = 0;
      int r = MboxReloadFn(line);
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
        *which = v;
        out.Element(0, v);
      }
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
    case 1: case 4: case 8: case 13: case 15: case 19: case 22: in.Skip(4); break;
    case 2: in.Skip(32); break;
    case 10: case 11: in.Skip(8); break;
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
  std::memcpy(view + kMboxList, out.buf, kMboxListSize);
  int32_t answered = state == 5 ? 0 : -state;
  std::memcpy(view + kMboxState, &answered, 4);
  return 1;
}
