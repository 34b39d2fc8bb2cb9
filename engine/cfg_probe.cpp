// The song probe at the end of a full parse: finds the song file (trying ".MDX" then ".QVK" for a
// name without a known extension), walks the RIFF chunks of a WAV file, makes up the format of
// .PCM and capture streams, and pre-reads the PDX name of an MDX song. Also the MYM clock read.
#include <cstdlib>
#include <cstring>

#include "engine/cfg_internal.h"
#include "engine/play.h"
#include "engine/txt.h"

namespace {

constexpr long kMdxMinSize = 22;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Bounds-checked reader over an open file of known length.
struct FileCursor {
  FILE* F;
  uint64_t Len;
  uint64_t Pos;
  bool Seek(uint64_t to) {
    if (to > Len || to > 0x7FFFFFFFull) return false;
    if (std::fseek(F, static_cast<long>(to), SEEK_SET) != 0) return false;
    Pos = to;
    return true;
  }
  bool Read(void* dst, size_t n) {
    if (Pos + n > Len || std::fread(dst, 1, n, F) != n) return false;
    Pos += n;
    return true;
  }
  // Skips a chunk body; odd sizes carry a pad byte.
  bool Skip(uint32_t size) { return Seek(Pos + size + (size & 1u)); }
};

long FileLength(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long n = std::ftell(f);
  std::rewind(f);
  return n;
}

// RIFF walk: the "fmt " chunk of the WAVE form, then its "data" chunk from the form's start.
int WalkRiff(FILE* f) {
  long len = FileLength(f);
  if (len < 0) return 0;
  FileCursor c{f, static_cast<uint64_t>(len), 0};
  uint8_t h[8];
  uint64_t form = 0;
  for (;;) {
    if (!c.Read(h, 8)) return 0;
    uint32_t size = Le32(h + 4);
    if (std::memcmp(h, "RIFF", 4) == 0) {
      WaveProbe.RiffSize = size;
      uint8_t kind[4];
      if (!c.Read(kind, 4)) return 0;
      if (std::memcmp(kind, "WAVE", 4) == 0) {
        form = c.Pos;
        break;
      }
      if (size < 4 || !c.Skip(size - 4)) return 0;
    } else if (!c.Skip(size)) {
      return 0;
    }
  }
  for (;;) {
    if (!c.Read(h, 8)) return 0;
    uint32_t size = Le32(h + 4);
    if (std::memcmp(h, "fmt ", 4) == 0) {
      WaveProbe.FmtOffset = static_cast<uint32_t>(c.Pos);
      WaveFormatEx fmt{};
      size_t n = size < sizeof fmt ? size : sizeof fmt;  // a 16-byte chunk has no cbSize
      if (!c.Read(&fmt, n)) return 0;
      WaveProbe.Format = fmt;
      break;
    }
    if (!c.Skip(size)) return 0;
  }
  if (!c.Seek(form)) return 0;
  for (;;) {
    if (!c.Read(h, 8)) return 0;
    uint32_t size = Le32(h + 4);
    if (std::memcmp(h, "data", 4) == 0) {
      WaveProbe.DataSize = size;
      WaveProbe.DataOffset = static_cast<uint32_t>(c.Pos);
      return 1;
    }
    if (!c.Skip(size)) return 0;
  }
}

int ProbeWav(FILE* f) {
  if (CfgWaveFileCloseFn) CfgWaveFileCloseFn();
  WaveProbe.Closed = 0;
  if (!WalkRiff(f)) return 0;
  WaveProbe.File = f;
  WaveProbe.SampleRate = static_cast<int32_t>(WaveProbe.Format.nSamplesPerSec);
  WaveProbe.PcmBits = WaveProbe.Format.wBitsPerSample;
  int accepted = CfgWaveAcmOpenFn ? CfgWaveAcmOpenFn(&WaveProbe) : WaveProbe.Format.wFormatTag == 1;
  WaveProbe.File = nullptr;
  if (!accepted) return 0;
  WaveProbe.BitDepth = WaveProbe.Format.wBitsPerSample;
  if (CfgSongSelectRateFn) CfgSongSelectRateFn();
  PCMtype = 0;
  EngineRate = CfgRate(RateTable, DLLtype);
  if (Y3 && !CfgMark.Y18FirstApplied && !Y4 && CfgFindBlockRate && CfgResampleFactorFn) {
    int32_t fileRate = static_cast<int32_t>(WaveProbe.Format.nSamplesPerSec);
    // Bytes per second of the decoded PCM (the codec layer reports its bit depth).
    int32_t b = static_cast<int32_t>(static_cast<uint32_t>(WaveProbe.Format.nChannels) *
                                     static_cast<uint32_t>(fileRate) * (static_cast<uint32_t>(WaveProbe.PcmBits) / 8u));
    int32_t r = CfgResampleFactorFn(fileRate, RenderMs, b);
    if (CfgFindBlockRate(fileRate, RenderMs, BufferMs, 0) != fileRate) WaveProbe.SampleRate = r;
  }
  return 1;
}

void ProbeStream(long length) {
  if (CfgWaveFileCloseFn) CfgWaveFileCloseFn();
  WaveProbe.Closed = 0;
  WaveFormatEx& w = WaveProbe.Format;
  w = WaveFormatEx{};
  w.wFormatTag = 0x20;
  uint16_t bits = (SongType == kSongPcm || SongType == kSongCapN || SongType == kSongCapA) ? 4 : 16;
  uint16_t ch = (SongType == kSongCapS || SongType == kSongCapA) ? 2 : 1;
  uint32_t rate;
  if (SongType == kSongPcm) {
    if (DLLLtype == 1) {
      rate = static_cast<uint32_t>(CfgRate(RateTable, DLLtype));
      MasterClock[kSongPcm] = static_cast<int32_t>(rate);
    } else {
      rate = static_cast<uint32_t>(MasterClock[kSongPcm]);
    }
  } else {
    rate = static_cast<uint32_t>(CfgCaptureRate(ExtIndex));
  }
  w.wBitsPerSample = bits;
  w.nChannels = ch;
  w.nSamplesPerSec = rate;
  w.nBlockAlign = static_cast<uint16_t>(ch * bits / 8);
  w.nAvgBytesPerSec = ch * bits * rate / 8;
  WaveProbe.SampleRate = static_cast<int32_t>(rate);
  WaveProbe.BitDepth = 16;
  WaveProbe.DataSize = length > 0 ? static_cast<uint32_t>(length) : 0;
  WaveProbe.DataOffset = 0;
  if (CfgSongSelectRateFn) CfgSongSelectRateFn();
  PCMtype = 0;
  EngineRate = CfgRate(RateTable, DLLtype);
}

// The PDX name follows the first CR LF 0x1A of the header and runs to the next NUL.
void PreReadPdxName(const uint8_t* data, size_t n) {
  size_t i = 0;
  while (i + 3 <= n && !(data[i] == 0x0D && data[i + 1] == 0x0A && data[i + 2] == 0x1A)) i++;
  if (i + 3 > n) return;
  size_t start = i + 3, end = start;
  while (end < n && data[end] != 0) end++;
  size_t len = end - start;
  char name[kNameTextSize];
  if (len >= kNameTextSize) {
    PlayKeepPcm = false;
    return;
  }
  bool printable = false;
  for (size_t k = start; k < end; k++)
    if (data[k] >= 0x20) printable = true;
  if (len == 0 || !printable) return;
  std::memcpy(name, data + start, len);
  name[len] = 0;
  char withExt[kNameTextSize];
  if (!TxtAddExt(withExt, sizeof withExt, name, ".PDX")) {  // no room for ".PDX"
    PlayKeepPcm = false;
    return;
  }
  std::memcpy(PdxNamePrev, PdxName, sizeof PdxName);
  std::memcpy(PdxName, withExt, sizeof PdxName);
  if (!TxtDiffersNoCase(PdxName, PdxNamePrev)) {
    PlayKeepPcm = true;
  } else {
    PdxNamePrev[0] = 0;
    PlayKeepPcm = false;
  }
}

int ProbeMdx(FILE* f) {
  long len = FileLength(f);
  if (len < kMdxMinSize) return 0;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len)));
  if (!data) return 0;
  bool whole = std::fread(data, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len);
  if (whole) PreReadPdxName(data, static_cast<size_t>(len));
  std::free(data);
  return whole ? 1 : 0;
}

}  // namespace

void CfgReadMymClock() {
  FILE* f = std::fopen(CfgWords[CfgWordCount - 1], "rb");
  if (!f) return;
  uint8_t h[32] = {};
  size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n < 20 || std::memcmp(h + 16, "MYMC", 4) != 0) return;
  // Up to four pairs of "M" and a clock byte, most significant first.
  uint32_t clock = 0;
  for (size_t i = 20; i + 1 < n && i < 28 && h[i] == 'M'; i += 2) clock = (clock << 8) | h[i + 1];
  CymClockT = CymClock = static_cast<int32_t>(clock);
}

int CfgProbe() {
  const char* song = CfgWords[CfgWordCount - 1];
  char path[kPathTextSize];
  FILE* f = nullptr;
  if (ExtIndex == -1) {
    SongFlags &= ~0x40u;
    if (TxtAddExt(path, sizeof path, song, ".MDX")) f = std::fopen(path, "rb");
    if (!f && TxtAddExt(path, sizeof path, song, ".QVK")) {
      f = std::fopen(path, "rb");
      if (f) SongFlags |= 0x40u;
    }
  } else if (std::strlen(song) < sizeof path) {
    std::strcpy(path, song);
    f = std::fopen(path, "rb");
  }
  if (!f) return 0;
  int ok = 1;
  if (SongType == kSongWav) {
    ok = ProbeWav(f);
  } else if (SongType == kSongPcm || (SongType >= kSongCapM && SongType <= kSongCapA)) {
    ProbeStream(FileLength(f));
  } else if (SongType == kSongMdx) {
    ok = ProbeMdx(f);
  }
  std::fclose(f);
  if (!ok) return 0;
  if (Y25) CfgWriteDump();
  std::memcpy(ProbedSongPath, path, sizeof path);
  return 1;
}
