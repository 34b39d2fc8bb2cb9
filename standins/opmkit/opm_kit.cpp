// Stand-in of the OPM.cpp kit's chip class (see opm_kit.h). The chip objects share the core's
// instance array: the first initialisation creates it at that clock and rate, the last
// destruction frees it. A timer counts in units of 1 / clock us, so that its period in chip
// cycles and an advance in whole microseconds are both exact integers.
#include "standins/opmkit/opm_kit.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "fm/ym2151.h"

namespace {

constexpr int32_t kTimerACycles = 64;    // chip cycles per timer A step
constexpr int32_t kTimerBCycles = 1024;  // ... per timer B step
constexpr int32_t kMixPiece = 512;       // frames rendered by the core at once

struct KitTimer {
  int64_t Left;   // units to the overflow (1 us = clock units)
  bool Run;
};

struct KitChip {
  int32_t Slot = -1;     // core instance, -1 before Init
  uint32_t Clock = 0;
  int32_t Gain = 0;      // mix gain x 256
  int32_t NA = 0, NB = 0;
  uint8_t Control = 0;   // register 0x14
  KitTimer A{}, B{};
};

struct Pool {
  KitChip* Owner[kOpmMaxInstances];
  uint32_t Clock, Rate;
  int32_t SavedTick[kOpmMaxInstances];
  bool Made;
} P;

int Live() {
  int n = 0;
  for (KitChip* o : P.Owner) n += o != nullptr;
  return n;
}

int64_t PeriodA(const KitChip& k) { return int64_t{kTimerACycles} * (1024 - k.NA) * 1000000; }
int64_t PeriodB(const KitChip& k) { return int64_t{kTimerBCycles} * (256 - k.NB) * 1000000; }

void PoolFree() {
  if (!P.Made) return;
  OpmCoreFree();
  for (int i = 0; i < kOpmMaxInstances; i++) OpmCoreSetTick(P.SavedTick[i], i);
  P.Made = false;
}

bool PoolMake(uint32_t clock, uint32_t rate) {
  if (P.Made && P.Clock == clock && P.Rate == rate) return true;
  if (P.Made && Live() > 0) return false;  // live chips run at another clock or rate
  PoolFree();
  for (int i = 0; i < kOpmMaxInstances; i++) {
    P.SavedTick[i] = OpmCoreTickTable[i];
    OpmCoreSetTick(0, i);  // register writes take effect at once: the driver times them
  }
  if (OpmCoreInit(kOpmMaxInstances, static_cast<int32_t>(clock), static_cast<int32_t>(rate)) != 0) {
    for (int i = 0; i < kOpmMaxInstances; i++) OpmCoreSetTick(P.SavedTick[i], i);
    return false;
  }
  P.Made = true;
  P.Clock = clock;
  P.Rate = rate;
  return true;
}

void TimersClear(KitChip& k) {
  k.NA = k.NB = 0;
  k.Control = 0;
  k.A = k.B = KitTimer{};
}

void* Create() { return new (std::nothrow) KitChip; }

bool Init(void* chip, uint32_t clock, uint32_t rate, bool) {
  auto* k = static_cast<KitChip*>(chip);
  if (clock == 0 || rate == 0 || k->Slot >= 0) return false;
  if (!PoolMake(clock, rate)) return false;
  for (int i = 0; i < kOpmMaxInstances; i++) {
    if (P.Owner[i]) continue;
    P.Owner[i] = k;
    k->Slot = i;
    k->Clock = clock;
    k->Gain = 512;
    TimersClear(*k);
    return true;
  }
  return false;
}

void Reset(void* chip) {
  auto* k = static_cast<KitChip*>(chip);
  if (k->Slot < 0) return;
  OpmCoreReset(k->Slot);
  TimersClear(*k);
}

// The mix is twice the core's 16-bit level at 0 dB (the driver halves it).
void SetVolume(void* chip, int32_t db) {
  auto* k = static_cast<KitChip*>(chip);
  k->Gain = static_cast<int32_t>(std::lround(512.0 * std::pow(10.0, db / 20.0)));
}

void TimerLoad(KitTimer& t, bool run, int64_t period) {
  if (run && !t.Run) t.Left = period;
  t.Run = run;
}

void SetReg(void* chip, uint32_t reg, uint32_t value) {
  auto* k = static_cast<KitChip*>(chip);
  if (k->Slot < 0) return;
  reg &= 0xFF;
  value &= 0xFF;
  switch (reg) {
    case 0x10: k->NA = static_cast<int32_t>((value << 2) | (k->NA & 3)); break;
    case 0x11: k->NA = static_cast<int32_t>((k->NA & ~3) | (value & 3)); break;
    case 0x12: k->NB = static_cast<int32_t>(value); break;
    case 0x14:
      k->Control = static_cast<uint8_t>(value);
      TimerLoad(k->A, value & 1, PeriodA(*k));
      TimerLoad(k->B, value & 2, PeriodB(*k));
      break;
    default: break;
  }
  OpmCoreWrite(k->Slot, static_cast<int32_t>(reg), static_cast<int32_t>(value));
}

void TimerCount(KitTimer& t, int64_t units, int64_t period) {
  if (!t.Run) return;
  t.Left -= units;
  if (t.Left <= 0) t.Left = period - (-t.Left % period);
}

void Count(void* chip, int32_t us) {
  auto* k = static_cast<KitChip*>(chip);
  if (us <= 0) return;
  const int64_t units = int64_t{us} * k->Clock;
  TimerCount(k->A, units, PeriodA(*k));
  TimerCount(k->B, units, PeriodB(*k));
}

// An event is the overflow of a running timer whose interrupt is enabled (register 0x14 bits 2, 3).
int32_t GetNextEvent(void* chip) {
  auto* k = static_cast<KitChip*>(chip);
  int64_t next = std::numeric_limits<int32_t>::max();
  auto take = [&](const KitTimer& t, uint8_t enable) {
    if (!t.Run || !(k->Control & enable)) return;
    const int64_t us = (t.Left + k->Clock - 1) / k->Clock;
    if (us < next) next = us;
  };
  take(k->A, 0x04);
  take(k->B, 0x08);
  return static_cast<int32_t>(next);
}

void Mix(void* chip, int32_t* pairs, int32_t frames) {
  auto* k = static_cast<KitChip*>(chip);
  if (k->Slot < 0 || !pairs) return;
  uint32_t piece[kMixPiece];
  while (frames > 0) {
    const int32_t n = frames < kMixPiece ? frames : kMixPiece;
    OpmCoreRender(k->Slot, piece, n);
    for (int32_t i = 0; i < n; i++) {
      pairs[2 * i] += static_cast<int16_t>(piece[i] & 0xFFFF) * k->Gain / 256;
      pairs[2 * i + 1] += static_cast<int16_t>(piece[i] >> 16) * k->Gain / 256;
    }
    pairs += 2 * n;
    frames -= n;
  }
}

void Destroy(void* chip) {
  auto* k = static_cast<KitChip*>(chip);
  if (k->Slot >= 0) P.Owner[k->Slot] = nullptr;
  delete k;
  if (Live() == 0) PoolFree();
}

}  // namespace

const OpmKitOps OpmKitStandin = {Create, Init, Reset, SetVolume, SetReg, Count, GetNextEvent, Mix, Destroy};
