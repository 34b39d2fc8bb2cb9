// NSF player (song type 14): copies the file's 6502 program into a banked ROM image, runs its
// init routine once per song on the NES machine (console/nes.h) and its play routine once per
// tick, and renders the APU. One instance per process. Relies on the engine's work record and
// seek snapshots (engine/player.h) and on the APU (console/apu.h).
#pragma once
#include <atomic>
#include <cstdint>

#include "console/m6502.h"
#include "engine/songwork.h"
#include "korvel/types.h"

// NSF header, 128 bytes, little-endian
//   0  tag (4) and tag end (1), kept    110  NTSC play period, us
//   5  version                          112  bank bytes for $8000-$FFFF, one per 4 KB page
//   6  song count                       120  PAL play period, us
//   7  start song, 1-based              122  PAL/NTSC: bits 0-1 pick the period, bit 0 PAL clock
//   8  load, 10 init, 12 play address   123  expansion chips: 0 VRC6 1 VRC7 2 FDS 3 MMC5 4 N106 5 5B
//  14  song name, 46 artist, 78 rights holder (32 each)
constexpr uint32_t kNsfHeaderSize = 128;
constexpr uint32_t kNsfPageSize = 4096;
constexpr uint32_t kNsfVideoSize = 16384;
constexpr uint32_t kNsfRamSize = 2048;
constexpr uint32_t kNsfWramSize = 8192;
constexpr uint8_t kNsfChipFds = 0x04;
constexpr uint8_t kNsfChip5b = 0x20;
// CPU cycles per tick (NTSC frame), the fraction carried in a double.
constexpr double kNsfTickCycles = 29780.66666754;
constexpr int32_t kNsfScanlineCycles = 115;
constexpr int32_t kNsfFrameLines = 244;
// Where the player's own return address sends the init and play routines' closing RTS: an I/O
// address that no routine executes.
constexpr uint16_t kNsfReturnPc = 0x4100;

struct NsfHeader {
  uint8_t Tag[4], TagEnd, Version, SongCount, StartSong;
  uint16_t LoadAddress, InitAddress, PlayAddress;
  char SongName[33], Artist[33], Rights[33];  // NUL-terminated copies
  uint16_t NtscPeriod;
  uint8_t Banks[8];
  uint16_t PalPeriod;
  uint8_t PalNtsc, Chips;
  uint8_t Reserved[4];
  const uint8_t* Data;
  uint32_t DataLength;
};

struct NsfWork {
  SongWorkHead Head;
  M6502Regs Cpu;
  uint8_t* CpuPage[16];  // a byte at a is CpuPage[a >> 12][a & 0xFFF]
  uint8_t* PpuPage[8];
  uint8_t Ram[kNsfRamSize];
  uint8_t Wram[kNsfWramSize];
  uint8_t Oam[256];
  uint8_t PpuControl, PpuMask, PpuStatus, OamAddress;
  uint8_t ApuMirror[23];  // last value written to $4000-$4016
  uint8_t ScrollX, ScrollY, ScrollWrittenX, ScrollWrittenY;
  uint16_t VramAddress;
  int32_t FirstRead;
  int32_t Toggle;
  uint8_t Pad1, Pad2, PadBit;
  int32_t Scanline;
  int32_t PaletteWritten;
  int32_t ScrollChanged;
  int32_t Banking;
  int32_t PageCount;
  uint8_t Returned;        // the last run ended by the running routine's return
  double CycleAcc;         // cycles owed to the next tick
  uint32_t SnapIndex;      // instruction of the next run copied to the snapshot
  M6502Regs Snapshot;
  int32_t Sprite0Line;     // line of the sprite-0 hit, set at line 8 from OAM[0]
};

// Process-wide player state. The pause handshake flags are shared by the tick, render and
// control threads.
struct NsfPlayerState {
  int32_t Stopped;
  int32_t SongIndex;
  double CpuClock;
  int32_t OutputRate, ApuRate, InternalRate;
  int32_t ScanlinePeriod, FrameLines;
  std::atomic<int32_t> TickPauseReq, TickPaused, RenderPauseReq, RenderPaused, Busy;
  uint32_t SavedApuMode;
  int32_t SavedApuCount;
  uint8_t* RomImage;
  uint32_t RomSize;
  uint8_t* VideoMemory;
  uint8_t* Wram;
  const char* Title;
  int32_t ChannelCount;
  NsfHeader Header;
  // Expansion chips: a write callback, and a read callback that returns 1 when a chip claims the
  // address (the byte in *value).
  void (*ExpWrite)(uint16_t address, uint8_t value);
  int32_t (*ExpRead)(uint16_t address, uint8_t* value);
  // APU routes chosen by the output engine type.
  void (*ApuWr)(uint16_t address, uint8_t value);
  uint8_t (*ApuRd)(uint16_t address);
  int32_t RouteType;
};
extern NsfPlayerState Nsf;
extern int32_t NsfChipFlags;  // header byte 123, for the engine's format text

// The live work record (the engine's SongWork while an NSF is set up).
inline NsfWork* NsfLive() { return reinterpret_cast<NsfWork*>(SongWork); }

void NsfInitDefaults();
void NsfClearBuffers();
int32_t NsfLoad(const uint8_t* image, uint32_t length);  // channel count, 0 refused
int32_t NsfStartSong(int32_t cpuClock, int32_t outputRate, int32_t internalRate);
int32_t NsfTick();
void NsfRender(int16_t* out, int32_t count);
int32_t NsfSongInfo();
int32_t NsfSelectSong(int32_t index);
void NsfWaitIdle(int32_t keepWaiting);
uint32_t NsfSaveApuMode();
void NsfRestoreApuMode();
void NsfSetApuMode(uint32_t bits);
int32_t NsfStop();
int32_t NsfClose();
void NsfMapBanks();
void NsfSelectApuRoute();
void NsfCopyWork(void* dst, const void* src);
// Bank n of the image: its page, or null when the whole page does not lie inside the image.
uint8_t* NsfBank(int32_t n);

// Services for the APU.
void NsfCpuIrq();
uint8_t NsfCpuPeek(uint16_t address);
uint32_t NsfCpuTakeCycles(int32_t clear);

// The status-window lines (the row's StatusLine): 32 characters and a NUL in static storage, from
// the live work record and the APU; blank for the output engine type 5 or an unknown line.
const char* NsfStatusLine(int32_t group, int32_t line, const SongWorkHead* snap);

// Fills the NSF rows of the player and work-record tables.
void NsfRegister();
