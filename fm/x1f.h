// X1F player: register logs of a YM2151 with a YM2149 PSG beside it. The player shares the OPM
// log work record and write path of the CYM player (opmlog.h), runs the register-log tick frame
// (logframe.h) without loop bookkeeping or end countdown, and writes PSG chip 0 through
// OpmLogPsgWriteFn.
//
// File (outside input: shorter than 256 bytes is refused, an odd trailing byte is no word):
//   0    8 bytes   not used
//   8    248 bytes initial values of OPM registers 8-255
//   256  words, little-endian 16-bit (high byte h, low byte l):
//     00 l (l != 0)   the tick ends; l - 1 further ticks pass without commands
//     00 00, n        the tick ends and n - 1 further ticks pass (n = 0 waits like 1); without
//                     a word n the song ends
//     02 l            PSG register select (above 15: the following data is dropped)
//     03 l            PSG data for the selected register
//     10 11 12 14 l   OPM timer registers (CymTimerWrite)
//     h l             OPM register h := l (CymWrite)
#pragma once
#include <cstdint>

constexpr uint32_t kX1fHeaderBytes = 256;
constexpr uint32_t kX1fImageFirst = 8;  // first OPM register of the header image
constexpr const char* kX1fTitle = "YM2151/YM2149 register log file";
constexpr int32_t kX1fChannels = 11;    // 8 OPM, 3 PSG

// Song load (the SongWork of the type must be allocated): 1 ok, 0 refused.
int X1fOpen(const uint8_t* image, uint32_t length);
// Walks the words: song length and the tick period the timer words reach.
void X1fPrescan();
void X1fInit();
int X1fTick();
void X1fClose();
// Channel mutes of the row: FM channels 0-7 and the PSG channels 8-10.
void X1fApplyMute(int32_t channel, bool muted, bool playing);

int X1fLoad(uint8_t* image, uint32_t length);
// Fills the X1F rows of PlayerTable and SongWorkSpecTable; call once at boot.
void X1fRegister();
