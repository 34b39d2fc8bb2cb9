// Instance mailbox request processing on a plain 64 KB page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/mbox.h"

namespace {

// Requests and replies share the list area: Put and PutText append through the cursor w from
// kMboxList on, and MboxProcess writes its answer over the same bytes. Reply therefore makes sense
// only after processing. The zero fill leaves addressee, state and poll counter at 0 unless a test
// sets them.
struct Page {
  std::vector<uint8_t> b = std::vector<uint8_t>(kMboxSize, 0);
  size_t w = kMboxList;
  // Copied bytewise because texts are not padded: after one command word and a 22-character path
  // with its NUL, the next word lies at list offset 27.
  void Put(int32_t v) {
    std::memcpy(&b[w], &v, 4);
    w += 4;
  }
  void PutText(const char* t) {
    size_t n = std::strlen(t) + 1;
    std::memcpy(&b[w], t, n);
    w += n;
  }
  void State(int32_t s) { std::memcpy(&b[kMboxState], &s, 4); }
  int32_t StateNow() const { int32_t s; std::memcpy(&s, &b[kMboxState], 4); return s; }
  std::vector<int32_t> Reply(size_t words) const {
    std::vector<int32_t> r(words);
    std::memcpy(r.data(), &b[kMboxList], words * 4);
    return r;
  }
};

std::string LastLine;
// Keeps a copy of the text, so the check after MboxProcess does not depend on how long the buffer
// behind line lives.
int ReloadRecorder(char* line) {
  LastLine = line;
  return 0;
}
int Closes;
void CloseRecorder() { Closes++; }

class Mbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks are set again before each test because one test swaps in ReloadAndScribble and
    // leaves it there.
    MboxReloadFn = ReloadRecorder;
    MboxCloseFn = CloseRecorder;
    Closes = 0;
    LastLine.clear();
    std::memset(MailboxRequestFlags, 0, sizeof MailboxRequestFlags);
  }
};

TEST_F(Mbox, LoadCommandLineIsAnsweredMinusSeven) {
  Page p;
  p.Put(3);
  p.PutText("C:\\korvel.exe song.mdx");
  p.Put(0);
  p.b[kMboxAddressee] = 1;
  p.State(7);
  ASSERT_EQ(MboxProcess(p.b.data(), 1), 1);
  EXPECT_EQ(LastLine, "C:\\korvel.exe song.mdx");
  EXPECT_EQ(p.StateNow(), -7);
  // A reply record is the command, the byte count of what follows and the result, here 3, 4, 0. A
  // zero word ends the list.
  EXPECT_EQ(p.Reply(6), (std::vector<int32_t>{3, 4, 0, 0, 0, 0}));
}

// A line too long to take whole is refused rather than cut; the list is read from the copy taken
// when the request began, whatever the requester writes over the page meanwhile.
uint8_t* Scribbled;
int ReloadAndScribble(char* line) {
  LastLine = line;
  // The page is overwritten while command 3 is still being handled, so the later command 5 can
  // only be found in the copy.
  std::memset(Scribbled + kMboxList, 'x', kMboxListSize);
  return 0;
}

TEST_F(Mbox, LongLinesAndPagesRewrittenDuringTheRequest) {
  Page p;
  p.Put(3);
  p.PutText(std::string(1025, 'a').c_str());
  p.Put(3);
  p.PutText(std::string(1024, 'b').c_str());
  p.Put(5);
  p.PutText("");
  p.Put(0);
  p.State(6);
  Scribbled = p.b.data();
  MboxReloadFn = ReloadAndScribble;
  ASSERT_EQ(MboxProcess(p.b.data(), 1), 1);
  EXPECT_EQ(LastLine, std::string(1024, 'b'));
  // The 1025-letter line gets -1, the 1024-letter line gets 0, and the quit with empty text still
  // runs after both.
  EXPECT_EQ(p.Reply(11), (std::vector<int32_t>{3, 4, -1, 3, 4, 0, 5, 4, 0, 0, 0}));
  EXPECT_EQ(Closes, 1);
}

TEST_F(Mbox, PollCounterWraps) {
  Page p;
  const uint32_t top = 0xFFFFFFFFu;
  std::memcpy(&p.b[kMboxPolls], &top, 4);
  // With state 0 there is no request, so the result is 0, but the poll is counted all the same.
  EXPECT_EQ(MboxProcess(p.b.data(), 1), 0);
  uint32_t polls;
  std::memcpy(&polls, &p.b[kMboxPolls], 4);
  EXPECT_EQ(polls, 0u);
  const int32_t high = INT32_MAX;
  std::memcpy(&p.b[kMboxPolls], &high, 4);
  EXPECT_EQ(MboxProcess(p.b.data(), 1), 0);
  std::memcpy(&polls, &p.b[kMboxPolls], 4);
  EXPECT_EQ(polls, 0x80000000u);
}

TEST_F(Mbox, StatesAddresseesAndUnknownCodes) {
  Page p;
  p.Put(24);
  p.Put(0);
  p.State(6);
  ASSERT_EQ(MboxProcess(p.b.data(), 1), 1);
  EXPECT_EQ(p.Reply(3), (std::vector<int32_t>{24, 0, 0}));  // echoed, no element, list ends
  EXPECT_EQ(p.StateNow(), -6);

  Page q;
  q.Put(9);  // state 2: nothing is read, the reply area is zeroed
  q.State(2);
  ASSERT_EQ(MboxProcess(q.b.data(), 1), 1);
  EXPECT_EQ(q.Reply(1)[0], 0);
  EXPECT_EQ(q.StateNow(), -2);

  Page r;
  r.Put(0);
  r.State(5);
  ASSERT_EQ(MboxProcess(r.b.data(), 1), 1);
  EXPECT_EQ(r.StateNow(), 0);

  Page s;
  s.Put(0);
  s.State(4);
  s.b[kMboxAddressee] = 3;  // for another engine: left pending
  EXPECT_EQ(MboxProcess(s.b.data(), 1), 0);
  EXPECT_EQ(s.StateNow(), 4);
  int32_t polls;
  std::memcpy(&polls, &s.b[kMboxPolls], 4);
  // A request left for another engine still counts as one poll.
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(MboxProcess(nullptr, 1), 0);
}

TEST_F(Mbox, QuitNeedsEmptyTextOrTheMutexName) {
  std::snprintf(MutexName, sizeof MutexName, "KORVEL WIN32");
  Page p;
  p.Put(5);
  p.PutText("wrong");
  p.Put(5);
  p.PutText("KORVEL WIN32");
  p.Put(0);
  p.State(6);
  ASSERT_EQ(MboxProcess(p.b.data(), 1), 1);
  // A refused quit does not stop the list: "wrong" gets -1, then the matching name gets 0 and
  // causes the single close.
  EXPECT_EQ(p.Reply(8), (std::vector<int32_t>{5, 4, -1, 5, 4, 0, 0, 0}));
  EXPECT_EQ(Closes, 1);
}

TEST_F(Mbox, ListRunningOffThePageEnds) {
  Page p;
  std::memset(&p.b[kMboxList], 'x', kMboxListSize);  // command 3 text without NUL
  int32_t three = 3;
  std::memcpy(&p.b[kMboxList], &three, 4);
  p.State(6);
  ASSERT_EQ(MboxProcess(p.b.data(), 1), 1);
  // The unterminated text never reaches the reload hook, yet the request still counts as answered,
  // with state 6 turned into -6.
  EXPECT_TRUE(LastLine.empty());
  EXPECT_EQ(p.StateNow(), -6);
}

// Command 12 sets the shorter of the two display intervals, held to the bound of /Y9; -1 asks,
// -2 turns the interval off.
TEST_F(Mbox, DisplayIntervalKeepsItsBound) {
  struct Case {
    int32_t v, reply, time;
  } cases[] = {{-5, 10, 10}, {0, 10, 10}, {9, 10, 10}, {10, 10, 10}, {250, 250, 250}, {-1, 40, 40}, {-2, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    DispTimeMs = 40;
    DispStatusMs = 60;
    Page p;
    p.Put(12);
    p.Put(c.v);
    p.Put(0);
    p.State(6);
    ASSERT_EQ(MboxProcess(p.b.data(), 1), 1);
    // The byte count is 8 because the interval in force follows the result word. For 9 the reply
    // carries 10, the value really set.
    EXPECT_EQ(p.Reply(4), (std::vector<int32_t>{12, 8, 0, c.reply}));
    EXPECT_EQ(DispTimeMs, c.time);
    EXPECT_EQ(DispStatusMs, 60);
  }
  DispTimeMs = DispStatusMs = 16;  // the defaults
}

TEST_F(Mbox, FollowUpFlagAppendsTheBuiltInList) {
  Page p;
  p.Put(14);
  p.Put(1);
  p.Put(3);
  p.PutText("x.exe s.mdx");
  p.Put(0);
  p.State(6);
  ASSERT_EQ(MboxProcess(p.b.data(), 1), 1);
  // The two records end with a zero word as usual; the appended data comes after that, with 0x1409
  // in the ninth word.
  EXPECT_EQ(p.Reply(9), (std::vector<int32_t>{14, 4, 0, 3, 4, 0, 0, 0, 0x1409}));
  EXPECT_EQ(MailboxRequestFlags[6], 0);
}

}  // namespace
