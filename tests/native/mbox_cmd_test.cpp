// Mailbox commands on a playing MDX song: title, position, fade, volume, play state, register
// image, song path, render settings and sound status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/mbox.h"
#include "engine/play.h"
#include "engine/songload.h"
#include "engine/tick.h"
#include "tests/native/mdx_fixture.h"

namespace {

using namespace mdxt;

// A mailbox page on the heap. Put appends request words at w, which starts at the list; the reply
// overwrites the same list from its start, so At counts words from there and not from w.
struct Page {
  std::vector<uint8_t> b = std::vector<uint8_t>(kMboxSize, 0);
  size_t w = kMboxList;
  Page& Put(int32_t v) {
    std::memcpy(&b[w], &v, 4);
    w += 4;
    return *this;
  }
  int32_t At(size_t word) const {
    int32_t v;
    std::memcpy(&v, &b[kMboxList + 4 * word], 4);
    return v;
  }
  std::string TextAt(size_t word) const { return reinterpret_cast<const char*>(&b[kMboxList + 4 * word]); }
  // The zero word ends the list and must go in after the last Put, so a page is filled first and
  // then run.
  int Run() {
    Put(0);
    int32_t s = 6;
    std::memcpy(&b[kMboxState], &s, 4);
    return MboxProcess(b.data(), 1);
  }
};

// Answers from the live title pointer, so a test drops the song just by nulling MdxSongInfo.Title.
int HasMdxTitle() { return MdxSongInfo.Title != nullptr; }

class MboxCommands : public MdxTest {
 protected:
  void SetUp() override {
    MdxTest::SetUp();
    savedTitle_ = SongHasTitleFn;
    SongHasTitleFn = HasMdxTitle;
    SongType = kSongMdx;
    DLLLtype = 2;
    BufferMs = 200;
    Song s;
    s.title = "mailbox song";
    Track t;
    t.Voice(0).Note(10, 200).End();
    s.tracks = {t};
    ASSERT_EQ(Load(s), 1);
    std::snprintf(SongPath, sizeof SongPath, "C:\\songs\\mailbox.mdx");
  }
  void TearDown() override {
    SongHasTitleFn = savedTitle_;
    TickStep.store(1);
    OutVolumeLeft = OutVolumeRight = 1.0f;
    MdxTest::TearDown();
  }
  int (*savedTitle_)() = nullptr;
};

TEST_F(MboxCommands, TitleAndSongPath) {
  Page p;
  p.Put(9).Put(20);
  ASSERT_EQ(p.Run(), 1);
  EXPECT_EQ(p.At(0), 9);
  EXPECT_EQ(p.At(1), 4 + 13);  // status word, then the title and its NUL
  EXPECT_EQ(p.At(2), 0);
  EXPECT_EQ(p.TextAt(3), "mailbox song");
  // 13 bytes of text round up to the next code at a byte offset, not a word: find it.
  size_t next = kMboxList + 12 + 13;
  int32_t code;
  std::memcpy(&code, &p.b[next], 4);
  EXPECT_EQ(code, 20);
  EXPECT_STREQ(reinterpret_cast<const char*>(&p.b[next + 12]), "C:\\songs\\mailbox.mdx");
}

TEST_F(MboxCommands, PositionJumpsAndTheStart) {
  // SongTime counts 10000 to the millisecond: 5200 ms less the 200 ms of BufferMs set in SetUp
  // leaves 5000 audible.
  W()->Head.SongTime = (5000 + 200) * 10000LL;  // 5 s audible
  Page p;
  // The three answers take four words each (code, length, status, position), which puts the
  // positions at words 3, 7 and 11.
  p.Put(4).Put(0).Put(4).Put(4999).Put(4).Put(1);
  ASSERT_EQ(p.Run(), 1);
  EXPECT_EQ(p.At(3), 5000) << "target 0 reports the audible position";
  EXPECT_EQ(p.At(7), 4999);
  EXPECT_EQ(p.At(11), -999) << "target 1 stands for the start";
  EXPECT_EQ(TickStep.load(), -999 - 5000) << "1 ms back stored no jump; the start did";
}

TEST_F(MboxCommands, FadeOnceAndVolume) {
  Page p;
  p.Put(10).Put(200).Put(300);
  ASSERT_EQ(p.Run(), 1);
  EXPECT_EQ(p.At(2), 0);
  EXPECT_EQ(FadeSpeed, 200);
  EXPECT_EQ(FadeEndLevel, 127) << "a level above 127 is 127";
  EXPECT_EQ(W()->Head.FadeRate, 56);
  Page q;  // a fade runs: not available, nothing changes
  // Volume takes left and right in percent, and -1 keeps a side: left stays 100, right 50 becomes
  // the factor 0.5.
  q.Put(10).Put(1).Put(1).Put(11).Put(-1).Put(50);
  ASSERT_EQ(q.Run(), 1);
  EXPECT_EQ(q.At(1), 4);
  EXPECT_EQ(q.At(2), 1);
  EXPECT_EQ(FadeSpeed, 200);
  EXPECT_EQ(q.At(3), 11);
  EXPECT_EQ(q.At(4), 12);
  EXPECT_EQ(q.At(6), 100) << "left unchanged";
  EXPECT_EQ(q.At(7), 50);
  EXPECT_FLOAT_EQ(OutVolumeRight, 0.5f);
  FadeSpeed = 1;
}

TEST_F(MboxCommands, PlayStateRegisterImageAndRecords) {
  Page p;
  p.Put(1).Put(0).Put(6).Put(16).Put(18);
  ASSERT_EQ(p.Run(), 1);
  EXPECT_EQ(p.At(2), 0);
  EXPECT_EQ(p.At(3), 0) << "paused";
  EXPECT_EQ(TickStep.load(), 0);
  EXPECT_EQ(p.At(4), 6);
  EXPECT_EQ(p.At(5), 260);
  EXPECT_EQ(0, std::memcmp(&p.b[kMboxList + 7 * 4], W()->OpmMirror, 256));
  // The image answer starts at word 4 and its 256 bytes fill words 7 to 70, so code 16 stands at
  // 71. Its length of 804 is the status and 200 data words, which puts code 18 at 71 + 3 + 200 =
  // 274.
  size_t at = 7 + 64;
  EXPECT_EQ(p.At(at), 16);
  EXPECT_EQ(p.At(at + 1), 804);
  EXPECT_EQ(static_cast<uint32_t>(p.At(at + 3)), 0xFFFD0071u);
  EXPECT_EQ(p.At(at + 4), kSongMdx);
  at += 3 + 200;
  EXPECT_EQ(p.At(at), 18);
  EXPECT_EQ(p.At(at + 1), 124);
}

TEST_F(MboxCommands, NoSongRefusesAndNotAvailable) {
  MdxSongInfo.Title = nullptr;
  Page p;
  p.Put(1).Put(1).Put(9).Put(20);
  ASSERT_EQ(p.Run(), 1);
  // A refusal is code, length and status with no data, so the statuses of the three commands lie
  // at words 2, 5 and 8.
  EXPECT_EQ(p.At(2), -1);
  EXPECT_EQ(p.At(5), 1);
  EXPECT_EQ(p.At(8), 1);
}

}  // namespace
