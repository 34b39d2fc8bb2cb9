// Stand-in ASIO driver (see asio_standin.h). The driver object is the interface's method table
// filled with functions of the matching conventions; a class factory hands it out. Start runs a
// thread that, every period, calls the host's buffer switch on one half (alternating), then keeps
// what the host wrote. Stop ends and joins that thread, so a host must not hold a lock its buffer
// switch waits for while it stops the driver.
#include <windows.h>

#include <mmsystem.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "standins/asiodrv/asio_standin.h"
#include "standins/asiohost/asio_abi.h"

namespace {

// Settings, record and kept samples are the DLL's, shared by every object (one at a time).
struct Shared {
  CRITICAL_SECTION Lock;       // the record and the kept samples
  CRITICAL_SECTION SwitchLock; // held by the driver thread around each switch
  AsioStandinConfig Config;
  AsioStandinRecord Record;
  // One list per output, filled from the start of playback and capped at Config.KeepFrames.
  std::vector<int16_t> Kept[kAsioStandinKeptOutputs];
  // Taken with an exchange by the driver thread, so one request produces one message to the host.
  volatile LONG ResetWanted;
  volatile LONG Paused;
  volatile LONG Objects;
  volatile LONG Locks;
  bool Ready;
} G;

// Repeated calls return at once. DllMain makes the first one at process attach, so the locks exist
// before an exported function can be entered.
void EnsureShared() {
  if (G.Ready) return;
  InitializeCriticalSection(&G.Lock);
  InitializeCriticalSection(&G.SwitchLock);
  G.Config = AsioStandinConfig{2, kAsioInt16Lsb, 48000, {}, 0, 512, 0, 0, 0, 44100};
  // -1 stands for no answer; Run stores the same value when the host gave no message callback.
  G.Record.ResetAnswer = -1;
  G.Ready = true;
}

void Note(char event) {
  EnterCriticalSection(&G.Lock);
  // The last byte is left zero so the events read as a string; once the text is full, further
  // events are dropped.
  if (G.Record.EventCount < static_cast<int32_t>(sizeof G.Record.Events) - 1)
    G.Record.Events[G.Record.EventCount++] = event;
  LeaveCriticalSection(&G.Lock);
}

uint32_t SampleBytes(int32_t type) {
  switch (type) {
    case kAsioInt16Lsb: case kAsioInt16Msb: return 2;
    case kAsioInt24Lsb: case kAsioInt24Msb: return 3;
    case kAsioFloat64Lsb: case kAsioFloat64Msb: return 8;
    default: return 4;
  }
}

// Reduces a sample to its top 16 bits for little-endian 24 and 32-bit integers: the 24-bit bytes
// 56 34 12 (hex) give 0x1234. Other types return their first two bytes unchanged.
int16_t Decode(const uint8_t* p, int32_t type) {
  if (type == kAsioInt24Lsb) return static_cast<int16_t>(p[1] | (p[2] << 8));
  if (type == kAsioInt32Lsb) return static_cast<int16_t>(p[2] | (p[3] << 8));
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

struct Standin {
  AsioDriver Base;  // first: the method table pointer
  volatile LONG Refs = 1;
  double Rate = 0;
  int32_t Outputs = 0;
  int32_t Type = kAsioInt16Lsb;
  int32_t Frames = 0;
  std::vector<int32_t> Channels;              // channel numbers of the created buffers
  // The host holds pointers into the inner vectors. Growing the outer vector moves those vectors
  // but not their heap blocks, so the pointers stay valid until FreeBuffers.
  std::vector<std::vector<uint8_t>> Memory;   // both halves of each
  // Matches Channels index by index and holds the addresses of both halves.
  std::vector<AsioBufferInfo> Infos;
  AsioCallbacks Callbacks{};
  bool TimeInfo = false;
  HANDLE Thread = nullptr;
  HANDLE StopEvent = nullptr;
  // Counts frames and is read as unsigned, so it wraps after 2^32 frames.
  volatile LONG SamplePos = 0;
};

// Valid only because Base is the first member, which makes both addresses equal.
Standin* Self(AsioDriver* d) { return reinterpret_cast<Standin*>(d); }

// Without a rate list every positive rate is accepted; otherwise the rate must equal one of the
// first four entries exactly.
bool RateAccepted(double r) {
  if (G.Config.RateCount <= 0) return r > 0;
  for (int i = 0; i < G.Config.RateCount && i < 4; i++)
    if (G.Config.Rates[i] == r) return true;
  return false;
}

// Runs on the driver thread right after the host's switch returns, while that half still belongs
// to the driver.
void Keep(Standin* s, int half) {
  EnterCriticalSection(&G.Lock);
  const uint32_t bytes = SampleBytes(s->Type);
  for (size_t i = 0; i < s->Channels.size(); i++) {
    const int ch = s->Channels[i];
    const uint8_t* b = static_cast<const uint8_t*>(s->Infos[i].Buffers[half]);
    const size_t n = size_t(s->Frames) * bytes;
    bool loud = false;
    // Loud means at least one nonzero byte. Fresh buffers are filled with 0xA5, so a half the host
    // did not write counts as loud as well.
    for (size_t k = 0; k < n && !loud; k++) loud = b[k] != 0;
    if (loud && ch < kAsioStandinMaxOutputs) G.Record.LoudSwitches[ch]++;
    if (ch < kAsioStandinKeptOutputs) {
      std::vector<int16_t>& v = G.Kept[ch];
      // Stops at the limit, so the list keeps the beginning of the stream and not its latest part.
      for (int f = 0; f < s->Frames && v.size() < size_t(G.Config.KeepFrames); f++)
        v.push_back(Decode(b + f * bytes, s->Type));
    }
  }
  LeaveCriticalSection(&G.Lock);
}

DWORD WINAPI Run(LPVOID arg) {
  Standin* s = static_cast<Standin*>(arg);
  // Without a configured period it follows the buffer length: 512 frames at 48000 Hz are 10.67 ms,
  // cut to 10. It is read once, so later rate changes do not alter a running thread's pace.
  DWORD period = G.Config.PeriodMs > 0 ? static_cast<DWORD>(G.Config.PeriodMs)
                                        : static_cast<DWORD>(s->Frames * 1000.0 / (s->Rate > 0 ? s->Rate : 44100));
  if (period == 0) period = 1;
  int half = 0;
  // The wait is both timer and stop signal: a timeout means another switch, the event ends the
  // loop. Time spent in the host's callback comes on top of the period.
  while (WaitForSingleObject(s->StopEvent, period) == WAIT_TIMEOUT) {
    EnterCriticalSection(&G.SwitchLock);
    // A paused round changes neither half nor position, so playback resumes where it left off.
    if (G.Paused) {
      LeaveCriticalSection(&G.SwitchLock);
      continue;
    }
    if (InterlockedExchange(&G.ResetWanted, 0)) {
      const int32_t answer = s->Callbacks.Message ? s->Callbacks.Message(kAsioResetRequest, 0, nullptr, nullptr) : -1;
      EnterCriticalSection(&G.Lock);
      G.Record.ResetAnswer = answer;
      LeaveCriticalSection(&G.Lock);
    }
    if (s->TimeInfo && s->Callbacks.BufferSwitchTimeInfo) {
      AsioTime t{};
      const uint64_t pos = static_cast<uint32_t>(s->SamplePos);
      const uint64_t ns = uint64_t{timeGetTime()} * 1000000;
      // ASIO passes 64-bit values as two 32-bit halves, high half first.
      t.TimeInfo.SamplePosition = {static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos)};
      t.TimeInfo.SystemTime = {static_cast<uint32_t>(ns >> 32), static_cast<uint32_t>(ns)};
      t.TimeInfo.SampleRate = s->Rate;
      t.TimeInfo.Speed = 1;
      t.TimeInfo.Flags = kAsioSystemTimeValid | kAsioSamplePositionValid | kAsioSampleRateValid | kAsioSpeedValid;
      s->Callbacks.BufferSwitchTimeInfo(&t, half, 0);
    } else if (s->Callbacks.BufferSwitch) {
      s->Callbacks.BufferSwitch(half, 0);
    }
    // Must follow the callback, which is what fills this half.
    Keep(s, half);
    EnterCriticalSection(&G.Lock);
    G.Record.Switches++;
    if (s->TimeInfo) G.Record.TimeInfoSwitches++;
    LeaveCriticalSection(&G.Lock);
    // Advanced after the switch, so the host is told the position at which its half begins.
    InterlockedExchangeAdd(&s->SamplePos, s->Frames);
    half ^= 1;
    LeaveCriticalSection(&G.SwitchLock);
  }
  return 0;
}

// Returns at once if nothing runs. The wait has no limit, so a host callback that does not return
// blocks the caller. The handles are closed after the join because the thread waits on the event.
void StopThread(Standin* s) {
  if (!s->Thread) return;
  SetEvent(s->StopEvent);
  WaitForSingleObject(s->Thread, INFINITE);
  CloseHandle(s->Thread);
  CloseHandle(s->StopEvent);
  s->Thread = s->StopEvent = nullptr;
}

// An empty Channels list is the sign for no buffers that Start, CreateBuffers and DisposeBuffers
// test.
void FreeBuffers(Standin* s) {
  s->Channels.clear();
  s->Memory.clear();
  s->Infos.clear();
  s->Frames = 0;
}

// ---- the method table ----

int32_t KASIO_STDCALL QueryInterface(AsioDriver* d, const void* iid, void** out);
uint32_t KASIO_STDCALL AddRef(AsioDriver* d) { return static_cast<uint32_t>(InterlockedIncrement(&Self(d)->Refs)); }
uint32_t KASIO_STDCALL Release(AsioDriver* d) {
  Standin* s = Self(d);
  const LONG left = InterlockedDecrement(&s->Refs);
  if (left == 0) {
    // The thread uses both the object and its buffers, so it has to end before either is released.
    StopThread(s);
    FreeBuffers(s);
    Note('X');
    delete s;
    InterlockedDecrement(&G.Objects);
  }
  return static_cast<uint32_t>(left);
}
int32_t KASIO_THISCALL Init(AsioDriver*, void*) {
  Note('I');
  // Init answers with an ASIO boolean, so 1 means success here, unlike the methods that return
  // kAsioOk.
  return 1;
}
void KASIO_THISCALL GetDriverName(AsioDriver*, char* name) { std::strcpy(name, "korvel stand-in"); }
int32_t KASIO_THISCALL GetDriverVersion(AsioDriver*) { return 1; }
void KASIO_THISCALL GetErrorMessage(AsioDriver*, char* text) { text[0] = 0; }
int32_t KASIO_THISCALL Start(AsioDriver* d) {
  Standin* s = Self(d);
  // Buffers must exist first, since the thread takes its frame count and callbacks from their
  // creation.
  if (s->Channels.empty()) return kAsioInvalidMode;
  // Starting twice succeeds without a second thread or a second event in the record.
  if (s->Thread) return kAsioOk;
  s->StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s->Thread = CreateThread(nullptr, 0, Run, s, 0, nullptr);
  if (!s->Thread) return kAsioHwMalfunction;
  Note('S');
  return kAsioOk;
}
int32_t KASIO_THISCALL Stop(AsioDriver* d) {
  // Harmless when nothing runs; the event is noted either way.
  StopThread(Self(d));
  Note('T');
  return kAsioOk;
}
int32_t KASIO_THISCALL GetChannels(AsioDriver* d, int32_t* in, int32_t* out) {
  *in = 2;
  *out = Self(d)->Outputs;
  return kAsioOk;
}
int32_t KASIO_THISCALL GetLatencies(AsioDriver* d, int32_t* in, int32_t* out) {
  *in = *out = Self(d)->Frames ? Self(d)->Frames : G.Config.PreferredFrames;
  return kAsioOk;
}
// Derived from the preferred size: 512 gives 256 to 2048. In ASIO a granularity of -1 means sizes
// go in powers of two.
int32_t KASIO_THISCALL GetBufferSize(AsioDriver*, int32_t* mn, int32_t* mx, int32_t* pref, int32_t* gran) {
  *pref = G.Config.PreferredFrames;
  *mn = *pref / 2 > 0 ? *pref / 2 : 1;
  *mx = *pref * 4;
  *gran = -1;
  return kAsioOk;
}
int32_t KASIO_THISCALL CanSampleRate(AsioDriver*, double rate) {
  EnterCriticalSection(&G.Lock);
  G.Record.CanRateCalls++;
  LeaveCriticalSection(&G.Lock);
  return RateAccepted(rate) ? kAsioOk : kAsioNoClock;
}
int32_t KASIO_THISCALL GetSampleRate(AsioDriver* d, double* rate) {
  *rate = Self(d)->Rate;
  return kAsioOk;
}
int32_t KASIO_THISCALL SetSampleRate(AsioDriver* d, double rate) {
  EnterCriticalSection(&G.Lock);
  // Counted before the check, so refused rates show up here, while RateSet and the event appear
  // for accepted ones only.
  G.Record.SetRateCalls++;
  LeaveCriticalSection(&G.Lock);
  if (!RateAccepted(rate)) return kAsioNoClock;
  Self(d)->Rate = rate;
  EnterCriticalSection(&G.Lock);
  G.Record.RateSet = rate;
  LeaveCriticalSection(&G.Lock);
  Note('R');
  return kAsioOk;
}
int32_t KASIO_THISCALL GetClockSources(AsioDriver*, void*, int32_t* count) {
  *count = 0;
  return kAsioOk;
}
int32_t KASIO_THISCALL SetClockSource(AsioDriver*, int32_t) { return kAsioNotPresent; }
int32_t KASIO_THISCALL GetSamplePosition(AsioDriver* d, AsioHalves* pos, AsioHalves* stamp) {
  const uint64_t p = static_cast<uint32_t>(Self(d)->SamplePos);
  const uint64_t ns = uint64_t{timeGetTime()} * 1000000;
  *pos = {static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p)};
  *stamp = {static_cast<uint32_t>(ns >> 32), static_cast<uint32_t>(ns)};
  return kAsioOk;
}
int32_t KASIO_THISCALL GetChannelInfo(AsioDriver* d, AsioChannelInfo* info) {
  Standin* s = Self(d);
  const int32_t count = info->IsInput ? 2 : s->Outputs;
  if (info->Channel < 0 || info->Channel >= count) return kAsioInvalidParameter;
  info->IsActive = 0;
  for (int32_t c : s->Channels) info->IsActive |= !info->IsInput && c == info->Channel;
  info->ChannelGroup = 0;
  info->Type = s->Type;
  std::snprintf(info->Name, sizeof info->Name, "%s %d", info->IsInput ? "In" : "Out", static_cast<int>(info->Channel));
  return kAsioOk;
}
int32_t KASIO_THISCALL CreateBuffers(AsioDriver* d, AsioBufferInfo* infos, int32_t n, int32_t frames,
                                     AsioCallbacks* cb) {
  Standin* s = Self(d);
  // One set of buffers at a time; DisposeBuffers must come before the next.
  if (!s->Channels.empty()) return kAsioInvalidMode;
  if (n <= 0 || frames <= 0 || !cb) return kAsioInvalidParameter;
  bool outputsOnly = true;
  // All entries are checked before the object changes, so a refused request leaves it as it was.
  for (int32_t i = 0; i < n; i++) {
    const int32_t count = infos[i].IsInput ? 2 : s->Outputs;
    if (infos[i].ChannelNum < 0 || infos[i].ChannelNum >= count) return kAsioInvalidParameter;
    outputsOnly &= !infos[i].IsInput;
  }
  s->Frames = frames;
  // Copied, so the host's structure need not outlive this call.
  s->Callbacks = *cb;
  const size_t bytes = size_t(frames) * SampleBytes(s->Type);
  for (int32_t i = 0; i < n; i++) {
    s->Channels.push_back(infos[i].ChannelNum);
    s->Memory.emplace_back(2 * bytes, 0xA5);  // not silence: the host must write every half
    infos[i].Buffers[0] = s->Memory.back().data();
    // Both halves share one block: 512 frames of 16 bits are 1024 bytes, so the second half starts
    // at byte 1024 of 2048.
    infos[i].Buffers[1] = s->Memory.back().data() + bytes;
    s->Infos.push_back(infos[i]);
  }
  // Time info is used only if the host answers 1 both to supporting the selector and to the
  // selector itself; PlainSwitch forces the simple callback without asking.
  s->TimeInfo = !G.Config.PlainSwitch && cb->Message &&
                cb->Message(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
                cb->Message(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
  EnterCriticalSection(&G.Lock);
  G.Record.BufferChannels = n;
  G.Record.BufferFrames = frames;
  G.Record.BufferOutputsOnly = outputsOnly;
  LeaveCriticalSection(&G.Lock);
  Note('B');
  return kAsioOk;
}
int32_t KASIO_THISCALL DisposeBuffers(AsioDriver* d) {
  Standin* s = Self(d);
  // Done before the check and before the memory goes, as the thread may be inside a switch on
  // these buffers.
  StopThread(s);
  if (s->Channels.empty()) return kAsioInvalidMode;
  FreeBuffers(s);
  Note('D');
  return kAsioOk;
}
int32_t KASIO_THISCALL ControlPanel(AsioDriver*) { return kAsioNotPresent; }
int32_t KASIO_THISCALL Future(AsioDriver*, int32_t, void*) { return kAsioNotPresent; }
int32_t KASIO_THISCALL OutputReady(AsioDriver*) {
  if (!G.Config.OutputReady) return kAsioNotPresent;
  EnterCriticalSection(&G.Lock);
  G.Record.OutputReadyCalls++;
  LeaveCriticalSection(&G.Lock);
  return kAsioOk;
}

// The host calls by position in this table, so the order must match AsioDriverVtbl.
const AsioDriverVtbl kMethods = {
    QueryInterface, AddRef,          Release,        Init,           GetDriverName,   GetDriverVersion,
    GetErrorMessage, Start,          Stop,           GetChannels,    GetLatencies,    GetBufferSize,
    CanSampleRate,  GetSampleRate,   SetSampleRate,  GetClockSources, SetClockSource, GetSamplePosition,
    GetChannelInfo, CreateBuffers,   DisposeBuffers, ControlPanel,   Future,          OutputReady,
};

// Parsed from the text on the first call and cached for later ones.
CLSID StandinClsid() {
  static CLSID id;
  static bool made = false;
  if (!made) {
    wchar_t text[64];
    MultiByteToWideChar(CP_ACP, 0, ASIO_STANDIN_CLSID_TEXT, -1, text, 64);
    CLSIDFromString(text, &id);
    made = true;
  }
  return id;
}

int32_t KASIO_STDCALL QueryInterface(AsioDriver* d, const void* iid, void** out) {
  if (!out) return E_POINTER;
  const IID& want = *static_cast<const IID*>(iid);
  // ASIO defines no interface id of its own: hosts ask for the driver under its class id, so that
  // is accepted beside IUnknown.
  if (IsEqualIID(want, IID_IUnknown) || IsEqualIID(want, StandinClsid())) {
    AddRef(d);
    *out = d;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

Standin* NewStandin() {
  EnsureShared();
  Standin* s = new (std::nothrow) Standin;
  if (!s) return nullptr;
  s->Base.Vtbl = &kMethods;
  // Rate, outputs and sample type are copied at creation. A later setup does not change them on an
  // existing object, though the period is read at start and KeepFrames at each switch.
  s->Rate = G.Config.CurrentRate;
  s->Outputs = G.Config.Outputs;
  s->Type = G.Config.SampleType;
  InterlockedIncrement(&G.Objects);
  EnterCriticalSection(&G.Lock);
  G.Record.Instances++;
  LeaveCriticalSection(&G.Lock);
  return s;
}

// A single static object, so its reference counts are constants and nothing deletes it. Only
// driver objects and LockServer calls keep the DLL loaded.
struct Factory : IClassFactory {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }   // static object
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Standin* s = NewStandin();
    if (!s) return E_OUTOFMEMORY;
    // The new object starts with one reference. On success the query makes it 2 and the release
    // below leaves the caller's 1; on failure that release drops it to 0 and deletes the object.
    const int32_t hr = ::QueryInterface(&s->Base, &iid, out);
    ::Release(&s->Base);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) InterlockedIncrement(&G.Locks);
    else InterlockedDecrement(&G.Locks);
    return S_OK;
  }
} TheFactory;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) EnsureShared();
  return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  EnsureShared();
  if (!IsEqualCLSID(clsid, StandinClsid())) return CLASS_E_CLASSNOTAVAILABLE;
  return TheFactory.QueryInterface(iid, out);
}

// Checks driver objects and server locks; references to the static factory do not count.
HRESULT WINAPI DllCanUnloadNow() { return G.Objects == 0 && G.Locks == 0 ? S_OK : S_FALSE; }

// Starts a fresh run: new settings, empty record, no kept samples, no pause and no pending reset.
// Call it before the host creates the driver, because NewStandin copies several settings.
void AsioStandinSetup(const AsioStandinConfig* config) {
  EnsureShared();
  EnterCriticalSection(&G.Lock);
  G.Config = *config;
  G.Record = AsioStandinRecord{};
  G.Record.ResetAnswer = -1;
  for (auto& v : G.Kept) v.clear();
  LeaveCriticalSection(&G.Lock);
  G.Paused = 0;
  G.ResetWanted = 0;
}

void AsioStandinRecordCopy(AsioStandinRecord* out) {
  EnsureShared();
  EnterCriticalSection(&G.Lock);
  *out = G.Record;
  LeaveCriticalSection(&G.Lock);
}

int AsioStandinSamples(int output, int16_t* out, int max) {
  EnsureShared();
  if (output < 0 || output >= kAsioStandinKeptOutputs) return 0;
  EnterCriticalSection(&G.Lock);
  const std::vector<int16_t>& v = G.Kept[output];
  // Copies from the start each time and removes nothing, so repeated calls return the same
  // samples, up to max.
  const int n = static_cast<int>(v.size()) < max ? static_cast<int>(v.size()) : max;
  if (n > 0) std::memcpy(out, v.data(), n * sizeof(int16_t));
  LeaveCriticalSection(&G.Lock);
  return n;
}

// Only raises a flag. The host is asked by the driver thread at its next switch that is not
// paused, so nothing happens until one runs.
void AsioStandinReset() { InterlockedExchange(&G.ResetWanted, 1); }

void AsioStandinPause(int paused) {
  EnsureShared();
  // Set before taking the lock, so that no new switch can slip in after the wait. The caller must
  // not hold a lock the host's switch needs.
  InterlockedExchange(&G.Paused, paused ? 1 : 0);
  // A switch already running ends before this returns; later ones see the flag.
  EnterCriticalSection(&G.SwitchLock);
  LeaveCriticalSection(&G.SwitchLock);
}

}  // extern "C"
