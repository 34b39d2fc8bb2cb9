// X68000 ADPCM codec: decode-table vectors, stereo byte forms, encoder codes and packing, odd counts
// across calls, index clamps, and a tone round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <cstdlib>
#include <vector>

#include "fm/adpcm.h"

namespace {

// Shift-form decoder of the encoder's byte order (low nibble first), index 0..48.
std::vector<int16_t> DecodeShiftForm(const std::vector<uint8_t>& bytes) {
  // Shares no code with AdpcmDecode, so it checks the encoder independently of the decode table.
  // The fixture's table takes the high nibble first; this loop must keep the encoder's order or
  // the samples of each pair swap.
  std::vector<int16_t> out;
  int32_t index = 0;
  int16_t value = 0;
  for (uint8_t b : bytes) {
    for (uint32_t code : {static_cast<uint32_t>(b & 15), static_cast<uint32_t>(b >> 4)}) {
      value = static_cast<int16_t>(value + AdpcmShiftDelta(kAdpcmStep49[index], code));
      // The index moves only after the delta is taken, since a code applies to the step in force
      // before it. The clamp must follow at once, as the next code looks up kAdpcmStep49 with the
      // result.
      index += kAdpcmIndexAdjust[code & 7];
      index = index < 0 ? 0 : index > 48 ? 48 : index;
      out.push_back(value);
    }
  }
  return out;
}

// The buffer has one byte to spare and is cut to the count the encoder returns. With an odd input
// the last code stays in enc and is lost with it, so 5001 samples give 2500 bytes.
std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& in) {
  AdpcmEncoder enc;
  AdpcmEncReset(&enc);
  std::vector<uint8_t> out(in.size() / 2 + 1);
  out.resize(AdpcmEncode(out.data(), in.data(), static_cast<int32_t>(in.size()), &enc));
  return out;
}

// Each test gets its own table and decoder, so rows and values left by one test can't reach the
// next. A row is a step index and holds one entry for each of the 256 byte values.
struct DecoderFixture : ::testing::Test {
  std::vector<AdpcmDecEntry> table = std::vector<AdpcmDecEntry>(kAdpcmDecTableEntries);
  AdpcmDecoder dec{};
  void SetUp() override { AdpcmDecInit(table.data(), &dec); }
  const AdpcmDecEntry& At(int row, int byte) { return table[row * 256 + byte]; }
};

TEST(AdpcmTables, ExtendedTableDiffersAtEntry42Only) {
  // 69 rows x 256 byte values x 8 bytes per entry.
  EXPECT_EQ(kAdpcmDecTableBytes, 141312);
  for (int i = 0; i < kAdpcmSteps; ++i)
    EXPECT_EQ(kAdpcmStep69[i], i == 42 ? 875 : kAdpcmStep49[i]) << i;
  EXPECT_EQ(kAdpcmStep69[68], 10425);
}

TEST_F(DecoderFixture, TableEntries) {
  struct Case { int row, byte, first, second, next; };
  // First belongs to the high nibble and Second to the low one. Row 40 with 0x44 pins the special
  // entry: 9 x 875 / 8 = 984.4 is cut to 984, while a step of 876 would give 985. Negative deltas
  // round down, so 0xFF at the top gives -19547 against +19546 for 0x77.
  const Case cases[] = {
      {0, 0x00, 2, 2, 0},            // code 0 at the bottom: +2 twice, index held at 0
      {2, 0x00, 2, 2, 0},            // step 19: +2
      {2, 0x80, -3, 2, 0},           // step 19, code 8: floor(-19 / 8) = -3
      {0, 0x70, 30, 4, 7},           // 15 x 16 / 8; index 0 -> 8 -> 7
      {40, 0x44, 814, 984, 44},      // index 40 -> 42 (step 875) -> 44
      {68, 0x77, 19546, 19546, 68},  // top clamp after each nibble
      {68, 0xFF, -19547, -19547, 68},
      {66, 0x70, 16156, 1303, 67},   // index 66 -> 74 clamped to 68 -> 67
  };
  for (const Case& c : cases) {
    const AdpcmDecEntry& e = At(c.row, c.byte);
    EXPECT_EQ(e.First, c.first) << c.row << "/" << c.byte;
    EXPECT_EQ(e.Second, c.second) << c.row << "/" << c.byte;
    EXPECT_EQ(e.NextRow, static_cast<uint32_t>(c.next)) << c.row << "/" << c.byte;
  }
  // NextRow selects the row for the following byte, so a value above 68 would index past the
  // table.
  for (int i = 0; i < kAdpcmDecTableEntries; ++i) ASSERT_LE(table[i].NextRow, 68u);
}

TEST_F(DecoderFixture, MonoAndStereoByteForms) {
  int16_t out[16] = {};
  const uint8_t mono[] = {0x00, 0x00};
  EXPECT_EQ(AdpcmDecode(2, mono, out, &dec), 4);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{2, 4, 6, 8}));

  // Stereo: first byte left, second right; high nibbles first: L R L R. The fifth byte is not read.
  AdpcmDecReset(1, &dec);
  // The filler shows where writing stops: two whole pairs make 8 samples, and out[8] must keep it.
  for (int16_t& v : out) v = 0x5555;
  const uint8_t stereo[] = {0x00, 0x80, 0x00, 0x80, 0x77};
  EXPECT_EQ(AdpcmDecode(5, stereo, out, &dec), 8);
  EXPECT_EQ(std::vector<int16_t>(out, out + 9),
            (std::vector<int16_t>{2, -2, 4, 0, 6, -2, 8, 0, 0x5555}));
  EXPECT_EQ(dec.LeftRow, 0u);
  EXPECT_EQ(dec.RightRow, 0u);

  AdpcmDecoder before = dec;
  EXPECT_EQ(AdpcmDecode(1, stereo, out, &dec), 0);  // one byte: no pair
  EXPECT_EQ(AdpcmDecode(0, stereo, out, &dec), 0);
  // An input too short for a pair must leave the running values alone, or a later call would
  // continue from the wrong level.
  EXPECT_EQ(dec.LeftValue, before.LeftValue);
  EXPECT_EQ(dec.RightValue, before.RightValue);
  EXPECT_EQ(out[8], 0x5555);
}

TEST_F(DecoderFixture, ValuesWrapAndRowsStayInRange) {
  // Code 7 raises the index by 8, so the ninth nibble reaches 68. From there each one adds 19546,
  // and two of them already exceed 32767. A clamped value would never fall, so one drop between
  // neighbours proves the wrap.
  std::vector<uint8_t> up(64, 0x77);
  std::vector<int16_t> out(128);
  AdpcmDecode(64, up.data(), out.data(), &dec);
  EXPECT_EQ(dec.MonoRow, 68u);
  bool wrapped = false;
  for (size_t i = 1; i < out.size(); ++i) wrapped |= out[i] < out[i - 1];
  EXPECT_TRUE(wrapped) << "16-bit values wrap, they are not clamped";
}

TEST(AdpcmEncoder, SilenceCodesAndPrediction) {
  AdpcmEncoder enc;
  AdpcmEncReset(&enc);
  const int16_t zero[4] = {};
  uint8_t out[2] = {};
  std::vector<int16_t> predicted;
  int32_t bytes = 0;
  // One sample per call exposes the prediction after each code. The codes alternate 0 and 8, +2
  // then -2, and pack low nibble first into 0x80; only every second call adds a byte.
  for (int i = 0; i < 4; ++i) {
    bytes += AdpcmEncode(out + bytes, zero + i, 1, &enc);
    predicted.push_back(enc.Predicted);
  }
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(predicted, (std::vector<int16_t>{2, 0, 2, 0}));
  EXPECT_EQ(enc.StepIndex, 0);
}

TEST(AdpcmEncoder, OddCountsReturnBytesWrittenAndLoseNothing) {
  AdpcmEncoder enc;
  AdpcmEncReset(&enc);
  const int16_t zero[4] = {};
  uint8_t out[4] = {};
  EXPECT_EQ(AdpcmEncode(out, zero, 3, &enc), 1);
  EXPECT_EQ(AdpcmEncode(out + 1, zero, 1, &enc), 1);  // the held code and this one
  EXPECT_EQ(out[1], 0x80);

  std::vector<int16_t> signal(5001);
  uint32_t seed = 7;
  for (int16_t& v : signal) {
    // A fixed seed and unsigned wraparound give the same noise on each run, from -4000 to 3999.
    seed = seed * 1103515245 + 12345;
    v = static_cast<int16_t>((seed >> 8) % 8000) - 4000;
  }
  std::vector<uint8_t> whole = EncodeAll(signal);
  AdpcmEncReset(&enc);
  std::vector<uint8_t> pieces(signal.size());
  int32_t at = 0, n = 0;
  for (size_t pos = 0; pos < signal.size(); pos += n) {
    // The piece lengths run 1, 3, 9, 13, 11, 5 and repeat, so calls keep starting in the middle of
    // a byte. The minimum cuts the last piece to the samples left.
    n = static_cast<int32_t>(std::min<size_t>(1 + 2 * (pos % 7), signal.size() - pos));
    at += AdpcmEncode(pieces.data() + at, signal.data() + pos, n, &enc);
  }
  pieces.resize(at);
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(whole.size(), signal.size() / 2);
}

TEST(AdpcmEncoder, IndexClampsAndDecoderStaysInStep) {
  std::vector<int16_t> square(2000);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 30000 : -30000;
  AdpcmEncoder enc;
  AdpcmEncReset(&enc);
  std::vector<uint8_t> out(1000);
  int32_t top = 0;
  std::vector<int16_t> predicted;
  for (size_t i = 0; i < square.size(); ++i) {
    // Both samples of a pair pass the same address, i / 2, because the byte is written only when
    // the second code arrives.
    AdpcmEncode(out.data() + i / 2, &square[i], 1, &enc);
    ASSERT_GE(enc.StepIndex, 0);
    ASSERT_LE(enc.StepIndex, 48);
    ASSERT_EQ(enc.StepIndex, enc.RecStepIndex);
    top = std::max(top, enc.StepIndex);
    predicted.push_back(enc.Predicted);
  }
  EXPECT_EQ(top, 48);
  // Equality holds sample by sample, overshoot and wrapping included, because the encoder must
  // track exactly what a decoder will rebuild.
  EXPECT_EQ(DecodeShiftForm(out), predicted);
}

// A 1 kHz tone of 15625 samples at 15625 Hz, amplitude 1500: the decoded tone keeps its frequency (DFT peak within
// one 1 Hz bin) and its RMS level within 0.5 dB.
TEST(AdpcmEncoder, ToneRoundTripKeepsFrequencyAndLevel) {
  constexpr int kRate = 15625, kFreq = 1000;
  std::vector<int16_t> tone(kRate);
  for (int i = 0; i < kRate; ++i)
    tone[i] = static_cast<int16_t>(std::lround(1500 * std::sin(2 * std::numbers::pi * kFreq * i / kRate)));
  std::vector<int16_t> back = DecodeShiftForm(EncodeAll(tone));  // the odd last sample stays held
  // Drops the sample whose code was never written, leaving 15624 on both sides for the level
  // comparison.
  tone.pop_back();
  ASSERT_EQ(back.size(), tone.size());
  // Squared magnitude of a single DFT bin. Summing the cosine and sine parts makes it independent
  // of the tone's phase.
  auto power = [&](const std::vector<int16_t>& x, double f) {
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      re += x[i] * std::cos(2 * std::numbers::pi * f * i / kRate);
      im += x[i] * std::sin(2 * std::numbers::pi * f * i / kRate);
    }
    return re * re + im * im;
  };
  int bestF = 0;
  double best = 0;
  for (int f = 900; f <= 1100; ++f) {
    double p = power(back, f);
    if (p > best) best = p, bestF = f;
  }
  EXPECT_NEAR(bestF, kFreq, 1);
  double rmsIn = 0, rmsOut = 0;
  // Both sums cover the same number of samples, so the mean cancels in the ratio, and 10 x log10
  // of a power ratio equals the RMS difference in dB.
  for (size_t i = 0; i < tone.size(); ++i) rmsIn += double(tone[i]) * tone[i], rmsOut += double(back[i]) * back[i];
  EXPECT_NEAR(10 * std::log10(rmsOut / rmsIn), 0.0, 0.5);
}

}  // namespace
