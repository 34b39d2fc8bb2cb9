// Mailbox commands on the song status, output samples, settings, channel mask, windows and extra
// mailboxes, and the sequence-status area, on a playing MDX song.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/cfg_snapshot.h"
#include "engine/mbox.h"
#include "engine/play.h"
#include "engine/seek.h"
#include "engine/seq_status.h"
#include "engine/tick.h"
#include "fm/cym.h"
#include "fm/mdx_status.h"
#include "output/snd_engine.h"
#include "tests/native/mdx_fixture.h"

namespace {

using namespace mdxt;

// Request and reply share the list: Put and PutText append at w, Run closes and processes it, and
// At and Words read the answer from the list's start. PutText does not round w up, so "extra two"
// takes 10 bytes and the next code lies off a word boundary, which the memcpy access allows.
struct Page {
  std::vector<uint8_t> b = std::vector<uint8_t>(kMboxSize, 0);
  size_t w = kMboxList;
  Page& Put(int32_t v) {
    std::memcpy(&b[w], &v, 4);
    w += 4;
    return *this;
  }
  Page& PutText(const std::string& t) {
    std::memcpy(&b[w], t.c_str(), t.size() + 1);
    w += t.size() + 1;
    return *this;
  }
  int32_t At(size_t word) const {
    int32_t v;
    std::memcpy(&v, &b[kMboxList + 4 * word], 4);
    return v;
  }
  std::vector<int32_t> Words(size_t from, size_t n) const {
    std::vector<int32_t> r(n);
    std::memcpy(r.data(), &b[kMboxList + 4 * from], 4 * n);
    return r;
  }
  int32_t State() const {
    int32_t s;
    std::memcpy(&s, &b[kMboxState], 4);
    return s;
  }
  std::string TextAt(size_t word) const { return reinterpret_cast<const char*>(&b[kMboxList + 4 * word]); }
  void Enable(int k, int32_t v) { std::memcpy(&b[kMboxEnable + 4 * k], &v, 4); }
  // The request goes in with state 6; an answered page reads -6 afterwards, and a 6 still standing
  // means it was left unanswered.
  int Run() {
    Put(0);
    int32_t s = 6;
    std::memcpy(&b[kMboxState], &s, 4);
    return MboxProcess(b.data(), 1);
  }
};

int HasMdxTitle() { return MdxSongInfo.Title != nullptr; }

std::vector<int32_t> Muted;
void RecordMute(int32_t ch) { Muted.push_back(ch); }

// Extra mailboxes on the heap, by name; an existing "small" name is a mapping under 64 KB.
std::map<std::string, std::vector<uint8_t>*> Maps;
// The vector belongs to the mapping handle and lives until UnmapHeap deletes it; Maps only finds
// it by name. The 0xEE fill lets a test see that opening zeroes the page.
uint8_t* MapOnHeap(const char* name, void** mapping) {
  if (std::string(name) == "small") return nullptr;
  auto* v = new std::vector<uint8_t>(kMboxSize, 0xEE);
  Maps[name] = v;
  *mapping = v;
  return v->data();
}
// The handle alone identifies the page here, so the entry is searched by pointer. It leaves Maps
// before the delete, which lets a test read an empty Maps as closed mailboxes.
void UnmapHeap(uint8_t*, void* mapping) {
  auto* v = static_cast<std::vector<uint8_t>*>(mapping);
  for (auto it = Maps.begin(); it != Maps.end(); ++it)
    if (it->second == v) {
      Maps.erase(it);
      break;
    }
  delete v;
}

// The page that TheMainPage reports as the main mailbox. A test points it at a page of its own,
// which must outlive the requests made meanwhile.
uint8_t* MainPage;
MboxMainMapping TheMainPage() { return {MainPage, 0, false}; }

int AreaOpens;
int AreaOpen() { return ++AreaOpens, 1; }

class MboxStatus : public MdxTest {
 protected:
  void SetUp() override {
    MdxTest::SetUp();
    MdxStatusRegister();
    DisplaySnapshotCache = nullptr;
    savedTitle_ = SongHasTitleFn;
    SongHasTitleFn = HasMdxTitle;
    SongType = kSongMdx;
    DLLLtype = 2;
    Muted.clear();
    MboxChannelMuteFn = RecordMute;
    MboxMapExtraFn = MapOnHeap;
    MboxUnmapExtraFn = UnmapHeap;
  }
  // The extras are closed first, while UnmapHeap is still installed, because their handles are
  // heap vectors. The sample block pointer is cleared since a test points it at a local vector.
  // MboxMainViewFn is not put back here; a test that replaces it restores it itself.
  void TearDown() override {
    for (int k = 0; k < kMboxExtraCount; k++) MboxCloseExtra(k);
    MboxMapExtraFn = savedMap_;
    MboxUnmapExtraFn = savedUnmap_;
    MboxChannelMuteFn = savedMute_;
    MboxSeqStatusOpenFn = savedArea_;
    SongHasTitleFn = savedTitle_;
    SndBlockPtr = nullptr;
    SndBlockBytes = 0;
    DLLInttype = 0;
    MdxTest::TearDown();
  }
  // A song of n tracks, track i playing note 10 + i.
  void LoadTracks(int n) {
    Song s;
    s.title = "status song";
    s.tracks.clear();
    for (int i = 0; i < n; i++) {
      Track t;
      t.Voice(0).Note(10 + i, 200).End();
      s.tracks.push_back(t);
    }
    ASSERT_EQ(Load(s), 1);
    ASSERT_EQ(Run(2), 2);
  }
  int (*savedTitle_)() = nullptr;
  uint8_t* (*savedMap_)(const char*, void**) = MboxMapExtraFn;
  void (*savedUnmap_)(uint8_t*, void*) = MboxUnmapExtraFn;
  void (*savedMute_)(int32_t) = MboxChannelMuteFn;
  int (*savedArea_)() = MboxSeqStatusOpenFn;
  MboxMainMapping (*savedMainView_)() = MboxMainViewFn;
};

TEST_F(MboxStatus, SongStatusHeaderRecordsAndZeroRecordsUpToSixteen) {
  LoadTracks(9);
  Page p;
  p.Put(7).Put(9);
  ASSERT_EQ(p.Run(), 1);
  EXPECT_EQ(p.At(0), 7);
  EXPECT_EQ(p.At(1), 9 * 256 + 64) << "the length counts the header and the song's records";
  EXPECT_EQ(p.At(2), 0);
  const std::vector<int32_t> head = p.Words(3, 15);
  EXPECT_EQ(head[0], 60);
  EXPECT_EQ(head[1], 256);
  EXPECT_EQ(head[2], 9);
  EXPECT_EQ(static_cast<uint32_t>(head[4]), W()->Head.TickPeriod / 1000);
  int64_t t;
  std::memcpy(&t, &head[5], 8);
  EXPECT_EQ(t, W()->Head.SongTime / 1000);
  EXPECT_EQ(static_cast<uint32_t>(head[10]), W()->Head.TickCount);
  EXPECT_EQ(head[13], 9);
  EXPECT_EQ(head[14], kSongMdx);
  const size_t rec = 3 + 15;
  for (int i = 0; i < 9; i++) {
    const std::vector<int32_t> r = p.Words(rec + 64 * i, kMdxStatusWords);
    EXPECT_EQ(r[0], W()->Track[i].Note) << i;
    EXPECT_EQ(r[30], static_cast<int32_t>(MdxSongInfo.TrackStart[i])) << i;
    EXPECT_EQ(r[31], static_cast<int32_t>(W()->Cursor[i])) << i;
    EXPECT_EQ(r[32], i < 8 ? 1 : 2) << "FM tracks, then PCM";
  }
  EXPECT_EQ(p.At(rec), 10) << "track 0's note";
  // Nine records fill words 18 to 593 and the zero ones run to 1041, so the next code is at 1042.
  // The length, 4 bytes of status, 60 of header and 9 * 256 of records, stops short of it, so a
  // reader cannot step by the length here.
  for (size_t w = rec + 9 * 64; w < rec + 16 * 64; w++) ASSERT_EQ(p.At(w), 0) << w;
  EXPECT_EQ(p.At(rec + 16 * 64), 9) << "the next command follows the 16 records";
}

TEST_F(MboxStatus, OutputSamplesTakeWhatTheBlockHolds) {
  LoadTracks(1);
  DLLInttype = 1;
  struct Case {
    int32_t count, expect;
  };
  // A sample takes 4 bytes, so the 40-byte block holds 10: a negative count gives none and 99 is
  // cut to 10. For a count of 3 the length is 3 * 4 + 8 = 20, the block pointer moves on 12 bytes,
  // 28 stay, and the next code is at word 7.
  for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{3, 3}, Case{99, 10}}) {
    std::vector<uint8_t> block(40);
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i + 1);
    SndBlockPtr = block.data();
    SndBlockBytes = 40;
    Page p;
    p.Put(8).Put(c.count).Put(9);
    ASSERT_EQ(p.Run(), 1);
    EXPECT_EQ(p.At(1), c.expect * 4 + 8) << c.count;
    EXPECT_EQ(p.At(3), c.expect) << c.count;
    EXPECT_EQ(0, std::memcmp(&p.b[kMboxList + 16], block.data(), size_t(c.expect) * 4)) << c.count;
    EXPECT_EQ(SndBlockPtr, block.data() + c.expect * 4) << c.count;
    EXPECT_EQ(SndBlockBytes, 40u - uint32_t(c.expect) * 4) << c.count;
    EXPECT_EQ(p.At(4 + size_t(c.expect)), 9) << "the list goes on";
  }
  DLLInttype = 0;
  Page q;
  q.Put(8).Put(4);
  ASSERT_EQ(q.Run(), 1);
  EXPECT_EQ(q.Words(1, 2), (std::vector<int32_t>{4, 1})) << "MDX output outside the engine";
}

TEST_F(MboxStatus, SettingsSnapshotIsPaddedTo340Bytes) {
  LoopCount = 3;
  LinearFrames = 17;
  Page p;
  p.Put(17);
  ASSERT_EQ(p.Run(), 1);
  // The length is the status and 340 bytes of data; these 85 words fill 3 to 87, so the zero that
  // ends the list stands at word 88.
  EXPECT_EQ(p.At(1), 344);
  EXPECT_EQ(p.At(2), 0);
  EXPECT_EQ(p.At(3 + 25), 3);
  EXPECT_EQ(p.At(3 + 62), 17);
  float left;
  std::memcpy(&left, &p.b[kMboxList + 4 * (3 + 63)], 4);
  EXPECT_EQ(left, OutVolumeLeft);
  for (size_t w = 3 + kCfgSnapshotWords; w < 3 + 85; w++) EXPECT_EQ(p.At(w), 0) << w;
  EXPECT_EQ(p.At(3 + 85), 0) << "the list's end";
  LoopCount = 0;
  LinearFrames = 0;
}

TEST_F(MboxStatus, ChannelMaskMutesWithinTheSongsChannels) {
  LoadTracks(4);
  Page p;
  p.Put(2);
  uint8_t mask[32];
  // Bytes of 0xFF change nothing: channels 0 to 2 read back 0, and channel 3 is the only one
  // passed to the mute function.
  std::memset(mask, 0xFF, sizeof mask);
  mask[3] = 1;
  mask[6] = 1;  // past the song's channels: ignored
  std::memcpy(&p.b[p.w], mask, 32);
  // The mask is copied in without Put, so w has to be moved by hand to place the next code after
  // it.
  p.w += 32;
  p.Put(9);
  ASSERT_EQ(p.Run(), 1);
  EXPECT_EQ(p.At(1), 36);
  EXPECT_EQ(p.At(2), 0);
  // The answer replaces the whole mask with the state: channels 4 to 31 lie beyond the song's four
  // and read 1, even though the flag of channel 6 stays 0.
  for (int i = 0; i < 32; i++) EXPECT_EQ(p.b[kMboxList + 12 + i], i >= 3 ? 1 : 0) << i;
  EXPECT_EQ(Muted, (std::vector<int32_t>{3}));
  EXPECT_EQ(ChannelMuteFlags[3], 1);
  EXPECT_EQ(ChannelMuteFlags[6], 0);
  EXPECT_EQ(p.At(11), 9);
}

// Single answers: the song command without a multi-song file, windows, the volume without an
// output engine (the list goes on), the sequence-status area.
TEST_F(MboxStatus, RefusalsAndSmallAnswers) {
  LoadTracks(1);
  struct Case {
    std::vector<int32_t> list, reply;
  };
  const std::vector<Case> cases = {
      {{19, -1}, {19, 4, -1}},
      {{23, -1, 0, 0, 0}, {23, 16, 0, 2, 0, 0}},
      {{23, 1, 1, 5, 5}, {23, 4, -1}},  // no window built in this engine
      {{23, 3, 1, 5, 5}, {23, 4, -1}},
      {{15, -1}, {15, 4, -1}},          // no area can be had
  };
  for (const Case& c : cases) {
    Page p;
    for (int32_t v : c.list) p.Put(v);
    ASSERT_EQ(p.Run(), 1);
    EXPECT_EQ(p.Words(0, c.reply.size()), c.reply) << c.list[0];
    // A reply can be shorter than its request: in {23, 1, 1, 5, 5} the 5s stood in words 3 and 4,
    // and both must read zero now, or a client walking the reply would take them for codes.
    EXPECT_EQ(p.Words(c.reply.size(), 2), (std::vector<int32_t>{0, 0})) << c.list[0];
  }
  DLLLtype = 0;
  Page v;
  v.Put(11).Put(50).Put(50).Put(9);
  ASSERT_EQ(v.Run(), 1);
  EXPECT_EQ(v.Words(0, 4), (std::vector<int32_t>{11, 4, -1, 9}));
  EXPECT_EQ(v.TextAt(6), "status song");
  MboxSeqStatusOpenFn = AreaOpen;
  DispTrackStatusMs = 40;
  Page a;
  a.Put(15).Put(-1);
  ASSERT_EQ(a.Run(), 1);
  EXPECT_EQ(a.Words(0, 4), (std::vector<int32_t>{15, 8, 0, 40}));
  EXPECT_EQ(AreaOpens, 1);
}

TEST_F(MboxStatus, FullReplyEndsAfterTheLastWholeElement) {
  Page p;
  for (int i = 0; i < 90; i++) p.Put(16);
  ASSERT_EQ(p.Run(), 1);
  // An element is 203 words or 812 bytes, so 90 of them need 73080 bytes. Eight bytes stay
  // reserved for the two zero words that end the reply, and an element that would reach into them
  // is dropped whole.
  const size_t element = 2 + 804 / 4;  // the code, the length, then status and data
  const size_t whole = (kMboxListSize - 8) / (element * 4);
  for (size_t i = 0; i < whole; i++) ASSERT_EQ(p.At(i * element), 16) << i;
  EXPECT_EQ(p.Words(whole * element, 2), (std::vector<int32_t>{0, 0}));
  for (size_t w = whole * element + 2; w < kMboxListSize / 4; w++) ASSERT_EQ(p.At(w), 0) << w;
  EXPECT_EQ(p.State(), -6);
}

TEST_F(MboxStatus, ExtraMailboxesOpenOnceAndClose) {
  LoadTracks(1);
  Page p;
  p.Put(21).Put(2).PutText("extra two");
  ASSERT_EQ(p.Run(), 1);
  EXPECT_EQ(p.Words(0, 3), (std::vector<int32_t>{21, 4, -1})) << "not enabled";
  Page q;
  // Slots 2 and 3 are enabled, so the -1 for "small" comes from the failed mapping and not from
  // the enable word. Slot 32 is refused with -1 as well, and a second open of slot 2 gives -2 and
  // leaves the first in place.
  q.Enable(2, 1);
  q.Enable(3, 1);
  q.Put(21).Put(2).PutText("extra two");
  q.Put(21).Put(2).PutText("extra two");
  q.Put(21).Put(3).PutText("small");
  q.Put(21).Put(32).PutText("x");
  ASSERT_EQ(q.Run(), 1);
  EXPECT_EQ(q.Words(0, 14), (std::vector<int32_t>{21, 4, 0, 21, 4, -2, 21, 4, -1, 21, 4, -1, 0, 0}));
  ASSERT_EQ(Maps.count("extra two"), 1u);
  const uint8_t* x = Maps["extra two"]->data();
  int32_t lock, size;
  std::memcpy(&lock, x + kMboxLock, 4);
  std::memcpy(&size, x + kMboxSizeField, 4);
  EXPECT_EQ(lock, -1);
  EXPECT_EQ(size, static_cast<int32_t>(kMboxSize));
  EXPECT_EQ(x[kMboxCounter], 1);
  EXPECT_EQ(x[kMboxList], 0) << "zeroed";
  EXPECT_STREQ(MboxExtras[2].Name, "extra two");
  // The extra mailbox answers like the main one.
  MainPage = q.b.data();
  MboxMainViewFn = TheMainPage;
  std::vector<uint8_t>& ev = *Maps["extra two"];
  // Writes the list as given, so the caller supplies the closing zero that Page::Run would add.
  auto request = [](std::vector<uint8_t>& view, std::vector<int32_t> list) {
    std::memcpy(&view[kMboxList], list.data(), list.size() * 4);
    int32_t s = 4;
    std::memcpy(&view[kMboxState], &s, 4);
    return MboxProcess(view.data(), 1);
  };
  ASSERT_EQ(request(ev, {9, 0}), 1);
  int32_t w[3];
  std::memcpy(w, &ev[kMboxList], sizeof w);
  EXPECT_EQ(w[0], 9);
  EXPECT_EQ(w[1], 4 + 12) << "the title";
  EXPECT_EQ(w[2], 0);
  Page c;
  c.Enable(2, 1);
  c.Put(22).Put(2).Put(22).Put(-1);
  MainPage = c.b.data();
  // Closing slot 2 deletes its vector, so x and ev must not be used once this has run.
  ASSERT_EQ(c.Run(), 1);
  EXPECT_EQ(c.Words(0, 6), (std::vector<int32_t>{22, 4, 0, 22, 4, -1}));
  EXPECT_EQ(MboxExtras[2].View, nullptr);
  EXPECT_EQ(MboxExtras[2].Name, nullptr);
  EXPECT_TRUE(Maps.empty());
  int32_t e;
  std::memcpy(&e, &c.b[kMboxEnable + 8], 4);
  EXPECT_EQ(e, 0) << "the enable word is cleared";
  // Closed through itself: the view goes away, the request stays unanswered.
  Page d;
  d.Enable(5, 1);
  MainPage = d.b.data();
  d.Put(21).Put(5).PutText("extra five");
  ASSERT_EQ(d.Run(), 1);
  ASSERT_EQ(d.At(2), 0);
  // The page asking is the one being closed: its vector is freed inside MboxProcess, so no answer
  // can be written there, not even for the 9 behind the close. The view must not be read after the
  // call.
  ASSERT_EQ(request(*Maps["extra five"], {22, 5, 9, 0}), 1);
  EXPECT_EQ(MboxExtras[5].View, nullptr);
  EXPECT_TRUE(Maps.empty());
  MboxMainViewFn = savedMainView_;
}

// A load line that restarts the engine (-2) whose new main view lies where the old one was: a
// request through an extra mailbox, which the restart let go, stays unanswered; one through the main
// mailbox is answered there.
int RestartReload(char*) { return -2; }

TEST_F(MboxStatus, RestartLeavesAnExtraMailboxsRequest) {
  auto saved = MboxReloadFn;
  MboxReloadFn = RestartReload;
  Page main, extra;
  MainPage = main.b.data();
  MboxMainViewFn = TheMainPage;
  extra.Put(3).PutText("a.mdx").Put(9);
  ASSERT_EQ(extra.Run(), 1);
  EXPECT_EQ(extra.State(), 6) << "unanswered";
  EXPECT_EQ(extra.At(0), 3) << "the list is not overwritten";
  main.Put(3).PutText("a.mdx");
  ASSERT_EQ(main.Run(), 1);
  EXPECT_EQ(main.State(), -6);
  // The reload's own -2 does not reach the client; the answer carries status -1.
  EXPECT_EQ(main.Words(0, 5), (std::vector<int32_t>{3, 4, -1, 0, 0}));
  MboxReloadFn = saved;
  MboxMainViewFn = savedMainView_;
}

TEST_F(MboxStatus, SequenceStatusAreaFollowsTheSongType) {
  LoadTracks(9);
  // The 0xAA fill separates what SeqStatusFill writes from what it leaves: unused slots must turn
  // zero while the bytes past the image stay 0xAA.
  std::vector<uint8_t> area(kSeqStatusSize, 0xAA);
  SeqStatusFill(area.data());
  int32_t count, type;
  std::memcpy(&count, &area[kSeqStatusCount], 4);
  std::memcpy(&type, &area[kSeqStatusType], 4);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(type, kSongMdx);
  int32_t note;
  std::memcpy(&note, &area[kSeqStatusRecords + 8 * kSeqStatusSlotBytes], 4);
  EXPECT_EQ(note, 18);
  for (size_t i = kSeqStatusRecords + 9 * kSeqStatusSlotBytes; i < kSeqStatusImage; i++)
    ASSERT_EQ(area[i], 0) << i;
  EXPECT_EQ(0, std::memcmp(&area[kSeqStatusImage], W()->OpmMirror, 256));
  EXPECT_EQ(area[kSeqStatusImage + 256], 0xAA) << "past the image nothing is written";
  // A register log after it: -2, and the MDX records and image stay.
  const std::vector<uint8_t> before = area;
  CymRegister();
  SongType = kSongCym;
  // The second fill goes over the same area and leaves the records and the image alone, so a
  // reader has to check the count and the type first: the records still describe the MDX song.
  SeqStatusFill(area.data());
  std::memcpy(&count, &area[kSeqStatusCount], 4);
  std::memcpy(&type, &area[kSeqStatusType], 4);
  EXPECT_EQ(count, -2);
  EXPECT_EQ(type, kSongCym);
  EXPECT_EQ(0, std::memcmp(&area[kSeqStatusRecords], &before[kSeqStatusRecords], kSeqStatusSize - kSeqStatusRecords));
  SongType = kSongMdx;
}

}  // namespace

namespace {

// Sets bits above the low byte, so the test fails unless the record cuts the note to 8 bits.
int32_t NoteOfHz(double hz) { return (static_cast<int32_t>(hz) & 0xFF) | (70 << 23); }

TEST(SeqStatusVoice, RecordFromTheDisplay) {
  auto saved = NoteFromFreqFn;
  NoteFromFreqFn = NoteOfHz;
  int32_t d[13] = {5, 0, 1000, 16000, 600, 15, 16, 17, 18, 19, 20, 21, 22};
  int32_t r[64] = {};
  SeqStatusVoiceRecord(r, d);
  // 16000 * 0.0000625 is 1, which leaves about 1600 Hz, the sum of the 1000 and the 600 in the
  // input.
  const int32_t hz = static_cast<int32_t>(1600 * 0.0000625 * 16000);  // 1600 Hz
  EXPECT_EQ(r[0], hz & 0xFF);
  EXPECT_EQ(d[1], hz & 0xFF) << "the display learns the note";
  EXPECT_EQ((std::vector<int32_t>(r + 1, r + 13)),
            (std::vector<int32_t>{1000, 16000, 63, 5, 15, 16, 17, 18, 19, 20, 21, 22}));
  int32_t silent[13] = {5, 9, 1000, 0, 600};
  int32_t q[64];
  std::memset(q, 0x55, sizeof q);
  SeqStatusVoiceRecord(q, silent);
  // With d[3] at 0 just the 13 words 0, 4 and so on to 48 are set, to 4; the rest keep the 0x55
  // fill, so older values in a caller's record survive there.
  for (int i = 0; i < 64; i++) EXPECT_EQ(q[i], i % 4 == 0 && i <= 48 ? 4 : 0x55555555) << i;
  EXPECT_EQ(silent[1], 9);
  NoteFromFreqFn = saved;
}

}  // namespace
