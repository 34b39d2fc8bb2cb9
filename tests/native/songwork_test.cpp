// Song work records: allocation per song type, seek copies and spans, slot clearing, resets.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cfg.h"
#include "engine/songwork.h"

namespace {

// The head comes first so that a SongWorkHead pointer can refer to the whole record; the bytes in
// own show whether an operation reaches past the head.
struct FakeWork {
  SongWorkHead head;
  uint8_t own[100];
};

void CopyFake(void* dst, const void* src) { std::memcpy(dst, src, sizeof(FakeWork)); }

class SongWorkTest : public ::testing::Test {
 protected:
  // The spec table is global, so the three rows replaced here are saved and put back in TearDown.
  // Any leftover record is freed before the rows change.
  void SetUp() override {
    SongWorkFree();
    HostResetPlayerState();
    saved_ = SongWorkSpecTable[kSongMdx];
    savedSpc_ = SongWorkSpecTable[kSongSpc];
    savedNsf_ = SongWorkSpecTable[kSongNsf];
    SongWorkSpecTable[kSongMdx] = {sizeof(FakeWork), CopyFake};
    SongWorkSpecTable[kSongSpc] = {sizeof(FakeWork), CopyFake};
    SongWorkSpecTable[kSongNsf] = {sizeof(FakeWork), CopyFake};
  }
  // An ASSERT that fails leaves the test body early, so the record and its copies are freed here
  // too.
  void TearDown() override {
    SongWorkFree();
    SpcStateBlock = nullptr;
    SongWorkSpecTable[kSongMdx] = saved_;
    SongWorkSpecTable[kSongSpc] = savedSpc_;
    SongWorkSpecTable[kSongNsf] = savedNsf_;
  }
  // Counts over the whole ring, so a copy outside the expected span would show up as well.
  static int UsedCopies() {
    int n = 0;
    for (auto& s : SeekRing) n += s.Copy != nullptr;
    return n;
  }
  SongWorkSpecRow saved_, savedSpc_, savedNsf_;
};

TEST_F(SongWorkTest, SeekMinutesPerType) {
  // Indexed by song type. Type 13 has a span of 30 minutes even though it has no record to copy.
  const int32_t expect[kSongTypeCount] = {0, 30, 30, 30, 30, 30, 30, 30, 30,
                                          30, 10, 30, 30, 30, 10, 30, 30, 30};
  for (int t = 0; t < kSongTypeCount; t++) EXPECT_EQ(SongWorkSeekMinutes(t), expect[t]) << t;
  // The setter clamps to 0..30: 45 becomes 30, -3 becomes 0, and 7 is kept.
  SongWorkSetSeekMinutes(kSongMdx, 45);
  EXPECT_EQ(SongWorkSeekMinutes(kSongMdx), 30);
  SongWorkSetSeekMinutes(kSongMdx, -3);
  EXPECT_EQ(SongWorkSeekMinutes(kSongMdx), 0);
  SongWorkSetSeekMinutes(kSongMdx, 7);
  EXPECT_EQ(SongWorkSeekMinutes(kSongMdx), 7);
  HostResetPlayerState();
  EXPECT_EQ(SongWorkSeekMinutes(kSongMdx), 30);
}

TEST_F(SongWorkTest, TypesWithoutRecordAllocateNothing) {
  // 0 and 13 lie within the table, 99 and -1 outside it; all four count as success with nothing
  // allocated.
  for (int t : {0, 13, 99, -1}) {
    // Starts at 1 so that the 0 expected below proves the call wrote it.
    uint32_t size = 1;
    EXPECT_EQ(SongWorkSpec(t, &size), EmptyHook) << t;
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(SongWorkAlloc(t), 1);
    EXPECT_EQ(SongWork, nullptr);
    EXPECT_EQ(UsedCopies(), 0);
  }
}

TEST_F(SongWorkTest, AllocatesRecordAndSeekCopies) {
  StampStepMs = 40;
  ASSERT_EQ(SongWorkAlloc(kSongMdx), 1);
  ASSERT_NE(SongWork, nullptr);
  EXPECT_EQ(SongWorkSize, sizeof(FakeWork));
  EXPECT_EQ(SongStateCopyFn, CopyFake);
  EXPECT_EQ(SeekSpanMinutes, 30);
  // Ten copies per minute of span: 30 minutes give 300.
  EXPECT_EQ(UsedCopies(), 300);
  EXPECT_EQ(DisplayStepMs, 40);
  // An existing record and its copies are kept by a later allocation.
  SongWorkHead* rec = SongWork;
  // A marker: a record cleared in place would keep its address but lose this 5.
  SongWork->TickCount = 5;
  ASSERT_EQ(SongWorkAlloc(kSongMdx), 1);
  EXPECT_EQ(SongWork, rec);
  EXPECT_EQ(SongWork->TickCount, 5u);
  SongWorkFree();
  EXPECT_EQ(SongWork, nullptr);
  EXPECT_EQ(SongWorkSize, 0u);
  EXPECT_EQ(UsedCopies(), 0);
}

TEST_F(SongWorkTest, SeekSpans) {
  ASSERT_EQ(SongWorkAlloc(kSongNsf), 1);
  EXPECT_EQ(UsedCopies(), 100);
  SongWorkFree();
  SongWorkSetSeekMinutes(kSongMdx, 45);  // capped at 30 minutes: 300 slots
  ASSERT_EQ(SongWorkAlloc(kSongMdx), 1);
  EXPECT_EQ(UsedCopies(), 300);
}

TEST_F(SongWorkTest, SpcUsesThePlayersBlockAndNeverFreesIt) {
  // Static storage keeps the block valid after the test body returns, and it is not heap memory.
  static FakeWork spc;
  SpcStateBlock = &spc.head;
  spc.head.TickCount = 9;
  ASSERT_EQ(SongWorkAlloc(kSongSpc), 1);
  EXPECT_EQ(SongWork, &spc.head);
  EXPECT_EQ(spc.head.TickCount, 0u);  // zeroed
  EXPECT_EQ(UsedCopies(), 100);
  SongWorkFree();  // must not free the static block (ASan would report it)
  EXPECT_EQ(UsedCopies(), 0);
}

TEST_F(SongWorkTest, ClearsSlotsAndSeekHeads) {
  ASSERT_EQ(SongWorkAlloc(kSongMdx), 1);
  FakeWork* c = reinterpret_cast<FakeWork*>(SeekRing[3].Copy);
  // A non-zero fill makes cleared and untouched bytes distinguishable.
  std::memset(c, 0x5A, sizeof *c);
  SeekRing[3].Valid = 1;
  SeekRingClear();
  EXPECT_EQ(SeekRing[3].Valid, 0);
  EXPECT_EQ(c->head.SongTime, 0);
  EXPECT_EQ(c->head.FadeAcc, 0);
  EXPECT_EQ(c->head.DisplayStamp, 0u);
  EXPECT_EQ(c->own[0], 0x5A);  // only the head is cleared
  // Unlike the ring clear, this takes a size and zeroes the full record, checked at its last own
  // byte.
  SongWorkClearSlot(c, sizeof *c);
  EXPECT_EQ(c->own[99], 0);
}

}  // namespace
