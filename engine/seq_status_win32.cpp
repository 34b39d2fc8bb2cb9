// Sequence-status area: the named mapping (see seq_status.h).
#include <windows.h>

#include <cstring>

#include "engine/seq_status.h"

namespace {

// Owns the named mapping through which the status area is shared with other processes.
// SeqStatusOpen joins an existing area or creates one, SeqStatusAttach only goes on to open when
// one is already there, and SeqStatusUpdate does nothing until a view is mapped.
HANDLE Mapping;
uint8_t* View;

// A mapping made by someone else may be smaller than the area: never write past it.
bool ViewHoldsArea(const void* view) {
  // RegionSize counts whole pages, so with 4 KB pages an area of 9264 bytes reports 12288. A
  // failed query counts as too small.
  MEMORY_BASIC_INFORMATION mi;
  if (VirtualQuery(view, &mi, sizeof mi) != sizeof mi) return false;
  return mi.RegionSize >= kSeqStatusSize;
}

}  // namespace

int SeqStatusOpen() {
  if (View) return 1;
  bool created = false;
  Mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kSeqStatusName);
  if (!Mapping) {
    Mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSeqStatusSize,
                                 kSeqStatusName);
    // Another process may create the mapping between the two calls. Only the real creator clears
    // the area and writes its size, so contents already there survive.
    created = Mapping && GetLastError() != ERROR_ALREADY_EXISTS;
  }
  if (Mapping) View = static_cast<uint8_t*>(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!View || !ViewHoldsArea(View)) {
    SeqStatusRelease();
    return 0;
  }
  if (created) {
    std::memset(View, 0, kSeqStatusSize);
    const uint32_t size = kSeqStatusSize;
    std::memcpy(View, &size, 4);
  }
  return 1;
}

int SeqStatusAttach() {
  if (View) return 1;
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kSeqStatusName);
  if (!h) return 0;
  CloseHandle(h);
  return SeqStatusOpen();
}

void SeqStatusUpdate() {
  if (View) SeqStatusFill(View);
}

void SeqStatusRelease() {
  if (View) UnmapViewOfFile(View);
  if (Mapping) CloseHandle(Mapping);
  View = nullptr;
  Mapping = nullptr;
}
