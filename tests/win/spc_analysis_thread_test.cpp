// The pitch analysis' thread in the DLL: the run happens on a thread of idle priority, a run that
// ends clears the running flag, and a run that ignores the stop is terminated after about 3 s.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "console/spc_analysis.h"

namespace {

std::atomic<int> Priority, Ticks;
std::atomic<DWORD> RunThread;

void ShortRun() {
  RunThread = GetCurrentThreadId();
  Priority = GetThreadPriority(GetCurrentThread());
}

void StubbornRun() {
  for (;;) {
    ++Ticks;
    Sleep(1);
  }
}

struct SpcAnalysisThreadWin32 : ::testing::Test {
  SpcAnalysisThreadSeam kept = SpcAnalysisThread;
  void SetUp() override { SpcAnalysisInstallWin32(); }
  void TearDown() override {
    SpcAnalysisStop();
    SpcAnalysisRunFn = SpcAnalysisRun;
    SpcAnalysisThread = kept;
  }
};

TEST_F(SpcAnalysisThreadWin32, RunsOnAnIdleThreadAndClearsTheFlagAtItsEnd) {
  SpcAnalysisRunFn = ShortRun;
  RunThread = 0;
  SpcAnalysisStart();
  for (int i = 0; i < 2000 && SpcAnalysisRunning(); ++i) Sleep(1);
  EXPECT_FALSE(SpcAnalysisRunning());
  EXPECT_NE(RunThread.load(), 0u);
  EXPECT_NE(RunThread.load(), GetCurrentThreadId());
  EXPECT_EQ(Priority.load(), THREAD_PRIORITY_IDLE);
}

TEST_F(SpcAnalysisThreadWin32, StopTerminatesARunThatIgnoresIt) {
  SpcAnalysisRunFn = StubbornRun;
  SpcAnalysisStart();
  Sleep(20);
  const DWORD t = GetTickCount();
  SpcAnalysisStop();
  const DWORD waited = GetTickCount() - t;
  EXPECT_FALSE(SpcAnalysisRunning());
  EXPECT_GE(waited, 2900u);
  EXPECT_LT(waited, 6000u);
  const int at = Ticks.load();
  Sleep(100);
  EXPECT_EQ(Ticks.load(), at) << "the thread is gone";
}

}  // namespace
