// PCM voice routing (see pcm_voice.h): one call of a player becomes a trigger in the PCM event
// queue, a PCM8 call of the outside X68Sound library, a voice of the internal mixer, or nothing,
// and is logged as a CYM mode-9 command.
#include <cstdint>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/mdx.h"
#include "output/outside_opm.h"
#include "fm/pcm_queue.h"
#include "fm/pdx.h"

PcmPortTable PcmPorts;

namespace {

constexpr int32_t kRouteQueue = 0, kRouteX68 = 1, kRouteMixer = 2, kRouteNone = 3;
constexpr int32_t kAdpcmRateLimit = 8;  // rate indexes below: ADPCM; from 8: 16-bit PCM
constexpr int32_t kStopRateIndex = 4;
constexpr int32_t kSilentVol = -10000;
constexpr int kAdpcmDacSlot = 11;
constexpr uint32_t kKeepVolRate = 0xFFFFFF00u;  // PCM8 mode word bytes 0xFF keep their field

bool Pcm8Song() { return (MdxFlags & 0x02) && (SongFlags & kSongFlagPcm8); }

// The MDX song's E8 mode (other song types name no banks).
bool Pcm8Mode() { return SongType == kSongMdx && SongWork && MdxW()->Pcm8Mode; }

void Log(int32_t chByte, int32_t bank, int32_t sample, int32_t vi, int32_t ri, int32_t pan) {
  if (!PcmPorts.LogWrite) return;
  PcmPorts.LogWrite(kPcmLogModeReg, kPcmLogMode9);
  const int32_t bytes[6] = {chByte, bank, sample, vi, ri, pan};
  for (int32_t b : bytes) PcmPorts.LogWrite(kPcmLogDataReg, b & 0xFF);
}

// The sample's PDX entry when it lies in the entry table and its data in the image.
bool EntryData(int32_t n, uint32_t* offset, uint32_t* length) {
  const PdxLoadedBank& b = PdxLoaded;
  if (n < 0 || n >= b.Bank.Entries) return false;
  const PdxEntry e = PdxEntryAt(b.Image, b.Length, n);
  if (e.Offset == 0 || e.Length == 0 || e.Length > 0x7FFFFFFF) return false;
  if (e.Offset >= b.Length || e.Length > b.Length - e.Offset) return false;
  *offset = e.Offset;
  *length = e.Length;
  return true;
}

}  // namespace

void PcmVoice(int32_t ch, int32_t s, int32_t pan, int32_t vol, int32_t rate, int32_t bank,
              int32_t ri, int32_t vi) {
  // 1-2.
  if (PlayStopping || ch < 0 || ch >= kPcmChannels) return;
  if (ri < 0 || ri >= kPcmRateEntries) return;
  if (vi > kPcmVolumeEntries - 1) vi = kPcmVolumeEntries - 1;
  if (vi < 0) {
    vi = 0;
    rate = kPcmStopRate;
  }
  const bool stop = rate == kPcmStopRate;
  // 3-5. Route and mixer mode.
  int32_t m = (MdxFlags & 0x800) ? 2 : 1;
  int32_t route = PCMtype;
  int32_t bits = 16, filter = 0;
  if (ri < kAdpcmRateLimit) {
    if (route != kRouteMixer && ((route != kRouteX68 && Pcm8Song()) || ((PCMExmode & 1) && route != kRouteNone)))
      route = kRouteX68;
    const DacSlot d = SndSlot(SndSettingsLive, kAdpcmDacSlot);
    bits = d.DAC_Bit ? d.DAC_Bit : 16;
    filter = d.DAC_seq;
  } else {
    m = 2;
  }
  if (m == 2 && (MdxFlags & 0x400)) m = 3;
  else if (m == 1 && !Pcm8Song()) m = 0;
  // 6. Sample number.
  const bool update = s < 0;
  const int32_t logged = update ? ~s : s;
  int32_t n = logged;
  if (bank > 0 && Pcm8Mode() && bank + 1 <= PdxLoaded.Bank.Banks) n += bank * kPdxBankNotes;
  int32_t chByte = ch;
  // 7. By route.
  switch (route) {
    case kRouteQueue: {
      if (!PdxLoaded.Samples || n >= PdxLoaded.SampleCount) return;
      PcmTrigger& t = PcmSlotRecords()[ch];
      t = PcmTrigger{update ? ~n : n, pan, vol, rate};
      break;
    }
    case kRouteX68:
    case kRouteNone: {
      if (!PdxLoaded.Image || vol <= kSilentVol) return;
      uint32_t offset = 0, length = 0;
      if (stop) {
        ri = kStopRateIndex;
        pan = 0;
      } else if (!update && (rate == 0 || !EntryData(n, &offset, &length))) {
        return;
      }
      const int32_t mode = vi * 65536 + ri * 256 + pan;
      if (route == kRouteX68) {
        if (update && !stop) {
          if (X68Sound.Pcm8SetMode) X68Sound.Pcm8SetMode(ch, mode);
        } else if (X68Sound.Pcm8Out) {
          X68Sound.Pcm8Out(ch, PdxLoaded.Image + offset, mode, static_cast<int>(length));
        }
      }
      if (update) chByte = -ch;
      break;
    }
    case kRouteMixer: {
      if (!PdxLoaded.Samples || n >= PdxLoaded.SampleCount) return;
      const PcmSampleImage& img = PdxLoaded.Samples[n];
      if (!stop && rate == 0) return;
      const bool asStop = stop || img.Size == 0;
      if (!asStop && !img.Image) return;
      if (asStop) {
        rate = kPcmStopRate;
        ri = kStopRateIndex;
        pan = 0;
      }
      if (PcmPorts.VmixVoice)
        PcmPorts.VmixVoice(ch, img.Image, img.Size, update ? ~n : n, pan, vol, rate, bits, filter, m);
      break;
    }
    default:
      return;
  }
  // 8.
  if (stop) {
    ri = kStopRateIndex;
    pan = 0;
  }
  Log(chByte, bank, logged, vi, ri, pan);
  // 9. All-channel pan; the queue's dispatch does its own.
  if (!(MdxFlags & 0x01) || pan == 0 || m == 3 || route == kRouteQueue) return;
  if (route == kRouteMixer && ri >= kAdpcmRateLimit) return;
  for (int32_t i = 0; i < kPcmChannels; i++) {
    if (route == kRouteX68 && X68Sound.Pcm8SetMode)
      X68Sound.Pcm8SetMode(i, static_cast<int>(kKeepVolRate | static_cast<uint32_t>(pan)));
    if (route == kRouteMixer && PcmPorts.VmixVoice)
      PcmPorts.VmixVoice(i, nullptr, 0, 0, pan, -1, 0, 0, filter, m);
    Log(-i, bank, logged, vi, ri, pan);
  }
}

void PcmInstall() {
  PcmVoiceFn = PcmVoice;
  MdxPcmInstall();
  PdxPorts.QueueSlotsAlloc = PcmqAlloc;
  PdxPorts.QueueSlotsFree = PcmqFree;
  TickPcmBeginFn = PcmqTickBegin;
  TickPcmEndFn = PcmqTickEnd;
}
