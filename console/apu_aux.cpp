// The auxiliary APU (see apu.h): register storage, the square slots' periods and lengths, and a
// render of the first square as the time it spends high in each sample.
#include <cstdint>
#include <cstring>

#include "console/apu.h"

// Register writes become periods in 1/65536 of a sample and lengths in whole samples, which the
// renderer counts down. Both are worked out from Scale at the moment of the write, so the clock
// has to be set first, and a later clock change leaves stored values alone. The functions share
// this array and the chip count.
ApuAuxChip ApuAux[kApuAuxChips];

namespace {

constexpr int32_t kUnit = 65536;        // one output sample
constexpr int32_t kSquareLevel = 10922;
int32_t ApuAuxCount;

bool ChipOk(int32_t chip) { return chip >= 0 && chip < ApuAuxCount; }

// Only the pointer chosen by low is written through, so the other may be null.
void SetPair(const ApuAuxChip& c, int32_t lowReg, int32_t* period, int32_t* length, bool low) {
  const int64_t scale = c.Scale;
  // With a clock of 1600000 and a rate of 50000, Scale is 32768, so a register value of 1 gives 2
  // * 32768 = 65536, a half-wave of one sample.
  if (low) *period = static_cast<int32_t>((((c.Reg[lowReg + 1] & 7) << 8 | c.Reg[lowReg]) + 1) * scale);
  else *length = static_cast<int32_t>(((c.Reg[lowReg + 1] >> 3) * scale) >> 2);
}

}  // namespace

int32_t ApuAuxInit(int32_t chips, int32_t clock, int32_t rate) {
  if (chips > kApuAuxChips) return -1;
  // Set before the loop, because the calls inside it check their index against this count.
  ApuAuxCount = chips > 0 ? chips : 0;
  for (int32_t i = 0; i < ApuAuxCount; i++) {
    ApuAux[i] = ApuAuxChip{};
    ApuAuxSetClock(i, clock, rate);
    ApuAuxReset(i);
  }
  return 0;
}

void ApuAuxInitPort(int32_t chips, int32_t clock, int32_t rate) { ApuAuxInit(chips, clock, rate); }

void ApuAuxSetClock(int32_t chip, int32_t clock, int32_t rate) {
  if (!ChipOk(chip) || clock <= 0 || rate <= 0) return;
  ApuAuxChip& c = ApuAux[chip];
  const double scale = static_cast<double>(rate) * kUnit / (clock * 0.0625);
  // Capped first, as converting a double beyond the int32_t range is undefined.
  c.Scale = scale > 2147483647.0 ? 2147483647 : static_cast<int32_t>(scale);
  c.Ratio = static_cast<double>(rate) / clock;
  c.Work[0] = c.Work[1] = 0;
}

void ApuAuxReset(int32_t chip) {
  if (!ChipOk(chip)) return;
  ApuAuxChip& c = ApuAux[chip];
  c.Enable = 0;
  for (ApuAuxSlot& s : c.Sq) s.Toggle = 0;
  for (uint32_t r = 0; r <= 21; r++) ApuAuxWrite(chip, r, 0);
}

void ApuAuxWrite(int32_t chip, uint32_t reg, uint32_t value) {
  if (!ChipOk(chip) || reg > 23) return;
  ApuAuxChip& c = ApuAux[chip];
  c.Reg[reg] = static_cast<uint8_t>(value);
  switch (reg) {
    // The high period bits take effect at the next low-byte write.
    case 2: case 6: case 10: SetPair(c, reg, &c.Sq[reg / 4].Period, nullptr, true); break;
    case 3: case 7: case 11: SetPair(c, reg - 1, nullptr, &c.Sq[reg / 4].Length, false); break;
    case 14: SetPair(c, 14, &c.NoisePeriod, nullptr, true); break;
    case 15: SetPair(c, 14, nullptr, &c.NoiseLength, false); break;
    case 21: c.Enable = static_cast<uint8_t>(value); break;
    default: break;
  }
}

uint8_t ApuAuxRead(int32_t chip, uint32_t reg) { return ChipOk(chip) && reg <= 23 ? ApuAux[chip].Reg[reg] : 0; }

// Returns the high time within one sample, 0 to 65536. Phase is the time left to the next edge: a
// sample that starts high counts it, and one that ends high takes off what runs past its end. From
// low at phase 0 with period 98304, the results are 65536, 32768, then 0.
int32_t ApuAuxSquare(ApuAuxSlot* s) {
  int64_t acc = s->Toggle ? s->Phase : 0;
  s->Phase -= kUnit;
  const int32_t period = s->Period;
  if (period <= 0) return 0;
  if (s->Phase <= 0) {
    do {
      s->Phase += period;
      if (s->Phase > 0) {
        s->Toggle ^= 1;
        if (s->Toggle) acc += period;
        break;
      }
      s->Phase += period;
      acc += period;
    } while (s->Phase <= 0);
  }
  const int64_t r = s->Toggle ? acc - s->Phase : acc;
  return static_cast<int32_t>(r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : r);
}

void ApuAuxRender(int32_t chip, int32_t count, int16_t* out) {
  if (!out || count <= 0) return;
  if (!ChipOk(chip)) {
    std::memset(out, 0, static_cast<size_t>(count) * sizeof *out);
    return;
  }
  ApuAuxChip& c = ApuAux[chip];
  ApuAuxSlot& s = c.Sq[0];
  for (int32_t i = 0; i < count; i++) {
    int64_t x = 0;
    if (c.Enable & 1) {
      // The count drops before the test below, so a length of 1 is already silent.
      if (s.Length > 0 && !(c.Reg[0] & 0x20)) s.Length--;
      if (s.Length != 0) x = static_cast<int64_t>(ApuAuxSquare(&s)) * kSquareLevel;
    }
    // A fully high sample gives 10922 >> 2 = 2730, a half-high one 1365.
    out[i] = static_cast<int16_t>(static_cast<int32_t>(x / kUnit) >> 2);
  }
}
