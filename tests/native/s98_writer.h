// A small writer of S98 logs for the player tests: the 28-byte header, then the data.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

struct S98Writer {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(28, 0);

  S98Writer() {
    Bytes[0] = 'S', Bytes[1] = '9', Bytes[2] = '8', Bytes[3] = '3';
    Set(20, 28);  // data right after the header
  }
  S98Writer& Set(size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) Bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  S98Writer& Timer(uint32_t num, uint32_t den) { return Set(4, num).Set(8, den); }
  S98Writer& Raw(std::initializer_list<uint8_t> b) {
    Bytes.insert(Bytes.end(), b);
    return *this;
  }
  S98Writer& Reg(int port, int reg, int v) {
    return Raw({static_cast<uint8_t>(port), static_cast<uint8_t>(reg), static_cast<uint8_t>(v)});
  }
  S98Writer& Sync() { return Raw({0xFF}); }
  S98Writer& Wait(uint8_t n) { return Raw({0xFE, n}); }
  S98Writer& End() { return Raw({0xFD}); }
  uint32_t Here() const { return static_cast<uint32_t>(Bytes.size()); }
  uint32_t Size() const { return static_cast<uint32_t>(Bytes.size()); }
};
