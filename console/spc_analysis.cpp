// The SPC pitch analysis (see spc_analysis.h): the thread control, the note of a voice's pitch,
// the estimate of one source and its smoother. The native thread seam is a std::thread.
#include "console/spc_analysis.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "console/spc.h"
#include "engine/status_lines.h"
#include "output/fft.h"

float SpcPitchTable[kSpcSources];

namespace {

constexpr int32_t kSamples = 1 << kSpcAnalysisLog2;
constexpr int32_t kNoteWaitMs = 20;
constexpr int32_t kNoteWaits = kSpcAnalysisStopWaits / kNoteWaitMs;  // as long as a stop waits
constexpr double kPitchHz = 0.0000625;  // a pitch of 16,000 plays a source at its base frequency
// Hz of spectrum bin b: a period of 4096 / b source samples; pitch p plays p x 8 x 0.974836
// source samples a second, so at the pitch 16,000 the source sounds at
// b x 16000 x 8 x 0.974836 / 4096 = b x 32000 x 0.974836 / 1024 Hz.
constexpr double kBinHz = kSpcDspRate * kSpcStepFactor / 1024.0;

std::atomic<uint8_t> Running;
std::atomic<uint8_t> StopFlag;
std::atomic<uint32_t> Generation;  // one per start; a thread that was let go leaves no trace

// The estimate's work space exists before any thread runs: a terminated thread holds nothing.
struct Scratch {
  SpcVoice Voice;
  int16_t Samples[kSamples];
  float Magnitudes[kSamples / 2];
  FftComplex Work[2 * (kSamples + 1)];
  int32_t Analysed[kSpcSources];  // sample start address + 1 of each entry, 0 none
};
Scratch Work;

void Body() {
  const uint32_t mine = Generation.load();
  SpcAnalysisRunFn();
  if (Generation.load() == mine) Running = 0;
}

bool NativeStart(void (*body)()) {
  try {
    std::thread(body).detach();
    return true;
  } catch (...) {
    return false;
  }
}
void NativeTerminate() {}  // a std::thread cannot be ended from outside: it is let go
void NativeSleep(int32_t ms, bool) {
  if (ms <= 0) std::this_thread::yield();
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Decodes a source on the scratch voice into the 4096 smoothed samples: blocks in order, on an
// end block with the loop flag on at the loop address, without it zeros to the end.
void DecodeSource(int32_t source) {
  SpcVoice& v = Work.Voice;
  std::memset(&v, 0, sizeof v);
  v.State = kEnvDirect;
  v.Kernel = SpcNullHook;
  v.Source = source;
  v.BlockAddr = static_cast<int32_t>(SpcSourceStart(source));
  SpcSmoothState smooth{};
  bool silent = false;
  for (int32_t n = 0; n < kSamples; n += kSpcBlockSamples) {
    if (!silent) SpcDecodeBrrInto(&v);
    for (int32_t i = 0; i < kSpcBlockSamples; ++i) {
      const int32_t x = silent ? 0 : v.Block[kSpcHistory + i];
      Work.Samples[n + i] = static_cast<int16_t>(SpcAnalysisSmooth(&smooth, x));
    }
    if (v.EndFlag) {
      if (!v.LoopFlag) silent = true;
      v.EndFlag = 0;
      v.BlockAddr = static_cast<int32_t>(SpcSourceLoop(source));
    }
  }
}

}  // namespace

SpcAnalysisThreadSeam SpcAnalysisThread = {NativeStart, NativeTerminate, NativeSleep};
void (*SpcAnalysisRunFn)() = SpcAnalysisRun;

int32_t SpcAnalysisSmooth(SpcSmoothState* s, int32_t x) {
  int32_t* L = s->L;
  const int32_t y1 = ((L[3] + 3 * L[2]) / 4 + 2 * x) / 3;
  L[3] = L[2], L[2] = L[1], L[1] = L[0], L[0] = s->D;
  const int32_t y2 = (s->A + 2 * y1) / 3;
  s->A = (s->A + y1) / 2;
  const int32_t y3 = (y2 + s->B + y1) / 3;
  s->B = (y2 + s->B) / 2;
  const int32_t y4 = (y3 + s->C + y1) / 3;
  s->C = (y3 + s->C) / 2;
  const int32_t out = (s->D + y4 + y1) / 3;
  s->D = (s->D + y4) / 2;
  return out;
}

float SpcEstimateSourcePitch(int32_t source) {
  if (source < 0) {
    const int32_t n = -source - 1;
    if (n < kSpcSources) SpcPitchTable[n] = 0.0f, Work.Analysed[n] = 0;
    return 0.0f;
  }
  source &= 0xFF;
  const int32_t start = static_cast<int32_t>(SpcSourceStart(source)) + 1;
  for (int32_t j = 0; j < kSpcSources; ++j)
    if (Work.Analysed[j] == start) {
      Work.Analysed[source] = start;
      return SpcPitchTable[source] = SpcPitchTable[j];
    }
  DecodeSource(source);
  int32_t element = FftSpectrumPeakIn(Work.Samples, Work.Magnitudes, kSpcAnalysisLog2, kFftHamming, Work.Work);
  if (element == 1) {  // the DC term leads: the largest of the others
    element = 0;
    float top = 0.0f;
    for (int32_t k = 2; k < kSamples / 2; ++k)
      if (Work.Magnitudes[k] > top) top = Work.Magnitudes[k], element = k;
  }
  // Element k of the spectrum holds bin k - 1.
  const float hz = element > 1 ? static_cast<float>((element - 1) * kBinHz) : 0.0f;
  Work.Analysed[source] = start;
  return SpcPitchTable[source] = hz;
}

void SpcAnalysisRun() {
  const uint32_t mine = Generation.load();
  for (int32_t i = 1; i <= kSpcSources; ++i) SpcEstimateSourcePitch(-i);
  for (int32_t i = 0; i < kSpcSources && !StopFlag.load() && Generation.load() == mine; ++i) {
    SpcAnalysisThread.Sleep(0, true);
    SpcEstimateSourcePitch(i);
  }
}

void SpcAnalysisStart() {
  StopFlag = 0;
  ++Generation;
  // Running from the start on, so that a reader right after the start waits for the run.
  Running = 1;
  if (!SpcAnalysisThread.Start(Body)) {
    SpcAnalysisRunFn();
    Running = 0;
  }
}

namespace {

// Waits in sleeps of ms while the analysis runs; after more than `waits` of them the thread is
// ended and the table stays as it stands.
void WaitForRun(int32_t ms, int32_t waits, bool alertable) {
  for (int32_t n = 0; Running.load(); ++n) {
    if (n > waits) {
      StopFlag = 1;
      SpcAnalysisThread.Terminate();
      ++Generation;
      Running = 0;
      return;
    }
    SpcAnalysisThread.Sleep(ms, alertable);
  }
}

}  // namespace

void SpcAnalysisStop() {
  StopFlag = 1;
  WaitForRun(1, kSpcAnalysisStopWaits, true);
}

void SpcAnalysisRestart() {
  if (Running.load()) SpcAnalysisStop();
  SpcAnalysisStart();
}

int SpcAnalysisRunning() { return Running.load(); }
bool SpcAnalysisStopRequested() { return StopFlag.load() != 0; }

uint32_t SpcVoiceNote(int32_t source, int32_t pitch) {
  // Called at the stop while the timers may still run at raised priority: an idle thread that
  // gets no time must not hang it.
  WaitForRun(kNoteWaitMs, kNoteWaits, false);
  const double hz = static_cast<uint32_t>(pitch) * kPitchHz * SpcPitchTable[source & 0xFF];
  return NoteFromFreq(hz);
}
