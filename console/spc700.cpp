// SPC700 interpreter: 256 opcode routines over the record SpcCpu, its RAM and the I/O hooks.
// Flags are kept unpacked (carry byte, zero/negative holder, overflow byte) so that most routines
// only store their result; PSW is packed on demand. All addresses are 16-bit, so operand fetches at
// 0xFFFF wrap to 0x0000 and nothing reaches beyond the 64 KB RAM.
#include "console/spc700.h"

// Row = high nibble, column = low nibble; a taken conditional branch adds TwoCycles.
const uint8_t SpcCycles[kSpcOpcodes] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,   //
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,   //
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,   //
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,   //
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,   //
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,   //
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,   //
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,   //
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,   //
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  //
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,   //
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,   //
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,   //
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,   //
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,   //
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,   //
};

// Holds SpcCycles scaled by the clock multiplier. It is all zero until SpcCpuSetMultiplier fills
// it, and until then instructions run without advancing StepCounter, apart from halted steps.
int32_t SpcStepCycles[kSpcOpcodes];
// Null until SpcCpuAttach. The routines below dereference it unchecked, so attaching must come
// before anything else here.
SpcCpuState* SpcCpu = nullptr;
// Opcode bytes, operands, stack, pointers in the direct page and vectors are read from here
// without passing the I/O hooks. Only data accesses through the four accessors below can reach a
// hook.
uint8_t* SpcRam = nullptr;
uint8_t* SpcExtraRam = nullptr;

namespace {

// Default hooks that treat the register area as ordinary RAM, so the interpreter can run with no
// sound unit behind it.
uint8_t FlatIoRead(uint16_t address) { return SpcRam[address]; }
void FlatIoWrite(uint16_t address, uint8_t value) { SpcRam[address] = value; }

}  // namespace

// SpcCpuAttach puts these defaults back, so a caller's own hooks have to be installed after
// attaching.
SpcIoReadFn SpcIoRead = FlatIoRead;
SpcIoWriteFn SpcIoWrite = FlatIoWrite;

// ---- memory accessors ----

uint8_t SpcReadDirect(uint8_t offset) {
  // The registers appear in the direct page only while it is page 0. With the P flag set, offset
  // 0xF4 means plain RAM at 0x1F4 and no hook is called.
  const uint16_t base = SpcCpu->DpBase;
  if (base == 0 && offset >= kSpcIoBase) return SpcIoRead(offset);
  return SpcRam[base + offset];
}

// The value comes first and the offset second, the reverse of SpcWriteAbsolute. Both are bytes, so
// swapped arguments compile without complaint.
void SpcWriteDirect(uint8_t value, uint8_t offset) {
  const uint16_t base = SpcCpu->DpBase;
  if (base == 0 && offset >= kSpcIoBase) {
    SpcIoWrite(offset, value);
    return;
  }
  SpcRam[base + offset] = value;
}

uint8_t SpcReadAbsolute(uint16_t address) {
  // Masking off the low four bits sends the 16 addresses from kSpcIoBase to the hook. Reads at
  // kSpcRomBase and above need no hook, because SpcRam already holds what the processor should see
  // there.
  if ((address & 0xFFF0) == kSpcIoBase) return SpcIoRead(address);
  return SpcRam[address];
}

void SpcWriteAbsolute(uint16_t address, uint8_t value) {
  // Writes from kSpcRomBase up go to the hook as well, which decides whether the byte lands in
  // visible RAM or in the RAM beneath the boot ROM. A direct store here would overwrite a mapped
  // ROM.
  if ((address & 0xFFF0) == kSpcIoBase || address >= kSpcRomBase) {
    SpcIoWrite(address, value);
    return;
  }
  SpcRam[address] = value;
}

// Merges the unpacked flags into Psw and returns it. Z is set when the low byte of Nz is zero, N
// when bit 7 or bit 15 is set. Bit 15 lets both be true at once: 0x8000 packs to Z and N, 0x0080
// to N alone, 0x0001 to neither.
uint8_t SpcPackPsw() {
  SpcCpuState& c = *SpcCpu;
  c.Psw = static_cast<uint8_t>((c.Psw & kSpcPswKept) | c.Carry | ((c.Nz & 0xFF) == 0 ? kSpcFlagZ : 0) |
                               c.Overflow << 6 | ((c.Nz & 0x8080) ? kSpcFlagN : 0));
  return c.Psw;
}

// The inverse of SpcPackPsw, used for POP PSW and RETI. It has to refresh every unpacked copy,
// since the routines test those and not the Psw bits.
void SpcUnpackPsw(uint8_t psw) {
  SpcCpuState& c = *SpcCpu;
  c.Psw = psw;
  c.Carry = psw & kSpcFlagC;
  // Picks an Nz value that packs back to the same two flags: 0x8000 for Z with N, 0 for Z alone,
  // 0x81 for N alone and 1 for neither.
  if (psw & kSpcFlagZ)
    c.Nz = (psw & kSpcFlagN) ? 0x8000 : 0;
  else
    c.Nz = static_cast<uint16_t>(1 | (psw & kSpcFlagN));
  c.Overflow = (psw >> 6) & 1;
  // DpBase is a cached form of the P flag, so whatever changes P must change both, as OpClrp and
  // OpSetp also do.
  c.DpBase = (psw & kSpcFlagP) ? 0x100 : 0x000;
  c.Halted = 0;
}

namespace {

// ---- operands and addressing ----

inline SpcCpuState& Cpu() { return *SpcCpu; }
// Operands are addressed relative to the opcode, so a routine must fetch them before it advances
// Pc.
inline uint8_t Op1() { return SpcRam[static_cast<uint16_t>(SpcCpu->Pc + 1)]; }
inline uint8_t Op2() { return SpcRam[static_cast<uint16_t>(SpcCpu->Pc + 2)]; }
inline uint16_t OpWord() { return static_cast<uint16_t>(Op1() | Op2() << 8); }
// Both pointer bytes stay within the direct page: for offset 0xFF the high byte comes from offset
// 0x00 of the same page, not from the next one.
inline uint16_t DpWordRaw(uint8_t offset) {
  const uint16_t base = SpcCpu->DpBase;
  return static_cast<uint16_t>(SpcRam[base + offset] | SpcRam[base + static_cast<uint8_t>(offset + 1)] << 8);
}
// (dp+X): pointer at direct page + byte + X.
inline uint16_t AddrIndX() { return DpWordRaw(static_cast<uint8_t>(Op1() + SpcCpu->X)); }
// (dp)+Y: pointer at direct page + byte, plus Y.
inline uint16_t AddrIndY() { return static_cast<uint16_t>(DpWordRaw(Op1()) + SpcCpu->Y); }
// The sum wraps at 64 KB, so 0xFFF0 indexed by 0x20 addresses 0x0010.
inline uint16_t AddrAbsX() { return static_cast<uint16_t>(OpWord() + SpcCpu->X); }
inline uint16_t AddrAbsY() { return static_cast<uint16_t>(OpWord() + SpcCpu->Y); }
// Indexing stays within the direct page: byte 0xF0 with X = 0x20 gives offset 0x10.
inline uint8_t OffDpX() { return static_cast<uint8_t>(Op1() + SpcCpu->X); }
inline uint8_t OffDpY() { return static_cast<uint8_t>(Op1() + SpcCpu->Y); }

// Folds a 16-bit result into one byte for Nz: the high byte supplies the sign, and bit 0 is forced
// on when the low byte is not zero. 0x8000 gives 0x80 (negative), 0x0040 gives 1 (neither flag),
// and only 0x0000 gives zero.
inline uint8_t Nz16(uint32_t w) { return static_cast<uint8_t>(((w >> 8) & 0xFF) | ((w & 0xFF) ? 1 : 0)); }
// H has no unpacked copy. It lives in Psw itself, so this takes effect at once and SpcPackPsw has
// nothing to merge for it.
inline void SetH(bool on) { Cpu().Psw = static_cast<uint8_t>(on ? (Cpu().Psw | kSpcFlagH) : (Cpu().Psw & ~kSpcFlagH)); }

// ---- ALU (result into the destination; CMP returns the register unchanged) ----

using AluFn = uint8_t (*)(uint8_t, uint8_t);

uint8_t AluOr(uint8_t a, uint8_t b) { return Cpu().Nz = a | b; }
uint8_t AluAnd(uint8_t a, uint8_t b) { return Cpu().Nz = a & b; }
uint8_t AluEor(uint8_t a, uint8_t b) { return Cpu().Nz = a ^ b; }
uint8_t AluCmp(uint8_t a, uint8_t b) {
  const int32_t d = a - b;
  // Carry after a comparison or subtraction means that no borrow was needed, so equal operands set
  // it.
  Cpu().Carry = d >= 0;
  // The cut to a byte matters: 0 - 255 is 0xFF01 in 16 bits, whose bit 15 would read as negative,
  // while the 8-bit result 0x01 is positive.
  Cpu().Nz = static_cast<uint8_t>(d);
  return a;
}
uint8_t AluAdc(uint8_t a, uint8_t b) {
  SpcCpuState& c = Cpu();
  const int32_t sum = a + b + c.Carry;
  const uint8_t r = static_cast<uint8_t>(sum);
  // H needs the incoming carry, so it is worked out before Carry is overwritten on the next line.
  SetH((a & 15) + (b & 15) + c.Carry > 15);
  c.Carry = sum >= 0x100;
  // Signed overflow: the operands agree in sign and the result does not. 0x7F + 0x01 gives 0x80
  // and sets it; 0xFF + 0x01 gives 0x00 with a carry but no overflow.
  c.Overflow = ((~(a ^ b) & (b ^ r)) >> 7) & 1;
  return c.Nz = r;
}
uint8_t AluSbc(uint8_t a, uint8_t b) {
  SpcCpuState& c = Cpu();
  // A clear carry subtracts one more. With carry set, 0x50 - 0x60 gives -16: the result is 0xF0
  // and the new carry is 0.
  const int32_t d = static_cast<int16_t>(c.Carry + a - b - 1);
  const uint8_t r = static_cast<uint8_t>(d);
  // H is set when the low nibble did not borrow, the same sense as Carry. It too must use the
  // carry from before the instruction.
  SetH((a & 15) - (b & 15) - (c.Carry ^ 1) >= 0);
  c.Carry = d >= 0;
  c.Overflow = ((a ^ b) & (a ^ r) & 0x80) ? 1 : 0;
  return c.Nz = r;
}

// One template for each addressing mode, with the operation as parameter. The dp, dp+X and (X)
// forms go through SpcReadDirect and so follow the P flag; the rest form a full 16-bit address.
template <AluFn F> void OpADp() { Cpu().A = F(Cpu().A, SpcReadDirect(Op1())); Cpu().Pc += 2; }
template <AluFn F> void OpAAbs() { Cpu().A = F(Cpu().A, SpcReadAbsolute(OpWord())); Cpu().Pc += 3; }
template <AluFn F> void OpAIndXReg() { Cpu().A = F(Cpu().A, SpcReadDirect(Cpu().X)); Cpu().Pc += 1; }
template <AluFn F> void OpAIndX() { Cpu().A = F(Cpu().A, SpcReadAbsolute(AddrIndX())); Cpu().Pc += 2; }
template <AluFn F> void OpAImm() { Cpu().A = F(Cpu().A, Op1()); Cpu().Pc += 2; }
template <AluFn F> void OpADpX() { Cpu().A = F(Cpu().A, SpcReadDirect(OffDpX())); Cpu().Pc += 2; }
template <AluFn F> void OpAAbsX() { Cpu().A = F(Cpu().A, SpcReadAbsolute(AddrAbsX())); Cpu().Pc += 3; }
template <AluFn F> void OpAAbsY() { Cpu().A = F(Cpu().A, SpcReadAbsolute(AddrAbsY())); Cpu().Pc += 3; }
template <AluFn F> void OpAIndY() { Cpu().A = F(Cpu().A, SpcReadAbsolute(AddrIndY())); Cpu().Pc += 2; }
// dp,dp: encoded source then destination.
template <AluFn F, bool kStore> void OpDpDp() {
  // The source is read before the destination. With I/O hooks installed this order can be
  // observed, since a register read may have side effects.
  const uint8_t src = SpcReadDirect(Op1());
  const uint8_t dst = Op2();
  const uint8_t r = F(SpcReadDirect(dst), src);
  // CMP instantiates this with kStore false: it sets flags only, and no write reaches a hook.
  if (kStore) SpcWriteDirect(r, dst);
  Cpu().Pc += 3;
}
// dp,#imm: encoded immediate then destination.
template <AluFn F, bool kStore> void OpDpImm() {
  const uint8_t imm = Op1();
  const uint8_t dst = Op2();
  const uint8_t r = F(SpcReadDirect(dst), imm);
  if (kStore) SpcWriteDirect(r, dst);
  Cpu().Pc += 3;
}
// (X),(Y): Y points at the source and X at the destination, both in the direct page.
template <AluFn F, bool kStore> void OpXY() {
  const uint8_t src = SpcReadDirect(Cpu().Y);
  const uint8_t r = F(SpcReadDirect(Cpu().X), src);
  if (kStore) SpcWriteDirect(r, Cpu().X);
  Cpu().Pc += 1;
}
// Only the flags are wanted here, so the value that AluCmp returns is dropped.
void OpCmpXImm() { AluCmp(Cpu().X, Op1()); Cpu().Pc += 2; }
void OpCmpXDp() { AluCmp(Cpu().X, SpcReadDirect(Op1())); Cpu().Pc += 2; }
void OpCmpXAbs() { AluCmp(Cpu().X, SpcReadAbsolute(OpWord())); Cpu().Pc += 3; }
void OpCmpYImm() { AluCmp(Cpu().Y, Op1()); Cpu().Pc += 2; }
void OpCmpYDp() { AluCmp(Cpu().Y, SpcReadDirect(Op1())); Cpu().Pc += 2; }
void OpCmpYAbs() { AluCmp(Cpu().Y, SpcReadAbsolute(OpWord())); Cpu().Pc += 3; }

// ---- shifts, rotates, INC, DEC ----

using UnFn = uint8_t (*)(uint8_t);
uint8_t UnAsl(uint8_t v) { Cpu().Carry = v >> 7; return Cpu().Nz = static_cast<uint8_t>(v << 1); }
uint8_t UnLsr(uint8_t v) { Cpu().Carry = v & 1; return Cpu().Nz = v >> 1; }
uint8_t UnRol(uint8_t v) {
  // The old carry is shifted in before the bit shifted out replaces it. With carry set, 0x80
  // becomes 0x01 and carry stays set.
  const uint8_t r = static_cast<uint8_t>(v << 1 | Cpu().Carry);
  Cpu().Carry = v >> 7;
  return Cpu().Nz = r;
}
uint8_t UnRor(uint8_t v) {
  // Carry enters at bit 7: with carry set, 0x01 becomes 0x80 and bit 0 goes out into Carry.
  const uint8_t r = static_cast<uint8_t>(v >> 1 | Cpu().Carry << 7);
  Cpu().Carry = v & 1;
  return Cpu().Nz = r;
}
// INC and DEC touch only N and Z. Carry survives, so a loop can step a counter between the bytes
// of a multi-byte addition.
uint8_t UnInc(uint8_t v) { return Cpu().Nz = static_cast<uint8_t>(v + 1); }
uint8_t UnDec(uint8_t v) { return Cpu().Nz = static_cast<uint8_t>(v - 1); }

// Read, modify, write: on an I/O register both the read hook and the write hook run.
template <UnFn F> void OpUnDp() {
  const uint8_t off = Op1();
  SpcWriteDirect(F(SpcReadDirect(off)), off);
  Cpu().Pc += 2;
}
template <UnFn F> void OpUnDpX() {
  const uint8_t off = OffDpX();
  SpcWriteDirect(F(SpcReadDirect(off)), off);
  Cpu().Pc += 2;
}
template <UnFn F> void OpUnAbs() {
  const uint16_t a = OpWord();
  SpcWriteAbsolute(a, F(SpcReadAbsolute(a)));
  Cpu().Pc += 3;
}
template <UnFn F> void OpUnA() { Cpu().A = F(Cpu().A); Cpu().Pc += 1; }
template <UnFn F> void OpUnX() { Cpu().X = F(Cpu().X); Cpu().Pc += 1; }
template <UnFn F> void OpUnY() { Cpu().Y = F(Cpu().Y); Cpu().Pc += 1; }

// ---- MOV ----

inline uint8_t Ld(uint8_t v) { return Cpu().Nz = v; }
// Loads into A, X and Y pass through Ld and so set N and Z. The stores further down leave all
// flags alone.
void OpMovAImm() { Cpu().A = Ld(Op1()); Cpu().Pc += 2; }
void OpMovAIndXReg() { Cpu().A = Ld(SpcReadDirect(Cpu().X)); Cpu().Pc += 1; }
// N and Z describe the loaded byte, not the incremented X, which wraps from 0xFF to 0x00.
void OpMovAIndXInc() { Cpu().A = Ld(SpcReadDirect(Cpu().X)); Cpu().X++; Cpu().Pc += 1; }
void OpMovADp() { Cpu().A = Ld(SpcReadDirect(Op1())); Cpu().Pc += 2; }
void OpMovADpX() { Cpu().A = Ld(SpcReadDirect(OffDpX())); Cpu().Pc += 2; }
void OpMovAAbs() { Cpu().A = Ld(SpcReadAbsolute(OpWord())); Cpu().Pc += 3; }
void OpMovAAbsX() { Cpu().A = Ld(SpcReadAbsolute(AddrAbsX())); Cpu().Pc += 3; }
void OpMovAAbsY() { Cpu().A = Ld(SpcReadAbsolute(AddrAbsY())); Cpu().Pc += 3; }
void OpMovAIndX() { Cpu().A = Ld(SpcReadAbsolute(AddrIndX())); Cpu().Pc += 2; }
void OpMovAIndY() { Cpu().A = Ld(SpcReadAbsolute(AddrIndY())); Cpu().Pc += 2; }
void OpMovXImm() { Cpu().X = Ld(Op1()); Cpu().Pc += 2; }
void OpMovXDp() { Cpu().X = Ld(SpcReadDirect(Op1())); Cpu().Pc += 2; }
void OpMovXDpY() { Cpu().X = Ld(SpcReadDirect(OffDpY())); Cpu().Pc += 2; }
void OpMovXAbs() { Cpu().X = Ld(SpcReadAbsolute(OpWord())); Cpu().Pc += 3; }
void OpMovYImm() { Cpu().Y = Ld(Op1()); Cpu().Pc += 2; }
void OpMovYDp() { Cpu().Y = Ld(SpcReadDirect(Op1())); Cpu().Pc += 2; }
void OpMovYDpX() { Cpu().Y = Ld(SpcReadDirect(OffDpX())); Cpu().Pc += 2; }
void OpMovYAbs() { Cpu().Y = Ld(SpcReadAbsolute(OpWord())); Cpu().Pc += 3; }

void OpMovIndXRegA() { SpcWriteDirect(Cpu().A, Cpu().X); Cpu().Pc += 1; }
void OpMovIndXIncA() { SpcWriteDirect(Cpu().A, Cpu().X); Cpu().X++; Cpu().Pc += 1; }
void OpMovDpA() { SpcWriteDirect(Cpu().A, Op1()); Cpu().Pc += 2; }
void OpMovDpXA() { SpcWriteDirect(Cpu().A, OffDpX()); Cpu().Pc += 2; }
void OpMovAbsA() { SpcWriteAbsolute(OpWord(), Cpu().A); Cpu().Pc += 3; }
void OpMovAbsXA() { SpcWriteAbsolute(AddrAbsX(), Cpu().A); Cpu().Pc += 3; }
void OpMovAbsYA() { SpcWriteAbsolute(AddrAbsY(), Cpu().A); Cpu().Pc += 3; }
void OpMovIndXA() { SpcWriteAbsolute(AddrIndX(), Cpu().A); Cpu().Pc += 2; }
void OpMovIndYA() { SpcWriteAbsolute(AddrIndY(), Cpu().A); Cpu().Pc += 2; }
void OpMovDpX() { SpcWriteDirect(Cpu().X, Op1()); Cpu().Pc += 2; }
void OpMovDpYX() { SpcWriteDirect(Cpu().X, OffDpY()); Cpu().Pc += 2; }
void OpMovAbsX() { SpcWriteAbsolute(OpWord(), Cpu().X); Cpu().Pc += 3; }
void OpMovDpY() { SpcWriteDirect(Cpu().Y, Op1()); Cpu().Pc += 2; }
void OpMovDpXY() { SpcWriteDirect(Cpu().Y, OffDpX()); Cpu().Pc += 2; }
void OpMovAbsY() { SpcWriteAbsolute(OpWord(), Cpu().Y); Cpu().Pc += 3; }

void OpMovAX() { Cpu().A = Ld(Cpu().X); Cpu().Pc += 1; }
void OpMovAY() { Cpu().A = Ld(Cpu().Y); Cpu().Pc += 1; }
void OpMovXA() { Cpu().X = Ld(Cpu().A); Cpu().Pc += 1; }
void OpMovYA() { Cpu().Y = Ld(Cpu().A); Cpu().Pc += 1; }
void OpMovXSp() { Cpu().X = Ld(Cpu().Sp); Cpu().Pc += 1; }
// Unlike the other register moves, this one does not go through Ld: setting the stack pointer
// leaves N and Z as they were.
void OpMovSpX() { Cpu().Sp = Cpu().X; Cpu().Pc += 1; }
// MOV dp,dp and MOV dp,#imm do not read the destination.
void OpMovDpDp() { SpcWriteDirect(SpcReadDirect(Op1()), Op2()); Cpu().Pc += 3; }
// The immediate is encoded first and the destination second, which happens to match the argument
// order of SpcWriteDirect.
void OpMovDpImm() { SpcWriteDirect(Op1(), Op2()); Cpu().Pc += 3; }

// ---- 16-bit ----

inline uint16_t Ya() { return static_cast<uint16_t>(Cpu().Y << 8 | Cpu().A); }
inline void SetYa(uint32_t w) { Cpu().A = static_cast<uint8_t>(w); Cpu().Y = static_cast<uint8_t>(w >> 8); }

void OpMovwYaDp() {
  const uint8_t off = Op1();
  const uint8_t lo = SpcReadDirect(off);
  // The high byte's offset wraps inside the direct page, so a word at 0xFF has its high byte at
  // 0x00. The other word instructions do the same.
  const uint8_t hi = SpcReadDirect(static_cast<uint8_t>(off + 1));
  SetYa(static_cast<uint32_t>(hi << 8 | lo));
  Cpu().Nz = Nz16(Ya());
  Cpu().Pc += 2;
}
void OpMovwDpYa() {
  const uint8_t off = Op1();
  SpcWriteDirect(Cpu().A, off);
  SpcWriteDirect(Cpu().Y, static_cast<uint8_t>(off + 1));
  Cpu().Pc += 2;
}
// INCW and DECW, with kDelta 1 or -1. The step runs across both bytes (0x00FF + 1 stores 0x00,
// then 0x01) and wraps at 16 bits; Carry, V and H are left alone.
template <int kDelta> void OpIncDecW() {
  const uint8_t off = Op1();
  const uint8_t lo = SpcReadDirect(off);
  const uint8_t hi = SpcReadDirect(static_cast<uint8_t>(off + 1));
  const uint16_t w = static_cast<uint16_t>((hi << 8 | lo) + kDelta);
  SpcWriteDirect(static_cast<uint8_t>(w), off);
  SpcWriteDirect(static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(off + 1));
  Cpu().Nz = Nz16(w);
  Cpu().Pc += 2;
}
// Subtracts the memory word from YA for the flags only. Carry, N and Z change, while V and H keep
// their values, unlike in SUBW.
void OpCmpw() {
  const uint8_t off = Op1();
  const uint8_t lo = SpcReadDirect(off);
  const uint8_t hi = SpcReadDirect(static_cast<uint8_t>(off + 1));
  const int32_t d = Ya() - (hi << 8 | lo);
  Cpu().Carry = d >= 0;
  Cpu().Nz = Nz16(static_cast<uint16_t>(d));
  Cpu().Pc += 2;
}
// ADDW and SUBW read the high byte first.
inline uint16_t ReadWordHighFirst(uint8_t off) {
  const uint8_t hi = SpcReadDirect(static_cast<uint8_t>(off + 1));
  const uint8_t lo = SpcReadDirect(off);
  return static_cast<uint16_t>(hi << 8 | lo);
}
// No carry comes in, unlike ADC; Carry is output only.
void OpAddw() {
  SpcCpuState& c = Cpu();
  const uint16_t w = ReadWordHighFirst(Op1());
  const uint16_t ya = Ya();
  const uint32_t sum = ya + w;
  const uint16_t r = static_cast<uint16_t>(sum);
  c.Carry = sum >= 0x10000;
  c.Overflow = ((~(ya ^ w) & (w ^ r)) >> 15) & 1;
  // The half carry of a word is the one out of bit 11: 0x0FFF + 0x0001 sets it, 0x00FF + 0x0001
  // does not.
  SetH((ya & 0xFFF) + (w & 0xFFF) > 0xFFF);
  SetYa(r);
  c.Nz = Nz16(r);
  c.Pc += 2;
}
void OpSubw() {
  SpcCpuState& c = Cpu();
  const uint16_t w = ReadWordHighFirst(Op1());
  const uint16_t ya = Ya();
  const int32_t d = ya - w;
  const uint16_t r = static_cast<uint16_t>(d);
  c.Carry = d >= 0;
  c.Overflow = ((ya ^ w) & (ya ^ r) & 0x8000) ? 1 : 0;
  // Set when the low 12 bits did not borrow: 0x1000 - 0x0001 clears H but sets Carry.
  SetH((ya & 0xFFF) - (w & 0xFFF) >= 0);
  SetYa(r);
  c.Nz = Nz16(r);
  c.Pc += 2;
}

// ---- bits ----

template <int kBit> void OpSet1() {
  // SET1 and CLR1 change one bit in the direct page through the accessors, so they also work on
  // I/O registers, and they leave the flags alone.
  const uint8_t off = Op1();
  SpcWriteDirect(static_cast<uint8_t>(SpcReadDirect(off) | 1 << kBit), off);
  Cpu().Pc += 2;
}
template <int kBit> void OpClr1() {
  const uint8_t off = Op1();
  SpcWriteDirect(static_cast<uint8_t>(SpcReadDirect(off) & ~(1 << kBit)), off);
  Cpu().Pc += 2;
}
void OpTset1() {
  const uint16_t a = OpWord();
  const uint8_t v = SpcReadAbsolute(a);
  // N and Z come from the comparison A - v with the old memory value, not from the stored result.
  // Carry is untouched, unlike in CMP. A = 0x01 with v = 0x03 gives 0xFE, so N is set.
  Cpu().Nz = static_cast<uint8_t>(Cpu().A - v);
  SpcWriteAbsolute(a, v | Cpu().A);
  Cpu().Pc += 3;
}
void OpTclr1() {
  const uint16_t a = OpWord();
  const uint8_t v = SpcReadAbsolute(a);
  Cpu().Nz = static_cast<uint8_t>(Cpu().A - v);
  SpcWriteAbsolute(a, static_cast<uint8_t>(v & ~Cpu().A));
  Cpu().Pc += 3;
}
// The operand word packs a 13-bit address with the bit number in its top three bits: 0x6123 means
// bit 3 of address 0x0123. Only addresses below 0x2000 can be reached.
inline uint8_t MemBit(uint16_t word) { return (SpcReadAbsolute(word & 0x1FFF) >> (word >> 13)) & 1; }
// When Carry already decides the result, memory is not read, so no I/O read hook runs. The AND1
// forms skip the read in the same way when Carry is clear.
void OpOr1() { if (!Cpu().Carry) Cpu().Carry = MemBit(OpWord()); Cpu().Pc += 3; }
void OpOr1Not() { if (!Cpu().Carry) Cpu().Carry = MemBit(OpWord()) ^ 1; Cpu().Pc += 3; }
void OpAnd1() { if (Cpu().Carry) Cpu().Carry = MemBit(OpWord()); Cpu().Pc += 3; }
void OpAnd1Not() { if (Cpu().Carry) Cpu().Carry = MemBit(OpWord()) ^ 1; Cpu().Pc += 3; }
void OpEor1() { Cpu().Carry ^= MemBit(OpWord()); Cpu().Pc += 3; }
void OpMov1CBit() { Cpu().Carry = MemBit(OpWord()); Cpu().Pc += 3; }
void OpMov1BitC() {
  const uint16_t word = OpWord();
  const uint16_t a = word & 0x1FFF;
  const uint8_t mask = static_cast<uint8_t>(1 << (word >> 13));
  const uint8_t v = SpcReadAbsolute(a);
  SpcWriteAbsolute(a, static_cast<uint8_t>(Cpu().Carry ? (v | mask) : (v & ~mask)));
  Cpu().Pc += 3;
}
void OpNot1() {
  const uint16_t word = OpWord();
  const uint16_t a = word & 0x1FFF;
  SpcWriteAbsolute(a, static_cast<uint8_t>(SpcReadAbsolute(a) ^ (1 << (word >> 13))));
  Cpu().Pc += 3;
}

// ---- branches ----

// len = instruction length; the displacement is its last byte.
inline void Branch(bool taken, int len) {
  // Callers evaluate their condition first, while Pc is still at the opcode. The displacement is
  // signed and counts from the next instruction: at 0x0200 with length 2, byte 0xFE leads back to
  // 0x0200.
  SpcCpuState& c = Cpu();
  const int8_t rel = static_cast<int8_t>(SpcRam[static_cast<uint16_t>(c.Pc + len - 1)]);
  c.Pc = static_cast<uint16_t>(c.Pc + len);
  if (taken) {
    c.Pc = static_cast<uint16_t>(c.Pc + rel);
    // SpcStepCycles holds the cost of a branch not taken; the extra two cycles are added here.
    c.StepCounter += c.TwoCycles;
  }
}
void OpBpl() { Branch(!(Cpu().Nz & 0x8080), 2); }
void OpBmi() { Branch(Cpu().Nz & 0x8080, 2); }
void OpBvc() { Branch(!Cpu().Overflow, 2); }
void OpBvs() { Branch(Cpu().Overflow, 2); }
void OpBcc() { Branch(!Cpu().Carry, 2); }
void OpBcs() { Branch(Cpu().Carry, 2); }
void OpBne() { Branch((Cpu().Nz & 0xFF) != 0, 2); }
void OpBeq() { Branch((Cpu().Nz & 0xFF) == 0, 2); }
// Does not use Branch: it is always taken, and its table entry of 4 already includes the jump.
void OpBra() { Cpu().Pc = static_cast<uint16_t>(Cpu().Pc + 2 + static_cast<int8_t>(Op1())); }
template <int kBit> void OpBbs() { Branch((SpcReadDirect(Op1()) >> kBit) & 1, 3); }
template <int kBit> void OpBbc() { Branch(!((SpcReadDirect(Op1()) >> kBit) & 1), 3); }
void OpCbneDp() { Branch(SpcReadDirect(Op1()) != Cpu().A, 3); }
void OpCbneDpX() { Branch(SpcReadDirect(OffDpX()) != Cpu().A, 3); }
// Leaves the flags alone. The count is decremented before the test, so a starting value of 0
// becomes 0xFF and branches, giving 256 passes.
void OpDbnzDp() {
  const uint8_t off = Op1();
  const uint8_t v = static_cast<uint8_t>(SpcReadDirect(off) - 1);
  SpcWriteDirect(v, off);
  Branch(v != 0, 3);
}
void OpDbnzY() { Cpu().Y--; Branch(Cpu().Y != 0, 2); }

// ---- stack, jumps, calls ----

inline void Push(uint8_t v) { SpcRam[kSpcStackPage + Cpu().Sp--] = v; }
inline uint8_t Pop() { return SpcRam[kSpcStackPage + ++Cpu().Sp]; }
// Two-byte pushes and pops go byte by byte within page 1: high byte first on the way down.
inline void PushReturn(uint16_t ret) {
  Push(static_cast<uint8_t>(ret >> 8));
  Push(static_cast<uint8_t>(ret));
}
inline uint16_t PopReturn() {
  // The low byte is popped in a statement of its own, because two Pop calls in one expression
  // could run in either order.
  const uint8_t lo = Pop();
  return static_cast<uint16_t>(Pop() << 8 | lo);
}
// Vectors are read as the processor sees them: the boot ROM while it is mapped.
inline uint16_t VectorWord(uint16_t address) {
  // The second address is not wrapped, so the vector must lie below 0xFFFF.
  return static_cast<uint16_t>(SpcRam[address] | SpcRam[address + 1] << 8);
}

void OpPushA() { Push(Cpu().A); Cpu().Pc += 1; }
void OpPushX() { Push(Cpu().X); Cpu().Pc += 1; }
void OpPushY() { Push(Cpu().Y); Cpu().Pc += 1; }
// Psw alone is stale for C, Z, V and N, so it has to be packed before it is pushed.
void OpPushPsw() { Push(SpcPackPsw()); Cpu().Pc += 1; }
void OpPopA() { Cpu().A = Pop(); Cpu().Pc += 1; }
void OpPopX() { Cpu().X = Pop(); Cpu().Pc += 1; }
void OpPopY() { Cpu().Y = Pop(); Cpu().Pc += 1; }
// Can also switch the direct page, since SpcUnpackPsw updates DpBase.
void OpPopPsw() { SpcUnpackPsw(Pop()); Cpu().Pc += 1; }

void OpJmpAbs() { Cpu().Pc = OpWord(); }
void OpJmpIndX() {
  const uint16_t a = AddrAbsX();
  const uint8_t lo = SpcReadAbsolute(a);
  const uint8_t hi = SpcReadAbsolute(static_cast<uint16_t>(a + 1));
  Cpu().Pc = static_cast<uint16_t>(hi << 8 | lo);
}
void OpCall() {
  // The target is read before the push: code running in page 1 could otherwise have its own
  // operand overwritten by the return address.
  const uint16_t target = OpWord();
  // What is pushed is the address of the next instruction, so OpRet can load it unchanged. CALL at
  // 0x0200 pushes 0x0203.
  PushReturn(static_cast<uint16_t>(Cpu().Pc + 3));
  Cpu().Pc = target;
}
void OpPcall() {
  const uint8_t n = Op1();
  PushReturn(static_cast<uint16_t>(Cpu().Pc + 2));
  Cpu().Pc = static_cast<uint16_t>(kSpcPcallBase + n);
}
template <int kN> void OpTcall() {
  PushReturn(static_cast<uint16_t>(Cpu().Pc + 1));
  // The vectors run downwards, two bytes for each number: TCALL 1 uses the word just below that of
  // TCALL 0, and TCALL 15 the one 30 bytes below.
  Cpu().Pc = VectorWord(static_cast<uint16_t>(kSpcTcallVector - 2 * kN));
}
void OpRet() { Cpu().Pc = PopReturn(); }
void OpBrk() {
  SpcCpuState& c = Cpu();
  PushReturn(static_cast<uint16_t>(c.Pc + 1));
  Push(SpcPackPsw());
  c.Psw = static_cast<uint8_t>((c.Psw | kSpcFlagB) & ~kSpcFlagI);
  c.Pc = VectorWord(kSpcBrkVector);
}
void OpReti() {
  // Pops in the reverse order of OpBrk: flags first, then the return address.
  SpcUnpackPsw(Pop());
  Cpu().Pc = PopReturn();
}

// ---- flags and the rest ----

void OpClrc() { Cpu().Carry = 0; Cpu().Pc += 1; }
void OpSetc() { Cpu().Carry = 1; Cpu().Pc += 1; }
void OpNotc() { Cpu().Carry ^= 1; Cpu().Pc += 1; }
// Clears the half carry together with V.
void OpClrv() { Cpu().Overflow = 0; SetH(false); Cpu().Pc += 1; }
void OpClrp() { Cpu().Psw &= static_cast<uint8_t>(~kSpcFlagP); Cpu().DpBase = 0x000; Cpu().Pc += 1; }
void OpSetp() { Cpu().Psw |= kSpcFlagP; Cpu().DpBase = 0x100; Cpu().Pc += 1; }
void OpEi() { Cpu().Psw |= kSpcFlagI; Cpu().Pc += 1; }
void OpDi() { Cpu().Psw &= static_cast<uint8_t>(~kSpcFlagI); Cpu().Pc += 1; }

void OpNop() { Cpu().Pc += 1; }
// SLEEP and STOP: the processor halts past the opcode until a reset or a restore.
void OpSleep() {
  Cpu().Pc += 1;
  // SpcCpuExecute then only counts time. SpcCpuReset and SpcUnpackPsw are what clear this.
  Cpu().Halted = 1;
}

inline bool HalfCarry() { return (Cpu().Psw & kSpcFlagH) != 0; }
// Corrects A after a BCD addition: 0x19 + 0x28 leaves 0x41 with H set, and adding 6 gives 0x47.
// Carry can be set here but is not cleared.
void OpDaa() {
  SpcCpuState& c = Cpu();
  // The high digit goes first because this test needs the uncorrected A. Adding 0x60 leaves the
  // low nibble as it was for the next test: 0x9A becomes 0xFA, then 0x00 with carry.
  if (c.Carry || c.A > 0x99) {
    c.A = static_cast<uint8_t>(c.A + 0x60);
    c.Carry = 1;
  }
  if (HalfCarry() || (c.A & 15) > 9) c.A = static_cast<uint8_t>(c.A + 6);
  c.Nz = c.A;
  c.Pc += 1;
}
// The mirror image for subtraction, where clear flags mean a borrow: 0x42 - 0x15 leaves 0x2D with
// H clear, and taking off 6 gives 0x27.
void OpDas() {
  SpcCpuState& c = Cpu();
  if (!c.Carry || c.A > 0x99) {
    c.A = static_cast<uint8_t>(c.A - 0x60);
    c.Carry = 0;
  }
  if (!HalfCarry() || (c.A & 15) > 9) c.A = static_cast<uint8_t>(c.A - 6);
  c.Nz = c.A;
  c.Pc += 1;
}
void OpMul() {
  const uint16_t ya = static_cast<uint16_t>(Cpu().Y * Cpu().A);
  SetYa(ya);
  // N and Z reflect only the high byte: 0x01 times 0x80 is 0x0080, which sets Z although the
  // product is not zero.
  Cpu().Nz = Cpu().Y;
  Cpu().Pc += 1;
}
// The chip's divider: exact while the quotient fits (Y < 2X); past that it gives the results
// below, X = 0 included.
void OpDiv() {
  SpcCpuState& c = Cpu();
  const int32_t ya = Ya();
  const int32_t x = c.X;
  SetH((c.Y & 15) >= (x & 15));
  c.Overflow = c.Y >= x;  // the quotient does not fit in 8 bits
  // Also false for X = 0, so the division below cannot be by zero. The quotient can reach 511
  // here: A keeps its low eight bits and V acts as the ninth. YA = 0x0200 with X = 2 gives 256, so
  // A = 0 and V = 1.
  if (c.Y < 2 * x) {
    c.A = static_cast<uint8_t>(ya / x);
    c.Y = static_cast<uint8_t>(ya % x);
  } else {
    // X is a byte, so 256 - x is at least 1. For X = 0 and YA = 0x1234, A becomes 255 - 18 = 0xED
    // and Y becomes 0x34.
    c.A = static_cast<uint8_t>(255 - (ya - 512 * x) / (256 - x));
    c.Y = static_cast<uint8_t>(x + (ya - 512 * x) % (256 - x));
  }
  c.Nz = c.A;
  c.Pc += 1;
}
void OpXcn() { Cpu().A = Ld(static_cast<uint8_t>(Cpu().A >> 4 | Cpu().A << 4)); Cpu().Pc += 1; }

}  // namespace

// clang-format off
const SpcOpFn SpcOpTable[kSpcOpcodes] = {
  // 0x00
  OpNop, OpTcall<0>, OpSet1<0>, OpBbs<0>, OpADp<AluOr>, OpAAbs<AluOr>, OpAIndXReg<AluOr>, OpAIndX<AluOr>,
  OpAImm<AluOr>, OpDpDp<AluOr, true>, OpOr1, OpUnDp<UnAsl>, OpUnAbs<UnAsl>, OpPushPsw, OpTset1, OpBrk,
  // 0x10
  OpBpl, OpTcall<1>, OpClr1<0>, OpBbc<0>, OpADpX<AluOr>, OpAAbsX<AluOr>, OpAAbsY<AluOr>, OpAIndY<AluOr>,
  OpDpImm<AluOr, true>, OpXY<AluOr, true>, OpIncDecW<-1>, OpUnDpX<UnAsl>, OpUnA<UnAsl>, OpUnX<UnDec>, OpCmpXAbs, OpJmpIndX,
  // 0x20
  OpClrp, OpTcall<2>, OpSet1<1>, OpBbs<1>, OpADp<AluAnd>, OpAAbs<AluAnd>, OpAIndXReg<AluAnd>, OpAIndX<AluAnd>,
  OpAImm<AluAnd>, OpDpDp<AluAnd, true>, OpOr1Not, OpUnDp<UnRol>, OpUnAbs<UnRol>, OpPushA, OpCbneDp, OpBra,
  // 0x30
  OpBmi, OpTcall<3>, OpClr1<1>, OpBbc<1>, OpADpX<AluAnd>, OpAAbsX<AluAnd>, OpAAbsY<AluAnd>, OpAIndY<AluAnd>,
  OpDpImm<AluAnd, true>, OpXY<AluAnd, true>, OpIncDecW<1>, OpUnDpX<UnRol>, OpUnA<UnRol>, OpUnX<UnInc>, OpCmpXDp, OpCall,
  // 0x40
  OpSetp, OpTcall<4>, OpSet1<2>, OpBbs<2>, OpADp<AluEor>, OpAAbs<AluEor>, OpAIndXReg<AluEor>, OpAIndX<AluEor>,
  OpAImm<AluEor>, OpDpDp<AluEor, true>, OpAnd1, OpUnDp<UnLsr>, OpUnAbs<UnLsr>, OpPushX, OpTclr1, OpPcall,
  // 0x50
  OpBvc, OpTcall<5>, OpClr1<2>, OpBbc<2>, OpADpX<AluEor>, OpAAbsX<AluEor>, OpAAbsY<AluEor>, OpAIndY<AluEor>,
  OpDpImm<AluEor, true>, OpXY<AluEor, true>, OpCmpw, OpUnDpX<UnLsr>, OpUnA<UnLsr>, OpMovXA, OpCmpYAbs, OpJmpAbs,
  // 0x60
  OpClrc, OpTcall<6>, OpSet1<3>, OpBbs<3>, OpADp<AluCmp>, OpAAbs<AluCmp>, OpAIndXReg<AluCmp>, OpAIndX<AluCmp>,
  OpAImm<AluCmp>, OpDpDp<AluCmp, false>, OpAnd1Not, OpUnDp<UnRor>, OpUnAbs<UnRor>, OpPushY, OpDbnzDp, OpRet,
  // 0x70
  OpBvs, OpTcall<7>, OpClr1<3>, OpBbc<3>, OpADpX<AluCmp>, OpAAbsX<AluCmp>, OpAAbsY<AluCmp>, OpAIndY<AluCmp>,
  OpDpImm<AluCmp, false>, OpXY<AluCmp, false>, OpAddw, OpUnDpX<UnRor>, OpUnA<UnRor>, OpMovAX, OpCmpYDp, OpReti,
  // 0x80
  OpSetc, OpTcall<8>, OpSet1<4>, OpBbs<4>, OpADp<AluAdc>, OpAAbs<AluAdc>, OpAIndXReg<AluAdc>, OpAIndX<AluAdc>,
  OpAImm<AluAdc>, OpDpDp<AluAdc, true>, OpEor1, OpUnDp<UnDec>, OpUnAbs<UnDec>, OpMovYImm, OpPopPsw, OpMovDpImm,
  // 0x90
  OpBcc, OpTcall<9>, OpClr1<4>, OpBbc<4>, OpADpX<AluAdc>, OpAAbsX<AluAdc>, OpAAbsY<AluAdc>, OpAIndY<AluAdc>,
  OpDpImm<AluAdc, true>, OpXY<AluAdc, true>, OpSubw, OpUnDpX<UnDec>, OpUnA<UnDec>, OpMovXSp, OpDiv, OpXcn,
  // 0xA0
  OpEi, OpTcall<10>, OpSet1<5>, OpBbs<5>, OpADp<AluSbc>, OpAAbs<AluSbc>, OpAIndXReg<AluSbc>, OpAIndX<AluSbc>,
  OpAImm<AluSbc>, OpDpDp<AluSbc, true>, OpMov1CBit, OpUnDp<UnInc>, OpUnAbs<UnInc>, OpCmpYImm, OpPopA, OpMovIndXIncA,
  // 0xB0
  OpBcs, OpTcall<11>, OpClr1<5>, OpBbc<5>, OpADpX<AluSbc>, OpAAbsX<AluSbc>, OpAAbsY<AluSbc>, OpAIndY<AluSbc>,
  OpDpImm<AluSbc, true>, OpXY<AluSbc, true>, OpMovwYaDp, OpUnDpX<UnInc>, OpUnA<UnInc>, OpMovSpX, OpDas, OpMovAIndXInc,
  // 0xC0
  OpDi, OpTcall<12>, OpSet1<6>, OpBbs<6>, OpMovDpA, OpMovAbsA, OpMovIndXRegA, OpMovIndXA,
  OpCmpXImm, OpMovAbsX, OpMov1BitC, OpMovDpY, OpMovAbsY, OpMovXImm, OpPopX, OpMul,
  // 0xD0
  OpBne, OpTcall<13>, OpClr1<6>, OpBbc<6>, OpMovDpXA, OpMovAbsXA, OpMovAbsYA, OpMovIndYA,
  OpMovDpX, OpMovDpYX, OpMovwDpYa, OpMovDpXY, OpUnY<UnDec>, OpMovAY, OpCbneDpX, OpDaa,
  // 0xE0
  OpClrv, OpTcall<14>, OpSet1<7>, OpBbs<7>, OpMovADp, OpMovAAbs, OpMovAIndXReg, OpMovAIndX,
  OpMovAImm, OpMovXAbs, OpNot1, OpMovYDp, OpMovYAbs, OpNotc, OpPopY, OpSleep,
  // 0xF0
  OpBeq, OpTcall<15>, OpClr1<7>, OpBbc<7>, OpMovADpX, OpMovAAbsX, OpMovAAbsY, OpMovAIndY,
  OpMovXDp, OpMovXDpY, OpMovDpDp, OpMovYDpX, OpUnY<UnInc>, OpMovYA, OpDbnzY, OpSleep,
};
// clang-format on

void SpcCpuAttach(SpcCpuState* cpu, uint8_t* ram, uint8_t* extraRam) {
  // Only pointers and hooks change; registers and counters keep their values, so a state can be
  // attached and then continued. SpcCpuSetMultiplier and SpcCpuReset both write through SpcCpu and
  // must come after this.
  SpcCpu = cpu;
  SpcRam = ram;
  // Without a separate buffer, the RAM beneath the boot ROM is simply the top of the main RAM.
  SpcExtraRam = extraRam ? extraRam : ram + kSpcRomBase;
  SpcIoRead = FlatIoRead;
  SpcIoWrite = FlatIoWrite;
}

void SpcCpuSetMultiplier(int32_t oneCycle) {
  // SpcStepCycles is shared by all states, while OneCycle and TwoCycles are stored in the attached
  // one. After switching to a state with another multiplier, this has to run again to keep them in
  // step.
  for (int32_t op = 0; op < kSpcOpcodes; ++op) SpcStepCycles[op] = SpcCycles[op] * oneCycle;
  SpcCpu->OneCycle = oneCycle;
  SpcCpu->TwoCycles = 2 * oneCycle;
}

// Leaves RAM, OneCycle and TwoCycles alone, so the multiplier survives a reset.
void SpcCpuReset() {
  SpcCpuState& c = *SpcCpu;
  c.StepCounter = 0;
  c.A = c.X = c.Y = 0;
  c.Sp = 0xFF;
  c.Psw = 0;
  c.Carry = 0;
  // Any value with a nonzero low byte and clear sign bits means neither Z nor N; 0 would start
  // with Z set.
  c.Nz = 1;
  c.Overflow = 0;
  c.DpBase = 0;
  c.Halted = 0;
  // The start address comes from SpcRam, so the boot ROM or a program with its vector must be in
  // place before the reset.
  c.Pc = static_cast<uint16_t>(SpcRam[kSpcResetVector] | SpcRam[kSpcResetVector + 1] << 8);
}

// Runs one instruction, or lets time pass if the processor is halted. Callers pace it by watching
// StepCounter.
void SpcCpuExecute() {
  if (SpcCpu->Halted) {
    // Time still advances while halted, so a caller that loops until a cycle count is reached will
    // finish. This amount is not scaled by the multiplier here.
    SpcCpu->StepCounter += kSpcHaltedCycles;
    return;
  }
  const uint8_t op = SpcRam[SpcCpu->Pc];
  // The base cost is added before the routine runs, so an I/O hook it calls sees the counter with
  // this instruction included. Branch adds its extra cycles later.
  SpcCpu->StepCounter += SpcStepCycles[op];
  SpcOpTable[op]();
}
