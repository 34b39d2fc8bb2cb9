// A small writer of GYM logs for the player tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

struct GymWriter {
  std::vector<uint8_t> Bytes;

  // "GYMX" or "gymx" header with a title and a loop value (428 bytes).
  GymWriter& Header(const char* magic, uint32_t loop, const char* title = "") {
    Bytes.assign(428, 0);
    std::memcpy(Bytes.data(), magic, 4);
    std::memcpy(Bytes.data() + 4, title, std::strlen(title) < 32 ? std::strlen(title) : 32);
    for (int i = 0; i < 4; i++) Bytes[420 + i] = static_cast<uint8_t>(loop >> (8 * i));
    return *this;
  }
  GymWriter& Fm(int port, int reg, int v) {
    Bytes.insert(Bytes.end(), {static_cast<uint8_t>(port ? 0x02 : 0x01), static_cast<uint8_t>(reg),
                               static_cast<uint8_t>(v)});
    return *this;
  }
  GymWriter& Sn(int b) {
    Bytes.insert(Bytes.end(), {0x03, static_cast<uint8_t>(b)});
    return *this;
  }
  GymWriter& Frame(int n = 1) {
    Bytes.insert(Bytes.end(), static_cast<size_t>(n), 0x00);
    return *this;
  }
  uint32_t Size() const { return static_cast<uint32_t>(Bytes.size()); }
};
