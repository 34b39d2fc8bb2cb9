// 6502 interpreter as the NES's 2A03 runs it: a 256-way switch over the opcode, operands and data
// through M6502Bus, N and Z from a table indexed by the result byte. ADC and SBC are binary only
// (the 2A03 has no decimal unit); indirect pointers and JMP ($xxFF) wrap inside their page. The
// stable undocumented opcodes run as on the chip; the unstable ones skip their operands, and the
// KIL opcodes are one-byte no-ops. IRQ requests are taken one instruction after a CLI (or a PLP
// that clears I).
#include "console/m6502.h"

#include <cstdio>

namespace {

// These three stand in until a host fills M6502Bus, so the function pointers are callable from the
// start. With them every read gives $FF, writes vanish and no interrupt is ever reported.
uint8_t OpenBusRead(uint16_t) { return 0xFF; }
void OpenBusWrite(uint16_t, uint8_t) {}
int32_t NoHook(M6502Regs*) { return kM6502IntNone; }

// N and Z of a result byte.
constexpr struct NzTable {
  uint8_t v[256];
  constexpr NzTable() : v() {
    // Bit 7 of the index is copied straight into the entry, so N has to be bit 7 of P. Entry $00
    // holds Z alone, $01 to $7F hold nothing and $80 to $FF hold N alone.
    for (int i = 0; i < 256; i++) v[i] = static_cast<uint8_t>((i & 0x80) | (i == 0 ? kM6502FlagZ : 0));
  }
} kNz;

inline uint8_t Rd(uint16_t a) { return M6502Bus.Read(a); }
inline void Wr(uint16_t a, uint8_t v) { M6502Bus.Write(a, v); }
inline uint16_t Rd16(uint16_t a) {
  // The low byte is read in its own statement because C++ leaves the order of the two operands of
  // | open, and a bus read may have side effects. The address of the high byte wraps from $FFFF to
  // $0000.
  const uint8_t lo = Rd(a);
  return static_cast<uint16_t>(lo | Rd(static_cast<uint16_t>(a + 1)) << 8);
}

inline void SetNz(M6502Regs* r, uint8_t v) {
  r->P = static_cast<uint8_t>((r->P & ~(kM6502FlagN | kM6502FlagZ)) | kNz.v[v]);
}
// S points at the next free slot, so the write comes before the decrement. The cast wraps S from
// $00 to $FF, which keeps the stack inside its page; there is no overflow check.
inline void Push(M6502Regs* r, uint8_t v) {
  Wr(static_cast<uint16_t>(kM6502StackPage | r->S), v);
  r->S = static_cast<uint8_t>(r->S - 1);
}
// Mirror of Push: S moves up first, then the byte it now points at is read. Pulling with S at $FF
// wraps to $00.
inline uint8_t Pull(M6502Regs* r) {
  r->S = static_cast<uint8_t>(r->S + 1);
  return Rd(static_cast<uint16_t>(kM6502StackPage | r->S));
}

// Effective addresses; each advances PC past its operand.
inline uint8_t Fetch(M6502Regs* r) { return Rd(r->PC++); }
inline uint16_t AdrZp(M6502Regs* r) { return Fetch(r); }
// The cast to a byte keeps the sum in page zero: operand $F0 with X = $20 gives $10, not $110.
inline uint16_t AdrZpX(M6502Regs* r) { return static_cast<uint8_t>(Fetch(r) + r->X); }
inline uint16_t AdrZpY(M6502Regs* r) { return static_cast<uint8_t>(Fetch(r) + r->Y); }
inline uint16_t AdrAbs(M6502Regs* r) {
  const uint16_t a = Rd16(r->PC);
  r->PC = static_cast<uint16_t>(r->PC + 2);
  return a;
}
inline uint16_t AdrAbsX(M6502Regs* r) { return static_cast<uint16_t>(AdrAbs(r) + r->X); }
inline uint16_t AdrAbsY(M6502Regs* r) { return static_cast<uint16_t>(AdrAbs(r) + r->Y); }
// A word whose high byte comes from the same page: zero-page pointers and JMP ($xxFF).
inline uint16_t Rd16Page(uint16_t a) {
  // Only the low byte of the address is incremented for the second read: a pointer at $02FF takes
  // its high byte from $0200.
  const uint8_t lo = Rd(a);
  return static_cast<uint16_t>(lo | Rd(static_cast<uint16_t>((a & 0xFF00) | ((a + 1) & 0xFF))) << 8);
}
// Indexed before the lookup: X is added to the zero-page pointer address, with wrap, and the word
// found there is the final address.
inline uint16_t AdrIndX(M6502Regs* r) { return Rd16Page(static_cast<uint8_t>(Fetch(r) + r->X)); }
// Indexed after the lookup: Y is added to the full 16-bit word, so the result can cross into the
// next page, and past $FFFF it wraps to the bottom of memory.
inline uint16_t AdrIndY(M6502Regs* r) { return static_cast<uint16_t>(Rd16Page(Fetch(r)) + r->Y); }

inline void Adc(M6502Regs* r, uint8_t m) {
  const int32_t c = r->P & kM6502FlagC;
  const int32_t sum = r->A + m + c;
  // Signed overflow: both inputs share a sign and the sum has the other one. $50 + $50 gives $A0:
  // A ^ sum is $F0 and ~(A ^ m) has bit 7 set, so V is set, while C stays clear because $A0 fits
  // in a byte.
  const uint8_t v = ((r->A ^ sum) & ~(r->A ^ m) & 0x80) ? kM6502FlagV : 0;
  r->P = static_cast<uint8_t>((r->P & ~(kM6502FlagC | kM6502FlagV)) | (sum > 0xFF ? kM6502FlagC : 0) | v);
  r->A = static_cast<uint8_t>(sum);
  SetNz(r, r->A);
}

inline void Sbc(M6502Regs* r, uint8_t m) {
  // Carry works inverted here: C set means no borrow. The subtraction from 1 relies on C being bit
  // 0 of P.
  const int32_t borrow = 1 - (r->P & kM6502FlagC);
  const int32_t diff = r->A - m - borrow;
  // Overflow needs operands of different sign and a result whose sign differs from A. $50 - $B0
  // with C set gives -$60, stored as $A0: both XORs have bit 7 set, so V is set, and the negative
  // difference clears C.
  const uint8_t v = ((r->A ^ m) & (r->A ^ diff) & 0x80) ? kM6502FlagV : 0;
  r->P = static_cast<uint8_t>((r->P & ~(kM6502FlagC | kM6502FlagV)) | (diff >= 0 ? kM6502FlagC : 0) | v);
  r->A = static_cast<uint8_t>(diff);
  SetNz(r, r->A);
}

// Compares as unsigned and ignores the incoming carry; V and the register are left alone. With reg
// = $10 and m = $20, C is cleared and the difference $F0 sets N.
inline void Cmp(M6502Regs* r, uint8_t reg, uint8_t m) {
  r->P = static_cast<uint8_t>((r->P & ~kM6502FlagC) | (reg >= m ? kM6502FlagC : 0));
  SetNz(r, static_cast<uint8_t>(reg - m));
}

// N and V are copied from bits 7 and 6 of the memory byte itself, whatever A holds; A takes part
// only in the Z test and is not changed.
inline void Bit(M6502Regs* r, uint8_t m) {
  r->P = static_cast<uint8_t>((r->P & ~(kM6502FlagN | kM6502FlagV | kM6502FlagZ)) |
                              (m & (kM6502FlagN | kM6502FlagV)) | ((r->A & m) == 0 ? kM6502FlagZ : 0));
}

inline uint8_t Asl(M6502Regs* r, uint8_t v) {
  // The bit shifted out must be taken before v is overwritten, and it lands in C directly because
  // C is bit 0.
  r->P = static_cast<uint8_t>((r->P & ~kM6502FlagC) | (v >> 7));
  v = static_cast<uint8_t>(v << 1);
  SetNz(r, v);
  return v;
}
inline uint8_t Lsr(M6502Regs* r, uint8_t v) {
  r->P = static_cast<uint8_t>((r->P & ~kM6502FlagC) | (v & 1));
  v = static_cast<uint8_t>(v >> 1);
  SetNz(r, v);
  return v;
}
inline uint8_t Rol(M6502Regs* r, uint8_t v) {
  // The old carry has to enter the result before the next line replaces it with bit 7 of v. For v
  // = $80 with C set, the result is $01 and C is set again.
  const uint8_t out = static_cast<uint8_t>((v << 1) | (r->P & kM6502FlagC));
  r->P = static_cast<uint8_t>((r->P & ~kM6502FlagC) | (v >> 7));
  SetNz(r, out);
  return out;
}
inline uint8_t Ror(M6502Regs* r, uint8_t v) {
  // Same order as in Rol: the old carry becomes bit 7 before bit 0 of v replaces it. For v = $01
  // with C set, the result is $80 and C stays set.
  const uint8_t out = static_cast<uint8_t>((v >> 1) | ((r->P & kM6502FlagC) << 7));
  r->P = static_cast<uint8_t>((r->P & ~kM6502FlagC) | (v & 1));
  SetNz(r, out);
  return out;
}
// Wraps $FF to $00 and touches only N and Z. Also serves INX and INY, just as Dec serves DEX and
// DEY.
inline uint8_t Inc(M6502Regs* r, uint8_t v) {
  v = static_cast<uint8_t>(v + 1);
  SetNz(r, v);
  return v;
}
inline uint8_t Dec(M6502Regs* r, uint8_t v) {
  v = static_cast<uint8_t>(v - 1);
  SetNz(r, v);
  return v;
}

// Undocumented read-modify-write pairs: the memory step, then the ALU step on its result.
inline uint8_t Slo(M6502Regs* r, uint8_t v) {
  v = Asl(r, v);
  r->A |= v;
  SetNz(r, r->A);
  return v;
}
inline uint8_t Rla(M6502Regs* r, uint8_t v) {
  v = Rol(r, v);
  r->A &= v;
  SetNz(r, r->A);
  return v;
}
inline uint8_t Sre(M6502Regs* r, uint8_t v) {
  v = Lsr(r, v);
  r->A ^= v;
  SetNz(r, r->A);
  return v;
}
// The order matters: Ror leaves the bit it shifted out in C, and Adc then adds that bit as its
// carry in. The flags at the end are those of the addition.
inline uint8_t Rra(M6502Regs* r, uint8_t v) {
  v = Ror(r, v);
  Adc(r, v);
  return v;
}
// The decrement sets no flags itself, since Cmp then sets N, Z and C from A against the new byte.
// A is unchanged.
inline uint8_t Dcp(M6502Regs* r, uint8_t v) {
  v = static_cast<uint8_t>(v - 1);
  Cmp(r, r->A, v);
  return v;
}
// Sbc uses the carry as it stood before the instruction, because the increment does not touch P.
inline uint8_t Isc(M6502Regs* r, uint8_t v) {
  v = static_cast<uint8_t>(v + 1);
  Sbc(r, v);
  return v;
}
inline void Lax(M6502Regs* r, uint8_t v) {
  r->A = r->X = v;
  SetNz(r, v);
}
// SHY abs,X and SHX abs,Y store reg & (base high byte + 1); when the index crosses a page the
// stored value also replaces the address's high byte.
inline void ShStore(M6502Regs* r, uint8_t reg, uint8_t index) {
  const uint16_t base = AdrAbs(r);
  const uint16_t a = static_cast<uint16_t>(base + index);
  // Worked case: base $02F0 and index $20 give $0310, which crosses a page. With reg = $01, v is
  // $01 & $03 = $01, so the byte $01 goes to $0110. For a base in page $FF the sum is $100, which
  // masks an 8-bit register to 0.
  const uint8_t v = static_cast<uint8_t>(reg & ((base >> 8) + 1));
  Wr((a ^ base) & 0xFF00 ? static_cast<uint16_t>(v << 8 | (a & 0xFF)) : a, v);
}

// A taken branch costs one more cycle, charged to the cycle count only.
inline void Branch(M6502Regs* r, bool taken) {
  // The offset byte is fetched even when the branch is not taken, so PC ends up past it either
  // way. The offset counts from the next instruction: $FE is -2 and branches back to the branch
  // itself.
  const int8_t off = static_cast<int8_t>(Fetch(r));
  if (taken) {
    r->PC = static_cast<uint16_t>(r->PC + off);
    r->CycleCount -= 1;
  }
}

// I cleared (by CLI, or by PLP from 1 to 0) with a request pending: one more instruction runs,
// then the request is taken. A second CLI inside that window keeps the saved count exact.
inline void ArmAfterCli(M6502Regs* r) {
  // CycleCount already has the CLI's own cost taken off. Say 50 cycles are left: BackupCount
  // becomes 50 and the count 1. A second CLI brings the count to -1, so -2 is added and
  // BackupCount becomes 48, exactly its two cycles less.
  if (r->AfterCli)
    r->BackupCount += r->CycleCount - 1;
  else
    r->BackupCount = r->CycleCount;
  r->AfterCli = 1;
  // The cheapest entry in kM6502Cycles is 2, so a count of 1 survives the check at the end of this
  // step but runs out after the next instruction, whichever it is.
  r->CycleCount = 1;
}

// Step has already fetched the opcode, so PC - 1 is its address. UserWord is cut to 32 bits before
// printing.
void TrapReport(const M6502Regs* r, uint8_t op) {
  std::printf("[M6502 %lX] Unrecognized instruction: $%02X at PC=$%04X\n",
              static_cast<unsigned long>(static_cast<uint32_t>(r->UserWord)), op,
              static_cast<unsigned>(static_cast<uint16_t>(r->PC - 1)));
}

}  // namespace

// One table serves every M6502Regs, so all instances share the same bus. It has to be filled
// before M6502Reset, which reads the reset vector through it; with the defaults PC would start at
// $FFFF.
M6502BusFns M6502Bus = {OpenBusRead, OpenBusWrite, NoHook};

// Base cycles, row = high nibble; undocumented opcodes take the figure of their slot.
const uint8_t kM6502Cycles[256] = {
    7, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 4, 4, 6, 6,  // 0
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // 1
    6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6,  // 2
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // 3
    6, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6,  // 4
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // 5
    6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6,  // 6
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // 7
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  // 8
    2, 6, 2, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5,  // 9
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  // A
    2, 5, 2, 5, 4, 4, 4, 4, 2, 4, 2, 5, 4, 4, 4, 4,  // B
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  // C
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // D
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  // E
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // F
};

// ScanlinePeriod must be set beforehand, as it is copied into CycleCount here. BackupCount can
// keep its old value, because it is read only while AfterCli is set, and ArmAfterCli writes it
// first. A request raised before the reset is dropped.
void M6502Reset(M6502Regs* r) {
  r->A = r->X = r->Y = 0;
  r->P = kM6502ResetP;
  r->S = 0xFF;
  r->PC = Rd16(kM6502VecReset);
  r->IntRequest = kM6502IntNone;
  r->AfterCli = 0;
  r->CyclesSinceTake = 0;
  r->TotalCycles = 0;
  r->CycleCount = r->ScanlinePeriod;
}

void M6502Interrupt(M6502Regs* r, int32_t kind) {
  if (kind != kM6502IntNmi && !(kind == kM6502IntIrq && !(r->P & kM6502FlagI))) return;
  // Like the extra branch cycle, this cost goes to CycleCount alone; TotalCycles and
  // CyclesSinceTake do not see it.
  r->CycleCount -= kM6502InterruptCycles;
  Push(r, static_cast<uint8_t>(r->PC >> 8));
  Push(r, static_cast<uint8_t>(r->PC));
  // B is masked out of the pushed copy so that a handler can tell an IRQ from a BRK, which shares
  // its vector. The mask is needed because PLP and RTI can load B into P.
  Push(r, static_cast<uint8_t>(r->P & ~kM6502FlagB));
  r->P = static_cast<uint8_t>(r->P & ~kM6502FlagD);
  if (kind == kM6502IntIrq) r->P |= kM6502FlagI;
  r->PC = Rd16(kind == kM6502IntNmi ? kM6502VecNmi : kM6502VecIrq);
}

// Read-modify-write at an address.
#define M6502_RMW(fn, adr)    \
  {                           \
    const uint16_t a = adr(r); \
    Wr(a, fn(r, Rd(a)));      \
  }                           \
  break

// Runs one instruction, then does the timing work if the cycle count has run out. Returns 0 when
// the host asked to quit and 1 otherwise, so a caller can loop on the result.
int32_t M6502Step(M6502Regs* r) {
  const uint8_t op = Fetch(r);
  const uint8_t c = kM6502Cycles[op];
  // Charged before the instruction runs, so ArmAfterCli sees a count that already includes the CLI
  // or PLP.
  r->CycleCount -= c;
  r->CyclesSinceTake += c;
  r->TotalCycles += c;

  switch (op) {
    // Loads
    case 0xA9: r->A = Fetch(r); SetNz(r, r->A); break;
    case 0xA5: r->A = Rd(AdrZp(r)); SetNz(r, r->A); break;
    case 0xB5: r->A = Rd(AdrZpX(r)); SetNz(r, r->A); break;
    case 0xAD: r->A = Rd(AdrAbs(r)); SetNz(r, r->A); break;
    case 0xBD: r->A = Rd(AdrAbsX(r)); SetNz(r, r->A); break;
    case 0xB9: r->A = Rd(AdrAbsY(r)); SetNz(r, r->A); break;
    case 0xA1: r->A = Rd(AdrIndX(r)); SetNz(r, r->A); break;
    case 0xB1: r->A = Rd(AdrIndY(r)); SetNz(r, r->A); break;
    case 0xA2: r->X = Fetch(r); SetNz(r, r->X); break;
    case 0xA6: r->X = Rd(AdrZp(r)); SetNz(r, r->X); break;
    // The LDX forms index by Y, since X is the register being loaded; STX at $96 does the same.
    case 0xB6: r->X = Rd(AdrZpY(r)); SetNz(r, r->X); break;
    case 0xAE: r->X = Rd(AdrAbs(r)); SetNz(r, r->X); break;
    case 0xBE: r->X = Rd(AdrAbsY(r)); SetNz(r, r->X); break;
    case 0xA0: r->Y = Fetch(r); SetNz(r, r->Y); break;
    case 0xA4: r->Y = Rd(AdrZp(r)); SetNz(r, r->Y); break;
    case 0xB4: r->Y = Rd(AdrZpX(r)); SetNz(r, r->Y); break;
    case 0xAC: r->Y = Rd(AdrAbs(r)); SetNz(r, r->Y); break;
    case 0xBC: r->Y = Rd(AdrAbsX(r)); SetNz(r, r->Y); break;
    // Stores
    case 0x85: Wr(AdrZp(r), r->A); break;
    case 0x95: Wr(AdrZpX(r), r->A); break;
    case 0x8D: Wr(AdrAbs(r), r->A); break;
    case 0x9D: Wr(AdrAbsX(r), r->A); break;
    case 0x99: Wr(AdrAbsY(r), r->A); break;
    case 0x81: Wr(AdrIndX(r), r->A); break;
    case 0x91: Wr(AdrIndY(r), r->A); break;
    case 0x86: Wr(AdrZp(r), r->X); break;
    case 0x96: Wr(AdrZpY(r), r->X); break;
    case 0x8E: Wr(AdrAbs(r), r->X); break;
    case 0x84: Wr(AdrZp(r), r->Y); break;
    case 0x94: Wr(AdrZpX(r), r->Y); break;
    case 0x8C: Wr(AdrAbs(r), r->Y); break;
    // ADC, SBC, AND, ORA, EOR, CMP
#define M6502_ALU(base, body)                                   \
  case base + 0x09: { const uint8_t m = Fetch(r); body; } break;          \
  case base + 0x05: { const uint8_t m = Rd(AdrZp(r)); body; } break;      \
  case base + 0x15: { const uint8_t m = Rd(AdrZpX(r)); body; } break;     \
  case base + 0x0D: { const uint8_t m = Rd(AdrAbs(r)); body; } break;     \
  case base + 0x1D: { const uint8_t m = Rd(AdrAbsX(r)); body; } break;    \
  case base + 0x19: { const uint8_t m = Rd(AdrAbsY(r)); body; } break;    \
  case base + 0x01: { const uint8_t m = Rd(AdrIndX(r)); body; } break;    \
  case base + 0x11: { const uint8_t m = Rd(AdrIndY(r)); body; } break;
    // The base is the operation's opcode group and the macro adds the mode's offset: $60 + $0D is
    // $6D, ADC absolute. Groups $80 and $A0 are the stores and loads written out above; $80 cannot
    // use the macro, since $89 is a two-byte no-op rather than an immediate store.
    M6502_ALU(0x00, r->A |= m; SetNz(r, r->A))
    M6502_ALU(0x20, r->A &= m; SetNz(r, r->A))
    M6502_ALU(0x40, r->A ^= m; SetNz(r, r->A))
    M6502_ALU(0x60, Adc(r, m))
    M6502_ALU(0xC0, Cmp(r, r->A, m))
    M6502_ALU(0xE0, Sbc(r, m))
#undef M6502_ALU
    case 0xE0: Cmp(r, r->X, Fetch(r)); break;
    case 0xE4: Cmp(r, r->X, Rd(AdrZp(r))); break;
    case 0xEC: Cmp(r, r->X, Rd(AdrAbs(r))); break;
    case 0xC0: Cmp(r, r->Y, Fetch(r)); break;
    case 0xC4: Cmp(r, r->Y, Rd(AdrZp(r))); break;
    case 0xCC: Cmp(r, r->Y, Rd(AdrAbs(r))); break;
    case 0x24: Bit(r, Rd(AdrZp(r))); break;
    case 0x2C: Bit(r, Rd(AdrAbs(r))); break;
    // Read-modify-write
    case 0x0A: r->A = Asl(r, r->A); break;
    // M6502_RMW ends in a break that takes its semicolon from here, so these cases do not fall
    // through. It computes the address once and reuses it for the read and the write; evaluating
    // the mode twice would advance PC twice.
    case 0x06: M6502_RMW(Asl, AdrZp);
    case 0x16: M6502_RMW(Asl, AdrZpX);
    case 0x0E: M6502_RMW(Asl, AdrAbs);
    case 0x1E: M6502_RMW(Asl, AdrAbsX);
    case 0x4A: r->A = Lsr(r, r->A); break;
    case 0x46: M6502_RMW(Lsr, AdrZp);
    case 0x56: M6502_RMW(Lsr, AdrZpX);
    case 0x4E: M6502_RMW(Lsr, AdrAbs);
    case 0x5E: M6502_RMW(Lsr, AdrAbsX);
    case 0x2A: r->A = Rol(r, r->A); break;
    case 0x26: M6502_RMW(Rol, AdrZp);
    case 0x36: M6502_RMW(Rol, AdrZpX);
    case 0x2E: M6502_RMW(Rol, AdrAbs);
    case 0x3E: M6502_RMW(Rol, AdrAbsX);
    case 0x6A: r->A = Ror(r, r->A); break;
    case 0x66: M6502_RMW(Ror, AdrZp);
    case 0x76: M6502_RMW(Ror, AdrZpX);
    case 0x6E: M6502_RMW(Ror, AdrAbs);
    case 0x7E: M6502_RMW(Ror, AdrAbsX);
    case 0xE6: M6502_RMW(Inc, AdrZp);
    case 0xF6: M6502_RMW(Inc, AdrZpX);
    case 0xEE: M6502_RMW(Inc, AdrAbs);
    case 0xFE: M6502_RMW(Inc, AdrAbsX);
    case 0xC6: M6502_RMW(Dec, AdrZp);
    case 0xD6: M6502_RMW(Dec, AdrZpX);
    case 0xCE: M6502_RMW(Dec, AdrAbs);
    case 0xDE: M6502_RMW(Dec, AdrAbsX);
    // Register
    case 0xE8: r->X = Inc(r, r->X); break;
    case 0xC8: r->Y = Inc(r, r->Y); break;
    case 0xCA: r->X = Dec(r, r->X); break;
    case 0x88: r->Y = Dec(r, r->Y); break;
    case 0xAA: r->X = r->A; SetNz(r, r->X); break;
    case 0x8A: r->A = r->X; SetNz(r, r->A); break;
    case 0xA8: r->Y = r->A; SetNz(r, r->Y); break;
    case 0x98: r->A = r->Y; SetNz(r, r->A); break;
    case 0xBA: r->X = r->S; SetNz(r, r->X); break;
    // The one register transfer that leaves N and Z alone.
    case 0x9A: r->S = r->X; break;
    // Stack
    case 0x48: Push(r, r->A); break;
    case 0x68: r->A = Pull(r); SetNz(r, r->A); break;
    case 0x08:  // as on the chip, the pushed copy has B and bit 5 set
      Push(r, static_cast<uint8_t>(r->P | kM6502FlagB | kM6502FlagR));
      break;
    case 0x28: {
      const uint8_t old = r->P;
      // Bit 5 is forced on whatever the stack held; the other bits, B included, are taken as
      // pulled.
      r->P = static_cast<uint8_t>(Pull(r) | kM6502FlagR);
      if ((old & kM6502FlagI) && !(r->P & kM6502FlagI) && r->IntRequest) ArmAfterCli(r);
    } break;
    // Flow
    case 0x4C: r->PC = AdrAbs(r); break;
    case 0x6C: r->PC = Rd16Page(AdrAbs(r)); break;
    case 0x20: {
      const uint16_t target = Rd16(r->PC);
      // The pushed address is that of the last byte of the JSR, and RTS adds 1 to it. A JSR at
      // $8000 pushes $8002 and the matching RTS resumes at $8003.
      const uint16_t last = static_cast<uint16_t>(r->PC + 1);
      Push(r, static_cast<uint8_t>(last >> 8));
      Push(r, static_cast<uint8_t>(last));
      r->PC = target;
    } break;
    case 0x60: {
      // Low byte first, as it was pushed last. It has its own statement because two Pull calls in
      // one expression could run in either order.
      const uint8_t lo = Pull(r);
      r->PC = static_cast<uint16_t>((lo | Pull(r) << 8) + 1);
    } break;
    // Undoes M6502Interrupt and BRK: P first, then PC. Unlike RTS it adds nothing, because those
    // push the exact address to resume at.
    case 0x40: {
      r->P = static_cast<uint8_t>(Pull(r) | kM6502FlagR);
      const uint8_t lo = Pull(r);
      r->PC = static_cast<uint16_t>(lo | Pull(r) << 8);
    } break;
    case 0x00:
      r->PC = static_cast<uint16_t>(r->PC + 1);  // the padding byte
      Push(r, static_cast<uint8_t>(r->PC >> 8));
      Push(r, static_cast<uint8_t>(r->PC));
      Push(r, static_cast<uint8_t>(r->P | kM6502FlagB));
      r->P = static_cast<uint8_t>((r->P & ~kM6502FlagD) | kM6502FlagI);
      r->PC = Rd16(kM6502VecIrq);
      break;
    case 0x10: Branch(r, !(r->P & kM6502FlagN)); break;
    case 0x30: Branch(r, r->P & kM6502FlagN); break;
    case 0x50: Branch(r, !(r->P & kM6502FlagV)); break;
    case 0x70: Branch(r, r->P & kM6502FlagV); break;
    case 0x90: Branch(r, !(r->P & kM6502FlagC)); break;
    case 0xB0: Branch(r, r->P & kM6502FlagC); break;
    case 0xD0: Branch(r, !(r->P & kM6502FlagZ)); break;
    case 0xF0: Branch(r, r->P & kM6502FlagZ); break;
    // Flags
    case 0x18: r->P &= static_cast<uint8_t>(~kM6502FlagC); break;
    case 0x38: r->P |= kM6502FlagC; break;
    case 0x58:
      r->P &= static_cast<uint8_t>(~kM6502FlagI);
      if (r->IntRequest) ArmAfterCli(r);
      break;
    case 0x78: r->P |= kM6502FlagI; break;
    case 0xD8: r->P &= static_cast<uint8_t>(~kM6502FlagD); break;
    // D is kept so that programs see it in pushed copies of P, but Adc and Sbc never test it.
    case 0xF8: r->P |= kM6502FlagD; break;
    case 0xB8: r->P &= static_cast<uint8_t>(~kM6502FlagV); break;
    case 0xEA: break;
    // Undocumented, stable on the 2A03: combined read-modify-write and ALU steps in the
    // addressing modes of their column.
#define M6502_RMW_MODES(base, fn)                                                        \
  case base + 0x03: M6502_RMW(fn, AdrIndX);                                              \
  case base + 0x07: M6502_RMW(fn, AdrZp);                                                \
  case base + 0x0F: M6502_RMW(fn, AdrAbs);                                               \
  case base + 0x13: M6502_RMW(fn, AdrIndY);                                              \
  case base + 0x17: M6502_RMW(fn, AdrZpX);                                               \
  case base + 0x1B: M6502_RMW(fn, AdrAbsY);                                              \
  case base + 0x1F: M6502_RMW(fn, AdrAbsX);
    // The base picks the operation and the offset the mode, so $C0 + $13 is $D3, Dcp on (zp),Y.
    // Groups $80 and $A0 are left out: in these columns they store A & X or load both registers,
    // as handled below.
    M6502_RMW_MODES(0x00, Slo)
    M6502_RMW_MODES(0x20, Rla)
    M6502_RMW_MODES(0x40, Sre)
    M6502_RMW_MODES(0x60, Rra)
    M6502_RMW_MODES(0xC0, Dcp)
    M6502_RMW_MODES(0xE0, Isc)
#undef M6502_RMW_MODES
    case 0xA3: Lax(r, Rd(AdrIndX(r))); break;
    case 0xA7: Lax(r, Rd(AdrZp(r))); break;
    case 0xAF: Lax(r, Rd(AdrAbs(r))); break;
    case 0xB3: Lax(r, Rd(AdrIndY(r))); break;
    case 0xB7: Lax(r, Rd(AdrZpY(r))); break;
    case 0xBF: Lax(r, Rd(AdrAbsY(r))); break;
    case 0xAB: Lax(r, Fetch(r)); break;  // the chip's constant is taken as $FF
    // Stores A & X and changes no flags or registers. The zero-page indexed form at $97 goes by Y.
    case 0x83: Wr(AdrIndX(r), r->A & r->X); break;
    case 0x87: Wr(AdrZp(r), r->A & r->X); break;
    case 0x8F: Wr(AdrAbs(r), r->A & r->X); break;
    case 0x97: Wr(AdrZpY(r), r->A & r->X); break;
    case 0x9C: ShStore(r, r->Y, r->X); break;
    case 0x9E: ShStore(r, r->X, r->Y); break;
    case 0xEB: Sbc(r, Fetch(r)); break;
    case 0x0B: case 0x2B:  // ANC: AND, then C = N
      r->A &= Fetch(r);
      SetNz(r, r->A);
      r->P = static_cast<uint8_t>((r->P & ~kM6502FlagC) | (r->A >> 7));
      break;
    // C receives bit 0 of the AND result, and N always ends up clear, as the shift brings in a 0.
    case 0x4B: r->A &= Fetch(r); r->A = Lsr(r, r->A); break;  // ALR
    case 0x6B: {  // ARR: AND, ROR; C = bit 6, V = bit 6 ^ bit 5
      const uint8_t v = static_cast<uint8_t>(r->A & Fetch(r));
      // Not done through Ror, whose carry would be bit 0 of v. For v = $C0 with C clear, A becomes
      // $60: bit 6 is 1, so C is set, and bits 6 and 5 agree, so V is clear.
      r->A = static_cast<uint8_t>((v >> 1) | ((r->P & kM6502FlagC) << 7));
      SetNz(r, r->A);
      r->P = static_cast<uint8_t>((r->P & ~(kM6502FlagC | kM6502FlagV)) | ((r->A >> 6) & 1) |
                                  (((r->A >> 6) ^ (r->A >> 5)) & 1 ? kM6502FlagV : 0));
    } break;
    case 0xCB: {  // AXS: X = (A & X) - operand, C = no borrow
      const uint8_t m = Fetch(r);
      // A itself is not changed, and the incoming carry does not count as a borrow. A = $0F, X =
      // $3C and operand $02 give $0C - $02, so X becomes $0A with C set.
      const uint8_t ax = static_cast<uint8_t>(r->A & r->X);
      r->P = static_cast<uint8_t>((r->P & ~kM6502FlagC) | (ax >= m ? kM6502FlagC : 0));
      r->X = static_cast<uint8_t>(ax - m);
      SetNz(r, r->X);
    } break;
    // Undocumented no-ops of 1 to 3 bytes; those with a memory operand read it, as the chip does.
    case 0x1A: case 0x3A: case 0x5A: case 0x7A: case 0xDA: case 0xFA: break;
    case 0x80: case 0x82: case 0x89: case 0xC2: case 0xE2: Fetch(r); break;
    // The value is dropped, but the read still goes out on the bus, where a host's handler may
    // react to it.
    case 0x04: case 0x44: case 0x64: Rd(AdrZp(r)); break;
    case 0x14: case 0x34: case 0x54: case 0x74: case 0xD4: case 0xF4: Rd(AdrZpX(r)); break;
    case 0x0C: Rd(AdrAbs(r)); break;
    case 0x1C: case 0x3C: case 0x5C: case 0x7C: case 0xDC: case 0xFC: Rd(AdrAbsX(r)); break;
    // Unstable on the chip: only their operands are skipped.
    case 0x8B: Fetch(r); break;
    case 0x93: Fetch(r); break;
    // AdrAbs is called only to move PC past the two operand bytes; the address it forms is never
    // accessed.
    case 0x9B: case 0x9F: case 0xBB: AdrAbs(r); break;
    default:  // KIL: a one-byte no-op here
      if (r->TrapReport) TrapReport(r, op);
      break;
  }

  // Cycles are left in the current period, so no hook runs and no interrupt is looked at.
  if (r->CycleCount > 0) return 1;
  int32_t pending;
  if (r->AfterCli) {
    // The window after a CLI closes. With 50 saved and a 2-cycle instruction just run, the count
    // goes from -1 to 48, as if it had never been set aside. The scanline hook is not called on
    // this path, and IntRequest is left for the host to clear.
    r->CycleCount += r->BackupCount - 1;
    r->AfterCli = 0;
    pending = r->IntRequest;
  } else {
    pending = M6502Bus.Scanline(r);
    // Reloaded after the hook returns, so a ScanlinePeriod changed inside the hook applies at
    // once, whereas a CycleCount written there is lost.
    r->CycleCount = r->ScanlinePeriod;
  }
  // Checked after the count has been restored or reloaded, so stepping can resume after a quit.
  if (pending == kM6502IntQuit) return 0;
  if (pending == kM6502IntNmi || pending == kM6502IntIrq) M6502Interrupt(r, pending);
  return 1;
}
#undef M6502_RMW

// ---- Disassembler ----

namespace {

// kModeNone has to stay 0 apart from the real modes, as it marks table slots with no documented
// opcode.
enum : uint8_t {
  kModeNone, kModeAcc, kModeImp, kModeImm, kModeAbs, kModeZp, kModeZpX, kModeZpY, kModeAbsX,
  kModeAbsY, kModeRel, kModeIndX, kModeIndY, kModeInd,
};

constexpr const char* kMnemonics[56] = {
    "adc", "and", "asl", "bcc", "bcs", "beq", "bit", "bmi", "bne", "bpl", "brk", "bvc", "bvs", "clc",
    "cld", "cli", "clv", "cmp", "cpx", "cpy", "dec", "dex", "dey", "eor", "inc", "inx", "iny", "jmp",
    "jsr", "lda", "ldx", "ldy", "lsr", "nop", "ora", "pha", "php", "pla", "plp", "rol", "ror", "rti",
    "rts", "sbc", "sec", "sed", "sei", "sta", "stx", "sty", "tax", "tay", "tsx", "txa", "txs", "tya",
};
// These index kMnemonics, so both lists must keep the same order: kAdc is 0 and kTya is 55. A new
// name goes in the same place in both.
enum : uint8_t {
  kAdc, kAnd, kAsl, kBcc, kBcs, kBeq, kBit, kBmi, kBne, kBpl, kBrk, kBvc, kBvs, kClc, kCld, kCli,
  kClv, kCmp, kCpx, kCpy, kDec, kDex, kDey, kEor, kInc, kInx, kIny, kJmp, kJsr, kLda, kLdx, kLdy,
  kLsr, kNop, kOra, kPha, kPhp, kPla, kPlp, kRol, kRor, kRti, kRts, kSbc, kSec, kSed, kSei, kSta,
  kStx, kSty, kTax, kTay, kTsx, kTxa, kTxs, kTya,
};

struct OpInfo { uint8_t mnem = 0, mode = kModeNone; };
struct OpDef { uint8_t op, mnem, mode; };

// The documented opcode matrix.
constexpr OpDef kDocumented[] = {
    {0x69, kAdc, kModeImm}, {0x65, kAdc, kModeZp}, {0x75, kAdc, kModeZpX}, {0x6D, kAdc, kModeAbs},
    {0x7D, kAdc, kModeAbsX}, {0x79, kAdc, kModeAbsY}, {0x61, kAdc, kModeIndX}, {0x71, kAdc, kModeIndY},
    {0x29, kAnd, kModeImm}, {0x25, kAnd, kModeZp}, {0x35, kAnd, kModeZpX}, {0x2D, kAnd, kModeAbs},
    {0x3D, kAnd, kModeAbsX}, {0x39, kAnd, kModeAbsY}, {0x21, kAnd, kModeIndX}, {0x31, kAnd, kModeIndY},
    {0x0A, kAsl, kModeAcc}, {0x06, kAsl, kModeZp}, {0x16, kAsl, kModeZpX}, {0x0E, kAsl, kModeAbs},
    {0x1E, kAsl, kModeAbsX},
    {0x90, kBcc, kModeRel}, {0xB0, kBcs, kModeRel}, {0xF0, kBeq, kModeRel}, {0x30, kBmi, kModeRel},
    {0xD0, kBne, kModeRel}, {0x10, kBpl, kModeRel}, {0x50, kBvc, kModeRel}, {0x70, kBvs, kModeRel},
    {0x24, kBit, kModeZp}, {0x2C, kBit, kModeAbs}, {0x00, kBrk, kModeImp},
    {0x18, kClc, kModeImp}, {0xD8, kCld, kModeImp}, {0x58, kCli, kModeImp}, {0xB8, kClv, kModeImp},
    {0xC9, kCmp, kModeImm}, {0xC5, kCmp, kModeZp}, {0xD5, kCmp, kModeZpX}, {0xCD, kCmp, kModeAbs},
    {0xDD, kCmp, kModeAbsX}, {0xD9, kCmp, kModeAbsY}, {0xC1, kCmp, kModeIndX}, {0xD1, kCmp, kModeIndY},
    {0xE0, kCpx, kModeImm}, {0xE4, kCpx, kModeZp}, {0xEC, kCpx, kModeAbs},
    {0xC0, kCpy, kModeImm}, {0xC4, kCpy, kModeZp}, {0xCC, kCpy, kModeAbs},
    {0xC6, kDec, kModeZp}, {0xD6, kDec, kModeZpX}, {0xCE, kDec, kModeAbs}, {0xDE, kDec, kModeAbsX},
    {0xCA, kDex, kModeImp}, {0x88, kDey, kModeImp},
    {0x49, kEor, kModeImm}, {0x45, kEor, kModeZp}, {0x55, kEor, kModeZpX}, {0x4D, kEor, kModeAbs},
    {0x5D, kEor, kModeAbsX}, {0x59, kEor, kModeAbsY}, {0x41, kEor, kModeIndX}, {0x51, kEor, kModeIndY},
    {0xE6, kInc, kModeZp}, {0xF6, kInc, kModeZpX}, {0xEE, kInc, kModeAbs}, {0xFE, kInc, kModeAbsX},
    {0xE8, kInx, kModeImp}, {0xC8, kIny, kModeImp},
    {0x4C, kJmp, kModeAbs}, {0x6C, kJmp, kModeInd}, {0x20, kJsr, kModeAbs},
    {0xA9, kLda, kModeImm}, {0xA5, kLda, kModeZp}, {0xB5, kLda, kModeZpX}, {0xAD, kLda, kModeAbs},
    {0xBD, kLda, kModeAbsX}, {0xB9, kLda, kModeAbsY}, {0xA1, kLda, kModeIndX}, {0xB1, kLda, kModeIndY},
    {0xA2, kLdx, kModeImm}, {0xA6, kLdx, kModeZp}, {0xB6, kLdx, kModeZpY}, {0xAE, kLdx, kModeAbs},
    {0xBE, kLdx, kModeAbsY},
    {0xA0, kLdy, kModeImm}, {0xA4, kLdy, kModeZp}, {0xB4, kLdy, kModeZpX}, {0xAC, kLdy, kModeAbs},
    {0xBC, kLdy, kModeAbsX},
    {0x4A, kLsr, kModeAcc}, {0x46, kLsr, kModeZp}, {0x56, kLsr, kModeZpX}, {0x4E, kLsr, kModeAbs},
    {0x5E, kLsr, kModeAbsX}, {0xEA, kNop, kModeImp},
    {0x09, kOra, kModeImm}, {0x05, kOra, kModeZp}, {0x15, kOra, kModeZpX}, {0x0D, kOra, kModeAbs},
    {0x1D, kOra, kModeAbsX}, {0x19, kOra, kModeAbsY}, {0x01, kOra, kModeIndX}, {0x11, kOra, kModeIndY},
    {0x48, kPha, kModeImp}, {0x08, kPhp, kModeImp}, {0x68, kPla, kModeImp}, {0x28, kPlp, kModeImp},
    {0x2A, kRol, kModeAcc}, {0x26, kRol, kModeZp}, {0x36, kRol, kModeZpX}, {0x2E, kRol, kModeAbs},
    {0x3E, kRol, kModeAbsX},
    {0x6A, kRor, kModeAcc}, {0x66, kRor, kModeZp}, {0x76, kRor, kModeZpX}, {0x6E, kRor, kModeAbs},
    {0x7E, kRor, kModeAbsX}, {0x40, kRti, kModeImp}, {0x60, kRts, kModeImp},
    {0xE9, kSbc, kModeImm}, {0xE5, kSbc, kModeZp}, {0xF5, kSbc, kModeZpX}, {0xED, kSbc, kModeAbs},
    {0xFD, kSbc, kModeAbsX}, {0xF9, kSbc, kModeAbsY}, {0xE1, kSbc, kModeIndX}, {0xF1, kSbc, kModeIndY},
    {0x38, kSec, kModeImp}, {0xF8, kSed, kModeImp}, {0x78, kSei, kModeImp},
    {0x85, kSta, kModeZp}, {0x95, kSta, kModeZpX}, {0x8D, kSta, kModeAbs}, {0x9D, kSta, kModeAbsX},
    {0x99, kSta, kModeAbsY}, {0x81, kSta, kModeIndX}, {0x91, kSta, kModeIndY},
    {0x86, kStx, kModeZp}, {0x96, kStx, kModeZpY}, {0x8E, kStx, kModeAbs},
    {0x84, kSty, kModeZp}, {0x94, kSty, kModeZpX}, {0x8C, kSty, kModeAbs},
    {0xAA, kTax, kModeImp}, {0xA8, kTay, kModeImp}, {0xBA, kTsx, kModeImp}, {0x8A, kTxa, kModeImp},
    {0x9A, kTxs, kModeImp}, {0x98, kTya, kModeImp},
};
// Catches a missing or extra row, but not a repeated opcode, where the later row would win in
// OpTable.
static_assert(sizeof(kDocumented) / sizeof(kDocumented[0]) == 151);

constexpr struct OpTable {
  OpInfo v[256];
  constexpr OpTable() : v() {
    // Filled at compile time. Opcodes without a row keep the OpInfo defaults, and kModeNone then
    // sends them to the default case of M6502Disassemble.
    for (const OpDef& d : kDocumented) v[d.op] = {d.mnem, d.mode};
  }
} kOps;

}  // namespace

// Writes one instruction as text and returns its length in bytes, which is how far to step for the
// next one. For the bytes AD 02 20 it writes "lda $2002" and returns 3.
int32_t M6502Disassemble(char* text, size_t size, const uint8_t* b, uint16_t address) {
  const OpInfo info = kOps.v[b[0]];
  const char* m = kMnemonics[info.mnem];
  // Both operand bytes are read before the mode is known, so b must have three readable bytes even
  // for a one-byte instruction.
  const unsigned w = static_cast<unsigned>(b[1] | b[2] << 8);
  switch (info.mode) {
    case kModeAcc: std::snprintf(text, size, "%s a", m); return 1;
    // BRK comes here too and counts as one byte, so its padding byte is listed as an instruction
    // of its own, although M6502Step skips it.
    case kModeImp: std::snprintf(text, size, "%s", m); return 1;
    case kModeImm: std::snprintf(text, size, "%s #$%02X", m, b[1]); return 2;
    case kModeAbs: std::snprintf(text, size, "%s $%04X", m, w); return 3;
    case kModeZp: std::snprintf(text, size, "%s $%02X", m, b[1]); return 2;
    case kModeZpX: std::snprintf(text, size, "%s $%02X,x", m, b[1]); return 2;
    case kModeZpY: std::snprintf(text, size, "%s $%02X,y", m, b[1]); return 2;
    case kModeAbsX: std::snprintf(text, size, "%s $%04X,x", m, w); return 3;
    case kModeAbsY: std::snprintf(text, size, "%s $%04X,y", m, w); return 3;
    case kModeRel: {
      // The branch target as the CPU computes it, inside the 64 KB address space.
      const uint16_t target = static_cast<uint16_t>(address + 2 + static_cast<int8_t>(b[1]));
      // The target matches what Branch reaches: at address $8000 with offset $FE it is $8000,
      // printed with eight digits as $00008000.
      std::snprintf(text, size, "%s $%08X", m, static_cast<unsigned>(target));
      return 2;
    }
    case kModeIndX: std::snprintf(text, size, "%s ($%02X,x)", m, b[1]); return 2;
    case kModeIndY: std::snprintf(text, size, "%s ($%02X),y", m, b[1]); return 2;
    case kModeInd: std::snprintf(text, size, "%s ($%04X)", m, w); return 3;
    // Undocumented opcodes also land here as single data bytes, including those that M6502Step
    // runs with operands.
    default: std::snprintf(text, size, ".db $%02X\t\t; <Invalid OPcode>", b[0]); return 1;
  }
}
