// The bitmap pool and the BMP loader: the pool's eight slots, where a picture lands in its
// target, the transparent colour of 8-bit pictures, the file search and the bytes a size query
// reads, and hostile picture files that must be refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/host.h"
#include "ui/dib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v low byte first, the byte order of BMP header fields. The buffer must already reach at +
// 4, since nothing here grows it.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> 8 * i);
}

// A BMP file: 24-bit pixels from colour(x, y) (y counted from the bottom), or 8-bit indexes with
// a palette of entries (blue, green, red).
struct Bmp {
  // Only 8 selects the indexed layout; any other value is laid out as three bytes per pixel.
  int32_t w, h, bits = 24;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  Bytes Make(uint32_t (*pixel)(int32_t x, int32_t y)) const {
    // Rows are padded to a multiple of four bytes: 2 pixels of 24 bits take 6 bytes and become 8,
    // and 3 indexes become 4.
    uint32_t stride = bits == 8 ? (w + 3) & ~3 : (w * 3 + 3) & ~3;
    size_t pal = bits == 8 ? 4 * palette.size() : 0;
    // The vector starts zeroed, so the padding and the header fields not set below, the
    // compression at offset 30 among them, stay 0.
    Bytes b(14 + 40 + pal + stride * h);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, static_cast<uint32_t>(14 + 40 + pal));
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(w));
    Put32(b, 22, static_cast<uint32_t>(h));
    b[26] = 1;
    b[28] = static_cast<uint8_t>(bits);
    Put32(b, 46, bits == 8 ? static_cast<uint32_t>(palette.size()) : 0);
    // Written low byte first, an entry 0x00RRGGBB lands as blue, green, red, 0. The first entry
    // follows the 54 bytes of headers.
    for (size_t i = 0; i < palette.size() && bits == 8; i++) Put32(b, 54 + 4 * i, palette[i]);
    uint8_t* rows = b.data() + 54 + pal;
    // With a positive height the first row stored is the bottom one, so y = 0 goes first without
    // any flip.
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        uint32_t v = pixel(x, y);
        if (bits == 8) {
          rows[y * stride + x] = static_cast<uint8_t>(v);
        } else {
          rows[y * stride + 3 * x] = static_cast<uint8_t>(v);
          rows[y * stride + 3 * x + 1] = static_cast<uint8_t>(v >> 8);
          rows[y * stride + 3 * x + 2] = static_cast<uint8_t>(v >> 16);
        }
      }
    return b;
  }
};

// Red follows x and green follows y, so a shifted, mirrored or flipped picture fails the
// comparison. Both wrap at 256: (299, 149) gives red 309 & 0xFF = 53 and green 169. The fixed blue
// 0x40 keeps every pixel different from kGrey.
uint32_t Gradient(int32_t x, int32_t y) { return ((10u + x) & 0xFF) << 16 | ((20u + y) & 0xFF) << 8 | 0x40; }

// Joins the stored blue, green and red into 0x00RRGGBB, the form of Gradient and of the palette
// entries, so that results compare directly.
uint32_t At(DibImage* d, int32_t x, int32_t y) {
  const uint8_t* p = DibPixel(d, x, y);
  return p[0] | p[1] << 8 | p[2] << 16;
}

// The fill of a new pool image. A pixel that still has it was not drawn.
constexpr uint32_t kGrey = 0x333333;

// The pool is shared by the whole process, so it is emptied on both sides of a test: slots left
// taken would make a later DibPoolNew run out.
struct PoolTest : ::testing::Test {
  void SetUp() override { DibPoolFree(); }
  void TearDown() override { DibPoolFree(); }
  // Takes a new slot for each call and leaves it taken; the image goes away with DibPoolFree. The
  // load is checked in here, so callers only look at pixels.
  DibImage* Draw(const Bytes& file, int32_t w, int32_t h) {
    DibImage* d = DibPoolNew(w, h);
    EXPECT_EQ(BmpLoadImage(file.data(), file.size(), static_cast<uint32_t>(file.size()), d, nullptr), 1);
    return d;
  }
};

TEST_F(PoolTest, EightSlotsThenNone) {
  for (int i = 0; i < kDibPoolSlots; i++) ASSERT_NE(DibPoolNew(4 + i, 3), nullptr) << i;
  EXPECT_EQ(DibPoolNew(4, 3), nullptr);
  DibPoolFree();
  DibImage* d = DibPoolNew(5, 3);
  ASSERT_NE(d, nullptr) << "a freed pool has its slots again";
  EXPECT_EQ(d->Info.Size, 40u);
  EXPECT_EQ(d->Info.BitCount, 24);
  EXPECT_EQ(d->Info.Planes, 1);
  EXPECT_EQ(d->Info.XPelsPerMeter, 2834);
  // The slot was used before the pool was freed, and it must still come back entirely grey.
  for (int32_t y = 0; y < 3; y++)
    for (int32_t x = 0; x < 5; x++) EXPECT_EQ(At(d, x, y), kGrey);
  // Just one slot is taken at this point, so these two nulls come from the sizes and not from a
  // full pool.
  EXPECT_EQ(DibPoolNew(0, 3), nullptr);
  EXPECT_EQ(DibPoolNew(kBmpMaxSide + 1, 1), nullptr);
}

TEST_F(PoolTest, SmallPictureSitsBottomLeftAndLargeIsCut) {
  DibImage* small = Draw(Bmp{2, 3}.Make(Gradient), 5, 4);
  for (int32_t y = 0; y < 4; y++)
    for (int32_t x = 0; x < 5; x++)
      EXPECT_EQ(At(small, x, y), x < 2 && y < 3 ? Gradient(x, y) : kGrey) << x << "," << y;
  // 7 x 6 into 3 x 2: the bottom rows and the left columns are kept
  DibImage* large = Draw(Bmp{7, 6}.Make(Gradient), 3, 2);
  for (int32_t y = 0; y < 2; y++)
    for (int32_t x = 0; x < 3; x++) EXPECT_EQ(At(large, x, y), Gradient(x, y)) << x << "," << y;
}

TEST_F(PoolTest, BlackIsTransparentOnlyIn8BitPictures) {
  Bmp indexed{3, 1, 8, {0x000000, 0x102030, 0xFFFFFF}};
  // The pixel value is the column number, so columns 0, 1 and 2 show palette entries 0, 1 and 2.
  DibImage* d = Draw(indexed.Make([](int32_t x, int32_t) { return static_cast<uint32_t>(x); }), 3, 1);
  EXPECT_EQ(At(d, 0, 0), kGrey) << "a black palette entry lets the target show";
  EXPECT_EQ(At(d, 1, 0), 0x102030u);
  EXPECT_EQ(At(d, 2, 0), 0xFFFFFFu);
  DibImage* rgb = Draw(Bmp{2, 1}.Make([](int32_t x, int32_t) { return x ? 0x000000u : 0x445566u; }), 2, 1);
  EXPECT_EQ(At(rgb, 0, 0), 0x445566u);
  EXPECT_EQ(At(rgb, 1, 0), 0u) << "24-bit black is drawn";
}

struct BmpFiles : PoolTest {
  // A folder of this process's own: the native and the wine runs may run at once.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korvel_dib_" + std::to_string(std::random_device{}()));
  void SetUp() override {
    PoolTest::SetUp();
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    // HostPath is global, and the next test must not search the folder just removed.
    HostPath[0] = 0;
    PoolTest::TearDown();
  }
  // Replaces a file of the same name, so one name can serve a whole loop of cases. Returns the
  // full path.
  std::string Write(const std::string& name, const Bytes& b) {
    std::string p = (dir / name).string();
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return p;
  }
};

TEST_F(BmpFiles, FoundBesideTheHostProgramAndSizedFromItsHeader) {
  Bytes file = Bmp{300, 150}.Make(Gradient);
  Write("KV_SIDE.BMP", file);
  BmpInfo info;
  EXPECT_EQ(WinLoadBmp(nullptr, "KV_SIDE.BMP", &info), 0) << "not in the current folder, no host path";
  EXPECT_EQ(info.Width, 0);
  // No korvel.exe is created: the path only has to name the folder in which the picture lies.
  std::snprintf(HostPath, sizeof HostPath, "%s/korvel.exe", dir.string().c_str());
  ASSERT_EQ(WinLoadBmp(nullptr, "KV_SIDE.BMP", &info), 1);
  EXPECT_EQ(info.Width, 300);
  EXPECT_EQ(info.Height, 150);
  EXPECT_EQ(info.BitCount, 24);
  EXPECT_EQ(info.FileSize, static_cast<int32_t>(file.size()));
  EXPECT_EQ(WinBmpBytesRead, kBmpQueryBytes) << "a size query reads the info header's share only";
  DibImage* d = DibPoolNew(300, 150);
  ASSERT_EQ(WinLoadBmp(d, "KV_SIDE.BMP", nullptr), 1);
  // The count is for this call alone and leaves out the 14-byte file header: 54 + 900 x 150 =
  // 135054 bytes in the file, 135040 counted.
  EXPECT_EQ(WinBmpBytesRead, file.size() - 14);
  EXPECT_EQ(At(d, 299, 149), Gradient(299, 149));
}

TEST_F(BmpFiles, HostileHeadersAreRefused) {
  const Bytes good = Bmp{4, 4}.Make(Gradient);
  // Each pixel is index 1, white. Index 0 is black and would leave the target grey, so a wrongly
  // drawn row could not be told from a refused one.
  const Bytes good8 = Bmp{4, 4, 8, {0, 0xFFFFFF}}.Make([](int32_t, int32_t) { return 1u; });
  // Each case spoils one thing in a good file. The huge width shows why sizes need care:
  // 0x40000000 x 3 bytes x 4 rows is 0x300000000, whose low 32 bits are 0.
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"truncated rows", Bytes(good.begin(), good.end() - 5)},
      {"truncated header", Bytes(good.begin(), good.begin() + 30)},
      {"no magic", [&] { Bytes b = good; b[0] = 'X'; return b; }()},
      {"short info header", [&] { Bytes b = good; Put32(b, 14, 12); return b; }()},
      {"huge width", [&] { Bytes b = good; Put32(b, 18, 0x40000000); return b; }()},
      {"huge height", [&] { Bytes b = good; Put32(b, 22, 100000); return b; }()},
      {"negative height", [&] { Bytes b = good; Put32(b, 22, static_cast<uint32_t>(-4)); return b; }()},
      {"zero width", [&] { Bytes b = good; Put32(b, 18, 0); return b; }()},
      {"32-bit", [&] { Bytes b = good; b[28] = 32; return b; }()},
      {"compressed", [&] { Bytes b = good8; Put32(b, 30, 1); return b; }()},
      {"palette past the end", [&] { Bytes b = good8; Put32(b, 46, 0x10000000); return b; }()},
      {"8-bit rows cut", Bytes(good8.begin(), good8.end() - 1)},
  };
  for (const Case& c : cases) {
    Bytes copy = c.file;  // exactly the bytes of the file: ASan sees any read past them
    DibImage* d = DibPoolNew(4, 4);
    EXPECT_EQ(BmpLoadImage(copy.data(), copy.size(), static_cast<uint32_t>(copy.size()), d, nullptr), 0) << c.what;
    // A refusal must come before the first pixel is drawn; a picture with only its last row cut
    // may not leave its other rows behind.
    for (int32_t y = 0; y < 4; y++)
      for (int32_t x = 0; x < 4; x++) ASSERT_EQ(At(d, x, y), kGrey) << c.what;
    std::string path = Write("hostile.bmp", copy);
    // Starts at ones, so that a Width of 0 below proves that the failed query cleared it.
    BmpInfo info{1, 1, 1, 1};
    EXPECT_EQ(WinLoadBmp(nullptr, path.c_str(), &info), 0) << c.what << ": the size query refuses it too";
    EXPECT_EQ(info.Width, 0) << c.what;
    EXPECT_EQ(WinLoadBmp(d, path.c_str(), nullptr), 0) << c.what;
    // There are twelve cases and eight slots, so each case has to give its image back.
    DibPoolFree();
  }
  // The good files themselves load.
  EXPECT_EQ(Draw(good, 4, 4) != nullptr, true);
  // Draw expects the load to succeed, which shows that the refusals above come from the altered
  // bytes.
  EXPECT_EQ(Draw(good8, 4, 4) != nullptr, true);
}

}  // namespace
