// The SPC player's options: where each one lives (mixer flags, the voices' kernels, the hold byte
// beside the hold word), the queue that keeps changes made before the engine is ready, the
// voice-end watch of option 3, and the snapshot writer.
#include "console/spc_option.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "console/spc.h"
#include "engine/cfg.h"
#include "engine/txt.h"

int32_t SpcEchoDelayAdjust;
uint8_t SpcTraceMode;

namespace {

constexpr int32_t kHoldAck = 0x80;
constexpr uint8_t kQueuedOn = 1;
constexpr uint8_t kQueuedOff = 255;
constexpr uint8_t kKon = 0x4C, kKof = 0x5C, kEdl = 0x7D;

struct OptionStore {
  uint8_t KeyN = 1;
  uint8_t Flag7 = 1;
  uint8_t Armed = 0;
  uint8_t ArmMask = 0;
  bool KernelsKept = false;  // option 2 is off and the voices' kernels are kept below
  SpcKernelFn Kept[kSpcVoices] = {};
  uint8_t Queue[kSpcOptionSlots] = {};
  bool Pending = false;
};
OptionStore Opt;

// The platform-free defaults. A rename that does not replace an existing file (the C runtime of
// the 32-bit build) retries after removing the target: every write has succeeded by then.
int NativeReplace(const char* from, const char* to) {
  if (std::rename(from, to) == 0) return 1;
  return std::remove(to) == 0 && std::rename(from, to) == 0;
}

// By file identity where the file system gives one, else by the paths' spelling (case and
// separators aside).
int NativeSameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
  if (sa.st_ino != 0 || sb.st_ino != 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  for (;; ++a, ++b) {
    auto fold = [](char c) { return c == '/' ? '\\' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c); };
    if (fold(*a) != fold(*b)) return 0;
    if (!*a) return 1;
  }
}

void KernelsOff() {
  if (Opt.KernelsKept) return;
  SpcFilters.VoiceFilters = 0;
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    Opt.Kept[v] = Spc.Dsp.Voice[v].Kernel;
    Spc.Dsp.Voice[v].Kernel = SpcNullHook;
  }
  Opt.KernelsKept = true;
}

void KernelsOn() {
  if (!Opt.KernelsKept) return;
  for (int32_t v = 0; v < kSpcVoices; ++v) Spc.Dsp.Voice[v].Kernel = Opt.Kept[v] ? Opt.Kept[v] : SpcNullHook;
  SpcFilters.VoiceFilters = 1;
  Opt.KernelsKept = false;
}

void Arm(uint8_t value) {
  Opt.Armed = value;
  Opt.ArmMask = Spc.DspRegs[kKof];
  SpcWatchVoiceEndFn = value ? SpcWatchVoiceEnd : nullptr;
}

// Acknowledges the hold at once when no step callback is in progress; with one in progress the
// hold waits for it to end, after which no callback runs the processor (each tests the hold byte
// after counting itself in), so the hold stands whether the mixer runs, stalls or is paused.
int32_t Hold(int32_t value) {
  const int32_t before = static_cast<int8_t>(SpcHoldByte.load());
  const uint8_t b = static_cast<uint8_t>(value);
  if (before >= 0) {
    SpcHoldByte = b & 0x7F ? (b & 0x7F) : (b ? 1 : 0);
  } else if (b == 0) {
    SpcHoldByte = 0;
  }
  const int32_t now = SpcHoldByte.load();
  if (now != 0 && !(now & kHoldAck)) {
    while (SpcHoldWord.load() != 0) std::this_thread::yield();
    SpcHoldByte.fetch_or(kHoldAck);
  }
  return before;
}

void EchoDelayStep(int32_t by) {
  SpcEchoDelayAdjust += by;
  SpcSoundLockGuard guard;
  SpcSetEchoLength(Spc.DspRegs[kEdl] & 15);
}

// One change with the engine ready; the previous value.
int32_t Apply(int32_t id, int32_t value) {
  const uint8_t b = static_cast<uint8_t>(value);
  int32_t before = 0;
  switch (id) {
    case kSpcOptionKeyN: before = Opt.KeyN; Opt.KeyN = b; break;
    case kSpcOptionEchoOff: before = SpcMixOpts.EchoOff; SpcMixOpts.EchoOff = b; break;
    case kSpcOptionVoiceFilters:
      before = SpcFilters.VoiceFilters != 0;
      if (b) KernelsOn(); else KernelsOff();
      break;
    case kSpcOptionSaveAtVoiceEnd: before = Opt.Armed; Arm(b); break;
    case kSpcOptionTrace: before = SpcTraceMode; SpcTraceMode = SpcTraceMode ? 0 : 1; break;
    case kSpcOptionEchoDelayUp: EchoDelayStep(1); break;
    case kSpcOptionEchoDelayDown: EchoDelayStep(-1); break;
    case kSpcOptionFlag7: before = Opt.Flag7; Opt.Flag7 = b; break;
    case kSpcOptionNoRenderAhead: before = SpcMixOpts.NoRenderAhead; SpcMixOpts.NoRenderAhead = b; break;
    case kSpcOptionCpuHold: before = Hold(value); break;
    case kSpcOptionOutputIir: before = SpcMixOpts.OutputIir; SpcMixOpts.OutputIir = b; break;
    default: break;
  }
  return before;
}

}  // namespace

SpcSnapFileOps SpcSnapOps = {NativeReplace, NativeSameFile};

void SpcApplyOptionQueue() {
  if (!Opt.Pending) return;
  Opt.Pending = false;
  for (int32_t id = 0; id < kSpcOptionSlots; ++id) {
    const uint8_t q = Opt.Queue[id];
    if (!q) continue;
    Opt.Queue[id] = 0;
    // The echo-delay steps are relative to a song that was not there yet: never replayed.
    if (id == kSpcOptionEchoDelayUp || id == kSpcOptionEchoDelayDown) continue;
    Apply(id, q == kQueuedOn ? 1 : 0);
  }
}

int32_t SpcGetOption(int32_t id) {
  if (!SpcReady) return 0;
  switch (id) {
    case kSpcOptionKeyN: return Opt.KeyN != 0;
    case kSpcOptionEchoOff: return SpcMixOpts.EchoOff != 0;
    case kSpcOptionVoiceFilters: return SpcFilters.VoiceFilters != 0;
    case kSpcOptionSaveAtVoiceEnd: return Opt.Armed;
    case kSpcOptionTrace: return SpcTraceMode;
    case kSpcOptionFlag7: return Opt.Flag7;
    case kSpcOptionOutputIir: return static_cast<uint8_t>(SpcMixOpts.OutputIir);
    default: return 0;
  }
}

int32_t SpcSetOption(int32_t id, int32_t value) {
  if (!SpcReady) {
    if (id >= 0 && id < kSpcOptionSlots) {
      Opt.Queue[id] = value ? kQueuedOn : kQueuedOff;
      Opt.Pending = true;
    }
    return 0;
  }
  SpcApplyOptionQueue();
  return Apply(id, value);
}

int32_t SpcResetOption(int32_t id) {
  switch (id) {
    case kSpcOptionKeyN:
    case kSpcOptionVoiceFilters:
    case kSpcOptionFlag7:
    case kSpcOptionOutputIir:
      SpcSetOption(id, 1);
      return 1;
    case kSpcOptionEchoOff:
    case kSpcOptionSaveAtVoiceEnd:
    case kSpcOptionNoRenderAhead:
    case kSpcOptionCpuHold:
      SpcSetOption(id, 0);
      return 0;
    default:
      return 0;
  }
}

void SpcWatchVoiceEnd() {
  if (!Opt.Armed) return;
  const uint8_t kon = Spc.DspRegs[kKon];
  if (Spc.Dsp.VoiceMask & Opt.ArmMask & kon) {
    SpcSaveSnapshotFile();
    Opt.ArmMask = 0;
    Arm(0);
    return;
  }
  Opt.ArmMask = static_cast<uint8_t>(Opt.ArmMask | ~kon);
}

// ---- the snapshot writer ----

int SpcWriteSpcFile(const char* path) {
  if (!path || !*path) return 0;
  const char* song = SpcSongPath();
  if (song && *song && SpcSnapOps.SameFile(path, song)) return 0;
  char temp[kPathTextSize + 8];
  if (std::snprintf(temp, sizeof temp, "%s.part", path) >= static_cast<int>(sizeof temp)) return 0;
  FILE* f = std::fopen(temp, "wb");
  if (!f) return 0;
  uint8_t head[256];
  std::memcpy(head, SpcLoadedHeader(), sizeof head);
  const SpcCpuState& c = Spc.Cpu;
  head[0x25] = static_cast<uint8_t>(c.Pc);
  head[0x26] = static_cast<uint8_t>(c.Pc >> 8);
  head[0x27] = c.A;
  head[0x28] = c.X;
  head[0x29] = c.Y;
  head[0x2A] = c.Psw;
  head[0x2B] = c.Sp;
  static const uint8_t kFill[64] = {};
  bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head &&
            std::fwrite(Spc.Ram, 1, sizeof Spc.Ram, f) == sizeof Spc.Ram &&
            std::fwrite(Spc.DspRegs, 1, sizeof Spc.DspRegs, f) == sizeof Spc.DspRegs &&
            std::fwrite(kFill, 1, sizeof kFill, f) == sizeof kFill &&
            std::fwrite(Spc.ExtraRam, 1, sizeof Spc.ExtraRam, f) == sizeof Spc.ExtraRam;
  ok = std::fclose(f) == 0 && ok;
  if (ok && SpcSnapOps.Replace(temp, path)) return 1;
  std::remove(temp);
  return 0;
}

int SpcSaveSnapshotFile() {
  if (TxtFileNamePart(SpcSnapshotName) == SpcSnapshotName) return 0;  // no folder part
  const char* song = SpcSongPath();
  if (!song || !*song) return 0;
  char name[kPathTextSize];
  if (!TxtJoinDir(name, sizeof name, TxtFileNamePart(song), SpcSnapshotName)) return 0;
  return SpcWriteSpcFile(name);
}
