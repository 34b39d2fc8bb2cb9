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

// The format of the data in the half-buffers: the file's, or the codec's PCM.
const WaveFormatEx& OutFormat(const WaveStream* w) { return w->Acm ? w->Codec.Pcm : w->Format; }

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

bool PcmPlayable(const WaveFormatEx& f) {
  if (!f.nSamplesPerSec || !f.nAvgBytesPerSec || f.nChannels < 1 || f.nChannels > 2) return false;
  if (f.wFormatTag != 1 || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)) return false;
  return f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

bool FormatPlayable(const WaveFormatEx& f, int32_t type) {
  if (!f.nSamplesPerSec || !f.nChannels || !f.nAvgBytesPerSec) return false;
  if (f.nChannels > 2) return false;
  if (type != 3) return true;  // the raw types' frames are set by their decoders
  if (!f.nBlockAlign) return false;
  if (f.wFormatTag != 1) return true;  // compressed: the codec decides
  return PcmPlayable(f);
}

// Opens the codec of a compressed type 3 and checks what it promises. False: not playable.
bool OpenCodec(WaveStream* w) {
  WaveCodec c{};
  if (!WaveCodecOpenFn || !w->Fmt || !WaveCodecOpenFn(w->Fmt, w->FmtSize, &c)) return false;
  const uint64_t half = static_cast<uint64_t>(c.Pcm.nSamplesPerSec) * 2 * c.Pcm.nChannels;
  w->Codec = c;
  w->Acm = true;  // the close releases it from here on
  return PcmPlayable(c.Pcm) && c.Convert && c.Src && c.Dst && c.SrcSize && c.DstSize &&
         c.DstSize <= 4 * kWaveMaxHalfBuffer && half <= kWaveMaxHalfBuffer && c.DstPerBlock % c.Pcm.nBlockAlign == 0;
}

int64_t BytesToTime(uint64_t bytes, uint32_t perSecond) {
  return static_cast<int64_t>(static_cast<long double>(bytes) / perSecond * 10000000.0L);
}

void Silence(int16_t* out, int32_t frames) { std::memset(out, 0, static_cast<size_t>(frames) * 4); }

// Converts n frames of a half-buffer into 16-bit stereo.
void Convert(const WaveStream* w, int16_t* out, const uint8_t* src, int32_t n, const WaveRenderSettings& set) {
  const bool stereo = OutFormat(w).nChannels == 2;
  const bool eight = w->Type == 3 && OutFormat(w).wBitsPerSample == 8;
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

bool (*WaveCodecOpenFn)(const uint8_t* fmt, uint32_t fmtSize, WaveCodec* out);

uint8_t* WaveCopyFmt(const WaveIo& io, uint32_t chunkSize, uint32_t* size) {
  // The whole chunk is kept for the codec (its coefficients follow the record); a 16-byte chunk
  // has no extra size.
  const uint32_t n = std::min(chunkSize, kWaveFmtCopyMax);
  if (n < 16) return nullptr;
  const uint32_t all = std::max<uint32_t>(n, sizeof(WaveFormatEx));
  uint8_t* c = static_cast<uint8_t*>(std::calloc(all, 1));
  if (!c) return nullptr;
  if (io.Read(io.Ctx, c, n) != n) {
    std::free(c);
    return nullptr;
  }
  WaveFormatEx f;
  std::memcpy(&f, c, sizeof f);
  f.cbSize = static_cast<uint16_t>(std::min<uint32_t>(f.cbSize, all - sizeof f));
  std::memcpy(c, &f, sizeof f);
  *size = all;
  return c;
}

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
      uint32_t n;
      uint8_t* c = WaveCopyFmt(io, size, &n);
      if (!c) return false;
      std::free(w->Fmt);
      w->Fmt = c;
      w->FmtSize = n;
      std::memcpy(&w->Format, c, sizeof w->Format);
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
  std::free(w->Fmt);
  w->Fmt = nullptr;
  w->FmtSize = 0;
  return false;
}

namespace {

bool Adpcm(const WaveStream* w) { return w->Type == 4 || w->Type == 8 || w->Type == 9; }
// The position the loop and the end compare: source bytes, or converted bytes of a codec.
uint64_t LoopPos(const WaveStream* w) { return w->Acm ? w->Decoded : w->FilePos; }

WaveDecodeMark CurrentMark(const WaveStream* w) {
  WaveDecodeMark m{};
  m.Valid = true;
  m.FilePos = w->FilePos;
  m.Decoded = w->Decoded;
  m.Loops = w->Loops;
  m.Gain = w->Gain;
  if (const CaptureReadState* c = w->Capture) {
    m.CapReady = c->Ready;
    m.Dec = c->Dec;
    m.CapCarryCount = c->CarryCount;
    std::memcpy(m.CapCarry, c->Carry, sizeof m.CapCarry);
  }
  return m;
}

void ApplyMark(WaveStream* w, const WaveDecodeMark& m) {
  w->FilePos = m.FilePos;
  w->Decoded = m.Decoded;
  w->Loops = m.Loops;
  w->Gain = m.Gain;
  if (CaptureReadState* c = w->Capture) {
    AdpcmDecoder live = c->Dec;
    c->Dec = m.Dec;
    c->Dec.Table = live.Table;  // the table belongs to the live state
    c->Dec.Output = live.Output;
    c->Dec.Input = live.Input;
    c->Ready = m.CapReady && c->Table;
    c->CarryCount = std::clamp(m.CapCarryCount, 0, kCaptureCarryMax);
    std::memcpy(c->Carry, m.CapCarry, sizeof c->Carry);
  }
}

// Converted bytes of a compressed file: the pending output first, then one source read (whole
// blocks, up to the data's end) converted at a time. A read of 0 bytes or a failed conversion
// ends the call.
size_t AcmDecode(const WaveIo& io, WaveStream* w, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (w->AcmPending == 0) {
      const uint64_t left = w->DataSize > w->FilePos ? w->DataSize - w->FilePos : 0;
      const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(w->Codec.SrcSize, left));
      if (size == 0) break;
      const size_t r = io.Read(io.Ctx, w->Codec.Src, size);
      if (r == 0) break;
      w->FilePos += r;
      const int64_t made = w->Codec.Convert(w->Codec.Ctx, static_cast<uint32_t>(r), w->AcmRestart);
      w->AcmRestart = false;
      if (made <= 0) break;
      w->AcmPending = static_cast<uint32_t>(std::min<int64_t>(made, w->Codec.DstSize));
      w->AcmReadOff = 0;
    }
    const size_t k = std::min<size_t>(n - got, w->AcmPending);
    std::memcpy(out + got, w->Codec.Dst + w->AcmReadOff, k);
    w->AcmReadOff += static_cast<uint32_t>(k);
    w->AcmPending -= static_cast<uint32_t>(k);
    got += k;
  }
  return got;
}

// Moves a compressed file to converted position p: the source block that holds it, converted
// afresh, its first bytes up to p dropped.
bool AcmSeek(const WaveIo& io, WaveStream* w, uint64_t p) {
  const uint64_t per = w->Codec.DstPerBlock;
  uint64_t block = per ? p / per : 0;
  block = std::min<uint64_t>(block, w->DataSize / w->Format.nBlockAlign);
  w->FilePos = block * w->Format.nBlockAlign;
  w->Decoded = block * per;
  w->AcmPending = w->AcmReadOff = 0;
  w->AcmRestart = true;
  if (!io.Seek(io.Ctx, w->DataOffset + w->FilePos)) return false;
  uint8_t scratch[4096];
  while (w->Decoded < p) {
    const size_t k = AcmDecode(io, w, scratch, std::min<uint64_t>(sizeof scratch, p - w->Decoded));
    if (k == 0) break;
    w->Decoded += k;
  }
  return true;
}

// At the loop end: without a loop the stream stops (false); with one it counts the loop and goes
// back to loop start + (position mod loop end).
bool LoopBack(const WaveIo& io, WaveStream* w) {
  if (!w->Looped) {
    w->Stopped = true;
    return false;
  }
  w->Loops++;
  const uint64_t p = w->LoopStart + LoopPos(w) % w->LoopEnd;
  bool ok;
  if (w->Acm) {
    ok = AcmSeek(io, w, p);
  } else {
    w->FilePos = w->Decoded = p;
    ok = io.Seek(io.Ctx, w->DataOffset + p);
  }
  if (!ok) w->Stopped = true;
  return ok;
}

// Decodes up to want bytes from the stream's position into dst, looping at the loop end. Returns
// the bytes produced: fewer only where the stream stops.
uint32_t Produce(const WaveIo& io, WaveStream* w, uint8_t* dst, uint32_t want) {
  uint32_t have = 0;
  while (have < want) {
    if (w->Looped && !w->LoopReached && LoopPos(w) >= w->LoopStart) {
      w->LoopReached = true;
      w->LoopReachedTime = BytesToTime(w->LoopStart, OutFormat(w).nAvgBytesPerSec);
    }
    if (LoopPos(w) >= w->LoopEnd || w->Decoded >= w->EndLimit) {
      if (!LoopBack(io, w)) break;
      continue;
    }
    uint64_t n = std::min<uint64_t>(want - have, w->EndLimit - w->Decoded);
    size_t got;
    if (w->Acm) {
      n = std::min<uint64_t>(n, w->LoopEnd - w->Decoded);
      got = AcmDecode(io, w, dst + have, n);
    } else if (w->Type == 3) {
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
      w->LoopEnd = std::min<uint64_t>(w->LoopEnd, LoopPos(w));
      w->EndLimit = w->Decoded;
      if (w->LoopStart >= w->LoopEnd) w->Looped = false;
      if (!w->Looped) {
        w->Stopped = true;
        break;
      }
    }
  }
  return have;
}

}  // namespace

bool WaveStreamOpen(const WaveIo& io, WaveStream* w, const WaveOpenOptions& opt) {
  const WaveFormatEx& f = w->Format;
  if (!FormatPlayable(f, w->Type)) return false;
  if (w->Type == 3 && f.wFormatTag != 1 && !OpenCodec(w)) return false;
  const WaveFormatEx& d = OutFormat(w);
  const uint64_t half = static_cast<uint64_t>(d.nSamplesPerSec) * 2 * d.nChannels;
  if (half > kWaveMaxHalfBuffer) return false;
  w->BufSize = static_cast<uint32_t>(half);
  uint64_t end = w->DataSize;
  if (w->Acm) {
    // Converted bytes: the data's duration in the PCM format's bytes, whole frames.
    end = static_cast<uint64_t>(static_cast<long double>(w->DataSize) / f.nAvgBytesPerSec * d.nAvgBytesPerSec);
    end -= end % d.nBlockAlign;
    // The smpl loop counts frames: here frames of the converted data.
    w->LoopStart = w->LoopStart / f.nBlockAlign * d.nBlockAlign;
    w->LoopEnd = w->LoopEnd / f.nBlockAlign * d.nBlockAlign;
  }
  // A loop is kept only when it lies within the data: start < end <= data size.
  if (!(w->Looped && w->LoopStart < w->LoopEnd && w->LoopEnd <= end)) {
    w->Looped = false;
    w->LoopStart = 0;
    w->LoopEnd = end;
  }
  w->EndLimit = Adpcm(w) ? static_cast<uint64_t>(w->DataSize) * 4 : w->Acm ? end : w->LoopEnd;
  w->BytesPerFrame = w->Type == 3 ? d.nBlockAlign : 2u * f.nChannels;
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
    w->Mark[i] = WaveDecodeMark{};
  }
  w->Sel = 0;
  w->FilePos = w->Decoded = 0;
  w->Loops = 0;
  w->LoopReached = w->Stopped = w->RefillWanted = false;
  w->LoopReachedTime = -1;
  w->SongTime = 0;
  w->EndDeadline = -1;
  w->Closed = 0;
  w->AcmPending = w->AcmReadOff = 0;
  w->AcmRestart = true;
  w->StartMark = CurrentMark(w);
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
  std::free(w->Fmt);
  w->Fmt = nullptr;
  w->FmtSize = 0;
  if (w->Acm && w->Codec.Close) w->Codec.Close(w->Codec.Ctx);
  w->Codec = WaveCodec{};
  w->Acm = false;
  w->AcmPending = w->AcmReadOff = 0;
  w->Title[0] = 0;
  w->Closed = 1;
}

bool WaveFileFill(const WaveIo& io, WaveStream* w) {
  if (w->Closed || !w->Buf[0]) return false;
  for (int k = 0; k < 2; k++) {
    const int i = w->Sel ^ k;
    if (LoadFill(w->Fill[i]) != 0) continue;
    if (w->Stopped) {
      if (LoopPos(w) >= w->LoopEnd || w->Decoded >= w->EndLimit) continue;
      w->Stopped = false;  // moved back by a jump
    }
    if (Adpcm(w)) w->Mark[i] = CurrentMark(w);
    const uint32_t have = Produce(io, w, reinterpret_cast<uint8_t*>(w->Buf[i]), w->BufSize);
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
  const uint32_t rate = OutFormat(w).nSamplesPerSec;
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

WaveDecodeMark WaveReadMark(const WaveStream* w) {
  for (int k = 0; k < 2; k++) {  // the selected half, else the one the renderer reads next
    const int i = w->Sel ^ k;
    if (LoadFill(w->Fill[i]) != 0 && w->Mark[i].Valid) return w->Mark[i];
  }
  return CurrentMark(w);
}

void WaveStreamReposition(const WaveIo& io, WaveStream* w, uint64_t pos, const WaveDecodeMark* restored) {
  if (w->Closed || !w->Buf[0]) return;
  pos -= pos % w->BytesPerFrame;
  const int32_t loops = w->Loops;
  for (int i = 0; i < 2; i++) {
    StoreFill(w->Fill[i], 0);
    w->ReadOff[i] = 0;
  }
  w->Sel = 0;
  w->Stopped = false;
  w->EndDeadline = -1;
  bool ok;
  if (Adpcm(w)) {
    // The decoder state depends on all the data before: go on from the latest mark at or before
    // the position and decode the rest without output.
    pos = std::min<uint64_t>(pos, w->EndLimit);
    auto before = [&](const WaveDecodeMark& m) {
      return m.Valid && (m.Loops < loops || (m.Loops == loops && m.Decoded <= pos));
    };
    auto later = [](const WaveDecodeMark& a, const WaveDecodeMark& b) {
      return a.Loops != b.Loops ? a.Loops > b.Loops : a.Decoded > b.Decoded;
    };
    WaveDecodeMark best = w->StartMark;
    const WaveDecodeMark own[2] = {w->Mark[0], w->Mark[1]};
    for (const WaveDecodeMark& m : own)
      if (before(m) && later(m, best)) best = m;
    if (restored && before(*restored) && later(*restored, best)) best = *restored;
    ApplyMark(w, best);
    ok = io.Seek(io.Ctx, w->DataOffset + w->FilePos);
    uint8_t scratch[4096];
    while (ok && (w->Loops < loops || (w->Loops == loops && w->Decoded < pos))) {
      uint32_t want = sizeof scratch;
      if (w->Loops == loops) want = static_cast<uint32_t>(std::min<uint64_t>(want, pos - w->Decoded));
      if (Produce(io, w, scratch, want) == 0) break;
    }
    w->Loops = loops;
  } else if (w->Acm) {
    pos = std::min<uint64_t>(pos, w->LoopEnd);
    ok = AcmSeek(io, w, pos);
  } else {
    pos = std::min<uint64_t>(pos, w->LoopEnd);
    w->FilePos = w->Decoded = pos;
    ok = io.Seek(io.Ctx, w->DataOffset + pos);
  }
  if (ok) WaveFileFill(io, w);
}
