// The SPC machine in the tick-driven mode with a port script that polls output port 0, computes
// and answers on input port 1 every other CPU step (a W of 64 DSP clocks), against the same
// machine without a script. "x_real_time" is song time run per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "console/spc.h"

void BM_SpcMachineTickScript(benchmark::State& state) {
  std::vector<uint8_t> f(0x10200, 0);
  f[0x23] = 27;
  f[0x25] = 0x00;
  f[0x26] = 0x02;
  f[0x2B] = 0xEF;
  // Timer 0 on, then: MOV A,$FD; ADC A,$10; MOV $10,A; MOV $F4,A; INC $11; BRA.
  const uint8_t code[] = {0x8F, 0x10, 0xFA, 0x8F, 0x01, 0xF1, 0xE4, 0xFD, 0x60,
                          0x84, 0x10, 0xC4, 0x10, 0xC4, 0xF4, 0xAB, 0x11, 0x2F, 0xF3};
  std::memcpy(&f[0x100 + 0x0200], code, sizeof code);
  SpcInit(1, kSpcDspClock, nullptr, 0, 32000);
  SpcInstallStepCallback(false);
  SpcLoadImage(f.data(), f.size());
  static const char kScript[] =
      "; answer what the program sends\r\n"
      ":1 M 0 W0 C #128 W0 BCS 2 N W0 ^ 1 W 64 BRA 1\r\n"
      ":2 A #1 W1 M W1 1 W 64 BRA 1\r\n"
      "E\r\n";
  Spc.ScriptLoaded = 0;
  if (state.range(0) &&
      SpcScriptLoadText(&Spc.Script, kScript, sizeof kScript - 1, SpcScriptReadPort, SpcScriptWritePort) == 1)
    Spc.ScriptLoaded = 1;
  Spc.Head.TickPeriod = 100000;  // 10 ms ticks
  SpcResetCounters();
  int64_t ticks = 0;
  for (auto _ : state) {
    if (!SpcRunTick()) state.SkipWithError("song ended");
    ++ticks;
  }
  state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(ticks) * 0.01, benchmark::Counter::kIsRate);
  SpcScriptFree(&Spc.Script);
  Spc.ScriptLoaded = 0;
}
BENCHMARK(BM_SpcMachineTickScript)->Arg(0)->Arg(1);
