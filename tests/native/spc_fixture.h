// A small assembled snapshot for the SPC player tests: a program at 0x0200 that starts timer 0
// and keeps adding its output counter into 0x10 and counting passes in 0x11.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace spcfix {

constexpr uint16_t kProgram = 0x0200;

inline std::vector<uint8_t> Snapshot(std::initializer_list<uint8_t> code = {
                                         0x8F, 0x10, 0xFA,  // MOV $FA,#$10   timer 0 target
                                         0x8F, 0x01, 0xF1,  // MOV $F1,#$01   timer 0 on, ROM off
                                         0xE4, 0xFD,        // MOV A,$FD      (0206)
                                         0x60,              // CLRC
                                         0x84, 0x10,        // ADC A,$10
                                         0xC4, 0x10,        // MOV $10,A
                                         0xAB, 0x11,        // INC $11
                                         0x2F, 0xF5,        // BRA $0206
                                     },
                                     uint8_t psw = 0x00) {
  std::vector<uint8_t> f(0x10200, 0);
  const char sig[] = "SNES-SPC700 Sound File Data v0.30";
  std::memcpy(f.data(), sig, sizeof sig - 1);
  f[0x21] = f[0x22] = 26;
  f[0x23] = 27;
  f[0x25] = kProgram & 0xFF;
  f[0x26] = kProgram >> 8;
  f[0x2A] = psw;
  f[0x2B] = 0xEF;
  uint16_t at = kProgram;
  for (uint8_t b : code) f[0x100 + at++] = b;
  f[0x10100 + 0x6C] = 0x60;  // FLG: echo write off, muted
  return f;
}

}  // namespace spcfix
