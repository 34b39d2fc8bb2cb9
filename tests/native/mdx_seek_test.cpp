// A seek on an MDX song lands where straight play does: the same register image, song time,
// chip registers and following chip writes, backward (restore and replay) and forward.
#include <gtest/gtest.h>

#include <vector>

#include "engine/playback.h"
#include "engine/seek.h"
#include "fm/mdx_lfo.h"
#include "tests/native/mdx_fixture.h"

namespace mdxt {
namespace {

Bytes Be(int v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes Lfo(uint8_t cmd, int wave, int period, int depth) {
  Bytes b = {cmd, static_cast<uint8_t>(wave)};
  for (uint8_t x : Be(period)) b.push_back(x);
  for (uint8_t x : Be(depth)) b.push_back(x);
  return b;
}

// Two FM tracks that loop forever: a pitch LFO and tempo changes on one, an amplitude LFO on the
// other, with note lengths that do not line up with the 6-second copies. The first track plays
// its body eight times with voice 0, then goes on with voice 1 (between 14 s and 25 s).
Song TwoTracks() {
  Song s;
  s.voices = {VoiceRecord(0), VoiceRecord(1, 0x2C, 0x05)};
  Track a;
  a.Tempo(200).Voice(0).Volume(12).Raw(Lfo(0xEC, 1, 12, 40));
  auto body = [&a] { a.Note(40, 48).Note(45, 30).Rest(20).Tempo(170).Note(50, 37).Tempo(215).Rest(11); };
  size_t repeat = a.RepeatStart(8);
  body();
  a.RepeatEnd(repeat);
  a.Voice(1);
  size_t loop = a.Here();
  body();
  a.JumpTo(loop);
  Track b;
  b.Voice(0).Raw(Lfo(0xEB, 2, 9, 3));
  size_t again = b.Here();
  b.Note(30, 23).Rest(7).Note(33, 61).Legato().Note(35, 19).JumpTo(again);
  s.tracks = {a, b};
  return s;
}

struct Landing {
  int64_t SongTime;
  std::vector<uint8_t> Image, Chip;  // the player's image; the registers the chip was given
  int Keys[2] = {-1, -1};            // the last key write of each track's channel
  std::vector<Write> Next;           // chip writes of the ticks that follow
};

class MdxSeek : public MdxTest {
 protected:
  void SetUp() override {
    MdxTest::SetUp();
    savedLfo_ = MdxLfo;
    MdxLfoInstall();
    savedRow_ = PlayerTable[kSongMdx];
    PlayerTable[kSongMdx].Tick = MdxTick;
    SongType = kSongMdx;
  }
  void TearDown() override {
    PlayerTable[kSongMdx] = savedRow_;
    MdxLfo = savedLfo_;
    MdxTest::TearDown();
  }
  void PlayTo(int64_t ms) {
    while (W()->Head.SongTime < ms * 10000) ASSERT_EQ(Run(1), 1);
  }
  // Plays to `from` (straight play when from < 0), seeks to `to`, and reports the landing.
  Landing Land(int64_t from, int64_t to) {
    SongWorkFree();
    EXPECT_EQ(SongWorkAlloc(kSongMdx), 1);
    SeekRingClear();
    image_ = TwoTracks().Build();
    EXPECT_EQ(MdxOpen(image_.data(), static_cast<uint32_t>(image_.size())), 1);
    MdxInit();
    if (from < 0) {
      PlayTo(to);
    } else {
      PlayTo(from);
      SeekToMs(to);
    }
    Landing l{W()->Head.SongTime, {}, std::vector<uint8_t>(256, 0), {}};
    l.Image.assign(W()->OpmMirror, W()->OpmMirror + 256);
    for (const Write& w : gWrites)
      if (w.reg == 0x08 && (w.data & 7) < 2) l.Keys[w.data & 7] = w.data;
      else if (w.reg >= 0 && w.reg < 256) l.Chip[w.reg] = static_cast<uint8_t>(w.data);
    gWrites.clear();
    Run(400);
    l.Next = gWrites;
    return l;
  }
  MdxLfoHooks savedLfo_{};
  PlayerEntry savedRow_{};
};

TEST_F(MdxSeek, LandsWhereStraightPlayDoes) {
  struct Case {
    const char* Name;
    int64_t From, To;
  };
  for (const Case& c : {Case{"back: restore and replay", 25000, 14000},
                        Case{"back from a rest: keys on again", 14500, 13000},
                        Case{"forward: past the copies", 13000, 20000}}) {
    const Landing straight = Land(-1, c.To);
    const Landing seek = Land(c.From, c.To);
    EXPECT_EQ(seek.SongTime, straight.SongTime) << c.Name;
    EXPECT_EQ(seek.Image, straight.Image) << c.Name;
    EXPECT_EQ(seek.Keys[0], straight.Keys[0]) << c.Name;
    EXPECT_EQ(seek.Keys[1], straight.Keys[1]) << c.Name;
    // The operator and channel registers the chip holds (the pans are the tick driver's).
    for (int r = 0x28; r < 256; r++) EXPECT_EQ(seek.Chip[r], straight.Chip[r]) << c.Name << " register " << r;
    ASSERT_GT(straight.Next.size(), 100u) << c.Name;
    EXPECT_TRUE(seek.Next == straight.Next) << c.Name;
  }
}

}  // namespace
}  // namespace mdxt
