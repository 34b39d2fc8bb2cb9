// Looped-song builder (see looped_song.h).
#include "fm/looped_song.h"

#include <cstdlib>
#include <cstring>

#include "engine/txt.h"

namespace {

constexpr uint8_t kMymNewHeader[kMymHeaderBytes] = {0x4D, 0x59, 0x4D, 0x30, 0x4D, 0x01, 0x4D, 0x01,
                                                    0x4D, 0x00, 0x4D, 0x00, 0x4D, 0x00, 0x4D, 0x00};
constexpr uint32_t kMymLoopBytes[4] = {9, 11, 13, 15};
constexpr uint8_t kCymModeReg = 0x06, kCymLoopMark = 0x0A;
constexpr uint32_t kS98TagField = 16, kS98DataField = 20, kS98LoopField = 24;
constexpr uint8_t kS98Reg0 = 0x00, kS98Reg1 = 0x01, kS98Wait = 0xFE, kS98Sync = 0xFF,
                  kS98End = 0xFD, kS98EndOff = 0xF0;

// The output buffer; capacity is computed from what each form can write.
struct Out {
  uint8_t* P;
  uint32_t N;
  void Put(uint8_t b) { P[N++] = b; }
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void SetLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The source's positions kept inside the image and in order.
struct Bounds {
  uint32_t Start, End, LoopEnd;
};
Bounds Clamp(const LoopedSongSource& s, uint32_t minStart) {
  Bounds b;
  b.End = s.DataEnd < s.Size ? s.DataEnd : s.Size;
  b.Start = s.DataStart > minStart ? s.DataStart : minStart;
  if (b.Start > b.End) b.Start = b.End;
  b.LoopEnd = s.LoopEnd < b.Start ? b.Start : s.LoopEnd < b.End ? s.LoopEnd : b.End;
  return b;
}

bool HasMagic(const LoopedSongSource& s, const char* m) {
  return s.Size >= 4 && std::memcmp(s.Image, m, 4) == 0;
}

uint32_t BuildGym(const LoopedSongSource& s, Out& o) {
  const bool header = HasMagic(s, "GYMX") || HasMagic(s, "gymx");
  if (header && s.Size < kGymHeaderBytes) return 0;
  const Bounds b = Clamp(s, header ? kGymHeaderBytes : 0);
  const bool loop = s.LoopStart != kLoopedNoLoop && s.LoopStart >= b.Start;
  const uint32_t offset = loop ? s.LoopStart - b.Start : 0;
  if (header) {
    std::memcpy(o.P, s.Image, kGymHeaderBytes);
    if (s.GymLoopState <= 0) {
      std::memcpy(o.P, "GYMX", 4);
      SetLe32(o.P + kGymLoopField, s.GymLoopState < 0 || !loop ? 0 : s.GymLoopFrame);
    } else {
      std::memcpy(o.P, "gymx", 4);
      SetLe32(o.P + kGymLoopField, offset);
    }
  } else {
    std::memset(o.P, 0, kGymHeaderBytes);
    std::memcpy(o.P, "gymx", 4);
    SetLe32(o.P + kGymLoopField, offset);
  }
  o.N = kGymHeaderBytes;
  std::memcpy(o.P + o.N, s.Image + b.Start, b.LoopEnd - b.Start);
  o.N += b.LoopEnd - b.Start;
  return o.N;
}

// CYM and MYM records: 00 ends a tick, any other byte is a register and its value.
uint32_t BuildMym(const LoopedSongSource& s, bool stopAtLoop, Out& o) {
  uint32_t first = 0;
  if (s.Kind == kLoopedMym) {
    if (s.Size < kMymHeaderBytes) return 0;
    first = kMymHeaderBytes;
    if (s.Size >= kMymHeaderBytes + 4 && std::memcmp(s.Image + kMymHeaderBytes, "MYMC", 4) == 0) {
      if (s.Size < kMymClockHeaderBytes) return 0;
      first = kMymClockHeaderBytes;
    }
    std::memcpy(o.P, s.Image, first);
    o.N = first;
  } else {
    std::memcpy(o.P, kMymNewHeader, kMymHeaderBytes);
    o.N = kMymHeaderBytes;
  }
  const Bounds b = Clamp(s, first);
  // The loop field is the loop record's place in the written file, so that dropped old marks
  // before it do not move it off its record.
  uint32_t loopOut = 0;
  bool loopSeen = s.LoopStart == kLoopedNoLoop, marked = false;
  for (uint32_t pos = b.Start;;) {
    if (!loopSeen && pos >= s.LoopStart) loopOut = o.N, loopSeen = true;
    if (!marked && pos >= b.LoopEnd) {
      o.Put(kCymModeReg);
      o.Put(kCymLoopMark);
      marked = true;
      if (stopAtLoop) break;
    }
    if (pos >= b.End) break;
    const uint8_t r = s.Image[pos];
    if (r == 0) {
      o.Put(0);
      pos++;
      continue;
    }
    if (pos + 1 >= b.End) break;  // a register without its value at the end
    const uint8_t v = s.Image[pos + 1];
    if (!(r == kCymModeReg && (v == kCymLoopMark || v == 0))) {
      o.Put(r);
      o.Put(v);
    }
    pos += 2;
  }
  for (int i = 0; i < 4; i++) o.P[kMymLoopBytes[i]] = static_cast<uint8_t>(loopOut >> (24 - 8 * i));
  return o.N;
}

uint32_t BuildS98(const LoopedSongSource& s, bool stopAtLoop, Out& o) {
  // A header shorter than 64 bytes is read as far as the image goes, the rest zero.
  const uint32_t head = s.Size < kLoopedS98HeaderBytes ? s.Size : kLoopedS98HeaderBytes;
  std::memset(o.P, 0, kLoopedS98HeaderBytes);
  std::memcpy(o.P, s.Image, head);
  o.N = kLoopedS98HeaderBytes;
  const uint32_t tag = Le32(o.P + kS98TagField);
  if (tag != 0 && tag < s.Size) {
    for (uint32_t i = tag; i < s.Size && s.Image[i] != 0;) {
      const bool pair = TxtIsSjisLead(reinterpret_cast<const char*>(s.Image + i)) && i + 1 < s.Size &&
                        s.Image[i + 1] != 0;
      o.Put(s.Image[i++]);
      if (pair) o.Put(s.Image[i++]);
    }
    o.Put(0);
    SetLe32(o.P + kS98TagField, kLoopedS98HeaderBytes);
  } else {
    SetLe32(o.P + kS98TagField, 0);
  }
  SetLe32(o.P + kS98DataField, o.N);
  const Bounds b = Clamp(s, 0);
  uint32_t loopOut = 0;
  bool loopSeen = s.LoopStart == kLoopedNoLoop, marked = false;
  uint32_t syncs = 0, afterSync[2] = {0, 0};  // output positions after the last two syncs
  auto endMark = [&] {
    if (syncs >= 2) {
      o.P[afterSync[0] - 1] = kS98End;
      o.N = afterSync[0];
    } else {
      o.Put(kS98End);
    }
    marked = true;
  };
  uint32_t pos = b.Start;
  while (pos < b.End) {
    if (!loopSeen && pos >= s.LoopStart) loopOut = o.N, loopSeen = true;
    if (!marked && pos > b.LoopEnd) {
      endMark();
      if (stopAtLoop) break;
    }
    const uint8_t c = s.Image[pos];
    uint32_t len = 1;
    if (c == kS98Reg0 || c == kS98Reg1) len = 3;
    else if (c == kS98Wait) len = 2;
    if (len > b.End - pos) break;  // a command cut short by the data end
    if (c != kS98End && c != kS98EndOff)
      for (uint32_t i = 0; i < len; i++) o.Put(s.Image[pos + i]);
    if (c == kS98Sync || c == kS98Wait) {
      afterSync[0] = afterSync[1];
      afterSync[1] = o.N;
      syncs++;
    }
    pos += len;
  }
  if (!marked) endMark();
  SetLe32(o.P + kS98LoopField, loopOut);
  return o.N;
}

}  // namespace

uint32_t LoopedSongBuild(const LoopedSongSource& src, bool stopAtLoop, uint8_t** out) {
  *out = nullptr;
  if (!src.Image && src.Size != 0) return 0;
  LoopedSongSource s = src;
  if (!s.Image) s.Image = reinterpret_cast<const uint8_t*>("");
  // Room for what each form writes: its header, the image, a tag terminator and one end mark.
  uint64_t cap = 0;
  switch (s.Kind) {
    case kLoopedGym: cap = uint64_t{s.Size} + kGymHeaderBytes; break;
    case kLoopedCym: case kLoopedMym: cap = uint64_t{s.Size} + kMymHeaderBytes + 2; break;
    // The tag and the data are both copied from the image, and may overlap there (a data offset
    // below 64 is read into the header too).
    case kLoopedS98: cap = 2 * uint64_t{s.Size} + kLoopedS98HeaderBytes + 2; break;
    default: return 0;
  }
  Out o{static_cast<uint8_t*>(std::malloc(cap)), 0};
  if (!o.P) return 0;
  uint32_t n = 0;
  switch (s.Kind) {
    case kLoopedGym: n = BuildGym(s, o); break;
    case kLoopedCym: case kLoopedMym: n = BuildMym(s, stopAtLoop, o); break;
    default: n = BuildS98(s, stopAtLoop, o); break;
  }
  if (n == 0) {
    std::free(o.P);
    return 0;
  }
  *out = o.P;
  return n;
}
