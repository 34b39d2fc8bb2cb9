// Register-log writer on temporary files: the step and tick-count modes of each form, the marks
// owed before a write after a pause, the registers step mode skips, the X1F header, the MIDI
// header and track count with a test track writer, the wait for the pitch analysis, and paths
// that do not fit the path buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "output/reglog.h"
#include "tests/native/spc_midi_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct RegLog : ::testing::Test {
  fs::path dir, file;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("korvel_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    file = dir / "out.log";
    LogMidiTrackFn = nullptr;
    LogAnalysisRunningFn = nullptr;
  }
  void TearDown() override {
    LogClose();
    LogMidiTrackFn = nullptr;
    LogAnalysisRunningFn = nullptr;
    fs::remove_all(dir);
  }
  void Open(int32_t kind, int32_t rate) {
    LogOpen(file.string().c_str(), kind, rate);
    LogBegin();
  }
  Bytes Close() {
    LogClose();
    return ReadAll(file);
  }
  // A MIDI log with data must read as a Standard MIDI File.
  Bytes CloseMidi() {
    Bytes f = Close();
    std::string why;
    if (!f.empty()) EXPECT_TRUE(midifix::MidicsvAccepts(file.string(), &why)) << why;
    return f;
  }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes v;
  for (const Bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST_F(RegLog, CymDefaultRateMarksEvery162866UnitsBeforeTheWrite) {
  Open(LogCym, -1);
  EXPECT_EQ(LogGetKind(), LogCym);
  LogWrite(0, 0, 0, 0x20, 0xC7);           // time 0: no mark
  LogWrite(162865, 9, 0, 0x28, 0x4A);      // not yet a frame
  LogWrite(162866, 9, 0, 0x10, 0x55);      // one mark; the timer register is skipped
  LogWrite(4 * 162866 + 3, 9, 0, 0x08, 0x78);  // after a pause: its three marks come first
  EXPECT_EQ(Close(), (Bytes{0x20, 0xC7, 0x28, 0x4A, 0x00, 0x00, 0x00, 0x00, 0x08, 0x78}));
}

TEST_F(RegLog, Rate600GivesOneFrameOf166666ForEveryKind) {
  struct Case {
    int32_t kind;
    Bytes want;  // a write just before the frame, then one on it
  } cases[] = {
      {LogCym, {0x30, 1, 0x00, 0x31, 2}},
      {LogX1f, Cat({Bytes(256, 0), {1, 0x30, 0x01, 0x00, 2, 0x31}})},
      {LogGym, {0x01, 0x30, 1, 0x00, 0x01, 0x31, 2}},
  };
  for (const Case& c : cases) {
    Open(c.kind, 600);
    LogWrite(166665, 0, 0, 0x30, 1);
    LogWrite(166666, 0, 0, 0x31, 2);
    EXPECT_EQ(Close(), c.want) << "kind " << c.kind;
  }
}

TEST_F(RegLog, StepModeSkipsEachFormsTimerRegisters) {
  struct Case {
    int32_t kind, port, reg;
    bool kept;
  } cases[] = {
      {LogCym, 0, 0x10, false}, {LogCym, 0, 0x12, false}, {LogCym, 0, 0x14, true},
      {LogX1f, 0, 0x11, false}, {LogX1f, 0, 0x14, false}, {LogX1f, 0, 0x13, true},
      {LogGym, 0, 0x24, false}, {LogGym, 1, 0x26, false}, {LogGym, 0, 0x27, true},
      {LogGym, kLogPortPsg, 0x25, true},
  };
  for (const Case& c : cases) {
    Open(c.kind, -1);
    LogWrite(0, 0, c.port, c.reg, 0x9F);
    const size_t header = c.kind == LogX1f ? 256 : 0;
    EXPECT_EQ(Close().size() > header, c.kept) << "kind " << c.kind << " reg " << c.reg;
  }
}

TEST_F(RegLog, GymFormsByPort) {
  Open(LogGym, -1);
  LogWrite(0, 0, 0, 0x28, 0xF0);
  LogWrite(0, 0, 1, 0x30, 0x71);
  LogWrite(0, 0, kLogPortPsg, 0, 0x9F);
  EXPECT_EQ(Close(), (Bytes{0x01, 0x28, 0xF0, 0x02, 0x30, 0x71, 0x03, 0x9F}));
}

TEST_F(RegLog, TickCountModeMarksEveryTickAndKeepsTheTimers) {
  Open(LogCym, 0);
  LogWrite(999999, 0, 0, 0x10, 0x40);  // song time does not count here
  LogWrite(0, 3, 0, 0x12, 0x80);
  LogWrite(0, 3, 0, 0x14, 0x15);
  LogWrite(0, 4, 0, 0x08, 0x00);
  EXPECT_EQ(Close(), (Bytes{0x10, 0x40, 0, 0, 0, 0x12, 0x80, 0x14, 0x15, 0, 0x08, 0x00}));
  Open(LogX1f, 0);
  LogWrite(0, 2, 0, 0x10, 0x40);
  EXPECT_EQ(Close(), Cat({Bytes(256, 0), {1, 0, 1, 0, 0x40, 0x10}}));
}

TEST_F(RegLog, SilentX1fIsItsHeaderAlone) {
  Open(LogX1f, -1);
  EXPECT_EQ(Close(), Bytes(256, 0));
}

TEST_F(RegLog, NothingIsRecordedOutsideBeginAndClose) {
  LogOpen(file.string().c_str(), LogCym, -1);
  LogWrite(0, 0, 0, 0x20, 1);  // suspended until LogBegin
  LogBegin();
  LogWrite(0, 0, 0, 0x21, 2);
  EXPECT_EQ(Close(), (Bytes{0x21, 2}));
  EXPECT_EQ(LogGetKind(), LogNone);
  LogBegin();  // a closed log stays closed
  LogWrite(0, 0, 0, 0x22, 3);
  EXPECT_EQ(ReadAll(file), (Bytes{0x21, 2}));
  // A kind without a form opens a file that stays empty.
  Open(4, -1);
  LogWrite(500000, 5, 0, 0x20, 1);
  EXPECT_EQ(Close(), Bytes{});
}

// Appends a short "MTrk" chunk for the first three streams.
int32_t ThreeTracks(ChunkBuf* out, int32_t stream, int32_t resolution, double) {
  if (stream >= 3 || resolution != kLogMidiResolution) return 0;
  for (int b : {0x4D, 0x54, 0x72, 0x6B, 0, 0, 0, 4, 0, 0xFF, 0x2F, 0}) ChunkPut(out, static_cast<uint8_t>(b));  // "MTrk"
  return 12;
}

TEST_F(RegLog, MidiHeaderTrackCountAndDivision) {
  LogMidiTrackFn = ThreeTracks;
  Open(LogMidi, -1);
  LogWrite(0, 0, 0, 0x20, 1);  // MIDI logs take no register writes
  Bytes f = CloseMidi();
  ASSERT_EQ(f.size(), 14u + 3 * 12);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 14),
            (Bytes{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 3, 0, 0x85}));
  EXPECT_EQ(f[14], 'M');
  Open(LogMidi, 0);
  f = CloseMidi();
  ASSERT_GE(f.size(), 14u);
  EXPECT_EQ(f[12], 0x1F);
  EXPECT_EQ(f[13], 0x40);
  Open(LogMidi, 300);  // 30 Hz: 8000 / 30
  f = CloseMidi();
  ASSERT_GE(f.size(), 14u);
  EXPECT_EQ(f[12] << 8 | f[13], 266);
  Open(LogMidi, 10);  // 1 Hz: scale 1 exactly, also in x87 arithmetic
  f = CloseMidi();
  ASSERT_GE(f.size(), 14u);
  EXPECT_EQ(f[12] << 8 | f[13], 8000);
}

TEST_F(RegLog, MidiWithoutTracksLeavesAnEmptyFile) {
  Open(LogMidi, -1);
  EXPECT_EQ(CloseMidi(), Bytes{});
}

// A track whose append failed part-way: the file must not be written with bytes missing.
int32_t BrokenTrack(ChunkBuf* out, int32_t stream, int32_t r, double s) {
  const int32_t n = ThreeTracks(out, stream, r, s);
  if (stream == 1) out->Failed = 1;
  return n;
}

TEST_F(RegLog, MidiWithAFailedAppendLeavesAnEmptyFile) {
  LogMidiTrackFn = BrokenTrack;
  Open(LogMidi, -1);
  EXPECT_EQ(CloseMidi(), Bytes{});
}

int AnalysisPolls;
bool TracksAfterAnalysis;
int Running() { return ++AnalysisPolls < 20 ? 1 : 0; }
int32_t TrackAfterAnalysis(ChunkBuf* out, int32_t stream, int32_t r, double s) {
  if (stream == 0) TracksAfterAnalysis = AnalysisPolls >= 20;
  return ThreeTracks(out, stream, r, s);
}

TEST_F(RegLog, MidiCloseWaitsForThePitchAnalysis) {
  AnalysisPolls = 0;
  TracksAfterAnalysis = false;
  LogAnalysisRunningFn = Running;
  LogMidiTrackFn = TrackAfterAnalysis;
  Open(LogMidi, -1);
  EXPECT_EQ(CloseMidi().size(), 14u + 3 * 12);
  EXPECT_TRUE(TracksAfterAnalysis);
}

TEST_F(RegLog, APathThatDoesNotFitOpensNothingAndIsNeverCut) {
  // A path whose first kPathTextSize - 1 characters name "out.cym" in the folder: cut, it would
  // create that file.
  std::string head = dir.string() + "/";
  while (head.size() + 2 + 7 <= static_cast<size_t>(kPathTextSize) - 1) head += "./";
  while (head.size() + 7 < static_cast<size_t>(kPathTextSize) - 1) head += "/";
  const std::string fits = head + "out.cym";
  ASSERT_EQ(fits.size(), static_cast<size_t>(kPathTextSize) - 1);
  LogOpen((fits + "xyz").c_str(), LogCym, -1);
  LogBegin();
  LogWrite(0, 0, 0, 0x20, 1);
  LogClose();
  EXPECT_TRUE(fs::is_empty(dir));
  // The longest path that fits opens.
  LogOpen(fits.c_str(), LogCym, -1);
  LogBegin();
  LogWrite(0, 0, 0, 0x20, 1);
  LogClose();
  EXPECT_EQ(ReadAll(dir / "out.cym"), (Bytes{0x20, 1}));
}

}  // namespace
