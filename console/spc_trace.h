// SPC700 trace: a one-instruction listing of the processor (address, instruction bytes, the
// mnemonic and the registers with their flags) and the trace file "apu_trace.log" that trace mode
// writes one line per executed instruction into. The listing reads the processor's RAM and
// registers (SpcRam, SpcCpu) and wraps operand addresses at 64 KB as the processor's fetch does;
// the file goes through a small table of operations that the DLL replaces with its own.
#pragma once
#include <cstddef>
#include <cstdint>

// A listing line: "%04X %02X %02X %02X " (the prefix, 14 columns), a blank, the mnemonic in 20
// columns (columns 15-34), then " A:%02X X:%02X Y:%02X S:%02X P:" and the flags N V P B H I Z C,
// upper case when set.
constexpr int32_t kSpcTraceLineMax = 128;
constexpr int32_t kSpcTraceMnemonicAt = 15;
constexpr int32_t kSpcTraceMnemonicChars = 20;
// The trace writer pauses once its file has grown by this much since the last pause.
constexpr int64_t kSpcTracePauseBytes = 65536;
constexpr const char* kSpcTraceFileName = "apu_trace.log";

// Per opcode: its printf format (arguments by its operand form) and its operand form 0-7.
//   form 0  one 8-bit operand          b1                                  2 bytes
//   form 1  one 16-bit operand         b2 * 256 + b1                       3 bytes
//   form 2  no operand                                                     1 byte
//   form 3  dp,dp                      b2, b1 (destination first)          3 bytes
//   form 4  dp,#imm                    b2, b1                              3 bytes
//   form 5  dp,rel                     b1, pc + 3 + signed b2              3 bytes
//   form 6  mem.bit                    (b2 * 256 + b1) & 0x1FFF, b2 >> 5   3 bytes
//   form 7  rel                        pc + 2 + signed b1                  2 bytes
extern const char* const SpcMnemonics[256];
extern const uint8_t SpcOperandForms[256];
extern const uint8_t SpcFormLength[8];

// Writes the listing line of the instruction at address (NUL-terminated, at most
// kSpcTraceLineMax bytes with the NUL) and returns its length in bytes, 1-3.
int32_t SpcDisassemble(char* out, uint16_t address);

// The trace file's operations. Open creates the file for writing ("wb"), null when it cannot;
// Tell gives the bytes written so far; Pause gives up the rest of the time slice without an
// alertable wait.
struct SpcTraceFileOps {
  void* (*Open)(const char* name);
  void (*Write)(void* file, const char* text, size_t size);
  int64_t (*Tell)(void* file);
  void (*Pause)();
};
// Installs the operations (the DLL's at boot, the tests' own). The file in use, if any, is
// forgotten and the next trace line creates one anew.
void SpcTraceSetOps(const SpcTraceFileOps& ops);
void SpcTraceInstallWin32();

// Whether trace lines are due: trace mode is on and the song time has reached AutoFadeSec
// tenths of a second.
bool SpcTraceDue();
// Writes the line of the instruction at PC. The first line creates the file (kept open for the
// rest of the process) and writes the output ports and a dump of RAM 0x000-0x1FF before it. When
// the file cannot be created, no line is written and the attempt is not repeated.
void SpcTraceStep();
// After a CPU step in trace mode: pauses when the file has grown by kSpcTracePauseBytes since the
// last pause. True when it paused; never without an open file.
bool SpcTracePauseCheck();
// Playback start: the position of the last pause back to 0.
void SpcTraceResetPause();
// The platform-free operations (C streams, a thread yield as the pause).
SpcTraceFileOps SpcTraceStdOps();
