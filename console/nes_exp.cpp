// NES expansion sound (see nes_exp.h): the dispatch to the chips header byte 123 names, the VRC6
// and the Sunsoft 5B.
#include "console/nes_exp.h"

#include <cstring>

#include "console/apu.h"
#include "console/nsf.h"
#include "engine/cfg.h"

// Sends expansion-chip writes, reads and sample requests to the chips whose bits are set in
// Nsf.Header.Chips. NsfInitExpansion has to come first, because it resets the chips with the clock
// and rate that later rendering relies on. After that, writes change register state, and each
// NsfExpansionMix call advances the chips by one output sample and sums them. VRC6 and 5B state
// sits in globals here; the other chips are reached through NsfExpKit and skipped when it or the
// needed function pointer is null.
const NesExpKit* NsfExpKit;
Vrc6State Vrc6;
PsgChip Ym2149Exp;

namespace {

constexpr double kModuleClockFactor = 12.0;  // the modules take the CPU clock x 12
constexpr int32_t kPsgResampleRate = 44099;  // resampled above this rate with the internal rate
constexpr float kPsgDcCut = 0.9994f, kPsgSaturation = 0.84f;
constexpr int32_t kPsgBits = 16;
constexpr uint16_t kPsgLatch = 0xC000, kPsgData = 0xE000;

uint8_t Ym2149Latch;
// True between a successful Ym2149ExpInit and Ym2149ExpFree; register access and rendering do
// nothing outside that span.
bool Ym2149Live;

uint8_t Chips() { return Nsf.Header.Chips; }
bool Has(uint8_t bit) { return (Chips() & bit) != 0; }
const NesExpKit* Kit() { return NsfExpKit; }

int32_t OutputRate() { return Apu.OutputRate > 0 ? Apu.OutputRate : Nsf.OutputRate; }

// Phase counts down in CPU cycles, and each underflow moves the 16-step wave on by one. With
// Reg[0] = 0x3A, steps 0 to 3 give -10 and the other twelve +10.
int32_t PulseStep(Vrc6Channel& c, float step) {
  c.Phase -= step;
  // The + 1 keeps the period above zero, without which the loop below would never end.
  const int32_t period = ((c.Reg[2] & 0xF) << 8 | c.Reg[1]) + 1;
  while (c.Phase < 0) {
    c.Step = (c.Step + 1) & 15;
    c.Phase += static_cast<float>(period);
  }
  if (!(c.Reg[2] & 0x80)) return 0;
  const int32_t v = c.Reg[0] & 0xF;
  return c.Step < (c.Reg[0] >> 4) + 1 ? -v : v;
}

// Adds the rate to acc at each underflow and outputs its upper bits. At rate 8, acc climbs 0, 8,
// up to 48, giving 0 to 6, and the seventh addition clears it. A disabled channel still advances.
int32_t SawStep(Vrc6Channel& c, int32_t& acc, float step) {
  c.Phase -= step;
  const int32_t period = 2 * (((c.Reg[2] & 0xF) << 8 | c.Reg[1]) + 1);
  while (c.Phase < 0) {
    acc += c.Reg[0] & 0x3F;
    c.Phase += static_cast<float>(period);
    // Seven steps of the accumulator make one ramp.
    if (c.Step++ == 6) {
      c.Step = 0;
      acc = 0;
    }
  }
  return (c.Reg[2] & 0x80) ? (acc >> 3) & 0x1F : 0;
}

}  // namespace

// ---- dispatch ----

void NsfExpBuildTables() {
  static bool built;
  if (built || !Kit() || !Kit()->BuildTables) return;
  // Set only once a kit with BuildTables is present, so an earlier call does not use up the single
  // build.
  built = true;
  Kit()->BuildTables();
}

// Returns the mode flags as they stood on entry, before the 5B adds kApuModeGain.
uint32_t NsfInitExpansion() {
  const uint32_t before = ApuModeFlags;
  uint32_t flags = before;
  const double clock = Nsf.CpuClock;
  const int32_t rate = OutputRate();
  const NesExpKit* kit = Kit();
  if (Has(kNsfChipVrc6)) Vrc6Reset();
  if (Has(kNsfChipFds) && kit && kit->Fds.Reset)
    kit->Fds.Reset(static_cast<double>(static_cast<int32_t>(clock * kModuleClockFactor)), rate);
  if (Has(kNsfChipMmc5) && kit && kit->Mmc5.Reset) kit->Mmc5.Reset(clock * kModuleClockFactor, rate);
  if (Has(kNsfChipN106) && kit && kit->N106.Reset) kit->N106.Reset(clock * kModuleClockFactor, rate);
  if (Has(kNsfChip5b)) {
    Ym2149ExpInit(clock * 2, rate, Nsf.InternalRate);
    flags |= kApuModeGain;
  }
  ApuModeFlags = flags;
  return before;
}

void NsfExpansionWrite(uint16_t a, uint8_t v) {
  const NesExpKit* kit = Kit();
  if (Has(kNsfChipVrc6)) Vrc6Write(a, v);
  if (Has(kNsfChipFds) && kit && kit->Fds.Write) kit->Fds.Write(a, v);
  if (Has(kNsfChipMmc5) && kit && kit->Mmc5.Write) kit->Mmc5.Write(a, v);
  if (Has(kNsfChipN106) && kit && kit->N106.Write) kit->N106.Write(a, v);
  if (Has(kNsfChip5b)) Ym2149ExpWrite(a, v);
}

int32_t NsfExpansionRead(uint16_t a, uint8_t* value) {
  const NesExpKit* kit = Kit();
  uint8_t pair[2] = {0, 0};
  auto claims = [&](bool present, void (*read)(uint16_t, uint8_t[2])) {
    if (!present || !read) return false;
    // A reader may leave pair untouched for a foreign address, so the claim mark is cleared before
    // each try. The first claim ends the search, and later chips are not read.
    pair[0] = 0;
    read(a, pair);
    return pair[0] != 0;
  };
  const bool claimed = claims(Has(kNsfChipFds) && kit, kit ? kit->Fds.Read : nullptr) ||
                       claims(Has(kNsfChipMmc5) && kit, kit ? kit->Mmc5.Read : nullptr) ||
                       claims(Has(kNsfChipN106) && kit, kit ? kit->N106.Read : nullptr) ||
                       claims(Has(kNsfChip5b), Ym2149ExpRead);
  if (value) *value = claimed ? pair[1] : 0xFF;
  return claimed ? 1 : 0;
}

int32_t NsfExpansionMix() {
  const NesExpKit* kit = Kit();
  int32_t sum = 0;
  if (Has(kNsfChipVrc6)) sum += Vrc6Render();
  if (Has(kNsfChip5b)) sum += Ym2149ExpRender();
  if (kit) {
    if (Has(kNsfChipN106) && kit->N106.Render) sum += kit->N106.Render();
    if (Has(kNsfChipMmc5) && kit->Mmc5.Render) sum += kit->Mmc5.Render();
    // The FDS is reset and written in every case, but sounds only in expert mode.
    if (Has(kNsfChipFds) && ExpertMode && kit->Fds.Render) sum += kit->Fds.Render();
  }
  return sum;
}

uint8_t ApuFdsPeek(uint16_t a) {
  if (a < 0x4040 || a > 0x40AF || !Kit() || !Kit()->FdsPeek) return 0;
  return Kit()->FdsPeek(a);
}

// ---- VRC6 ----

void Vrc6Reset() {
  std::memset(&Vrc6, 0, sizeof Vrc6);
  for (Vrc6Channel& c : Vrc6.Ch) c.Reg[1] = 0xFF;
  // Fixed at reset, so a new output rate needs another Vrc6Reset.
  Vrc6.PhaseStep = static_cast<float>(ApuCyclesPerSample());
}

void Vrc6Write(uint16_t a, uint8_t v) {
  int ch;
  switch (a & 0xB000) {
    // The mask drops bit 14: $E001 becomes $A000, channel 1, register 1, while $C000 becomes $8000
    // and is ignored.
    case 0x9000: ch = 0; break;
    case 0xA000: ch = 1; break;
    case 0xB000: ch = 2; break;
    default: return;
  }
  const int r = a & 3;
  if (r == 3) Vrc6.Ch[ch].Step = v;
  else Vrc6.Ch[ch].Reg[r] = v;
}

int32_t Vrc6Render() {
  const float step = Vrc6.PhaseStep;
  const int32_t p1 = PulseStep(Vrc6.Ch[0], step);
  const int32_t p2 = PulseStep(Vrc6.Ch[1], step);
  const int32_t saw = SawStep(Vrc6.Ch[2], Vrc6.SawAcc, step);
  // Weights the pulses by about 1.25 and the saw by 2.125: pulses of 15 each and a saw of 31 give
  // 30 + 7 + 62 + 3 = 102.
  return p1 + p2 + ((p1 + p2) >> 2) + 2 * saw + (saw >> 3);
}

// ---- Sunsoft 5B ----

// A repeated start re-initialises the same record, whose set-up frees the buffer of the last
// one, so song changes keep one instance.
void Ym2149ExpInit(double clock2, int32_t rate, int32_t internalRate) {
  // Half the CPU clock, since the caller passes twice that clock.
  const int32_t clock = static_cast<int32_t>(clock2 * 0.25);
  if (clock <= 0 || rate <= 0) return;
  PsgInitChip(&Ym2149Exp, clock, rate, rate > kPsgResampleRate && internalRate);
  PsgBuildVolumeTable(&Ym2149Exp, 0);
  PsgSetEffectsChip(&Ym2149Exp, kPsgDcCut, kPsgSaturation, kPsgBits);
  Ym2149Latch = 0;
  Ym2149Live = true;
}

void Ym2149ExpWrite(uint16_t a, uint8_t v) {
  if (a == kPsgLatch) Ym2149Latch = v;
  else if (a == kPsgData && Ym2149Live) PsgWriteRegister(&Ym2149Exp, Ym2149Latch, v);
}

void Ym2149ExpRead(uint16_t a, uint8_t pair[2]) {
  if (a != kPsgData || !Ym2149Live) return;
  pair[0] = 1;
  pair[1] = static_cast<uint8_t>(PsgReadRegister(&Ym2149Exp, Ym2149Latch));
}

int32_t Ym2149ExpRender() {
  if (!Ym2149Live) return 0;
  int16_t s = 0;
  int16_t* out = &s;
  PsgRenderChip(&Ym2149Exp, &out, 1);
  // Scales by about 7/256: 8192 becomes 256 - 32 = 224.
  return (s >> 5) - (s >> 8);
}

void Ym2149ExpFree() {
  PsgFreeChip(&Ym2149Exp);
  Ym2149Live = false;
}
