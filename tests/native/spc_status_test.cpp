// SPC status lines on snapshots built here: voice lines, the global lines from the snapshot and
// the live player (script, option letters, timers, cycles and ports, registers, the listing with
// its operands wrapped at 64 KB and the echo-delay counter, the ring fill and its overflow mark),
// the register lines, the blank answers; the voice display records' refresh rule, and the SPC
// row's voice records of the sequence-status area.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/spc.h"
#include "console/spc_status.h"
#include "engine/cfg.h"
#include "engine/player.h"
#include "tests/native/spc_fixture.h"

namespace {

constexpr int32_t kRing = 20;  // 20 * 44100 / 250 = 3528 frames

struct SpcStatus : ::testing::Test {
  void SetUp() override {
    SpcRegister();
    const uint32_t format[2] = {0x00020001u, 44100};
    SpcInit(1, kSpcDspClock, format, kRing, 44100);
    SpcInstallStepCallback(false);
    SpcSetCpuHold(0);
    SpcSetOption(kSpcOptionCpuHold, 0);
    const std::vector<uint8_t> song = spcfix::VoiceSong();
    SpcLoadImage(song.data(), song.size());
    savedExpert_ = ExpertMode;
    savedAdjust_ = SpcEchoDelayAdjust;
    ExpertMode = 0;
    SpcEchoDelayAdjust = 0;
    snap_ = std::make_unique<SpcState>();
    SpcCopyState(snap_.get(), &Spc);
    snap_->Head.DisplayStamp = 1;
  }
  void TearDown() override {
    ExpertMode = savedExpert_;
    SpcEchoDelayAdjust = savedAdjust_;
    SpcBaseFreqTable = nullptr;
    SpcReady = 1;
    for (int id = 0; id < kSpcOptionSlots; ++id) SpcResetOption(id);
  }
  std::string Line(int32_t group, int32_t line) const { return SpcStatusLine(group, line, &snap_->Head); }
  SpcState& S() { return *snap_; }
  uint8_t* VoiceRegs(int32_t v) { return S().DspRegs + 16 * v; }

  std::unique_ptr<SpcState> snap_;
  int32_t savedExpert_ = 0, savedAdjust_ = 0;
};

TEST_F(SpcStatus, VoiceLinesComeFromTheSnapshot) {
  SpcVoice& a = S().Dsp.Voice[0];
  a.State = kEnvSustain, a.Vol[0] = 0x40 << 7, a.Vol[1] = -5 * 128, a.Pitch = 0x1234 << 3;
  a.Envx = 0x7F, a.EnvTarget = 0x55;
  VoiceRegs(0)[4] = 0x12, VoiceRegs(0)[5] = 0x8F, VoiceRegs(0)[6] = 0xE3;
  SpcVoice& b = S().Dsp.Voice[1];
  b.State = kEnvDirect, b.Vol[0] = b.Vol[1] = 100 << 7, b.Pitch = 0x0800 << 3, b.Envx = 0x3F, b.EnvTarget = 0;
  VoiceRegs(1)[4] = 0, VoiceRegs(1)[5] = 0x0F, VoiceRegs(1)[6] = 0x1F;
  S().DspRegs[0x2D] = 0x01, S().DspRegs[0x4D] = 0x03, S().DspRegs[0x3D] = 0x01;  // PMON, EON, NON
  Spc.Dsp.Voice[0].Pitch = 0;  // the live voice is not shown
  EXPECT_EQ(Line(kStatusGroupChannel, 0), "S:3 40|fb H:1234:7f>55:12 03APEN");
  // GAIN, echo, no pitch modulation or noise.
  EXPECT_EQ(Line(kStatusGroupChannel, 1), "S:5 64|64 H:0800:3f>00:00 1fG-E-");
}

TEST_F(SpcStatus, GlobalLines) {
  uint8_t* r = S().DspRegs;
  r[0x2C] = 0x28, r[0x3C] = 0xD8, r[0x0D] = 0x40, r[0x7D] = 0x02;
  S().TimerEnable[0] = 1, S().TimerTarget[0] = 256, S().TimerCounter[0] = 0x0A;
  S().TimerEnable[1] = 0, S().TimerTarget[1] = 0x10, S().TimerCounter[1] = 0;
  S().TimerEnable[2] = 1, S().TimerTarget[2] = 0xFF, S().TimerCounter[2] = 0x0F;
  SpcCpuState& c = S().Cpu;
  c.Pc = 0x0400, c.Psw = 0x82, c.Sp = 0xEF, c.A = 0x12, c.X = 0x34, c.Y = 0x56;
  S().KeyedOn = 0x03;
  SpcCycleTotal = 0x1234ABCD;
  Spc.Ram[0xF4] = 1, Spc.Ram[0xF5] = 2, Spc.Ram[0xF6] = 3, Spc.Ram[0xF7] = 0xFE;
  Spc.Ram[0x0400] = 0xE8, Spc.Ram[0x0401] = 0x12;  // the listing reads the live RAM
  const char* const lines[7] = {
      "700:------- E:28|d8 F:40 D:2 -E-", "TE:1 TB:0 TRG:0100 TIM:000a     ",
      "TE:0 TB:0 TRG:0010 TIM:0000     ", "TE:1 TB:0 TRG:00ff TIM:000f     ",
      "CY:1234abcd PT:01 02 03 fe KY:03", "P:0400 F:82:S:ef: A:12:X:34:Y:56",
      "MOV A,#$12                   +00",
  };
  for (int32_t n = 0; n < 7; ++n) EXPECT_EQ(Line(kStatusGroupGlobal, n), lines[n]) << n;

  // A script on line 41 shows its line number + 1; without one the dashes come back.
  Spc.ScriptLoaded = 1, Spc.Script.W[kScrEnable] = 1, Spc.Script.W[kScrLine] = 41;
  EXPECT_EQ(Line(kStatusGroupGlobal, 0).substr(0, 11), "700:0000042");
  Spc.Script.W[kScrEnable] = 0;
  EXPECT_EQ(Line(kStatusGroupGlobal, 0).substr(0, 11), "700:-------");
  Spc.ScriptLoaded = 0;

  // The option letters: N and F only in expert mode; the echo letter always.
  ExpertMode = 1;
  EXPECT_EQ(Line(kStatusGroupGlobal, 0).substr(29), "NEF");
  SpcSetOption(kSpcOptionKeyN, 0);
  SpcSetOption(kSpcOptionVoiceFilters, 0);
  SpcSetOption(kSpcOptionEchoOff, 1);
  EXPECT_EQ(Line(kStatusGroupGlobal, 0).substr(29), "nef");
  ExpertMode = 0;
  EXPECT_EQ(Line(kStatusGroupGlobal, 0).substr(29), "-e-");

  // Without a display stamp the ports and the mask keep what they showed; the cycles follow.
  S().Head.DisplayStamp = 0;
  Spc.Ram[0xF4] = 9;
  SpcCycleTotal = 5;
  EXPECT_EQ(Line(kStatusGroupGlobal, 4), "CY:00000005 PT:01 02 03 fe KY:03");

  for (int32_t adjust : {-3, 12}) {
    SpcEchoDelayAdjust = adjust;
    EXPECT_EQ(Line(kStatusGroupGlobal, 6).substr(29), adjust < 0 ? "-03" : "+12");
  }
}

// The listing of a PC at the end of the RAM takes its operands from 0x0000; the RAM is a heap
// block of exactly 64 KB, so a read past it is reported.
TEST_F(SpcStatus, ListingAtTheEndOfTheRamWraps) {
  std::vector<uint8_t> ram(kSpcRamSize, 0);
  SpcCpuAttach(&Spc.Cpu, ram.data(), nullptr);
  ram[0xFFFF] = 0xE5, ram[0x0000] = 0x34, ram[0x0001] = 0x12;
  S().Cpu.Pc = 0xFFFF;
  EXPECT_EQ(Line(kStatusGroupGlobal, 6).substr(0, 20), "MOV A,$1234         ");
  SpcIoAttach();
}

TEST_F(SpcStatus, RingLineShowsTheFillAndTheOverflowMark) {
  Spc.Dsp.Debt = int64_t{1764} << 24;  // half the ring
  SpcRenderAhead();
  const std::string half = Line(kStatusGroupGlobal, 7);
  EXPECT_EQ(half, std::string(23, ' ') + "CS:2.0000");
  Spc.Dsp.Debt = int64_t{4000} << 24;
  SpcRenderAhead();
  Spc.Dsp.Debt = int64_t{10} << 24;
  SpcRenderAhead();  // the ring is full: the mark runs
  ASSERT_EQ(SpcRingFullMarks(), 50);
  EXPECT_EQ(Line(kStatusGroupGlobal, 7).substr(23), "CS*4.0000");
  EXPECT_EQ(SpcRingFullMarks(), 49);
  for (int32_t n = 0; n < 49; ++n) ASSERT_EQ(Line(kStatusGroupGlobal, 7)[25], '*') << n;
  EXPECT_EQ(Line(kStatusGroupGlobal, 7)[25], ':');
  // In the step-driven mode the line is blank.
  SpcInstallStepCallback(true);
  EXPECT_EQ(Line(kStatusGroupGlobal, 7), std::string(32, ' '));
  SpcInstallStepCallback(false);
}

TEST_F(SpcStatus, RegisterLinesShowTheVoicesEnvxAndOutx) {
  for (int32_t n = 0; n < 16; ++n) VoiceRegs(2)[n] = static_cast<uint8_t>(0x10 + n);
  S().Dsp.Voice[2].Envx = 0x05;
  SpcVoice& live = Spc.Dsp.Voice[2];
  live.Envx = 0x40, live.Cur = 0x4000;  // OUTX (0x40 * 0x40) >> 8
  const std::string plain = Line(kStatusGroupRegister, 2);
  EXPECT_EQ(plain, "10111213141516170510 1a1b1c1d1e1f");
  EXPECT_EQ(plain.size(), 33u);
  ExpertMode = 1;  // the ENVX reader
  EXPECT_EQ(Line(kStatusGroupRegister, 2).substr(16, 4), "4010");
  live.Envx = 7;
  EXPECT_EQ(Line(kStatusGroupRegister, 2).substr(16, 4), "0000") << "the reader gives 0 below 8";
}

TEST_F(SpcStatus, BlankAnswers) {
  struct Case {
    int32_t group, line;
  };
  for (const Case& k : {Case{kStatusGroupChannel, 8}, Case{kStatusGroupGlobal, 8}, Case{kStatusGroupRegister, 8},
                        Case{kStatusGroupChannel, -1}, Case{3, 0}})
    EXPECT_EQ(Line(k.group, k.line), std::string(32, ' ')) << k.group << " " << k.line;
  SpcReady = 0;
  for (int32_t g = 0; g < 3; ++g)
    for (int32_t n = 0; n < 8; ++n) ASSERT_EQ(Line(g, n), std::string(32, ' ')) << g << " " << n;
}

TEST_F(SpcStatus, DisplayRecordsRefreshAtKeyOnOrAnInexactBaseFrequency) {
  static float table[256];
  table[0] = 440.0f;
  SpcBaseFreqTable = table;
  const int32_t* w = Spc.VoiceDisplay[0].W;
  for (const SpcVoiceDisplay& d : Spc.VoiceDisplay) {
    EXPECT_EQ(d.W[kVdKeyOns], -1) << "cleared by the restore";
    for (int32_t k = 1; k < kSpcVoiceDisplayWords; ++k) EXPECT_EQ(d.W[k], 0);
  }
  SpcVoice& v = Spc.Dsp.Voice[0];
  SpcCaptureVoiceDisplay();
  EXPECT_EQ(w[kVdKeyOns], v.KeyOnCount);
  EXPECT_EQ(w[kVdBaseFreq], 440);
  EXPECT_EQ(w[kVdPitch], 0x0800);
  EXPECT_EQ(w[kVdPitchMove], 0);

  auto note = [&](int32_t code) { Spc.VoiceDisplay[0].W[kVdNote] = code; };
  struct Step {
    const char* what;
    void (*change)(SpcVoice& v);
    bool refreshes;
  };
  const Step steps[] = {
      {"a pitch change alone", [](SpcVoice& x) { x.Pitch += 16 << 3; }, false},
      {"a new key-on", [](SpcVoice& x) { ++x.KeyOnCount; }, true},
      {"an exact base frequency", [](SpcVoice&) { table[0] = 440.0f; }, false},
      {"a base frequency that is not whole", [](SpcVoice&) { table[0] = 440.5f; }, true},
      {"... at every capture", [](SpcVoice&) {}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    note(77);
    const int32_t pitchBefore = w[kVdPitch];
    s.change(v);
    SpcCaptureVoiceDisplay();
    EXPECT_EQ(w[kVdNote], s.refreshes ? 0 : 77);
    EXPECT_EQ(w[kVdPitch], s.refreshes ? v.Pitch >> 3 : pitchBefore);
    EXPECT_EQ(w[kVdKeyOns], v.KeyOnCount);
    EXPECT_EQ(w[kVdPitchMove], (v.Pitch >> 3) - w[kVdPitch]);
  }
  EXPECT_EQ(w[kVdBaseFreq], 440) << "truncated";

  // Words 4-12 follow the voice at every capture.
  v.Vol[0] = 0x30 << 7, v.Vol[1] = -2 * 128, v.Envx = 0x21, v.EnvTarget = 0x1FFFE, v.Noise = 2;
  v.Cur = 0x4000;
  Spc.DspRegs[0x04] = 0x09, Spc.DspRegs[0x4C] = 0x01, Spc.DspRegs[0x4D] = 0x01;
  SpcCaptureVoiceDisplay();
  EXPECT_EQ((std::vector<int32_t>(w + kVdVolLeft, w + kSpcVoiceDisplayWords)),
            (std::vector<int32_t>{0x30, -2, 0x21, -2, (0x21 * 0x40) >> 8, 0x09, 2, 3}));
  v.Noise = 3;
  Spc.DspRegs[0x4C] = 0;
  SpcCaptureVoiceDisplay();
  EXPECT_EQ(w[kVdNoise], 0);
  EXPECT_EQ(w[kVdKeyBits], 2);
}

// The row's voice records: 440 Hz (pitch 16,000 over a base of 440) is A of octave 4.
TEST_F(SpcStatus, RowGivesVoiceRecordsWithNoteCodes) {
  const PlayerEntry& row = PlayerTable[kSongSpc];
  EXPECT_EQ(row.StatusLine, &SpcStatusLine);
  EXPECT_EQ(row.StatusRegisterLines, 8);
  EXPECT_EQ(row.StatusRecords, 8);
  ASSERT_NE(row.StatusRecord, nullptr);
  int32_t* d = S().VoiceDisplay[3].W;
  const int32_t words[kSpcVoiceDisplayWords] = {5, 0, 15000, 440, 1000, 15, 16, 17, 18, 19, 20, 21, 3};
  std::memcpy(d, words, sizeof words);
  int32_t r[64] = {};
  row.StatusRecord(r, &S().Head, 3);
  EXPECT_EQ((std::vector<int32_t>(r, r + 13)),
            (std::vector<int32_t>{4 << 4 | 9, 15000, 440, 0, 5, 15, 16, 17, 18, 19, 20, 21, 3}));
  const uint8_t* image = row.StatusImage(&S().Head);
  EXPECT_EQ(0, std::memcmp(image, S().DspRegs, kSpcDspRegs));
}

}  // namespace
