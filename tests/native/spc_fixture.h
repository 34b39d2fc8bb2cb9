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

// A sounding snapshot: voice 0 (keyed on by kon) and voice 1 ready over a looping square wave
// at pitch 0x0800, full direct gain, echo writes on; the program loops on the spot unless code
// is given.
inline std::vector<uint8_t> VoiceSong(std::initializer_list<uint8_t> code = {0x2F, 0xFE}, uint8_t kon = 0x01) {
  std::vector<uint8_t> f = Snapshot(code);
  uint8_t* ram = f.data() + 0x100;
  uint8_t* dsp = f.data() + 0x10100;
  const uint8_t square[9] = {0xC3, 0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88};
  std::memcpy(ram + 0x1000, square, sizeof square);
  ram[0x0300] = 0x00, ram[0x0301] = 0x10, ram[0x0302] = 0x00, ram[0x0303] = 0x10;  // directory
  ram[0xF1] = 0x00;
  dsp[0x5D] = 0x03;
  for (int v = 0; v < 2; ++v) {
    uint8_t* r = dsp + 16 * v;
    r[0] = r[1] = 100;
    r[3] = 0x08;
    r[7] = 0x7F;
  }
  dsp[0x0C] = dsp[0x1C] = 100;
  dsp[0x7D] = 2;
  dsp[0x0F] = 127;
  dsp[0x6C] = 0x00;
  dsp[0x4C] = kon;
  return f;
}

// A program that keys on voice 1 after a delay of about outer x 1.5 ms (outer 0: 256), then loops
// at kDelayedKeyOnEnd.
constexpr uint16_t kDelayedKeyOnEnd = 0x0210;
inline std::vector<uint8_t> DelayedKeyOnSong(uint8_t outer) {
  return VoiceSong({0x8D, outer,        // MOV Y,#outer
                    0xCD, 0x00,         // MOV X,#0
                    0x1D, 0xD0, 0xFD,   // DEC X; BNE -3
                    0xDC, 0xD0, 0xF8,   // DEC Y; BNE -8
                    0x8F, 0x4C, 0xF2,   // MOV $F2,#$4C
                    0x8F, 0x02, 0xF3,   // MOV $F3,#$02   key on voice 1
                    0x2F, 0xFE},        // BRA here
                   0x00);
}

}  // namespace spcfix
