// The player table: the one place that names every player and chip unit. It fills the rows of
// the players that exist, the chip kinds they point at, the work record sizes, the song-side
// seams, and connects the chip cores and write routes to the render engine.
#include <iterator>

#include "console/spc.h"
#include "console/apu.h"
#include "console/nsf.h"
#include "console/mod_play.h"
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
#include "fm/opn_timer.h"
#include "fm/pdx.h"
#include "fm/vmix.h"
#include "fm/psg.h"
#include "fm/dac_stream.h"
#include "fm/gym.h"
#include "fm/s98.h"
#include "fm/opnlog.h"
#include "fm/sn76489.h"
#include "fm/x1f.h"
#include "fm/ym2151.h"
#include "fm/wave_player.h"
#include "fm/mdx_lfo.h"
#include "fm/mdx_status.h"
#include "output/capture.h"
#include "output/postfilt.h"
#include "output/reglog.h"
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

void GymPlayInit() {
  MasterTlOffset = FadeCmdOffset;
  GymInit();
}

void S98PlayInit() {
  MasterTlOffset = FadeCmdOffset;
  S98Init();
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

// The filters of a chip core in resampled mode (PSG, SN76489): the output filter takes the DAC
// kind of the chip's settings slot, the post filter the cores' element of the resampling filter
// arrays.
constexpr int kPsgDacSlot = 9, kSnDacSlot = 6;
constexpr int kChipFilterElement = 1;
template <typename Chip>
ChipFilterSet* FiltersOf(Chip* c) { return static_cast<ChipFilterSet*>(c->FilterState); }
template <typename Chip, int kSlot>
void ChipFiltSetup(Chip* c, int32_t mode, int32_t inRate, int32_t cutoffHz) {
  ChipFilterSet* f = ChipFiltersFor(c);
  c->FilterState = f;
  if (f)
    ChipFiltersSetup(f, SndSettingsLive.DAC_seq[kSlot], mode, SndSettingsLive, kChipFilterElement,
                     inRate, cutoffHz);
}
template <typename Chip>
float ChipFiltOutput(Chip* c, float x) { return FiltersOf(c) ? FiltRun(&FiltersOf(c)->Out, x) : x; }
template <typename Chip>
float ChipFiltPost(Chip* c, float x) {
  return FiltersOf(c) ? static_cast<float>(PostFiltRun(&FiltersOf(c)->Post, x)) : x;
}

// The engine passes the bit count where the core ignores it; the last value is the resample flag.
void SnPortInit(int32_t chip, int32_t clock, int32_t rate, int32_t bits, int32_t resample) {
  SnInit(chip, clock, rate, bits, resample);
}
void DacPortInit(int32_t count, int32_t frameRate, int32_t rate, int32_t clock, int32_t a, int32_t kind,
                 double gain) {
  DacStreamInit(count, frameRate, rate, clock, a, kind, static_cast<float>(gain));
}
void DacPortMix(int32_t stream, int16_t* out, int32_t frames) { DacStreamMix(stream, out, frames); }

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

// The OPN chips as render sources: the engine start passes no timer or IRQ handler; chip-timer
// mode hands the core the timer handler that ticks the song at its overflows.
void Opn2PortInit(int32_t count, int32_t clock, int32_t rate, int32_t, int32_t) {
  Opn2Init(count, clock, rate, nullptr, nullptr);
  OpnTimerSetRate(rate);
}
void Opn2PortRender(int32_t chip, int16_t** out, int32_t frames) {
  OpnTimerRender(chip, reinterpret_cast<uint32_t*>(*out), frames, Opn2Render);
}
void Opn2PortWrite(int32_t chip, int32_t port, int32_t data) { Opn2Write(chip, port, data); }
void Opn2PortShutdown() { Opn2Shutdown(); }
void OpnaPortInit(int32_t count, int32_t clock, int32_t rate, const uint8_t* const* memory,
                  const uint32_t* sizes, int32_t, int32_t) {
  OpnaInit(count, clock, rate, memory, sizes, nullptr, nullptr);
  OpnTimerSetRate(rate);
}
void OpnaPortRender(int32_t chip, int16_t** out, int32_t frames) {
  OpnTimerRender(chip, reinterpret_cast<uint32_t*>(*out), frames, OpnaRender);
}
void OpnPortSetTick(int32_t family, void (*tick)()) {
  OpnTimerAttach(tick);
  OpnTimerFn handler = tick ? OpnTimerHandler : nullptr;
  if (family == kFamilyGym) Opn2SetTimerHandler(0, handler, nullptr);
  if (family == kFamilyS98) OpnaSetTimerHandler(0, handler, nullptr);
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
  GymRegister();
  S98Register();
  SpcRegister();
  NsfRegister();
  ModRegister();
  WaveRegister();
  PdxInstall();
  PcmInstall();
  PcmPorts.VmixVoice = VmixVoice;
  PlayerTable[kSongCym].Init = PlayerTable[kSongMym].Init = CymPlayInit;
  PlayerTable[kSongX1f].Init = X1fPlayInit;
  PlayerTable[kSongMdx].ApplyMute = MdxApplyMute;
  PlayerTable[kSongCym].ApplyMute = PlayerTable[kSongMym].ApplyMute = OpmLogApplyMute;
  PlayerTable[kSongX1f].ApplyMute = X1fApplyMute;
  PlayerTable[kSongGym].Init = GymPlayInit;
  PlayerTable[kSongS98].Init = S98PlayInit;
  OpmLogStatusRegister();
  OpnLogStatusRegister();
  OpmLogPsgConnect();
  SongHasTitleFn = SongHasTitle;
  SeekToMsFn = SeekToMs;
  OpmImageFn = SongImage;
  CaptureSongQuery = SongCaptureInfo;
  // The register log: /Y24 opens it, the OPM monitor, the MDX tempo pseudo-register and the PCM
  // pseudo-registers write it.
  CfgLogOpenFn = LogOpen;
  CfgLogCloseFn = LogClose;
  OpmLogWriteFn = LogWriteOpm;
  OpmLogActiveFn = LogActive;
  MdxOut.LogWrite = LogWriteOpm;
  GymLogWriteFn = [](int32_t port, int32_t reg, int32_t value) {
    if (LogGetKind() == LogGym) LogWriteNow(port, reg, value);
  };
  PcmPorts.LogWrite = LogWriteOpm;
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
  SndSources.OpnSetTick = OpnPortSetTick;
  SndSources.DacStreamInit = DacPortInit;
  SndSources.DacStreamMix = DacPortMix;
  SndSources.DacStreamFreeAll = DacStreamFreeAll;
  OpnLogRegWriteFn = SndRegWrite;
  SndSources.OpnaInit = OpnaPortInit;
  SndSources.OpnaSetClock = OpnaSetClock;
  SndSources.OpnaRender = OpnaPortRender;
  SndSources.OpnaWrite = OpnaPortWrite;
  SndSources.OpnaShutdown = OpnaPortShutdown;
  SndSources.OpnaResetLevel = OpnaResetLevel;
  SndSources.NsfRender = NsfRender;
  SndSources.ApuInit = ApuInit;
  SndSources.ApuAuxInit = ApuAuxInitPort;
  SndSources.ApuSetEffects = ApuSetEffectsPort;
  OpmSndRegWriteFn = SndRegWrite;
  // The driver's writes take the render engine's path too: queued while a block renders.
  OpmDrvWriteFn = SndRegWrite;
  OpmTuneInstall();
  CfgOpmTuneLoadFn = [](const uint8_t* text, int32_t length) {
    OpmRouteMonitor(OpmTuneParse(text, length) ? 1 : 0);
  };
  SndSources.PsgInit = PsgPortInit;
  SndSources.PsgSetLevel = PsgSetLevel;
  SndSources.PsgSetEffects = PsgSetEffects;
  SndSources.PsgSetClock = PsgSetClock;
  SndSources.PsgRender = PsgRender;
  PsgFilterPorts = {ChipFiltSetup<PsgChip, kPsgDacSlot>, ChipFiltOutput<PsgChip>, ChipFiltPost<PsgChip>};
  SndSources.SnInit = SnPortInit;
  SndSources.SnSetEffects = SnSetEffects;
  SndSources.SnSetClock = SnSetClock;
  SndSources.SnRender = SnRender;
  SnFilterPorts = {ChipFiltSetup<SnChip, kSnDacSlot>, ChipFiltOutput<SnChip>, ChipFiltPost<SnChip>};
  // The SSG of the YM2203 and YM2608 is the PSG of the same index.
  OpnSsg = {PsgPortWrite, PsgPortRead, PsgSetClock, PsgReset};
}

void ChipRouteSelect() { OpmRouteSelect(DLLLtype); }
