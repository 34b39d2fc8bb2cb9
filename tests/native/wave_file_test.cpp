// Wave-file player core on WAV files the tests build: the chunk walk, LIST texts, the smpl loop,
// the half-buffers and their render, the end delay; and the capture and .PCM readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fm/capture_stream.h"
#include "fm/wave_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// RIFF numbers are little-endian, so the low byte goes first whatever the host's byte order:
// 0x1234 becomes 34 12 00 00.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// The size field counts the body alone, while an odd body is followed by a pad byte that the size
// leaves out. A 3-byte body writes size 3 but takes 8 + 3 + 1 = 12 bytes, and a reader has to step
// over all 12 to find the next chunk.
void Chunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}
// Gives the plain 16-byte format body, without an extra-size field. Block align and byte rate are
// derived from the other arguments, so a test that wants them inconsistent edits the bytes
// afterwards.
Bytes Fmt(uint16_t ch, uint32_t rate, uint16_t bits, uint16_t tag = 1) {
  Bytes f;
  uint16_t align = static_cast<uint16_t>(ch * bits / 8);
  Put16(f, tag);
  Put16(f, ch);
  Put32(f, rate);
  Put32(f, rate * align);
  Put16(f, align);
  Put16(f, bits);
  return f;
}
// The texts go in without a terminating NUL, so their end is known from the sub-chunk size alone.
// Odd lengths get the pad byte from Chunk.
Bytes List(std::initializer_list<std::pair<const char*, std::string>> items) {
  Bytes l{'I', 'N', 'F', 'O'};
  for (auto& [id, text] : items) Chunk(l, id, Bytes(text.begin(), text.end()));
  return l;
}
// The 28 zero bytes stand for the leading header fields that the tests leave unset, which puts the
// loop count at offset 28 and the loop's start and end at 44 and 48. Both are frame numbers; the
// loop tests expect the end to be exclusive, so 1000..5000 is 4000 frames long.
Bytes Smpl(uint32_t start, uint32_t end) {
  Bytes s(28, 0);
  Put32(s, 1);  // loops
  Put32(s, 0);  // sampler data
  Put32(s, 0);  // cue id
  Put32(s, 0);  // type
  Put32(s, start);
  Put32(s, end);
  Put32(s, 0);
  Put32(s, 0);
  return s;
}
// The outer size covers the "WAVE" id and every inner chunk with its header and padding, because
// the body is built completely before it is wrapped.
Bytes Riff(const std::vector<std::pair<const char*, Bytes>>& chunks) {
  Bytes body{'W', 'A', 'V', 'E'};
  for (auto& [id, c] : chunks) Chunk(body, id, c);
  Bytes r;
  Chunk(r, "RIFF", body);
  return r;
}
// 16-bit mono ramp: frame i holds i.
Bytes Ramp16(uint32_t frames) {
  Bytes d;
  // Frame numbers above 32767 would read back as negative samples, so tests that compare a sample
  // with its index keep their ramps below that; the longest here has 30000 frames.
  for (uint32_t i = 0; i < frames; i++) Put16(d, i & 0xFFFF);
  return d;
}

// Bundles a file image with the stream that plays it. Mem points into File and Io is made from the
// address of Mem, so a Song has to stay where it was built: a copy would still refer to the first
// object's members.
struct Song {
  Bytes File;
  WaveMemFile Mem{};
  WaveIo Io{};
  WaveStream W{};
  explicit Song(Bytes file, int32_t type = 3) : File(std::move(file)) {
    // Set in the body, when File already holds its final bytes; a pointer taken from the parameter
    // would not be tied to the member.
    Mem = {File.data(), File.size(), 0};
    Io = WaveIoMemory(&Mem);
    W.Type = type;
  }
  // Closing is done here so that a test leaving early through a failed ASSERT still releases the
  // stream.
  ~Song() { WaveStreamClose(&W); }
  // Type 3 alone goes through the RIFF parser, and a parse failure keeps WaveStreamOpen from being
  // called. For other types the caller must fill W.Format and W.DataSize first.
  bool Open() { return (W.Type != 3 || WaveParseRiff(Io, &W)) && WaveStreamOpen(Io, &W, {}); }
  // Renders frames, refilling between blocks as the tick would; returns the left samples.
  std::vector<int16_t> Play(int32_t frames, int32_t block = 441) {
    std::vector<int16_t> left;
    std::vector<int16_t> out(2 * block);
    // Whole blocks are rendered, so the result is rounded up to a multiple of block: 100 frames at
    // the default block return 441 samples. The tick's result is ignored, which lets a test go on
    // past the end and look at the silence there.
    for (int32_t done = 0; done < frames; done += block) {
      WaveFileRender(&W, out.data(), block, {}, nullptr);
      for (int32_t i = 0; i < block; i++) left.push_back(out[2 * i]);
      WaveFileTickStep(Io, &W, 0, true);
    }
    return left;
  }
};

TEST(WaveFileWalk, FindsFormatDataAndTextsAroundOddChunks) {
  const Bytes data = Ramp16(100);
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
    const char* title;
  } cases[] = {
      {"odd chunk before fmt", Riff({{"junk", Bytes(3, 7)}, {"fmt ", Fmt(1, 8000, 16)}, {"data", data}}), true,
       "RIFF wave file"},
      {"LIST before data",
       Riff({{"fmt ", Fmt(1, 8000, 16)}, {"LIST", List({{"INAM", "x"}, {"ISBJ", "Before"}})}, {"data", data}}),
       true, "Before"},
      {"LIST after data", Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", data}, {"LIST", List({{"ISBJ", "After"}})}}),
       true, "After"},
      {"no fmt", Riff({{"data", data}}), false, ""},
      {"no data", Riff({{"fmt ", Fmt(1, 8000, 16)}}), false, ""},
  };
  // The junk case needs the pad byte to be skipped, or the walk would look for "fmt " one byte
  // early. The one-letter INAM text sets the same trap inside a LIST. The last LIST case shows
  // that the walk continues beyond the data chunk.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Song s(c.file);
    ASSERT_EQ(s.Open(), c.ok);
    if (!c.ok) continue;
    EXPECT_STREQ(s.W.Title, c.title);
    EXPECT_EQ(s.W.DataSize, data.size());
    // A sample equal to its index proves that the data offset is right as well as the size.
    EXPECT_EQ(s.Play(100, 100)[37], 37);
  }
}

TEST(WaveFileWalk, RefusesFormatsItCannotPlay) {
  // Takes a valid format body, lets the case damage one field, and wraps it with good data, so
  // that field is the sole reason for a refusal. The offsets are 2 for channels, 4 for rate, 8 for
  // byte rate and 12 for block align. Clearing one byte is enough for the 16-bit fields, as their
  // high bytes are already 0.
  auto with = [](auto edit) {
    Bytes f = Fmt(1, 8000, 16);
    edit(f);
    return Riff({{"fmt ", f}, {"data", Ramp16(10)}});
  };
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"zero rate", with([](Bytes& f) { std::memset(&f[4], 0, 4); })},
      {"zero channels", with([](Bytes& f) { f[2] = 0; })},
      {"zero byte rate", with([](Bytes& f) { std::memset(&f[8], 0, 4); })},
      {"zero block align", with([](Bytes& f) { f[12] = 0; })},
      {"24-bit PCM", Riff({{"fmt ", Fmt(1, 8000, 24)}, {"data", Ramp16(10)}})},
      {"huge rate", with([](Bytes& f) { std::memset(&f[4], 0xFF, 4); })},
      {"compressed without codec", Riff({{"fmt ", Fmt(1, 8000, 16, 2)}, {"data", Ramp16(10)}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Song s(c.file);
    EXPECT_FALSE(s.Open());
  }
}

TEST(WaveFileWalk, TruncatedFiles) {
  const Bytes whole = Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(1000)}});
  // Cut inside the header or "fmt ": refused. Cut inside "data": what is there plays, then silence.
  for (size_t cut : {size_t{10}, size_t{30}}) {
    SCOPED_TRACE(cut);
    Song s(Bytes(whole.begin(), whole.begin() + cut));
    EXPECT_FALSE(s.Open());
  }
  // The headers take 12 + 24 + 8 = 44 bytes, so this keeps 300 whole samples and the low byte of
  // the next, while the data chunk still claims 2000 bytes. Sample 300 is 0x012C; played from its
  // half it would give 0x2C, so the expected 0 shows that the odd byte is dropped.
  Song s(Bytes(whole.begin(), whole.begin() + 44 + 2 * 300 + 1));
  ASSERT_TRUE(s.Open());
  std::vector<int16_t> left = s.Play(1000, 100);
  EXPECT_EQ(left[299], 299);
  EXPECT_EQ(left[300], 0);
  EXPECT_TRUE(s.W.Stopped);
}

TEST(WaveFileWalk, TextsAreBoundedByTheirChunks) {
  // An ISBJ without NUL, the last chunk of the file: the title stops at the chunk's end.
  Bytes f = Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(4)}, {"LIST", List({{"ISBJ", "Tune"}})}});
  Song s(f);
  ASSERT_TRUE(s.Open());
  EXPECT_STREQ(s.W.Title, "Tune");
  // A sub-chunk claiming more than the list holds ends the walk without reading past it.
  Bytes l{'I', 'N', 'F', 'O', 'I', 'S', 'B', 'J', 0xFF, 0xFF, 0, 0, 'a', 'b'};
  // The sub-chunk claims 65535 bytes where the list has two left, so the title is cut to those
  // two.
  Song t(Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(4)}, {"LIST", l}}));
  ASSERT_TRUE(t.Open());
  EXPECT_STREQ(t.W.Title, "ab");
}

TEST(WaveFileWalk, LengthFromIdimOrFromTheData) {
  // The data lasts one second, but the IDIM text says 123.5, and the text wins. Lengths are in
  // units of 100 ns, so 123.5 s is 1,235,000,000.
  Song a(Riff({{"fmt ", Fmt(1, 8000, 16)}, {"LIST", List({{"IDIM", "123.5"}})}, {"data", Ramp16(8000)}}));
  ASSERT_TRUE(a.Open());
  EXPECT_EQ(a.W.Length, 1235000000);
  // Without IDIM the length follows from the data: 4000 frames at 8000 Hz are 0.5 s, or 5,000,000
  // units.
  Song b(Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(4000)}}));
  ASSERT_TRUE(b.Open());
  EXPECT_EQ(b.W.Length, 5000000);
}

TEST(WaveFileLoop, SmplLoopGoesOnAtItsStartAndCountsLoops) {
  Song s(Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(8000)}, {"smpl", Smpl(1000, 5000)}}));
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.W.Looped);
  // The first pass runs to frame 4999, then each pass lasts 4000 frames, so output 5000 and output
  // 9000 both hold source frame 1000. The ten extra frames take the render just past the second
  // wrap.
  std::vector<int16_t> left = s.Play(5000 + 4000 + 10, 10);
  EXPECT_EQ(left[4999], 4999);
  EXPECT_EQ(left[5000], 1000);
  EXPECT_EQ(left[5000 + 3999], 4999);
  EXPECT_EQ(left[5000 + 4000], 1000);
  EXPECT_GE(s.W.Loops, 2);
  EXPECT_TRUE(s.W.LoopReached);
  EXPECT_EQ(s.W.LoopReachedTime, 1250000);  // frame 1000 at 8 kHz
}

TEST(WaveFileLoop, LoopsOutsideTheDataAreDropped) {
  // In turn: an empty loop at the start, an end before its start, an end beyond the 8000 frames of
  // data, and an empty loop further in.
  struct Case {
    uint32_t start, end;
  } cases[] = {{0, 0}, {3000, 2000}, {1000, 9000}, {1000, 1000}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    Song s(Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(8000)}, {"smpl", Smpl(c.start, c.end)}}));
    ASSERT_TRUE(s.Open());
    EXPECT_FALSE(s.W.Looped);
    // The end falls back to the end of the data, counted in bytes: 8000 frames of 2 bytes.
    EXPECT_EQ(s.W.LoopEnd, 16000u);
    // One block more than the data holds, so the stream comes to its end and has to stop instead
    // of wrapping.
    s.Play(8000 + 800, 800);
    EXPECT_TRUE(s.W.Stopped);
  }
}

TEST(WaveFileRender, BlocksSpanBothHalvesWithoutGap) {
  // Half-buffers of one second (8000 frames); blocks of 3000 frames cross them.
  Song s(Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(20000)}}));
  ASSERT_TRUE(s.Open());
  // 8000 is no multiple of 3000, so the third block (6000 to 8999) and the sixth (15000 to 17999)
  // each take frames from two halves. The data ends inside the seventh, whose remainder must be
  // silent.
  std::vector<int16_t> left = s.Play(21000, 3000);
  for (int i = 0; i < 20000; i++) ASSERT_EQ(left[i], i) << i;
  for (int i = 20000; i < 21000; i++) ASSERT_EQ(left[i], 0) << i;
}

TEST(WaveFileRender, ConvertsEachSampleForm) {
  struct Case {
    const char* name;
    uint16_t ch, bits;
    Bytes data;
    int16_t l, r;
  } cases[] = {
      {"8-bit mono full", 1, 8, {0xFF, 0x80}, 16256, 16256},
      {"8-bit mono low", 1, 8, {0x00, 0x80}, -16384, -16384},
      {"16-bit mono", 1, 16, {0x34, 0x12}, 0x1234, 0x1234},
      {"16-bit stereo", 2, 16, {0x01, 0x00, 0xFF, 0xFF}, 1, -1},
  };
  // 8-bit samples are unsigned around 0x80 and come out at half scale: (0xFF - 0x80) x 128 =
  // 16256, and (0x00 - 0x80) x 128 = -16384. Mono goes to both sides. Four frames are rendered
  // from at most two of data, so out[6], the left side of the fourth, lies past the end.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Song s(Riff({{"fmt ", Fmt(c.ch, 44100, c.bits)}, {"data", c.data}}));
    ASSERT_TRUE(s.Open());
    int16_t out[8];
    WaveFileRender(&s.W, out, 4, {}, nullptr);
    EXPECT_EQ(out[0], c.l);
    EXPECT_EQ(out[1], c.r);
    EXPECT_EQ(out[6], 0);  // after the data: silence
  }
}

TEST(WaveFileRender, GainAndBitDepth) {
  // One stereo frame, 0x4000 on the left and 0x1001 on the right. Half of 0x1001 is 2048.5, and
  // with 8 bits kept either rounding gives 0x0800.
  Song s(Riff({{"fmt ", Fmt(2, 44100, 16)}, {"data", {0x00, 0x40, 0x01, 0x10}}}));
  ASSERT_TRUE(s.Open());
  int16_t out[2];
  WaveFileRender(&s.W, out, 1, {0.5f, 8}, nullptr);
  EXPECT_EQ(out[0], 0x2000);
  EXPECT_EQ(out[1], 0x0800);  // 0x1001 x 0.5 = 0x800 (rounded), low 8 bits cleared
}

TEST(WaveFileEnd, EndsBufferDelayOfSongTimeAfterTheLastBlock) {
  // 0.1 s of data at 8 kHz; blocks of 10 ms; an end delay of 300 ms of song time.
  Song s(Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(800)}}));
  ASSERT_TRUE(s.Open());
  int16_t out[160];
  int blocks = 0;
  for (; blocks < 1000; blocks++) {
    WaveFileRender(&s.W, out, 80, {}, nullptr);
    // The break skips the loop's increment, so the count of calls is blocks + 1: ten for the data
    // and thirty for the 300 ms of delay. The limit of 1000 ends the test with a failure if the
    // stream does not finish.
    if (!WaveFileTickStep(s.Io, &s.W, 3000000, true)) break;
  }
  // 10 data blocks, then the deadline is set at 100 ms and reached at 400 ms.
  EXPECT_EQ(blocks + 1, 40);
}

TEST(WaveFileRender, RefillCallbackIsAskedWhenBothHalvesAreEmpty) {
  Song s(Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(24000)}}));
  ASSERT_TRUE(s.Open());
  // Static so that the lambda can write to it without a capture. It keeps its value between runs
  // of the test, hence the separate reset.
  static int asked;
  asked = 0;
  auto refill = [](WaveStream*, int32_t missing) {
    asked = missing;
    // Zero reports that nothing was refilled, so the render has to fill the rest with silence.
    return 0;
  };
  std::vector<int16_t> out(2 * 17000);
  // No tick runs here, so there is just what opening has put into the two halves, 2 x 8000 frames.
  // The request exceeds that by 1000 frames, and the callback is told the shortfall in bytes.
  WaveFileRender(&s.W, out.data(), 17000, {}, refill);
  EXPECT_EQ(asked, 1000 * 2);
  EXPECT_EQ(out[2 * 15999], 15999);
  EXPECT_EQ(out[2 * 16000], 0);
}

TEST(WaveFileSeek, RepositionLandsWhereStraightPlayIs) {
  Bytes f = Riff({{"fmt ", Fmt(1, 8000, 16)}, {"data", Ramp16(30000)}});
  Song straight(f), jumped(f);
  ASSERT_TRUE(straight.Open());
  ASSERT_TRUE(jumped.Open());
  std::vector<int16_t> a = straight.Play(20000, 1000);
  // The position is in bytes of sample data, two to a frame. Frame 17000 lies inside a one-second
  // half, not on its edge, and the halves filled from the start at opening must be discarded.
  WaveStreamReposition(jumped.Io, &jumped.W, 2 * 17000);
  std::vector<int16_t> b = jumped.Play(3000, 1000);
  for (int i = 0; i < 3000; i++) ASSERT_EQ(b[i], a[17000 + i]) << i;
}

TEST(WaveFileTypes, TitlesAndLengthsOfTheRawTypes) {
  struct Case {
    int32_t type;
    uint16_t ch, bits;
    const char* title;
    uint64_t endLimit;
  } cases[] = {
      {4, 1, 4, "Oki-m6258(X68ADPCM) file", 400},
      {6, 1, 16, "SMR wave capture file", 100},
      {9, 2, 4, "SMR wave capture file", 400},
  };
  // These types have no header to parse, so the format is set by hand before Open. The end limit
  // counts decoded bytes: 100 bytes of 4-bit data are 200 samples of 2 bytes, thus 400, in mono
  // and stereo alike, while 16-bit data keeps its 100.
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    Song s(Bytes(100, 0x08), c.type);
    WaveFormatEx& f = s.W.Format;
    f.wFormatTag = 0x20;
    f.nChannels = c.ch;
    f.nSamplesPerSec = 15625;
    f.wBitsPerSample = c.bits;
    f.nBlockAlign = static_cast<uint16_t>(c.ch * c.bits / 8);  // 0 for 4-bit mono, as the probe sets it
    f.nAvgBytesPerSec = 15625 * c.ch * c.bits / 8;
    s.W.DataSize = 100;
    ASSERT_TRUE(s.Open());
    EXPECT_STREQ(s.W.Title, c.title);
    EXPECT_EQ(s.W.EndLimit, c.endLimit);
  }
}

// ---- capture and .PCM readers ----

struct Reader {
  Bytes Data;
  WaveMemFile Mem{};
  WaveIo Io{};
  explicit Reader(Bytes d) : Data(std::move(d)) {
    Mem = {Data.data(), Data.size(), 0};
    Io = WaveIoMemory(&Mem);
  }
};

TEST(CaptureRead, Table) {
  struct Case {
    const char* name;
    int32_t type;
    Bytes data;
    size_t ask, produced;
    int16_t first;
  } cases[] = {
      {".M swaps bytes", 6, {0x12, 0x34, 0xAB, 0xCD}, 4, 4, 0x1234},
      {".S odd request", 7, {0x12, 0x34, 0xAB, 0xCD}, 3, 2, 0x1234},
      {".N 100 bytes", 8, Bytes(100, 0x11), 10000, 400, 0},
      {".A 100 bytes", 9, Bytes(100, 0x11), 10000, 400, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.data);
    CaptureReadState s;
    CaptureStateReset(&s, c.type);
    // The buffer has eight samples more than asked for, all preset to a marker value, so that a
    // write beyond the produced count shows up.
    std::vector<int16_t> out(c.ask / 2 + 8, 0x5555);
    uint64_t pos = 0;
    // The result is in bytes. An odd request is rounded down to whole samples, 3 giving 2. The
    // 4-bit types give one sample for each nibble, so 100 source bytes end at 400 however much is
    // asked.
    EXPECT_EQ(CaptureRead(r.Io, out.data(), c.ask, &s, &pos), c.produced);
    if (c.type < 8) {
      EXPECT_EQ(out[0], c.first);
    }
    EXPECT_EQ(out[c.produced / 2], 0x5555);  // nothing written past what was produced
  }
}

TEST(CaptureRead, OddRequestsCarryTheRestAndMatchOneRead) {
  for (int32_t type : {8, 9}) {
    SCOPED_TRACE(type);
    Bytes d;
    for (int i = 0; i < 128; i++) d.push_back(static_cast<uint8_t>(i * 37));
    // Two readers over the same bytes, each with its own decoder state and position, so the split
    // reads cannot borrow progress from the single one.
    Reader whole(d), parts(d);
    CaptureReadState a, b;
    CaptureStateReset(&a, type);
    CaptureStateReset(&b, type);
    std::vector<int16_t> ref(256, 0), got(256 + 4, 0x5555);
    uint64_t pa = 0, pb = 0;
    ASSERT_EQ(CaptureRead(whole.Io, ref.data(), 512, &a, &pa), 256u * 2);
    size_t at = 0;
    // These requests give 1, 2, 1, 3, 0 and 3 samples. Several stop after an odd number of
    // samples, in the middle of a source byte, so the second nibble has to wait in the state for
    // the next call. The request of 1 byte must yield nothing and lose nothing.
    for (size_t ask : {3, 5, 2, 7, 1, 6}) {  // bytes: odd counts give whole samples only
      size_t n = CaptureRead(parts.Io, got.data() + at, ask, &b, &pb);
      EXPECT_EQ(n, ask & ~size_t{1});
      at += n / 2;
      EXPECT_EQ(got[at], 0x5555);
    }
    // Ten samples are there by now, so the last call asks for 512 - 20 = 492 bytes and brings the
    // total to 256.
    at += CaptureRead(parts.Io, got.data() + at, 512 - 2 * at, &b, &pb) / 2;
    ASSERT_EQ(at, 256u);
    for (size_t i = 0; i < 256; i++) ASSERT_EQ(got[i], ref[i]) << i;
  }
}

TEST(CaptureGain, InitialGainsByMode) {
  struct Case {
    int32_t mode, level, rise;
    double first, target, second;
  } cases[] = {
      {0, 45, 23, 11520, 14169, 12 * 256},
      {0, 45, 0, 11520, 11520, 12 * 256},
      {1, 45, 23, 43, 43, 12 * 256},
      {2, 45, 23, 33.0 / 16, 12 * 512, 12 * 512},
      {2, 20, 23, 1.0, 12 * 512, 12 * 512},
  };
  // In mode 0 the first gain is level x 256, 45 giving 11520, and the target lies rise percent
  // higher: 11520 x 1.23 = 14169.6, cut to 14169. With a rise of 0 the two are equal and there is
  // nothing to climb.
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << c.level << "/" << c.rise);
    CaptureGain g;
    CaptureGainInit(&g, c.mode, c.level, 2048, c.rise);
    EXPECT_DOUBLE_EQ(g.First, c.first);
    EXPECT_DOUBLE_EQ(g.Target, c.target);
    EXPECT_DOUBLE_EQ(g.Second, c.second);
  }
}

TEST(CaptureGain, FullScaleClampsFiveTimesThenLowersTheGain) {
  // Nibble 7 drives the value to the limit (2047); at gain 11,520 the output overflows. Five
  // samples clamp to 32,766 (the gain falling by 2, then climbing 1 towards its target); after
  // that the gain falls by 1 until 2047 x gain / 288 fits: 4609, and the climb makes it 4610.
  Reader r(Bytes(64, 0x77));
  CaptureGain g;
  // A rise of 0 puts the target at 11520, above the gain where the signal fits, so the climb by 1
  // can still be seen in the final value.
  CaptureGainInit(&g, 0, 45, 2048, 0);
  uint64_t pos = 0;
  int16_t s[128];
  ASSERT_EQ(CaptureDecodeOki(r.Io, s, sizeof s, &g, &pos), sizeof s);
  int clamped = 0, last = -1;
  for (int i = 0; i < 128; i++) {
    if (s[i] == 32766) clamped++, last = i;
    EXPECT_LE(s[i], 32766);
  }
  EXPECT_EQ(clamped, 5);
  EXPECT_EQ(g.Clips, 5);
  // Going from 11520 to about 4609 takes some 6900 steps of 1, far more than the 128 samples
  // decoded, so the lowering has to repeat within a single sample.
  EXPECT_DOUBLE_EQ(g.First, 4610);
  EXPECT_EQ(s[127], 32759);  // round(2047 / 288 x 4609)
  EXPECT_LT(last, 127);
}

TEST(CaptureGain, AutomaticGainClimbsToItsTargetOnly) {
  Reader r(Bytes(4000, 0x80));  // +2, -2 at the smallest step: never clips
  for (int32_t rise : {23, 0}) {
    SCOPED_TRACE(rise);
    // Both passes share one reader; without the rewind the second would find no data left.
    r.Mem.Pos = 0;
    CaptureGain g;
    CaptureGainInit(&g, 0, 45, 2048, rise);
    g.First = 11000;  // as after clipping
    uint64_t pos = 0;
    std::vector<int16_t> out(8000);
    // 8000 samples leave ample room for the climb: at 1 per sample, 11000 needs 3169 to reach
    // 14169 and 520 to reach 11520. A gain that did not stop at its target would end well above
    // it.
    ASSERT_EQ(CaptureDecodeOki(r.Io, out.data(), out.size() * 2, &g, &pos), out.size() * 2);
    EXPECT_DOUBLE_EQ(g.First, rise ? 14169 : 11520);
  }
}


// ---- compressed files through a codec ----

// A codec of the tests: tag 0x77, mono at 8 kHz, blocks of 4 bytes holding their block number;
// block b converts to the 16 frames b x 16 .. b x 16 + 15 (a ramp), 2000 source bytes a second.
struct FakeCodec {
  // Src takes one second of source, 500 blocks of 4 bytes, and Dst the 500 x 32 = 16000 bytes they
  // convert to.
  uint8_t Src[2000], Dst[16000];
  int Restarts = 0, Converts = 0;
  int FailAfter = -1;  // conversions that succeed before the next fails; -1 never
  bool Refuse = false, BadPcm = false;
  uint32_t FmtSize = 0;
  uint16_t CbSize = 0;
};
// The open function has no context argument, so it finds the current test's codec through this
// pointer, which the fixture sets.
FakeCodec* Codec;

int64_t FakeConvert(void* ctx, uint32_t n, bool restart) {
  FakeCodec* c = static_cast<FakeCodec*>(ctx);
  // Checked before counting, so FailAfter = 1 lets one conversion through and fails the second. A
  // negative result means failure; otherwise the result is the number of PCM bytes written to Dst.
  if (c->FailAfter >= 0 && c->Converts >= c->FailAfter) return -1;
  c->Converts++;
  c->Restarts += restart;
  // Whole blocks are converted; a remainder below 4 bytes would be ignored.
  uint32_t blocks = n / 4;
  for (uint32_t b = 0; b < blocks; b++) {
    uint32_t index;
    std::memcpy(&index, c->Src + 4 * b, 4);
    for (uint32_t k = 0; k < 16; k++) {
      int16_t v = static_cast<int16_t>(index * 16 + k);
      std::memcpy(c->Dst + 32 * b + 2 * k, &v, 2);
    }
  }
  return 32 * blocks;
}
// Nothing to free, as the buffers belong to the FakeCodec in the fixture.
void FakeClose(void*) {}

bool FakeOpen(const uint8_t* fmt, uint32_t size, WaveCodec* out) {
  FakeCodec* c = Codec;
  WaveFormatEx f;
  std::memcpy(&f, fmt, sizeof f);
  // Recorded before the refusal check, so a test can see what was handed over whatever the
  // outcome.
  c->FmtSize = size;
  c->CbSize = f.cbSize;
  if (c->Refuse || f.wFormatTag != 0x77) return false;
  *out = WaveCodec{};
  out->Ctx = c;
  // With BadPcm just the bit depth changes while block align and byte rate still describe 16-bit
  // mono, so a refusal has to come from the depth itself.
  out->Pcm = WaveFormatEx{1, 1, 8000, 16000, 2, static_cast<uint16_t>(c->BadPcm ? 24 : 16), 0};
  out->Src = c->Src;
  out->Dst = c->Dst;
  out->SrcSize = sizeof c->Src;
  out->DstSize = sizeof c->Dst;
  out->DstPerBlock = 32;
  out->Convert = FakeConvert;
  out->Close = FakeClose;
  return true;
}

// The extra bytes start with the 16-bit extra size, low byte first, followed by the codec's own
// data; the default is a size of 0 and no data.
Bytes CodedFmt(const Bytes& extra = {0, 0}) {
  Bytes f;
  Put16(f, 0x77);
  Put16(f, 1);
  Put32(f, 8000);
  Put32(f, 2000);
  Put16(f, 4);
  Put16(f, 4);
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}
Bytes CodedData(uint32_t blocks) {
  Bytes d;
  for (uint32_t b = 0; b < blocks; b++) Put32(d, b);
  return d;
}

class WaveFileCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new fixture and with it fresh counters and flags.
    Codec = &codec;
    WaveCodecOpenFn = FakeOpen;
  }
  // Removes the opener, so tests outside this fixture see no codec and cannot reach one through a
  // pointer to a destroyed fixture.
  void TearDown() override { WaveCodecOpenFn = nullptr; }
  FakeCodec codec;
};

TEST_F(WaveFileCodec, PlaysTheConvertedDataToItsEnd) {
  // 3.5 s of source: 1750 blocks, 28,000 frames; the end limit is 3.5 s of the PCM format.
  Song s(Riff({{"fmt ", CodedFmt()}, {"data", CodedData(1750)}}));
  ASSERT_TRUE(s.Open());
  EXPECT_TRUE(s.W.Acm);
  EXPECT_EQ(s.W.EndLimit, 56000u);
  EXPECT_EQ(s.W.BytesPerFrame, 2u);
  EXPECT_EQ(s.W.Length, 35000000);
  std::vector<int16_t> left = s.Play(30000, 3000);
  for (int i = 0; i < 28000; i++) ASSERT_EQ(left[i], i) << i;
  for (int i = 28000; i < 30000; i++) ASSERT_EQ(left[i], 0) << i;
  EXPECT_TRUE(s.W.Stopped);
  // The 7000 source bytes go through as 2000, 2000, 2000 and 1000. Playing on into the silence
  // must not cause another conversion.
  EXPECT_EQ(codec.Converts, 4);  // one source second each
}

TEST_F(WaveFileCodec, JumpsAndLoopsLandOnTheirFrame) {
  Song s(Riff({{"fmt ", CodedFmt()}, {"data", CodedData(1000)}, {"smpl", Smpl(1000, 5000)}}));
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.W.Looped);  // frames of the converted data
  // The loop is given in converted frames and stored in converted bytes: 5000 x 2.
  EXPECT_EQ(s.W.LoopEnd, 10000u);
  std::vector<int16_t> left = s.Play(9000, 500);
  EXPECT_EQ(left[4999], 4999);
  EXPECT_EQ(left[5000], 1000);
  EXPECT_EQ(left[8999], 4999);
  // A jump inside a block: the block converts afresh, its first frames are dropped.
  const int restarts = codec.Restarts;
  // Frame 3003 lies in block 187, which starts at 187 x 16 = 2992, so 11 frames are dropped. The
  // 1000 frames compared end at 4002, short of the loop end at 5000.
  WaveStreamReposition(s.Io, &s.W, 2 * 3003);
  EXPECT_GT(codec.Restarts, restarts);
  left = s.Play(1000, 500);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(left[i], 3003 + i) << i;
}

TEST_F(WaveFileCodec, RefusedAndFailingConversions) {
  struct Case {
    const char* name;
    void (*edit)(FakeCodec&);
  } refused[] = {
      {"codec refuses", [](FakeCodec& c) { c.Refuse = true; }},
      {"codec promises 24-bit PCM", [](FakeCodec& c) { c.BadPcm = true; }},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Assigned in place, so the global pointer stays valid while the flags of the previous case
    // are cleared.
    codec = FakeCodec{};
    c.edit(codec);
    Song s(Riff({{"fmt ", CodedFmt()}, {"data", CodedData(100)}}));
    EXPECT_FALSE(s.Open());
  }
  // A conversion failing after the first second: that second plays, then the stream stops.
  codec = FakeCodec{};
  codec.FailAfter = 1;
  Song s(Riff({{"fmt ", CodedFmt()}, {"data", CodedData(1000)}}));
  // Opening still succeeds, since the failure comes after the first second has been converted.
  ASSERT_TRUE(s.Open());
  std::vector<int16_t> left = s.Play(10000, 1000);
  EXPECT_EQ(left[7999], 7999);
  EXPECT_EQ(left[8000], 0);
  EXPECT_TRUE(s.W.Stopped);
}

TEST_F(WaveFileCodec, GetsTheWholeFormatWithItsExtraSizeCut) {
  // cbSize claims 100 extra bytes; the chunk holds 4.
  Song s(Riff({{"fmt ", CodedFmt({100, 0, 1, 2, 3, 4})}, {"data", CodedData(10)}}));
  ASSERT_TRUE(s.Open());
  EXPECT_EQ(codec.FmtSize, 22u);
  EXPECT_EQ(codec.CbSize, 4);
}

}  // namespace
