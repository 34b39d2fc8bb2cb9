// The SPC pitch analysis: the note a voice's pitch gets from the table, the waits of a reader and
// of a stop (also when the thread never ends), the DIR write's restart, the scratch decode that
// leaves the machine alone, and the whole chain against waves of known period: the MIDI note
// written for a voice matches the frequency the S-DSP plays it at.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <cstring>
#include <thread>
#include <vector>

#include "console/spc.h"
#include "console/spc_analysis.h"
#include "console/spc_midi.h"
#include "engine/cfg.h"
#include "engine/status_lines.h"
#include "output/fft.h"
#include "tests/native/spc_fixture.h"
#include "tests/native/spc_midi_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> Release;
std::atomic<int> BodyRuns;

// A run that ignores the stop flag until the test releases it.
void StubbornRun() {
  ++BodyRuns;
  while (!Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
// A run that fills one entry after a while.
void SlowRun() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SpcPitchTable[5] = 440.0f;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// BRR blocks of a looping sine of `period` samples (a multiple of 16): range 12, filter 0.
std::vector<uint8_t> SineBlocks(int32_t period) {
  std::vector<uint8_t> b;
  for (int32_t block = 0; block < period / 16; ++block) {
    const bool last = block == period / 16 - 1;
    b.push_back(static_cast<uint8_t>(0xC0 | (last ? 0x03 : 0x00)));
    for (int32_t i = 0; i < 16; i += 2) {
      auto nib = [&](int32_t n) {
        return static_cast<uint8_t>(static_cast<int32_t>(std::lround(7 * std::sin(2 * std::numbers::pi * n / period))) & 0x0F);
      };
      b.push_back(static_cast<uint8_t>(nib(block * 16 + i) << 4 | nib(block * 16 + i + 1)));
    }
  }
  return b;
}

// VoiceSong with voice 0 on a sine of `period` at `pitch`; a second directory at page 4 points
// source 0 at a sine of twice the period.
std::vector<uint8_t> SineSong(int32_t period, int32_t pitch) {
  std::vector<uint8_t> f = spcfix::VoiceSong();
  uint8_t* ram = f.data() + 0x100;
  const std::vector<uint8_t> wave = SineBlocks(period), other = SineBlocks(2 * period);
  std::memcpy(ram + 0x1000, wave.data(), wave.size());
  std::memcpy(ram + 0x2000, other.data(), other.size());
  ram[0x0400] = 0x00, ram[0x0401] = 0x20, ram[0x0402] = 0x00, ram[0x0403] = 0x20;
  f[0x10100 + 0x02] = static_cast<uint8_t>(pitch);
  f[0x10100 + 0x03] = static_cast<uint8_t>(pitch >> 8);
  return f;
}

struct SpcAnalysis : ::testing::Test {
  void SetUp() override {
    FftBuildSqrtTables();
    SpcRegister();
    const uint32_t format[2] = {0x00020001u, 32000u};
    SpcInit(1, kSpcDspClock, format, 0, 32000);
    SpcInstallStepCallback(true);
    SpcSetCpuHold(0);
    SpcSetOption(9, 0);
    FadeEndLevel = 127;
    Release = false;
    BodyRuns = 0;
  }
  void TearDown() override {
    SpcAnalysisStop();
    Release = true;
    SpcAnalysisRunFn = SpcAnalysisRun;
    SpcMidiClose();
  }
  static void Load(const std::vector<uint8_t>& song) {
    SpcLoadImage(song.data(), song.size());
    Spc.Head.TickPeriod = 10000;
    SpcResetCounters();
  }
  static bool Settle() {
    const auto t = Clock::now();
    while (SpcAnalysisRunning() && Seconds(t) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !SpcAnalysisRunning();
  }
  // The loudest frequency of the left channel over 8192 frames, 32000 frames per second.
  static double PlayedHz() {
    std::vector<int16_t> out(2 * 52 * 320);
    for (int32_t at = 0; at < 52 * 320; at += 320) SpcRender(out.data() + 2 * at, 320);
    std::vector<int16_t> left(8192);
    for (size_t i = 0; i < left.size(); ++i) left[i] = out[2 * (8192 + i)];
    std::vector<float> mag(4096);
    const int32_t element = FftSpectrumPeak(left.data(), mag.data(), 13, kFftHamming);
    return (element - 1) * 32000.0 / 8192;
  }
};

TEST_F(SpcAnalysis, VoiceNoteScalesTheBaseFrequencyByThePitch) {
  SpcAnalysisStop();
  SpcPitchTable[7] = 440.0f;
  const struct {
    int32_t source, pitch;
    double hz;
  } cases[] = {{7, 16000, 440.0}, {7, 8000, 220.0}, {7 + 256, 32000, 880.0}, {8, 16000, 0.0}};
  SpcPitchTable[8] = 0.0f;
  for (const auto& c : cases) EXPECT_EQ(SpcVoiceNote(c.source, c.pitch), NoteFromFreq(c.hz)) << c.pitch;
  EXPECT_EQ(SpcVoiceNote(7, 16000), 9u | 4u << 4) << "A of octave 4, no fraction";
}

// Every division truncates toward zero, so a negated input gives exactly the negated output, and
// the full 16-bit range stays inside it.
TEST_F(SpcAnalysis, SmootherIsOddAndStaysIn16Bits) {
  SpcSmoothState up{}, down{};
  uint32_t seed = 12345;
  for (int32_t i = 0; i < 4096; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int32_t x = i % 97 < 3 ? (i & 1 ? 32767 : -32767) : static_cast<int16_t>(seed >> 16);
    const int32_t a = SpcAnalysisSmooth(&up, x), b = SpcAnalysisSmooth(&down, -x);
    ASSERT_EQ(a, -b) << i;
    ASSERT_LE(std::abs(a), 32767) << i;
  }
  SpcSmoothState s{};
  int32_t y = 0;
  for (int32_t i = 0; i < 64; ++i) y = SpcAnalysisSmooth(&s, 1000);
  EXPECT_NEAR(y, 1000, 4) << "a steady input passes";
}

TEST_F(SpcAnalysis, StopEndsARunThatIgnoresTheFlagAfterAboutThreeSeconds) {
  SpcAnalysisRunFn = StubbornRun;
  SpcAnalysisStart();
  EXPECT_TRUE(SpcAnalysisRunning());
  const auto t = Clock::now();
  SpcAnalysisStop();
  EXPECT_FALSE(SpcAnalysisRunning());
  EXPECT_TRUE(SpcAnalysisStopRequested());
  EXPECT_GE(Seconds(t), 2.9);
  EXPECT_LT(Seconds(t), 6.0);
  // The thread that was let go does not clear the flag of the next run when it finally ends.
  SpcAnalysisRunFn = SlowRun;
  SpcAnalysisStart();
  Release = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(SpcAnalysisRunning());
  EXPECT_TRUE(Settle());
}

TEST_F(SpcAnalysis, VoiceNoteWaitsForTheRunWithinTheStopsBound) {
  SpcPitchTable[5] = 0.0f;
  SpcAnalysisRunFn = SlowRun;
  SpcAnalysisStart();
  EXPECT_EQ(SpcVoiceNote(5, 16000), NoteFromFreq(440.0)) << "the entry the run filled";
  EXPECT_FALSE(SpcAnalysisRunning());
  // A run that never ends: the reader gives up after about 3 s and takes the table as it is.
  SpcAnalysisRunFn = StubbornRun;
  SpcAnalysisStart();
  const auto t = Clock::now();
  EXPECT_EQ(SpcVoiceNote(5, 8000), NoteFromFreq(220.0));
  EXPECT_GE(Seconds(t), 2.9);
  EXPECT_LT(Seconds(t), 4.5);
  EXPECT_FALSE(SpcAnalysisRunning());
}

TEST_F(SpcAnalysis, EstimateLeavesTheMachineAlone) {
  // Directory entries of the sources at the RAM's end and a block address past the last block.
  std::vector<uint8_t> song = SineSong(32, 0x1000);
  uint8_t* ram = song.data() + 0x100;
  ram[0x0304] = 0xF8, ram[0x0305] = 0xFF;  // source 1 starts at 0xFFF8
  ram[0x03FC] = 0xF0, ram[0x03FD] = 0xFF;  // source 63 starts at 0xFFF0: a block that crosses the end
  ram[0x03FE] = 0x00, ram[0x03FF] = 0x10;
  Load(song);
  ASSERT_TRUE(Settle());
  for (int32_t i = 0; i < 64; ++i) SpcRender(std::vector<int16_t>(640).data(), 320);
  std::vector<uint8_t> voices(sizeof Spc.Dsp.Voice), regs(sizeof Spc.DspRegs);
  std::memcpy(voices.data(), Spc.Dsp.Voice, voices.size());
  std::memcpy(regs.data(), Spc.DspRegs, regs.size());
  for (int32_t s : {-1, 0, -2, 1, -64, 63}) SpcEstimateSourcePitch(s);
  EXPECT_EQ(std::memcmp(voices.data(), Spc.Dsp.Voice, voices.size()), 0);
  EXPECT_EQ(std::memcmp(regs.data(), Spc.DspRegs, regs.size()), 0) << "ENDX and the registers";
  EXPECT_GT(SpcPitchTable[0], 0.0f);
  EXPECT_EQ(SpcPitchTable[1], 0.0f) << "a source past the last block is silent";
}

TEST_F(SpcAnalysis, DirWriteRestartsTheAnalysisOnTheNewDirectory) {
  Load(SineSong(32, 0x1000));
  ASSERT_TRUE(Settle());
  const float first = SpcPitchTable[0];
  ASSERT_GT(first, 0.0f);
  SpcIoWrite(0xF2, 0x5D);
  SpcIoWrite(0xF3, 0x04);
  ASSERT_TRUE(Settle());
  EXPECT_NEAR(SpcPitchTable[0], first / 2, first * 0.03) << "twice the period";
}

// The whole chain on waves of known period: the S-DSP plays them, the recorder writes the note.
TEST_F(SpcAnalysis, MidiNoteMatchesThePlayedFrequency) {
  const struct {
    int32_t period, pitch;
  } cases[] = {{32, 0x1000}, {64, 0x0C00}, {128, 0x1000}, {32, 0x0500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << c.period << " pitch " << c.pitch);
    Load(SineSong(c.period, c.pitch));
    ChunkBuf out{};
    SpcMidiWriteTrack(&out, 0, 480, 1.0);  // waits for the analysis
    const std::vector<midifix::Event> ev = midifix::Events(midifix::Flatten(&out));
    ChunkFree(&out);
    int32_t note = -1, bend = 0x2000;
    for (const midifix::Event& e : ev) {
      if (e.Data[0] == 0xE0) bend = e.Data[1] | e.Data[2] << 7;
      if (e.Data[0] == 0x90) {
        note = e.Data[1];
        break;
      }
    }
    ASSERT_GE(note, 0);
    const double played = PlayedHz();
    const double expected = c.pitch * 8 * kSpcStepFactor / c.period;
    EXPECT_NEAR(played, expected, expected * 0.01) << "the S-DSP's own frequency";
    const double semitones = 12 * std::log2(played / 440.0) + 69;
    EXPECT_LE(std::abs(semitones - note), 1.0) << "note " << note << " for " << played << " Hz";
    EXPECT_NEAR(note + (bend - 0x2000) / 8192.0, semitones, 0.3) << "with the fine tune";
  }
}

}  // namespace
