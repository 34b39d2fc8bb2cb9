// The SPC pitch analysis: a background thread of idle priority estimates the base frequency of
// each of the 256 sample sources from the BRR samples in the sound RAM (decoded on a scratch
// voice, smoothed, and the peak of a 4096-point spectrum), so that S-DSP pitches can be turned
// into notes (the MIDI recorder, the sequence-status area). It starts at every snapshot restore
// and restarts at every change of DIR. The thread allocates nothing and takes no lock while it
// runs, so that a stop that times out may terminate it.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int32_t kSpcSources = 256;
constexpr int32_t kSpcAnalysisLog2 = 12;      // 4096 samples per estimate
constexpr int32_t kSpcAnalysisStopWaits = 3000;  // 1 ms waits of a stop before the thread is ended

// Base frequency in Hz of each source (the frequency it sounds at with pitch 16,000; 0 while not
// estimated).
extern float SpcPitchTable[kSpcSources];

// The thread seam: natively a std::thread (ended by letting it go); the DLL fills it with a
// thread created suspended at idle priority and terminated when a stop times out
// (spc_analysis_win32.cpp).
struct SpcAnalysisThreadSeam {
  bool (*Start)(void (*body)());  // false: no thread could be created
  void (*Terminate)();            // the thread runs on past its stop: end it
  void (*Sleep)(int32_t ms, bool alertable);
};
extern SpcAnalysisThreadSeam SpcAnalysisThread;
void SpcAnalysisInstallWin32();
// What the thread runs (SpcAnalysisRun; tests put a body of their own here).
extern void (*SpcAnalysisRunFn)();

// Clears the stop flag and starts the analysis thread; without one, runs the analysis at once.
void SpcAnalysisStart();
// Asks the thread to stop and waits for it, terminating it after about 3 s.
void SpcAnalysisStop();
// Stops a running analysis, then starts a new one (a restore, a DIR write).
void SpcAnalysisRestart();
int SpcAnalysisRunning();
bool SpcAnalysisStopRequested();
// The note of a pitch (the 14-bit pitch) on a source, as NoteFromFreq packs it: waits up to about
// 3 s for a running analysis (then stops it and takes the table as it stands).
uint32_t SpcVoiceNote(int32_t source, int32_t pitch);
// Clears every estimate, then estimates sources 0-255 until a stop is asked for.
void SpcAnalysisRun();
// The estimate of one source, stored in the table; a negative source -n - 1 clears entry n and
// returns 0. A source whose sample start was analysed already takes that estimate.
float SpcEstimateSourcePitch(int32_t source);

// The five-stage smoother the samples pass before the spectrum: running halves A-D and a delay
// line of D, all divisions truncating toward zero.
struct SpcSmoothState {
  int32_t A, B, C, D;
  int32_t L[4];  // L[0] is the newest
};
int32_t SpcAnalysisSmooth(SpcSmoothState* s, int32_t x);
