// The bitmap pool and the BMP loader. Pictures come from the current folder, where songs come
// from too, so a picture file is outside input: its headers are checked against the bytes that
// exist before any pixel is read.
#include "ui/dib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/host.h"
#include "engine/txt.h"

DibImage* DibPool[kDibPoolSlots];
uint32_t WinBmpBytesRead;

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kPelsPerMeter = 2834;  // 72 dots per inch

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A checked picture: where its palette and rows lie in the bytes read.
struct BmpView {
  int32_t Width, Height, BitCount;
  const uint8_t* Palette;  // 4 bytes per entry (blue, green, red, unused); 8-bit only
  uint32_t PaletteCount;
  const uint8_t* Rows;     // bottom row first
  uint32_t Stride;
};

// Clipped extent of a picture drawn at (x, y): false when it lies wholly outside the target.
bool Clip(const BmpView& s, const DibImage* t, int32_t x, int32_t y, int32_t* cols, int32_t* rows) {
  if (x < 0 || y < 0 || x >= t->Info.Width || y >= t->Info.Height) return false;
  *cols = s.Width < t->Info.Width - x ? s.Width : t->Info.Width - x;
  *rows = s.Height < t->Info.Height - y ? s.Height : t->Info.Height - y;
  return true;
}

// 8-bit picture: palette entries that are pure black let the target show through.
int DibBlitKeyed(const BmpView& s, DibImage* t, int32_t x, int32_t y) {
  int32_t cols, rows;
  if (!Clip(s, t, x, y, &cols, &rows)) return -1;
  for (int32_t r = 0; r < rows; r++) {
    const uint8_t* src = s.Rows + static_cast<size_t>(r) * s.Stride;
    uint8_t* dst = DibPixel(t, x, y + r);
    for (int32_t c = 0; c < cols; c++, dst += 3) {
      uint32_t index = src[c];
      if (index >= s.PaletteCount) continue;  // no colour for it: shown as the target
      const uint8_t* e = s.Palette + 4 * index;
      if (e[0] == 0 && e[1] == 0 && e[2] == 0) continue;
      dst[0] = e[0];
      dst[1] = e[1];
      dst[2] = e[2];
    }
  }
  return 0;
}

int DibBlit(const BmpView& s, DibImage* t, int32_t x, int32_t y) {
  int32_t cols, rows;
  if (!Clip(s, t, x, y, &cols, &rows)) return -1;
  for (int32_t r = 0; r < rows; r++)
    std::memcpy(DibPixel(t, x, y + r), s.Rows + static_cast<size_t>(r) * s.Stride, static_cast<size_t>(cols) * 3);
  return 0;
}

// The header checks; extent is the number of bytes after the file header that the picture may
// occupy, avail those of them at hand (the palette and rows are only looked at when they are).
bool BmpCheck(const uint8_t* data, size_t readBytes, uint64_t extent, BmpView* v) {
  if (readBytes < kFileHeaderBytes + sizeof(DibInfoHeader) || data[0] != 'B' || data[1] != 'M') return false;
  const uint8_t* h = data + kFileHeaderBytes;
  uint32_t infoSize = Le32(h);
  int32_t w = static_cast<int32_t>(Le32(h + 4)), ht = static_cast<int32_t>(Le32(h + 8));
  uint16_t bits = Le16(h + 14);
  uint32_t compression = Le32(h + 16), used = Le32(h + 32);
  if (infoSize < sizeof(DibInfoHeader) || w <= 0 || ht <= 0 || w > kBmpMaxSide || ht > kBmpMaxSide) return false;
  if ((bits != 8 && bits != 24) || compression != 0) return false;
  uint64_t at = infoSize;
  v->PaletteCount = 0;
  if (bits == 8) {
    v->PaletteCount = used == 0 || used > 256 ? 256 : used;
    uint64_t paletteBytes = 4ull * (used == 0 ? 256 : used);
    v->Palette = h + at;
    at += paletteBytes;
  }
  v->Stride = bits == 8 ? (static_cast<uint32_t>(w) + 3) & ~3u : DibStride(w);
  v->Rows = h + at;
  v->Width = w;
  v->Height = ht;
  v->BitCount = bits;
  return at + static_cast<uint64_t>(v->Stride) * static_cast<uint32_t>(ht) <= extent;
}

}  // namespace

DibImage* DibCreate(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kBmpMaxSide || height > kBmpMaxSide) return nullptr;
  size_t bytes = static_cast<size_t>((width + 3) & ~3) * static_cast<size_t>((height + 3) & ~3) * 3 +
                 sizeof(DibInfoHeader);
  auto* d = static_cast<DibImage*>(std::calloc(1, bytes));
  if (!d) return nullptr;
  d->Info.Size = sizeof(DibInfoHeader);
  d->Info.Width = width;
  d->Info.Height = height;
  d->Info.Planes = 1;
  d->Info.BitCount = 24;
  d->Info.XPelsPerMeter = kPelsPerMeter;
  d->Info.YPelsPerMeter = kPelsPerMeter;
  std::memset(d->Pixels, kDibGrey, static_cast<size_t>(DibStride(width)) * static_cast<size_t>(height));
  return d;
}

DibImage* DibPoolNew(int32_t width, int32_t height) {
  for (DibImage*& slot : DibPool) {
    if (slot) continue;
    slot = DibCreate(width, height);
    return slot;
  }
  return nullptr;
}

void DibPoolClear() {
  for (DibImage*& slot : DibPool) slot = nullptr;
}

void DibPoolFree() {
  for (DibImage*& slot : DibPool) {
    std::free(slot);
    slot = nullptr;
  }
}

int BmpLoadImage(const uint8_t* data, size_t readBytes, uint32_t fileSize, DibImage* target, BmpInfo* info) {
  if (info) *info = BmpInfo{};
  if (!data || fileSize < kFileHeaderBytes || readBytes > fileSize) return 0;
  BmpView v{};
  // The rows must lie within the file; with a target they must be among the bytes read as well.
  uint64_t extent = (target ? readBytes : fileSize) - kFileHeaderBytes;
  if (!BmpCheck(data, readBytes, extent, &v)) return 0;
  if (target) {
    if (v.BitCount == 8)
      DibBlitKeyed(v, target, 0, 0);
    else
      DibBlit(v, target, 0, 0);
  } else if (info) {
    *info = BmpInfo{v.Width, v.Height, v.BitCount, static_cast<int32_t>(fileSize)};
  }
  return 1;
}

int WinLoadBmp(DibImage* target, const char* name, BmpInfo* info) {
  if (info) *info = BmpInfo{};
  WinBmpBytesRead = 0;
  if (!name || !name[0]) return 0;
  FILE* f = std::fopen(name, "rb");
  if (!f) {
    char beside[sizeof HostPath + 64];
    if (TxtJoinDir(beside, sizeof beside, name, HostPath)) f = std::fopen(beside, "rb");
  }
  if (!f) return 0;
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (size < static_cast<long>(kFileHeaderBytes) || size > 0x7FFFFFFF) {
    std::fclose(f);
    return 0;
  }
  size_t want = target ? static_cast<size_t>(size) - kFileHeaderBytes : kBmpQueryBytes;
  auto* buf = static_cast<uint8_t*>(std::malloc(kFileHeaderBytes + want));
  int ok = 0;
  if (buf) {
    std::rewind(f);
    size_t head = std::fread(buf, 1, kFileHeaderBytes, f);
    size_t got = head == kFileHeaderBytes ? std::fread(buf + kFileHeaderBytes, 1, want, f) : 0;
    WinBmpBytesRead = static_cast<uint32_t>(got);
    ok = head == kFileHeaderBytes &&
         BmpLoadImage(buf, kFileHeaderBytes + got, static_cast<uint32_t>(size), target, info);
    std::free(buf);
  }
  std::fclose(f);
  return ok;
}
