// PDX banks: the entry table, the bank search and its order, the sample maps' merge rules, the
// keep-bank decision, and bank loads from an in-memory file system (which samples are converted,
// appended banks, hostile tables and sizes).
#include "fm/pdx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cfg.h"
#include "fm/pdx_conv.h"
#include "output/snd_ports.h"
#include "tests/native/pdx_fixture.h"

namespace pdxt {
namespace {

class PdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFiles.clear();
    savedSize_ = PdxFileSizeFn;
    savedRead_ = PdxReadFileFn;
    savedBackend_ = SndBackend;
    SndBackend = SndBackendPorts{};
    PdxFileSizeFn = FakeSize;
    PdxReadFileFn = FakeRead;
    DataFolder[0] = 0;
    PCMtype = 2;
    PcmBaseRate = 15625;
    PcmGain = 25;
    PcmConvLevel = 25;
    PcmConvMode = 3;
    PcmConvLength = 2048;
    PCM8PPvol = 0;
    PdxMulCnv = 0;
    PdxConvWord = 0;
    SongFlags = 0;
    gRequests.clear();
    scans_ = 0;
  }
  void TearDown() override {
    PdxRelease();
    PdxMap = nullptr;
    PdxFileSizeFn = savedSize_;
    PdxReadFileFn = savedRead_;
    SndBackend = savedBackend_;
    gFiles.clear();
  }
  struct Request {
    int32_t index, type;
  };
  static inline std::vector<Request> gRequests;
  static inline int scans_;
  static inline bool sawCallback_;
  // The song's pre-scan: tells the callback every request.
  static void Scan(PdxSampleTypeFnT cb) {
    scans_++;
    sawCallback_ = cb != nullptr;
    if (cb)
      for (auto& r : gRequests) cb(r.index, r.type, 8);
  }
  void Load(const char* name, const Bytes& song = {}, int64_t appendedStart = -1) {
    PdxLoad(name, "songs/SONG.MDX", song.data(), static_cast<uint32_t>(song.size()), appendedStart,
            "bin/korvel.exe", Scan);
  }
  int64_t (*savedSize_)(const char*) = nullptr;
  int (*savedRead_)(const char*, uint8_t**, uint32_t*, bool*) = nullptr;
  SndBackendPorts savedBackend_{};
};

TEST_F(PdxTest, FindAddsTheExtensionAndSearchesTheFoldersInOrder) {
  std::snprintf(DataFolder, kPathTextSize, "data");
  const struct {
    const char* name;
    std::vector<std::string> files;
    const char* found;  // null: not found
  } cases[] = {
      {"DRUMS", {"DRUMS.PDX"}, "DRUMS.PDX"},
      {"A.B", {"A.B", "A.B.PDX"}, "A.B"},
      {"DRUMS.PDX", {"DRUMS.PDX"}, "DRUMS.PDX"},
      {"SET.LONGER", {"SET.LONGER.PDX"}, "SET.LONGER.PDX"},
      {"DRUMS", {"data\\DRUMS.PDX", "DRUMS.PDX", "songs/DRUMS.PDX", "bin/DRUMS.PDX"}, "data\\DRUMS.PDX"},
      {"DRUMS", {"DRUMS.PDX", "songs/DRUMS.PDX", "bin/DRUMS.PDX"}, "DRUMS.PDX"},
      {"DRUMS", {"songs/DRUMS.PDX", "bin/DRUMS.PDX"}, "songs/DRUMS.PDX"},
      {"DRUMS", {"bin/DRUMS.PDX"}, "bin/DRUMS.PDX"},
      {"DRUMS", {"elsewhere/DRUMS.PDX"}, nullptr},
      {"", {".PDX"}, nullptr},
  };
  for (auto& c : cases) {
    gFiles.clear();
    for (auto& f : c.files) gFiles[f] = Bytes(7, 0);
    PdxFindResult r;
    const int got = PdxFind(c.name, "songs/SONG.MDX", 100, -1, "bin/korvel.exe", &r);
    EXPECT_EQ(got, c.found ? 1 : 0) << c.name << " " << c.files[0];
    if (c.found && got) {
      EXPECT_STREQ(r.Path, c.found) << c.name;
      EXPECT_EQ(r.Size, 7u);
      EXPECT_EQ(r.Appended, 0);
    }
  }
}

TEST_F(PdxTest, FindRecognisesTheSongItselfAndBoundsItsJoins) {
  const struct {
    const char* name;
    int64_t start;
    int found;
    uint32_t size;
  } cases[] = {
      {"songs/song.mdx", 300, 1, 1000 - 300 + 768},  // the song's own path, any letter case
      {"SONG.MDX", 300, 1, 1000 - 300 + 768},        // in the song's folder
      {"SONG.MDX", 1000, 0, 0},                      // no data after the voices: no bank
      {"SONG.MDX", 1200, 0, 0},
      {"SONG.MDX", -1, 0, 0},                        // a song without voices carries no bank
  };
  for (auto& c : cases) {
    PdxFindResult r;
    EXPECT_EQ(PdxFind(c.name, "songs/SONG.MDX", 1000, c.start, "bin/korvel.exe", &r), c.found) << c.name << c.start;
    if (c.found) {
      EXPECT_EQ(r.Appended, 1);
      EXPECT_EQ(r.Size, c.size);
    }
  }
  // A name that fits alone but not joined with a folder is not found there.
  const std::string longName(1019, 'N');
  for (const char* dir : {"data\\", "songs/", "bin/"}) gFiles[dir + longName + ".PDX"] = Bytes(8, 0);
  std::snprintf(DataFolder, kPathTextSize, "data");
  PdxFindResult r;
  EXPECT_EQ(PdxFind(longName.c_str(), "songs/SONG.MDX", 100, -1, "bin/korvel.exe", &r), 0);
  const std::string tooLong(1030, 'N');
  EXPECT_EQ(PdxFind(tooLong.c_str(), "songs/SONG.MDX", 100, -1, "bin/korvel.exe", &r), 0);
}

TEST_F(PdxTest, EntryTableCounts) {
  Bytes big = BuildBank({{1, 2}}, 97);
  {
    // Entry 96 (bank 1, note 0) holds a second sample.
    const uint32_t at = static_cast<uint32_t>(big.size());
    big.insert(big.end(), {9, 9, 9});
    PutBe32(big, 96 * 8, at);
    PutBe32(big, 96 * 8 + 4, 3);
  }
  Bytes inside(24, 0);  // entry 1 points into the table: the table is one entry
  PutBe32(inside, 8, 8);
  PutBe32(inside, 12, 4);
  Bytes beyond(16, 0);  // one entry pointing past the end of the file
  PutBe32(beyond, 0, 0x1000);
  PutBe32(beyond, 4, 4);
  const struct {
    const char* name;
    Bytes image;
    int entries, used, banks;
  } cases[] = {
      {"97 entries", big, 97, 2, 2},
      {"one entry", BuildBank({{5, 5}}), 1, 1, 1},
      {"empty file", {}, 0, 0, 0},
      {"shorter than an entry", {0, 0, 0, 8, 0}, 0, 0, 0},
      {"offset beyond the file", beyond, 2, 1, 1},
      {"only empty entries", Bytes(24, 0), 3, 0, 1},
      {"offset inside the table", inside, 1, 0, 1},
  };
  for (auto& c : cases) {
    const PdxBank b = PdxParse(c.image.data(), static_cast<uint32_t>(c.image.size()));
    EXPECT_EQ(b.Entries, c.entries) << c.name;
    EXPECT_EQ(b.Used, c.used) << c.name;
    EXPECT_EQ(b.Banks, c.banks) << c.name;
  }
  const PdxBank b = PdxParse(big.data(), static_cast<uint32_t>(big.size()));
  const uint8_t* d;
  uint32_t n;
  ASSERT_EQ(PdxSampleData(b, 1 * kPdxBankNotes + 0, &d, &n), 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(d[0], 9);
  EXPECT_EQ(PdxSampleData(b, 97, &d, &n), 0);
  const PdxBank far = PdxParse(beyond.data(), static_cast<uint32_t>(beyond.size()));
  EXPECT_EQ(PdxSampleData(far, 0, &d, &n), 0) << "a sample past the image is skipped";

  // Trailing entries that hold nothing and are not played are dropped when the table does not end
  // at the first sample; a played one stays.
  Bytes gap = BuildBank({{1}, {}, {}, {}}, 4);
  gap.insert(gap.begin() + 32, 4, 0);  // half an entry between the table and the first sample
  PutBe32(gap, 0, 36);
  PdxBank t = PdxParse(gap.data(), static_cast<uint32_t>(gap.size()));
  ASSERT_EQ(t.Entries, 4);
  static PdxSampleMap map;
  PdxMapClear(&map);
  map.Type[2] = 3;
  PdxTrimUnused(&t, &map);
  EXPECT_EQ(t.Entries, 3);
  PdxMapClear(&map);
  PdxTrimUnused(&t, &map);
  EXPECT_EQ(t.Entries, 1);
}

TEST_F(PdxTest, SampleTypeCallbackMerges) {
  static PdxSampleMap map;
  const struct {
    const char* name;
    std::vector<int> types;  // requests of one sample, in order
    int type, cls;
  } cases[] = {
      {"ADPCM rates keep the largest", {3, 1, 5, 2}, 5, 2},
      {"a PCM8 type over ADPCM", {4, 12}, 12, 12},
      {"a smaller PCM8 type of the same kind is kept", {12, 10}, 12, 12},
      {"a larger one of the same kind replaces", {10, 12}, 12, 10},
      {"another kind replaces even when smaller", {20, 12}, 12, 20},
      {"stereo differs from mono", {9, 25}, 25, 9},
      {"type 8 never enters the class map", {8}, 8, 8},
      {"another kind replaces a PCM8 type, whose class stays", {12, 3}, 3, 12},
  };
  for (auto& c : cases) {
    PdxMapClear(&map);
    PdxMap = &map;
    for (int t : c.types) PdxSampleTypeCb(7, t, 8);
    EXPECT_EQ(map.Type[7], c.type) << c.name;
    EXPECT_EQ(map.Class[7], c.cls) << c.name;
  }
  PdxMapClear(&map);
  map.Type[5] = 0x85;  // a mark of a converted entry takes the next type as it is
  PdxSampleTypeCb(5, 2, 8);
  EXPECT_EQ(map.Type[5], 2);
  // Indexes outside the maps and unknown types change nothing.
  PdxMapClear(&map);
  PdxLargestIndex = 0;
  for (int i : {-1, kPdxMapEntries, kPdxMapEntries + 5, 0x7FFFFFFF}) PdxSampleTypeCb(i, 3, 8);
  PdxSampleTypeCb(9, 0, 8);
  PdxSampleTypeCb(9, kPdxTypes, 8);
  EXPECT_EQ(PdxLargestIndex, 0);
  EXPECT_EQ(map.Type[9], 0);
  PdxMap = nullptr;
  PdxSampleTypeCb(3, 3, 8);  // without maps: nothing
}

TEST_F(PdxTest, KeepBankDecision) {
  static PdxSampleMap a, b;
  const struct {
    const char* name;
    int oldType, newType, pcmType, mulCnv, keep;
  } cases[] = {
      {"same type", 3, 3, 0, 0, 1},
      {"another ADPCM rate", 3, 5, 0, 0, 1},
      {"same PCM8 kind, another rate", 10, 12, 2, 0, 1},
      {"ADPCM to PCM8", 3, 12, 2, 0, 0},
      {"across the divide with PdxMulCnv 0", 8, 9, 0, 0, 0},
      {"across the divide with PdxMulCnv 1", 8, 9, 0, 1, 1},
      {"a newly played sample", 0, 3, 0, 0, 0},
      {"mono to stereo", 12, 28, 2, 0, 0},
  };
  for (auto& c : cases) {
    PdxMapClear(&a);
    PdxMapClear(&b);
    a.Type[100] = static_cast<uint8_t>(c.oldType);
    b.Type[100] = static_cast<uint8_t>(c.newType);
    EXPECT_EQ(PdxKeepBank(a, b, c.pcmType, c.mulCnv), c.keep) << c.name;
  }
}

TEST_F(PdxTest, LoadConvertsExactlyThePlayedSamples) {
  gFiles["songs/DRUMS.PDX"] = BuildBank({Bytes(40, 0x80), Bytes(40, 0x77), Bytes(50, 0x80), {}, Bytes(10, 1)}, 100);
  gRequests = {{1, 5}, {2, 3}, {3, 5}, {4, 16}, {200, 5}};  // 3 holds nothing, 16 has no rate
  Load("DRUMS");
  EXPECT_EQ(scans_, 1);
  EXPECT_TRUE(sawCallback_);
  ASSERT_NE(PdxLoaded.Image, nullptr);
  ASSERT_NE(PdxLoaded.Samples, nullptr);
  EXPECT_EQ(PdxLoaded.SampleCount, 2 * kPdxBankNotes);
  for (int i = 0; i < PdxLoaded.SampleCount; i++) {
    const bool converted = i == 1 || i == 2;
    EXPECT_EQ(PdxLoaded.Samples[i].Image != nullptr, converted) << i;
  }
  // ADPCM: two samples per byte, the sample and 28 bytes of silence at equal rates.
  const PcmSampleImage& s = PdxLoaded.Samples[2];
  EXPECT_EQ(s.Size, 44u + (50 + 28) * 4);
  EXPECT_EQ(WavGet32(s.Image + 40), (50u + 28) * 4);
  EXPECT_EQ(PdxBankHasSample(0, 2), 1);
  EXPECT_EQ(PdxBankHasSample(0, 3), 0);
  EXPECT_EQ(PdxBankHasSample(0, 96), 0);
  EXPECT_EQ(PdxBankHasSample(-1, 0), 0);

  // The same bank played the same way is kept; a new form of a sample converts it again.
  const uint8_t* before = PdxLoaded.Samples[2].Image;
  Load("DRUMS");
  EXPECT_EQ(PdxLoaded.Samples[2].Image, before);
  gRequests.push_back({0, 12});
  Load("DRUMS");
  ASSERT_NE(PdxLoaded.Samples, nullptr);
  EXPECT_NE(PdxLoaded.Samples[0].Image, nullptr);
}

TEST_F(PdxTest, LoadWithoutABank) {
  const struct {
    const char* name;
    const char* pdx;
  } cases[] = {{"no name", ""}, {"missing file", "NONE"}, {"empty file", "EMPTY"}};
  gFiles["EMPTY.PDX"] = {};
  for (auto& c : cases) {
    scans_ = 0;
    gRequests = {{0, 3}};
    Load(c.pdx);
    EXPECT_EQ(scans_, 1) << c.name << ": the song is still scanned";
    EXPECT_EQ(PdxLoaded.Image, nullptr) << c.name;
    EXPECT_EQ(PdxBankHasSample(0, 0), 0) << c.name;
  }
}

TEST_F(PdxTest, AppendedBankPlaysItsSampleOnEveryNote) {
  Bytes song(200, 0x11);
  for (int i = 120; i < 200; i++) song[i] = 0x80;  // the bank's data from 120 on
  gRequests = {{5, 4}, {7, 4}};
  PdxLoad("songs/SONG.MDX", "songs/SONG.MDX", song.data(), 200, 120, "bin/korvel.exe", Scan);
  ASSERT_NE(PdxLoaded.Samples, nullptr);
  EXPECT_EQ(PdxLoaded.Appended, 1);
  EXPECT_EQ(PdxLoaded.Length, 768u + 80);
  ASSERT_NE(PdxLoaded.Samples[0].Image, nullptr);
  for (int n = 0; n < kPdxBankNotes; n++) EXPECT_EQ(PdxLoaded.Samples[n].Image, PdxLoaded.Samples[0].Image) << n;
  EXPECT_EQ(PdxLoaded.Samples[0].Size, 44u + (80 + 28) * 4);
  // Data that ends before it starts gives no bank.
  PdxLoad("songs/SONG.MDX", "songs/SONG.MDX", song.data(), 200, 200, "bin/korvel.exe", Scan);
  EXPECT_EQ(PdxLoaded.Image, nullptr);
}

TEST_F(PdxTest, HostileBanksLoadWithinTheirImages) {
  // A long bank at a high image rate: the buffer size needs more than 32 bits on the way.
  PcmBaseRate = 48000;
  Bytes longBank = BuildBank({Bytes(100000, 0x80)});
  gFiles["LONG.PDX"] = longBank;
  gRequests = {{0, 5}};
  Load("LONG");
  ASSERT_NE(PdxLoaded.Samples, nullptr);
  ASSERT_NE(PdxLoaded.Samples[0].Image, nullptr);
  EXPECT_GT(PdxLoaded.Samples[0].Size, 100000u * 4 * 3);
  EXPECT_LE(PdxLoaded.Samples[0].Image + PdxLoaded.Samples[0].Size, PdxLoaded.Buffer + PdxLoaded.BufferSize);
  PcmBaseRate = 15625;

  // Lengths past the end, an offset past the end, a table that claims the whole file.
  Bytes bad(64, 0x80);
  PutBe32(bad, 0, 16);
  PutBe32(bad, 4, 0x7FFFFFF0);  // clamped to the image
  PutBe32(bad, 8, 0xFFFFFF);    // past the end
  PutBe32(bad, 12, 100);
  gFiles["BAD.PDX"] = bad;
  gRequests = {{0, 5}, {1, 5}, {0, 12}, {1, 25}};
  Load("BAD");
  ASSERT_NE(PdxLoaded.Samples, nullptr);
  EXPECT_NE(PdxLoaded.Samples[0].Image, nullptr);
  EXPECT_EQ(PdxLoaded.Samples[1].Image, nullptr);
  // Every type, rate 0 types included, on a tiny sample.
  gFiles["ALL.PDX"] = BuildBank({Bytes(3, 0x90)}, 1);
  for (int type = 1; type < kPdxTypes; type++) {
    gRequests = {{0, type}};
    PdxRelease();  // each type converts afresh
    Load("ALL");
    ASSERT_NE(PdxLoaded.Samples, nullptr) << type;
    const bool none = PdxTypeOf(type).Rate == 0 && PdxTypeOf(type).Kind != kPdxKindAdpcm;
    if (none) {
      EXPECT_EQ(PdxLoaded.Samples[0].Image, nullptr) << type;
    }
  }
}

TEST_F(PdxTest, Pcm8ReloadDecision) {
  const struct {
    bool loaded;
    int song, mode, exmode, y19, want;
  } cases[] = {
      {false, 0, 0, 0, 0, 1}, {true, 1, 1, 0, 0, 0}, {true, 0, 0, 0, 0, 0}, {true, 1, 0, 0, 0, 1},
      {true, 0, 1, 0, 0, 1},  {true, 0, 1, 1, 0, 0}, {true, 1, 0, 0, 1, 0},
  };
  for (auto& c : cases) {
    PCMExmode = c.exmode;
    Y19 = c.y19;
    EXPECT_EQ(PdxPcm8ReloadWanted(c.loaded, c.song, c.mode), c.want)
        << c.loaded << c.song << c.mode << c.exmode << c.y19;
  }
  PCMExmode = 0;
  Y19 = 0;
}

}  // namespace
}  // namespace pdxt
