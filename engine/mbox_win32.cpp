// Instance mailbox: creating, opening and releasing the named 64 KB mappings.
#include "engine/host_win32.h"
#include "engine/mbox.h"

#include <atomic>
#include <cstring>

#include "engine/cfg.h"
#include "engine/seq_status.h"
#include "ui/win_main.h"

HANDLE MboxMapping;
uint8_t* MboxView;

namespace {

bool CounterRaised;  // this process raised the instance counter of MboxView
uint32_t MainGeneration;  // every map and unmap of MboxView
bool MainMadeNew;         // the last map of MboxView created the mapping

std::atomic_ref<uint8_t> Counter() { return std::atomic_ref<uint8_t>(MboxView[kMboxCounter]); }

void UnmapMain() {
  UnmapViewOfFile(MboxView);
  MboxView = nullptr;
  MainGeneration++;
  if (MboxMapping) CloseHandle(MboxMapping);
  MboxMapping = nullptr;
}

// A mapping made by someone else may be smaller than the layout: never use it then.
bool ViewHoldsMailbox(const void* view) {
  MEMORY_BASIC_INFORMATION mi;
  if (VirtualQuery(view, &mi, sizeof mi) != sizeof mi) return false;
  return mi.RegionSize >= kMboxSize;
}

// Extra mailboxes: the requester's name created as a 64 KB page-file mapping, or opened when it
// exists already and holds a whole mailbox.
uint8_t* MapExtra(const char* name, void** mapping) {
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMboxSize, name);
  if (!h) return nullptr;
  auto* view = static_cast<uint8_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view || !ViewHoldsMailbox(view)) {
    if (view) UnmapViewOfFile(view);
    CloseHandle(h);
    return nullptr;
  }
  *mapping = h;
  return view;
}

void UnmapExtra(uint8_t* view, void* mapping) {
  if (mapping) CloseHandle(mapping);
  if (view) UnmapViewOfFile(view);
}

uint32_t Ticks() { return GetTickCount(); }

}  // namespace

int MboxOpen(const char* name) {
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!h) return 0;
  auto* view = static_cast<uint8_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view || !ViewHoldsMailbox(view)) {
    if (view) UnmapViewOfFile(view);
    CloseHandle(h);
    return 0;
  }
  if (MboxView) UnmapViewOfFile(MboxView);
  if (MboxMapping) CloseHandle(MboxMapping);
  MboxMapping = h;
  MboxView = view;
  CounterRaised = false;
  MainGeneration++;
  MainMadeNew = false;
  return 1;
}

int MboxCreate(const char* name, bool* madeNew) {
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMboxSize, name);
  if (!h) return 0;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  auto* view = static_cast<uint8_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kMboxSize));
  if (!view || !ViewHoldsMailbox(view)) {
    if (view) UnmapViewOfFile(view);
    CloseHandle(h);
    return 0;
  }
  // A restart while other engines hold the mailbox finds its old view still mapped: released here.
  if (MboxView) UnmapViewOfFile(MboxView);
  if (MboxMapping) CloseHandle(MboxMapping);
  MboxMapping = h;
  MboxView = view;
  CounterRaised = false;
  MainGeneration++;
  MainMadeNew = !existed;
  if (madeNew) *madeNew = !existed;
  return 1;
}

MboxMainMapping MboxMainNow() { return {MboxView, MainGeneration, MainMadeNew}; }

int MboxPollAll() {
  int any = MboxProcess(MboxView, InstanceId);
  for (int k = kMboxExtraCount - 1; k >= 0; k--)
    if (MboxExtras[k].View) any |= MboxProcess(MboxExtras[k].View, InstanceId);
  return any;
}

void MboxReleaseExtra() {
  for (int k = 0; k < kMboxExtraCount; k++) MboxCloseExtra(k);
}

void MboxConnect() {
  MboxMapExtraFn = MapExtra;
  MboxUnmapExtraFn = UnmapExtra;
  MboxTickFn = Ticks;
  MboxSeqStatusOpenFn = SeqStatusOpen;
}

uint8_t MboxRaiseCounter() {
  CounterRaised = true;
  return static_cast<uint8_t>(Counter().fetch_add(1) + 1);
}

void MboxSetCounter(uint8_t v) {
  CounterRaised = true;
  Counter().store(v);
}

void MboxRelease() {
  if (!MboxView) return;
  if (!CounterRaised) {  // a requester's view (a forward): the counter is the engines' business
    UnmapMain();
    return;
  }
  CounterRaised = false;
  if (Counter().fetch_sub(1) != 1) return;
  UnmapMain();
  SeqStatusRelease();
  MboxReleaseExtra();
}
