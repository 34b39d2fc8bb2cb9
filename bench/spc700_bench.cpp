// SPC700 interpreter throughput: emulated MHz (SPC700 cycles per second / 10^6) on a loop of
// typical sound-driver instructions (loads and stores on the direct page, ALU, indexed and
// indirect accesses, 16-bit adds, a call and return, and counted branches).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "console/spc.h"
#include "console/spc700.h"
#include "console/spc_trace.h"
#include "engine/cfg.h"

namespace {

// 0x0400: the loop; 0x0500: a subroutine.
constexpr uint8_t kLoop[] = {
    0x8D, 0x20,        // 0400 MOV Y,#$20
    0xE4, 0x10,        // 0402 MOV A,$10
    0x88, 0x03,        // 0404 ADC A,#$03
    0xC4, 0x10,        // 0406 MOV $10,A
    0xF7, 0x20,        // 0408 MOV A,[$20]+Y
    0xD5, 0x00, 0x30,  // 040A MOV !$3000+X,A
    0x3D,              // 040D INC X
    0x7A, 0x12,        // 040E ADDW YA,$12
    0xDA, 0x14,        // 0410 MOVW $14,YA
    0x3F, 0x00, 0x05,  // 0412 CALL $0500
    0x8D, 0x20,        // 0415 MOV Y,#$20 (restore the counter)
    0xFE, 0xE9,        // 0417 DBNZ Y,$0402
    0x5F, 0x00, 0x04,  // 0419 JMP $0400
};
constexpr uint8_t kSub[] = {
    0x68, 0x40,  // 0500 CMP A,#$40
    0x90, 0x02,  // 0502 BCC +2
    0x1C,        // 0504 ASL A
    0x5C,        // 0505 LSR A
    0x6F,        // 0506 RET
};

void BM_Spc700Loop(benchmark::State& state) {
  std::vector<uint8_t> ram(kSpcRamSize, 0);
  std::memcpy(&ram[0x0400], kLoop, sizeof kLoop);
  std::memcpy(&ram[0x0500], kSub, sizeof kSub);
  ram[0x20] = 0x00;
  ram[0x21] = 0x20;
  ram[0x12] = 0x34;
  ram[0x13] = 0x01;
  SpcCpuState cpu{};
  SpcCpuAttach(&cpu, ram.data(), nullptr);
  SpcCpuSetMultiplier(1);
  SpcCpuReset();
  cpu.Pc = 0x0400;
  constexpr int kInstructions = 100000;
  int64_t cycles = 0;
  for (auto _ : state) {
    cpu.StepCounter = 0;
    for (int i = 0; i < kInstructions; ++i) SpcCpuExecute();
    cycles += cpu.StepCounter;
    benchmark::DoNotOptimize(cpu.A);
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.counters["MHz"] = benchmark::Counter(static_cast<double>(cycles) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Spc700Loop);

}  // namespace

// The whole machine in the tick-driven mode: the assembled snapshot's driver loop with timer 0
// running, through the I/O registers, the CPU steps with their timer accumulator and the tick.
// "units_per_s" is SPC700 cycle units per second (the chip runs 1,024,000).
namespace {

void LoadMachineLoop() {
  std::vector<uint8_t> f(0x10200, 0);
  f[0x23] = 27;
  f[0x25] = 0x00;
  f[0x26] = 0x02;
  f[0x2B] = 0xEF;
  const uint8_t code[] = {0x8F, 0x10, 0xFA, 0x8F, 0x01, 0xF1, 0xE4, 0xFD, 0x60, 0x84,
                          0x10, 0xC4, 0x10, 0xAB, 0x11, 0x3F, 0x00, 0x03, 0x2F, 0xF2};
  const uint8_t sub[] = {0xF7, 0x20, 0xD5, 0x00, 0x30, 0x3D, 0x7A, 0x12, 0xDA, 0x14, 0x6F};
  std::memcpy(&f[0x100 + 0x0200], code, sizeof code);
  std::memcpy(&f[0x100 + 0x0300], sub, sizeof sub);
  SpcInit(1, kSpcDspClock, nullptr, 0, 32000);
  SpcInstallStepCallback(false);
  SpcLoadImage(f.data(), f.size());
  Spc.Head.TickPeriod = 100000;  // 10 ms ticks
  SpcResetCounters();
}

}  // namespace

void BM_SpcMachineTick(benchmark::State& state) {
  LoadMachineLoop();
  int64_t units = 0;
  for (auto _ : state) {
    const int32_t before = SpcCycleTotal;
    if (!SpcRunTick()) state.SkipWithError("song ended");
    units += SpcCycleTotal - before;
  }
  state.counters["units_per_s"] = benchmark::Counter(static_cast<double>(units), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(units) / 1024000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpcMachineTick);

// The same machine in trace mode: every instruction listed (disassembly, registers and flags) and
// written to a trace file that only counts its bytes. "lines_per_s" is trace lines per second.
void BM_SpcMachineTickTrace(benchmark::State& state) {
  static int64_t bytes, lines;
  bytes = lines = 0;
  SpcTraceSetOps({[](const char*) -> void* { return &bytes; },
                  [](void*, const char*, size_t size) { bytes += static_cast<int64_t>(size), ++lines; },
                  [](void*) { return bytes; }, [] {}});
  LoadMachineLoop();
  const int32_t fade = AutoFadeSec;
  AutoFadeSec = 0;
  SpcTraceMode = 1;
  int64_t units = 0;
  for (auto _ : state) {
    const int32_t before = SpcCycleTotal;
    if (!SpcRunTick()) state.SkipWithError("song ended");
    units += SpcCycleTotal - before;
  }
  SpcTraceMode = 0;
  AutoFadeSec = fade;
  SpcTraceSetOps(SpcTraceStdOps());
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(units) / 1024000.0, benchmark::Counter::kIsRate);
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpcMachineTickTrace);
