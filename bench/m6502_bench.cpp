// 6502 interpreter: the first 4 million cycles of the functional test image, through a plain
// 64 KB bus. The "emu_MHz" counter is emulated CPU cycles (millions) per second; the NES runs
// its CPU at 1.79 MHz.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "console/m6502.h"

namespace {

uint8_t Mem[0x10000];
uint8_t Image[0x10000];

uint8_t MemRead(uint16_t a) { return Mem[a]; }
void MemWrite(uint16_t a, uint8_t v) { Mem[a] = v; }
int32_t NoHook(M6502Regs*) { return kM6502IntNone; }

constexpr uint32_t kRunCycles = 4000000;

void M6502FunctionalRun(benchmark::State& state) {
  FILE* f = std::fopen(KORVEL_TESTDATA "/6502/6502_functional_test_nodecimal.bin", "rb");
  if (!f || std::fread(Image, 1, sizeof Image, f) != sizeof Image) {
    if (f) std::fclose(f);
    state.SkipWithError("functional test image not found");
    return;
  }
  std::fclose(f);
  const M6502BusFns saved = M6502Bus;
  M6502Bus = {MemRead, MemWrite, NoHook};
  double cycles = 0;
  for (auto _ : state) {
    std::memcpy(Mem, Image, sizeof Mem);
    M6502Regs r{};
    r.ScanlinePeriod = 115;
    M6502Reset(&r);
    r.PC = 0x0400;
    while (r.TotalCycles < kRunCycles) M6502Step(&r);
    cycles += r.TotalCycles;
    benchmark::DoNotOptimize(r);
  }
  M6502Bus = saved;
  state.counters["emu_MHz"] = benchmark::Counter(cycles / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(M6502FunctionalRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
