// The outside OPM libraries, loaded at run time: the X68Sound library (YM2151 plus ADPCM/PCM8,
// file name from /Y1) and the x68opmemu library (YM2151 only). Their entries are found by name
// and called with the caller removing the arguments (cdecl).
#pragma once
#include <cstdint>

#if defined(__i386__)
#define KORVEL_CDECL __attribute__((cdecl))
#else
#define KORVEL_CDECL
#endif

struct X68SoundApi {
  void* Module;
  bool Loaded;
  int(KORVEL_CDECL* Start)(int rate, int opm, int adpcm, int render, int buffer, int late, double rev);
  void(KORVEL_CDECL* Free)();
  int(KORVEL_CDECL* StartPcm)(int rate, int opm, int pcm8, int render);
  int(KORVEL_CDECL* GetPcm)(void* buffer, int frames);
  void(KORVEL_CDECL* Reset)();
  int(KORVEL_CDECL* OpmPeek)();
  void(KORVEL_CDECL* OpmReg)(int reg);
  void(KORVEL_CDECL* OpmPoke)(int data);
  void(KORVEL_CDECL* OpmWait)(int wait);
  int(KORVEL_CDECL* OpmClock)(int clock);
  int(KORVEL_CDECL* Pcm8Out)(int channel, void* data, int mode, int length);
  int(KORVEL_CDECL* Pcm8SetMode)(int channel, int mode);
  int(KORVEL_CDECL* Pcm8GetRest)(int channel);
  int(KORVEL_CDECL* Pcm8Abort)();
  int(KORVEL_CDECL* TotalVolume)(int volume);
  void(KORVEL_CDECL* OpmInt)(void(KORVEL_CDECL* tick)());
};

struct X68OpmEmuApi {
  void* Module;
  bool Loaded;
  int(KORVEL_CDECL* Play)(int render, int buffer, double rev);
  void(KORVEL_CDECL* Free)();
  void(KORVEL_CDECL* Y)(int reg, int data);
};

extern X68SoundApi X68Sound;
extern X68OpmEmuApi X68OpmEmu;

// Loaders: 0 loaded, -1 library not found, -2 an entry missing (the library is released again).
int X68SoundLoad();
void X68SoundUnload();
int X68OpmEmuLoad();
inline int X68SoundOpen() { return X68SoundLoad(); }
inline int X68OpmEmuOpen() { return X68OpmEmuLoad(); }
