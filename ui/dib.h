// The bitmap pool: 24-bit bottom-up device-independent images that the windows paint from (the
// main window's frame with the chip picture, the status window's background), a fixed pool of
// eight of them, and the BMP loader that finds a picture in the current folder or beside the host
// program and reports its size or draws it in. Platform-free: the headers are declared here.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kDibPoolSlots = 8;
constexpr uint8_t kDibGrey = 0x33;       // every pixel of a new image
constexpr int32_t kBmpMaxSide = 8192;    // larger pictures are refused: the image size stays in 32 bits
constexpr uint32_t kBmpQueryBytes = 1024;  // read after the file header for a size query

// The 40-byte info header of the format, little-endian as stored.
struct DibInfoHeader {
  uint32_t Size;  // 40
  int32_t Width;
  int32_t Height;  // positive: rows bottom-up
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t Compression;  // 0: plain rows
  uint32_t SizeImage;
  int32_t XPelsPerMeter;
  int32_t YPelsPerMeter;
  uint32_t ClrUsed;
  uint32_t ClrImportant;
};
static_assert(sizeof(DibInfoHeader) == 40);

// One heap block: the info header, then the pixels (blue, green, red), rows of Stride bytes.
struct DibImage {
  DibInfoHeader Info;
  uint8_t Pixels[1];
};

struct BmpInfo {
  int32_t Width, Height, BitCount, FileSize;
};

extern DibImage* DibPool[kDibPoolSlots];
// Bytes the last WinLoadBmp read after the file header.
extern uint32_t WinBmpBytesRead;

inline uint32_t DibStride(int32_t width) { return (static_cast<uint32_t>(width) * 3 + 3) & ~3u; }
inline uint8_t* DibPixel(DibImage* d, int32_t x, int32_t y) {
  return d->Pixels + static_cast<size_t>(y) * DibStride(d->Info.Width) + static_cast<size_t>(x) * 3;
}

DibImage* DibCreate(int32_t width, int32_t height);
DibImage* DibPoolNew(int32_t width, int32_t height);
void DibPoolClear();
void DibPoolFree();

// A picture file's image: data holds the file from its start (readBytes of them, the file header
// included), fileSize the whole file's length. Checks the headers ("BM", an info header of 40
// bytes or more, width and height 1..kBmpMaxSide, 8 or 24 bits, no compression, palette and rows
// within the file) and then draws the picture into target (when given) or fills info. 1 done,
// 0 refused.
int BmpLoadImage(const uint8_t* data, size_t readBytes, uint32_t fileSize, DibImage* target, BmpInfo* info);
// Finds the file (the name as given, then beside the host program), reads it (the whole file with
// a target, else kBmpQueryBytes after the file header) and loads it as BmpLoadImage does.
int WinLoadBmp(DibImage* target, const char* name, BmpInfo* info);
