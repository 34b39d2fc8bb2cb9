// Run-time loading of the outside OPM libraries (see outside_opm.h).
#include <windows.h>

#include "engine/cfg.h"
#include "output/outside_opm.h"


namespace {

// Stores the entry's address in out, or null when the library lacks it. A missing optional entry
// still counts as success, so its pointer must be tested before a call.
template <typename Fn>
bool Find(HMODULE m, const char* name, Fn& out, bool required) {
  out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  return out || !required;
}

}  // namespace

int X68SoundLoad() {
  // A library already held is not loaded again, which keeps one reference for the single
  // FreeLibrary; its entries are looked up afresh.
  if (!X68Sound.Module) {
    HMODULE m = LoadLibraryA(X68SoundDllName);
    if (!m) return -1;
    X68Sound.Module = m;
    X68Sound.Loaded = true;
  }
  HMODULE m = static_cast<HMODULE>(X68Sound.Module);
  bool ok = true;
  // &= does not short-circuit: one miss leaves ok false, yet the remaining lookups still run.
  ok &= Find(m, "X68Sound_Start", X68Sound.Start, true);
  ok &= Find(m, "X68Sound_Free", X68Sound.Free, true);
  ok &= Find(m, "X68Sound_StartPcm", X68Sound.StartPcm, true);
  ok &= Find(m, "X68Sound_GetPcm", X68Sound.GetPcm, true);
  ok &= Find(m, "X68Sound_Reset", X68Sound.Reset, true);  // required, never called
  ok &= Find(m, "X68Sound_OpmPeek", X68Sound.OpmPeek, false);
  ok &= Find(m, "X68Sound_OpmReg", X68Sound.OpmReg, true);
  ok &= Find(m, "X68Sound_OpmPoke", X68Sound.OpmPoke, true);
  ok &= Find(m, "X68Sound_OpmWait", X68Sound.OpmWait, true);
  ok &= Find(m, "X68Sound_OpmClock", X68Sound.OpmClock, false);
  ok &= Find(m, "X68Sound_Pcm8_Out", X68Sound.Pcm8Out, true);
  ok &= Find(m, "X68Sound_Pcm8_SetMode", X68Sound.Pcm8SetMode, true);
  ok &= Find(m, "X68Sound_Pcm8_GetRest", X68Sound.Pcm8GetRest, true);
  ok &= Find(m, "X68Sound_Pcm8_Abort", X68Sound.Pcm8Abort, true);
  ok &= Find(m, "X68Sound_TotalVolume", X68Sound.TotalVolume, true);
  ok &= Find(m, "X68Sound_OpmInt", X68Sound.OpmInt, false);
  if (!ok) {
    FreeLibrary(m);
    // Clearing the table drops pointers into the released library and lets the next call load
    // anew.
    X68Sound = X68SoundApi{};
    return -2;
  }
  return 0;
}

void X68SoundUnload() {
  if (!X68Sound.Loaded) return;
  // The library's own Free has to run while its code is still mapped, hence before FreeLibrary.
  if (X68Sound.Free) X68Sound.Free();
  FreeLibrary(static_cast<HMODULE>(X68Sound.Module));
  X68Sound = X68SoundApi{};
}

int X68OpmEmuLoad() {
  if (X68OpmEmu.Loaded) return 0;
  HMODULE m = LoadLibraryA("x68opmemu.dll");
  if (!m) return -1;
  bool ok = true;
  ok &= Find(m, "X68OpmEmu_Play", X68OpmEmu.Play, true);
  ok &= Find(m, "X68OpmEmu_Free", X68OpmEmu.Free, true);
  ok &= Find(m, "X68OpmEmu_y", X68OpmEmu.Y, true);
  if (!ok) {
    FreeLibrary(m);
    X68OpmEmu = X68OpmEmuApi{};
    return -2;
  }
  // Set only once all three entries are found, so the early return above implies a complete table.
  X68OpmEmu.Module = m;
  X68OpmEmu.Loaded = true;
  return 0;
}
