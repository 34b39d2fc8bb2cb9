// Output capture: the WAV file's exact layout (header, data, smpl, LIST/INFO), the loop chunk and
// its bookkeeping, loop alignment, 64-bit loop times, the ADPCM capture across odd buffers, the file
// life cycle, and the checks of a standard reader (sox) on both capture kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <random>
#include <vector>

#include "engine/cfg.h"
#include "fm/adpcm.h"
#include "output/capture.h"
#include "output/riff.h"

namespace {

namespace fs = std::filesystem;

CaptureSongInfo TestSong;
void FillTestSong(CaptureSongInfo* info) { *info = TestSong; }
int64_t FixedClock() { return 951782400; }  // Tue Feb 29 00:00:00 2000 UTC

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string Text(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// Stereo frames of a sine on both channels.
std::vector<int16_t> Tone(int frames, double freq, double amp, int rate = 44100) {
  std::vector<int16_t> v(2 * frames);
  for (int i = 0; i < frames; ++i)
    v[2 * i] = v[2 * i + 1] = static_cast<int16_t>(std::lround(amp * std::sin(2 * std::numbers::pi * freq * i / rate)));
  return v;
}

// Shift-form decode of the capture's ADPCM (low nibble first).
std::vector<int16_t> DecodeCapture(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out;
  int32_t index = 0;
  int16_t value = 0;
  for (uint8_t b : bytes)
    for (uint32_t code : {static_cast<uint32_t>(b & 15), static_cast<uint32_t>(b >> 4)}) {
      value = static_cast<int16_t>(value + AdpcmShiftDelta(kAdpcmStep49[index], code));
      index = std::clamp(index + kAdpcmIndexAdjust[code & 7], 0, 48);
      out.push_back(value);
    }
  return out;
}

double Rms(const int16_t* x, size_t n, size_t stride) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += double(x[i * stride]) * x[i * stride];
  return std::sqrt(s / n);
}

// Frequency (1 Hz steps in [lo, hi]) of the largest DFT bin.
int DominantHz(const int16_t* x, size_t n, size_t stride, int rate, int lo, int hi) {
  int bestF = lo;
  double best = -1;
  for (int f = lo; f <= hi; ++f) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      re += x[i * stride] * std::cos(2 * std::numbers::pi * f * i / rate);
      im += x[i * stride] * std::sin(2 * std::numbers::pi * f * i / rate);
    }
    if (re * re + im * im > best) best = re * re + im * im, bestF = f;
  }
  return bestF;
}

bool HaveSox() {
#ifdef _WIN32
  return false;
#else
  return std::system("command -v sox >/dev/null 2>&1") == 0;
#endif
}

struct Chunk {
  std::string Id;
  size_t Body;
  uint32_t Size;
};

// Top-level chunks after "WAVE"; fails the test on a broken chain.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& f) {
  std::vector<Chunk> out;
  for (size_t at = 12; at + 8 <= f.size();) {
    Chunk c{Text(f, at, 4), at + 8, WavGet32(&f[at + 4])};
    EXPECT_LE(c.Body + c.Size, f.size()) << c.Id;
    out.push_back(c);
    at = c.Body + c.Size + (c.Size & 1);
  }
  return out;
}

struct CaptureTest : ::testing::Test {
  fs::path dir;
  fs::path wav;
  int64_t (*savedClock)() = nullptr;

  void SetUp() override {
    // A folder of this process's own: the native and the wine runs, or two trees, may run at once.
    dir = fs::temp_directory_path() /
          ("korvel_cap_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(std::random_device{}()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    SetPath(dir / "out.wav");
    CaptureKind = 0;
    ZerocrossLogic = 1;
    LoopCount = 0;
    DLLtype = 11;
    DLLLtype = 1;
    TestSong = {};
    TestSong.Type = kSongMdx;
    TestSong.Family = 1;
    TestSong.Path = "songs\\sub/zz:tune.mdx";
    TestSong.Title = "Tune title\r\n\x1a" "tune.pdx";
    TestSong.TitleSize = 23;
    TestSong.LoopsLeft = 1;
    TestSong.LoopReachedTime = -1;
    TestSong.FadeStartTime = -1;
    TestSong.PassLength = 1830000000;  // 183 s
    CaptureSongQuery = FillTestSong;
    savedClock = CaptureClock;
    CaptureClock = FixedClock;
  }
  void TearDown() override {
    WavCaptureWrite(nullptr, 0);
    CaptureSongQuery = nullptr;
    CaptureClock = savedClock;
    fs::remove_all(dir);
  }
  void SetPath(const fs::path& p) {
    wav = p;
    std::snprintf(CapturePath, sizeof CapturePath, "%s", p.string().c_str());
  }
  // Arms, writes the frames in buffers of the given sizes (cycled), closes.
  void Capture(const std::vector<int16_t>& frames, std::vector<int> buffers = {1764}, uint32_t rate = 44100) {
    WavCaptureArm(rate);
    size_t total = frames.size() / 2;
    for (size_t at = 0, k = 0; at < total; ++k) {
      size_t n = std::min<size_t>(buffers[k % buffers.size()], total - at);
      WavCaptureWrite(frames.data() + 2 * at, static_cast<int32_t>(4 * n));
      at += n;
    }
    WavCaptureWrite(nullptr, 0);
  }
};

TEST_F(CaptureTest, WavLayoutWithInfoListAndNoLoop) {
  std::vector<int16_t> tone = Tone(88200, 441, 12000);  // 2 s
  Capture(tone);
  EXPECT_EQ(::Capture.Count, kCaptureClosed);
  std::vector<uint8_t> f = ReadAll(wav);
  ASSERT_GE(f.size(), 44u + 352800u);
  EXPECT_EQ(Text(f, 0, 4), "RIFF");
  EXPECT_EQ(WavGet32(&f[4]), f.size() - 8);
  EXPECT_EQ(Text(f, 8, 4), "WAVE");
  EXPECT_EQ(Text(f, 12, 4), "fmt ");
  const uint32_t fmt[] = {WavGet32(&f[16]), WavGet16(&f[20]), WavGet16(&f[22]), WavGet32(&f[24]),
                          WavGet32(&f[28]), WavGet16(&f[32]), WavGet16(&f[34])};
  EXPECT_EQ(std::vector<uint32_t>(fmt, fmt + 7), (std::vector<uint32_t>{16, 1, 2, 44100, 176400, 4, 16}));
  EXPECT_EQ(Text(f, 36, 4), "data");
  EXPECT_EQ(WavGet32(&f[40]), 352800u);
  EXPECT_EQ(std::memcmp(&f[44], tone.data(), 352800), 0);

  std::vector<Chunk> chunks = Chunks(f);
  ASSERT_EQ(chunks.size(), 3u);  // fmt, data, LIST: no smpl without a loop
  const Chunk& list = chunks[2];
  EXPECT_EQ(list.Id, "LIST");
  EXPECT_EQ(WavGet32(&f[4]), 352836u + list.Size + 8);
  EXPECT_EQ(Text(f, list.Body, 4), "INFO");
  struct Sub { const char* Tag; std::string Text; };
  const Sub expected[] = {
      {"ICRD", "Tue Feb 29 00:00:00 2000\n"},
      {"INAM", "tune.mdx"},
      {"ISBJ", "Tune title"},
      {"ISFT", "KORVEL win32 Ver113.2002/native core"},
      {"ISRF", "MDX (SHARP X680x0 / MDX driver ADPCM )"},
      {"IDIM", "183."},
      {"ICMT", "Sound: X68Sound library"},
  };
  size_t at = list.Body + 4;
  for (const Sub& s : expected) {
    ASSERT_LE(at + 8, list.Body + list.Size);
    EXPECT_EQ(Text(f, at, 4), s.Tag);
    uint32_t len = WavGet32(&f[at + 4]);
    EXPECT_EQ(len, s.Text.size() + 1) << s.Tag;
    EXPECT_EQ(Text(f, at + 8, s.Text.size()), s.Text) << s.Tag;
    EXPECT_EQ(f[at + 8 + s.Text.size()], 0) << s.Tag;
    size_t next = at + 8 + len;
    if (len & 1) {
      EXPECT_EQ(f[next], 0) << s.Tag << " pad byte";
      ++next;
    }
    at = next;
  }
  EXPECT_EQ(at, list.Body + list.Size);

  if (!HaveSox()) {
    std::printf("sox not on PATH: the standard-reader check is skipped\n");
    return;
  }
  std::string cmd = "sox --i '" + wav.string() + "' > '" + (dir / "info.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << Text(ReadAll(dir / "info.txt"), 0, ReadAll(dir / "info.txt").size());
  std::vector<uint8_t> info = ReadAll(dir / "info.txt");
  std::string s = Text(info, 0, info.size());
  EXPECT_NE(s.find("Channels       : 2"), std::string::npos) << s;
  EXPECT_NE(s.find("Sample Rate    : 44100"), std::string::npos) << s;
  EXPECT_NE(s.find("Precision      : 16-bit"), std::string::npos) << s;
  EXPECT_NE(s.find("Duration       : 00:00:02.00 = 88200 samples"), std::string::npos) << s;
}

// The title is read within the bytes the song gives, even when no zero byte ends it there.
TEST_F(CaptureTest, TitleReadWithinItsBytes) {
  std::vector<char> title = {'A', 'b', 'c', 'd', 'e'};
  TestSong.Title = title.data();
  TestSong.TitleSize = static_cast<uint32_t>(title.size());
  Capture(std::vector<int16_t>(400));
  std::vector<uint8_t> f = ReadAll(wav);
  std::string all = Text(f, 0, f.size());
  size_t at = all.find("ISBJ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(WavGet32(&f[at + 4]), 6u);
  EXPECT_EQ(Text(f, at + 8, 6), std::string("Abcde\0", 6));
}

// The loop chunk: present only when the loop was reached and loops are left; its points follow the
// song's loop bookkeeping (the data is silence, so alignment keeps them).
TEST_F(CaptureTest, LoopChunkFromBookkeeping) {
  struct Case {
    const char* Name;
    int32_t Type;
    int64_t Reached, FadeStart, Pass, Lead;
    uint8_t LoopsLeft;
    int32_t Loops;
    int Logic;
    bool Smpl;
    uint32_t Start, End;
  };
  const Case cases[] = {
      {"loop reached", kSongMdx, 2500000, -1, 7500000, 0, 1, 0, 1, true, 11025, 33075},
      {"level logic", kSongGym, 2500000, -1, 7500000, 0, 1, 0, 0, true, 11025, 33075},
      {"third pass", kSongMdx, 1000000, -1, 3000000, 0, 3, 0, 1, true, 22050, 30870},
      {"fade, LoopCount 3", kSongMdx, 1000000, 4000000, 3000000, 500000, 1, 3, 1, true, 24255, 33075},
      {"loop at time 0", kSongMdx, 0, -1, 5000000, 0, 1, 0, 1, true, 0, 22050},
      {"never reached", kSongMdx, -1, -1, 7500000, 0, 1, 0, 1, false, 0, 0},
      {"no loops left", kSongMdx, 2500000, -1, 7500000, 0, 0, 0, 1, false, 0, 0},
      {".PCM song", kSongPcm, 2500000, -1, 7500000, 0, 1, 0, 1, false, 0, 0},
  };
  std::vector<int16_t> silence(2 * 44100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSong.Type = c.Type;
    TestSong.Family = c.Type == kSongGym ? 3 : 1;
    TestSong.LoopReachedTime = c.Reached;
    TestSong.FadeStartTime = c.FadeStart;
    TestSong.PassLength = c.Pass;
    TestSong.FadeLeadTime = c.Lead;
    TestSong.LoopsLeft = c.LoopsLeft;
    LoopCount = c.Loops;
    ZerocrossLogic = c.Logic;
    Capture(silence);
    std::vector<uint8_t> f = ReadAll(wav);
    std::vector<Chunk> chunks = Chunks(f);
    ASSERT_EQ(chunks.size(), c.Smpl ? 4u : 3u);
    EXPECT_EQ(WavGet32(&f[4]), f.size() - 8);
    EXPECT_EQ(chunks.back().Id, "LIST");
    if (!c.Smpl) continue;
    const Chunk& s = chunks[2];
    ASSERT_EQ(s.Id, "smpl");
    ASSERT_EQ(s.Size, 60u);
    const uint8_t* b = &f[s.Body];
    const uint32_t fields[15] = {0, 0, 22675, 60, 0, 0, 0, 1, 0, 0, 0, c.Start, c.End, 0, 0};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(WavGet32(b + 4 * i), fields[i]) << "field " << i;
  }
}

TEST_F(CaptureTest, WaveSongCopiesItsOwnSmplChunk) {
  uint8_t body[36] = {};
  for (int i = 0; i < 36; ++i) body[i] = static_cast<uint8_t>(i * 7);
  TestSong.Type = kSongWav;
  TestSong.Family = 0;
  TestSong.LoopReachedTime = 100;
  TestSong.WaveSmplBody = body;
  TestSong.WaveSmplSize = sizeof body;
  Capture(std::vector<int16_t>(2000));
  std::vector<uint8_t> f = ReadAll(wav);
  std::vector<Chunk> chunks = Chunks(f);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[2].Id, "smpl");
  ASSERT_EQ(chunks[2].Size, sizeof body);
  EXPECT_EQ(std::memcmp(&f[chunks[2].Body], body, sizeof body), 0);
}

// Loop times are carried in 64 bits: a point past 429.4967296 s keeps its frame.
TEST_F(CaptureTest, LoopTimesPast32Bits) {
  ::Capture.Rate = 44100;
  WavBuildSmpl(nullptr, 5000000000ull, 6000000000ull);  // 500 s and 600 s
  ASSERT_NE(::Capture.Smpl, nullptr);
  EXPECT_EQ(WavGet32(::Capture.Smpl + 8 + 44), 22050000u);
  EXPECT_EQ(WavGet32(::Capture.Smpl + 8 + 48), 26460000u);
  WavCaptureFreePending();
}

// WavAlignLoop on a file of known audio: exact points stay, the searches move the others.
TEST_F(CaptureTest, AlignLoop) {
  auto sine = [](std::vector<int16_t>& d) {  // period 100 frames, left and right in phase
    for (size_t i = 0; i < d.size() / 2; ++i)
      d[2 * i] = d[2 * i + 1] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * std::numbers::pi * i / 100.0)));
  };
  // Level 10000 except a triangle 0..8000..0 after the end point and 8000 at frames 978-979.
  auto shelf = [](std::vector<int16_t>& d) {
    for (size_t i = 0; i < d.size() / 2; ++i) {
      int v = 10000;
      if (i >= 3000 && i < 3400) v = i < 3200 ? 40 * (i - 3000) : 40 * (3400 - i);
      if (i == 978 || i == 979) v = 8000;
      d[2 * i] = d[2 * i + 1] = static_cast<int16_t>(v);
    }
  };
  auto flatEnd = [](std::vector<int16_t>& d) {  // 10000 up to frame 2000, silence after
    for (size_t i = 0; i < d.size() / 2; ++i) d[2 * i] = d[2 * i + 1] = i < 2000 ? 10000 : 0;
  };
  struct Case {
    const char* Name;
    void (*Fill)(std::vector<int16_t>&);
    int Logic;
    int64_t Start, End, ExpStart, ExpEnd;  // frames
  };
  const Case cases[] = {
      {"exact loop, level", +sine, 0, 1050, 5450, 1050, 5450},
      {"exact loop from 0, level", +sine, 0, 0, 4400, 0, 4400},
      // At the start the sine falls through 0; the end moves to the frame just across zero.
      {"exact loop, crossing", +sine, 1, 1050, 5450, 1050, 5451},
      // No match after the end: its best candidate (frame 200 of the triangle, 8000) is matched in
      // the start buffer, which begins 32 frames early: the start moves to frame 978.
      {"start searched back", +shelf, 0, 1000, 3000, 978, 3200},
      {"best candidate frame 0", +flatEnd, 0, 1000, 3000, 1000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int16_t> data(2 * 8000);
    c.Fill(data);
    uint8_t header[44];
    WavWriteHeader(header, static_cast<uint32_t>(2 * data.size()), 44100, 2);
    FILE* f = std::fopen(wav.string().c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(header, 1, 44, f);
    std::fwrite(data.data(), 2, data.size(), f);
    std::fseek(f, 44, SEEK_SET);
    ::Capture.Rate = 44100;
    ZerocrossLogic = c.Logic;
    CaptureLoop loop = {f, 4 * c.Start, 4 * c.End};
    WavAlignLoop(&loop);
    std::fclose(f);
    EXPECT_EQ(loop.Start, 4 * c.ExpStart);
    EXPECT_EQ(loop.End, 4 * c.ExpEnd);
  }
}

// ADPCM capture: the mono mix of every frame encoded exactly once, whatever the buffer sizes.
TEST_F(CaptureTest, AdpcmAcrossOddBuffers) {
  struct Case { int32_t Type, Channels, Shift; };
  const Case cases[] = {{kSongMdx, 2, 4}, {kSongWav, 2, 4}, {kSongWav, 1, 5}};
  std::vector<int16_t> frames(2 * 10001);
  uint32_t seed = 3;
  for (int16_t& v : frames) {
    seed = seed * 1103515245 + 12345;
    v = static_cast<int16_t>((seed >> 9) & 0xFFFF);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shift);
    TestSong.Type = c.Type;
    TestSong.WaveChannels = c.Channels;
    CaptureKind = -1;
    SetPath(dir / "out.pcm");
    Capture(frames, {3, 1, 1001, 2, 777});
    std::vector<int16_t> mono(frames.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i)
      mono[i] = static_cast<int16_t>((int32_t(frames[2 * i]) + frames[2 * i + 1]) >> c.Shift);
    AdpcmEncoder enc;
    AdpcmEncReset(&enc);
    std::vector<uint8_t> expect(mono.size() / 2);
    ASSERT_EQ(AdpcmEncode(expect.data(), mono.data(), static_cast<int32_t>(mono.size()), &enc), 5000);
    EXPECT_EQ(ReadAll(wav), expect);
  }
}

TEST_F(CaptureTest, AdpcmOfSilenceDecodesToSilence) {
  CaptureKind = -1;
  SetPath(dir / "out.pcm");
  Capture(std::vector<int16_t>(2 * 44100));
  std::vector<uint8_t> f = ReadAll(wav);
  ASSERT_EQ(f.size(), 22050u);
  for (int16_t v : DecodeCapture(f)) ASSERT_LE(std::abs(v), 2);
}

TEST_F(CaptureTest, FileLifeCycle) {
  // Closed before the first buffer: no file, the capture closed.
  WavCaptureArm(44100);
  WavCaptureWrite(nullptr, 0);
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_EQ(::Capture.Count, kCaptureClosed);
  std::vector<int16_t> frames(2 * 100, 1000);
  WavCaptureWrite(frames.data(), 400);  // a closed capture writes nothing
  EXPECT_FALSE(fs::exists(wav));

  // The file cannot be created: the buffer is dropped and the capture stays armed.
  SetPath(dir / "missing" / "out.wav");
  WavCaptureArm(44100);
  WavCaptureWrite(frames.data(), 400);
  EXPECT_EQ(::Capture.Count, kCaptureArmed);
  WavCaptureWrite(nullptr, 0);
  EXPECT_EQ(::Capture.Count, kCaptureClosed);

  // Any kind but 0 and -1 captures nothing: no file is made, an existing one keeps every byte;
  // arming again with a known kind overwrites it.
  SetPath(dir / "out.wav");
  for (int32_t kind : {2, 3, 99, -99}) {
    SCOPED_TRACE(kind);
    CaptureKind = kind;
    Capture(frames);
    EXPECT_FALSE(fs::exists(wav));
  }
  CaptureKind = 0;
  Capture(frames);
  const std::vector<uint8_t> before = ReadAll(wav);
  CaptureKind = 99;
  Capture(frames);
  EXPECT_EQ(ReadAll(wav), before);
  CaptureKind = 0;
  Capture(std::vector<int16_t>(2 * 50, 7));
  EXPECT_EQ(WavGet32(&ReadAll(wav)[40]), 200u);
}

// While the capture runs its header holds the sizes of the audio written so far (four times per
// second of audio): a capture that is never closed still reads as what it holds.
TEST_F(CaptureTest, HeaderSizesFollowTheOpenCapture) {
  const std::vector<int16_t> tone = Tone(1764, 441, 8000);
  WavCaptureArm(44100);
  const uint32_t quarter = 44100;
  uint32_t written = 0;
  for (int k = 0; k < 100; k++) {  // 4 s in buffers of 40 ms
    WavCaptureWrite(tone.data(), 4 * 1764);
    written += 4 * 1764;
    const std::vector<uint8_t> f = ReadAll(wav);
    ASSERT_GE(f.size(), 44u);
    const uint32_t data = WavGet32(&f[40]);
    SCOPED_TRACE(written);
    EXPECT_LE(data, written);
    EXPECT_GT(data + quarter, written) << "sizes at most a quarter second behind";
    EXPECT_EQ(WavGet32(&f[4]), data + 36);
    EXPECT_GE(f.size(), 44u + data) << "the data the header counts is in the file";
  }
  WavCaptureWrite(nullptr, 0);
  EXPECT_EQ(WavGet32(&ReadAll(wav)[40]), written);
}

TEST(RiffText, UtcTimeAndSeconds) {
  char t[26];
  const std::pair<int64_t, const char*> times[] = {{0, "Thu Jan  1 00:00:00 1970\n"},
                                                   {951782400, "Tue Feb 29 00:00:00 2000\n"},
                                                   {4102444799, "Thu Dec 31 23:59:59 2099\n"}};
  for (auto& [s, text] : times) {
    WavFormatUtcTime(s, t);
    EXPECT_STREQ(t, text);
  }
  char s[64];
  const std::pair<double, const char*> secs[] = {
      {183, "183."}, {0, "0."}, {2.5, "2.5"}, {0.125, "0.125"}, {1234567.75, "1234567.75"}};
  for (auto& [v, text] : secs) {
    ASSERT_TRUE(WavFormatSeconds(v, s, sizeof s));
    EXPECT_STREQ(s, text);
  }
  // 31 significant digits of the binary value: 0.1 shows its representation error.
  ASSERT_TRUE(WavFormatSeconds(0.1, s, sizeof s));
  EXPECT_STREQ(s, "0.1000000000000000055511151231258");
}

TEST(RiffInfoList, EvenSubChunksAndExactSize) {
  const WavInfoEntry entries[] = {{"IAAA", "ab"}, {"IBBB", ""}, {"ICCC", nullptr}, {"IDDD", "abc"}, {"", nullptr}};
  uint32_t size = 0;
  uint8_t* list = WavBuildInfoList(entries, &size);
  ASSERT_NE(list, nullptr);
  // 12 + (8 + 3 + 1) + (8 + 1 + 1) + (8 + 1 + 1) + (8 + 4)
  ASSERT_EQ(size, 56u);
  std::vector<uint8_t> b(list, list + size);
  std::free(list);
  EXPECT_EQ(Text(b, 0, 4), "LIST");
  EXPECT_EQ(WavGet32(&b[4]), 48u);
  EXPECT_EQ(Text(b, 8, 4), "INFO");
  EXPECT_EQ(Text(b, 12, 4), "IAAA");
  EXPECT_EQ(WavGet32(&b[16]), 3u);
  EXPECT_EQ(Text(b, 20, 4), std::string("ab\0\0", 4));
  EXPECT_EQ(Text(b, 24, 4), "IBBB");
  EXPECT_EQ(WavGet32(&b[28]), 1u);
  EXPECT_EQ(Text(b, 34, 4), "ICCC");
  EXPECT_EQ(Text(b, 44, 4), "IDDD");
  EXPECT_EQ(WavGet32(&b[48]), 4u);
  EXPECT_EQ(Text(b, 52, 4), std::string("abc\0", 4));
}

// The ADPCM capture, read by sox's OKI ADPCM reader with the nibbles swapped, carries the tone of the
// WAV capture of the same signal: the same dominant frequency, and the level of the mono mix
// (left + right) >> 4 in 12-bit units, which the reader scales by 16: twice the channel's level.
TEST_F(CaptureTest, AdpcmCaptureReadBySoxMatchesWavCapture) {
  if (!HaveSox()) GTEST_SKIP() << "sox not on PATH";
  constexpr int kRate = 22050;
  std::vector<int16_t> tone = Tone(kRate, 1000, 6000, kRate);
  Capture(tone, {1764}, kRate);
  std::vector<uint8_t> w = ReadAll(wav);
  ASSERT_GE(w.size(), 44u + 4 * kRate);
  const int16_t* pcm = reinterpret_cast<const int16_t*>(&w[44]);

  CaptureKind = -1;
  SetPath(dir / "out.pcm");
  Capture(tone, {1763}, kRate);
  fs::path raw = dir / "sox.raw";
  std::string cmd = "sox -t vox -r " + std::to_string(kRate) + " -N '" + wav.string() +
                    "' -t raw -e signed-integer -b 16 -c 1 '" + raw.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> r = ReadAll(raw);
  ASSERT_GE(r.size(), 2u * (kRate - 2));
  const int16_t* dec = reinterpret_cast<const int16_t*>(r.data());
  size_t n = kRate - 2;
  EXPECT_EQ(DominantHz(dec, n, 1, kRate, 900, 1100), DominantHz(pcm, n, 2, kRate, 900, 1100));
  double ratio = Rms(dec, n, 1) / (2 * Rms(pcm, n, 2));
  EXPECT_NEAR(20 * std::log10(ratio), 0.0, 0.5) << "level ratio " << ratio;
}

}  // namespace
