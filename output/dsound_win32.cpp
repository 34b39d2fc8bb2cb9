// DirectSound back-end (see dsound.h).
#include <windows.h>

#include <dsound.h>
#include <mmsystem.h>

#include <cstring>

#include "engine/cfg.h"
#include "output/dsound.h"

// Plays sound through DirectSound buffers kept in one table, where entries 0 to 15 hold voice
// duplicates and a caller's slot n sits at entry 16 + n. Opening creates the device and sets
// SlotCount, which the slot calls check before touching the table. A sample is copied into its
// slot's buffer first, then played directly or through a duplicate. A stream is filled by repeated
// writes, with a caller-owned cursor carrying the play position and byte counts between them. In
// write-primary mode a created slot aliases the primary buffer, so releasing has to tell it from
// owned buffers.
int32_t DsndDeviceCount;

namespace {

constexpr int kLostRetries = 8;  // restores tried after DSERR_BUFFERLOST before giving up

IDirectSound* Device;
IDirectSoundBuffer* Primary;
bool WritePrimary;
IDirectSoundBuffer* Slots[kDsndEntries];
int32_t SlotCount;
IDirectSoundBuffer* Active[kDsndVoices];

struct EnumState {
  int32_t counter;
  int32_t wanted;
  bool created;
};

BOOL CALLBACK CountOne(LPGUID, LPCSTR, LPCSTR, LPVOID) {
  return ++DsndDeviceCount < 32;
}

BOOL CALLBACK CreateWanted(LPGUID guid, LPCSTR, LPCSTR, LPVOID user) {
  auto* s = static_cast<EnumState*>(user);
  if (s->counter++ != s->wanted) return TRUE;
  if (SUCCEEDED(DirectSoundCreate(guid, &Device, nullptr))) s->created = true;
  // Enumeration ends at the wanted index even when creation failed, so the caller has to look at
  // created.
  return FALSE;
}

void ActiveAdd(IDirectSoundBuffer* b) {
  for (auto* a : Active)
    if (a == b) return;
  for (auto*& a : Active)
    if (!a) {
      a = b;
      return;
    }
}

void ActiveRemove(IDirectSoundBuffer* b) {
  // Has to run before a buffer is released, or DsndSetPanAll would later call into a freed object.
  for (auto*& a : Active)
    if (a == b) a = nullptr;
}

int32_t Entry(int32_t slot) { return 16 + slot; }

void SetParams(IDirectSoundBuffer* b, int32_t frequency, int32_t pan, int32_t volume) {
  b->SetFrequency(static_cast<DWORD>(frequency));
  b->SetPan(pan);
  b->SetVolume(volume);
}

void ReleaseEntry(int32_t e) {
  IDirectSoundBuffer* b = Slots[e];
  if (!b) return;
  ActiveRemove(b);
  Slots[e] = nullptr;
  // A slot that aliases the primary buffer holds no reference of its own.
  if (b == Primary) return;
  b->Stop();
  b->Release();
}

}  // namespace

int DsndCountDevices() {
  DsndDeviceCount = 0;
  DirectSoundEnumerateA(CountOne, nullptr);
  return DsndDeviceCount;
}

int DsndOpen(void* window, uint32_t flags) {
  if (Device) return 1;
  // DLLLtype and DLLtype are two different settings: the first chooses between fixed rates and the
  // table, the second is the table index, and its values 9 to 12 override the first.
  uint32_t rate = DLLLtype == 0 || DLLLtype == 1 ? 22050 : (DLLLtype == 2 ? RateTable[DLLtype] : 44100);
  if (DLLtype >= 9 && DLLtype <= 12) rate = static_cast<uint32_t>(RateTable[DLLtype]);
  WAVEFORMATEX wf = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
  // A nonzero DsPrmMode is used directly as the cooperative level. Otherwise bit 0x40 of SFlags
  // selects the normal level, at which DirectSound does not let a program set the primary format;
  // the same bit skips that step below.
  DWORD level = DsPrmMode ? static_cast<DWORD>(DsPrmMode) : ((SFlags & 0x40) ? DSSCL_NORMAL : DSSCL_PRIORITY);
  if (DsndDeviceCount == 0) DsndCountDevices();
  EnumState s{0, DsGUID, false};
  DirectSoundEnumerateA(CreateWanted, &s);
  // If the configured device is absent or cannot be created, the others are tried in enumeration
  // order and the first that works is taken.
  for (int32_t i = 0; !s.created && i < DsndDeviceCount; i++) {
    s = EnumState{0, i, false};
    DirectSoundEnumerateA(CreateWanted, &s);
  }
  if (!s.created) return 0;
  HWND w = window ? static_cast<HWND>(window) : GetDesktopWindow();
  bool writePrimary = flags & 0x100;
  if (writePrimary) {
    if (FAILED(Device->SetCooperativeLevel(w, DSSCL_WRITEPRIMARY))) {
      Device->Release();
      Device = nullptr;
      return 0;
    }
  } else {
    Device->SetCooperativeLevel(w, level);
  }
  if (!(SFlags & 0x40)) {
    DSBUFFERDESC d = {};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (SUCCEEDED(Device->CreateSoundBuffer(&d, &Primary, nullptr))) {
      Primary->SetFormat(&wf);
      Primary->Play(0, 0, DSBPLAY_LOOPING);
    }
  }
  std::memset(Slots, 0, sizeof Slots);
  std::memset(Active, 0, sizeof Active);
  SlotCount = kDsndEntries;
  WritePrimary = writePrimary;
  return 1;
}

void DsndClose() {
  for (int32_t e = 0; e < SlotCount; e++) {
    IDirectSoundBuffer* b = Slots[e];
    if (!b) continue;
    Slots[e] = nullptr;
    if (b == Primary) {
      Primary->Release();
      Primary = nullptr;
      continue;
    }
    b->Stop();
    b->Release();
  }
  // At 0 the range checks of the slot calls fail, so a call after closing returns without using a
  // buffer.
  SlotCount = 0;
  std::memset(Active, 0, sizeof Active);
  if (Primary) {
    Primary->Release();
    Primary = nullptr;
  }
  // The device goes last, after the buffers created from it.
  if (Device) {
    Device->Release();
    Device = nullptr;
  }
  WritePrimary = false;
}

int DsndCreateBuffer(int32_t slot, const uint8_t* image, uint32_t flags) {
  if (!Device || !image || slot < 0 || Entry(slot) >= SlotCount) return 0;
  // The WaveImage header: format fields from offset 20, data size at 40, PCM from 44.
  auto u16 = [&](int o) { return static_cast<uint16_t>(image[o] | image[o + 1] << 8); };
  auto u32 = [&](int o) { return static_cast<uint32_t>(u16(o) | u16(o + 2) << 16); };
  struct {
    uint16_t Channels;
    uint32_t Rate;
    uint16_t Bits;
  } format{u16(22), u32(24), u16(34)};
  uint32_t bytes = u32(40);
  const uint8_t* pcm = image + 44;
  if (bytes == 0 || format.Channels == 0 || format.Bits == 0) return 0;
  int32_t e = Entry(slot);
  if (Slots[e]) ActiveRemove(Slots[e]);
  if (!WritePrimary && Slots[e]) {
    Slots[e]->Release();
    Slots[e] = nullptr;
  }
  // Block size and byte rate are derived from the format: 2 channels of 16 bits give 4 bytes per
  // frame, and at 22050 Hz 88200 bytes per second.
  WAVEFORMATEX wf = {WAVE_FORMAT_PCM, format.Channels, format.Rate,
                     format.Rate * format.Channels * (format.Bits / 8u),
                     static_cast<WORD>(format.Channels * (format.Bits / 8u)), format.Bits, 0};
  DSBUFFERDESC d = {};
  d.dwSize = sizeof d;
  // Global focus keeps the buffer audible while another program's window is in front.
  d.dwFlags = flags | DSBCAPS_GLOBALFOCUS;
  d.dwBufferBytes = bytes;
  d.lpwfxFormat = &wf;
  if (!WritePrimary) {
    DSCAPS caps = {};
    caps.dwSize = sizeof caps;
    // A static buffer asked for in hardware moves to software when 8 or fewer hardware mixing
    // buffers are free or no contiguous block of card memory can hold it.
    if ((flags & DSBCAPS_STATIC) && SUCCEEDED(Device->GetCaps(&caps)) &&
        (caps.dwFreeHwMixingStaticBuffers <= 8 || caps.dwMaxContigFreeHwMemBytes < bytes)) {
      if (d.dwFlags & DSBCAPS_LOCHARDWARE) d.dwFlags = (d.dwFlags & ~DSBCAPS_LOCHARDWARE) | DSBCAPS_LOCSOFTWARE;
    }
    if (FAILED(Device->CreateSoundBuffer(&d, &Slots[e], nullptr))) {
      Slots[e] = nullptr;
      return 0;
    }
  } else {
    Slots[e] = Primary;
  }
  void *p1, *p2;
  DWORD n1, n2;
  if (FAILED(Slots[e]->Lock(0, bytes, &p1, &n1, &p2, &n2, 0))) return 0;
  std::memcpy(p1, pcm, n1);
  if (p2 && n2) std::memcpy(p2, pcm + n1, n2);
  Slots[e]->Unlock(p1, n1, p2, n2);
  if (!WritePrimary) Slots[e]->Stop();
  return 1;
}

void DsndVoice(int32_t slot, int32_t voice, int32_t op, int32_t frequency, int32_t pan, int32_t volume) {
  int32_t e = Entry(slot);
  if (e < 0 || e >= SlotCount) return;
  IDirectSoundBuffer** target;
  int32_t entry;
  if (voice >= 0 && voice < kDsndVoices) {
    if (!Slots[e]) return;
    // Op 3 changes a playing duplicate in place. With any other op an existing duplicate is
    // stopped and replaced by a fresh one of the slot's buffer, so a voice can switch samples.
    if (!(Slots[voice] && op == 3)) {
      if (Slots[voice]) {
        ActiveRemove(Slots[voice]);
        Slots[voice]->Stop();
        Slots[voice]->Release();
        Slots[voice] = nullptr;
      }
      if (FAILED(Device->DuplicateSoundBuffer(Slots[e], &Slots[voice]))) {
        Slots[voice] = nullptr;
        return;
      }
    }
    entry = voice;
  } else if (voice < 0) {
    // A negative voice addresses a slot's own buffer without duplication: -1 is entry 16 (slot 0),
    // -2 is entry 17. The slot argument is then just range-checked.
    entry = 15 - voice;
    if (entry >= SlotCount || !Slots[entry]) return;
  } else {
    return;
  }
  target = &Slots[entry];
  IDirectSoundBuffer* b = *target;
  switch (op) {
    case 0:
      ActiveRemove(b);
      b->Stop();
      break;
    case 1:
      ActiveAdd(b);
      b->Stop();
      SetParams(b, frequency, pan, volume);
      if (b->Play(0, 0, 0) == DSERR_BUFFERLOST && SUCCEEDED(b->Restore())) {
        SetParams(b, frequency, pan, volume);
        b->Play(0, 0, 0);
      }
      break;
    case 2:
      ActiveRemove(b);
      if (b != Primary) b->Release();
      *target = nullptr;
      break;
    case 3:
      SetParams(b, frequency, pan, volume);
      break;
    case -1:
      // Buffers from the stream slots upward stay out of Active, so DsndSetPanAll does not reach
      // them.
      if (entry < Entry(kDsndStreamSlot)) ActiveAdd(b);
      if (!WritePrimary) b->Stop();
      // The stream buffers have no frequency, pan or volume control: those calls fail by design
      // and must not stop the stream.
      SetParams(b, frequency, pan, volume);
      // The primary buffer has been looping since DsndOpen and needs no start here.
      if (WritePrimary) break;
      if (b->Play(0, 0, DSBPLAY_LOOPING) == DSERR_BUFFERLOST && SUCCEEDED(b->Restore()))
        b->Play(0, 0, DSBPLAY_LOOPING);
      break;
    default:
      break;
  }
}

void DsndSetPanAll(int32_t pan) {
  for (auto* a : Active)
    if (a) a->SetPan(pan);
}

void DsndStopAll() {
  if (!SlotCount) return;
  // The bound covers entries 0 to 24591, voices and samples; the last four entries of the table
  // are left running.
  for (int32_t e = 0; e < 16 + kDsndSampleSlots; e++)
    if (Slots[e]) Slots[e]->Stop();
}

void DsndReleaseBuffers() {
  if (!SlotCount) return;
  for (int32_t e = 0; e < 16 + kDsndSampleSlots; e++) ReleaseEntry(e);
  std::memset(Active, 0, sizeof Active);
}

int32_t DsndStreamWrite(int32_t slot, uint32_t bytes, const void* source, int32_t position,
                        uint32_t streamBytes, DsndCursor* c) {
  int32_t e = Entry(slot);
  if (e < 0 || e >= SlotCount || !Slots[e] || streamBytes == 0 || bytes == 0 || bytes > streamBytes)
    return 0;
  IDirectSoundBuffer* b = Slots[e];
  DWORD play, write;
  if (position == -1) {
    if (FAILED(b->SetCurrentPosition(0))) return 0;
    if (FAILED(b->GetCurrentPosition(&play, &write))) return 0;
    // The gap is the distance from play to write cursor, the stretch DirectSound may already be
    // reading. Later writes add it to their position too, so the data stays ahead of playback by
    // that amount.
    c->Gap = (write - play + streamBytes) % streamBytes;
    c->Reserved = 0;
    c->LastPlay = 0;
    c->Measured = c->MeasuredCopy = play;
    c->LastWrite = 0;
    c->Queued = 0;
    position = 0;
  }
  // The write position wraps within the buffer, so a gap of any size never locks past its end.
  uint32_t at = static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(position)) + c->Gap) % streamBytes);
  void *p1, *p2;
  DWORD n1, n2;
  HRESULT hr = b->Lock(at, bytes, &p1, &n1, &p2, &n2, 0);
  for (int tries = 0; hr == DSERR_BUFFERLOST; tries++) {
    if (tries >= kLostRetries || FAILED(b->Restore())) return 0;
    hr = b->Lock(at, bytes, &p1, &n1, &p2, &n2, 0);
  }
  if (FAILED(hr)) return 0;
  const auto* src = static_cast<const uint8_t*>(source);
  std::memcpy(p1, src, n1);
  if (p2 && n2) std::memcpy(p2, src + n1, n2);
  b->Unlock(p1, n1, p2, n2);
  if (FAILED(b->GetCurrentPosition(&play, &write))) play = c->LastPlay;
  // Play positions wrap: from 60000 to 2000 in a 65536-byte stream is an advance of 7536. The
  // result is right as long as less than one full buffer has played since the last write.
  uint32_t advance = play >= c->LastPlay ? play - c->LastPlay : streamBytes - c->LastPlay + play;
  // Queued takes in the previous write here; the current one waits in LastWrite until the next
  // call. DsndStreamQueued therefore adds LastWrite itself.
  c->Queued += static_cast<int32_t>(c->LastWrite) - static_cast<int32_t>(advance);
  c->LastPlay = play;
  c->Measured = c->MeasuredCopy = play;
  c->LastWrite = bytes;
  // A negative result means the write wrapped, and its size is the next position: 8192 bytes at
  // offset 60000 of 65536 leave 2656 at the start, so -2656 is returned.
  return (p2 && n2) ? -static_cast<int32_t>(n2) : static_cast<int32_t>(bytes);
}

uint32_t DsndStreamQueued(int32_t slot, uint32_t streamBytes, DsndCursor* c) {
  int32_t e = Entry(slot);
  if (e < 0 || e >= SlotCount || !Slots[e]) return 0;
  DWORD play, write;
  if (FAILED(Slots[e]->GetCurrentPosition(&play, &write))) return 0;
  c->Measured = play;
  uint32_t advance = play >= c->LastPlay ? play - c->LastPlay : streamBytes - c->LastPlay + play;
  // LastPlay is not moved, so repeated polls do not subtract the same advance twice. A negative
  // sum means playback has passed the written data, and it is reported as 0.
  int64_t q = static_cast<int64_t>(c->LastWrite) + c->Queued - advance;
  return q < 0 ? 0 : static_cast<uint32_t>(q);
}

void DsndStreamCursorInit(int32_t slot, DsndCursor* c) {
  int32_t e = Entry(slot);
  if (e < 0 || e >= SlotCount || !Slots[e]) return;
  DWORD play, write;
  if (FAILED(Slots[e]->GetCurrentPosition(&play, &write))) return;
  // Counting restarts at the current play position with nothing queued; Gap keeps its value.
  c->LastPlay = c->Measured = c->MeasuredCopy = play;
  c->Queued = 0;
  c->LastWrite = 0;
}

int64_t DsndStreamPlayPos(int32_t slot) {
  int32_t e = Entry(slot);
  if (e < 0 || e >= SlotCount || !Slots[e]) return -1;
  DWORD play, write;
  if (FAILED(Slots[e]->GetCurrentPosition(&play, &write))) return -1;
  return play;
}
