// The status window's texts and views: the digit writers, the note of a frequency, the register-log
// lines, the volume field, the MDX sequence view (colours, the end mark, the image's end) and the
// cell diff of the register view.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/playback.h"
#include "engine/player.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/status_lines.h"
#include "engine/tick.h"
#include "fm/mdx.h"
#include "ui/status_view.h"
#include "ui/win_draw.h"

namespace {

// The writers fill a field from its right end and touch nothing outside it. The dots of the buffer
// show both where the digits went and what was left alone.
TEST(StatusDigits, WritersPutTheLowDigitsEndingAtTheIndex) {
  struct Case {
    bool hex;
    uint32_t value;
    int32_t end, count;
    const char* want;
    int32_t result;
  };
  // 0x1234 with end 5 and count 4 takes the indices 2 to 5. A value too long for its field loses
  // its high digits, so 123456789 in eight places shows 23456789, and a short one gets leading
  // zeros. A count of 0 or 9 does not fit the eight places and writes nothing; the decimal writer
  // then answers count - 1.
  const Case cases[] = {
      {true, 0x1234, 5, 4, "..1234..", 0},
      {false, 123456789, 7, 8, "23456789", 0},
      {true, 0xABCDEF01, 7, 8, "abcdef01", 0},
      {false, 7, 3, 3, ".007....", 0},
      {true, 0xFF, 1, 1, ".f......", 0},
      {false, 5, 7, 0, "........", -1},
      {false, 5, 7, 9, "........", 8},
      {true, 5, 7, 0, "........", 0},
      {true, 5, 7, 9, "........", 0},
  };
  for (const Case& c : cases) {
    char text[9] = "........";
    // The hex writer returns nothing, so its rows expect this 0 to stand.
    int32_t r = 0;
    if (c.hex) DigitsPutHex(c.value, c.end, text, c.count);
    else r = DigitsPutDec(c.value, c.end, text, c.count);
    EXPECT_STREQ(text, c.want) << c.value << " count " << c.count;
    EXPECT_EQ(r, c.result) << c.value << " count " << c.count;
  }
}

// The result is one packed word: the semitone above C in bits 0 to 3, the octave in bits 4 to 7,
// zeros in bits 8 to 15 and the fraction of a semitone in the high half.
TEST(StatusNote, FrequencyToSemitoneOctaveAndFraction) {
  struct Case {
    double hz;
    uint32_t semitone, octave;
    uint32_t fractionMax;  // the fraction is at most this
  };
  // The limits on the fraction fit a scale of 8192 to the semitone: 16.36 Hz is about 0.009 of a
  // semitone above C, some 73 steps, under the 80 allowed. 16.0 Hz is a B, semitone 11, which
  // belongs to the octave below 0, so the octave is held there.
  const Case cases[] = {
      {440.0, 9, 4, 0},      // A4 exactly
      {880.0, 9, 5, 0},
      {261.63, 0, 4, 8},     // C below A4, a hair sharp of 261.6256
      {16.36, 0, 0, 80},     // C at the octave-0 boundary (16.3516 Hz)
      {16.0, 11, 0, 8191},   // below it the octave stays 0
      {32.71, 0, 1, 40},     // the next C
  };
  for (const Case& c : cases) {
    const uint32_t w = NoteFromFreq(c.hz);
    EXPECT_EQ(w & 15, c.semitone) << c.hz;
    EXPECT_EQ(w >> 4 & 15, c.octave) << c.hz;
    EXPECT_LE(w >> 16, c.fractionMax) << c.hz;
    EXPECT_EQ(w & 0xFF00, 0u) << c.hz;
  }
  EXPECT_EQ(NoteFromFreq(466.1638) & 15, 10u) << "A sharp";
  EXPECT_GT(NoteFromFreq(452.89) >> 16, 4000u) << "half a semitone above A";
  // Frequencies up to and including 1 Hz give 0, which keeps zero and negative values away from
  // the logarithm that a note needs.
  for (double hz : {1.0, 0.5, 0.0, -3.0}) EXPECT_EQ(NoteFromFreq(hz), 0u) << hz;
  EXPECT_NE(NoteFromFreq(1.03), 0u);
  // Such a frequency lies more than 25 octaves up, too much for four bits; unheld, it would spill
  // into the bits that must be zero.
  EXPECT_EQ(NoteFromFreq(1e9) >> 4 & 15, 15u) << "the octave is held at 15";
}

// The addresses are shown relative to DataStart, here 0x10: OwnLoopStart 0x30 appears as 20 and
// Now 0x2345 as 2335. The right column is a length, the end less the start: 0x1000 - 0x20 = 0xfe0.
TEST(StatusStream, TemplatesFromFixtureValues) {
  StatusStreamValues v{};
  v.DataStart = 0x10;
  v.OwnLoopStart = 0x30;
  v.OwnLoopEnd = 0x1010;
  v.MarkA = 0x40;
  v.MarkThird = 0x80;
  v.MarkB = 0x140;
  v.LoopInForce = true;
  v.LoopStart = 0x50;
  v.LoopEnd = 0x810;
  v.StepA = -12;
  v.StepB = 345;
  v.StepTotal = -6789;
  // Shown as one hex digit, so -1 appears as f.
  v.OffsetState = -1;
  v.SearchMode = 1;
  v.Now = 0x2345;
  const char* want[] = {
      "hed:00000020->00001000  00000fe0", "tag:00000030->00000070->00000130",
      "                        00000100", " lp:00000040->00000800  000007c0",
      " move top-0012 btm 0345  -06789 ", "      form:f mode:1 now:00002335",
      "                                ",
  };
  for (int line = 0; line < 7; line++) {
    char out[kStatusLineChars + 1];
    StatusStreamText(v, line, out);
    EXPECT_STREQ(out, want[line]) << line;
  }
  // The start and the length become dashes, while the end is still given, relative to DataStart as
  // before.
  v.LoopInForce = false;
  char out[kStatusLineChars + 1];
  StatusStreamText(v, 3, out);
  EXPECT_STREQ(out, " lp:--------->00000800  --------") << "without a loop only its end";
  v.StepA = 7;
  v.StepB = -1;
  v.StepTotal = 0;
  StatusStreamText(v, 4, out);
  EXPECT_STREQ(out, " move top 0007 btm-0001   00000 ") << "the sign takes the place before the digits";
}

TEST(StatusVolume, TextOfTheVolumeField) {
  struct Case {
    double volume;
    bool normalising;
    const char* want;
  };
  // The number takes five places and the sixth is the normalising mark, G or a blank. 123.456
  // loses its hundreds digit, and its decimals are cut, not rounded: .456 shows as 45.
  const Case cases[] = {
      {1.0, false, " 1.00 "}, {12.5, false, "12.50 "}, {0.0, false, " 0.00 "},
      {0.05, false, " 0.05 "}, {1.0, true, " 1.00G"}, {123.456, false, "23.45 "},
  };
  for (const Case& c : cases) {
    char text[kStatusVolumeChars];
    StatusVolumeText(c.volume, c.normalising, text);
    // The field has no terminating zero, so the length has to be given.
    EXPECT_EQ(std::string(text, kStatusVolumeChars), c.want) << c.volume;
  }
}

// A canvas that records what the views invalidate and draw.
struct Recorder {
  // One drawn character. Text drawn in one call is split up, 6 pixels a character, so that the
  // tests can ask for the colour at any position.
  struct Cell {
    int32_t x, y;
    uint32_t colour;
    char ch;
  };
  std::vector<WinRect> invalid;
  std::vector<Cell> drawn;
  // The canvas carries a pointer to this recorder as its context, so the recorder must outlive it
  // and must not be moved.
  StatusCanvas Canvas() {
    return StatusCanvas{this,
                        [](void* c, int32_t l, int32_t t, int32_t r, int32_t b) {
                          static_cast<Recorder*>(c)->invalid.push_back({l, t, r, b});
                        },
                        [](void* c, int32_t x, int32_t y, uint32_t colour, const char* text, int32_t n) {
                          for (int32_t k = 0; k < n; k++)
                            static_cast<Recorder*>(c)->drawn.push_back({x + 6 * k, y, colour, text[k]});
                        }};
  }
  // Joins the characters in the order they were drawn, not by x, so it reads correctly as long as
  // a row is drawn from left to right.
  std::string Line(int32_t y) const {
    std::string s;
    for (const Cell& c : drawn)
      if (c.y == y) s += c.ch;
    return s;
  }
  // The answer for a place where nothing was drawn is 0xFFFFFFFF, which differs from the colours
  // expected here.
  uint32_t ColourAt(int32_t x, int32_t y) const {
    for (const Cell& c : drawn)
      if (c.x == x && c.y == y) return c.colour;
    return 0xFFFFFFFF;
  }
};

const char* Title(uint32_t* size) {
  *size = 4;
  return "song";
}
// The player row holds a pointer to its normalising switch, so a test needs a variable to point it
// at.
int32_t Normalising = 1;

// The playing song is an MDX song of a test row: the snapshot is a record of its own.
struct StatusViews : ::testing::Test {
  // Two records, so that a view reading the live one instead of the snapshot shows up: the tests
  // put cursors and registers into the snapshot, and the live one stays zero until a test fills
  // it.
  std::unique_ptr<MdxWork> live = std::make_unique<MdxWork>(), snap = std::make_unique<MdxWork>();
  std::vector<uint8_t> image;
  MdxSong savedSong{};
  PlayerEntry savedRow{};
  int32_t savedType = 0;
  void SetUp() override {
    savedType = SongType;
    SongType = kSongMdx;
    savedRow = PlayerTable[SongType];
    // Emptied first, so that just the hooks set below exist. NormaliseOn in particular is null
    // until the volume test sets it.
    PlayerTable[SongType] = PlayerEntry{};
    PlayerTable[SongType].Title = Title;
    PlayerTable[SongType].StatusTrackBytes = MdxStatusTrackBytes;
    PlayerTable[SongType].StatusImage = MdxStatusImage;
    SongHasTitleFn = SongHasTitle;
    savedSong = MdxSongInfo;
    *live = MdxWork{};
    *snap = MdxWork{};
    SongWork = &live->Head;
    DisplaySnapshotCache = &snap->Head;
    std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
    // The views compare with what they showed last, in a cache that outlives a test. Without this
    // a test could find its text already there and see nothing invalidated.
    StatusCacheReset();
  }
  void TearDown() override {
    // The row goes back before SongType does, since SongType still has to name the row that was
    // replaced.
    PlayerTable[SongType] = savedRow;
    SongType = savedType;
    MdxSongInfo = savedSong;
    SongWork = nullptr;
    DisplaySnapshotCache = nullptr;
    std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
    OutVolumeLeft = OutVolumeRight = 1.0f;
  }
  // Two tracks: track 0 from offset 4, track 1 from offset 20; the image ends the last track.
  void Song(std::vector<uint8_t> bytes, uint32_t pos0, uint32_t pos1) {
    // The fixture keeps the bytes, as MdxSongInfo.Image merely points to them. Calling Song again
    // replaces the block, so the pointer is set anew each time.
    image = std::move(bytes);
    MdxSongInfo = MdxSong{};
    MdxSongInfo.Image = image.data();
    MdxSongInfo.Length = static_cast<uint32_t>(image.size());
    MdxSongInfo.TrackCount = 2;
    MdxSongInfo.TrackStart[0] = 4;
    MdxSongInfo.TrackStart[1] = 20;
    snap->Cursor[0] = pos0;
    snap->Cursor[1] = pos1;
  }
};

// Each byte is its own offset, so a line of the view tells directly which part of the image it
// came from.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST_F(StatusViews, SequenceBytesAroundTheReadPositionWithTheirColours) {
  std::vector<uint8_t> b = Counting(40);
  b[30] = 0xF1;
  b[31] = 0x00;
  Song(b, 8, 30);
  ChannelMuteFlags[1] = 1;
  Recorder r;
  StatusChannelView(r.Canvas(), true);
  // A line is 16 bytes, 8 before the read position and 8 from it on. With position 8 it covers the
  // offsets 0 to 15, and the first 4 of them lie before the track's start at 4.
  EXPECT_EQ(r.Line(8), "ffffffff0405060708090a0b0c0d0e0f") << "bytes before the track start show as FF";
  EXPECT_EQ(r.Line(16), "161718191a1b1c1df100202122232425");
  uint32_t before, after;
  struct Case {
    int32_t y;
    uint32_t wantBefore, wantAfter;
  };
  // The colour changes at character 16, the first digit of the byte at the read position. F1 00
  // there is the end of the track and takes the reddish pair; muting darkens either pair by 35, 35
  // and 17.
  const Case cases[] = {
      {8, WinRgb(140, 150, 160), WinRgb(210, 210, 210)},           // playing
      {16, WinRgb(140 - 35, 70 - 35, 80 - 17), WinRgb(210 - 35, 110 - 35, 110 - 17)},  // muted, at F1 00
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.ColourAt(8, c.y), c.wantBefore) << c.y;
    EXPECT_EQ(r.ColourAt(8 + 6 * 15, c.y), c.wantBefore) << c.y;
    EXPECT_EQ(r.ColourAt(8 + 6 * 16, c.y), c.wantAfter) << c.y;
  }
  StatusSequenceColours(false, true, &before, &after);
  EXPECT_EQ(before, WinRgb(105, 115, 143));
  EXPECT_EQ(after, WinRgb(175, 175, 193));
  StatusSequenceColours(true, false, &before, &after);
  EXPECT_EQ(before, WinRgb(140, 70, 80));
  EXPECT_EQ(after, WinRgb(210, 110, 110));

  // Nothing changed: nothing to invalidate. A mute changes the track's attribute: its whole line.
  Recorder quiet;
  // With false the view draws nothing anew by force, it just invalidates what differs from its
  // cache; the call with true above filled that cache.
  StatusChannelView(quiet.Canvas(), false);
  EXPECT_TRUE(quiet.invalid.empty());
  ChannelMuteFlags[0] = 1;
  Recorder muted;
  StatusChannelView(muted.Canvas(), false);
  // The text is unchanged, but each of the 32 characters has a new colour and is invalidated as a
  // cell of its own. The other track, at y 16, is not touched.
  ASSERT_EQ(muted.invalid.size(), 32u);
  for (const WinRect& c : muted.invalid) EXPECT_EQ(c.Top, 8);
}

// The read position a few bytes before the image's end: what lies past it shows as FF (the image
// is a heap block of its exact size, so a read past it is an AddressSanitizer report).
TEST_F(StatusViews, ReadPositionNearTheImageEndShowsFfPastIt) {
  // Position 36 covers the offsets 28 to 43, of which 40 and up are past the image. Track 0 is
  // shown beyond offset 20, where track 1 starts: the limit is the image's end, not the next
  // track.
  Song(Counting(40), 36, 39);
  uint8_t bytes[16];
  ASSERT_EQ(MdxStatusTrackBytes(&snap->Head, 0, bytes), 0);
  const uint8_t want0[16] = {28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(bytes, want0, 16), 0);
  ASSERT_EQ(MdxStatusTrackBytes(&snap->Head, 1, bytes), 0);
  EXPECT_EQ(bytes[7], 38);
  EXPECT_EQ(bytes[8], 39);
  for (int k = 9; k < 16; k++) EXPECT_EQ(bytes[k], 0xFF) << k;
  // The answers are 0 for a line of bytes, 1 for the end mark, with the bytes still filled in as
  // FF, and -1 for no line at all.
  snap->Cursor[1] = kMdxEndPos;
  EXPECT_EQ(MdxStatusTrackBytes(&snap->Head, 1, bytes), 1) << "the end program's position is the end mark";
  for (int k = 0; k < 16; k++) EXPECT_EQ(bytes[k], 0xFF) << k;
  snap->Cursor[1] = kMdxNoPos;
  EXPECT_EQ(MdxStatusTrackBytes(&snap->Head, 1, bytes), -1) << "no read position: no line";
  EXPECT_EQ(MdxStatusTrackBytes(&snap->Head, 2, bytes), -1) << "beyond the song's tracks";
}

TEST_F(StatusViews, RegisterDumpInvalidatesOnlyTheChangedDigits) {
  Song(Counting(40), 8, 24);
  // As 7 is odd, the 256 values are all different, and a register shown in the wrong place cannot
  // pass unnoticed.
  for (int i = 0; i < 256; i++) snap->OpmMirror[i] = static_cast<uint8_t>(i * 7);
  Recorder r;
  StatusRegisterView(r.Canvas(), true);
  EXPECT_EQ(r.Line(8).substr(0, 4), "0007") << "registers 00 and 01";
  EXPECT_EQ(r.ColourAt(8, 8), kStatusDumpColour[0]);
  EXPECT_EQ(r.ColourAt(110, 8), kStatusDumpColour[1]) << "register 0x80 opens the second block";
  Recorder quiet;
  StatusRegisterView(quiet.Canvas(), false);
  EXPECT_TRUE(quiet.invalid.empty()) << "nothing changed";
  struct Case {
    int reg;
    uint8_t value;
    std::vector<int32_t> lefts;  // the cells' left edges, all on the register's row
    int32_t top;
  };
  // Registers stand eight to a row in two blocks of 128. 0x21 is row 4, column 1, and goes from E7
  // to E6, so just its second digit changes. 0x92 is row 2, column 2 of the second block and goes
  // from FE to 00, both digits.
  const Case cases[] = {
      {0x21, static_cast<uint8_t>(0x21 * 7) ^ 0x01, {8 + 6 * 3}, 8 + 8 * 4},  // low digit only
      {0x92, 0x00, {110 + 6 * 4, 110 + 6 * 5}, 8 + 8 * 2},                                   // both digits
  };
  for (const Case& c : cases) {
    snap->OpmMirror[c.reg] = c.value;
    Recorder one;
    // This call also brings the cache up to date, so the next case sees its own change alone.
    StatusRegisterView(one.Canvas(), false);
    ASSERT_EQ(one.invalid.size(), c.lefts.size()) << c.reg;
    for (size_t k = 0; k < c.lefts.size(); k++) {
      EXPECT_EQ(one.invalid[k].Left, c.lefts[k]) << c.reg;
      EXPECT_EQ(one.invalid[k].Right, c.lefts[k] + 6) << c.reg;
      EXPECT_EQ(one.invalid[k].Top, c.top) << c.reg;
      // A cell is 9 pixels high though the rows are 8 apart, so it reaches one pixel into the row
      // below.
      EXPECT_EQ(one.invalid[k].Bottom, c.top + 9) << c.reg;
    }
  }
  // The live record outside the display copies' timing: zeros.
  DisplaySnapshotCache = &live->Head;
  // Filled with a value other than 0, so that the zeros expected below cannot have come from the
  // live record itself.
  for (int i = 0; i < 256; i++) live->OpmMirror[i] = 0x55;
  DLLInttype = 0;
  Recorder zeros;
  StatusRegisterView(zeros.Canvas(), true);
  EXPECT_EQ(zeros.Line(8), std::string(32, '0'));
}

TEST_F(StatusViews, VolumeFieldMarksNormalisationAndInvalidatesChangedCharacters) {
  Song(Counting(40), 8, 24);
  OutVolumeLeft = 1.0f;
  Recorder r;
  StatusVolumeView(r.Canvas(), true, 272, 8);
  EXPECT_EQ(r.Line(8), " 1.00 ");
  PlayerTable[SongType].NormaliseOn = &Normalising;
  // The text goes from " 1.00 " to " 1.10G", which differs at the places 3 and 5. As a float 1.1
  // lies slightly above 1.1, so cutting the decimals still gives 10.
  OutVolumeLeft = 1.1f;
  Recorder c;
  StatusVolumeView(c.Canvas(), false, 272, 8);
  ASSERT_EQ(c.invalid.size(), 2u) << "the tenths digit and the mark";
  EXPECT_EQ(c.invalid[0].Left, 272 + 6 * 3);
  EXPECT_EQ(c.invalid[1].Left, 272 + 6 * 5);
}

}  // namespace
