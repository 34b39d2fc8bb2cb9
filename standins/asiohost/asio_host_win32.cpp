// Driver list and driver loading of the ASIO host code (see asio_host.h).
#include <windows.h>

#include <objbase.h>

#include <cstring>

#include "standins/asiohost/asio_host.h"

namespace {

constexpr char kAsioKey[] = "software\\asio";

// A string value of an open key, NUL-terminated within size; false when absent or not a string.
bool ReadString(HKEY key, const char* value, char* out, DWORD size) {
  DWORD type = 0, n = size - 1;
  if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &n) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  out[n < size ? n : size - 1] = 0;
  return true;
}

// The entry of the subkey called name, false when it has no CLSID.
bool ReadEntry(HKEY root, const char* name, AsioDriverEntry* e) {
  HKEY sub;
  if (RegOpenKeyExA(root, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
  std::memset(e, 0, sizeof *e);
  std::strncpy(e->Name, name, sizeof e->Name - 1);
  bool ok = ReadString(sub, "CLSID", e->Clsid, sizeof e->Clsid);
  if (!ReadString(sub, "Description", e->Description, sizeof e->Description))
    std::strncpy(e->Description, name, sizeof e->Description - 1);
  RegCloseKey(sub);
  return ok;
}

}  // namespace

int AsioHostList(AsioDriverEntry* out, int max) {
  if (max > kAsioMaxDrivers) max = kAsioMaxDrivers;
  HKEY root;
  if (max <= 0 || RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ, &root) != ERROR_SUCCESS) return 0;
  int count = 0;
  char name[128];
  for (DWORD i = 0; count < max; i++) {
    DWORD n = sizeof name;
    LONG r = RegEnumKeyExA(root, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;  // a name too long for the buffer
    if (ReadEntry(root, name, &out[count])) count++;
  }
  RegCloseKey(root);
  return count;
}

int AsioHostLoad(AsioHostDriver* d, const char* name) {
  d->Object = nullptr;
  d->ComInitialised = false;
  HKEY root;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ, &root) != ERROR_SUCCESS) return 0;
  AsioDriverEntry e;
  const bool listed = ReadEntry(root, name, &e);
  RegCloseKey(root);
  if (!listed) return 0;
  wchar_t wide[sizeof e.Clsid];
  CLSID clsid;
  if (!MultiByteToWideChar(CP_ACP, 0, e.Clsid, -1, wide, sizeof e.Clsid) || CLSIDFromString(wide, &clsid) != S_OK)
    return 0;
  // S_FALSE: COM was already initialised on this thread; the load still balances it.
  d->ComInitialised = SUCCEEDED(CoInitialize(nullptr));
  void* object = nullptr;
  if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object) != S_OK || !object) {
    AsioHostUnload(d);
    return 0;
  }
  d->Object = static_cast<AsioDriver*>(object);
  return 1;
}

void AsioHostExit(AsioHostDriver* d) {
  if (!d->Object) return;
  AsioDriver* o = d->Object;
  d->Object = nullptr;
  o->Vtbl->Release(o);
}

void AsioHostUnload(AsioHostDriver* d) {
  AsioHostExit(d);
  if (d->ComInitialised) CoUninitialize();
  d->ComInitialised = false;
}
