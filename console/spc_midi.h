// The SNES MIDI recorder: while an SPC song plays, the S-DSP's voice events (key-on, key-off,
// pitch, left and right volume, source) go into one byte stream per voice, stamped with the
// SPC700 cycle units since the voice's previous event; at the close of a MIDI register log each
// stream becomes one "MTrk" chunk, with notes from the pitch analysis' base frequencies, pitch
// bends for the fine tune and controllers for volume and pan. Relies on the chunk buffers, the
// player's cycle total and SpcVoiceNote.
//
// Stream event: the kind byte (SpcEvent), then, except for a key-off, the value as 4 bytes, most
// significant first. Time events (kind 0) carry cycle units.
#pragma once
#include <cstdint>

#include "output/chunkbuf.h"

constexpr int32_t kSpcMidiStreams = 256;      // stream index = voice number = MIDI channel
constexpr uint32_t kSpcMidiCap = 0x400000;    // appending stops once the total passes this
// 250,000 us per quarter note: a quarter note is 256,000 cycle units, a quarter of a second of
// the cycle total's 1,024,000 units per second, whatever the time scale.
constexpr int32_t kSpcMidiTempo = 250000;

// The S-DSP's event hook: drops values equal to the voice's last ones (pitch, volumes, source),
// puts a time event before an event of a new cycle total, then the event.
void SpcDspEventHook(int32_t kind, int32_t voice, int32_t value);
// Restore: (re)creates the empty store and forgets the hook's last values and times.
void SpcMidiOpen();
void SpcMidiHookReset();
// Playback stop: frees the streams and the store.
void SpcMidiClose();
// Appends one encoded event to a stream (the store is created when missing).
void SpcMidiPutEvent(int32_t kind, int32_t stream, int32_t value);
// A stream for reading (null without a store or outside 0-255) and the bytes of all streams.
const ChunkBuf* SpcMidiStream(int32_t stream);
uint32_t SpcMidiBytes();

// A variable-length quantity: 7-bit groups, most significant first, bit 7 set on all but the
// last. A value of 2^28 or more, which the file format cannot hold in one delta, is written as
// deltas of 2^28 - 1 joined by empty text events (FF 01 00), then the rest.
void MidiPutVarLen(ChunkBuf* out, ChunkBuf** tail, uint64_t value);
// Appends the stream's "MTrk" chunk to out; the bytes appended (0 for an empty or missing
// stream). Stream 0's track carries the tempo. resolution is the log's 480 (the division the
// header holds is 8000 / scale); scale stretches the time events.
int32_t SpcMidiWriteTrack(ChunkBuf* out, int32_t stream, int32_t resolution, double scale);
