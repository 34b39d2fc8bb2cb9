// Chunk buffers: chunk boundaries, pokes into earlier chunks, an empty buffer, reuse after the
// free, and a failed allocation that must not leave a byte missing in the middle.
#include <gtest/gtest.h>

#include <vector>

#include "output/chunkbuf.h"

namespace {

std::vector<uint8_t> Content(const ChunkBuf& b) {
  std::vector<uint8_t> v;
  for (const ChunkBuf* c = &b; c; c = c->Next) v.insert(v.end(), c->Data, c->Data + c->Used);
  return v;
}

TEST(ChunkBuf, ChunksStartWhereThePreviousEnds) {
  ChunkBuf b;
  ChunkInit(&b);
  for (uint32_t i = 0; i < kChunkBytes; i++) ChunkPut(&b, static_cast<uint8_t>(i));
  EXPECT_EQ(b.Next, nullptr);
  EXPECT_EQ(b.Used, kChunkBytes);
  ChunkPut(&b, 0xAB);
  ASSERT_NE(b.Next, nullptr);
  EXPECT_EQ(b.Next->Start, 4096u);
  EXPECT_EQ(b.Next->Used, 1u);
  EXPECT_EQ(b.Next->Prev, &b);
  EXPECT_EQ(ChunkLength(&b), 4097u);
  ChunkFree(&b);
}

TEST(ChunkBuf, PokeChangesTheByteInItsChunk) {
  ChunkBuf b;
  ChunkInit(&b);
  for (int i = 0; i < 6000; i++) ChunkPut(&b, 1);
  EXPECT_EQ(ChunkPoke(&b, 5000, 0x77), 0);
  EXPECT_EQ(b.Next->Data[904], 0x77);
  EXPECT_EQ(ChunkPoke(&b, 10, 0x55), 0);
  EXPECT_EQ(b.Data[10], 0x55);
  EXPECT_EQ(ChunkPoke(&b, 6000, 0x99), -1);
  std::vector<uint8_t> want(6000, 1);
  want[5000] = 0x77, want[10] = 0x55;
  EXPECT_EQ(Content(b), want);
  ChunkFree(&b);
}

TEST(ChunkBuf, EmptyAndReusedAfterFree) {
  ChunkBuf b;
  ChunkInit(&b);
  EXPECT_EQ(ChunkLength(&b), 0u);
  EXPECT_EQ(ChunkPoke(&b, 0, 1), -1);
  for (int i = 0; i < 9000; i++) ChunkPut(&b, 2);
  ChunkFree(&b);
  EXPECT_EQ(ChunkLength(&b), 0u);
  EXPECT_EQ(b.Data, nullptr);
  EXPECT_EQ(b.Next, nullptr);
  for (uint8_t v : {5, 6, 7}) ChunkPut(&b, v);
  EXPECT_EQ(Content(b), (std::vector<uint8_t>{5, 6, 7}));
  ChunkFree(&b);
}

TEST(ChunkBuf, AfterAFailedAllocationEveryLaterByteIsRefused) {
  ChunkBuf b;
  ChunkInit(&b);
  ChunkPut(&b, 1);
  b.Failed = 1;  // as left by an allocation that failed
  EXPECT_EQ(ChunkPut(&b, 2), 0);
  EXPECT_EQ(ChunkLength(&b), 1u);
  ChunkFree(&b);
  EXPECT_EQ(ChunkPut(&b, 3), 1);  // the free starts the buffer afresh
  ChunkFree(&b);
}

}  // namespace
