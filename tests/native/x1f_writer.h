// A small writer of X1F logs for the player tests: the 256-byte header with its OPM register
// image, then 16-bit little-endian words.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

struct X1fWriter {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(256, 0);

  X1fWriter& Image(uint8_t reg, uint8_t value) {
    Bytes[reg] = value;
    return *this;
  }
  X1fWriter& Word(uint16_t w) {
    Bytes.push_back(static_cast<uint8_t>(w));
    Bytes.push_back(static_cast<uint8_t>(w >> 8));
    return *this;
  }
  X1fWriter& Words(std::initializer_list<uint16_t> ws) {
    for (uint16_t w : ws) Word(w);
    return *this;
  }
  // A wait of n ticks: the short form below 256, else 0x0000 and the count.
  X1fWriter& Wait(uint16_t n) { return n > 0 && n < 256 ? Word(n) : Word(0).Word(n); }
  X1fWriter& Opm(uint8_t reg, uint8_t value) { return Word(static_cast<uint16_t>(reg << 8 | value)); }
  X1fWriter& Psg(uint8_t reg, uint8_t value) { return Word(0x0200 | reg).Word(0x0300 | value); }
  X1fWriter& Byte(uint8_t b) {
    Bytes.push_back(b);
    return *this;
  }
  uint32_t Size() const { return static_cast<uint32_t>(Bytes.size()); }
};
