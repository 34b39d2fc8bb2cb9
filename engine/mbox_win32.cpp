// Instance mailbox: creating, opening and releasing the named 64 KB mappings.
#include "engine/host_win32.h"
#include "engine/mbox.h"

#include <atomic>
#include <cstring>

#include "engine/cfg.h"
#include "ui/win_main.h"

HANDLE MboxMapping;
uint8_t* MboxView;

namespace {

HANDLE ExtraMapping[kMboxExtraCount];
uint8_t* ExtraView[kMboxExtraCount];
char* ExtraName[kMboxExtraCount];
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

void WriteU32(uint8_t* v, size_t off, uint32_t x) { std::memcpy(v + off, &x, 4); }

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
    if (ExtraView[k]) any |= MboxProcess(ExtraView[k], InstanceId);
  return any;
}

void MboxReleaseExtra() {
  for (int k = 0; k < kMboxExtraCount; k++) {
    if (ExtraView[k]) {
      WriteU32(ExtraView[k], kMboxCreated, 0);
      UnmapViewOfFile(ExtraView[k]);
    }
    if (ExtraMapping[k]) CloseHandle(ExtraMapping[k]);
    delete[] ExtraName[k];
    ExtraView[k] = nullptr;
    ExtraMapping[k] = nullptr;
    ExtraName[k] = nullptr;
  }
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
