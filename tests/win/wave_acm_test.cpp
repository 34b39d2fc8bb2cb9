// The wave-file player's Audio Compression Manager layer on wine's codecs: IMA ADPCM (encoded here
// through the same manager) and MS ADPCM files convert to PCM, and a jump to a frame inside a block
// lands where straight play is.
#include <windows.h>
#include <mmreg.h>
#include <msacm.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fm/wave_file.h"
#include "fm/wave_player.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Frames per second of both files, so kRate * 3 is also the frame count of 3 s: 66150.
constexpr uint32_t kRate = 22050;

// Lowest byte first, as RIFF wants it: 22050 (0x5622) becomes 22 56 00 00.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The size field leaves out the pad byte that keeps the next chunk on an even offset: a body of 5
// bytes is stored with size 5 but takes 8 + 5 + 1 = 14 bytes.
void Chunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}

Bytes Riff(const Bytes& fmt, const Bytes& data) {
  Bytes body{'W', 'A', 'V', 'E'};
  Chunk(body, "fmt ", fmt);
  Chunk(body, "data", data);
  Bytes riff;
  Chunk(riff, "RIFF", body);
  return riff;
}

// 3 s of a tone in 16-bit mono, encoded to the tag by the installed codec; a RIFF WAVE file.
Bytes Encoded(WORD tag) {
  std::vector<int16_t> pcm(kRate * 3);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<int16_t>(9000 * std::sin(0.0713 * i));
  WAVEFORMATEX in{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  DWORD maxSize = 0;
  // The suggested format can carry codec data behind the WAVEFORMATEX, so the buffer is sized for
  // the largest format of the installed codecs. A failure here or below returns no bytes, which
  // the test reports as an empty file.
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &maxSize) != 0 || maxSize < sizeof(WAVEFORMATEX)) return {};
  Bytes fmt(maxSize, 0);
  WAVEFORMATEX* out = reinterpret_cast<WAVEFORMATEX*>(fmt.data());
  out->wFormatTag = tag;
  // The flag limits the search to the tag set above; the codec fills in the other fields.
  if (acmFormatSuggest(nullptr, &in, out, maxSize, ACM_FORMATSUGGESTF_WFORMATTAG) != 0) return {};
  // Cuts the buffer to the header and its cbSize extra bytes, because it becomes the "fmt " chunk
  // as it stands.
  fmt.resize(sizeof(WAVEFORMATEX) + out->cbSize);
  out = reinterpret_cast<WAVEFORMATEX*>(fmt.data());
  HACMSTREAM s;
  if (acmStreamOpen(&s, nullptr, &in, out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0) return {};
  DWORD srcBytes = static_cast<DWORD>(pcm.size() * 2), dstBytes = 0;
  acmStreamSize(s, srcBytes, &dstBytes, ACM_STREAMSIZEF_SOURCE);
  Bytes data(dstBytes);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = reinterpret_cast<LPBYTE>(pcm.data());
  h.cbSrcLength = srcBytes;
  h.pbDst = data.data();
  h.cbDstLength = dstBytes;
  acmStreamPrepareHeader(s, &h, 0);
  // START and END together convert the tone in a single call. The result is kept rather than
  // returned at once, so that the header is unprepared and the stream closed on failure too.
  const bool ok = acmStreamConvert(s, &h, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END) == 0;
  data.resize(h.cbDstLengthUsed);
  acmStreamUnprepareHeader(s, &h, 0);
  acmStreamClose(s, 0);
  if (!ok) return {};
  data.resize(data.size() - data.size() % out->nBlockAlign);  // whole blocks
  return Riff(fmt, data);
}

// 3 s of MS ADPCM blocks built by hand (wine's codec decodes this format but does not encode
// it): each block's header, then pseudo-random codes.
Bytes MsAdpcm() {
  static const int16_t kCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  constexpr uint16_t kAlign = 512, kPerBlock = 1012;  // (512 - 7) x 2 + 2 samples
  Bytes fmt;
  auto put16 = [](Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(fmt, WAVE_FORMAT_ADPCM);
  put16(fmt, 1);
  Put32(fmt, kRate);
  // Average bytes per second, rounded down: 22050 * 512 / 1012 = 11155.
  Put32(fmt, kRate * kAlign / kPerBlock);
  put16(fmt, kAlign);
  put16(fmt, 4);
  // Length of the extra fields that follow: 2 for the samples per block, 2 for the pair count and
  // 7 * 4 for the pairs.
  put16(fmt, 32);
  put16(fmt, kPerBlock);
  put16(fmt, 7);
  for (auto& c : kCoef) {
    put16(fmt, static_cast<uint16_t>(c[0]));
    put16(fmt, static_cast<uint16_t>(c[1]));
  }
  Bytes data;
  uint32_t x = 1;
  // Whole blocks only: 66150 / 1012 gives 65 blocks or 65780 frames, a little under 3 s.
  for (uint32_t b = 0; b < kRate * 3 / kPerBlock; b++) {
    data.push_back(static_cast<uint8_t>(b % 7));  // predictor
    put16(data, 64);                               // delta
    put16(data, static_cast<uint16_t>(1000));      // the two first samples
    put16(data, static_cast<uint16_t>(-1000));
    for (int i = 7; i < kAlign; i++) {
      // The fixed seed makes the same file in each run; bits 16 to 23 are taken because the low
      // bits of such a generator repeat after short periods.
      x = x * 1103515245 + 12345;
      data.push_back(static_cast<uint8_t>(x >> 16));
    }
  }
  return Riff(fmt, data);
}

// Mem points into File and Io is made from the address of Mem, so a Song has to stay where it was
// built; a copy would still refer to the first one's members.
struct Song {
  Bytes File;
  WaveMemFile Mem{};
  WaveIo Io{};
  WaveStream W{};
  explicit Song(Bytes f) : File(std::move(f)) {
    Mem = {File.data(), File.size(), 0};
    Io = WaveIoMemory(&Mem);
    W.Type = 3;
  }
  ~Song() { WaveStreamClose(&W); }
  bool Open() { return WaveParseRiff(Io, &W) && WaveStreamOpen(Io, &W, {}); }
  // Plays on from the current position in passes of 500 frames, each render followed by a tick
  // step, and keeps the left channel. The length is rounded up to whole passes: 66150 frames take
  // 133 passes and return 66500 samples.
  std::vector<int16_t> Play(int32_t frames) {
    std::vector<int16_t> left, out(2 * 500);
    for (int32_t done = 0; done < frames; done += 500) {
      WaveFileRender(&W, out.data(), 500, {}, nullptr);
      for (int i = 0; i < 500; i++) left.push_back(out[2 * i]);
      WaveFileTickStep(Io, &W, 0, true);
    }
    return left;
  }
};

TEST(WaveAcm, AdpcmFilesConvertAndJumpsLandOnTheirFrame) {
  WaveInstallWin32();
  struct Case {
    const char* name;
    Bytes file;
    bool tone;  // a tone of amplitude 9000; else codes at random
  } cases[] = {
      {"IMA ADPCM", Encoded(WAVE_FORMAT_IMA_ADPCM), true},
      {"MS ADPCM", MsAdpcm(), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    Song straight(c.file), jumped(c.file);
    ASSERT_TRUE(straight.Open());
    ASSERT_TRUE(jumped.Open());
    EXPECT_TRUE(straight.W.Acm);
    EXPECT_EQ(straight.W.Codec.Pcm.wBitsPerSample, 16);
    EXPECT_GT(straight.W.Codec.DstPerBlock, 0u);
    const std::vector<int16_t> a = straight.Play(kRate * 3);
    if (c.tone) {
      int loud = 0;
      // A sine of amplitude 9000 is beyond 8000 for about 30 % of the time, so asking for 10 %
      // leaves room for coding loss yet fails on silence or a much weaker tone.
      for (uint32_t i = 0; i < kRate * 2; i++) loud += std::abs(a[i]) > 8000;
      EXPECT_GT(loud, static_cast<int>(kRate * 2 / 10));
    }
    // Frame 22827; in the MS ADPCM file this is frame 563 of block 22, as 22 * 1012 = 22264.
    const uint32_t at = kRate + 777;  // inside a block
    // The position is doubled, two bytes for each frame of 16-bit mono PCM.
    WaveStreamReposition(jumped.Io, &jumped.W, 2u * at);
    const std::vector<int16_t> b = jumped.Play(kRate);
    int same = 0, sounding = 0;
    for (uint32_t i = 0; i < kRate; i++) {
      // The highest index is 22827 + 22049 = 44876, well inside what the straight run returned.
      same += b[i] == a[at + i];
      sounding += b[i] != 0;
    }
    EXPECT_EQ(same, static_cast<int>(kRate));
    // Two silent runs would match as well, so over half of the samples must be nonzero.
    EXPECT_GT(sounding, static_cast<int>(kRate / 2));
  }
  // The hook is global and outlives the test, so it is emptied for those that run later in the
  // same process.
  WaveCodecOpenFn = nullptr;
}

}  // namespace
