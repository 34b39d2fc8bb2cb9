// N106 stand-in (see nes_exp_kit.h): the 128-byte sound RAM behind the address port $F800 (bit 7
// auto-increment) and the data port $4800, and up to eight wavetable channels at $40-$7F of it,
// the last ones enabled by $7F bits 4-6. The chip updates one channel each 15 CPU cycles, so a
// channel's phase advances by its 18-bit frequency every 15 x channels cycles.
//   channel at $40 + 8n: +0 frequency low, +2 middle, +4 llllll ff  length 256 - 4l, frequency
//   high; +6 wave address (in 4-bit samples, low nibble first); +7 volume ($7F: -ccc vvvv)
#include <cmath>

#include "standins/nesexp/nes_exp_kit.h"

namespace {

constexpr int kChannels = 8;
constexpr double kCyclesPerUpdate = 15.0;
constexpr double kPhaseUnit = 65536.0;
constexpr double kPerPhaseUnit = 1.0 / kPhaseUnit;  // a power of two: the product is the quotient,
                                                    // rounded alike at any precision

struct N106 {
  uint8_t Ram[128];
  uint8_t Address, AutoIncrement;
  double Phase[kChannels];  // 1/65,536 wave samples
  double Cycles;
} N;

void Advance() {
  if (N.AutoIncrement) N.Address = (N.Address + 1) & 0x7F;
}

}  // namespace

void N106Reset(double clock, int32_t rate) {
  NesExpClear(&N, clock, rate);
}

void N106Write(uint16_t a, uint8_t v) {
  if (a == 0xF800) {
    N.Address = v & 0x7F;
    N.AutoIncrement = v >> 7;
  } else if (a == 0x4800) {
    N.Ram[N.Address] = v;
    Advance();
  }
}

void N106Read(uint16_t a, uint8_t pair[2]) {
  if (a != 0x4800) return;
  pair[0] = 1;
  pair[1] = N.Ram[N.Address];
  Advance();
}

int32_t N106Render() {
  const int32_t count = ((N.Ram[0x7F] >> 4) & 7) + 1;
  const double updates = N.Cycles / (kCyclesPerUpdate * count);
  int32_t sum = 0;
  for (int ch = kChannels - count; ch < kChannels; ch++) {
    const uint8_t* r = N.Ram + 0x40 + 8 * ch;
    const int32_t freq = r[0] | r[2] << 8 | (r[4] & 3) << 16;
    const int32_t length = 256 - (r[4] & 0xFC);
    const double wrap = length * kPhaseUnit;
    double& phase = N.Phase[ch];
    phase += freq * updates;
    if (phase >= wrap) phase = std::fmod(phase, wrap);
    const int32_t at = (r[6] + static_cast<int32_t>(phase * kPerPhaseUnit)) & 0xFF;
    const int32_t sample = (N.Ram[at >> 1] >> ((at & 1) * 4)) & 0xF;
    sum += (sample - 8) * (r[7] & 0xF);
  }
  // The channels share the output in turn: their mean, a full-volume square about +-19.
  return sum * 5 / (count * 32);
}
