// Host side of the ASIO driver interface, the project's own: the list of installed drivers (the
// subkeys of HKLM "software\asio", each with a "CLSID" and a "Description" value), loading one of
// them as a COM in-process object, and wrappers of the driver calls that answer kAsioNotPresent
// while no driver is loaded.
#pragma once
#include <cstdint>

#include "standins/asiohost/asio_abi.h"

constexpr int kAsioMaxDrivers = 32;

struct AsioDriverEntry {
  char Name[128];         // the subkey's name: what the driver is loaded by
  char Description[128];
  char Clsid[40];         // "{...}"
};

// Reads the installed drivers in the registry's order: at most max (capped at kAsioMaxDrivers)
// entries, subkeys without a CLSID value skipped. Returns the count.
int AsioHostList(AsioDriverEntry* out, int max);

// The loaded driver: its object and whether this load initialised COM on the calling thread.
struct AsioHostDriver {
  AsioDriver* Object;
  bool ComInitialised;
};

// Loads the driver listed under name (CoInitialize, CLSIDFromString, CoCreateInstance with the
// class id as the interface id, as these drivers are asked). 1 or 0; on 0 nothing stays loaded.
int AsioHostLoad(AsioHostDriver* d, const char* name);
// Releases the object ("exit"): the driver ends its work and frees itself.
void AsioHostExit(AsioHostDriver* d);
// Balances the load's CoInitialize ("unload"). Harmless when nothing is loaded.
void AsioHostUnload(AsioHostDriver* d);

// Call wrappers.
inline AsioDriver* AsioObj(const AsioHostDriver* d) { return d ? d->Object : nullptr; }
inline int32_t AsioInit(AsioHostDriver* d, AsioDriverInfo* info) {
  AsioDriver* o = AsioObj(d);
  if (!o) return kAsioNotPresent;
  info->DriverVersion = 0;
  info->Name[0] = info->ErrorMessage[0] = 0;
  if (!o->Vtbl->Init(o, info->SysRef)) {
    o->Vtbl->GetErrorMessage(o, info->ErrorMessage);
    info->ErrorMessage[sizeof info->ErrorMessage - 1] = 0;
    return kAsioNotPresent;
  }
  info->DriverVersion = o->Vtbl->GetDriverVersion(o);
  o->Vtbl->GetDriverName(o, info->Name);
  info->Name[sizeof info->Name - 1] = 0;
  return kAsioOk;
}
#define KASIO_WRAP(Name, Params, Args)                     \
  inline int32_t Asio##Name(AsioHostDriver* d Params) {   \
    AsioDriver* o = AsioObj(d);                           \
    return o ? o->Vtbl->Name(o Args) : kAsioNotPresent;   \
  }
#define KASIO_P(...) , __VA_ARGS__
KASIO_WRAP(Start, , )
KASIO_WRAP(Stop, , )
KASIO_WRAP(GetChannels, KASIO_P(int32_t* in, int32_t* out), KASIO_P(in, out))
KASIO_WRAP(GetLatencies, KASIO_P(int32_t* in, int32_t* out), KASIO_P(in, out))
KASIO_WRAP(GetBufferSize, KASIO_P(int32_t* mn, int32_t* mx, int32_t* pref, int32_t* gran),
           KASIO_P(mn, mx, pref, gran))
KASIO_WRAP(CanSampleRate, KASIO_P(double rate), KASIO_P(rate))
KASIO_WRAP(GetSampleRate, KASIO_P(double* rate), KASIO_P(rate))
KASIO_WRAP(SetSampleRate, KASIO_P(double rate), KASIO_P(rate))
KASIO_WRAP(GetSamplePosition, KASIO_P(AsioHalves* pos, AsioHalves* stamp), KASIO_P(pos, stamp))
KASIO_WRAP(GetChannelInfo, KASIO_P(AsioChannelInfo* info), KASIO_P(info))
KASIO_WRAP(CreateBuffers, KASIO_P(AsioBufferInfo* infos, int32_t n, int32_t frames, AsioCallbacks* cb),
           KASIO_P(infos, n, frames, cb))
KASIO_WRAP(DisposeBuffers, , )
KASIO_WRAP(OutputReady, , )
#undef KASIO_P
#undef KASIO_WRAP
