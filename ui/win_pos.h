// Window positions: the record of where the two windows were, whether the status window was open
// and which view it showed, kept raw (60 bytes, little-endian, no header) in "KORVEL.DAT" beside
// the host program. The record in memory is the live state the window code updates.
#pragma once
#include <cstdint>

struct WinPosRecord {
  int32_t MainLeft, MainTop, MainRight, MainBottom;          // outer rectangle, screen pixels
  int32_t StatusLeft, StatusTop, StatusRight, StatusBottom;
  int32_t StatusShown;        // 1 shown, 0 hidden
  int32_t StatusView;         // 0 channels, 1 registers
  int32_t LastPositiveLeft, LastPositiveTop;  // of the main window
  int32_t Unused[2];          // kept as loaded
  int32_t MainShown;          // 1
};
static_assert(sizeof(WinPosRecord) == 60);

constexpr char kWinPosFileName[] = "KORVEL.DAT";

extern WinPosRecord WinPos;

// The file beside the host program (HostPath); 0 when the path does not fit.
int WinPosFilePath(char* out, uint32_t size);
// Reads up to 60 bytes of the file over the record (a short file fills only its leading fields);
// 1 when the file was opened.
int WinPosReadFile(const char* path, WinPosRecord* record);
// Makes the file writable, then writes the whole record in place of what it held; 1 written.
int WinPosWriteFile(const char* path, const WinPosRecord* record);
// The boot's placement: a saved corner beyond the screen is pulled back so that the window
// (outer width and height) ends at the screen edge.
void WinPosPullBack(int32_t* left, int32_t* top, int32_t width, int32_t height, int32_t screenWidth,
                    int32_t screenHeight);
