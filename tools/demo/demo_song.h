// The demo song of the play command, built from this source: an MDX song of three FM tracks
// (melody, harmony and bass) that plays for about ten seconds. Also the tests' small songs.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace demo {

using Bytes = std::vector<uint8_t>;

// Pitch in the song's note numbers: octave o, semitone s counted from C# (C# 0 ... B 10, C 11).
enum Semi : int { Cs = 0, D = 1, Ds = 2, E = 3, F = 4, Fs = 5, G = 6, Gs = 7, A = 8, As = 9, B = 10, Ch = 11 };
constexpr int N(int octave, int semi) { return octave * 12 + semi; }

struct Track {
  Bytes b;
  Track& Note(int n, int len) { b.insert(b.end(), {uint8_t(0x80 + n), uint8_t(len - 1)}); return *this; }
  Track& Rest(int len) { b.push_back(uint8_t(len - 1)); return *this; }
  Track& Voice(int v) { b.insert(b.end(), {0xFD, uint8_t(v)}); return *this; }
  Track& Volume(int v) { b.insert(b.end(), {0xFB, uint8_t(v)}); return *this; }
  Track& Pan(int p) { b.insert(b.end(), {0xFC, uint8_t(p)}); return *this; }
  Track& Q(int q) { b.insert(b.end(), {0xF8, uint8_t(q)}); return *this; }
  Track& Tempo(int tb) { b.insert(b.end(), {0xFF, uint8_t(tb)}); return *this; }
  Track& End() { b.insert(b.end(), {0xF1, 0x00}); return *this; }
  size_t Here() const { return b.size(); }
  // A jump back to an earlier position: the song's loop.
  Track& JumpTo(size_t to) {
    b.push_back(0xF1);
    const int rel = static_cast<int>(to) - static_cast<int>(b.size() + 2);
    b.insert(b.end(), {uint8_t(rel >> 8), uint8_t(rel)});
    return *this;
  }
};

// A 27-byte voice record: number, FB/CON, slot mask, then six groups of four operator bytes
// (DT1/MUL, TL, KS/AR, AMS/D1R, DT2/D2R, D1L/RR) in the order M1, M2, C1, C2.
inline Bytes Voice(int number, int fbcon, const uint8_t ops[24]) {
  Bytes v = {uint8_t(number), uint8_t(fbcon), 0x0F};
  v.insert(v.end(), ops, ops + 24);
  return v;
}

// Assembles an MDX file: title, PDX name (empty), then the voice table and 16 track offsets.
inline Bytes Song(const std::string& title, const std::vector<Track>& tracks, const std::vector<Bytes>& voices) {
  Bytes out(title.begin(), title.end());
  out.insert(out.end(), {'\r', '\n', 0x1A, 0x00});
  const size_t count = 16;
  size_t at = 2 + 2 * count;
  std::vector<size_t> starts;
  Track idle;
  idle.End();
  for (size_t t = 0; t < count; t++) {
    starts.push_back(at);
    at += (t < tracks.size() ? tracks[t].b : idle.b).size();
  }
  Bytes data = {uint8_t(at >> 8), uint8_t(at)};
  for (size_t s : starts) data.insert(data.end(), {uint8_t(s >> 8), uint8_t(s)});
  for (size_t t = 0; t < count; t++) {
    const Bytes& b = (t < tracks.size() ? tracks[t].b : idle.b);
    data.insert(data.end(), b.begin(), b.end());
  }
  for (const Bytes& v : voices) data.insert(data.end(), v.begin(), v.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A pure tone: one carrier (C2) of voice 0 at full level, the note held for len clocks.
inline Bytes ToneSong(int note, int len) {
  const uint8_t ops[24] = {0x01, 0x01, 0x01, 0x01, 0x7F, 0x7F, 0x7F, 0x00, 0x1F, 0x1F, 0x1F, 0x1F,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x0F, 0x0F, 0x0F};
  Track t;
  t.Voice(0).Volume(15).Pan(3).Note(note, len).End();
  return Song("tone", {t}, {Voice(0, 0x07, ops)});
}

// The tone song with a loop: after an intro note the second note repeats for ever.
inline Bytes LoopToneSong(int note, int len) {
  const uint8_t ops[24] = {0x01, 0x01, 0x01, 0x01, 0x7F, 0x7F, 0x7F, 0x00, 0x1F, 0x1F, 0x1F, 0x1F,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x0F, 0x0F, 0x0F};
  Track t;
  t.Voice(0).Volume(15).Pan(3).Note(note, len);
  size_t loop = t.Here();
  t.Note(note, len).JumpTo(loop);
  return Song("loop", {t}, {Voice(0, 0x07, ops)});
}

// Voice 0: a bright two-carrier piano; voice 1: a soft pad; voice 2: a round bass.
inline const uint8_t kPiano[24] = {0x01, 0x02, 0x01, 0x01, 0x23, 0x30, 0x00, 0x08, 0x1F, 0x1F, 0x1F, 0x1F,
                                   0x0A, 0x08, 0x07, 0x06, 0x02, 0x02, 0x02, 0x02, 0x25, 0x25, 0x36, 0x36};
inline const uint8_t kPad[24] = {0x01, 0x01, 0x02, 0x01, 0x7F, 0x7F, 0x10, 0x0A, 0x12, 0x12, 0x12, 0x12,
                                 0x02, 0x02, 0x02, 0x02, 0x01, 0x01, 0x01, 0x01, 0x14, 0x14, 0x14, 0x14};
inline const uint8_t kBass[24] = {0x00, 0x01, 0x00, 0x01, 0x1C, 0x7F, 0x7F, 0x04, 0x1F, 0x1F, 0x1F, 0x1F,
                                  0x05, 0x05, 0x05, 0x09, 0x01, 0x01, 0x01, 0x01, 0x18, 0x18, 0x18, 0x28};

// A song of at least the given length in which all eight FM channels play without a pause:
// broken chords of the demo's progression, each channel on its own note length, so that keys go
// on and off all the time on every channel (the render benchmark's load and the tests' long song).
inline Bytes BusySong(int seconds) {
  const int clocks = (seconds * 1000000 + 14335) / 14336;  // tempo 200: 14.336 ms per clock
  const int roots[] = {N(3, Ch), N(3, G), N(3, F), N(3, G)};
  const int chord[] = {0, 4, 7, 12, 16, 19, 24, 28};        // semitones above the root
  const int lengths[] = {12, 6, 24, 8, 12, 16, 6, 48};      // clocks per note, per channel
  const int bar = 96;
  std::vector<Track> tracks(8);
  for (int ch = 0; ch < 8; ch++) {
    Track& t = tracks[ch];
    t.Voice(ch % 3).Volume(10).Pan(1 + ch % 3).Q(7);
    for (int at = 0, k = 0; at < clocks; k++) {
      const int len = lengths[ch];
      const int root = roots[(at / bar) % 4] - (ch == 7 ? 24 : 0);
      t.Note(root + chord[(ch + k) % 8] - (ch >= 4 ? 12 : 0), len);
      at += len;
    }
    t.End();
  }
  return Song("korvel busy", tracks, {Voice(0, 0x3C, kPiano), Voice(1, 0x2C, kPad), Voice(2, 0x38, kBass)});
}

inline Bytes DemoSong() {
  const int q = 24;  // clocks per beat
  Track mel, har, bas;
  mel.Tempo(220).Voice(0).Volume(13).Pan(3).Q(7);
  const int tune[][2] = {{N(4, E), 1}, {N(4, D), 1}, {N(3, Ch), 1}, {N(4, D), 1}, {N(4, E), 1},
                         {N(4, E), 1}, {N(4, E), 2}, {N(4, D), 1}, {N(4, D), 1}, {N(4, D), 2},
                         {N(4, E), 1}, {N(4, G), 1}, {N(4, G), 2}, {N(4, E), 1}, {N(4, D), 1},
                         {N(3, Ch), 1}, {N(4, D), 1}, {N(4, E), 1}, {N(4, E), 1}, {N(4, E), 1},
                         {N(4, E), 1}, {N(4, D), 1}, {N(4, D), 1}, {N(4, E), 1}, {N(4, D), 1},
                         {N(3, Ch), 4}};
  for (const auto& n : tune) mel.Note(n[0], n[1] * q);
  mel.End();
  har.Voice(1).Volume(10).Pan(1);
  const int chords[] = {N(3, G), N(3, G), N(3, F), N(3, G), N(3, G), N(3, G), N(3, F), N(3, E)};
  for (int c : chords) har.Note(c, 4 * q);
  har.End();
  bas.Voice(2).Volume(13).Pan(2).Q(6);
  const int roots[] = {N(1, Ch), N(2, G), N(2, F), N(2, G), N(1, Ch), N(2, G), N(2, F), N(1, Ch)};
  for (int r : roots) bas.Note(r, q).Note(r, q).Note(r + 12, q).Note(r, q);
  bas.End();
  return Song("korvel demo", {mel, har, bas}, {Voice(0, 0x3C, kPiano), Voice(1, 0x2C, kPad), Voice(2, 0x38, kBass)});
}

}  // namespace demo
