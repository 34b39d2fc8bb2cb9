// The ASIO driver interface as drivers present it: the COM object's method table, the records that
// cross it and the host's four callbacks. Drivers are built with the 32-bit Windows C++ ABI: the
// three IUnknown methods are stdcall, every driver method after them is thiscall (the object in
// ECX, arguments on the stack, popped by the callee); the callbacks are plain cdecl functions.
// Records use 4-byte packing, as the drivers' own declarations do. Declared here from the calling
// facts alone; the same declaration serves the host code, the back-end and the stand-in driver.
#pragma once
#include <cstdint>

#if defined(__i386__)
#define KASIO_STDCALL __attribute__((stdcall))
#define KASIO_THISCALL __attribute__((thiscall))
#else
#define KASIO_STDCALL
#define KASIO_THISCALL
#endif

// Error codes of the driver methods.
constexpr int32_t kAsioOk = 0;
constexpr int32_t kAsioSuccess = 0x3F4847A0;  // future(): the selector is supported
constexpr int32_t kAsioNotPresent = -1000;
constexpr int32_t kAsioHwMalfunction = -999;
constexpr int32_t kAsioInvalidParameter = -998;
constexpr int32_t kAsioInvalidMode = -997;
constexpr int32_t kAsioNoClock = -995;
constexpr int32_t kAsioNoMemory = -994;

// Sample types of a channel (LSB = little-endian).
enum AsioSampleType : int32_t {
  kAsioInt16Msb = 0,
  kAsioInt24Msb = 1,
  kAsioInt32Msb = 2,
  kAsioFloat32Msb = 3,
  kAsioFloat64Msb = 4,
  kAsioInt32Msb16 = 8,   // 8 to 11: 32-bit words holding 16, 18, 20 or 24 significant bits
  kAsioInt32Msb24 = 11,
  kAsioInt16Lsb = 16,
  kAsioInt24Lsb = 17,    // packed, three bytes per sample
  kAsioInt32Lsb = 18,
  kAsioFloat32Lsb = 19,
  kAsioFloat64Lsb = 20,
  kAsioInt32Lsb16 = 24,  // 24 to 27: as 8 to 11, little-endian
  kAsioInt32Lsb24 = 27,
};

// Message selectors of the host's message callback.
constexpr int32_t kAsioSelectorSupported = 1;
constexpr int32_t kAsioEngineVersion = 2;
constexpr int32_t kAsioResetRequest = 3;
constexpr int32_t kAsioBufferSizeChange = 4;
constexpr int32_t kAsioResyncRequest = 5;
constexpr int32_t kAsioLatenciesChanged = 6;
constexpr int32_t kAsioSupportsTimeInfo = 7;
constexpr int32_t kAsioSupportsTimeCode = 8;
constexpr int32_t kAsioMmcCommand = 9;

// Valid flags of the time information and of the time code.
constexpr uint32_t kAsioSystemTimeValid = 1, kAsioSamplePositionValid = 2, kAsioSampleRateValid = 4,
                   kAsioSpeedValid = 8;
constexpr uint32_t kAsioTimeCodeValid = 1;

constexpr int kAsioNameBytes = 32;

#pragma pack(push, 4)
// A 64-bit count as two 32-bit halves, high first.
struct AsioHalves {
  uint32_t Hi, Lo;
};

struct AsioDriverInfo {
  int32_t AsioVersion;  // in: the host's interface version
  int32_t DriverVersion;
  char Name[kAsioNameBytes];
  char ErrorMessage[124];
  void* SysRef;         // in: the host's window
};

struct AsioBufferInfo {
  int32_t IsInput;
  int32_t ChannelNum;
  void* Buffers[2];     // the two halves, filled by the driver
};

struct AsioChannelInfo {
  int32_t Channel;      // in
  int32_t IsInput;      // in
  int32_t IsActive;
  int32_t ChannelGroup;
  int32_t Type;         // AsioSampleType
  char Name[kAsioNameBytes];
};

struct AsioTimeInfo {
  double Speed;
  AsioHalves SystemTime;      // ns
  AsioHalves SamplePosition;  // frames
  double SampleRate;
  uint32_t Flags;
  char Reserved[12];
};

struct AsioTimeCode {
  double Speed;
  AsioHalves Samples;
  uint32_t Flags;
  char Future[64];
};

struct AsioTime {
  int32_t Reserved[4];
  AsioTimeInfo TimeInfo;
  AsioTimeCode TimeCode;
};
#pragma pack(pop)

// The host's callbacks, handed to CreateBuffers.
struct AsioCallbacks {
  void (*BufferSwitch)(int32_t half, int32_t directProcess);
  void (*SampleRateDidChange)(double rate);
  int32_t (*Message)(int32_t selector, int32_t value, void* message, double* opt);
  AsioTime* (*BufferSwitchTimeInfo)(AsioTime* params, int32_t half, int32_t directProcess);
};

// The driver object: a pointer to its method table, in the drivers' order.
struct AsioDriver;
struct AsioDriverVtbl {
  int32_t(KASIO_STDCALL* QueryInterface)(AsioDriver* self, const void* iid, void** out);
  uint32_t(KASIO_STDCALL* AddRef)(AsioDriver* self);
  uint32_t(KASIO_STDCALL* Release)(AsioDriver* self);
  int32_t(KASIO_THISCALL* Init)(AsioDriver* self, void* sysHandle);  // 1 on success
  void(KASIO_THISCALL* GetDriverName)(AsioDriver* self, char* name);  // at most 32 bytes
  int32_t(KASIO_THISCALL* GetDriverVersion)(AsioDriver* self);
  void(KASIO_THISCALL* GetErrorMessage)(AsioDriver* self, char* text);  // at most 124 bytes
  int32_t(KASIO_THISCALL* Start)(AsioDriver* self);
  int32_t(KASIO_THISCALL* Stop)(AsioDriver* self);
  int32_t(KASIO_THISCALL* GetChannels)(AsioDriver* self, int32_t* inputs, int32_t* outputs);
  int32_t(KASIO_THISCALL* GetLatencies)(AsioDriver* self, int32_t* input, int32_t* output);
  int32_t(KASIO_THISCALL* GetBufferSize)(AsioDriver* self, int32_t* minSize, int32_t* maxSize,
                                         int32_t* preferred, int32_t* granularity);
  int32_t(KASIO_THISCALL* CanSampleRate)(AsioDriver* self, double rate);
  int32_t(KASIO_THISCALL* GetSampleRate)(AsioDriver* self, double* rate);
  int32_t(KASIO_THISCALL* SetSampleRate)(AsioDriver* self, double rate);
  int32_t(KASIO_THISCALL* GetClockSources)(AsioDriver* self, void* clocks, int32_t* count);
  int32_t(KASIO_THISCALL* SetClockSource)(AsioDriver* self, int32_t reference);
  int32_t(KASIO_THISCALL* GetSamplePosition)(AsioDriver* self, AsioHalves* position, AsioHalves* stamp);
  int32_t(KASIO_THISCALL* GetChannelInfo)(AsioDriver* self, AsioChannelInfo* info);
  int32_t(KASIO_THISCALL* CreateBuffers)(AsioDriver* self, AsioBufferInfo* infos, int32_t channels,
                                         int32_t frames, AsioCallbacks* callbacks);
  int32_t(KASIO_THISCALL* DisposeBuffers)(AsioDriver* self);
  int32_t(KASIO_THISCALL* ControlPanel)(AsioDriver* self);
  int32_t(KASIO_THISCALL* Future)(AsioDriver* self, int32_t selector, void* opt);
  int32_t(KASIO_THISCALL* OutputReady)(AsioDriver* self);
};
struct AsioDriver {
  const AsioDriverVtbl* Vtbl;
};

#if defined(__i386__)
static_assert(sizeof(AsioTime) == 148 && sizeof(AsioChannelInfo) == 52 && sizeof(AsioBufferInfo) == 16 &&
              sizeof(AsioDriverInfo) == 168);
#endif
