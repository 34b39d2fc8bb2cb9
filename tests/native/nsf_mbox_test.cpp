// The mailbox's song command (19) on the NSF row: the song information, a change of song limited
// to the file's songs, and a refusal without a title or on a type with one song per file.
#include <cstring>

#include "engine/mbox.h"
#include "tests/native/nsf_fixture.h"

namespace nsft {
namespace {

// Runs one command with its argument; the reply words (code, size, status, value) come back.
std::vector<int32_t> Command19(int32_t v) {
  std::vector<uint8_t> page(kMboxSize, 0);
  const int32_t list[] = {19, v, 0};
  std::memcpy(&page[kMboxList], list, sizeof list);
  const int32_t state = 6;
  std::memcpy(&page[kMboxState], &state, 4);
  EXPECT_EQ(MboxProcess(page.data(), 1), 1);
  std::vector<int32_t> words(4);
  std::memcpy(words.data(), &page[kMboxList], 16);
  return words;
}

struct SongCommandCase {
  int32_t v;
  int32_t value;  // the reply's value word
  int32_t index;  // the song playing afterwards
};

TEST_F(NsfPlayer, MailboxSongCommand) {
  DLLInttype = 2;  // the change returns at once
  NsfFields s;
  s.songs = 4, s.start = 2;
  ASSERT_TRUE(Start(MakeNsf(s, Code(0x20).At(0, {0x60}).At(0x10, {0x60}).bytes)));
  const SongCommandCase cases[] = {{-1, 0x00030001, 1}, {2, 2, 2}, {9, 3, 3}, {-4, 0, 0}};
  for (const SongCommandCase& c : cases) {
    SCOPED_TRACE(c.v);
    const std::vector<int32_t> r = Command19(c.v);
    EXPECT_EQ(r[0], 19);
    EXPECT_EQ(r[1], 8);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], c.value);
    EXPECT_EQ(NsfSongInfo() & 0xFFFF, c.index);
  }
  // No title (stopped), or a type without songs in its files: refused.
  NsfStop();
  EXPECT_EQ(Command19(-1)[2], -1);
  SongType = kSongMdx;
  EXPECT_EQ(Command19(-1)[2], -1);
  SongType = kSongNsf;
}

}  // namespace
}  // namespace nsft
