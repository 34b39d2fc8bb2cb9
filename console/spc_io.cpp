// SPC I/O registers at 0x00F0-0x00FF, the three timers, the boot ROM mapping and the machine
// reset, behind the processor's I/O hooks. DSP register writes are decoded here into S-DSP calls.
#include <cstring>

#include "console/spc.h"
#include "console/spc_analysis.h"

// The IPL boot ROM, mapped at 0xFFC0 while bit 7 of the control register is set: it clears the
// zero page, signals ready with 0xAA 0xBB on ports 0-1 and then takes uploads from the main
// processor through the ports (destination in ports 2-3, a byte per counter step on port 0), and
// jumps to the address in ports 2-3 when a transfer ends with a zero command. Its last word is the
// reset vector, 0xFFC0.
const uint8_t SpcBootRom[kSpcExtraRamSize] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,  // FFC0
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,  // FFD0
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,  // FFE0
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,  // FFF0
};

namespace {

// kPort0, kTimer0 and kOut0 are the first of their rows: the code adds the port or timer number to
// them, so timer 2 has its target at 0xFC and its output counter at 0xFF.
constexpr uint8_t kControl = 0xF1, kDspAddr = 0xF2, kDspData = 0xF3, kPort0 = 0xF4, kTimer0 = 0xFA,
                  kOut0 = 0xFD;
enum : uint8_t {
  kMvolL = 0x0C, kMvolR = 0x1C, kEvolL = 0x2C, kEvolR = 0x3C, kKon = 0x4C, kKof = 0x5C, kFlg = 0x6C,
  kEndx = 0x7C, kEfb = 0x0D, kPmon = 0x2D, kNon = 0x3D, kEon = 0x4D, kDir = 0x5D, kEdl = 0x7D,
};

inline int32_t Signed(uint8_t v) { return static_cast<int8_t>(v); }
// A target register of 0 stands for 256 counts, the longest period, which is why targets are kept
// in 16 bits while the register is a byte.
inline uint16_t Target(uint8_t v) { return v == 0 ? 256 : v; }

// Ports read back from Ram, while IoWrite puts port writes into OutPorts, so a program never reads
// its own port output here.
uint8_t IoRead(uint16_t address) {
  switch (address) {
    case kDspData:
      return SpcDspRead();
    case 0xFD: case 0xFE: case 0xFF: {
      const uint8_t v = Spc.Ram[address];
      Spc.Ram[address] = 0;  // a timer's output counter clears when read
      return v;
    }
    default:
      return Spc.Ram[address];
  }
}

void IoWrite(uint16_t address, uint8_t value) {
  if (address >= kSpcRomBase) {
    // ExtraRam receives each write to the top of memory, even while the ROM covers it. With the
    // ROM shown Ram must stay untouched, or the write would alter the ROM image; SpcWriteControl
    // brings the bytes into view later.
    Spc.ExtraRam[address - kSpcRomBase] = value;
    if (!Spc.RomShown) Spc.Ram[address] = value;
    return;
  }
  switch (address) {
    case kControl: SpcWriteControl(value); return;
    case kDspData: SpcDspWrite(value); return;
    case 0xF4: case 0xF5: case 0xF6: case 0xF7:
      Spc.OutPorts[address - kPort0] = value;
      Spc.PortWritten[address - kPort0] |= 2;
      return;
    case 0xFA: case 0xFB: case 0xFC:
      // A new target applies at once, without clearing the running counter. The raw byte also goes
      // to Ram, because SpcWriteControl computes the target again from there when the timer is
      // switched on.
      Spc.TimerTarget[address - kTimer0] = Target(value);
      Spc.Ram[address] = value;
      return;
    case 0xFD: case 0xFE: case 0xFF:
      return;
    default:
      Spc.Ram[address] = value;
  }
}

}  // namespace

void SpcIoAttach() {
  SpcCpuAttach(&Spc.Cpu, Spc.Ram, Spc.ExtraRam);
  SpcIoRead = IoRead;
  SpcIoWrite = IoWrite;
}

// Bits 0-2 switch the timers and bit 7 the boot ROM. Both act on changes of state, so writing the
// same value again neither restarts a timer nor copies memory.
void SpcWriteControl(uint8_t value) {
  for (int32_t n = 0; n < 3; ++n) {
    if ((value >> n & 1) && !Spc.TimerEnable[n]) {  // a running timer is not restarted
      Spc.Ram[kOut0 + n] = 0;
      Spc.TimerCounter[n] = 0;
      Spc.TimerTarget[n] = Target(Spc.Ram[kTimer0 + n]);
    }
    Spc.TimerEnable[n] = value >> n & 1;
  }
  if (value & 0x04) {
    if (value & 0x10) Spc.Ram[0xF4] = Spc.Ram[0xF5] = 0;
    if (value & 0x20) Spc.Ram[0xF6] = Spc.Ram[0xF7] = 0;
  }
  // The ROM is shown by copying it over Ram. The bytes it hides need no saving first, since
  // IoWrite has kept ExtraRam equal to them.
  if ((value & 0x80) && !Spc.RomShown) {
    std::memcpy(Spc.Ram + kSpcRomBase, SpcBootRom, sizeof SpcBootRom);
    Spc.RomShown = 1;
  } else if (!(value & 0x80) && Spc.RomShown) {
    std::memcpy(Spc.Ram + kSpcRomBase, Spc.ExtraRam, sizeof Spc.ExtraRam);
    Spc.RomShown = 0;
  }
  Spc.Ram[kControl] = value;
}

// Timer 2 counts once per call, timers 0 and 1 once for every eight steps in PendingTimerSteps. A
// remainder below eight stays there for the next call.
void SpcTimerStep() {
  if (Spc.TimerEnable[2]) {
    ++Spc.TimerCounter[2];
    // The target may have been lowered below the counter, so several periods can be due: a counter
    // of 201 with a target of 50 gives four output steps and leaves 1. The test for a nonzero
    // target keeps a target of 0, as SpcReset leaves it, from looping forever.
    while (Spc.TimerCounter[2] >= Spc.TimerTarget[2] && Spc.TimerTarget[2]) {
      Spc.Ram[0xFF] = (Spc.Ram[0xFF] + 1) & 0x0F;
      Spc.TimerCounter[2] = static_cast<uint16_t>(Spc.TimerCounter[2] - Spc.TimerTarget[2]);
    }
  }
  while (Spc.PendingTimerSteps >= 8) {
    Spc.PendingTimerSteps -= 8;
    for (int32_t n = 0; n < 2; ++n) {
      if (!Spc.TimerEnable[n]) continue;
      if (++Spc.TimerCounter[n] >= Spc.TimerTarget[n]) {
        // The output counter has four bits and wraps from 15 to 0, so a program that reads it too
        // seldom loses multiples of 16.
        Spc.Ram[kOut0 + n] = (Spc.Ram[kOut0 + n] + 1) & 0x0F;
        Spc.TimerCounter[n] = static_cast<uint16_t>(Spc.TimerCounter[n] - Spc.TimerTarget[n]);
      }
    }
  }
}

// The registers come as arguments because SpcDspWrite calls this before it stores the new byte.
// ADSR1 bit 7 outranks GAIN; otherwise GAIN bits 7, 6 and 5 choose the kind, so 0xE5 gives kind 7
// with linear table entry 5. Rates are set only if SpcSetEnvMode reports that the kind was
// applied.
void SpcSetEnvelopeMode(int32_t v, uint8_t gain, uint8_t adsr1, uint8_t adsr2) {
  if (adsr1 & 0x80) {
    if (SpcSetEnvMode(v, 1))
      SpcSetAdsr(v, SpcAttackTable[adsr1 & 0x0F], SpcDecayTable[(adsr1 >> 4) & 7], SpcSustainRateTable[adsr2 & 0x1F],
                 adsr2 >> 5, 8);
  } else if (!(gain & 0x80)) {
    if (SpcSetEnvMode(v, 5)) {
      SpcSetEnvRate(v, 0, 0, gain & 0x7F);
      // This reads the stored ADSR1, not the argument. When the write being handled is the one
      // that clears ADSR1 bit 7, the stored byte still has it set and the direct ramp is not
      // started; a GAIN write with ADSR already off starts it.
      if (!(Spc.DspRegs[v << 4 | 5] & 0x80)) SpcSetGainDirect(v, gain & 0x7F);
    }
  } else if (gain & 0x40) {
    if (SpcSetEnvMode(v, (gain & 0x20) ? 7 : 6)) SpcSetEnvRate(v, SpcLinearTable[gain & 0x1F], 1, 127);
  } else if (gain & 0x20) {
    // Halved as unsigned: an entry of -1, the tables' mark for no change, becomes 0x7FFFFFFF,
    // where a signed division would give 0.
    const int32_t rate = static_cast<int32_t>(static_cast<uint32_t>(SpcSustainRateTable[gain & 0x1F]) / 2);
    if (SpcSetEnvMode(v, 9)) SpcSetEnvRate(v, rate, -1, 0);
  } else {
    if (SpcSetEnvMode(v, 8)) SpcSetEnvRate(v, SpcLinearTable[gain & 0x1F], -1, 0);
  }
}

void SpcDspWrite(uint8_t value) {
  const uint8_t a = Spc.Ram[kDspAddr];
  if (a >= 0x80) return;
  SpcSoundLockGuard lock;  // the render thread must not mix a voice record halfway rewritten
  // Samples already owed must be rendered with the old register values before anything below
  // changes them.
  SpcSyncRender();
  uint8_t* r = Spc.DspRegs;
  const bool changed = r[a] != value;
  const int32_t v = a >> 4;
  const uint8_t base = static_cast<uint8_t>(a & 0xF0);
  switch (a & 0x0F) {
    case 0x0: if (changed) SpcSetVoiceVolume(v, Signed(value), Signed(r[base | 1])); break;
    case 0x1: if (changed) SpcSetVoiceVolume(v, Signed(r[base]), Signed(value)); break;
    // Either pitch byte is joined with the stored other half, cut to 14 bits and scaled by 8:
    // PITCHH 0x10 with PITCHL 0 gives 0x1000 * 8 = 0x8000.
    case 0x2: SpcSetPitch(v, ((r[base | 3] << 8 | value) & 0x3FFF) * 8); break;
    case 0x3: SpcSetPitch(v, ((value << 8 | r[base | 2]) & 0x3FFF) * 8); break;
    case 0x4: if (changed) SpcSetSource(v, value); break;
    case 0x5: if (changed) SpcSetEnvelopeMode(v, r[base | 7], value, r[base | 6]); break;
    case 0x6: if (changed) SpcSetEnvelopeMode(v, r[base | 7], r[base | 5], value); break;
    case 0x7: if (changed) SpcSetEnvelopeMode(v, value, r[base | 5], r[base | 6]); break;
    case 0xF: SpcSetFirTap(v, Signed(value)); break;
    default:
      switch (a) {
        case kMvolL: if (changed) SpcSetMainVolume(Signed(value), Signed(r[kMvolR])); break;
        case kMvolR: if (changed) SpcSetMainVolume(Signed(r[kMvolL]), Signed(value)); break;
        case kEvolL: if (changed) SpcSetEchoVolume(Signed(value), Signed(r[kEvolR])); break;
        case kEvolR: if (changed) SpcSetEchoVolume(Signed(r[kEvolL]), Signed(value)); break;
        case kEfb: SpcSetEchoFeedback(Signed(value)); break;
        case kPmon: if (changed) SpcSetPitchMod(value); break;
        case kNon:
          if (changed)
            for (int32_t n = 0; n < kSpcVoices; ++n) SpcSetNoise(n, value >> n & 1);
          break;
        case kEon: if (changed) SpcSetEchoEnable(value); break;
        case kKon:
          for (int32_t n = 0; n < kSpcVoices; ++n) {
            const uint8_t bit = static_cast<uint8_t>(1 << n);
            if (!(value & bit)) continue;
            // KON gathers bits instead of taking the written value: with 0x01 held, writing 0x02
            // leaves 0x03. A bit goes away again at key-off or soft reset.
            r[kKon] |= bit;
            Spc.KeyedOn |= bit;
            r[kEndx] &= static_cast<uint8_t>(~bit);
            r[kKof] &= static_cast<uint8_t>(~bit);
            SpcKeyOn(n);
          }
          return;  // the written value itself is not stored
        case kKof:
          for (int32_t n = 0; n < kSpcVoices; ++n) {
            const uint8_t bit = static_cast<uint8_t>(1 << n);
            // Only voices keyed on and not yet released get a key-off, so repeating a KOF write
            // does not release them twice. The register still takes the whole value.
            if (!(value & bit & Spc.KeyedOn)) continue;
            r[kKon] &= static_cast<uint8_t>(~bit);
            Spc.KeyedOn &= static_cast<uint8_t>(~bit);
            SpcKeyOff(n);
          }
          r[kKof] = value;
          return;
        case kDir:
          if (!changed) break;
          r[a] = value;  // the analysis reads the new directory
          SpcAnalysisRestart();
          return;
        case kFlg:
          // On a soft reset the mute, echo and noise bits of the same write are not decoded,
          // though the byte is stored below.
          if (value & 0x80) {
            r[kEndx] = r[kKof] = r[kKon] = 0;
            SpcSetEchoWrite(0);
            SpcSoundReset(0);
          } else {
            SpcSetEchoWrite(!(value & 0x20));
            SpcSetOutputMute(value >> 6 & 1);
            Spc.Dsp.NoiseRate = SpcNoiseTable[value & 0x1F];
            // A noise voice steps at the noise rate instead of its pitch, so a new rate must reach
            // every voice that is playing noise.
            for (int32_t n = 0; n < kSpcVoices; ++n)
              if (Spc.Dsp.Voice[n].Noise) SpcSetStep(n, Spc.Dsp.NoiseRate);
          }
          break;
        // Any write to ENDX clears all eight bits, whatever the value.
        case kEndx: value = 0; break;
        case kEdl: SpcSetEchoLength(value & 0x0F); break;
        default: break;
      }
  }
  // Stored last, so that the cases above could still compare with and read the old value. Cases
  // that store their own result return before this.
  r[a] = value;
}

// The address is masked, so 0x80-0xFF read as mirrors of the lower half, whereas SpcDspWrite
// ignores them. ENVX, OUTX and ENDX depend on rendering and need the owed samples first.
uint8_t SpcDspRead() {
  const uint8_t a = Spc.Ram[kDspAddr] & 0x7F;
  SpcSoundLockGuard lock;
  switch (a & 0x0F) {
    case 0x8: SpcSyncRender(); return SpcReadEnvxRegister(a >> 4);
    case 0x9: SpcSyncRender(); return SpcReadOutxRegister(a >> 4);
    default: break;
  }
  if (a == kEndx) {
    SpcSyncRender();
    const uint8_t v = Spc.DspRegs[kEndx];
    Spc.DspRegs[kEndx] = 0;
    return v;
  }
  return Spc.DspRegs[a];
}

void SpcReset() {
  SpcIoAttach();
  std::memset(Spc.Ram, 0xFF, sizeof Spc.Ram);
  // The ROM must be in place before SpcCpuReset, which takes PC from the vector in its last two
  // bytes.
  std::memcpy(Spc.Ram + kSpcRomBase, SpcBootRom, sizeof SpcBootRom);
  Spc.Ram[kControl] = 0x80;
  Spc.RomShown = 1;
  SpcCpuSetMultiplier(1);
  SpcCpuReset();  // PC from the ROM's reset vector, page 0
  for (int32_t n = 0; n < 3; ++n) Spc.TimerEnable[n] = 0, Spc.TimerCounter[n] = 0, Spc.TimerTarget[n] = 0;
  std::memset(Spc.DspRegs, 0, sizeof Spc.DspRegs);
  // 0x60 sets bits 6 and 5, mute and echo writing off. It is stored directly, so no handler of
  // SpcDspWrite runs for it.
  Spc.DspRegs[kFlg] = 0x60;
  Spc.KeyedOn = 0;
  SpcSoundReset(1);
  SpcSetEchoEnable(0);
}
