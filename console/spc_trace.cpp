// SPC700 trace: the opcode tables, the one-instruction listing and the trace file.
#include "console/spc_trace.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "console/spc.h"
#include "engine/cfg.h"

// The formats and forms of the 256 opcodes (row = high nibble).
const char* const SpcMnemonics[256] = {
    // 0_
    "NOP", "TCALL0", "SET0 $%02X", "BBS0 $%02X,$%04X", "OR A,$%02X", "OR A,$%04X", "OR A,(X)",
    "OR A,($%02X+X)", "OR A,#$%02X", "OR $%02X,$%02X", "OR1 C,$%04X,%d", "ASL $%02X", "ASL $%04X", "PUSH PSW",
    "TSET1 $%04X", "BRK",
    // 1_
    "BPL $%04X", "TCALL1", "CLR0 $%02X", "BBC0 $%02X,$%04X", "OR A,$%02X+X", "OR A,$%04X+X", "OR A,$%04X+Y",
    "OR A,($%02X)+Y", "OR $%02X,#$%02X", "OR (X),(Y)", "DECW $%02X", "ASL $%02X+X", "ASL A", "DEC X",
    "CMP X,$%04X", "JMP ($%04X+X)",
    // 2_
    "CLRP", "TCALL2", "SET1 $%02X", "BBS1 $%02X,$%04X", "AND A,$%02X", "AND A,$%04X", "AND A,(X)",
    "AND A,($%02X+X)", "AND A,#$%02X", "AND $%02X,$%02X", "OR1 C,$%04X, not %d", "ROL $%02X", "ROL $%04X",
    "PUSH A", "CBNE $%02X,$%04X", "BRA $%04X",
    // 3_
    "BMI $%04X", "TCALL3", "CLR1 $%02X", "BBC1 $%02X,$%04X", "AND A,$%02X+X", "AND A,$%04X+X", "AND A,$%04X+Y",
    "AND A,($%02X)+Y", "AND $%02X,#$%02X", "AND (X),(Y)", "INCW $%02X", "ROL $%02X+X", "ROL A", "INC X",
    "CMP X,$%02X", "CALL $%04X",
    // 4_
    "SETP", "TCALL4", "SET2 $%02X", "BBS2 $%02X,$%04X", "EOR A,$%02X", "EOR A,$%04X", "EOR A,(X)",
    "EOR A,($%02X+X)", "EOR A,#$%02X", "EOR $%02X,$%02X", "AND1 C,$%04X,%d", "LSR $%02X", "LSR $%04X",
    "PUSH X", "TCLR1 $%04X", "PCALL $%02X",
    // 5_
    "BVC $%04X", "TCALL5", "CLR2 $%02X", "BBC2 $%02X,$%04X", "EOR A,$%02X+X", "EOR A,$%04X+X", "EOR A,$%04X+Y",
    "EOR A,($%02X)+Y", "EOR $%02X,#$%02X", "EOR (X),(Y)", "CMPW YA,$%02X", "LSR $%02X+X", "LSR A", "MOV X,A",
    "CMP Y,$%04X", "JMP $%04X",
    // 6_
    "CLRC", "TCALL6", "SET3 $%02X", "BBS3 $%02X,$%04X", "CMP A,$%02X", "CMP A,$%04X", "CMP A,(X)",
    "CMP A,($%02X+X)", "CMP A,#$%02X", "CMP $%02X,$%02X", "AND1 C, $%04X, not %d", "ROR $%02X", "ROR $%04X",
    "PUSH Y", "DBNZ $%02X,$%04X", "RET",
    // 7_
    "BVS $%04X", "TCALL7", "CLR3 $%02X", "BBC3 $%02X,$%04X", "CMP A,$%02X+X", "CMP A,$%04X+X", "CMP A,$%04X+Y",
    "CMP A,($%02X)+Y", "CMP $%02X,#$%02X", "CMP (X),(Y)", "ADDW YA,$%02X", "ROR $%02X+X", "ROR A", "MOV A,X",
    "CMP Y,$%02X", "RETI",
    // 8_
    "SETC", "TCALL8", "SET4 $%02X", "BBS4 $%02X,$%04X", "ADC A,$%02X", "ADC A,$%04X", "ADC A,(X)",
    "ADC A,($%02X+X)", "ADC A,#$%02X", "ADC $%02X,$%02X", "EOR1 C,$%04X,%d", "DEC $%02X", "DEC $%04X",
    "MOV Y,#$%02X", "POP PSW", "MOV $%02X,#$%02X",
    // 9_
    "BCC $%04X", "TCALL9", "CLR4 $%02X", "BBC4 $%02X,$%04X", "ADC A,$%02X+X", "ADC A,$%04X+X", "ADC A,$%04X+Y",
    "ADC A,($%02X)+Y", "ADC $%02X,#$%02X", "ADC (X),(Y)", "SUBW YA,$%02X", "DEC $%02X+X", "DEC A", "MOV X,SP",
    "DIV YA,X", "XCN A",
    // A_
    "EI", "TCALL10", "SET5 $%02X", "BBS5 $%02X,$%04X", "SBC A,$%02X", "SBC A,$%04X", "SBC A,(X)",
    "SBC A,($%02X+X)", "SBC A,#$%02X", "SBC $%02X,$%02X", "MOV1 C,$%04X,%d", "INC $%02X", "INC $%04X",
    "CMP Y,#$%02X", "POP A", "MOV (X)+,A",
    // B_
    "BCS $%04X", "TCALL11", "CLR5 $%02X", "BBC5 $%02X,$%04X", "SBC A,$%02X+X", "SBC A,$%04X+X",
    "SBC A,$%04X+Y", "SBC A,($%02X)+Y", "SBC $%02X,#$%02X", "SBC (X),(Y)", "MOVW YA,$%02X", "INC $%02X+X",
    "INC A", "MOV SP,X", "DAS", "MOV A,(X)+",
    // C_
    "DI", "TCALL12", "SET6 $%02X", "BBS6 $%02X,$%04X", "MOV $%02X,A", "MOV $%04X,A", "MOV (X),A",
    "MOV ($%02X+X),A", "CMP X,#$%02X", "MOV $%04X,X", "MOV1 $%04X,%d,C", "MOV $%02X,Y", "MOV $%04X,Y",
    "MOV X,#$%02X", "POP X", "MUL YA",
    // D_
    "BNE $%04X", "TCALL13", "CLR6 $%02X", "BBC6 $%02X,$%04X", "MOV $%02X+X,A", "MOV $%04X+X,A",
    "MOV $%04X+Y,A", "MOV ($%02X)+Y,A", "MOV $%02X,X", "MOV $%02X+Y,X", "MOVW $%02X,YA", "MOV $%02X+X,Y",
    "DEC Y", "MOV A,Y", "CBNE $%02X+X,$%04X", "DAA",
    // E_
    "CLRV", "TCALL14", "SET7 $%02X", "BBS7 $%02X,$%04X", "MOV A,$%02X", "MOV A,$%04X", "MOV A,(X)",
    "MOV A,($%02X+X)", "MOV A,#$%02X", "MOV X,$%04X", "NOT1 $%04X,%d", "MOV Y,$%02X", "MOV Y,$%04X", "NOTC",
    "POP Y", "SLEEP",
    // F_
    "BEQ $%04X", "TCALL15", "CLR7 $%02X", "BBC7 $%02X,$%04X", "MOV A,$%02X+X", "MOV A,$%04X+X",
    "MOV A,$%04X+Y", "MOV A,($%02X)+Y", "MOV X,$%02X", "MOV X,$%02X+Y", "MOV $%02X,$%02X", "MOV Y,$%02X+X",
    "INC Y", "MOV Y,A", "DBNZ Y,$%04X", "STOP",
};
// Indexed by opcode, in step with SpcMnemonics: the form decides which arguments SpcDisassemble
// prepares for the format at the same index, so the two tables must change together. Opcode 0x3F,
// for example, is "CALL $%04X" with form 1, one 16-bit operand.
const uint8_t SpcOperandForms[256] = {
    2, 2, 0, 5, 0, 1, 2, 0, 0, 3, 6, 0, 1, 2, 1, 2,  // 0_
    7, 2, 0, 5, 0, 1, 1, 0, 4, 2, 0, 0, 2, 2, 1, 1,  // 1_
    2, 2, 0, 5, 0, 1, 2, 0, 0, 3, 6, 0, 1, 2, 5, 7,  // 2_
    7, 2, 0, 5, 0, 1, 1, 0, 4, 2, 0, 0, 2, 2, 0, 1,  // 3_
    2, 2, 0, 5, 0, 1, 2, 0, 0, 3, 6, 0, 1, 2, 1, 0,  // 4_
    7, 2, 0, 5, 0, 1, 1, 0, 4, 2, 0, 0, 2, 2, 1, 1,  // 5_
    2, 2, 0, 5, 0, 1, 2, 0, 0, 3, 6, 0, 1, 2, 5, 2,  // 6_
    7, 2, 0, 5, 0, 1, 1, 0, 4, 2, 0, 0, 2, 2, 0, 2,  // 7_
    2, 2, 0, 5, 0, 1, 2, 0, 0, 3, 6, 0, 1, 0, 2, 4,  // 8_
    7, 2, 0, 5, 0, 1, 1, 0, 4, 2, 0, 0, 2, 2, 2, 2,  // 9_
    2, 2, 0, 5, 0, 1, 2, 0, 0, 3, 6, 0, 1, 0, 2, 2,  // A_
    7, 2, 0, 5, 0, 1, 1, 0, 4, 2, 0, 0, 2, 2, 2, 2,  // B_
    2, 2, 0, 5, 0, 1, 2, 0, 0, 1, 6, 0, 1, 0, 2, 2,  // C_
    7, 2, 0, 5, 0, 1, 1, 0, 0, 0, 0, 0, 2, 2, 5, 2,  // D_
    2, 2, 0, 5, 0, 1, 2, 0, 0, 1, 6, 0, 1, 2, 2, 2,  // E_
    7, 2, 0, 5, 0, 1, 1, 0, 0, 0, 3, 0, 2, 2, 7, 2,  // F_
};
// Indexed by operand form, not by opcode. The length counts the opcode byte, so form 2 gives 1.
const uint8_t SpcFormLength[8] = {2, 3, 1, 3, 3, 3, 3, 2};

namespace {

constexpr int64_t kSongTimePerTenth = 1000000;  // 100 ns units in a tenth of a second

// Operand bytes come from RAM at 16-bit addresses, as the processor fetches them: an instruction
// at 0xFFFF takes its operands from 0x0000 and 0x0001.
uint8_t Peek(uint32_t address) { return SpcRam ? SpcRam[static_cast<uint16_t>(address)] : 0; }

// The operand byte is sign-extended before the addition and the sum is cut to 16 bits, so a branch
// wraps at either end of the RAM. With from 0x0202 and offset 0xFE (-2) the target is 0x0200, the
// branch itself.
int32_t Rel(uint32_t from, uint8_t offset) {
  return static_cast<uint16_t>(from + static_cast<uint32_t>(static_cast<int8_t>(offset)));
}

void* StdOpen(const char* name) { return std::fopen(name, "wb"); }
void StdWrite(void* f, const char* text, size_t size) { std::fwrite(text, 1, size, static_cast<FILE*>(f)); }
int64_t StdTell(void* f) { return static_cast<int64_t>(std::ftell(static_cast<FILE*>(f))); }
void StdPause() { std::this_thread::yield(); }

// The C stream functions stand here from program start, so tracing works before SpcTraceSetOps has
// been called.
SpcTraceFileOps Ops = {StdOpen, StdWrite, StdTell, StdPause};
void* File;          // the trace file, kept open once created
bool OpenFailed;     // the file could not be created: lines are dropped
int64_t PausedAt;    // the file's size at the last pause

// Needs an open File. Both users run only after SpcTraceStep has one.
void Put(const char* text, size_t size) { Ops.Write(File, text, size); }

// The output ports and RAM 0x000-0x1FF, 16 bytes a line.
void WriteHeader() {
  // The longest line, a RAM row with a three-digit address, takes 56 characters. The snprintf
  // result is therefore the number of characters really in the buffer and can serve as the write
  // size.
  char line[96];
  const uint8_t* p = Spc.OutPorts;
  int n = std::snprintf(line, sizeof line, "\tP0:%x P1:%x P2:%x P3:%x\n", p[0], p[1], p[2], p[3]);
  Put(line, static_cast<size_t>(n));
  for (int32_t at = 0; at < 0x200; at += 16) {
    const uint8_t* r = Spc.Ram + at;
    n = std::snprintf(line, sizeof line,
                      "   %02x:\t%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n", at,
                      r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14],
                      r[15]);
    Put(line, static_cast<size_t>(n));
  }
}

}  // namespace

// Three bytes are fetched whatever the instruction's length; the form then decides which of them
// count. Without RAM every byte reads 0, which lists as a NOP of length 1.
int32_t SpcDisassemble(char* out, uint16_t pc) {
  const uint8_t op = Peek(pc), b1 = Peek(pc + 1u), b2 = Peek(pc + 2u);
  const uint8_t form = SpcOperandForms[op];
  const int32_t length = SpcFormLength[form];
  char prefix[24];
  // Each of the three formats comes to 14 columns, blanks standing in for absent bytes, so that
  // the mnemonic starts at kSpcTraceMnemonicAt for every length.
  if (length == 1)
    std::snprintf(prefix, sizeof prefix, "%04X %02X       ", pc, op);
  else if (length == 2)
    std::snprintf(prefix, sizeof prefix, "%04X %02X %02X    ", pc, op, b1);
  else
    std::snprintf(prefix, sizeof prefix, "%04X %02X %02X %02X ", pc, op, b1, b2);
  int32_t a = 0, b = 0;
  switch (form) {
    case 0: a = b1; break;
    case 1: a = b2 << 8 | b1; break;
    // Two-operand instructions hold the source first in memory while the listing shows the
    // destination first, hence the swap: the bytes 8F 55 F4 become "MOV $F4,#$55".
    case 3:
    case 4: a = b2, b = b1; break;
    // The offset counts from the following instruction, three bytes on. The bytes 2E 10 FB at
    // 0x0500 give a = 0x10 and b = 0x0503 - 5 = 0x04FE, listed as "CBNE $10,$04FE".
    case 5: a = b1, b = Rel(pc + 3u, b2); break;
    // The top three bits of the word are the bit number and the lower 13 the address: AA 34 A2
    // holds 0xA234, which splits into address 0x0234 and bit 5, "MOV1 C,$0234,5".
    case 6: a = (b2 << 8 | b1) & 0x1FFF, b = b2 >> 5; break;
    case 7: a = Rel(pc + 2u, b1); break;
    default: break;
  }
  char text[48];
  // Both values go to every format. printf ignores surplus arguments, so formats with one operand
  // or none need no case of their own. The longest result, "AND1 C, $1FFF, not 7", fills the 20
  // mnemonic columns exactly; a longer one would push the registers to the right.
  std::snprintf(text, sizeof text, SpcMnemonics[op], a, b);
  // A default state replaces a missing processor, so a listing can be made from RAM alone.
  static const SpcCpuState kNone{};
  const SpcCpuState& c = SpcCpu ? *SpcCpu : kNone;
  auto flag = [](bool on, char letter) { return static_cast<char>(on ? letter : letter + ('a' - 'A')); };
  // N, V, Z and C come from their own fields, the other four flags from Psw. N is on when bit 7 or
  // bit 15 of Nz is set, Z when its low byte is 0. Nz = 0x0080 thus prints N and z, while 0x8000
  // prints both in upper case.
  std::snprintf(out, kSpcTraceLineMax, "%s %-20s A:%02X X:%02X Y:%02X S:%02X P:%c%c%c%c%c%c%c%c", prefix, text, c.A,
                c.X, c.Y, c.Sp, flag(c.Nz & 0x8080, 'N'), flag(c.Overflow, 'V'), flag(c.Psw & kSpcFlagP, 'P'),
                flag(c.Psw & kSpcFlagB, 'B'), flag(c.Psw & kSpcFlagH, 'H'), flag(c.Psw & kSpcFlagI, 'I'),
                flag((c.Nz & 0xFF) == 0, 'Z'), flag(c.Carry, 'C'));
  return length;
}

// A file handle means something only to the operations that opened it, so File is dropped together
// with them. The failure mark goes too, which allows a new attempt to create the file, and the
// pause mark returns to 0 for the empty file.
void SpcTraceSetOps(const SpcTraceFileOps& ops) {
  Ops = ops;
  File = nullptr;
  OpenFailed = false;
  PausedAt = 0;
}

// The division drops the fraction of a tenth: with AutoFadeSec at 50, lines are due from a song
// time of 50000000, five seconds.
bool SpcTraceDue() { return SpcTraceMode && Spc.Head.SongTime / kSongTimePerTenth >= AutoFadeSec; }

// SpcCpu must not be null here, although SpcDisassemble itself accepts that. The registers printed
// are those at the time of the call.
void SpcTraceStep() {
  if (!File) {
    if (OpenFailed) return;
    File = Ops.Open(kSpcTraceFileName);
    if (!File) {
      OpenFailed = true;
      return;
    }
    WriteHeader();
  }
  char line[kSpcTraceLineMax + 1];
  SpcDisassemble(line, SpcCpu->Pc);
  const size_t n = std::strlen(line);
  // The newline takes the place of the NUL, so the text goes out by its length and no longer as a
  // string.
  line[n] = '\n';
  Put(line, n + 1);
}

bool SpcTracePauseCheck() {
  if (!File) return false;
  const int64_t at = Ops.Tell(File);
  if (at - PausedAt < kSpcTracePauseBytes) return false;
  Ops.Pause();
  // The mark moves to the actual size, not by a fixed 65536: after a pause at 70000 bytes the next
  // one comes at 135536 or later.
  PausedAt = at;
  return true;
}

// The file itself keeps its length. If it already holds 65536 bytes or more, the next check pauses
// at once and sets the mark to the current size.
void SpcTraceResetPause() { PausedAt = 0; }

// Built afresh, independent of what is installed; passing it to SpcTraceSetOps brings the C stream
// functions back.
SpcTraceFileOps SpcTraceStdOps() { return {StdOpen, StdWrite, StdTell, StdPause}; }
