// The trace file's operations in the DLL: a buffered C stream whose position is read as 64 bits
// (the trace of a long song passes 2 GB), and the pause as a zero sleep, which gives up the rest of
// the time slice without an alertable wait.
#include <windows.h>

#include <cstdio>

#include "console/spc_trace.h"

namespace {

void* Open(const char* name) { return std::fopen(name, "wb"); }
void Write(void* f, const char* text, size_t size) { std::fwrite(text, 1, size, static_cast<FILE*>(f)); }
int64_t Tell(void* f) { return _ftelli64(static_cast<FILE*>(f)); }
void Pause() { Sleep(0); }

}  // namespace

void SpcTraceInstallWin32() { SpcTraceSetOps({Open, Write, Tell, Pause}); }
