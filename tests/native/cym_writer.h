// A small writer of CYM and MYM logs for the player tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

struct CymWriter {
  std::vector<uint8_t> Bytes;

  CymWriter& Raw(std::initializer_list<uint8_t> b) {
    Bytes.insert(Bytes.end(), b);
    return *this;
  }
  CymWriter& Reg(uint8_t r, uint8_t v) { return Raw({r, v}); }
  CymWriter& Mark(int n = 1) {
    for (int i = 0; i < n; i++) Bytes.push_back(0x00);
    return *this;
  }
  CymWriter& Mode(uint8_t m) { return Reg(0x06, m); }
  // Mode 8: sample 0 stops the channel.
  CymWriter& Pcm8(uint8_t ch, uint8_t sample, uint8_t rp = 0) {
    if (sample == 0) return Raw({0x05, ch, 0x05, 0x00});
    return Raw({0x05, ch, 0x05, sample, 0x05, rp});
  }
  // Mode 9, as the engine's own writer logs a PCM voice call.
  CymWriter& Pcm9(uint8_t ch, uint8_t bank, uint8_t sample, uint8_t vi, uint8_t ri, uint8_t pan) {
    return Raw({0x05, ch, 0x05, bank, 0x05, sample, 0x05, vi, 0x05, ri, 0x05, pan});
  }
  // A key-on of channel ch with all four slots at full level and the given release rate.
  CymWriter& Note(uint8_t ch, uint8_t alg, uint8_t rr) {
    Reg(static_cast<uint8_t>(0x20 + ch), static_cast<uint8_t>(0xC0 | alg));
    for (int s = 0; s < 4; s++) {
      Reg(static_cast<uint8_t>(0x60 + ch + 8 * s), 0);
      Reg(static_cast<uint8_t>(0xE0 + ch + 8 * s), rr);
    }
    return Reg(0x08, static_cast<uint8_t>(0x78 | ch));
  }
  // MYM header: fourth character, tick scale pair b, a, and a 4-byte loop offset (16 bytes).
  CymWriter& MymHeader(char kind, uint8_t b, uint8_t a, uint32_t loop) {
    Raw({'M', 'Y', 'M', static_cast<uint8_t>(kind), 'M', b, 'M', a});
    for (int k = 3; k >= 0; k--) Raw({'M', static_cast<uint8_t>(loop >> (8 * k))});
    return *this;
  }
  uint32_t Size() const { return static_cast<uint32_t>(Bytes.size()); }
};
