// Connects the engine's units through their routine tables: chip cores and the capture writer to
// the render engine, the render engine to the OPM write router, the tick dispatcher to the stream
// renderer. The Windows half (DirectSound, locks, the platform clock) is engine_ports_win32.cpp.
#pragma once

void EnginePortsInstall();
void EnginePortsInstallWin32();
