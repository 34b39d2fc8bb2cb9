// NES machine (see nes.h): bus decode, PPU subset, OAM DMA, pads, bank registers, the scanline
// hook and the CPU run that tells the player whether its routine returned.
#include "console/nes.h"

#include <cstring>

#include "console/nsf.h"

namespace {

constexpr uint16_t kPalette = 0x3F00;

inline NsfWork* W() { return NsfLive(); }

inline void VramStep(NsfWork* w) {
  w->VramAddress = static_cast<uint16_t>(w->VramAddress + ((w->PpuControl & 0x04) ? 32 : 1));
}

uint8_t ExpansionRead(uint16_t a) {
  uint8_t v = 0xFF;
  if (Nsf.ExpRead && Nsf.ExpRead(a, &v)) return v;
  return 0xFF;
}

void ExpansionWrite(uint16_t a, uint8_t v) {
  if (Nsf.ExpWrite) Nsf.ExpWrite(a, v);
}

void OamDma(NsfWork* w, uint8_t v) {
  const uint8_t* src;
  if (v < 0x80) src = w->Ram + ((v & 7) << 8);
  else src = w->CpuPage[v >> 4] + ((v & 0x0F) << 8);
  std::memcpy(w->Oam, src, sizeof w->Oam);
}

}  // namespace

uint8_t NesCpuRead(uint16_t a) {
  NsfWork* w = W();
  // Code fetches come mostly from ROM, then from zero page and the stack.
  if (a >= 0x8000) return w->CpuPage[a >> 12][a & 0xFFF];
  if (a < 0x2000) return w->Ram[a & 0x7FF];
  if (a >= 0x6000) return w->Wram[a & 0x1FFF];
  if ((a >= 0x4000 && a <= 0x4013) || a == 0x4015) return Nsf.ApuRd(a);
  switch (a) {
    case 0x2002: {
      const uint8_t s = w->PpuStatus;
      w->PpuStatus &= 0x3F;
      return s;
    }
    case 0x2007: {
      // No read buffer: the first read after an address write is a dummy.
      if (w->FirstRead) {
        w->FirstRead = 0;
        return 0xFF;
      }
      w->VramAddress &= 0x3FFF;
      const uint8_t v = Nsf.VideoMemory ? Nsf.VideoMemory[w->VramAddress] : 0xFF;
      VramStep(w);
      return v;
    }
    case 0x4016:
    case 0x4017: {
      const uint8_t v = static_cast<uint8_t>(((a == 0x4016 ? w->Pad1 : w->Pad2) >> w->PadBit) & 1);
      w->PadBit = static_cast<uint8_t>((w->PadBit + 1) & 7);
      return v;
    }
    default:
      return ExpansionRead(a);
  }
}

void NesCpuWrite(uint16_t a, uint8_t v) {
  NsfWork* w = W();
  if (a >= 0x8000) ExpansionWrite(a, v);
  else if (a < 0x2000) w->Ram[a & 0x7FF] = v;
  else if (a >= 0x6000) w->Wram[a & 0x1FFF] = v;
  else NesBusWrite(a, v);
}

void NesBusWrite(uint16_t a, uint8_t v) {
  NsfWork* w = W();
  if ((a >= 0x4000 && a <= 0x4013) || a == 0x4015) {
    w->ApuMirror[a - 0x4000] = v;
    Nsf.ApuWr(a, v);
    return;
  }
  if (a >= 0x5FF8 && a <= 0x5FFF) {
    if (!w->Banking) return;
    if (uint8_t* page = NsfBank(static_cast<int8_t>(v))) w->CpuPage[8 + (a - 0x5FF8)] = page;
    return;
  }
  if (a == 0x5FF6 || a == 0x5FF7) {
    if (!w->Banking) return;
    if (const uint8_t* page = NsfBank(static_cast<int8_t>(v)))
      std::memcpy(w->Wram + (a - 0x5FF6) * kNsfPageSize, page, kNsfPageSize);
    return;
  }
  switch (a) {
    case 0x2000: w->PpuControl = v; break;
    case 0x2001: w->PpuMask = v; break;
    case 0x2003: w->OamAddress = v; break;
    case 0x2004: w->Oam[w->OamAddress++] = v; break;
    case 0x2005:
      if (w->Toggle == 0) w->ScrollWrittenX = v;
      else w->ScrollWrittenY = v;
      w->Toggle ^= 1;
      w->ScrollChanged = 1;
      break;
    case 0x2006:
      w->VramAddress = static_cast<uint16_t>(w->VramAddress << 8 | v);
      w->FirstRead = 1;
      break;
    case 0x2007: {
      w->VramAddress &= 0x3FFF;
      const uint16_t at = w->VramAddress;
      if (Nsf.VideoMemory) {
        Nsf.VideoMemory[at] = v;
        // The background and sprite backdrop colours repeat every 4 entries.
        if (at == kPalette || at == kPalette + 0x10)
          for (uint16_t k = 4; k < 16; k += 4) Nsf.VideoMemory[at + k] = v;
      }
      if (at >= kPalette) w->PaletteWritten = 1;
      VramStep(w);
    } break;
    case 0x4014: OamDma(w, v); break;
    case 0x4016:
      if ((w->ApuMirror[0x16] & 1) && !(v & 1)) w->PadBit = 0;
      w->ApuMirror[0x16] = v;
      break;
    default: ExpansionWrite(a, v); break;
  }
}

int32_t NesScanline(M6502Regs*) {
  NsfWork* w = W();
  w->Scanline = (w->Scanline + 1) % Nsf.FrameLines;
  const int32_t line = w->Scanline;
  if (line == 8) {
    w->PpuStatus &= 0x7F;  // vertical blank ends
    w->Sprite0Line = w->Oam[0] + 8;
  }
  if (line >= 8 && line <= 231) {
    if (w->ScrollChanged) {
      w->ScrollX = w->ScrollWrittenX;
      w->ScrollY = w->ScrollWrittenY;
      w->ScrollChanged = 0;
    }
    if ((w->PpuMask & 0x10) && line == w->Sprite0Line) {
      w->PpuStatus |= 0x40;
      return (w->PpuControl & 0x40) ? kM6502IntNmi : kM6502IntNone;
    }
    return kM6502IntNone;
  }
  if (line == 240) {
    w->Pad1 = w->Pad2 = 0;
    w->PpuStatus = static_cast<uint8_t>((w->PpuStatus & 0x3F) | 0x80);
    w->ApuMirror[0x16] &= 0xFD;
    return (w->PpuControl & 0x80) ? kM6502IntNmi : kM6502IntNone;
  }
  return kM6502IntNone;
}

void NesResetCpu(M6502Regs* r) {
  NsfWork* w = W();
  std::memset(r, 0, sizeof *r);
  r->ScanlinePeriod = Nsf.ScanlinePeriod;
  w->FirstRead = 1;
  w->OamAddress = w->PpuStatus = w->PpuMask = w->PpuControl = 0;
  w->ScrollX = w->ScrollY = w->ScrollWrittenX = w->ScrollWrittenY = 0;
  w->Toggle = 0;
  w->VramAddress = 0;
  w->Pad1 = w->Pad2 = w->PadBit = 0;
  w->Scanline = 0;
  M6502Reset(r);
}

// The player enters its routines with its own return address on the stack ($01FE/$01FF), so a
// run has finished when an RTS lands there, however the routine moved the stack on the way (init
// code commonly resets S with TXS). A routine still running from an earlier tick goes on until
// it gets there.
int32_t NsfRunCycles(uint32_t budget) {
  NsfWork* w = W();
  M6502Regs* r = &w->Cpu;
  uint32_t target = r->TotalCycles + budget;
  if (target + 128 < r->TotalCycles) {
    r->TotalCycles = 0;
    target = budget;
  }
  uint32_t i = 0;
  int32_t finished = 0;
  while (r->TotalCycles < target) {
    M6502Step(r);
    if (i == w->SnapIndex) w->Snapshot = *r;
    i++;
    if (r->PC == kNsfReturnPc) {
      finished = 1;
      break;
    }
  }
  if (i) w->SnapIndex = (w->SnapIndex + 1) % i;
  return finished;
}

void NesInstallBus() { M6502Bus = {NesCpuRead, NesCpuWrite, NesScanline}; }
