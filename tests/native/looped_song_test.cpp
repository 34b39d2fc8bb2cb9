// Looped-song writer on fixture images: GYM headers by loop state, CYM to a MYM beside the song
// (also in a dotted folder), a MYM written twice, S98 with and without a tag and with a data
// offset below 64, no loop, read-only targets, a write that fails halfway, and hostile images.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/song_save.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "fm/cym.h"
#include "fm/logframe.h"
#include "fm/looped_song.h"
#include "fm/opm_route.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}
void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t MymLoop(const Bytes& b) { return static_cast<uint32_t>(b[9] << 24 | b[11] << 16 | b[13] << 8 | b[15]); }

// Builds from an exact-size copy, so that AddressSanitizer sees any read past the image.
Bytes Build(const Bytes& image, LoopedSongSource s, bool stop = false) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size() + 1]);
  if (!image.empty()) std::memcpy(copy.get(), image.data(), image.size());
  s.Image = copy.get();
  s.Size = static_cast<uint32_t>(image.size());
  uint8_t* out = nullptr;
  const uint32_t n = LoopedSongBuild(s, stop, &out);
  Bytes b(out, out + n);
  std::free(out);
  return b;
}
LoopedSongSource Src(int32_t kind, uint32_t start, uint32_t end, uint32_t loop, uint32_t loopEnd) {
  return LoopedSongSource{kind, nullptr, 0, start, end, loop, loopEnd, 0, 0};
}

// Records 06 0A in a MYM/CYM record stream (after its header).
int LoopMarks(const Bytes& b, size_t from) {
  int n = 0;
  for (size_t p = from; p < b.size();) {
    if (b[p] == 0) { p++; continue; }
    if (p + 1 < b.size() && b[p] == 6 && b[p + 1] == 10) n++;
    p += 2;
  }
  return n;
}

const Bytes kGymData = {0x01, 0x28, 0xF0, 0x00, 0x03, 0x9F, 0x00, 0x02, 0x30, 0x71, 0x00, 0x00};

TEST(LoopedSongGym, HeaderlessGainsAGymxHeaderWithTheByteOffset) {
  const Bytes out = Build(kGymData, Src(kLoopedGym, 0, 12, 4, 12));
  ASSERT_EQ(out.size(), 428u + kGymData.size());
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "gymx");
  EXPECT_EQ(Le32(out, 420), 4u);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 420), Bytes(416, 0));
  EXPECT_EQ(Bytes(out.begin() + 428, out.end()), kGymData);
}

TEST(LoopedSongGym, HeaderByLoopState) {
  Bytes image(428, 0);
  std::memcpy(image.data(), "GYMX", 4);
  std::memcpy(image.data() + 4, "Song", 4);
  image[420] = 0x99;
  image.insert(image.end(), kGymData.begin(), kGymData.end());
  struct Case {
    int32_t state;
    uint32_t loop;
    const char* magic;
    uint32_t field;
  } cases[] = {
      {0, 428 + 7, "GYMX", 2},   // the frame index
      {1, 428 + 7, "gymx", 7},   // the byte offset from the data start
      {-1, 428 + 7, "GYMX", 0},  // no loop
      {1, kLoopedNoLoop, "gymx", 0},
      {0, kLoopedNoLoop, "GYMX", 0},
  };
  for (const Case& c : cases) {
    LoopedSongSource s = Src(kLoopedGym, 428, static_cast<uint32_t>(image.size()), c.loop,
                             static_cast<uint32_t>(image.size()));
    s.GymLoopState = c.state;
    s.GymLoopFrame = 2;
    const Bytes out = Build(image, s);
    ASSERT_EQ(out.size(), image.size()) << c.state;
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), c.magic) << c.state;
    EXPECT_EQ(Le32(out, 420), c.field) << c.state;
    EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 8), "Song");
    EXPECT_EQ(Bytes(out.begin() + 428, out.end()), kGymData);
  }
}

// CYM records: two ticks, a stale loop mark and a mode-0 record (both dropped), a final tick.
const Bytes kCym = {0x20, 0xC7, 0x00, 0x28, 0x4A, 0x06, 0x0A, 0x00, 0x06, 0x00, 0x08, 0x78, 0x00};

TEST(LoopedSongMym, CymGainsTheHeaderTheLoopOffsetAndOneMark) {
  const Bytes out = Build(kCym, Src(kLoopedCym, 0, 13, 3, 13));
  const Bytes want = {0x4D, 0x59, 0x4D, 0x30, 0x4D, 0x01, 0x4D, 0x01, 0x4D, 0x00, 0x4D, 0x00, 0x4D, 0x00, 0x4D, 19,
                      0x20, 0xC7, 0x00, 0x28, 0x4A, 0x00, 0x08, 0x78, 0x00, 0x06, 0x0A};
  EXPECT_EQ(out, want);
  // A loop past a dropped record keeps pointing at its record.
  const Bytes late = Build(kCym, Src(kLoopedCym, 0, 13, 10, 13));
  EXPECT_EQ(MymLoop(late), 16u + 6);
  EXPECT_EQ(late[MymLoop(late)], 0x08);
}

TEST(LoopedSongMym, MymWrittenTwiceKeepsOneMark) {
  const Bytes once = Build(kCym, Src(kLoopedCym, 0, 13, 3, 13));
  const uint32_t n = static_cast<uint32_t>(once.size());
  const Bytes twice = Build(once, Src(kLoopedMym, 0, n, MymLoop(once), n));
  EXPECT_EQ(twice, once);
  EXPECT_EQ(LoopMarks(twice, 16), 1);
  // A "MYMC" clock block is kept with the header.
  Bytes clock(once.begin(), once.begin() + 16);
  const Bytes mymc = {'M', 'Y', 'M', 'C', 0x4D, 0x3D, 0x4D, 0x09, 0x4D, 0x00, 0x4D, 0x00};
  clock.insert(clock.end(), mymc.begin(), mymc.end());
  clock.insert(clock.end(), kCym.begin(), kCym.end());
  const uint32_t m = static_cast<uint32_t>(clock.size());
  const Bytes out = Build(clock, Src(kLoopedMym, 0, m, 28, m));
  EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 28), mymc);
  EXPECT_EQ(MymLoop(out), 28u);
  EXPECT_EQ(LoopMarks(out, 28), 1);
}

TEST(LoopedSongMym, StopAtLoopEndsTheCopyAtTheMark) {
  const Bytes out = Build(kCym, Src(kLoopedCym, 0, 13, 0, 3), true);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), (Bytes{0x20, 0xC7, 0x00, 0x06, 0x0A}));
}

// S98: a header of `dataOffset` bytes (tag inside it when given), then syncs and writes.
Bytes S98(uint32_t dataOffset, const std::string& tag) {
  Bytes b(dataOffset, 0);
  std::memcpy(b.data(), "S983", 4);
  b[4] = 10;
  if (!tag.empty()) {
    b.resize(dataOffset + tag.size() + 1, 0);
    std::memcpy(b.data() + dataOffset, tag.c_str(), tag.size() + 1);
    b[16] = static_cast<uint8_t>(dataOffset);
    dataOffset += static_cast<uint32_t>(tag.size() + 1);
  }
  b[20] = static_cast<uint8_t>(dataOffset);
  const Bytes data = {0x00, 0x28, 0xF0, 0xFF, 0x01, 0x30, 0x71, 0xFE, 0x03, 0xF0, 0x00, 0x29, 0x01, 0xFF, 0xFF, 0xFD};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(LoopedSongS98, HeaderTagLoopAndEndMark) {
  struct Case {
    uint32_t dataOffset;
    std::string tag;
    uint32_t newData;
  } cases[] = {
      {64, "", 64},
      {64, "\x83\x65title", 72},
      {32, "", 64},            // a data offset below 64 widens the header
      {40, "\x82", 66},       // a lead byte before the terminator: the text ends there
  };
  for (const Case& c : cases) {
    const Bytes image = S98(c.dataOffset, c.tag);
    const uint32_t start = image[20], end = static_cast<uint32_t>(image.size());
    const Bytes out = Build(image, Src(kLoopedS98, start, end, start + 4, end));
    ASSERT_GE(out.size(), 64u) << c.dataOffset;
    EXPECT_EQ(Le32(out, 20), c.newData) << c.dataOffset;
    EXPECT_EQ(Le32(out, 24), c.newData + 4) << c.dataOffset;
    EXPECT_EQ(Le32(out, 16), c.tag.empty() ? 0u : 64u) << c.dataOffset;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(image.begin(), image.begin() + 16));
    if (!c.tag.empty()) EXPECT_EQ(out[c.newData - 1], 0);
    // 0xF0 and the old 0xFD dropped; at the end the mark goes over the second-to-last sync and the
    // output continues after it.
    const Bytes data(out.begin() + c.newData, out.end());
    EXPECT_EQ(data, (Bytes{0x00, 0x28, 0xF0, 0xFF, 0x01, 0x30, 0x71, 0xFE, 0x03, 0x00, 0x29, 0x01, 0xFD}))
        << c.dataOffset;
  }
}

TEST(LoopedSongS98, EndMarkAfterTheLoopEndAndWithFewSyncs) {
  const Bytes image = S98(64, "");
  const uint32_t end = static_cast<uint32_t>(image.size());
  // Past a loop end at the wait, the mark goes over the sync before the last one; the copy goes
  // on after it unless it stops at the loop.
  Bytes out = Build(image, Src(kLoopedS98, 64, end, kLoopedNoLoop, 64 + 7));
  EXPECT_EQ(Le32(out, 24), 0u);
  EXPECT_EQ(Bytes(out.begin() + 64, out.end()), (Bytes{0x00, 0x28, 0xF0, 0xFD, 0x00, 0x29, 0x01, 0xFF, 0xFF}));
  out = Build(image, Src(kLoopedS98, 64, end, kLoopedNoLoop, 64 + 7), true);
  EXPECT_EQ(Bytes(out.begin() + 64, out.end()), (Bytes{0x00, 0x28, 0xF0, 0xFD}));
  // One sync only: the mark is appended; a write cut short by the data end is not copied.
  out = Build(image, Src(kLoopedS98, 64, 64 + 5, 64, 64 + 5));
  EXPECT_EQ(Bytes(out.begin() + 64, out.end()), (Bytes{0x00, 0x28, 0xF0, 0xFF, 0xFD}));
}

TEST(LoopedSong, NoLoopWritesEveryLoopFieldZero) {
  EXPECT_EQ(Le32(Build(kGymData, Src(kLoopedGym, 0, 12, kLoopedNoLoop, 12)), 420), 0u);
  EXPECT_EQ(MymLoop(Build(kCym, Src(kLoopedCym, 0, 13, kLoopedNoLoop, 13))), 0u);
  const Bytes s98 = S98(64, "");
  EXPECT_EQ(Le32(Build(s98, Src(kLoopedS98, 64, static_cast<uint32_t>(s98.size()), kLoopedNoLoop, 80)), 24), 0u);
}

TEST(LoopedSong, HeadersCutShortAreRefused) {
  Bytes gymx(427, 0);
  std::memcpy(gymx.data(), "GYMX", 4);
  EXPECT_TRUE(Build(gymx, Src(kLoopedGym, 428, 427, 428, 427)).empty());
  Bytes mymc(27, 0x4D);
  std::memcpy(mymc.data() + 16, "MYMC", 4);
  EXPECT_TRUE(Build(mymc, Src(kLoopedMym, 0, 27, 0, 27)).empty());
  EXPECT_TRUE(Build(Bytes(15, 0x4D), Src(kLoopedMym, 0, 15, 0, 15)).empty());
}

TEST(LoopedSong, HostileImagesStayInBounds) {
  std::mt19937 rng(7);
  for (int32_t kind : {int32_t{kLoopedGym}, int32_t{kLoopedCym}, int32_t{kLoopedMym}, int32_t{kLoopedS98}})
    for (int i = 0; i < 400; i++) {
      Bytes image(rng() % 600);
      for (uint8_t& b : image) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
      if (i % 3 == 0 && image.size() >= 4) std::memcpy(image.data(), i % 2 ? "gymx" : "MYMC", 4);
      if (kind == kLoopedS98 && image.size() >= 24 && i % 2) {
        image[16] = static_cast<uint8_t>(image.size() - 1 - rng() % 8);  // tags at the image end
        image[17] = image[18] = image[19] = 0;
      }
      auto pos = [&] { return static_cast<uint32_t>(rng() % 4 == 0 ? rng() : rng() % 700); };
      const Bytes out = Build(image, Src(kind, pos(), pos(), pos(), pos()), i % 5 == 0);
      EXPECT_LE(out.size(), 2 * image.size() + 430);
    }
}

// ---- writing the file ----

struct SongSave : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("korvel_save_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    for (auto& e : fs::recursive_directory_iterator(dir)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(SongSave, TargetNameOfACymSong) {
  struct Case {
    const char* song;
    const char* want;
  } cases[] = {
      {"C:\\a.b\\song.cym", "C:\\a.b\\song.MYM"},
      {"C:\\a.b\\song", "C:\\a.b\\song.MYM"},
      {"dir.x/tune", "dir.x/tune.MYM"},
      {"tune.v1.cym", "tune.v1.MYM"},
  };
  char out[kPathTextSize];
  for (const Case& c : cases) {
    ASSERT_EQ(SongSaveTarget(c.song, kLoopedCym, out, sizeof out), 1);
    EXPECT_STREQ(out, c.want);
  }
  ASSERT_EQ(SongSaveTarget("a.b/song.gym", kLoopedGym, out, sizeof out), 1);
  EXPECT_STREQ(out, "a.b/song.gym");
  char small[8];
  EXPECT_EQ(SongSaveTarget("song.cym", kLoopedCym, small, sizeof small), 0);
}

TEST_F(SongSave, ReadOnlyAndMissingTargetsGetNothing) {
  const fs::path song = dir / "song.gym";
  WriteAll(song, {1, 2, 3});
  fs::permissions(song, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(SongSaveFile(song.string().c_str(), kGymData.data(), 12, true), 0);
  EXPECT_EQ(ReadAll(song), (Bytes{1, 2, 3}));
  EXPECT_EQ(SongSaveFile((dir / "none.gym").string().c_str(), kGymData.data(), 12, true), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"song.gym"});
  // A new MYM beside a CYM may be created.
  EXPECT_EQ(SongSaveFile((dir / "new.MYM").string().c_str(), kGymData.data(), 12, false), 1);
  EXPECT_EQ(ReadAll(dir / "new.MYM"), kGymData);
}

#ifndef _WIN32
TEST_F(SongSave, AWriteFailingHalfwayLeavesTheOriginal) {
  const fs::path song = dir / "song.s98";
  const Bytes original(100, 7);
  WriteAll(song, original);
  const Bytes big(64 * 1024, 9);
  // The file-size limit fails the write after 4096 bytes.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int r = SongSaveFile(song.string().c_str(), big.data(), static_cast<uint32_t>(big.size()), true);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ReadAll(song), original);
  EXPECT_EQ(Names(), std::vector<std::string>{"song.s98"});
  // Without the limit it replaces the song.
  EXPECT_EQ(SongSaveFile(song.string().c_str(), big.data(), static_cast<uint32_t>(big.size()), true), 1);
  EXPECT_EQ(ReadAll(song), big);
}
#endif

// The CYM row, end to end: the playing song with a loop set, written by StatusSaveLoopedSong.
struct CymSave : SongSave {
  std::unique_ptr<uint8_t[]> image;
  void SetUp() override {
    SongSave::SetUp();
    CymRegister();
    OpmWriteFn = [](int32_t, int32_t) {};
  }
  void TearDown() override {
    CymClose();
    SongWorkFree();
    OpmWriteFn = OpmRouteWrite;
    SongType = 0;
    SongPath[0] = 0;
    SongSave::TearDown();
  }
  void Play(const fs::path& song, const Bytes& bytes, int32_t type) {
    WriteAll(song, bytes);
    ASSERT_LT(song.string().size(), sizeof SongPath);
    std::snprintf(SongPath, sizeof SongPath, "%s", song.string().c_str());
    SongType = type;
    ASSERT_EQ(SongWorkAlloc(type), 1);
    image.reset(new uint8_t[bytes.size()]);
    std::memcpy(image.get(), bytes.data(), bytes.size());
    ASSERT_EQ(PlayerTable[type].Open(image.get(), static_cast<uint32_t>(bytes.size())), 1);
    PlayerTable[type].Init();
  }
};

TEST_F(CymSave, CymWritesAMymBesideItAndStaysUnchanged) {
  fs::create_directories(dir / "a.b");
  const fs::path song = dir / "a.b" / "song";
  Play(song, kCym, kSongCym);
  LogSong.LoopValue = 1;  // a loop set with the markers
  LogSong.LoopAddr = 3;
  ASSERT_EQ(StatusSaveLoopedSong(0), 1);
  EXPECT_EQ(ReadAll(song), kCym);
  const Bytes mym = ReadAll(dir / "a.b" / "song.MYM");
  ASSERT_EQ(mym.size(), 27u);
  EXPECT_EQ(MymLoop(mym), 19u);
  EXPECT_EQ(LoopMarks(mym, 16), 1);
  // The MYM played and written again, in place: the same file.
  CymClose();
  SongWorkFree();
  Play(dir / "a.b" / "song.MYM", mym, kSongMym);
  ASSERT_NE(LogSong.LoopAddr, kLogNoPos);
  ASSERT_EQ(StatusSaveLoopedSong(0), 1);
  EXPECT_EQ(ReadAll(dir / "a.b" / "song.MYM"), mym);
}

TEST_F(CymSave, ReadOnlyMymBesideTheSongGetsNothing) {
  const fs::path song = dir / "tune.cym";
  Play(song, kCym, kSongCym);
  WriteAll(dir / "tune.MYM", {1});
  fs::permissions(dir / "tune.MYM", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(StatusSaveLoopedSong(0), 0);
  EXPECT_EQ(ReadAll(dir / "tune.MYM"), Bytes{1});
}

TEST_F(CymSave, RowsWithoutAFileWriteNothing) {
  SongType = kSongMdx;
  std::snprintf(SongPath, sizeof SongPath, "%s", (dir / "x.mdx").string().c_str());
  EXPECT_EQ(StatusSaveLoopedSong(0), 0);
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
