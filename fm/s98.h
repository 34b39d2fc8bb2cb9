// S98 player: register logs of the YM2608 (the PC-8801 and PC-9801 sound), timed writes to both
// register ports separated by sync commands. The player plays them on the YM2608 core and its SSG
// through the OPN log write path (opnlog.h), one sync per tick of the register-log tick frame
// (logframe.h), with fade, mutes and the header's loop.
//
// File (little-endian; outside input, every read is checked against the file's end):
//   0  "S98"   3 version digit   4 u32 timer numerator (0: 10)   8 u32 denominator (unused)
//   12 u32 compression flag (files with one are not played)   16 u32 title offset (0: none)
//   20 u32 data offset   24 u32 loop offset (0: none)          28 header end
// Data:
//   00 r v    port 0 register r := v        01 r v    port 1 register r := v
//   FE n      the tick ends; n + 1 more ticks pass without commands (n is one byte)
//   FF        the tick ends                 FD        end of data
//   F0        a disabled end mark (skipped) other     skipped
#pragma once
#include <cstdint>

#include "korvel/types.h"

constexpr uint32_t kS98HeaderBytes = 28;
constexpr const char* kS98Title = "YM2608/ADPCM register log file";
// SongFlags of an S98 song.
constexpr uint32_t kS98FlagHeaderLoop = 0x30, kS98FlagLoopResult = 0x20,
                   kS98FlagRescan = 0x40;  // the loop editing's re-scan: end marks become 0xF0

// SSG writes of the fade (chip, register, value); PsgQueueWrite unless replaced.
extern void (*S98PsgWriteFn)(int32_t chip, int32_t reg, int32_t value);

// Song load (the image stays writable: the pre-scan edits end marks). 1 ok, 0 refused.
int S98Open(uint8_t* image, uint32_t length);
void S98Prescan();
void S98Init();
int S98Tick();
void S98Close();
const uint8_t* S98OpnImage();
// The loaded image, for the loop editing.
uint8_t* S98SongImage(uint32_t* size);
// Fills the S98 rows of PlayerTable and SongWorkSpecTable; call once at boot.
void S98Register();
