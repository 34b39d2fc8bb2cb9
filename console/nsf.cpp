// NSF player (see nsf.h): load and bank mapping, song start, the tick that calls the play routine
// once its previous run returned, the render with the fade gain, the pause handshake between the
// tick, render and control threads, and the player's row.
#include "console/nsf.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "console/apu.h"
#include "console/nes.h"
#include "console/nes_exp.h"
#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/songwork.h"

// Plays a 6502 program from a loaded file by running it on an emulated NES and collecting the
// APU's output. NsfLoad parses the header and lays the program out in a flat image, NsfMapBanks
// points the CPU's pages into it, and NsfStartSong runs the init routine before it releases the
// tick and render. NsfTick then advances the CPU by one frame of cycles, and NsfRender pulls
// samples and applies the fade that NsfTick accumulates. They share the process-wide Nsf and the
// live work record, so code that changes either must first go through the pause flags. A load must
// succeed before a start, because a stopped player refuses to start, tick or render.
NsfPlayerState Nsf;
int32_t NsfChipFlags;

namespace {

constexpr double kPalCpuClock = 1773447.0;
// One 29,780.67-cycle tick at the NTSC CPU clock, 100 ns units: the period when neither the
// header nor playback start gives one.
constexpr uint32_t kNsfFallbackPeriod = 166393;
constexpr int32_t kChannelsShownMax = 32;  // the size of ChannelMuteFlags
constexpr int32_t kNsfMuteChannels = 8;    // the number keys' channels of an NSF song
constexpr int32_t kOutputLegacyLow = 22050, kOutputRate = 44100;
constexpr int32_t kLegacyEngine = 5;       // output engine type with the auxiliary APU
constexpr int32_t kStreamTiming = 2;       // DLLInttype: ticks and renders on the waiting thread
// Bits of ApuModeFlags: NsfSetApuMode sets the first two, and every song start clears the third.
constexpr uint32_t kApuSeekFlag = 0x10, kApuSilenceFlag = 0x02, kApuFiveBFlag = 0x04;

// Bounds-checked little-endian reads of the header (the caller checked its 128 bytes).
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Sleep1() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void RouteApuWrite(uint16_t a, uint8_t v) { ApuWrite(a, v); }
uint8_t RouteApuRead(uint16_t a) { return ApuReadStatus(a); }
// The auxiliary APU takes register numbers relative to $4000, so a write to $4015 arrives as 0x15.
// The leading 0 selects the same unit that NsfRender pulls from.
void RouteAuxWrite(uint16_t a, uint8_t v) { ApuAuxWrite(0, a - 0x4000u, v); }
uint8_t RouteAuxRead(uint16_t a) { return ApuAuxRead(0, a - 0x4000u); }

// Nulling the pointers makes a second call harmless and makes NsfBank refuse every bank until the
// next load.
void FreeImage() {
  std::free(Nsf.RomImage);
  std::free(Nsf.VideoMemory);
  Nsf.RomImage = nullptr;
  Nsf.VideoMemory = nullptr;
  Nsf.RomSize = 0;
}

// With requests and acknowledgements both raised, NsfWaitIdle returns on its first test without
// needing another thread to answer.
void SetAllPauseFlags() {
  Nsf.TickPauseReq = Nsf.TickPaused = Nsf.RenderPauseReq = Nsf.RenderPaused = 1;
}

// Does no range check: callers pass pages 0 to 15, which the 64 KB minimum image size covers.
uint8_t* ImagePage(uint32_t p) { return Nsf.RomImage + p * kNsfPageSize; }

// The player's return address on the stack of a routine it enters with S = $FD.
void EnterRoutine(NsfWork* w, uint16_t pc) {
  w->Cpu.PC = pc;
  w->Cpu.S = 0xFD;
  const uint16_t ret = kNsfReturnPc - 1;  // RTS adds 1
  // The stored address is $40FF, low byte first: FF at $01FE and 40 at $01FF. With S at $FD, the
  // closing RTS pulls these two bytes and lands on $4100.
  w->Ram[0x1FE] = static_cast<uint8_t>(ret);
  w->Ram[0x1FF] = static_cast<uint8_t>(ret >> 8);
}

// For programs that load below $0800: part of their data belongs in RAM, so RAM starts from the
// image and not from zeros.
void CopyRamFromImage(NsfWork* w) { std::memcpy(w->Ram, Nsf.RomImage, kNsfRamSize); }

// The size reported is the field's capacity of 32 characters, not the length of the text. With no
// song started the result is null and size is left untouched.
const char* NsfTitle(uint32_t* size) {
  if (!Nsf.Title) return nullptr;
  if (size) *size = sizeof Nsf.Header.SongName - 1;
  return Nsf.Title;
}

int NsfOpen(uint8_t* image, uint32_t length) { return NsfLoad(image, length) != 0; }

void NsfInit() {
  NsfStartSong(MasterClock[kSongNsf] / 2, EngineRate, Y3);
}

int NsfTickFn() { return NsfTick(); }
void NsfStopFn() { NsfClose(); }

// Quiet and loud calls must alternate, since each quiet call overwrites the saved mode word. The 3
// raises both the seek and the silence flag.
void NsfSeekQuiet(bool quiet) {
  if (quiet) {
    NsfSaveApuMode();
    NsfSetApuMode(3);
  } else {
    NsfRestoreApuMode();
  }
}

// The option parser's seams for the APU mode word (/Y38).
void NsfCfgSetApuMode(int32_t mode) { ApuSetMode(static_cast<uint32_t>(mode)); }
int32_t NsfCfgGetApuMode() { return static_cast<int32_t>(ApuGetMode()); }

}  // namespace

uint8_t* NsfBank(int32_t n) {
  if (!Nsf.RomImage) return nullptr;
  // Banks count from the load address rounded down to a page: with a load address of $8123, bank 2
  // starts at image offset 0xA000. The 64-bit sum lets a negative n reach the range test below.
  const int64_t at = static_cast<int64_t>(Nsf.Header.LoadAddress & 0xF000) + static_cast<int64_t>(n) * kNsfPageSize;
  if (at < 0 || at + kNsfPageSize > Nsf.RomSize) return nullptr;
  return Nsf.RomImage + at;
}

void NsfInitDefaults() {
  Nsf.FrameLines = kNsfFrameLines;
  Nsf.ScanlinePeriod = kNsfScanlineCycles;
  Nsf.CpuClock = 1789772.5;
  Nsf.OutputRate = Nsf.ApuRate = kOutputRate;
  Nsf.InternalRate = 0;
  SetAllPauseFlags();
  Nsf.Busy = 0;
  Nsf.Stopped = 1;
  // Marks the routes as not yet chosen for an engine type, so NsfSelectApuRoute picks them anew;
  // the main APU's routes serve until then.
  Nsf.RouteType = -1;
  Nsf.ApuWr = RouteApuWrite;
  Nsf.ApuRd = RouteApuRead;
  FreeImage();
}

// Forgets the pointers without freeing them, unlike FreeImage, so memory still owned through them
// has to be released first.
void NsfClearBuffers() {
  Nsf.RomImage = nullptr;
  Nsf.VideoMemory = nullptr;
  Nsf.Wram = nullptr;
  Nsf.RomSize = 0;
}

void NsfSelectApuRoute() {
  if (DLLLtype == Nsf.RouteType && Nsf.ApuWr) return;
  Nsf.RouteType = DLLLtype;
  const bool aux = DLLLtype == kLegacyEngine;
  Nsf.ApuWr = aux ? RouteAuxWrite : RouteApuWrite;
  Nsf.ApuRd = aux ? RouteAuxRead : RouteApuRead;
}

void NsfMapBanks() {
  NsfWork* w = NsfLive();
  const NsfHeader& h = Nsf.Header;
  // Every page starts as a one-to-one view of the image; RAM, work RAM and the banks then replace
  // some of them. A bank that cannot be had therefore leaves its page at this view.
  for (uint32_t p = 0; p < 16; p++) w->CpuPage[p] = ImagePage(p);
  w->CpuPage[0] = w->CpuPage[1] = w->Ram;
  w->CpuPage[6] = w->Wram;
  w->CpuPage[7] = w->Wram + kNsfPageSize;
  const uint32_t loadPage = h.LoadAddress >> 12;
  if (!w->Banking) {
    // Pages 6 and 7 now show work RAM, so program data loaded there has to be copied across. A
    // load address of $8000 or above makes loadPage at least 8 and the loop does nothing.
    for (uint32_t p = loadPage; p < 8; p++)
      if (p == 6 || p == 7) std::memcpy(w->Wram + (p - 6) * kNsfPageSize, ImagePage(p), kNsfPageSize);
    return;
  }
  // With a load address of $6000, bank 0 goes to $6000 and bank 1 to $7000; with $7000, only page
  // 7 is filled, from bank 0.
  for (uint32_t p = loadPage; p < 8; p++) {
    if (p != 6 && p != 7) continue;
    if (const uint8_t* b = NsfBank(static_cast<int32_t>(p - loadPage)))
      std::memcpy(w->Wram + (p - 6) * kNsfPageSize, b, kNsfPageSize);
  }
  // The last two bank bytes also choose the contents of $6000 and $7000 here, replacing what the
  // loop above copied. Running this earlier would lose them.
  if (h.Chips & kNsfChipFds) {
    for (uint32_t k = 0; k < 2; k++)
      if (const uint8_t* b = NsfBank(static_cast<int8_t>(h.Banks[6 + k])))
        std::memcpy(w->Wram + k * kNsfPageSize, b, kNsfPageSize);
  }
  // Bank bytes are signed, so 0xFF means the page just below the load page. With a load address of
  // $8000, a 3 in Banks[1] makes $9000 show image offset 0xB000.
  for (uint32_t k = 0; k < 8; k++)
    if (uint8_t* b = NsfBank(static_cast<int8_t>(h.Banks[k]))) w->CpuPage[8 + k] = b;
}

int32_t NsfLoad(const uint8_t* image, uint32_t length) {
  // Must come first: it halts the tick and render and frees the previous image before the header
  // and work record are overwritten.
  NsfStop();
  NsfSelectApuRoute();
  NsfExpBuildTables();
  NesInstallBus();
  NsfWork* w = NsfLive();
  // The stopped flag stays set until the image exists: every refusal leaves the player stopped.
  if (!image || length < kNsfHeaderSize || !w || SongWorkSize < sizeof(NsfWork)) return 0;
  NsfHeader& h = Nsf.Header;
  // The texts below fill 32 of their 33 bytes, so this clearing supplies their terminators.
  h = NsfHeader{};
  std::memcpy(h.Tag, image, 4);
  h.TagEnd = image[4];
  h.Version = image[5];
  h.SongCount = image[6];
  h.StartSong = image[7];
  h.LoadAddress = Le16(image + 8);
  h.InitAddress = Le16(image + 10);
  h.PlayAddress = Le16(image + 12);
  std::memcpy(h.SongName, image + 14, 32);
  std::memcpy(h.Artist, image + 46, 32);
  std::memcpy(h.Rights, image + 78, 32);
  h.NtscPeriod = Le16(image + 110);
  std::memcpy(h.Banks, image + 112, 8);
  h.PalPeriod = Le16(image + 120);
  h.PalNtsc = image[122];
  h.Chips = image[123];
  std::memcpy(h.Reserved, image + 124, 4);
  // Borrowed from the caller's buffer; the copy into the image below is its one use here.
  h.Data = image + kNsfHeaderSize;
  h.DataLength = length - kNsfHeaderSize;

  // The head is left out because it holds values set elsewhere, such as the tick period that
  // NsfStartSong may fall back on.
  std::memset(reinterpret_cast<uint8_t*>(w) + sizeof(SongWorkHead), 0, sizeof(NsfWork) - sizeof(SongWorkHead));
  w->Banking = 0;
  for (uint8_t b : h.Banks) w->Banking |= b != 0;
  Nsf.SongIndex = h.StartSong - 1;
  // SongNumber counts from 0 and overrides the header's start song only when the file has that
  // many songs.
  if (SongNumber >= 0 && SongNumber < h.SongCount) Nsf.SongIndex = SongNumber;

  // max(64 KB, data end) in whole pages; a data end past 4 GB cannot be had.
  const uint64_t end = static_cast<uint64_t>(h.DataLength) + h.LoadAddress;
  uint64_t size = end < 0x10000 ? 0x10000 : end;
  // Example: 40,000 bytes loaded at $8000 end at 0x11C40, which rounds up to 0x12000, or 18 pages.
  size = (size + kNsfPageSize - 1) / kNsfPageSize * kNsfPageSize;
  if (size > 0x7FFFF000u) return 0;
  Nsf.VideoMemory = static_cast<uint8_t*>(std::calloc(kNsfVideoSize, 1));
  Nsf.RomImage = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (!Nsf.VideoMemory || !Nsf.RomImage) {
    // One of the two allocations may have succeeded, so both pointers go through the release.
    FreeImage();
    return 0;
  }
  Nsf.RomSize = static_cast<uint32_t>(size);
  // 0xEA is the 6502's NOP, so execution that strays into unfilled space from $8000 up runs on
  // harmlessly. The lower half is zeroed next, before the program is copied over both.
  std::memset(Nsf.RomImage, 0xEA, Nsf.RomSize);
  std::memset(Nsf.RomImage, 0, 0x8000);
  if (h.DataLength) std::memcpy(Nsf.RomImage + h.LoadAddress, h.Data, h.DataLength);
  w->PageCount = static_cast<int32_t>(Nsf.RomSize / kNsfPageSize);
  w->PpuPage[0] = Nsf.VideoMemory;
  w->PpuPage[1] = Nsf.VideoMemory + kNsfPageSize;
  Nsf.Wram = w->Wram;
  NsfMapBanks();
  if (h.LoadAddress < kNsfRamSize) CopyRamFromImage(w);

  NsfChipFlags = h.Chips;
  SndSettingsLive.NsfChipFlags = h.Chips;  // the capture's credit texts
  SongFlags = 0;
  ApuReset();
  Nsf.Stopped = 0;
  Nsf.ChannelCount = 5 + static_cast<int32_t>(ApuModeFlags > kChannelsShownMax ? kChannelsShownMax : ApuModeFlags);
  if (Nsf.ChannelCount > kChannelsShownMax) Nsf.ChannelCount = kChannelsShownMax;
  return Nsf.ChannelCount;
}

int32_t NsfStartSong(int32_t cpuClock, int32_t outputRate, int32_t internalRate) {
  if (Nsf.Stopped) return Nsf.Stopped;
  NsfWork* w = NsfLive();
  Nsf.CpuClock = cpuClock;
  // Without an internal rate, a request strictly between the two limits is raised: 32,000 becomes
  // 44,100, while 22,050 stays.
  if (internalRate == 0 && outputRate > kOutputLegacyLow && outputRate < kOutputRate) outputRate = kOutputRate;
  Nsf.OutputRate = outputRate;
  Nsf.InternalRate = internalRate;
  // Everything below rewrites the CPU, its memory and the APU, so neither a tick nor a render may
  // be under way.
  NsfWaitIdle(1);

  Nsf.Title = nullptr;
  SongWorkHead& head = w->Head;
  head.EndFlag = 0;
  // A period of 0 or PAL/NTSC bits 3 keep the period that playback start set.
  const NsfHeader& h = Nsf.Header;
  const uint32_t bits = h.PalNtsc & 3;
  const uint32_t period = bits == 1 ? h.PalPeriod : bits == 3 ? 0 : h.NtscPeriod;
  // The header counts microseconds and the engine 100 ns units: 16,666 becomes 166,660. Type bits
  // 0 and 2 use the NTSC field, and only 1 uses the PAL one.
  if (period) head.TickPeriod = period * 10;
  if (!head.TickPeriod) head.TickPeriod = kNsfFallbackPeriod;
  head.FadeRate = head.FadeAcc = head.FadeLevel = 0;
  head.SongTime = 0;
  SeekRingClear();

  // Bit 0 alone decides the clock, so a file marked for both systems runs at the PAL clock
  // although its period is left alone.
  const double clock = (h.PalNtsc & 1) ? kPalCpuClock : MasterClock[kSongNsf] * 0.5;
  // A nonzero internal rate acts only as a switch here: the APU then runs at a sixteenth of the
  // CPU clock, 110,840 for PAL.
  Nsf.ApuRate = internalRate ? static_cast<int32_t>(clock * 0.0625) : outputRate;
  // The APU renders at the rates the render engine's start gave it (its buffers and converter
  // are sized for them); only the CPU clock, NTSC or PAL, is the song's own.
  if (Apu.Rate > 0 && Apu.OutputRate > 0) ApuSetTiming(Apu.Rate, Apu.OutputRate, clock);
  else ApuSetTiming(Nsf.ApuRate, outputRate, clock);
  for (uint16_t a = 0x4000; a <= 0x4013; a++) NesBusWrite(a, 0);
  NesBusWrite(0x4015, 0);

  // The hooks are cleared before the chip test so that a song without expansion chips does not
  // keep those of the song before it.
  Nsf.ExpWrite = nullptr;
  Nsf.ExpRead = nullptr;
  ApuSetExpansionMix(nullptr);
  ApuModeFlags &= ~kApuFiveBFlag;
  if (h.Chips) {
    Nsf.ExpWrite = NsfExpansionWrite;
    Nsf.ExpRead = NsfExpansionRead;
    ApuSetExpansionMix(NsfExpansionMix);
    NsfInitExpansion();
  }

  // Mapping again gives init the header's banks, whatever an earlier song left in the page table.
  NsfMapBanks();
  if (h.LoadAddress < kNsfRamSize) CopyRamFromImage(w);
  else for (uint16_t a = 0; a < kNsfRamSize; a++) NesCpuWrite(a, 0);

  NesResetCpu(&w->Cpu);
  EnterRoutine(w, h.InitAddress);
  // The init routine receives the song number, counted from 0, in A and the system in X, 1 for
  // PAL.
  w->Cpu.A = static_cast<uint8_t>(Nsf.SongIndex);
  w->Cpu.X = h.PalNtsc & 1;
  w->CycleAcc = kNsfTickCycles;
  // Init gets one frame of cycles. If it has not returned by then, Returned stays 0 and the
  // following ticks continue it instead of entering the play routine.
  w->Returned = static_cast<uint8_t>(NsfRunCycles(29780));
  w->CycleAcc -= 29780.0;
  // The cycles spent in init are not charged to the song.
  w->Cpu.CyclesSinceTake = 0;
  w->Cpu.TotalCycles = 0;
  w->Snapshot = w->Cpu;
  w->SnapIndex = 0;
  head.TickCount = 0;

  NesBusWrite(0x4015, 0xFF);
  SeekRingClear();
  // Gives the seek ring an entry for song time zero, taken after init has run.
  SeekTakeSnapshot();
  Nsf.Title = h.SongName;
  // Released last: until here a tick or render on another thread returns early and leaves the
  // half-built state alone.
  Nsf.TickPauseReq = Nsf.TickPaused = Nsf.RenderPauseReq = Nsf.RenderPaused = 0;
  return 0;
}

int32_t NsfTick() {
  NsfWork* w = NsfLive();
  if (Nsf.Stopped || !w || w->Head.EndFlag || Nsf.TickPaused || Nsf.TickPauseReq) {
    // The idle path also answers the handshake. When the request has been dropped, this call only
    // lowers the acknowledgement and the next one plays.
    Nsf.TickPaused = Nsf.TickPauseReq.load();
    return 1;
  }
  Nsf.Busy = 1;
  // A play routine that overran its frame is resumed where it stopped; entering it again would
  // discard its unfinished work.
  if (w->Returned) EnterRoutine(w, Nsf.Header.PlayAddress);
  w->CycleAcc += kNsfTickCycles;
  // Whole cycles run and the fraction carries over: the 0.667 left by init plus 29,780.667 gives
  // 29,781 now and 0.333 for the next tick.
  const uint32_t n = static_cast<uint32_t>(w->CycleAcc);
  w->Returned = static_cast<uint8_t>(NsfRunCycles(n));
  w->CycleAcc -= n;
  // The acknowledgement is published before Busy drops, so a waiter that sees Busy at 0 also sees
  // the answer.
  Nsf.TickPaused = Nsf.TickPauseReq.load();
  Nsf.Busy = 0;
  if (Nsf.TickPaused || Nsf.RenderPaused) return 1;

  SongWorkHead& head = w->Head;
  head.TickCount++;
  head.SongTime += head.TickPeriod;
  SeekTakeSnapshot();
  head.FadeLevel = head.FadeAcc >> 11;
  // The level is the accumulator divided by 2,048. A fade rate of 100 adds 1,500 per tick, so
  // level 1 is reached on the second tick.
  head.FadeAcc += head.FadeRate * 15;
  if (static_cast<uint64_t>(head.FadeAcc >> 11) >= static_cast<uint32_t>(FadeEndLevel)) {
    // The tick that ends the fade does not count towards the song's length.
    head.SongTime -= head.TickPeriod;
    head.EndFlag = 1;
    return 0;
  }
  return 1;
}

void NsfRender(int16_t* out, int32_t count) {
  if (!out || count <= 0) return;
  NsfWork* w = NsfLive();
  if (Nsf.Stopped || !w || Nsf.RenderPaused || Nsf.RenderPauseReq || w->Head.EndFlag) {
    Nsf.RenderPaused = Nsf.RenderPauseReq.load();
    std::memset(out, 0, static_cast<size_t>(count) * sizeof *out);
    return;
  }
  Nsf.Busy = 1;
  if (DLLLtype == kLegacyEngine) ApuAuxRender(0, count, out);
  else ApuRender(out, count);
  Nsf.RenderPaused = Nsf.RenderPauseReq.load();
  Nsf.Busy = 0;
  const int64_t level = w->Head.FadeAcc >> 11;
  if (level == 0) return;
  // The factor is 1/127. At level 64 the gain is 63/127, so a sample of 10,000 becomes 4,960;
  // levels above 127 would go negative and are clamped to silence.
  float gain = static_cast<float>(127 - level) * 0.007874016f;
  if (gain < 0.0f) gain = 0.0f;
  if (gain > 1.0f) gain = 1.0f;
  for (int32_t i = 0; i < count; i++) out[i] = static_cast<int16_t>(static_cast<float>(out[i]) * gain);
}

// The last song index goes in the high half and the current one in the low half: the third of 12
// songs gives 0x000B0002.
int32_t NsfSongInfo() {
  return static_cast<int32_t>((static_cast<uint32_t>(Nsf.Header.SongCount) - 1) << 16 |
                              (static_cast<uint32_t>(Nsf.SongIndex) & 0xFFFF));
}

int32_t NsfSelectSong(int32_t index) {
  if (index < 0 || index >= Nsf.Header.SongCount) return Nsf.Header.SongCount;
  // Both requests go up before the waits. With stream timing the render runs on this very thread,
  // so waiting for its acknowledgement would never end.
  Nsf.TickPauseReq = Nsf.RenderPauseReq = 1;
  while (!Nsf.RenderPaused && DLLInttype != kStreamTiming) Sleep1();
  while (Nsf.Busy) Sleep1();
  Nsf.SongIndex = index;
  NsfStartSong(static_cast<int32_t>(Nsf.CpuClock), Nsf.OutputRate, Nsf.InternalRate);
  return 0;
}

// With keepWaiting at 0 this makes one pass: it still waits for Busy to drop, but not for both
// acknowledgements.
void NsfWaitIdle(int32_t keepWaiting) {
  if (Nsf.TickPaused && Nsf.RenderPaused) return;
  Nsf.TickPauseReq = Nsf.RenderPauseReq = 1;
  do {
    while (Nsf.Busy) {
      Nsf.TickPauseReq = Nsf.RenderPauseReq = 1;
      Sleep1();
    }
    // The render's acknowledgement alone is enough, and under stream timing no other thread exists
    // to give one.
    if ((Nsf.RenderPaused && Nsf.RenderPauseReq) || DLLInttype == kStreamTiming) return;
    if (Nsf.TickPaused && Nsf.RenderPaused) return;
    Nsf.TickPauseReq = Nsf.RenderPauseReq = 1;
    if (keepWaiting) Sleep1();
  } while (keepWaiting);
}

uint32_t NsfSaveApuMode() {
  Nsf.SavedApuMode = ApuModeFlags;
  Nsf.SavedApuCount++;
  return ApuModeFlags;
}

void NsfRestoreApuMode() {
  // Several saves need just one restore, and the last saved word wins. A restore without a save
  // changes nothing.
  if (Nsf.SavedApuCount) ApuModeFlags = Nsf.SavedApuMode;
  Nsf.SavedApuCount = 0;
}

void NsfSetApuMode(uint32_t bits) {
  if (bits & 1) ApuModeFlags |= kApuSeekFlag;
  if (bits & 2) ApuModeFlags |= kApuSilenceFlag;
}

int32_t NsfStop() {
  NsfWaitIdle(0);
  Nsf.Title = nullptr;
  // Raised before the image is freed, so a tick or render that begins now refuses to run.
  Nsf.Stopped = 1;
  if (Nsf.RomImage) {
    while (Nsf.Busy && !Nsf.RenderPaused) Sleep1();
    FreeImage();
  }
  // Nothing runs on a stopped player: the next start finds it paused, as at boot, and does not
  // wait for acknowledgements from threads that may no longer tick or render.
  while (Nsf.Busy) Sleep1();
  SetAllPauseFlags();
  return 0;
}

int32_t NsfClose() {
  Nsf.Title = nullptr;
  Nsf.Stopped = 1;
  NsfStop();
  // The header outlives the stop, so it still tells whether the song used this chip.
  if (Nsf.Header.Chips & kNsfChip5b) Ym2149ExpFree();
  if (DLLLtype != kLegacyEngine) ApuFreeBuffers();
  return 0;
}

// Page pointers are copied as they stand: a copy still refers to the live record's RAM and to the
// image, and fits again only when put back there while that image exists.
void NsfCopyWork(void* dst, const void* src) {
  if (dst != src) std::memcpy(dst, src, sizeof(NsfWork));
}

void NsfCpuIrq() {
  if (NsfWork* w = NsfLive()) w->Cpu.IntRequest = kM6502IntIrq;
}

// Reads through the page table alone, so no register reacts: $4015 yields the image's byte and not
// the APU status.
uint8_t NsfCpuPeek(uint16_t a) {
  NsfWork* w = NsfLive();
  return w && w->CpuPage[a >> 12] ? w->CpuPage[a >> 12][a & 0xFFF] : 0xFF;
}

uint32_t NsfCpuTakeCycles(int32_t clear) {
  NsfWork* w = NsfLive();
  if (!w) return 0;
  const uint32_t n = w->Cpu.CyclesSinceTake;
  if (clear) w->Cpu.CyclesSinceTake = 0;
  return n;
}

namespace {
// A channel's enable in the APU mix: on while not muted.
void NsfApplyMute(int32_t channel, bool muted, bool) {
  if (channel >= 0 && channel < kNsfMuteChannels) ApuSetChannelEnable(channel, muted ? 0 : 1);
}

// The song information's channels: the five APU channels and the shown expansion ones.
void NsfFacts(PlayerSongFacts* f) { f->Channels = Nsf.ChannelCount; }
}  // namespace

void NsfRegister() {
  NsfInitDefaults();
  PlayerEntry& p = PlayerTable[kSongNsf];
  // Resetting the row first leaves every entry not assigned below at its default.
  p = PlayerEntry{};
  p.Open = NsfOpen;
  p.Init = NsfInit;
  p.Tick = NsfTickFn;
  p.Stop = NsfStopFn;
  p.Title = NsfTitle;
  p.ChipHook = -1;
  p.SeekQuiet = NsfSeekQuiet;
  p.SubsongInfo = NsfSongInfo;
  p.SubsongSelect = NsfSelectSong;
  p.StatusLine = NsfStatusLine;
  p.StatusRegisterLines = 16;
  p.ApplyMute = NsfApplyMute;
  p.Facts = NsfFacts;
  p.ChannelMask = true;
  SongWorkSpecTable[kSongNsf] = SongWorkSpecRow{sizeof(NsfWork), NsfCopyWork};
  CfgApuSetModeFn = NsfCfgSetApuMode;
  CfgApuGetModeFn = NsfCfgGetApuMode;
}
