// The data-file loader (where it looks, what it sets, which songs take the tuning table) and the
// resample factor that ends the block search.
#include "engine/engine_ports.h"
#include "engine/txt.h"
#include "fm/opm_route.h"
#include "fm/opm_tune.h"
#include "tests/native/cfg_fixture.h"

namespace {

// The current folder and the host program's folder apart, each with its own files.
class DataFile : public CfgTest {
 protected:
  void SetUp() override {
    CfgTest::SetUp();
    EnginePortsInstall();
    fs::create_directories(dir_ / "cwd");
    fs::current_path(dir_ / "cwd");
    DataFilePath[0] = 0;
    OpmTuneParse(nullptr, 0);
    OpmRouteMonitor(0);
  }
  void WriteIn(const std::string& sub, const std::string& name, const std::string& text) {
    std::ofstream(dir_ / sub / name, std::ios::binary) << text;
  }
};

// Raises every A by a semitone: a table that differs from equal temperament.
constexpr char kTuning[] = "# test tuning\r\nA = 64\r\n";

TEST_F(DataFile, SearchOrderAndThePathThatOpened) {
  const std::string host(HostPath, static_cast<size_t>(TxtFileNamePart(HostPath) - HostPath));  // its folder
  const struct {
    const char* what;
    bool inCwd, besideHost;
    std::string given, opened;
  } cases[] = {
      {"in the current folder", true, false, "t.opw", "t.opw"},
      {"in both: the one as given wins", true, true, "t.opw", "t.opw"},
      {"only beside the host program", false, true, "t.opw", host + "t.opw"},
      {"absent", false, false, "t.opw", ""},
      {"as given, a full path", false, true, host + "t.opw", host + "t.opw"},
      {"empty", false, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "cwd" / "t.opw");
    fs::remove(dir_ / "t.opw");
    if (c.inCwd) WriteIn("cwd", "t.opw", kTuning);
    if (c.besideHost) WriteIn("", "t.opw", kTuning);
    DataFilePath[0] = 0;
    CfgLoadDataFile(c.given.c_str());
    EXPECT_EQ(DataFilePath, c.opened);
  }
}

#ifndef _WIN32  // paths beyond the Windows path limit
TEST_F(DataFile, NoCutPathIsOpened) {
  // A host folder of 1000 bytes: its join with a name of more than 22 bytes does not fit 1024
  // bytes, and cut to fit it would name the file made here.
  fs::path deep = dir_;
  while (deep.string().size() + 1 + 201 < 1000) deep /= std::string(200, 'd');
  deep /= std::string(1000 - deep.string().size() - 1, 'e');
  fs::create_directories(deep);
  ASSERT_EQ(deep.string().size(), 1000u);
  const std::string name = "t" + std::string(40, 'Z');
  std::ofstream(deep / name.substr(0, 22), std::ios::binary) << kTuning;
  std::strcpy(HostPath, (deep / "korvel.exe").string().c_str());
  CfgLoadDataFile(name.c_str());
  EXPECT_STREQ(DataFilePath, "") << "the join did not fit";
  // A given path longer than the path buffer, whose first 1023 bytes name the file.
  CfgLoadDataFile(((deep / name).string() + std::string(100, 'Z')).c_str());
  EXPECT_STREQ(DataFilePath, "");
}
#endif

TEST_F(DataFile, TuningTableOnlyForOpmMusic) {
  WriteIn("cwd", "t.opw", kTuning);
  const struct {
    int32_t family;
    bool tuned;
  } cases[] = {{kFamilyGym, false}, {kFamilyOpm, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    ChipFamily = c.family;
    DataFilePath[0] = 0;
    CfgLoadDataFile("t.opw");
    EXPECT_STREQ(DataFilePath, "t.opw");
    EXPECT_EQ(OpmTuneActive(), c.tuned);
    EXPECT_EQ(OpmWriteFn != OpmEngineWriteFn, c.tuned) << "the write monitor";
  }
  // A table equal to the default turns the monitor off again.
  WriteIn("cwd", "flat.opw", "# nothing\r\n");
  CfgLoadDataFile("flat.opw");
  EXPECT_FALSE(OpmTuneActive());
  EXPECT_EQ(OpmWriteFn, OpmEngineWriteFn);
}

TEST_F(DataFile, Y27LoadsOnTheFullParseOnly) {
  WriteMdx("song.mdx");
  WriteIn("cwd", "t.opw", kTuning);
  Parse("/Y27 t.opw song.mdx", 1);
  EXPECT_STREQ(DataFilePath, "");
  Parse("/Y27 t.opw song.mdx");
  EXPECT_STREQ(DataFilePath, "t.opw");
  EXPECT_TRUE(OpmTuneActive());
}

// The block search answers with fixed numbers: n samples per buffer and the rate r.
int32_t FakeSamples, FakeRate;
int32_t FakeFindBlockRate(int32_t, int32_t, int32_t, int wantCount) { return wantCount ? FakeSamples : FakeRate; }

TEST_F(DataFile, ResampleFactorChoosesLinearFrames) {
  CfgFindBlockRate = FakeFindBlockRate;
  const struct {
    int32_t typeStream, y4, samples, rate, third, frames, result;
  } cases[] = {
      {5, 0, 8820, 44100, 200, 8, 44100},   // 2..7 divide 8820
      {2, 0, 3528, 44100, 80, 10, 44100},   // starts at 10, which does not divide 3528
      {0, 0, 8820, 44000, 200, 8, 44000},
      {3, 0, 7, 22050, 200, 2, 22050},      // starts at 1, which divides everything
      {-1, 0, 12, 22050, 200, 5, 22050},
      {11, 0, 30, 11025, 200, 4, 11025},    // 11 mod 6 = 5: start 2; 2, 3 divide 30
      {5, 1, 8820, 44100, 176400, 1, 176400},  // Y4: one point, the third value back
      {5, 0, 0, 0, 200, 2, 0},              // no acceptable rate: the start value
      {2, 0, 0, 0, 200, 10, 0},
      {1, 0, -12, 0, 200, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "TypeStream " << c.typeStream << " n " << c.samples);
    PCMresample.TypeStream = c.typeStream;
    Y4 = c.y4;
    FakeSamples = c.samples;
    FakeRate = c.rate;
    LinearFrames = 4;
    EXPECT_EQ(CfgResampleFactor(44100, 4, c.third), c.result);
    EXPECT_EQ(LinearFrames, c.frames);
  }
  CfgFindBlockRate = nullptr;
}

}  // namespace
