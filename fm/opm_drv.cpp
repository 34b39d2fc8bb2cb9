// OPM.cpp driver (see opm_drv.h).
#include "fm/opm_drv.h"

#include <cmath>
#include <new>

const OpmKitOps* OpmDrvKit;

namespace {

struct DrvChip {
  void* Kit;
  LevelControl Level;
  OpmDrvIrqFn Irq;
};

struct DrvState {
  DrvChip Chip[kOpmDrvMaxChips];
  int32_t* Mix;              // kOpmDrvMixFrames interleaved pairs
  int32_t WriteUs;           // chip time of one register write
  uint32_t TimeBaseRate;     // frames per second of the chunk arithmetic
  double SampleDuration;     // 0.1 us
  double Fraction;           // carried part of the sample duration
} D;

DrvChip* ChipAt(int32_t chip) {
  if (chip < 0 || chip >= kOpmDrvMaxChips || !D.Chip[chip].Kit) return nullptr;
  return &D.Chip[chip];
}

void ClearAndMix(void* kit, int32_t* pairs, int32_t frames) {
  for (int32_t i = 0; i < 2 * frames; i++) pairs[i] = 0;
  OpmDrvKit->Mix(kit, pairs, frames);
}

}  // namespace

void OpmDrvDestroy() {
  for (DrvChip& c : D.Chip) {
    if (c.Kit && OpmDrvKit) OpmDrvKit->Destroy(c.Kit);
    c = DrvChip{};
  }
  delete[] D.Mix;
  D.Mix = nullptr;
}

int32_t OpmDrvCreate(int32_t count, int32_t clock, int32_t rate, int32_t tick, int32_t flags) {
  OpmDrvDestroy();
  const bool interpolate = (flags & 1) != 0;
  const int32_t timeBase = interpolate ? clock / 64 : rate;
  if (!OpmDrvKit || count < 1 || count > kOpmDrvMaxChips || clock <= 0 || rate <= 0 || timeBase <= 0) return 0;
  for (int32_t i = 0; i < count; i++) {
    DrvChip& c = D.Chip[i];
    c.Kit = OpmDrvKit->Create();
    if (!c.Kit || !OpmDrvKit->Init(c.Kit, static_cast<uint32_t>(clock), static_cast<uint32_t>(rate),
                                   interpolate)) {
      OpmDrvDestroy();
      return 0;
    }
    OpmDrvKit->Reset(c.Kit);
    OpmDrvKit->SetVolume(c.Kit, kOpmDrvVolume);
    LevelReset(c.Level);
  }
  D.Mix = new (std::nothrow) int32_t[2 * kOpmDrvMixFrames];
  if (!D.Mix) {
    OpmDrvDestroy();
    return 0;
  }
  D.WriteUs = (tick != 0 ? tick : kOpmDrvDefaultTick) / 10;
  D.Fraction = 0;
  D.TimeBaseRate = static_cast<uint32_t>(timeBase);
  D.SampleDuration = 10000000.0 / rate;
  return 1;
}

void OpmDrvWrite(int32_t chip, int32_t reg, int32_t value) {
  DrvChip* c = ChipAt(chip);
  if (!c) return;
  OpmDrvKit->SetReg(c->Kit, static_cast<uint32_t>(reg), static_cast<uint32_t>(value));
  OpmDrvKit->Count(c->Kit, D.WriteUs);
}

void OpmDrvSetIrq(int32_t chip, OpmDrvIrqFn callback) {
  if (chip >= 0 && chip < kOpmDrvMaxChips) D.Chip[chip].Irq = callback;
}

const LevelControl* OpmDrvLevel(int32_t chip) {
  DrvChip* c = ChipAt(chip);
  return c ? &c->Level : nullptr;
}

// Chunks of at most one mix buffer. A timer event inside a chunk splits it: the frames before
// the event are mixed, the timers reach the event and the callback runs (its writes land between
// the two mixes), then the rest of the chunk is mixed.
void OpmDrvRender(int32_t chip, uint32_t* out, int32_t frames) {
  DrvChip* c = ChipAt(chip);
  if (!c || !out || !D.Mix) return;
  const OpmKitOps& kit = *OpmDrvKit;
  while (frames > 0) {
    int32_t chunk = frames < kOpmDrvMixFrames ? frames : kOpmDrvMixFrames;
    const int64_t e = int64_t{kit.GetNextEvent(c->Kit)} * 10;
    D.Fraction += D.SampleDuration;
    const double step = std::floor(D.Fraction + 0.5);
    D.Fraction -= step;
    int32_t d = 0;
    if (e - chunk * static_cast<int64_t>(step) < 0) {
      const uint64_t at = uint64_t{D.TimeBaseRate} * static_cast<uint64_t>(e < 0 ? 0 : e) / 10000000u;
      // A rounded-up sample duration can place the event a frame past the chunk.
      d = at < static_cast<uint64_t>(chunk) ? static_cast<int32_t>(at) : chunk;
      ClearAndMix(c->Kit, D.Mix, d);
      kit.Count(c->Kit, static_cast<int32_t>(e / 10));
      if (c->Irq) c->Irq();
      chunk -= d;
    }
    ClearAndMix(c->Kit, D.Mix + 2 * d, chunk);
    kit.Count(c->Kit, static_cast<int32_t>(int64_t{chunk} * 1000000 / D.TimeBaseRate));
    d += chunk;
    for (int32_t i = 0; i < d; i++)
      out[i] = LevelApply(c->Level, D.Mix[2 * i + 1] >> 1, D.Mix[2 * i] >> 1);
    out += d;
    frames -= d;
  }
}
