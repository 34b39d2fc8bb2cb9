// MMC5 stand-in (see nes_exp_kit.h): two pulses as the 2A03's without sweep ($5000-$5007), their
// enables and length status ($5015), the PCM byte in write mode ($5010/$5011), the 8 x 8
// multiplier ($5205/$5206) and the 1 KB extended RAM ($5C00-$5FFF). Envelopes and length
// counters step at 240 Hz.
//   $5000/$5004 dd lc vvvv  duty, halt / envelope loop, constant volume, volume or period
//   $5002/$5006 period low  $5003/$5007 lllll hhh  length index, period high
//   $5010 ------ - m  PCM read mode   $5011 PCM byte (write mode; 0 is ignored)

#include "standins/nesexp/nes_exp_kit.h"

namespace {

constexpr uint8_t kLength[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                 12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
constexpr uint8_t kDuty[4] = {0x40, 0x60, 0x78, 0x9F};  // 8 steps, step 0 in bit 7
constexpr double kQuarterFrame = 1789772.5 / 240.0;
constexpr int32_t kPcmCentre = 0x80;

struct Pulse {
  uint8_t Reg[4];
  int32_t Length;
  uint8_t Envelope, Divider, Start, Step, Enabled;
  double Phase;
};

struct Mmc5 {
  Pulse P[2];
  uint8_t Pcm, PcmMode;
  uint8_t Mul[2];
  uint8_t ExRam[1024];
  double Frame, Cycles;
} M;

void QuarterFrame() {
  for (Pulse& p : M.P) {
    const uint8_t r0 = p.Reg[0];
    if (p.Start) {
      p.Start = 0;
      p.Envelope = 15;
      p.Divider = r0 & 0xF;
    } else if (p.Divider == 0) {
      p.Divider = r0 & 0xF;
      if (p.Envelope) p.Envelope--;
      else if (r0 & 0x20) p.Envelope = 15;
    } else {
      p.Divider--;
    }
    if (!(r0 & 0x20) && p.Length > 0) p.Length--;
  }
}

int32_t PulseOut(Pulse& p) {
  const int32_t period = ((p.Reg[3] & 7) << 8 | p.Reg[2]) + 1;
  p.Phase -= M.Cycles;
  while (p.Phase < 0) {
    p.Phase += 2.0 * period;
    p.Step = (p.Step + 1) & 7;
  }
  if (!p.Enabled || p.Length == 0) return 0;
  const int32_t v = (p.Reg[0] & 0x10) ? p.Reg[0] & 0xF : p.Envelope;
  return (kDuty[p.Reg[0] >> 6] >> (7 - p.Step)) & 1 ? v : -v;
}

}  // namespace

void Mmc5Reset(double clock, int32_t rate) {
  NesExpClear(&M, clock, rate);
}

void Mmc5Write(uint16_t a, uint8_t v) {
  if (a >= 0x5000 && a <= 0x5007) {
    Pulse& p = M.P[(a >> 2) & 1];
    p.Reg[a & 3] = v;
    if ((a & 3) == 3) {
      if (p.Enabled) p.Length = kLength[v >> 3];
      p.Start = 1;
      p.Step = 0;
    }
  } else if (a == 0x5010) {
    M.PcmMode = v;
  } else if (a == 0x5011) {
    if (!(M.PcmMode & 1) && v) M.Pcm = v;
  } else if (a == 0x5015) {
    for (int i = 0; i < 2; i++) {
      M.P[i].Enabled = (v >> i) & 1;
      if (!M.P[i].Enabled) M.P[i].Length = 0;
    }
  } else if (a == 0x5205 || a == 0x5206) {
    M.Mul[a - 0x5205] = v;
  } else if (a >= 0x5C00 && a <= 0x5FFF) {
    M.ExRam[a - 0x5C00] = v;
  }
}

void Mmc5Read(uint16_t a, uint8_t pair[2]) {
  if (a == 0x5015) {
    pair[1] = static_cast<uint8_t>((M.P[0].Length ? 1 : 0) | (M.P[1].Length ? 2 : 0));
  } else if (a == 0x5205 || a == 0x5206) {
    const uint32_t product = static_cast<uint32_t>(M.Mul[0]) * M.Mul[1];
    pair[1] = static_cast<uint8_t>(a == 0x5205 ? product : product >> 8);
  } else if (a >= 0x5C00 && a <= 0x5FFF) {
    pair[1] = M.ExRam[a - 0x5C00];
  } else {
    return;
  }
  pair[0] = 1;
}

int32_t Mmc5Render() {
  M.Frame += M.Cycles;
  while (M.Frame >= kQuarterFrame) {
    M.Frame -= kQuarterFrame;
    QuarterFrame();
  }
  const int32_t p = PulseOut(M.P[0]) + PulseOut(M.P[1]);
  const int32_t pcm = M.Pcm ? (M.Pcm - kPcmCentre) >> 2 : 0;
  return p + (p >> 2) + pcm;
}
