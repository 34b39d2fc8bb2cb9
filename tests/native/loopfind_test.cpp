// The loop finder of register logs: plain and masked searches, the S98 end code, the GYM mask,
// the register significance and hostile marker positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/loopfind.h"
#include "korvel/types.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Found {
  int32_t region, anchor;
  bool operator==(const Found&) const = default;
};

Found Find(const Bytes& image, uint32_t start, uint32_t middle, uint32_t end, int32_t type, int masked) {
  Bytes copy = image;  // exactly the image's bytes: ASan sees any read past them
  int32_t r[2] = {-7, -7};
  LoopFindInLog(copy.data(), copy.size(), start, middle, end, r, type, masked);
  return Found{r[0], r[1]};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LoopIsSignificantReg, TimerAndDacRegistersAreNot) {
  struct Case {
    int32_t reg;
    int expected;
  } cases[] = {{0x28, 1}, {0x2B, 0}, {0xB4, 1}, {0x24, 0}, {0x27, 0}, {0x2A, 0}, {0x29, 1}, {0x23, 1}, {0x00, 1}};
  for (const Case& c : cases) EXPECT_EQ(LoopIsSignificantReg(c.reg), c.expected) << c.reg;
}

TEST(LoopFindInLog, Searches) {
  const Bytes body = {0x01, 0x40, 0x10, 0x01, 0x28, 0xF0, 0xFF, 0x01, 0x28, 0x00, 0xFF};
  const Bytes intro = {0x11, 0x12, 0x13};
  // intro, one pass of the body, the body again: the second pass ends at the end marker
  const Bytes twice = Cat({intro, body, body});
  const uint32_t start = 3, middle = 3 + 11, end = static_cast<uint32_t>(twice.size());
  // S98 with its timer writes (register 0x24) only in the first pass, and the end code after it
  const Bytes timerBody = Cat({{0x00, 0x24, 0x55}, body});
  const Bytes s98 = Cat({intro, timerBody, body, {0xFD}});
  const uint32_t s98Middle = static_cast<uint32_t>(intro.size() + timerBody.size());
  const uint32_t s98End = static_cast<uint32_t>(s98.size()) - 1;  // at the end code
  // GYM: register 0x2A (DAC data) written in the region only
  const Bytes gymBody = {0x01, 0x28, 0xF0, 0x03, 0x9F, 0x00, 0x02, 0x30, 0x71, 0x00};
  const Bytes gym = Cat({intro, {0x01, 0x2A, 0x80}, gymBody, {0x01, 0x2A, 0x90}, gymBody});
  const uint32_t gymMiddle = static_cast<uint32_t>(intro.size() + 3 + gymBody.size());
  const Bytes repeats = {0x12, 0x12, 0x12};
  struct Case {
    const char* what;
    const Bytes* image;
    uint32_t start, middle, end;
    int32_t type;
    int masked;
    Found expected;
  } cases[] = {
      {"no byte matches", &twice, 0, 3, 3, kSongCym, 0, {0, 0}},
      {"one whole repeat", &twice, start, middle, end, kSongCym, 0,
       {0, static_cast<int32_t>(end - (middle - start) - start)}},
      {"the same with the mask of other types", &twice, start, middle, end, kSongMym, 1, {0, 11}},
      {"unmasked S98: the timer write breaks the match", &s98, 3, s98Middle, s98End, kSongS98, 0, {3, 14}},
      {"masked S98: timer writes and the end code are left out", &s98, 3, s98Middle, s98End + 1, kSongS98, 1,
       {0, 14}},
      {"masked S98 with the end marker at the end code", &s98, 3, s98Middle, s98End, kSongS98, 1, {0, 14}},
      {"masked GYM: the DAC writes are left out", &gym, 3, gymMiddle, static_cast<uint32_t>(gym.size()) - 0,
       kSongGym, 1, {0, static_cast<int32_t>(gymMiddle)}},
      {"an empty region", &twice, 5, 5, end, kSongCym, 1, {0, 0}},
      {"markers out of order", &twice, middle, start, end, kSongCym, 1, {0, 0}},
      {"a middle past the image", &twice, start, end + 5, end, kSongCym, 0, {0, 0}},
      {"an end past the image", &twice, start, middle, end + 1, kSongS98, 1, {0, 0}},
      {"an end near the image start", &twice, 3, middle, 2, kSongCym, 0, {0, 0}},
      {"the anchor side reaching the image start", &repeats, 1, 3, 1, kSongCym, 0, {0, -1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Find(*c.image, c.start, c.middle, c.end, c.type, c.masked), c.expected) << c.what;
}

TEST(LoopFindInLog, TheLongestRunWinsAndTheMaskStaysInTheRegion) {
  // region "xabcab", anchor side ending in "abc": the candidates ending in "b" fail at once
  Bytes image = {'x', 'a', 'b', 'c', 'a', 'b', 'y', 'a', 'b', 'c'};
  EXPECT_EQ(Find(image, 0, 6, 10, kSongCym, 0), (Found{1, 7}));
  // S98 region whose last bytes start a write: its mask covers only what lies in the region
  Bytes s98 = {0xFF, 0x01, 0x28, 0xF0, 0xFF, 0x00, 0x24, 0xFF, 0x01, 0x28, 0xF0, 0xFF};
  EXPECT_EQ(Find(s98, 0, 6, 12, kSongS98, 1), (Found{0, 7})) << "the cut timer write is left out";
  Bytes cut = {0x00, 0x24};
  EXPECT_EQ(Find(cut, 0, 2, 2, kSongS98, 1), (Found{0, 0}));
}

}  // namespace
