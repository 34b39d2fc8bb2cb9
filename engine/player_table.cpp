// The player table: the one place that names every player and chip unit. It fills the rows of
// the players that exist, the chip kinds they point at, the work record sizes, the song-side
// seams, and connects the chip cores and write routes to the render engine.
#include <iterator>

#include "console/spc.h"
#include "console/apu.h"
#include "console/nsf.h"
#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/cym.h"
#include "fm/mdx.h"
#include "fm/opm_drv.h"
#include "fm/opm_route.h"
#include "fm/opm_tune.h"
#include "fm/opn.h"
#include "fm/pdx.h"
#include "fm/vmix.h"
#include "fm/psg.h"
#include "fm/x1f.h"
#include "fm/ym2151.h"
#include "fm/wave_player.h"
#include "fm/mdx_lfo.h"
#include "fm/mdx_status.h"
#include "output/capture.h"
#include "output/postfilt.h"
#include "output/snd_engine.h"
#include "output/snd_ports.h"

bool OutHostPull() { return (SFlags & 0x100) != 0; }
bool OutWaveOut() { return !OutHostPull() && (SFlags & 0x200) != 0; }
bool OutAsio() { return !OutHostPull() && !OutWaveOut() && (SFlags & 0x400) != 0; }
bool OutToFile() { return FileOutput != 0; }

#include "engine/songload.h"

namespace {

void MdxPlayInit() {
  MasterTlOffset = FadeCmdOffset;
  SeekRingClear();  // the new song's copies start from nothing
  PcmBuildTables(PcmLevelA, PcmLevelB);
  MdxInit();
  MdxSetTempo(200);
}

void CymPlayInit() {
  MasterTlOffset = FadeCmdOffset;
  PcmBuildTables(PcmLevelA, PcmLevelB);
  CymInit();
}

void X1fPlayInit() {
  MasterTlOffset = FadeCmdOffset;
  X1fInit();
}

// The engine passes no port routines; the last value is the resample flag.
void PsgPortInit(int32_t chip, const char* name, int32_t clock, int32_t rate, int32_t bits, int32_t,
                 int32_t, int32_t, int32_t, int32_t resample) {
  PsgInit(chip, name, clock, rate, bits, nullptr, nullptr, nullptr, nullptr, resample);
}

// The PSG's filters in resampled mode: the output filter takes the DAC kind of the PSG's slot,
// the post filter the PSG's element of the resampling filter arrays.
constexpr int kPsgDacSlot = 9;
constexpr int kPsgFilterElement = 1;
ChipFilterSet* PsgFilters(PsgChip* c) { return static_cast<ChipFilterSet*>(c->FilterState); }
void PsgFiltSetup(PsgChip* c, int32_t mode, int32_t inRate, int32_t cutoffHz) {
  ChipFilterSet* f = ChipFiltersFor(c);
  c->FilterState = f;
  if (f)
    ChipFiltersSetup(f, SndSettingsLive.DAC_seq[kPsgDacSlot], mode, SndSettingsLive, kPsgFilterElement,
                     inRate, cutoffHz);
}
float PsgFiltOutput(PsgChip* c, float x) { return PsgFilters(c) ? FiltRun(&PsgFilters(c)->Out, x) : x; }
float PsgFiltPost(PsgChip* c, float x) {
  return PsgFilters(c) ? static_cast<float>(PostFiltRun(&PsgFilters(c)->Post, x)) : x;
}

void CoreInit(int32_t, int32_t clock, int32_t rate) { OpmCoreInit(1, clock, rate); }
void CoreRender(int32_t chip, int16_t** out, int32_t frames) {
  OpmCoreRender(chip, reinterpret_cast<uint32_t*>(*out), frames);
}
void CoreWrite(int32_t chip, int32_t reg, int32_t value) { OpmCoreWrite(chip, reg, value); }
void CoreSetVolume(int32_t chip, float left, float right) { OpmCoreSetVolume(chip, left, right); }
// The core raises its interrupt when a timer flag goes up. The handler resets the flags first, as
// the X68000's timer interrupt routine does, so that the next overflow raises it again; the
// song's own writes of the tick follow the reset in the core's register queue.
void (*CoreTick)();
void CoreIrq(int32_t) {
  if (OpmCores && OpmCoreCount > 0) {
    const OpmCoreInstance& c = OpmCores[0];
    OpmCoreWrite(0, 0x14, (c.Csm << 7) | 0x30 | (c.IrqEnable << 2) | (c.TimerBRun << 1) | c.TimerARun);
  }
  if (CoreTick) CoreTick();
}
void CoreSetIrq(int32_t chip, void (*tick)()) {
  CoreTick = tick;
  OpmCoreSetIrq(chip, tick ? CoreIrq : nullptr);
}
void DrvCreate(int32_t count, int32_t clock, int32_t rate, int32_t tick, int32_t flags) {
  OpmDrvCreate(count, clock, rate, tick, flags);
}
void DrvRender(int32_t chip, int16_t* out, int32_t frames) {
  OpmDrvRender(chip, reinterpret_cast<uint32_t*>(out), frames);
}

// The OPN chips as render sources: the engine start passes no timer or IRQ handler.
void Opn2PortInit(int32_t count, int32_t clock, int32_t rate, int32_t, int32_t) {
  Opn2Init(count, clock, rate, nullptr, nullptr);
}
void Opn2PortRender(int32_t chip, int16_t** out, int32_t frames) {
  Opn2Render(chip, reinterpret_cast<uint32_t*>(*out), frames);
}
void Opn2PortWrite(int32_t chip, int32_t port, int32_t data) { Opn2Write(chip, port, data); }
void Opn2PortShutdown() { Opn2Shutdown(); }
void OpnaPortInit(int32_t count, int32_t clock, int32_t rate, const uint8_t* const* memory,
                  const uint32_t* sizes, int32_t, int32_t) {
  OpnaInit(count, clock, rate, memory, sizes, nullptr, nullptr);
}
void OpnaPortRender(int32_t chip, int16_t** out, int32_t frames) {
  OpnaRender(chip, reinterpret_cast<uint32_t*>(*out), frames);
}
void OpnaPortWrite(int32_t chip, int32_t port, int32_t data) { OpnaWrite(chip, port, data); }
void OpnaPortShutdown() { OpnaShutdown(); }

void OpmWrite(int32_t reg, int32_t data) { OpmWriteFn(reg, data); }
void OpnWrite(int32_t reg, int32_t data) { SndRegWrite(0, reg, data); }

// What a seek re-sends from the restored image: the common registers, the channel registers
// with the pan bits cleared (the tick driver puts the pans back), then the operator registers.
constexpr ImageResend kOpmResend[] = {
    {0x08, 0x08, 0xFF, false}, {0x0F, 0x0F, 0xFF, false}, {0x18, 0x19, 0xFF, false},
    {0x20, 0x27, 0x3F, false}, {0x28, 0xFF, 0xFF, false},
};
constexpr ImageResend kOpnResend[] = {
    {0x22, 0x2C, 0xFF, false},  {0x2D, 0x2F, 0xFF, true},   {0x30, 0xB3, 0xFF, false},
    {0x122, 0x1B3, 0xFF, false}, {0xB4, 0xB6, 0x3F, false}, {0x1B4, 0x1B6, 0x3F, false},
};

}  // namespace

const ChipImageKind kOpmImage = {256, OpmWrite, kOpmResend, std::size(kOpmResend),
                                 {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}, 8};
const ChipImageKind kOpnImage = {512, OpnWrite, kOpnResend, std::size(kOpnResend),
                                 {0xB4, 0xB5, 0xB6, 0x1B4, 0x1B5, 0x1B6}, 6};

// The rows filled at build time; the register-log rows come from CymRegister at boot.
PlayerEntry PlayerTable[kSongTypeCount] = {
    {},
    {MdxLoad, MdxPlayInit, MdxTick, MdxStop, MdxSongTitle, MdxSongFacts, MdxOpmImage, &kOpmImage,
     MdxSeekKeyOff, MdxSeekRekey, MdxRefreshTimers, nullptr, &MdxSongFade, nullptr, false, 1},
};

// Types without a player have no record.
SongWorkSpecRow SongWorkSpecTable[kSongTypeCount] = {
    {0, nullptr},
    {sizeof(MdxWork), SeekCopyMdx},
};

void PlayerTableInstall() {
  MdxLfoInstall();
  MdxStatusRegister();
  CymRegister();
  X1fRegister();
  SpcRegister();
  NsfRegister();
  WaveRegister();
  PdxInstall();
  PcmInstall();
  PcmPorts.VmixVoice = VmixVoice;
  PlayerTable[kSongCym].Init = PlayerTable[kSongMym].Init = CymPlayInit;
  PlayerTable[kSongX1f].Init = X1fPlayInit;
  OpmLogPsgConnect();
  SongHasTitleFn = SongHasTitle;
  SeekToMsFn = SeekToMs;
  OpmImageFn = SongImage;
  CaptureSongQuery = SongCaptureInfo;
}

void ChipPortsInstall() {
  SndSources.OpmCoreInit = CoreInit;
  SndSources.OpmCoreSetClock = OpmCoreSetClock;
  SndSources.OpmCoreRender = CoreRender;
  SndSources.OpmCoreWrite = CoreWrite;
  SndSources.OpmCoreFree = OpmCoreFree;
  SndSources.OpmCoreSetVolume = CoreSetVolume;
  SndSources.OpmCoreResetLevel = OpmCoreResetLevel;
  SndSources.OpmCoreSetIrq = CoreSetIrq;
  SndSources.OpmDrvCreate = DrvCreate;
  SndSources.OpmDrvRender = DrvRender;
  SndSources.OpmDrvWrite = OpmDrvWrite;
  SndSources.OpmDrvDestroy = OpmDrvDestroy;
  SndSources.OpmDrvSetIrq = OpmDrvSetIrq;
  VmixInstallPorts();
  SndSources.Opn2Init = Opn2PortInit;
  SndSources.Opn2SetClock = Opn2SetClock;
  SndSources.Opn2Render = Opn2PortRender;
  SndSources.Opn2Write = Opn2PortWrite;
  SndSources.Opn2Shutdown = Opn2PortShutdown;
  SndSources.Opn2ResetLevel = Opn2ResetLevel;
  SndSources.OpnaInit = OpnaPortInit;
  SndSources.OpnaSetClock = OpnaSetClock;
  SndSources.OpnaRender = OpnaPortRender;
  SndSources.OpnaWrite = OpnaPortWrite;
  SndSources.OpnaShutdown = OpnaPortShutdown;
  SndSources.OpnaResetLevel = OpnaResetLevel;
  SndSources.NsfRender = NsfRender;
  SndSources.ApuInit = ApuInit;
  SndSources.ApuAuxInit = ApuAuxInit;
  OpmSndRegWriteFn = SndRegWrite;
  // The driver's writes take the render engine's path too: queued while a block renders.
  OpmDrvWriteFn = SndRegWrite;
  OpmTuneInstall();
  SndSources.PsgInit = PsgPortInit;
  SndSources.PsgSetLevel = PsgSetLevel;
  SndSources.PsgSetEffects = PsgSetEffects;
  SndSources.PsgSetClock = PsgSetClock;
  SndSources.PsgRender = PsgRender;
  PsgFilterPorts = {PsgFiltSetup, PsgFiltOutput, PsgFiltPost};
  // The SSG of the YM2203 and YM2608 is the PSG of the same index.
  OpnSsg = {PsgPortWrite, PsgPortRead, PsgSetClock, PsgReset};
}

void ChipRouteSelect() { OpmRouteSelect(DLLLtype); }
