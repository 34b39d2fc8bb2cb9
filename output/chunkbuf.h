// Chunk buffer: a growable byte buffer of 4096-byte chunks in a doubly linked list, for output
// whose length is open while it is written (the MIDI log, the MIDI recorder's streams). Appending
// never moves stored bytes, and a stored byte can be overwritten later (a chunk length patched in).
// Readers walk the chunks from the head, taking Used bytes of each chunk's Data.
#pragma once
#include <cstdint>

constexpr uint32_t kChunkBytes = 4096;

// The head is embedded in the owner's record; an all-zero head is an empty buffer. Further
// chunks are one allocation each: the fields, then their 4096 data bytes.
struct ChunkBuf {
  uint32_t End;    // buffer offset just past the chunk's last byte (the last chunk: the length)
  uint32_t Start;  // buffer offset of the chunk's first byte
  uint32_t Used;   // bytes stored in the chunk
  ChunkBuf* Prev;
  ChunkBuf* Next;
  uint8_t* Data;   // the head's block is allocated on the first append
  // Head only: an allocation failed. The buffer then refuses every later byte, so that it never
  // holds data with a byte missing in the middle.
  uint8_t Failed;
};

void ChunkInit(ChunkBuf* b);
// Appends one byte: 1 stored, 0 refused (a failed allocation, now or before).
int ChunkPut(ChunkBuf* b, uint8_t byte);
// ChunkPut for a writer that keeps a chunk at or before the last (*tail; the head at first):
// the walk starts there, and *tail is left at the last chunk, so long appends stay linear.
int ChunkPutTail(ChunkBuf* b, ChunkBuf** tail, uint8_t byte);
uint32_t ChunkLength(const ChunkBuf* b);
// 0 after overwriting the byte at position, -1 when position is at or past the end.
int ChunkPoke(ChunkBuf* b, uint32_t position, uint8_t byte);
void ChunkFree(ChunkBuf* b);
