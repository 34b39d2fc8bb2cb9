// Output of the stand-in libraries that "play by themselves": a thread that renders blocks of
// 16-bit stereo frames through a callback and plays them with waveOut. Shared by both stand-ins.
#pragma once
#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <vector>

// Keeps four sample blocks cycling through a waveOut device, refilling each one from a callback as
// it finishes playing. Start opens the device, cuts one buffer into the blocks and launches Run,
// which calls Render on its own thread until Close raises Stop. The device signals Done, so the
// thread can sleep while all the blocks are queued.
struct StandinOutput {
  using RenderFn = void (*)(int16_t* frames, int count);
  HWAVEOUT Device = nullptr;
  HANDLE Thread = nullptr;
  HANDLE Done = nullptr;
  volatile LONG Stop = 0;
  RenderFn Render = nullptr;
  int Rate = 44100;
  int BlockFrames = 1024;
  static constexpr int kBlocks = 4;
  WAVEHDR Hdr[kBlocks] = {};
  std::vector<int16_t> Data;

  static DWORD WINAPI Run(LPVOID self) {
    auto* o = static_cast<StandinOutput*>(self);
    while (!o->Stop) {
      bool fed = false;
      for (auto& h : o->Hdr) {
        // Still queued and not finished: the device is reading this block, so it must not be
        // overwritten.
        if (!(h.dwFlags & WHDR_DONE) && (h.dwFlags & WHDR_INQUEUE)) continue;
        o->Render(reinterpret_cast<int16_t*>(h.lpData), o->BlockFrames);
        h.dwFlags &= ~WHDR_DONE;
        waveOutWrite(o->Device, &h, sizeof h);
        fed = true;
      }
      // The 20 ms limit makes the loop recheck Stop and the headers even without a signal.
      if (!fed) WaitForSingleObject(o->Done, 20);
    }
    return 0;
  }

  bool Start(int rate, int renderMs, RenderFn render) {
    if (Device) return true;
    Rate = rate > 0 ? rate : 44100;
    BlockFrames = Rate * (renderMs > 0 ? renderMs : 10) / 1000;
    // At 44100 Hz, 10 ms gives 441 frames; 5 ms gives 220, raised to 256.
    if (BlockFrames < 256) BlockFrames = 256;
    Render = render;
    WAVEFORMATEX wf = {WAVE_FORMAT_PCM, 2, static_cast<DWORD>(Rate), static_cast<DWORD>(Rate) * 4, 4, 16, 0};
    Done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (waveOutOpen(&Device, WAVE_MAPPER, &wf, reinterpret_cast<DWORD_PTR>(Done), 0, CALLBACK_EVENT) !=
        MMSYSERR_NOERROR) {
      Device = nullptr;
      CloseHandle(Done);
      Done = nullptr;
      return false;
    }
    // The headers point into this storage, so it must not be resized while the device is open.
    Data.assign(static_cast<size_t>(BlockFrames) * 2 * kBlocks, 0);
    for (int i = 0; i < kBlocks; i++) {
      Hdr[i] = WAVEHDR{};
      Hdr[i].lpData = reinterpret_cast<LPSTR>(Data.data() + static_cast<size_t>(i) * BlockFrames * 2);
      Hdr[i].dwBufferLength = static_cast<DWORD>(BlockFrames) * 4;
      waveOutPrepareHeader(Device, &Hdr[i], sizeof Hdr[i]);
      Hdr[i].dwFlags |= WHDR_DONE;
    }
    Stop = 0;
    Thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    return Thread != nullptr;
  }

  void Close() {
    if (!Device) return;
    InterlockedExchange(&Stop, 1);
    if (Thread) {
      SetEvent(Done);
      WaitForSingleObject(Thread, 2000);
      CloseHandle(Thread);
      Thread = nullptr;
    }
    // Returns blocks still queued, which could not be unprepared while playing.
    waveOutReset(Device);
    for (auto& h : Hdr) waveOutUnprepareHeader(Device, &h, sizeof h);
    waveOutClose(Device);
    Device = nullptr;
    CloseHandle(Done);
    Done = nullptr;
  }
};
