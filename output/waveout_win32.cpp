// waveOut back-end (see waveout.h).
#include <windows.h>

#include <mmsystem.h>

#include <cstdlib>
#include <cstring>

#include "engine/fifo.h"
#include "output/waveout.h"

namespace {

// Keeps a ring of buffers moving between the waveOut device and a feeder thread. WoutOpen
// allocates the ring, creates the thread suspended, opens the device with that thread as the
// receiver of its messages, queues silence and resumes the thread. Each finished buffer then
// arrives as a message, and Feeder unprepares it and has Queue refill and resubmit it. Everything
// shares W, whose Open flag stops refills; WoutClose clears it and joins the thread before it
// resets the device and frees memory.
struct WoutState {
  HWAVEOUT Device;
  HANDLE Thread;
  DWORD ThreadId;
  WAVEHDR* Headers;
  uint32_t Count;
  volatile bool Priming;
  volatile bool Open;
  uint32_t BufferBytes;
  uint32_t Channels;
  uint32_t FrameBytes;
} W;

// Also works on a half-built ring: headers come zeroed from calloc, and free accepts a null data
// pointer. Clearing pointer and count makes a repeated call harmless.
void FreeBuffers() {
  if (W.Headers) {
    for (uint32_t i = 0; i < W.Count; i++) std::free(W.Headers[i].lpData);
    std::free(W.Headers);
  }
  W.Headers = nullptr;
  W.Count = 0;
}

// Queues one buffer: silence while priming, else what the pull callback delivers.
bool Queue(WAVEHDR* h) {
  // Reported as success so that Feeder does not retry while closing.
  if (!W.Open) return true;
  h->dwUser = 0;
  h->dwFlags = 0;
  h->dwLoops = 0;
  h->lpNext = nullptr;
  h->reserved = 0;
  if (W.Priming) {
    std::memset(h->lpData, 0, W.BufferBytes);
  } else {
    // The request record has the layout of a WAVEHDR: the pull fills its data and length.
    OutDevice.PullHost(reinterpret_cast<FifoPullRequest*>(h), W.BufferBytes / W.FrameBytes);
    // The device is given the full buffer size, whatever length the pull left in the shared
    // record.
    h->dwBufferLength = W.BufferBytes;
  }
  if (waveOutPrepareHeader(W.Device, h, sizeof *h) != MMSYSERR_NOERROR) {
    h->dwFlags = 0;
    return false;
  }
  if (waveOutWrite(W.Device, h, sizeof *h) != MMSYSERR_NOERROR) {
    // The header must be unprepared while its flags still say prepared, hence before they are
    // cleared.
    waveOutUnprepareHeader(W.Device, h, sizeof *h);
    h->dwFlags = 0;
    return false;
  }
  return true;
}

DWORD WINAPI Feeder(LPVOID) {
  MSG msg;
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's message queue
  // Ends on WM_QUIT, which returns 0, and on an error, which returns -1.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message != MM_WOM_DONE) continue;
    auto* h = reinterpret_cast<WAVEHDR*>(msg.lParam);
    if (!W.Open) continue;
    waveOutUnprepareHeader(W.Device, h, sizeof *h);
    h->dwFlags = 0;
    if (!Queue(h)) Queue(h);  // a buffer that fails twice drops out of the ring
  }
  return 0;
}

}  // namespace

uint32_t WoutBufferBytes(uint32_t rate, uint32_t channels, uint32_t latencyMs) {
  uint32_t product = static_cast<uint32_t>((static_cast<uint64_t>(rate) * channels * latencyMs) & 0x7FFFFFFFu);
  // For 44100 Hz, 2 channels and 100 ms: 8820000 / 16000 is 551, times 8 gives 4408 bytes.
  return 8 * (product / 16000);
}

int WoutOpen(uint32_t rate, uint32_t channels, uint32_t latencyMs, int32_t deviceIndex,
             uint32_t bytesPerFrame) {
  FreeBuffers();
  W.FrameBytes = bytesPerFrame ? bytesPerFrame : 4;
  W.Channels = channels ? channels : 2;
  W.BufferBytes = WoutBufferBytes(rate, W.Channels, latencyMs);
  uint32_t count = OutDevice.DeviceBlocks > 0 ? static_cast<uint32_t>(OutDevice.DeviceBlocks) : 2;
  if (W.BufferBytes < W.FrameBytes) return 0;
  W.Headers = static_cast<WAVEHDR*>(std::calloc(count, sizeof(WAVEHDR)));
  if (!W.Headers) return 0;
  W.Count = count;
  for (uint32_t i = 0; i < count; i++) {
    W.Headers[i].lpData = static_cast<LPSTR>(std::calloc(1, W.BufferBytes));
    if (!W.Headers[i].lpData) {
      FreeBuffers();
      return 0;
    }
    W.Headers[i].dwBufferLength = W.BufferBytes;
  }
  if (!W.Thread) {
    // Suspended so that it refills nothing yet, but its id is needed to open the device.
    W.Thread = CreateThread(nullptr, 0, Feeder, nullptr, CREATE_SUSPENDED, &W.ThreadId);
    if (!W.Thread) {
      FreeBuffers();
      return 0;
    }
    SetThreadPriority(W.Thread, THREAD_PRIORITY_HIGHEST);
  }
  uint16_t bits = static_cast<uint16_t>(8 * (W.FrameBytes / W.Channels));
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = static_cast<WORD>(W.Channels);
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  wf.nBlockAlign = static_cast<WORD>(W.Channels * bits / 8);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  UINT id = deviceIndex < 0 ? WAVE_MAPPER : static_cast<UINT>(deviceIndex);
  // A chosen device that fails falls back to the mapper; if the mapper itself failed, there is no
  // second try.
  if (waveOutOpen(&W.Device, id, &wf, W.ThreadId, 0, CALLBACK_THREAD) != MMSYSERR_NOERROR &&
      (id == WAVE_MAPPER ||
       waveOutOpen(&W.Device, WAVE_MAPPER, &wf, W.ThreadId, 0, CALLBACK_THREAD) != MMSYSERR_NOERROR)) {
    W.Device = nullptr;
    WoutClose();
    return 0;
  }
  W.Open = true;
  W.Priming = true;
  for (uint32_t i = 0; i < W.Count; i++) Queue(&W.Headers[i]);
  ResumeThread(W.Thread);
  W.Priming = false;
  return 1;
}

int WoutClose() {
  W.Open = false;  // finished buffers are no longer refilled
  if (W.Thread) {
    // The feeder's pulls are bounded and the queue is freed only after this returns (the sample
    // queue closes its device before it takes its lock), so the thread always ends: it is joined,
    // never terminated.
    ResumeThread(W.Thread);
    // Posting fails until the thread has a message queue, so the quit message is repeated every
    // 100 ms until the thread ends.
    PostThreadMessageA(W.ThreadId, WM_QUIT, 0, 0);
    while (WaitForSingleObject(W.Thread, 100) == WAIT_TIMEOUT) PostThreadMessageA(W.ThreadId, WM_QUIT, 0, 0);
    CloseHandle(W.Thread);
    W.Thread = nullptr;
    W.ThreadId = 0;
  }
  if (W.Device) {
    while (waveOutReset(W.Device) == MMSYSERR_HANDLEBUSY) Sleep(10);
    // The reset has handed the buffers back, and the prepared ones must be unprepared before their
    // memory is freed.
    for (uint32_t i = 0; i < W.Count; i++)
      if (W.Headers[i].dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(W.Device, &W.Headers[i], sizeof(WAVEHDR));
    while (waveOutClose(W.Device) == MMSYSERR_HANDLEBUSY) Sleep(10);
    W.Device = nullptr;
  }
  FreeBuffers();
  return 1;
}
