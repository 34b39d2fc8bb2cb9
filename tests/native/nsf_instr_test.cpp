// The NES CPU instruction tests, built as NSF files, run through the player: load, song start and
// ticks, until the result protocol at $6000 reports. Each must pass.
#include <cstdio>
#include <string>

#include "tests/native/nsf_fixture.h"

namespace nsft {
namespace {

// A file that can't be opened gives an empty vector, just like an empty file, so callers must
// check for emptiness.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

// NsfPlayer already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NsfInstr : public NsfPlayer, public ::testing::WithParamInterface<const char*> {};

TEST_P(NsfInstr, Passes) {
  const std::vector<uint8_t> file =
      ReadFile(std::string(KORVEL_TESTDATA "/nes/nes_instr_test/nsf_singles/") + GetParam());
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(Start(file));
  const uint8_t* wram = W()->Wram;
  // Measured in song time, not wall time: at a tick period of 166390 units the loop ends after
  // 7212 ticks.
  constexpr int64_t kSongTimeLimit = 120LL * 10000000;  // 120 s in 100 ns units
  bool done = false;
  while (W()->Head.SongTime < kSongTimeLimit) {
    ASSERT_EQ(NsfTick(), 1);
    // The status byte counts only once the three signature bytes are there, since a still-zero
    // $6000 would read as a pass; 0x80 keeps the loop ticking.
    if (wram[1] == 0xDE && wram[2] == 0xB0 && wram[3] == 0x61 && wram[0] != 0x80) {
      done = true;
      break;
    }
  }
  ASSERT_TRUE(done) << "no result within 120 s of song time";
  std::string text;
  // The message starts at $6004 and ends at a zero byte or the end of WRAM.
  for (uint32_t i = 4; i < kNsfWramSize && wram[i]; i++) text += static_cast<char>(wram[i]);
  EXPECT_EQ(wram[0], 0) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Singles, NsfInstr,
    ::testing::Values("01-implied.nsf", "02-immediate.nsf", "03-zero_page.nsf", "04-zp_xy.nsf",
                      "05-absolute.nsf", "06-abs_xy.nsf", "07-ind_x.nsf", "08-ind_y.nsf",
                      "09-branches.nsf", "10-stack.nsf", "11-special.nsf"),
    [](const ::testing::TestParamInfo<const char*>& i) {
      // Test names allow no dots or dashes: "03-zero_page.nsf" becomes "03_zero_page".
      std::string n = i.param;
      n = n.substr(0, n.find('.'));
      for (char& c : n) if (c == '-') c = '_';
      return n;
    });

}  // namespace
}  // namespace nsft
