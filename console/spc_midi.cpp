// The SNES MIDI recorder (see spc_midi.h): the event store, the S-DSP's event hook and the track
// builder.
#include "console/spc_midi.h"

#include <initializer_list>
#include <new>

#include "console/spc.h"
#include "console/spc_analysis.h"

namespace {

struct Stream {
  ChunkBuf Head;
  ChunkBuf* Tail;  // the last chunk, so that appending does not walk the list
};

struct Store {
  Stream S[kSpcMidiStreams];
  uint32_t Total;  // bytes appended to all streams together
};
Store* Events;

// What the hook last recorded per voice: the cycle total of its last event and the last pitch,
// left and right volume and source (-1: none since the restore).
struct HookMemory {
  int32_t LastTotal[kSpcVoices];
  int32_t Last[kSpcVoices][4];
};
HookMemory Hook;

// The hook memory slot of a deduplicated kind, -1 for key-on and key-off.
int32_t DedupSlot(int32_t kind) {
  switch (kind) {
    case kSpcEventPitch: return 0;
    case kSpcEventVolumeLeft: return 1;
    case kSpcEventVolumeRight: return 2;
    case kSpcEventSource: return 3;
    default: return -1;
  }
}

void Put(Stream& s, uint8_t b) { ChunkPutTail(&s.Head, &s.Tail, b); }

// Reads a stream's bytes in order across its chunks.
struct StreamReader {
  const ChunkBuf* C;
  uint32_t At = 0;
  bool Next(uint8_t* b) {
    while (C && At >= C->Used) C = C->Next, At = 0;
    if (!C) return false;
    *b = C->Data[At++];
    return true;
  }
};

// The track writer: appends to the output and carries the pending delta of the next event.
struct TrackOut {
  ChunkBuf* Out;
  ChunkBuf* Tail;
  uint64_t Pending = 0;
  void Byte(uint8_t b) { ChunkPutTail(Out, &Tail, b); }
  void Bytes(std::initializer_list<uint8_t> bs) {
    for (uint8_t b : bs) Byte(b);
  }
  // One event after the pending delta, which is then spent.
  void Event(std::initializer_list<uint8_t> bs) {
    MidiPutVarLen(Out, &Tail, Pending);
    Pending = 0;
    Bytes(bs);
  }
};

constexpr uint8_t kController = 0xB0, kProgram = 0xC0, kNoteOff = 0x80, kNoteOn = 0x90, kBend = 0xE0;
constexpr uint8_t kCtlVolume = 0x07, kCtlVolumeLow = 0x27, kCtlPan = 0x0A, kCtlExpression = 0x0B,
                  kCtlExpressionLow = 0x2B, kCtlDataEntry = 0x06, kCtlDataEntryLow = 0x26,
                  kCtlRpnLow = 0x64, kCtlRpnHigh = 0x65, kCtlAllSoundOff = 0x78, kCtlResetAll = 0x79;
constexpr uint8_t kNoteOffVelocity = 0x40;
constexpr int32_t kTopNote = 96;       // notes above are folded into 85-96
constexpr int32_t kFoldBase = 85;
constexpr double kTicksPerUnit = 0.03125;  // ticks per cycle unit at scale 1
constexpr double kExpressionGain = 9.25;
constexpr uint64_t kVarLenMax = (1u << 28) - 1;

// The pitch-bend range through registered parameter 0 (semitones).
void BendRange(TrackOut& t, uint8_t bn, int32_t semitones) {
  t.Event({bn, kCtlRpnHigh, 0});
  t.Event({bn, kCtlRpnLow, 0});
  t.Event({bn, kCtlDataEntry, static_cast<uint8_t>(semitones & 0x7F)});
  t.Event({bn, kCtlDataEntryLow, 0});
}

void Bend(TrackOut& t, uint8_t en, int32_t value14) {
  t.Event({en, static_cast<uint8_t>(value14 & 0x7F), static_cast<uint8_t>(value14 >> 7 & 0x7F)});
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

void SpcMidiOpen() {
  SpcMidiClose();
  Events = new (std::nothrow) Store{};
  if (!Events) return;
  for (Stream& s : Events->S) s.Tail = &s.Head;
}

void SpcMidiClose() {
  if (!Events) return;
  for (Stream& s : Events->S) ChunkFree(&s.Head);
  delete Events;
  Events = nullptr;
}

void SpcMidiHookReset() {
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    // The restore is the recording's time 0: its events come without a time event before them.
    Hook.LastTotal[v] = SpcCycleTotal;
    for (int32_t& x : Hook.Last[v]) x = -1;
  }
}

const ChunkBuf* SpcMidiStream(int32_t stream) {
  if (!Events || stream < 0 || stream >= kSpcMidiStreams) return nullptr;
  return &Events->S[stream].Head;
}

uint32_t SpcMidiBytes() { return Events ? Events->Total : 0; }

void SpcMidiPutEvent(int32_t kind, int32_t stream, int32_t value) {
  if (!Events) SpcMidiOpen();
  if (!Events || Events->Total > kSpcMidiCap || stream < 0 || stream >= kSpcMidiStreams) return;
  Stream& s = Events->S[stream];
  Put(s, static_cast<uint8_t>(kind));
  if (kind == kSpcEventKeyOff) {
    Events->Total += 1;
    return;
  }
  const uint32_t u = static_cast<uint32_t>(value);
  for (int32_t shift = 24; shift >= 0; shift -= 8) Put(s, static_cast<uint8_t>(u >> shift));
  Events->Total += 5;
}

void SpcDspEventHook(int32_t kind, int32_t voice, int32_t value) {
  if (voice < 0 || voice >= kSpcVoices) return;
  const int32_t slot = DedupSlot(kind);
  if (slot >= 0) {
    if (Hook.Last[voice][slot] == value) return;
    Hook.Last[voice][slot] = value;
  }
  const int32_t now = SpcCycleTotal;
  int32_t& last = Hook.LastTotal[voice];
  if (now != last) {
    // Differences are taken modulo 2^32, so that the total may wrap. A total that went back
    // was restarted from 0 at the play start: the time since then has passed.
    int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(last));
    if (elapsed < 0) elapsed = now > 0 ? now : 0;
    if (elapsed > 0) SpcMidiPutEvent(kSpcEventTime, voice, elapsed);
    last = now;
  }
  SpcMidiPutEvent(kind, voice, value);
}

void MidiPutVarLen(ChunkBuf* out, ChunkBuf** tail, uint64_t value) {
  while (value > kVarLenMax) {
    MidiPutVarLen(out, tail, kVarLenMax);
    for (uint8_t b : {uint8_t{0xFF}, uint8_t{0x01}, uint8_t{0x00}}) ChunkPutTail(out, tail, b);
    value -= kVarLenMax;
  }
  const uint32_t v = static_cast<uint32_t>(value);
  for (int32_t shift = 21; shift > 0; shift -= 7)
    if (v >> shift) ChunkPutTail(out, tail, static_cast<uint8_t>(0x80 | (v >> shift & 0x7F)));
  ChunkPutTail(out, tail, static_cast<uint8_t>(v & 0x7F));
}

int32_t SpcMidiWriteTrack(ChunkBuf* out, int32_t stream, int32_t, double scale) {
  const ChunkBuf* events = SpcMidiStream(stream);
  if (!events || ChunkLength(events) == 0) return 0;
  const uint32_t start = ChunkLength(out);
  TrackOut t{out, out};
  t.Bytes({'M', 'T', 'r', 'k', 0, 0, 0, 0});
  const uint8_t ch = static_cast<uint8_t>(stream & 0x0F);
  const uint8_t bn = kController | ch, cn = kProgram | ch, off = kNoteOff | ch, on = kNoteOn | ch,
                en = kBend | ch;
  if (stream == 0)
    t.Event({0xFF, 0x51, 0x03, static_cast<uint8_t>(kSpcMidiTempo >> 16), static_cast<uint8_t>(kSpcMidiTempo >> 8),
             static_cast<uint8_t>(kSpcMidiTempo)});
  t.Event({bn, kCtlAllSoundOff, 0});
  t.Event({bn, kCtlResetAll, 0});
  t.Pending = 32;
  BendRange(t, bn, 1);
  t.Event({bn, kCtlVolume, 0x7F});
  t.Event({bn, kCtlVolumeLow, 0x7F});
  t.Event({cn, 0x01});

  double carry = 0.0;
  int32_t range = 1;
  bool sounding = false;
  int32_t lastSounding = 0, source = -1, keyOnNote = 0, pitchNote = 0, pitch = 0, lastPitch = 0;
  int32_t velocity = 0, left = 0, right = 0, fine = 0;
  StreamReader in{events};
  uint8_t kind;
  while (in.Next(&kind)) {
    uint32_t value = 0;
    if (kind != kSpcEventKeyOff) {
      uint8_t b;
      for (int32_t i = 0; i < 4 && in.Next(&b); ++i) value = value << 8 | b;
    }
    const int32_t sv = static_cast<int32_t>(value);
    switch (kind) {
      case kSpcEventTime: {
        const double a = sv * kTicksPerUnit / scale + carry;
        const double whole = static_cast<double>(static_cast<int64_t>(a));
        if (whole > 0) t.Pending += static_cast<uint64_t>(whole);
        carry = a - whole;
        break;
      }
      case kSpcEventSource: source = sv; break;
      case kSpcEventKeyOn:
      case kSpcEventPitch: {
        const bool isPitch = kind == kSpcEventPitch;
        if (source >= 0) {
          const int32_t p = sv >> 3;
          const uint32_t r = SpcVoiceNote(source, p);
          // NoteFromFreq numbers its octaves from C0 (A4 = 440 Hz), the file from C-1 (A4 = 69).
          int32_t note = static_cast<int32_t>(r & 0x0F) + 12 * (static_cast<int32_t>(r >> 4 & 0x0F) + 1);
          if (note > kTopNote) note -= 12 * ((note - kFoldBase) / 12);
          fine = static_cast<int32_t>(r >> 16);
          if (isPitch) {
            pitchNote = note;
            pitch = p;
          } else {
            keyOnNote = note;
          }
        }
        if (isPitch && pitch == lastPitch) break;
        if (!isPitch && sounding) {
          t.Event({off, static_cast<uint8_t>(lastSounding & 0x7F), kNoteOffVelocity});
          sounding = false;
        }
        if (keyOnNote != pitchNote) {
          const int32_t j = Abs(pitchNote - keyOnNote) + 1;
          if (j != range) {
            BendRange(t, bn, j);
            range = j;
          }
          Bend(t, en, 0x2000);
        }
        if (range != 1) {
          BendRange(t, bn, 1);
          range = 1;
        }
        // The fraction lies above the note: bend up from the centre over the range of 1.
        Bend(t, en, 0x2000 + (fine & 0x1FFF));
        if (isPitch) {
          lastPitch = pitch;
          break;
        }
        t.Event({on, static_cast<uint8_t>(keyOnNote & 0x7F), static_cast<uint8_t>(velocity)});
        sounding = true;
        lastSounding = keyOnNote;
        break;
      }
      case kSpcEventKeyOff:
        t.Event({off, static_cast<uint8_t>(lastSounding & 0x7F), kNoteOffVelocity});
        sounding = false;
        break;
      case kSpcEventVolumeLeft:
      case kSpcEventVolumeRight: {
        (kind == kSpcEventVolumeLeft ? left : right) = sv;
        // Volumes -128 and -128 would give 128, which the 7-bit field cannot hold.
        velocity = (Abs(left) + Abs(right)) / 2;
        if (velocity > 127) velocity = 127;
        const double e = velocity * kExpressionGain;
        t.Event({bn, kCtlExpression, static_cast<uint8_t>(e > 127 ? 127 : static_cast<int32_t>(e))});
        t.Event({bn, kCtlExpressionLow, 0});
        const int32_t spread = Abs(left - right);
        int32_t pan = Abs(left) <= Abs(right) ? 64 + spread : 64 - spread;
        pan = pan < 0 ? 0 : (pan > 127 ? 127 : pan);
        t.Event({bn, kCtlPan, static_cast<uint8_t>(pan)});
        break;
      }
      default: break;
    }
  }
  t.Event({0xFF, 0x2F, 0x00});
  const uint32_t bytes = ChunkLength(out) - start;
  const uint32_t length = bytes - 8;
  for (int32_t i = 0; i < 4; ++i) ChunkPoke(out, start + 4 + i, static_cast<uint8_t>(length >> (24 - 8 * i)));
  return static_cast<int32_t>(bytes);
}
