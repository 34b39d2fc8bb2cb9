// Runs arbitrary bytes as 6502 code (with random interrupt requests and hook results) and
// disassembles every instruction it reaches: the interpreter must stay on its 64 KB bus and the
// disassembler inside its line buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/m6502.h"

namespace {

uint8_t Mem[0x10000];
uint32_t HookSeed;

uint8_t MemRead(uint16_t a) { return Mem[a]; }
void MemWrite(uint16_t a, uint8_t v) { Mem[a] = v; }
int32_t Hook(M6502Regs*) {
  HookSeed = HookSeed * 1103515245u + 12345u;
  return static_cast<int32_t>((HookSeed >> 16) % 3);  // none, IRQ or NMI
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  M6502Bus = {MemRead, MemWrite, Hook};
  std::memset(Mem, 0, 0x8000);
  // The code is repeated over $8000-$FFFF, so the vectors come from the input too.
  const size_t n = size - 1;
  for (size_t a = 0; a < 0x8000; a += n)
    std::memcpy(&Mem[0x8000 + a], data + 1, a + n > 0x8000 ? 0x8000 - a : n);
  HookSeed = data[0];
  M6502Regs r{};
  r.ScanlinePeriod = 1 + (data[0] & 0x3F);
  r.IntRequest = static_cast<uint8_t>(data[0] >> 7);
  M6502Reset(&r);
  char text[kM6502DisasmMax];
  for (int i = 0; i < 2000; i++) {
    const uint8_t bytes[3] = {Mem[r.PC], Mem[static_cast<uint16_t>(r.PC + 1)],
                              Mem[static_cast<uint16_t>(r.PC + 2)]};
    const int32_t len = M6502Disassemble(text, sizeof text, bytes, r.PC);
    if (len < 1 || len > 3 || std::strlen(text) >= sizeof text) std::abort();
    if (M6502Step(&r) != 1) std::abort();
  }
  return 0;
}
