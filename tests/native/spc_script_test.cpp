// The SPC port script: statements, operands, branch conditions, waits, labels, line ends, data
// files and the configuration section, on fake ports; then a song whose program waits for a
// command on port 0, with and without its script.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/spc.h"
#include "engine/cfg.h"
#include "tests/native/spc_fixture.h"

namespace {

namespace fs = std::filesystem;

int32_t OutPort[4];
int32_t InPort[4];
int32_t Writes;
void ReadPort(int32_t port, int32_t* out) { *out = OutPort[port]; }
void WritePort(int32_t port, int32_t value) {
  InPort[port] = value;
  ++Writes;
}

SpcScriptState S;
int32_t& W(int n) { return S.W[kScrW0 + n]; }

void Load(const std::string& text) {
  std::memset(&S, 0, sizeof S);
  std::memset(OutPort, 0, sizeof OutPort);
  std::memset(InPort, 0, sizeof InPort);
  Writes = 0;
  ASSERT_EQ(SpcScriptLoadText(&S, text.data(), text.size(), ReadPort, WritePort), 1);
}

// One CPU step as the player runs it: the wait drops by 32, the script runs at 0 or below.
void CpuStep() {
  S.W[kScrWait] -= 32;
  if (S.W[kScrWait] <= 0) SpcScriptStep(&S);
}

struct SpcScriptRun : ::testing::Test {
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvel_script_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    DataFolder[0] = 0;
  }
  void TearDown() override {
    SpcScriptFree(&S);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(SpcScriptRun, StatementsAndConditions) {
  struct Case {
    const char* what;
    const char* text;
    void (*prepare)();
    void (*check)();
  };
  const Case cases[] = {
      {"W 0 at -32 goes on with the next statement", "W 0 M #7 W1 W 100\r\n",
       [] { S.W[kScrWait] = -32; SpcScriptStep(&S); },
       [] { EXPECT_EQ(W(1), 7); EXPECT_EQ(S.W[kScrWait], 68); }},
      {"C #5 W0 then BGT is signed: taken for W0 = 6", "M #6 W0 C #5 W0 BGT 3 M #1 W2\r\n:3 E\r\n",
       [] { SpcScriptStep(&S); }, [] { EXPECT_EQ(W(2), 0); }},
      {"C #5 W0 then BGT is signed: not taken for W0 = -1", "M #-1 W0 C #5 W0 BGT 3 M #1 W2\r\n:3 E\r\n",
       [] { SpcScriptStep(&S); }, [] { EXPECT_EQ(W(2), 1); }},
      {"BHI is unsigned: taken for W0 = -1", "M #-1 W0 C #5 W0 BHI 3 M #1 W2\r\n:3 E\r\n",
       [] { SpcScriptStep(&S); }, [] { EXPECT_EQ(W(2), 0); }},
      {"D #0 W1 leaves W1", "M #-9 W1 D #0 W1 E\r\n", [] { SpcScriptStep(&S); },
       [] { EXPECT_EQ(W(1), -9); }},
      {"D #3 W1 with -9 divides 4,294,967,287", "M #-9 W1 D #3 W1 E\r\n", [] { SpcScriptStep(&S); },
       [] { EXPECT_EQ(static_cast<uint32_t>(W(1)), 4294967287u / 3); }},
      {"A and U wrap at 32 bits", "M #2147483647 W0 A #1 W0 M #65536 W1 U #65536 W1 E\r\n",
       [] { SpcScriptStep(&S); }, [] { EXPECT_EQ(W(0), INT32_MIN); EXPECT_EQ(W(1), 0); }},
      {"N #15 & 2 ANDs into the port's last written value", "M #250 2 N #15 & 2 E\r\n",
       [] { SpcScriptStep(&S); },
       [] { EXPECT_EQ(InPort[2], 10); EXPECT_EQ(S.W[kScrInPort + 2], 10); EXPECT_EQ(Writes, 2); }},
      {"N ~ writes the complement; another operator ends the line", "N #1 ~ W0 N #1 ? W1 M #5 W1\r\nM #3 W2 E\r\n",
       [] { SpcScriptStep(&S); }, [] { EXPECT_EQ(W(0), -2); EXPECT_EQ(W(1), 0); EXPECT_EQ(W(2), 3); }},
      {"M 0 1 copies output port 0 to input port 1", "M 0 1 E\r\n",
       [] { OutPort[0] = 0x5A; SpcScriptStep(&S); },
       [] { EXPECT_EQ(InPort[1], 0x5A); EXPECT_EQ(S.W[kScrOutPort], 0x5A); }},
      {"writes to W8 and W9 and to port 4 are ignored", "M #12345678 W8 M #1 W9 M #9 4 M #1 W0 E\r\n",
       [] { SpcScriptStep(&S); },
       [] { EXPECT_EQ(W(0), 1); EXPECT_EQ(Writes, 0); EXPECT_EQ(S.W[kScrCursor], 38); EXPECT_EQ(S.W[kScrLeft], 3); }},
      {"E stops every later run on the spot", "M #1 W0 E A #1 W0\r\n",
       [] { SpcScriptStep(&S); SpcScriptStep(&S); }, [] { EXPECT_EQ(W(0), 1); EXPECT_EQ(S.W[kScrCursor], 8); }},
      {"a comment ends the line; the line count follows", "; A #5 W0\r\nA #1 W0 ; A #5 W0\r\nE\r\n",
       [] { SpcScriptStep(&S); }, [] { EXPECT_EQ(W(0), 1); EXPECT_EQ(S.W[kScrLine], 2); }},
      {"an undefined label and a label past 1022 do nothing", ":1023 BRA 1023 BRA 7 M #1 W0 E\r\n",
       [] { SpcScriptStep(&S); }, [] { EXPECT_EQ(W(0), 1); }},
      {"a double-byte pair is skipped whole (its second byte is no command)", "\x82\x41 M #1 W0 E\r\n",
       [] { SpcScriptStep(&S); }, [] { EXPECT_EQ(W(0), 1); }},
      {"a loop without a wait yields at the run's budget", ":1 A #1 W0 BRA 1\r\n",
       [] { SpcScriptStep(&S); }, [] { EXPECT_GT(W(0), 0); EXPECT_EQ(S.W[kScrWait], 0); }},
      {"T0 holds without data", "BT0 2 M #1 W0\r\n:2 E\r\n", [] { SpcScriptStep(&S); },
       [] { EXPECT_EQ(W(0), 0); }},
      {"P without data ends the line", "M P W0 M #1 W1\r\nM #1 W2 E\r\n", [] { SpcScriptStep(&S); },
       [] { EXPECT_EQ(W(0), 0); EXPECT_EQ(W(1), 0); EXPECT_EQ(W(2), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.text);
    c.prepare();
    c.check();
  }
}

TEST_F(SpcScriptRun, WaitsCountInDspClocks) {
  // :1 W 64 BRA 1 runs its W at the first step, then at every second step.
  Load(":1 W 64 BRA 1\r\n");
  std::vector<int> ran;
  for (int step = 1; step <= 8; ++step) {
    const int32_t wait = S.W[kScrWait];
    CpuStep();
    if (S.W[kScrWait] > wait - 32) ran.push_back(step);
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 6, 8}));
}

TEST_F(SpcScriptRun, LineEnds) {
  struct Case {
    const char* text;
    int32_t line;
  };
  // A comment skips to the line end in all three; the statement search passes an LF.
  for (const Case& c : {Case{"M #1 W0\nM #2 W1\nE\n", 0}, Case{"M #1 W0\r\nM #2 W1\r\nE\r\n", 2},
                        Case{"M #1 W0\rM #2 W1\rE\r", 2}}) {
    SCOPED_TRACE(c.text);
    Load(c.text);
    SpcScriptStep(&S);
    EXPECT_EQ(W(0), 1);
    EXPECT_EQ(W(1), 2);
    EXPECT_EQ(S.W[kScrLine], c.line);
  }
}

TEST_F(SpcScriptRun, LabelsAndConfiguration) {
  SpcDspState& d = Spc.Dsp;
  std::memset(d.SourceMute, 0, sizeof d.SourceMute);
  for (int n = 0; n < 256; ++n) d.SourceRemap[n] = static_cast<uint8_t>(n);
  std::memset(d.PitchOffset, 0, sizeof d.PitchOffset);
  Load(":1 W 10\r\n:2 E\r\nE\r\nM 5 M 7 M 300 C 3 9 D 4 -2\r\nM! M!\r\nM x M 8\r\n:3 W 1\r\nE\r\nM 9\r\n");
  EXPECT_EQ(SpcScriptLabel(1), 2);
  EXPECT_EQ(SpcScriptLabel(2), 11);  // a label line never ends the step program
  EXPECT_EQ(SpcScriptLabel(3), 0);  // after the first E line: undefined
  EXPECT_EQ(d.SourceMute[5], 1);
  EXPECT_EQ(d.SourceMute[7], 1);
  EXPECT_EQ(d.SourceMute[8], 0);    // after a missing number the line is ignored
  EXPECT_EQ(d.SourceMute[9], 0);    // after the closing E
  EXPECT_EQ(d.SourceMute[0], 0);    // M! twice leaves every source as it was
  EXPECT_EQ(d.SourceRemap[3], 9);
  EXPECT_EQ(d.PitchOffset[4], -2);
}

TEST_F(SpcScriptRun, DataFiles) {
  const std::string base = (dir_ / "song.spc").string();
  SpcScriptSetBaseDir(base.c_str());
  std::ofstream(dir_ / "x.701", std::ios::binary) << std::string("\x11\x22\x33", 3);
  // P 5 "x" without data ends the line and opens nothing.
  Load("P 5 \"x\"\r\nBT0 9 M #1 W0\r\n:9 E\r\n");
  SpcScriptStep(&S);
  EXPECT_EQ(S.W[kScrData], 0);
  EXPECT_EQ(W(0), 0);
  // P 0 "x" loads x.701 from the base folder; P yields its bytes, then 0 with the pointer kept.
  Load("P 0 \"x\"\r\nM P W0 M P W1 M P W2 M P W3 BT0 9 M #1 W4\r\n:9 E\r\n");
  SpcScriptStep(&S);
  EXPECT_EQ(S.W[kScrData], 1);
  EXPECT_EQ(S.W[kScrDataSize], 3);
  EXPECT_EQ(W(0), 0x11);
  EXPECT_EQ(W(2), 0x33);
  EXPECT_EQ(W(3), 0);
  EXPECT_EQ(S.W[kScrDataPtr], 3);
  EXPECT_EQ(W(4), 0);  // T0 taken: exhausted
  // A name that does not fit the path keeps the data; P 2 moves the pointer.
  Load("P 0 x\r\nP 2 " + std::string(1100, 'y') + "\r\nM P W0 P 9\r\nM P W1 E\r\n");
  SpcScriptStep(&S);
  EXPECT_EQ(S.W[kScrDataSize], 3);
  EXPECT_EQ(W(0), 0x11);  // the long line ended before its P took effect
  EXPECT_EQ(W(1), 0x22);  // P 9 lies past the data: the pointer stays
}

// A song that keys on voice 0 only after the main processor sends 0x42 on port 0:
//   wait: CMP $F4,#$42; BNE wait; MOV $F2,#$4C; MOV $F3,#$01; BRA here.
std::vector<uint8_t> PortSong() {
  std::vector<uint8_t> f = spcfix::Snapshot({0x78, 0x42, 0xF4, 0xD0, 0xFB, 0x8F, 0x4C, 0xF2, 0x8F, 0x01, 0xF3, 0x2F, 0xFE});
  uint8_t* ram = f.data() + 0x100;
  uint8_t* dsp = f.data() + 0x10100;
  const uint8_t square[9] = {0xC3, 0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88};
  std::memcpy(ram + 0x1000, square, sizeof square);
  ram[0x0300] = 0x00, ram[0x0301] = 0x10, ram[0x0302] = 0x00, ram[0x0303] = 0x10;
  ram[0xF1] = 0x00;
  dsp[0x5D] = 0x03;
  dsp[0x00] = dsp[0x01] = 100;
  dsp[0x03] = 0x08;
  dsp[0x07] = 0x7F;
  dsp[0x0C] = dsp[0x1C] = 100;
  dsp[0x0F] = 127;
  dsp[0x6C] = 0x20;  // echo write off, unmuted
  return f;
}

double Energy(const std::vector<int16_t>& s) {
  double e = 0;
  for (int16_t x : s) e += static_cast<double>(x) * x;
  return e / static_cast<double>(s.size());
}

TEST_F(SpcScriptRun, ASongWaitingOnPortZero) {
  SpcRegister();
  const uint32_t format[2] = {0x00020001u, 44100};
  SpcInit(1, kSpcDspClock, format, 0, 44100);
  SpcInstallStepCallback(false);
  const std::vector<uint8_t> image = PortSong();
  const std::string song = (dir_ / "p.spc").string();
  std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  struct Case {
    const char* what;
    const char* script;  // nullptr: none
    bool sounds;
  };
  for (const Case& c : {Case{"no script", nullptr, false}, Case{"the script sends the command", "M #66 0 E\r\n", true},
                        Case{"its source muted", "M #66 0\r\nE\r\nM 0\r\n", false}}) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "p.700");
    if (c.script) std::ofstream(dir_ / "p.700", std::ios::binary) << c.script;
    ASSERT_EQ(SpcLoadFile(song.c_str()), 1);
    EXPECT_EQ(Spc.ScriptLoaded, c.script != nullptr);
    Spc.Head.TickPeriod = 10000;
    SpcResetCounters();
    std::vector<int16_t> out(2 * 441);
    double e = 0;
    for (int i = 0; i < 20; ++i) {
      SpcRunTick();
      SpcRender(out.data(), 441);
      e += Energy(out);
    }
    if (c.sounds) {
      EXPECT_GT(e, 1e5);
    } else {
      EXPECT_LT(e, 1.0);
    }
  }
  SpcStop(0);
}

}  // namespace
