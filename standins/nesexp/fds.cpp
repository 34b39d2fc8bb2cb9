// FDS stand-in (see nes_exp_kit.h): the 64-step wavetable at $4040-$407F (written while $4089
// bit 7 holds the wave), its volume gain ($4080 in direct mode), the pitch ($4082/$4083, halted
// by $4083 bit 7) and the master volume ($4089 bits 0-1). The wave position advances pitch / 65,536
// steps per CPU cycle.
//   $4080 m d gggggg  direct mode, (envelope direction), gain or envelope speed
//   $4082 pitch low   $4083 h - -- pppp  halt, pitch high   $4089 w ----- vv  wave write, volume
//   reads: $4090 the gain | $40, $4092 the modulation gain | $40
#include <cmath>

#include "standins/nesexp/nes_exp_kit.h"

namespace {

constexpr int kWaveSteps = 64;
constexpr double kStepUnit = 65536.0;
constexpr int32_t kMasterVolume[4] = {30, 20, 15, 12};  // 2/2, 2/3, 2/4, 2/5 of 30
constexpr int32_t kScale = 32 * 30 * 4096 / 19;         // full gain and volume: about +-19

struct Fds {
  uint8_t Wave[kWaveSteps];
  uint8_t Reg[16];   // $4080-$408F
  uint8_t Read[32];  // $4090-$40AF as reads see them
  uint8_t Gain;
  int32_t Position;
  double Acc;        // 1/65,536 steps
  double Cycles;     // CPU cycles per output sample
} F;

}  // namespace

void FdsReset(double clock, int32_t rate) {
  NesExpClear(&F, clock, rate);
}

void FdsWrite(uint16_t a, uint8_t v) {
  if (a >= 0x4040 && a <= 0x407F) {
    if (F.Reg[9] & 0x80) F.Wave[a - 0x4040] = v & 0x3F;
    return;
  }
  if (a < 0x4080 || a > 0x408F) return;
  F.Reg[a - 0x4080] = v;
  if (a == 0x4080 && (v & 0x80)) F.Gain = v & 0x3F;
  F.Read[0] = static_cast<uint8_t>(F.Gain | 0x40);
  F.Read[2] = static_cast<uint8_t>((F.Reg[4] & 0x3F) | 0x40);
}

void FdsRead(uint16_t a, uint8_t pair[2]) {
  if (a < 0x4090 || a > 0x409F) return;
  pair[0] = 1;
  pair[1] = F.Read[a - 0x4090];
}

int32_t FdsRender() {
  const int32_t pitch = (F.Reg[3] & 0xF) << 8 | F.Reg[2];
  if (!(F.Reg[3] & 0x80) && !(F.Reg[9] & 0x80)) {
    F.Acc += pitch * F.Cycles;
    const double steps = std::floor(F.Acc / kStepUnit);
    F.Acc -= steps * kStepUnit;
    F.Position = static_cast<int32_t>((F.Position + static_cast<int64_t>(steps)) & (kWaveSteps - 1));
  }
  const int32_t level = NesExpLevel[F.Gain & (kNesExpLevels - 1)];
  const int64_t v = static_cast<int64_t>(F.Wave[F.Position] - 32) * level * kMasterVolume[F.Reg[9] & 3];
  return static_cast<int32_t>(v / kScale);
}

uint8_t FdsPeek(uint16_t a) {
  if (a >= 0x4040 && a <= 0x407F) return F.Wave[a - 0x4040];
  if (a >= 0x4080 && a <= 0x408F) return F.Reg[a - 0x4080];
  if (a >= 0x4090 && a <= 0x40AF) return F.Read[a - 0x4090];
  return 0;
}
