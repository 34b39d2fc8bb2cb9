// GYM player: register logs of the Mega Drive's sound hardware, one frame per video frame. The
// player walks the log one frame per tick through the register-log tick frame (logframe.h),
// passes YM2612 writes through the OPN log write path (opnlog.h), SN76489 bytes to the SN76489
// queue (sn76489.h) and DAC values to the DAC stream (dac_stream.h), with fade and mutes, and
// loops where the optional header says.
//
// File (the data is outside input; every command is checked against the data end):
//   "GYMX" / "gymx" header (else the data starts at byte 0): 4 magic, 5 x 32 texts (the first
//   is the title), 256 comment, u32 loop value at 420 (GYMX: a frame number, gymx: a byte offset
//   into the data; 0 none), u32 packed size at 424 (compressed files are not played), data at 428
// Data:
//   00        end of frame (one tick)
//   01 r v    YM2612 port 0 register r := v
//   02 r v    YM2612 port 1 register r := v
//   03 b      SN76489 byte
//   other     skipped
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr uint32_t kGymHeaderBytes = 428;
constexpr uint32_t kGymTextBytes = 32;
constexpr uint32_t kGymLoopPos = 420;
constexpr uint32_t kGymScanMinBytes = 0x200000;  // files this large are scanned on an idle thread
constexpr const char* kGymTitle = "YM2612/PSG/PCM register log file";
constexpr int32_t kGymDefaultTimer = 60000;  // mHz, when GymTimer is below 1 Hz
// SongFlags of a GYM song.
constexpr uint32_t kGymFlagDacOn = 0x01,   // the log switches the DAC on (register 0x2B)
    kGymFlagDacSeen = 0x02,                // DAC data without the switch: the init switches it on
    kGymFlagHeaderLoop = 0x30, kGymFlagLoopResult = 0x20;

// SN76489 bytes of the player (chip, byte); SnQueueWrite unless replaced.
extern void (*GymSnWriteFn)(int32_t chip, int32_t byte);
// The register log's write while a log is open (port 0/1 the YM2612, 2 the SN76489 with the byte
// as value); null: none. The player hands it every write while it plays.
extern void (*GymLogWriteFn)(int32_t port, int32_t reg, int32_t value);
constexpr int32_t kGymLogPortSn = 2;
// Run at the start of the idle-thread scan (the Windows build lowers the thread's priority).
extern void (*GymScanPriorityFn)();
void GymInstallWin32();  // gym_win32.cpp

// Song load: the SongWork of the type must be allocated. 1 ok, 0 refused.
int GymOpen(const uint8_t* image, uint32_t length);
void GymPrescan();
void GymInit();
int GymTick();
void GymClose();
// Waits for an idle-thread scan still running (asked to stop first when stop is set).
void GymScanJoin(bool stop);
const uint8_t* GymOpnImage();
// For the loop editing: the loaded image (the writable one the row's open was given) and the loop
// mode (0 the loop value is a frame index, 1 a byte offset from the data start, -1 no header).
uint8_t* GymSongImage(uint32_t* size);
int32_t& GymLoopModeRef();
// Fills the GYM rows of PlayerTable and SongWorkSpecTable; call once at boot.
void GymRegister();
