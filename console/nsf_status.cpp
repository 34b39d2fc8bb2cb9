// The status-window lines of NSF songs: the five APU channels (group 0), the CPU registers, its
// cycle counts and the instruction at the PC (group 1), and the APU mirror and FDS registers
// (group 2). Every line reads the live NsfWork and the APU, not the display snapshot.
#include <cstring>

#include "console/apu.h"
#include "console/m6502.h"
#include "console/nes_exp.h"
#include "console/nsf.h"
#include "engine/cfg.h"
#include "engine/status_lines.h"

namespace {

constexpr int32_t kBlankEngine = 5;  // the output engine type that shows no lines
constexpr int32_t kDisasmChars = kStatusLineChars - 1;

// Templates rewritten in place: a field a call does not write keeps its text. The squares,
// triangle and noise share one buffer.
char ChannelText[] = "--% HES:- R:-.- H:--- T:-----:- ";
char DmcText[] = "--% HE:- V:-------- A:-- T:-----";
char CpuText[] = "I:---- P:- S:--: A:--: X:--:Y:--";
char CycleText[] = "Cycle:-------- Int:--------     ";
char RegisterText[kStatusLineChars + 1];
char DisasmText[kStatusLineChars + 1];

const char* Blank() { return kStatusBlankLine + 1; }

void Hex(char* text, uint32_t value, int32_t end, int32_t count) { DigitsPutHex(value, end, text, count); }

// Duty text at 0-1 and the H/E flags at 4-5 from a channel's first register.
void DutyFlags(char* text, uint8_t r0) {
  static const char kDuty[4][3] = {"12", "25", "50", "75"};
  std::memcpy(text, kDuty[r0 >> 6], 2);
  text[4] = (r0 & 0x20) ? 'H' : ' ';
  text[5] = (r0 & 0x10) ? 'E' : ' ';
}

int32_t PerFrame(int32_t counter, int32_t frame) { return frame > 0 ? counter / frame : 0; }

const char* ChannelLine(const NsfWork* w, int32_t line) {
  const uint8_t* r = w->ApuMirror + 4 * line;
  char* t = ChannelText;
  DutyFlags(t, r[0]);
  if (line == 2) {
    Hex(t, r[0] & 0x3F, 9, 2);
  } else {
    Hex(t, r[0] & 0xF, 8, 1);
    t[9] = ' ';
  }
  t[6] = (r[1] & 0x80) ? 'S' : ' ';
  Hex(t, (r[1] >> 4) & 7, 12, 1);
  t[13] = (r[1] & 0x08) ? '<' : '>';
  Hex(t, r[1] & 7, 14, 1);
  const uint32_t p = static_cast<uint32_t>((r[3] & 7) << 8 | r[2]);
  Hex(t, line == 3 ? p : 0x7FF - p, 20, 3);

  const int32_t frame = ApuChannelState(-1).FrameLength;
  const void* rec = ApuChannelState(line).Record;
  int32_t reload = 0, length = 0, status = 0;
  if (line < 2) {
    const auto* s = static_cast<const ApuSquare*>(rec);
    reload = s->LengthReload, length = s->Length, status = s->EnvCounter;
  } else if (line == 2) {
    const auto* s = static_cast<const ApuTriangle*>(rec);
    reload = s->LengthReload, length = s->Length, status = s->Enabled;
  } else {
    const auto* s = static_cast<const ApuNoise*>(rec);
    reload = s->LengthReload, length = s->Length;  // the noise has no status byte: 0
  }
  Hex(t, static_cast<uint32_t>(PerFrame(reload, frame)), 25, 2);
  Hex(t, static_cast<uint32_t>(PerFrame(length, frame)), 28, 2);
  Hex(t, static_cast<uint32_t>(status), 30, 1);
  return t;
}

const char* DmcLine(const NsfWork* w) {
  const uint8_t* r = w->ApuMirror + 0x10;
  const auto* d = static_cast<const ApuDmc*>(ApuChannelState(4).Record);
  char* t = DmcText;
  DutyFlags(t, r[0]);
  Hex(t, r[0] & 0xF, 7, 1);
  Hex(t, r[1], 12, 2);
  Hex(t, static_cast<uint8_t>(d->Dac), 15, 2);
  // The mixed output's high byte; negative outputs saturate to ff.
  const uint32_t out = static_cast<uint32_t>(d->LastOut >> 8);
  Hex(t, out < 0xFF ? out : 0xFF, 18, 2);
  Hex(t, r[2], 23, 2);
  Hex(t, static_cast<uint32_t>(d->LengthReload >> 4), 28, 2);
  Hex(t, static_cast<uint32_t>(d->BytesLeft >> 4), 31, 2);
  return t;
}

// A CPU byte without the bus's side effects: the status and data ports of the picture unit, the
// pads and the chips are not read (0xFF).
uint8_t PeekQuiet(const NsfWork* w, uint16_t a) {
  if (a >= 0x8000) return NsfCpuPeek(a);
  if (a < 0x2000) return w->Ram[a & (kNsfRamSize - 1)];
  if (a >= 0x6000) return w->Wram[a & (kNsfWramSize - 1)];
  return 0xFF;
}

const char* CpuLine(const NsfWork* w, int32_t line) {
  const M6502Regs& s = w->Snapshot;
  switch (line) {
    case 0:
      Hex(CpuText, s.PC, 5, 4);
      Hex(CpuText, s.P, 9, 1);
      Hex(CpuText, s.S, 14, 2);
      Hex(CpuText, s.A, 20, 2);
      Hex(CpuText, s.X, 26, 2);
      Hex(CpuText, s.Y, 31, 2);
      return CpuText;
    case 1:
      Hex(CycleText, s.CyclesSinceTake, 13, 8);
      Hex(CycleText, w->Head.TickCount, 26, 8);
      return CycleText;
    case 2: {
      uint8_t bytes[8];
      for (int32_t k = 0; k < 8; k++) bytes[k] = PeekQuiet(w, static_cast<uint16_t>(s.PC + k));
      char text[kM6502DisasmMax];
      std::memset(text, ' ', kDisasmChars);
      text[kDisasmChars] = 0;
      M6502Disassemble(text, sizeof text, bytes, s.PC);
      for (int32_t k = 0; k < kDisasmChars; k++) DisasmText[k] = text[k] ? text[k] : ' ';
      DisasmText[kDisasmChars] = 0;
      return DisasmText;
    }
    default:
      return Blank();
  }
}

const char* RegisterLine(const NsfWork* w, int32_t line) {
  static const uint16_t kFdsRows[7] = {0x4090, 0x40A0, 0x4040, 0x4050, 0x4060, 0x4070, 0x4080};
  std::memset(RegisterText, ' ', kStatusLineChars);
  RegisterText[kStatusLineChars] = 0;
  if (line >= 0 && line < 5) {
    for (int32_t k = 0; k < 4; k++) Hex(RegisterText, w->ApuMirror[4 * line + k], 1 + 3 * k, 2);
  } else if (line >= 9 && line < 16) {
    const uint16_t base = kFdsRows[line - 9];
    for (int32_t k = 0; k < 16; k++) Hex(RegisterText, ApuFdsPeek(static_cast<uint16_t>(base + k)), 1 + 2 * k, 2);
  }
  return RegisterText;
}

}  // namespace

const char* NsfStatusLine(int32_t group, int32_t line, const SongWorkHead*) {
  const NsfWork* w = NsfLive();
  if (!w || DLLLtype == kBlankEngine) return Blank();
  switch (group) {
    case kStatusGroupChannel:
      if (line >= 0 && line < 4) return ChannelLine(w, line);
      return line == 4 ? DmcLine(w) : Blank();
    case kStatusGroupGlobal:
      return CpuLine(w, line);
    case kStatusGroupRegister:
      return RegisterLine(w, line);
    default:
      return Blank();
  }
}
