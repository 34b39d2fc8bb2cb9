// The SPC player (song type 10): one emulated SNES sound unit, loaded from a .SPC snapshot, run
// for the time that passes and faded at the end. SpcState is both the machine and the song's work
// record; SpcCopyState copies it whole for the seek and display copies.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "console/spc700.h"
#include "console/spc_dsp.h"
#include "console/spc_option.h"
#include "console/spc_script.h"
#include "korvel/types.h"

constexpr int32_t kSpcDspRegs = 128;
constexpr int32_t kSpcFileSize = 0x10200;  // the bytes of a snapshot that are read
constexpr int32_t kSpcTitleSize = 256;
constexpr int32_t kSpcStepUnits = 16;      // cycle units per CPU step
constexpr int32_t kSpcDspClock = 2048000;

// What the displays keep of a voice (captured after every render; words in spc_status.h).
constexpr int32_t kSpcVoiceDisplayWords = 13;
struct SpcVoiceDisplay {
  int32_t W[kSpcVoiceDisplayWords];
};

struct SpcState {
  SongWorkHead Head;
  SpcDspState Dsp;
  uint8_t RomShown;           // the boot ROM is mapped at 0xFFC0
  uint8_t KeyedOn;            // voices keyed on
  uint8_t DspRegs[kSpcDspRegs];
  uint8_t ExtraRam[kSpcExtraRamSize];  // RAM beneath the boot ROM
  uint32_t TimerAcc;          // 2^25 scaled cycle units
  uint8_t PortWritten[4];     // bit 1 set at each write of the output port
  uint8_t OutPorts[4];        // what the processor wrote to 0xF4-0xF7
  uint16_t TimerCounter[3];
  uint16_t TimerTarget[3];    // 1-256
  uint8_t TimerEnable[3];
  int32_t PendingTimerSteps;
  SpcCpuState Cpu;            // registers, flag holders and the step counter
  int32_t ScriptLoaded;
  SpcScriptState Script;
  uint8_t Ram[kSpcRamSize];
  SpcVoiceDisplay VoiceDisplay[kSpcVoices];
};
extern SpcState Spc;

// The standard 64-byte IPL boot ROM.
extern const uint8_t SpcBootRom[kSpcExtraRamSize];

// ---- I/O registers, timers and reset ----
void SpcIoAttach();                 // points the processor at Spc and installs the I/O hooks
void SpcReset();
void SpcWriteControl(uint8_t value);
void SpcDspWrite(uint8_t value);
uint8_t SpcDspRead();
void SpcSetEnvelopeMode(int32_t voice, uint8_t gain, uint8_t adsr1, uint8_t adsr2);
void SpcTimerStep();

// ---- player ----
void SpcClearSession();
void SpcInit(int32_t chip, int32_t dspClock, const void* format, int32_t preRender, int32_t mixRate);
int SpcLoadFile(const char* path);
// Loads a snapshot from memory (what SpcLoadFile does after reading the file); bytes a short
// image lacks are zero. beforeRestore runs after the reset, before the registers are restored
// (the port script's configuration goes there).
void SpcLoadImage(const uint8_t* data, size_t size, void (*beforeRestore)() = nullptr);
// The header of the loaded snapshot (256 bytes) and the path it was loaded from.
const uint8_t* SpcLoadedHeader();
const char* SpcSongPath();
void SpcResetCounters();
void SpcRunStepCallback();
int SpcRunTick();
void SpcRender(int16_t* buffer, int32_t frames);
void SpcStop(int soft);
int SpcSetChannelMask(int32_t mask);
void SpcCopyState(void* dst, const void* src);
// The pause of the tick driver, in a word of its own beside the hold word.
void SpcSetCpuHold(int32_t paused);
int32_t SpcGetCpuHold();
// The step-driven mode: the mixer runs the processor.
void SpcInstallStepCallback(bool on);

// Builds the title from a 256-byte header into out (kSpcTitleSize); false: the title is the path.
bool SpcBuildTitle(const uint8_t* header, char* out);
// Opens the port script of a song: name.700 on the search path, then 65816.700 in its folder.
FILE* SpcOpenScript(const char* songPath, char* nameOut, size_t nameSize);
// The port routines of the script: output port `port` (what the processor last wrote to
// 0xF4 + port) into *out; the low byte of value into RAM 0xF4 + port, the processor's input port.
void SpcScriptReadPort(int32_t port, int32_t* out);
void SpcScriptWritePort(int32_t port, int32_t value);

// Player globals the tests and the row read.
extern int32_t SpcReady;
extern int32_t SpcCycleTotal;
extern double SpcStepsPerMs;
extern std::atomic<int32_t> SpcHoldWord;   // step callbacks in progress
extern std::atomic<int32_t> SpcHoldByte;   // option 9: 1 requested, bit 7 acknowledged
extern const char* SpcTitle;

// Fills the player table row and the render seams.
void SpcRegister();
