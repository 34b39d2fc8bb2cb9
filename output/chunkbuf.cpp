// Chunk buffers (see chunkbuf.h).
#include "output/chunkbuf.h"

#include <cstdlib>

namespace {

// Appends go to the last chunk of a list anchored in the caller's head; a full chunk gets a new
// one linked behind it, and the Start and End offsets let a later poke find its chunk by walking
// back.
ChunkBuf* Last(ChunkBuf* b) {
  while (b->Next) b = b->Next;
  return b;
}

}  // namespace

void ChunkInit(ChunkBuf* b) { *b = ChunkBuf{}; }

int ChunkPut(ChunkBuf* b, uint8_t byte) {
  ChunkBuf* tail = b;
  return ChunkPutTail(b, &tail, byte);
}

int ChunkPutTail(ChunkBuf* b, ChunkBuf** tail, uint8_t byte) {
  if (b->Failed) return 0;
  ChunkBuf* c = Last(*tail);
  if (c->Used == kChunkBytes) {
    ChunkBuf* n = static_cast<ChunkBuf*>(std::malloc(sizeof(ChunkBuf) + kChunkBytes));
    if (!n) {
      b->Failed = 1;
      return 0;
    }
    *n = ChunkBuf{};
    n->Start = n->End = c->End;
    n->Prev = c;
    n->Data = reinterpret_cast<uint8_t*>(n + 1);
    c->Next = n;
    c = n;
  } else if (!c->Data) {
    c->Data = static_cast<uint8_t*>(std::malloc(kChunkBytes));
    if (!c->Data) {
      b->Failed = 1;
      return 0;
    }
    c->Used = 0;
  }
  c->Data[c->Used++] = byte;
  c->End++;
  *tail = c;
  return 1;
}

uint32_t ChunkLength(const ChunkBuf* b) {
  while (b->Next) b = b->Next;
  return b->End;
}

int ChunkPoke(ChunkBuf* b, uint32_t position, uint8_t byte) {
  ChunkBuf* c = Last(b);
  if (position >= c->End) return -1;
  while (c->Prev && position < c->Start) c = c->Prev;
  // Position 5000 falls in the second chunk, whose Start is 4096, so it lands at Data[904].
  c->Data[position - c->Start] = byte;
  return 0;
}

void ChunkFree(ChunkBuf* b) {
  ChunkBuf* c = Last(b);
  while (c->Prev) {
    ChunkBuf* p = c->Prev;
    std::free(c);
    c = p;
  }
  // Linked chunks carry their data in their own allocation; the head's block is separate.
  std::free(b->Data);
  ChunkInit(b);
}
