// The status window's entries that the life cycle and the main window call. This first form has
// no status window: it shows nothing and keeps no rectangle; the sequence-status area is not
// attached either.
#include "ui/win_main.h"

HWND StatusWindow;

void StatusUpdate(uint32_t) {}
int StatusShow(int) { return 0; }
void StatusForget() {}
void StatusGetRect(WinPosRecord*) {}
void StatusDrawVolume(HDC, HWND, int, int32_t, int32_t) {}
void StatusInvalidateVolume() {}
void SeqStatusUpdate() {}
int SeqStatusAttach() { return 0; }
void SeqStatusRelease() {}
