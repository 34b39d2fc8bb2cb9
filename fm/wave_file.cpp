// Wave-file player core (see wave_file.h).
#include "fm/wave_file.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kListCopyMax = 1u << 16;  // the texts of interest lie at the list's start
constexpr uint32_t kSmplCopy = 52;            // head of a smpl chunk up to the first loop's end

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

int32_t LoadFill(const int32_t& v) { return std::atomic_ref<int32_t>(const_cast<int32_t&>(v)).load(std::memory_order_acquire); }
void StoreFill(int32_t& v, int32_t x) { std::atomic_ref<int32_t>(v).store(x, std::memory_order_release); }
int64_t LoadTime(const int64_t& v) { return std::atomic_ref<int64_t>(const_cast<int64_t&>(v)).load(std::memory_order_relaxed); }
void StoreTime(int64_t& v, int64_t x) { std::atomic_ref<int64_t>(v).store(x, std::memory_order_relaxed); }

bool ReadAt(const WaveIo& io, uint64_t pos, void* out, size_t n) {
  return io.Seek(io.Ctx, pos) && io.Read(io.Ctx, out, n) == n;
}

// Copies a LIST text (bounded by its chunk, ended at the first NUL) into out.
void CopyText(char* out, size_t outSize, const uint8_t* text, size_t len) {
  const void* nul = std::memchr(text, 0, len);
  if (nul) len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
  len = std::min(len, outSize - 1);
  std::memcpy(out, text, len);
  out[len] = 0;
}

// The LIST sub-chunks: "ISBJ" the title, "IDIM" the length in seconds.
void ParseList(WaveStream* w, const uint8_t* l, size_t n) {
  for (uint64_t off = 4; off < n && n - off > 8;) {
    const uint8_t* c = l + off;
    uint32_t size = Le32(c + 4);
    size_t len = std::min<uint64_t>(size, n - off - 8);
    if (std::memcmp(c, "ISBJ", 4) == 0) {
      CopyText(w->Title, sizeof w->Title, c + 8, len);
    } else if (std::memcmp(c, "IDIM", 4) == 0) {
      char t[64];
      CopyText(t, sizeof t, c + 8, len);
      double s = std::strtod(t, nullptr);
      if (std::isfinite(s) && s > 0 && s < 9e11) w->Length = std::llround(s * 1e7);
    }
    off += 8ull + size;
    if (off & 1) off++;
  }
}

bool FormatPlayable(const WaveFormatEx& f, int32_t type) {
  if (!f.nSamplesPerSec || !f.nChannels || !f.nAvgBytesPerSec) return false;
  if (f.nChannels > 2) return false;
  if (type != 3) return true;  // the raw types' frames are set by their decoders
  if (!f.nBlockAlign) return false;
  if (f.wFormatTag != 1) return false;  // compressed formats need the codec layer
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  return f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

int64_t BytesToTime(uint64_t bytes, uint32_t perSecond) {
  return static_cast<int64_t>(static_cast<long double>(bytes) / perSecond * 10000000.0L);
}

void Silence(int16_t* out, int32_t frames) { std::memset(out, 0, static_cast<size_t>(frames) * 4); }

// Converts n frames of a half-buffer into 16-bit stereo.
void Convert(const WaveStream* w, int16_t* out, const uint8_t* src, int32_t n, const WaveRenderSettings& set) {
  const bool stereo = w->Format.nChannels == 2;
  const bool eight = w->Type == 3 && w->Format.wBitsPerSample == 8;
  const int32_t mask = set.BitDepth > 0 && set.BitDepth < 16 ? -(1 << (16 - set.BitDepth)) : -1;
  const float g = set.Gain;
  const int32_t samples = stereo ? n * 2 : n;
  auto put = [&](int32_t i, int32_t s) {
    int32_t v = static_cast<int32_t>(std::lrint(g * static_cast<float>(s)));
    v = std::clamp(v, -32768, 32767) & mask;
    if (stereo) {
      out[i] = static_cast<int16_t>(v);
    } else {
      out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(v);
    }
  };
  if (eight) {
    for (int32_t i = 0; i < samples; i++) put(i, (src[i] - 128) * 128);
  } else if (stereo && g == 1.0f && mask == -1) {
    std::memcpy(out, src, static_cast<size_t>(samples) * 2);
  } else {
    for (int32_t i = 0; i < samples; i++) {
      int16_t s;
      std::memcpy(&s, src + 2 * i, 2);
      put(i, s);
    }
  }
}

}  // namespace

namespace {

bool ParseRiff(const WaveIo& io, WaveStream* w) {
  uint8_t h[12];
  uint64_t pos = 0, end = 0;
  for (;;) {  // the RIFF form "WAVE"; other chunks before it are skipped
    if (!ReadAt(io, pos, h, 12)) return false;
    uint32_t size = Le32(h + 4);
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
      w->RiffSize = size;
      end = pos + 8 + size;
      pos += 12;
      break;
    }
    pos += 8ull + size + (size & 1);
  }
  bool fmt = false, data = false;
  while (pos + 8 <= end) {
    if (!ReadAt(io, pos, h, 8)) break;  // a RIFF size beyond the file: the walk ends at the file's end
    uint32_t size = Le32(h + 4);
    if (std::memcmp(h, "fmt ", 4) == 0 && !fmt) {
      WaveFormatEx f{};
      size_t n = std::min<size_t>(size, sizeof f);  // a 16-byte chunk has no extra size
      if (n < 16 || io.Read(io.Ctx, &f, n) != n) return false;
      w->Format = f;
      fmt = true;
    } else if (std::memcmp(h, "data", 4) == 0 && !data) {
      w->DataSize = size;
      w->DataOffset = static_cast<uint32_t>(pos + 8);
      data = true;
    } else if (std::memcmp(h, "LIST", 4) == 0) {
      uint32_t n = std::min(size, kListCopyMax);
      uint8_t* l = static_cast<uint8_t*>(std::malloc(n ? n : 1));
      if (!l) return false;
      size_t got = io.Read(io.Ctx, l, n);
      ParseList(w, l, got);
      std::free(l);
    } else if (std::memcmp(h, "smpl", 4) == 0 && size >= kSmplCopy) {
      uint32_t n = std::min(size, kWaveSmplCopyMax);
      uint8_t* s = static_cast<uint8_t*>(std::malloc(n));
      if (!s) return false;
      if (io.Read(io.Ctx, s, n) != n) {
        std::free(s);
      } else {
        std::free(w->Smpl);
        w->Smpl = s;
        w->SmplSize = n;
        uint64_t a = static_cast<uint64_t>(Le32(s + 44)) * w->Format.nBlockAlign;
        uint64_t b = static_cast<uint64_t>(Le32(s + 48)) * w->Format.nBlockAlign;
        w->LoopStart = a;
        w->LoopEnd = b;
        w->Looped = true;  // checked against the data size once both are known
      }
    }
    pos += 8ull + size + (size & 1);
  }
  return fmt && data;
}

}  // namespace

bool WaveParseRiff(const WaveIo& io, WaveStream* w) {
  if (ParseRiff(io, w)) return true;
  std::free(w->Smpl);  // a refused file keeps nothing
  w->Smpl = nullptr;
  w->SmplSize = 0;
  return false;
}

bool WaveStreamOpen(const WaveIo& io, WaveStream* w, const WaveOpenOptions& opt) {
  const WaveFormatEx& f = w->Format;
  if (!FormatPlayable(f, w->Type)) return false;
  const uint64_t half = static_cast<uint64_t>(f.nSamplesPerSec) * 2 * f.nChannels;
  if (half > kWaveMaxHalfBuffer) return false;
  w->BufSize = static_cast<uint32_t>(half);
  // A loop is kept only when it lies within the data: start < end <= data size.
  if (!(w->Looped && w->LoopStart < w->LoopEnd && w->LoopEnd <= w->DataSize)) {
    w->Looped = false;
    w->LoopStart = 0;
    w->LoopEnd = w->DataSize;
  }
  const bool adpcm = w->Type == 4 || w->Type == 8 || w->Type == 9;
  w->EndLimit = adpcm ? static_cast<uint64_t>(w->DataSize) * 4 : w->LoopEnd;
  w->BytesPerFrame = w->Type == 3 ? f.nBlockAlign : 2u * f.nChannels;
  if (w->Type == 4) {
    CaptureGainInit(&w->Gain, opt.GainMode, opt.GainLevel, opt.GainLimit, opt.LevelRise);
    std::strcpy(w->Title, "Oki-m6258(X68ADPCM) file");
  } else if (w->Type >= 6) {
    if (!w->Capture) w->Capture = new CaptureReadState;
    CaptureStateReset(w->Capture, w->Type);
    std::strcpy(w->Title, "SMR wave capture file");
  } else if (!w->Title[0]) {
    std::strcpy(w->Title, "RIFF wave file");
  }
  if (w->Type != 3 || !w->Length) w->Length = BytesToTime(w->DataSize, f.nAvgBytesPerSec);
  for (int i = 0; i < 2; i++) {
    w->Buf[i] = new int16_t[w->BufSize / 2];
    w->Fill[i] = w->ReadOff[i] = 0;
  }
  w->Sel = 0;
  w->FilePos = w->Decoded = 0;
  w->Loops = 0;
  w->LoopReached = w->Stopped = w->RefillWanted = false;
  w->LoopReachedTime = -1;
  w->SongTime = 0;
  w->EndDeadline = -1;
  w->Closed = 0;
  if (!io.Seek(io.Ctx, w->DataOffset)) return false;
  WaveFileFill(io, w);
  return true;
}

void WaveStreamClose(WaveStream* w) {
  for (int i = 0; i < 2; i++) {
    delete[] w->Buf[i];
    w->Buf[i] = nullptr;
    w->Fill[i] = w->ReadOff[i] = 0;
  }
  delete w->Capture;
  w->Capture = nullptr;
  std::free(w->Smpl);
  w->Smpl = nullptr;
  w->SmplSize = 0;
  w->Title[0] = 0;
  w->Closed = 1;
}

bool WaveFileFill(const WaveIo& io, WaveStream* w) {
  if (w->Closed || !w->Buf[0]) return false;
  for (int k = 0; k < 2; k++) {
    const int i = w->Sel ^ k;
    if (LoadFill(w->Fill[i]) != 0) continue;
    if (w->Stopped) {
      if (w->FilePos >= w->LoopEnd) continue;
      w->Stopped = false;  // moved back by a jump
    }
    uint8_t* dst = reinterpret_cast<uint8_t*>(w->Buf[i]);
    uint32_t have = 0;
    while (have < w->BufSize) {
      if (w->Looped && !w->LoopReached && w->FilePos >= w->LoopStart) {
        w->LoopReached = true;
        w->LoopReachedTime = BytesToTime(w->LoopStart, w->Format.nAvgBytesPerSec);
      }
      if (w->FilePos >= w->LoopEnd || w->Decoded >= w->EndLimit) {
        if (!w->Looped) {
          w->Stopped = true;
          break;
        }
        w->Loops++;
        uint64_t p = w->LoopStart + w->FilePos % w->LoopEnd;
        w->FilePos = w->Decoded = p;
        if (!io.Seek(io.Ctx, w->DataOffset + p)) {
          w->Stopped = true;
          break;
        }
        continue;
      }
      uint64_t n = std::min<uint64_t>(w->BufSize - have, w->EndLimit - w->Decoded);
      size_t got;
      if (w->Type == 3) {
        n = std::min<uint64_t>(n, w->LoopEnd - w->FilePos);
        got = io.Read(io.Ctx, dst + have, n);
        w->FilePos += got;
      } else if (w->Type == 4) {
        got = CaptureDecodeOki(io, reinterpret_cast<int16_t*>(dst + have), n, &w->Gain, &w->FilePos);
      } else {
        got = CaptureRead(io, reinterpret_cast<int16_t*>(dst + have), n, w->Capture, &w->FilePos);
      }
      w->Decoded += got;
      have += static_cast<uint32_t>(got);
      if (got == 0) {  // the file ends before its data size: the end (or loop end) is here
        w->LoopEnd = std::min<uint64_t>(w->LoopEnd, w->FilePos);
        w->EndLimit = w->Decoded;
        if (w->LoopStart >= w->LoopEnd) w->Looped = false;
        if (!w->Looped) {
          w->Stopped = true;
          break;
        }
      }
    }
    w->ReadOff[i] = 0;
    StoreFill(w->Fill[i], static_cast<int32_t>(have));
  }
  return !w->Stopped;
}

void WaveFileRender(WaveStream* w, int16_t* out, int32_t frames, const WaveRenderSettings& set,
                    int (*refill)(WaveStream* w, int32_t missing)) {
  if (w->Closed || !w->Buf[0]) {
    Silence(out, frames);
    return;
  }
  const uint32_t rate = w->Format.nSamplesPerSec;
  StoreTime(w->SongTime, LoadTime(w->SongTime) + static_cast<int64_t>(10000000.0L * frames / rate));
  const int32_t bpf = static_cast<int32_t>(w->BytesPerFrame);
  int32_t done = 0;
  while (done < frames) {
    int i = w->Sel;
    int32_t fill = LoadFill(w->Fill[i]);
    if (fill == 0) {
      if (LoadFill(w->Fill[i ^ 1]) != 0) {
        w->Sel = i ^ 1;
        continue;
      }
      if (refill && refill(w, (frames - done) * bpf) &&
          (LoadFill(w->Fill[0]) != 0 || LoadFill(w->Fill[1]) != 0))
        continue;
      break;
    }
    int32_t avail = (fill - w->ReadOff[i]) / bpf;
    int32_t n = std::min(avail, frames - done);
    if (n > 0) {
      Convert(w, out + 2 * done, reinterpret_cast<const uint8_t*>(w->Buf[i]) + w->ReadOff[i], n, set);
      w->ReadOff[i] += n * bpf;
      done += n;
    }
    if (fill - w->ReadOff[i] < bpf) {  // used up (a partial last frame is dropped)
      w->ReadOff[i] = 0;
      StoreFill(w->Fill[i], 0);
      w->Sel = i ^ 1;
    }
  }
  if (done < frames) Silence(out + 2 * done, frames - done);
}

int WaveFileTickStep(const WaveIo& io, WaveStream* w, int64_t endDelay, bool mayRefill) {
  if (w->Closed) return 1;
  const bool empty0 = LoadFill(w->Fill[0]) == 0, empty1 = LoadFill(w->Fill[1]) == 0;
  if (empty0 || empty1) w->RefillWanted = true;
  if (w->Stopped && empty0 && empty1) {
    const int64_t now = LoadTime(w->SongTime);
    if (w->EndDeadline < 0) w->EndDeadline = now + endDelay;
    if (now >= w->EndDeadline) return 0;
  }
  if (w->RefillWanted && mayRefill) {
    w->RefillWanted = false;
    WaveFileFill(io, w);
  }
  return 1;
}

void WaveStreamReposition(const WaveIo& io, WaveStream* w, uint64_t pos) {
  if (w->Closed || !w->Buf[0]) return;
  pos -= pos % w->BytesPerFrame;
  pos = std::min<uint64_t>(pos, w->LoopEnd);
  for (int i = 0; i < 2; i++) {
    StoreFill(w->Fill[i], 0);
    w->ReadOff[i] = 0;
  }
  w->Sel = 0;
  w->FilePos = w->Decoded = pos;
  w->Stopped = false;
  w->EndDeadline = -1;
  if (io.Seek(io.Ctx, w->DataOffset + pos)) WaveFileFill(io, w);
}
