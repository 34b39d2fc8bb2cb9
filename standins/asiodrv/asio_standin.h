// Stand-in ASIO driver: a COM in-process server (asio_standin.dll) that presents the driver
// interface with a configurable set of outputs, one sample type, a current rate and the rates it
// accepts, and a thread of its own that calls the host's buffer switch. It keeps a record of the
// calls and of what the host wrote into its buffers. The tests load the same DLL into their own
// process and reach the configuration and the record through the entries below.
#pragma once
#include <cstdint>

// The class id registered for the stand-in (tools/register-asio-standin.sh writes the same).
#define ASIO_STANDIN_CLSID_TEXT "{4B4F5256-454C-4153-494F-5354414E4431}"
constexpr int kAsioStandinMaxOutputs = 64;
constexpr int kAsioStandinKeptOutputs = 2;  // outputs whose samples are kept

struct AsioStandinConfig {
  int32_t Outputs;          // output channels reported (the inputs are always 2)
  int32_t SampleType;       // of every channel: 16, 17 or 18 (or any other type code)
  double CurrentRate;       // what the driver runs at until a rate is set
  double Rates[4];          // the rates it accepts; RateCount 0: every rate
  int32_t RateCount;
  int32_t PreferredFrames;  // preferred buffer size
  int32_t PeriodMs;         // time between buffer switches; 0: the buffer's duration
  int32_t PlainSwitch;      // 1: call the buffer switch without time information
  int32_t OutputReady;      // 1: outputReady is supported
  int32_t KeepFrames;       // samples kept of each of the first outputs
};

struct AsioStandinRecord {
  char Events[256];       // one letter per call, in order: I init, R rate set, B buffers created,
                          // S start, T stop, D buffers disposed, X object released
  int32_t EventCount;
  int32_t Instances;      // objects created
  double RateSet;         // the last rate set
  int32_t SetRateCalls;
  int32_t CanRateCalls;
  int32_t BufferChannels;  // channels of the last CreateBuffers
  int32_t BufferFrames;    // its buffer size
  int32_t BufferOutputsOnly;  // 1 when every channel asked for was an output
  int32_t Switches;        // buffer switches called
  int32_t TimeInfoSwitches;
  int32_t OutputReadyCalls;
  int32_t ResetAnswer;     // the host's answer to the last reset request (-1: none sent)
  int32_t LoudSwitches[kAsioStandinMaxOutputs];  // switches after which the output held non-zero bytes
};

// Entries (cdecl), found with GetProcAddress.
using AsioStandinSetupFn = void (*)(const AsioStandinConfig* config);  // also clears the record
using AsioStandinRecordFn = void (*)(AsioStandinRecord* out);
// Samples the host wrote to one of the first outputs, as 16-bit values (24-bit >> 8, 32-bit >> 16).
using AsioStandinSamplesFn = int (*)(int output, int16_t* out, int max);
using AsioStandinResetFn = void (*)();             // the next switch sends a reset request first
using AsioStandinPauseFn = void (*)(int paused);   // returns when no switch is running
