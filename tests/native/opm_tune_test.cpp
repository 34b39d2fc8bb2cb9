// OPM tuning table: tuning texts and the entries they change, the KC/KF remap of the writes,
// and the monitor handing the remapped pair to the engine writer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fm/opm_route.h"
#include "fm/opm_tune.h"

namespace {

using Changes = std::map<int, int>;  // key code -> tuned pitch

// The length is passed explicitly, so text after an embedded NUL is still within what the parser
// is given and the NUL case tests the parser's own stop.
int32_t Parse(const std::string& text) {
  return OpmTuneParse(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

// Lists only entries that differ from the default, so an unwanted change to any other key code
// makes a compare fail too.
Changes Changed() {
  Changes c;
  for (int k = 0; k < kOpmKeyCodes; k++)
    if (OpmPitchWork.Pitch[k] != OpmPitchDefault.Pitch[k]) c[k] = OpmPitchWork.Pitch[k];
  return c;
}

// Every octave's entry of one note code, default plus delta.
Changes AllOctaves(int code, int delta) {
  Changes c;
  // A key code is octave x 16 + note code, so code 8 covers 0x08, 0x18 and so on up to 0x78.
  for (int o = 0; o < 8; o++) c[o * 16 + code] = OpmPitchDefault.Pitch[o * 16 + code] + delta;
  return c;
}

TEST(OpmTune, DefaultIsEqualTemperament) {
  EXPECT_EQ(OpmPitchDefault.Pitch[0x00], 0);        // octave 0 C#
  EXPECT_EQ(OpmPitchDefault.Pitch[0x0E], 11 * 64);  // octave 0 C
  // Pitch counts 64 steps per semitone, 768 per octave. Note codes skip every fourth value, so
  // code 10 is position 8 and 0x4A gives 56 x 64 = 3584. The skipped codes hold 0.
  EXPECT_EQ(OpmPitchDefault.Pitch[0x4A], (4 * 12 + 8) * 64);
  for (int code : {3, 7, 11, 15}) EXPECT_EQ(OpmPitchDefault.Pitch[0x50 + code], 0);
}

TEST(OpmTune, Texts) {
  const int a = 8;  // note code of the letter A (position 6)
  // Cents convert at 64 steps per 100, rounded: 10C is 6.4, hence 6. A result outside the table's
  // 0 to 6143 moves by one octave of 768: 0E is 64, minus 128 is -64, which becomes 704; 7D is
  // 6080, plus 64 is 6144, which becomes 5376.
  const struct {
    const char* name;
    std::string text;
    Changes want;
  } cases[] = {
      {"comments only", "# tuning\r\n  #A=64\r\n", {}},
      {"cents", "A = 10C\r\n", AllOctaves(a, 6)},
      {"lower-case cents, negative", "a=-10c\r\n", AllOctaves(a, -6)},
      {"one octave down a position", "4C=-64\r\n", {{0x4C, OpmPitchDefault.Pitch[0x4A]}}},
      {"minus as flat, then a digit", "4C -64\r\n", {}},
      {"last octave digit counts", "45A=64\r\n", {{0x58, OpmPitchDefault.Pitch[0x58] + 64}}},
      {"sharp and plus move the key", "G#+=5\r\n", AllOctaves(a, 5)},
      {"flat E reaches position 0", "E-=5\r\n", AllOctaves(0, 5)},
      {"sharpened D has no key code", "D#=5\r\n", {}},
      {"= left out before 8", "A8\r\n", AllOctaves(a, 8)},
      {"= left out before 9", "A 9\r\n", AllOctaves(a, 9)},
      {"= left out before .", "A.6\r\n", AllOctaves(a, 1)},
      {"= needed before 7", "A7\r\n", {}},
      {"line ends before its number", "A=\r\nB\r\n", {}},
      {"CR without LF swallows the next line", "#x\rA=64\r\nB=64\r\n", AllOctaves(10, 64)},
      {"0x1A after CR LF", "A=64\r\n\x1A" "B=64\r\n", [&] {
         // Both lines take effect, so the 0x1A neither ends the text nor spoils the line after it.
         // The literal is split behind \x1A because B would otherwise be read as another hex
         // digit.
         Changes c = AllOctaves(a, 64);
         for (auto& kv : AllOctaves(10, 64)) c.insert(kv);
         return c;
       }()},
      {"NUL ends the text", std::string("A=64\r\n\0B=64\r\n", 13), AllOctaves(a, 64)},
      {"no line end at the end", "A=64", AllOctaves(a, 64)},
      {"wraps up below 0", "0E=-128\r\n", {{0x01, 704}}},
      {"wraps down at 6144", "7D=64\r\n", {{0x7E, 5376}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.text), c.want.empty() ? 0 : 1) << c.name;
    // The wanted map holds this case's changes alone, so each parse has to start again from the
    // default table.
    EXPECT_EQ(Changed(), c.want) << c.name;
  }
  // The work table is global; an empty text restores the default for the tests that follow.
  Parse("");
}

TEST(OpmTune, HugeValuesWrapIntoTheirOctave) {
  // The first two values fit a double but are far beyond an integer, so they must be reduced into
  // the key's own octave: 0 to 767 for 0x01, from 5376 up for 0x7E. Four hundred nines overflow a
  // double, and that line changes nothing.
  Parse("0E=-1000000000000000000000\r\n7D=99999999999999999999999999\r\n1E=" + std::string(400, '9'));
  EXPECT_GE(OpmPitchWork.Pitch[0x01], 0);
  EXPECT_LT(OpmPitchWork.Pitch[0x01], 768);
  EXPECT_GE(OpmPitchWork.Pitch[0x7E], 5376);
  EXPECT_LE(OpmPitchWork.Pitch[0x7E], 6144);
  EXPECT_EQ(OpmPitchWork.Pitch[0x11], OpmPitchDefault.Pitch[0x11]);  // beyond a double: skipped
  Parse("");
}

std::vector<std::pair<int, int>> Out;
void Sink(int32_t r, int32_t v) { Out.emplace_back(r, v); }

class OpmTuneWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    Parse("");
    for (int ch = 0; ch < 8; ch++) {
      // The remap remembers each channel's last KC and KF, so both are zeroed on all eight
      // channels; otherwise results would depend on the test before. Out is cleared afterwards
      // because these writes reach the sink too.
      OpmTuneWrite(0x28 + ch, 0, Sink);
      OpmTuneWrite(0x30 + ch, 0, Sink);
    }
    Out.clear();
  }
  void TearDown() override { Parse(""); }
};

TEST_F(OpmTuneWrites, InactivePassesEverything) {
  OpmTuneWrite(0x28, 0x4A, Sink);
  OpmTuneWrite(0x31, 0x13, Sink);
  OpmTuneWrite(0x08, 0x78, Sink);
  EXPECT_EQ(Out, (std::vector<std::pair<int, int>>{{0x28, 0x4A}, {0x31, 0x13}, {0x08, 0x78}}));
}

TEST_F(OpmTuneWrites, KcAndKfRemapped) {
  ASSERT_EQ(Parse("A=16\r\n"), 1);  // A (code 8) a quarter semitone up
  // The steps share channel 0's state, so their order matters. KF sits in the upper six bits of
  // its register: 16 steps read as 64, and a written 0x08 adds 2 for 18 x 4 = 72. With 0xFC the
  // sum is 16 + 63 = 79, one semitone and 15 left over, hence KC 0x49 and KF 60.
  const struct {
    int reg, value;
    std::vector<std::pair<int, int>> want;
  } steps[] = {
      {0x28, 0x48, {{0x28, 0x48}, {0x30, 64}}},  // tuned KF differs from the written 0
      {0x28, 0x48, {{0x28, 0x48}}},              // tuned KF unchanged: KC only
      {0x30, 0x00, {{0x30, 64}}},                // KC unchanged: KF only
      {0x30, 0x08, {{0x30, 72}}},
      {0x30, 0xFC, {{0x28, 0x49}, {0x30, 60}}},  // 16 + 63 carries into the next note
      {0x28, 0x44, {{0x28, 0x44}, {0x30, 0xFC}}},
      {0x20, 0xC7, {{0x20, 0xC7}}},
      {0x38, 0x11, {{0x38, 0x11}}},
  };
  for (const auto& s : steps) {
    Out.clear();
    OpmTuneWrite(s.reg, s.value, Sink);
    EXPECT_EQ(Out, s.want) << std::hex << s.reg << " " << s.value;
  }
}

TEST_F(OpmTuneWrites, TopOfTheRangeStaysInTheTopOctave) {
  ASSERT_EQ(Parse("7D=62\r\n"), 1);  // 6142, and a KF of 63 above it
  OpmTuneWrite(0x30, 0xFC, Sink);
  OpmTuneWrite(0x28, 0x7E, Sink);  // 6142 + 63 would name octave 8, which KC cannot hold
  // The sum is held at 6143, which is 0x7E with KF 63. That KF already went out with the first
  // write, so the second sends KC alone.
  EXPECT_EQ(Out, (std::vector<std::pair<int, int>>{{0x30, 0xFC}, {0x28, 0x7E}}));
}

TEST_F(OpmTuneWrites, KcKfReportsWithoutWriting) {
  ASSERT_EQ(Parse("A=16\r\n"), 1);
  OpmKcKf p{-1, -1};
  OpmTuneKcKf(0x31, 0x04, &p);
  // The KF of 1 from the call before still counts: 16 + 1 = 17, or 68 in register form. Both
  // registers belong to channel 1.
  OpmTuneKcKf(0x29, 0x58, &p);
  EXPECT_EQ(p.Kc, 0x58);
  EXPECT_EQ(p.Kf, 68);
  OpmKcKf q{-1, -1};
  // Register 0x20 is neither KC nor KF, so the pair keeps its initial -1.
  OpmTuneKcKf(0x20, 0xC0, &q);
  EXPECT_EQ(q.Kc, -1);
  EXPECT_TRUE(Out.empty());
}

TEST_F(OpmTuneWrites, MonitorHandsTheRemappedPairOn) {
  ASSERT_EQ(Parse("A=16\r\n"), 1);
  // The pointers are set only after the parse assertion, so an early exit there leaves them
  // unchanged. The fixture restores just the tuning table, which is why the test puts the route
  // pointers back itself.
  OpmTuneWriteFn = OpmTuneWrite;
  OpmEngineWriteFn = Sink;
  OpmRouteMonitor(1);
  OpmWriteFn(0x28, 0x48);
  EXPECT_EQ(Out, (std::vector<std::pair<int, int>>{{0x28, 0x48}, {0x30, 64}}));
  OpmRouteMonitor(0);
  OpmTuneWriteFn = nullptr;
  OpmEngineWriteFn = OpmRouteWrite;
  OpmWriteFn = OpmRouteWrite;
}

}  // namespace
