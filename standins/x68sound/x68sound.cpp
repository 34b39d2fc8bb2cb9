// Stand-in of the outside X68Sound library (YM2151 plus ADPCM/PCM8 voices), written from what the
// engine expects of it: every entry accepts its call and keeps the chip state the calls imply. The
// YM2151 renders through the engine's own core, either to the stand-in's own waveOut output
// (Start) or into the engine's buffers (StartPcm, then GetPcm). The eight PCM8 channels play what
// Pcm8_Out hands over (ADPCM through the engine's codec, 8- and 16-bit PCM at the rate of the mode
// word's rate index), mixed into the same output.
// With KORVEL_X68SOUND_LOG set to a file name, every call is appended to that file as one line
// ("Name arg arg ..."), which the engine's tests read.
#include <windows.h>

#include "fm/adpcm.h"
#include "fm/pdx.h"
#include "fm/ym2151.h"
#include "standins/common/standin_output.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

FILE* Log;
bool LogTried;
CRITICAL_SECTION LogLock;

void Note(const char* fmt, ...) {
  if (!LogTried) {
    LogTried = true;
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("KORVEL_X68SOUND_LOG", path, sizeof path);
    if (n > 0 && n < sizeof path) Log = std::fopen(path, "a");
  }
  if (!Log) return;
  EnterCriticalSection(&LogLock);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(Log, fmt, ap);
  va_end(ap);
  std::fputc('\n', Log);
  std::fflush(Log);
  LeaveCriticalSection(&LogLock);
}

// Mode word: pan (bits 0-1: 1 left, 2 right, 0 and 3 both) + rate index x 256 + volume x 65536.
// Rate indexes 0-7 are ADPCM at the X68000 rates; from 8 on, index r plays PDX sample type r + 1.
constexpr int kAdpcmRates[8] = {3906, 5208, 7812, 10416, 15625, 15625, 15625, 0};
// Volume 0-15 in dB: 2 dB steps up to 0 dB at 8, then 0.5 dB steps.
constexpr float kVolumeDb[16] = {-16, -14, -12, -10, -8, -6, -4, -2, 0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f};

struct Pcm8Channel {
  const void* data;
  int mode;
  int length;
  std::vector<int16_t> pcm;  // decoded frames (interleaved when stereo)
  int channels;
  int bytesPerFrame2;        // source bytes per 2 frames (ADPCM 1, 8-bit 2 x channels, 16-bit 4 x channels)
  int rate;
  double pos;                // frame position
  bool playing;
};

struct State {
  bool started;
  bool pulled;  // StartPcm: the engine pulls samples with GetPcm
  int rate, opm, pcm8, render;
  int clock = 4000000;
  int wait;
  int volume = 256;
  int reg;
  unsigned char regs[256];
  Pcm8Channel ch[8];
  void(__cdecl* tick)();
} S;

CRITICAL_SECTION ChipLock;
StandinOutput Output;
bool ChipMade;

void MakeChip(int rate) {
  EnterCriticalSection(&ChipLock);
  if (ChipMade) OpmCoreFree();
  ChipMade = OpmCoreInit(1, S.clock, rate) == 0;
  if (ChipMade) {
    OpmCoreSetTick(0, 0);
    OpmCoreReset(0);
    // The tick callback runs at each timer interrupt; the flags are reset first (keeping the
    // timers' run and enable bits) so that the next overflow interrupts again.
    OpmCoreSetIrq(0, [](int32_t) {
      if (!S.tick) return;
      OpmCoreWrite(0, 0x14, (S.regs[0x14] & 0x8F) | 0x30);
      S.tick();
    });
  }
  LeaveCriticalSection(&ChipLock);
}

AdpcmDecEntry* AdpcmTable() {
  static AdpcmDecEntry* table;
  static AdpcmDecoder proto;
  if (!table) {
    table = static_cast<AdpcmDecEntry*>(std::malloc(kAdpcmDecTableBytes));
    if (table) AdpcmDecInit(table, &proto);
  }
  return table;
}

// Decodes a channel's data whole; false when the rate index names nothing playable.
bool Pcm8Decode(Pcm8Channel& c, const uint8_t* d, int length) {
  const int ri = (c.mode >> 8) & 0xFF;
  c.pcm.clear();
  c.pos = 0;
  if (ri < 8) {
    c.rate = kAdpcmRates[ri];
    c.channels = 1;
    c.bytesPerFrame2 = 1;
    AdpcmDecEntry* table = AdpcmTable();
    if (!table || c.rate == 0) return false;
    AdpcmDecoder dec{};
    dec.Table = table;
    AdpcmDecReset(0, &dec);
    c.pcm.resize(static_cast<size_t>(length) * 2);
    c.pcm.resize(static_cast<size_t>(AdpcmDecode(length, d, c.pcm.data(), &dec)));
    return true;
  }
  const PdxTypeInfo t = PdxTypeOf(ri + 1);
  c.rate = t.Rate;
  c.channels = t.Channels;
  if (t.Rate == 0) return false;
  if (t.Kind == kPdxKindPcm8) {
    c.bytesPerFrame2 = 2 * t.Channels;
    for (int i = 0; i < length; i++) c.pcm.push_back(static_cast<int16_t>((d[i] - 128) * 128));
  } else if (t.Kind == kPdxKindPcm16) {
    c.bytesPerFrame2 = 4 * t.Channels;
    for (int i = 0; i + 1 < length; i += 2) c.pcm.push_back(static_cast<int16_t>(d[i] << 8 | d[i + 1]));
  } else {
    return false;
  }
  return true;
}

int Pcm8Rest(const Pcm8Channel& c) {
  if (!c.playing) return 0;
  const int used = static_cast<int>(c.pos * c.bytesPerFrame2 / 2);
  return used < c.length ? c.length - used : 0;
}

// Adds the playing channels into frames of stereo output (linear interpolation to the output rate).
void Pcm8Mix(int16_t* out, int frames) {
  const int outRate = S.rate > 0 ? S.rate : 44100;
  for (Pcm8Channel& c : S.ch) {
    if (!c.playing) continue;
    const size_t count = c.pcm.size() / static_cast<size_t>(c.channels);
    const int vi = (c.mode >> 16) & 0x0F;
    const float gain = std::pow(10.0f, kVolumeDb[vi] / 20.0f);
    const int pan = c.mode & 3;
    const float gl = pan == 2 ? 0.0f : gain, gr = pan == 1 ? 0.0f : gain;
    const double step = static_cast<double>(c.rate) / outRate;
    for (int f = 0; f < frames; f++) {
      const size_t i = static_cast<size_t>(c.pos);
      if (i >= count) {
        c.playing = false;
        break;
      }
      const double frac = c.pos - static_cast<double>(i);
      const size_t j = i + 1 < count ? i + 1 : i;
      auto at = [&](size_t k, int side) {
        return static_cast<float>(c.pcm[k * c.channels + (c.channels == 2 ? side : 0)]);
      };
      const float l = static_cast<float>(at(i, 0) + (at(j, 0) - at(i, 0)) * frac);
      const float r = static_cast<float>(at(i, 1) + (at(j, 1) - at(i, 1)) * frac);
      for (int side = 0; side < 2; side++) {
        const float v = out[2 * f + side] + (side ? r * gr : l * gl);
        out[2 * f + side] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
      }
      c.pos += step;
    }
  }
}

void RenderFrames(int16_t* out, int frames) {
  EnterCriticalSection(&ChipLock);
  if (ChipMade && S.opm) {
    OpmCoreRender(0, reinterpret_cast<uint32_t*>(out), frames);
    if (S.volume != 256)
      for (int i = 0; i < frames * 2; i++) out[i] = static_cast<int16_t>(out[i] * S.volume / 256);
  } else {
    std::memset(out, 0, static_cast<size_t>(frames) * 4);
  }
  Pcm8Mix(out, frames);
  LeaveCriticalSection(&ChipLock);
}

void FreeChip() {
  Output.Close();
  EnterCriticalSection(&ChipLock);
  if (ChipMade) OpmCoreFree();
  ChipMade = false;
  LeaveCriticalSection(&ChipLock);
}

}  // namespace

extern "C" {

int __cdecl X68Sound_Start(int rate, int opm, int adpcm, int render, int buffer, int late, double rev) {
  Note("Start %d %d %d %d %d %d %.1f", rate, opm, adpcm, render, buffer, late, rev);
  S.started = true;
  S.pulled = false;
  S.rate = rate;
  S.opm = opm;
  S.pcm8 = adpcm;
  S.render = render;
  MakeChip(rate);
  return Output.Start(rate, render, RenderFrames) ? 0 : -1;
}

int __cdecl X68Sound_StartPcm(int rate, int opm, int pcm8, int render) {
  Note("StartPcm %d %d %d %d", rate, opm, pcm8, render);
  S.started = true;
  S.pulled = true;
  S.rate = rate;
  S.opm = opm;
  S.pcm8 = pcm8;
  S.render = render;
  MakeChip(rate);
  return 0;
}

void __cdecl X68Sound_Free() {
  Note("Free");
  FreeChip();
  S.started = false;
  S.tick = nullptr;
}

int __cdecl X68Sound_GetPcm(void* buffer, int frames) {
  if (buffer && frames > 0) RenderFrames(static_cast<int16_t*>(buffer), frames);
  return 0;
}

void __cdecl X68Sound_Reset() {
  Note("Reset");
  std::memset(S.regs, 0, sizeof S.regs);
}

int __cdecl X68Sound_OpmPeek() { return 0; }

void __cdecl X68Sound_OpmReg(int reg) { S.reg = reg & 0xFF; }

void __cdecl X68Sound_OpmPoke(int data) {
  S.regs[S.reg] = static_cast<unsigned char>(data);
  EnterCriticalSection(&ChipLock);
  if (ChipMade) OpmCoreWrite(0, S.reg, data & 0xFF);
  LeaveCriticalSection(&ChipLock);
  Note("OpmPoke %02X %02X", S.reg, data & 0xFF);
}

void __cdecl X68Sound_OpmWait(int wait) {
  Note("OpmWait %d", wait);
  S.wait = wait;
}

int __cdecl X68Sound_OpmClock(int clock) {
  Note("OpmClock %d", clock);
  S.clock = clock;
  EnterCriticalSection(&ChipLock);
  if (ChipMade) OpmCoreSetClock(clock);
  LeaveCriticalSection(&ChipLock);
  return 0;
}

int __cdecl X68Sound_Pcm8_Out(int channel, void* data, int mode, int length) {
  Note("Pcm8_Out %d %d %d", channel, mode, length);
  if (channel < 0 || channel > 7) return -1;
  EnterCriticalSection(&ChipLock);
  Pcm8Channel& c = S.ch[channel];
  c.data = length > 0 ? data : nullptr;
  c.mode = mode;
  c.length = length > 0 ? length : 0;
  c.playing = c.data && Pcm8Decode(c, static_cast<const uint8_t*>(data), c.length);
  LeaveCriticalSection(&ChipLock);
  return 0;
}

int __cdecl X68Sound_Pcm8_SetMode(int channel, int mode) {
  Note("Pcm8_SetMode %d %d", channel, mode);
  if (channel < 0 || channel > 7) return -1;
  EnterCriticalSection(&ChipLock);
  Pcm8Channel& c = S.ch[channel];
  int& m = c.mode;
  const int oldRate = (m >> 8) & 0xFF;
  for (int b = 0; b < 24; b += 8)  // bytes 0xFF keep their field
    if (((mode >> b) & 0xFF) != 0xFF) m = (m & ~(0xFF << b)) | (mode & (0xFF << b));
  // A new ADPCM rate index plays the same data faster or slower.
  const int ri = (m >> 8) & 0xFF;
  if (ri != oldRate && ri < 8 && oldRate < 8 && kAdpcmRates[ri]) c.rate = kAdpcmRates[ri];
  LeaveCriticalSection(&ChipLock);
  return 0;
}

int __cdecl X68Sound_Pcm8_GetRest(int channel) {
  if (channel < 0 || channel > 7) return 0;
  EnterCriticalSection(&ChipLock);
  const int rest = Pcm8Rest(S.ch[channel]);
  LeaveCriticalSection(&ChipLock);
  return rest;
}

int __cdecl X68Sound_Pcm8_Abort() {
  Note("Pcm8_Abort");
  EnterCriticalSection(&ChipLock);
  for (Pcm8Channel& c : S.ch) c = Pcm8Channel{};
  LeaveCriticalSection(&ChipLock);
  return 0;
}

int __cdecl X68Sound_TotalVolume(int volume) {
  Note("TotalVolume %d", volume);
  S.volume = volume;
  return 0;
}

void __cdecl X68Sound_OpmInt(void(__cdecl* tick)()) {
  Note("OpmInt %d", tick ? 1 : 0);
  S.tick = tick;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&LogLock);
    InitializeCriticalSection(&ChipLock);
  }
  if (reason == DLL_PROCESS_DETACH && Log) std::fclose(Log);
  return TRUE;
}
