// ASIO back-end: the driver's set-up and tear-down, its four callbacks and the reset it may ask
// for (see asio.h). Open and close run on the host's thread; the buffer switch on the driver's.
// The back-end lock (created once, never deleted) keeps a switch away from the set-up and the
// tear-down; inside a switch the pulls take the FIFO lock, so the order is back-end, then FIFO.
#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/tick.h"
#include "korvel/fpu.h"
#include "output/asio.h"
#include "standins/asiohost/asio_host.h"

int32_t AsioOpenError;

namespace {

constexpr int32_t kHostInterfaceVersion = 2;
constexpr double kRateCheckMax = 96000;  // a current rate above it (or none) is only set, never asked
constexpr UINT kResetMessage = WM_APP + 0x41;
constexpr char kResetClass[] = "KORVEL ASIO RESET";

struct AsioBackend {
  CRITICAL_SECTION Lock;
  bool LockMade;
  std::atomic<int32_t> InFlight;
  FifoPullRequest* Request;  // Data: the half buffer each pull fills
  volatile bool Stopped = true;
  volatile bool Open;
  // The open's arguments, for a reset.
  uint32_t Rate, Channels, LatencyMs, FrameBytes;
  int32_t DriverIndex;
  // Driver state.
  AsioHostDriver Driver;
  bool Loaded;
  AsioDriverInfo Info;
  int32_t Inputs, Outputs;
  int32_t MinSize, MaxSize, Preferred, Granularity;
  double DriverRate;
  bool OutputReady;
  int32_t InputLatency, OutputLatency;
  AsioCallbacks Callbacks;
  AsioBufferInfo Buffers[kAsioMaxOutputs];
  AsioChannelInfo ChannelInfos[kAsioMaxOutputs];
  int32_t BufferCount;
  bool BuffersMade;
  // The last switch.
  AsioTime Time;
  AsioSwitchTime Times;
  DWORD SwitchMs;
  uint64_t FramesDone;
  // The reset request: a window of the host's thread receives it.
  HWND ResetWindow;
  volatile LONG ResetPosted;
} A;

void Switch(AsioTime* given, int32_t half) {
  A.InFlight.fetch_add(1);
  if (A.LockMade) EnterCriticalSection(&A.Lock);
  if (A.Loaded && A.Request && A.BuffersMade) {
    // The driver's thread may run with any precision; the render needs the engine's.
    Fpu64Scope fpu;
    if (given) {
      A.Time = *given;
    } else {
      // The plain switch: the position comes from the driver.
      A.Time = AsioTime{};
      if (AsioGetSamplePosition(&A.Driver, &A.Time.TimeInfo.SamplePosition, &A.Time.TimeInfo.SystemTime) == kAsioOk)
        A.Time.TimeInfo.Flags = kAsioSamplePositionValid | kAsioSystemTimeValid;
    }
    A.Times = AsioConvertTime(A.Time);
    A.SwitchMs = timeGetTime();
    AsioFillOutputs(A.Buffers, A.ChannelInfos, A.BufferCount, half, static_cast<uint32_t>(A.Preferred), A.Stopped,
                    A.Request);
    if (A.OutputReady) AsioOutputReady(&A.Driver);
    A.FramesDone += static_cast<uint32_t>(A.Preferred);
  }
  if (A.LockMade) LeaveCriticalSection(&A.Lock);
  A.InFlight.fetch_sub(1);
}

void CbBufferSwitch(int32_t half, int32_t) { Switch(nullptr, half); }

AsioTime* CbBufferSwitchTimeInfo(AsioTime* t, int32_t half, int32_t) {
  AsioTime none{};
  Switch(t ? t : &none, half);
  return nullptr;
}

void CbSampleRateDidChange(double) {}

int32_t CbMessage(int32_t selector, int32_t value, void*, double*) {
  const int32_t answer = AsioMessageAnswer(selector, value);
  // A reset is done on the host's thread, never on the driver's: the driver is stopped and
  // released, and a switch of its own thread would wait for that.
  if (selector == kAsioResetRequest && answer == 1 && A.ResetWindow &&
      InterlockedExchange(&A.ResetPosted, 1) == 0 && !PostMessageA(A.ResetWindow, kResetMessage, 0, 0))
    InterlockedExchange(&A.ResetPosted, 0);
  return answer;
}

void DeviceClose();

LRESULT CALLBACK ResetProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kResetMessage) return DefWindowProcA(window, message, wparam, lparam);
  InterlockedExchange(&A.ResetPosted, 0);
  if (A.Open) {
    // The same settings again; a driver that cannot come back ends playback.
    DeviceClose();
    if (!AsioOpen(A.Rate, A.Channels, A.LatencyMs, A.DriverIndex, A.FrameBytes)) PlayPostClose();
  }
  return 0;
}

void MakeResetWindow() {
  if (A.ResetWindow) return;
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ResetProc), &self);
  WNDCLASSA wc{};
  wc.lpfnWndProc = ResetProc;
  wc.hInstance = self;
  wc.lpszClassName = kResetClass;
  RegisterClassA(&wc);  // fails harmlessly when an earlier open registered it
  A.ResetWindow = CreateWindowExA(0, kResetClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, self, nullptr);
}

// Undoes a set-up from the loaded driver on: dispose (when buffers exist), exit, unload.
void Unwind() {
  if (A.BuffersMade) AsioDisposeBuffers(&A.Driver);
  A.BuffersMade = false;
  AsioHostExit(&A.Driver);
  AsioHostUnload(&A.Driver);
  A.Loaded = false;
}

// Sets up the loaded driver; 1, or 0 with AsioOpenError set for the steps that have a code.
int SetUp() {
  A.Info = AsioDriverInfo{};
  A.Info.AsioVersion = kHostInterfaceVersion;
  A.Info.SysRef = A.ResetWindow;
  if (AsioInit(&A.Driver, &A.Info) != kAsioOk) return 0;
  if (AsioGetChannels(&A.Driver, &A.Inputs, &A.Outputs) != kAsioOk) return AsioOpenError = kAsioErrChannels, 0;
  if (AsioGetBufferSize(&A.Driver, &A.MinSize, &A.MaxSize, &A.Preferred, &A.Granularity) != kAsioOk)
    return AsioOpenError = kAsioErrBufferSize, 0;
  if (AsioGetSampleRate(&A.Driver, &A.DriverRate) != kAsioOk) return AsioOpenError = kAsioErrRate, 0;
  const double want = A.Rate;
  const bool ask = A.DriverRate > 0 && A.DriverRate <= kRateCheckMax;
  if ((ask && AsioCanSampleRate(&A.Driver, want) != kAsioOk) || AsioSetSampleRate(&A.Driver, want) != kAsioOk)
    return AsioOpenError = kAsioErrSetRate, 0;
  if (AsioGetSampleRate(&A.Driver, &A.DriverRate) != kAsioOk) return AsioOpenError = kAsioErrRateAgain, 0;
  A.OutputReady = AsioOutputReady(&A.Driver) == kAsioOk;
  A.Callbacks = AsioCallbacks{CbBufferSwitch, CbSampleRateDidChange, CbMessage, CbBufferSwitchTimeInfo};
  A.BufferCount = A.Outputs < kAsioMaxOutputs ? A.Outputs : kAsioMaxOutputs;
  if (A.BufferCount <= 0 || A.Preferred <= 0) return 0;
  for (int32_t i = 0; i < A.BufferCount; i++) A.Buffers[i] = AsioBufferInfo{0, i, {nullptr, nullptr}};
  if (AsioCreateBuffers(&A.Driver, A.Buffers, A.BufferCount, A.Preferred, &A.Callbacks) != kAsioOk) return 0;
  A.BuffersMade = true;
  for (int32_t i = 0; i < A.BufferCount; i++) {
    A.ChannelInfos[i] = AsioChannelInfo{};
    A.ChannelInfos[i].Channel = i;
    if (AsioGetChannelInfo(&A.Driver, &A.ChannelInfos[i]) != kAsioOk) return 0;
  }
  return AsioGetLatencies(&A.Driver, &A.InputLatency, &A.OutputLatency) == kAsioOk;
}

void DeviceClose() {
  A.Stopped = true;  // a switch still running writes silence
  // The driver stops before the lock is taken: a driver's stop may wait for its thread, whose
  // switch would be waiting for the lock.
  if (A.Loaded) AsioStop(&A.Driver);
  if (!A.LockMade) return;
  EnterCriticalSection(&A.Lock);
  if (A.Loaded) Unwind();
  std::free(A.Request);
  A.Request = nullptr;
  A.Open = false;
  LeaveCriticalSection(&A.Lock);
}

}  // namespace

int AsioOpen(uint32_t rate, uint32_t channels, uint32_t latencyMs, int32_t driverIndex, uint32_t bytesPerFrame) {
  // 1.
  MakeResetWindow();
  if (!A.LockMade) {
    InitializeCriticalSection(&A.Lock);
    A.LockMade = true;
  }
  EnterCriticalSection(&A.Lock);
  AsioOpenError = 0;
  // 2.
  std::free(A.Request);
  A.Rate = rate;
  A.Channels = channels;
  A.LatencyMs = latencyMs;
  A.DriverIndex = driverIndex;
  A.FrameBytes = bytesPerFrame;
  A.Request = static_cast<FifoPullRequest*>(std::calloc(1, sizeof(FifoPullRequest)));
  bool ok = A.Request != nullptr;
  // 3. The driver's name.
  char name[1024] = {};
  if (ok) {
    static AsioDriverEntry list[kAsioMaxDrivers];
    const int pick = AsioPickDriver(AsioHostList(list, kAsioMaxDrivers), driverIndex);
    ok = pick >= 0;
    if (ok) std::strncpy(name, list[pick].Name, sizeof name - 1);
  }
  // 4 to 7.
  ok = ok && AsioHostLoad(&A.Driver, name);
  if (ok) {
    A.Loaded = true;
    A.FramesDone = 0;
    // The queue must hold a whole driver buffer, or each switch would get part of one.
    ok = SetUp() && FifoReserve(static_cast<uint32_t>(A.Preferred)) && AsioStart(&A.Driver) == kAsioOk;
    if (!ok) Unwind();  // 8.
  }
  if (ok) {
    A.Stopped = false;
    A.Open = true;
  } else {
    // 9.
    std::free(A.Request);
    A.Request = nullptr;
    A.Stopped = true;
    A.Open = false;
  }
  LeaveCriticalSection(&A.Lock);
  return ok ? 1 : 0;
}

void AsioClose() {
  DeviceClose();
  if (A.ResetWindow) {
    DestroyWindow(A.ResetWindow);  // a reset still posted goes with it
    A.ResetWindow = nullptr;
  }
  InterlockedExchange(&A.ResetPosted, 0);
}

uint64_t AsioFramesSwitched() { return A.FramesDone; }
