// The wave-file player's rows and engine seams (see wave_player.h). The song file is opened
// again from the song path; the probe has already read its format.
#include "fm/wave_player.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/songload.h"
#include "engine/tick.h"
#include "fm/pdx.h"
#include "fm/pdx_conv.h"
#include "output/outside_opm.h"
#include "output/snd_engine.h"
#include "output/snd_ports.h"

WaveStream WaveLive;

namespace {

constexpr uint32_t kStreamTickPeriod = 666666;  // 100 ns: the stream players tick at 15 Hz
// The mode word of a .PCM handed to the outside library: rate index 4 (15,625 Hz), both sides.
constexpr int kPcmHandMode = 0x80403;

FILE* gFile;
bool gLoopCounted;  // the head's loop counter has been given LoopCount
bool gHanded;       // a .PCM the outside library plays by itself

size_t FileRead(void* ctx, void* out, size_t n) { return std::fread(out, 1, n, static_cast<FILE*>(ctx)); }
bool FileSeek(void* ctx, uint64_t pos) {
  return pos <= 0x7FFFFFFFu && std::fseek(static_cast<FILE*>(ctx), static_cast<long>(pos), SEEK_SET) == 0;
}
WaveIo Io() { return WaveIoFile(gFile); }

// The loop positions count source bytes, or converted bytes of a compressed file.
uint32_t LoopBytesPerSecond(const WaveStream& w) {
  return w.Acm ? w.Codec.Pcm.nAvgBytesPerSec : w.Format.nAvgBytesPerSec;
}

void CopyToWork() {
  WaveWork* work = reinterpret_cast<WaveWork*>(SongWork);
  work->Stream = WaveLive;
  work->Mark = WaveReadMark(&WaveLive);
}

void WaveClose() {
  WaveStreamClose(&WaveLive);
  if (gFile) std::fclose(gFile);
  gFile = nullptr;
  gHanded = false;
  StreamTick.HasBuffers = false;
}

// .PCM handed whole to the outside library's PCM8 player.
int HandPcmToOutside() {
  std::fseek(gFile, 0, SEEK_END);
  long n = std::ftell(gFile);
  std::rewind(gFile);
  if (n <= 0 || !X68Sound.Pcm8Out) return n >= 0;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  if (!data) return 0;
  if (std::fread(data, 1, static_cast<size_t>(n), gFile) != static_cast<size_t>(n)) {
    std::free(data);
    return 0;
  }
  X68Sound.Pcm8Out(0, data, kPcmHandMode, static_cast<int>(n));  // the library keeps the buffer
  // Two samples a byte at the mode's rate: the song's length, after which it ends.
  WaveLive.Length = static_cast<int64_t>(static_cast<long double>(n) * 2 / kPdxAdpcmRate * 1e7L);
  gHanded = true;
  return 1;
}

int WaveOpen(uint8_t*, uint32_t) {
  WaveClose();
  gFile = std::fopen(SongPath, "rb");
  if (!gFile) return 0;
  WaveStream& w = WaveLive;
  w = WaveStream{};
  w.Type = SongType;
  if (SongType == kSongPcm && DLLLtype == 1) {
    std::strcpy(w.Title, "Oki-m6258(X68ADPCM) file");
    if (HandPcmToOutside()) {
      StreamTick = StreamTickState{};
      StreamTick.HasBuffers = true;  // the library holds the whole data
      StreamTick.Rate = kPdxAdpcmRate;
      StreamTick.BlockAlign = 2;
      StreamTick.FadeStart = -1;
      return 1;
    }
    WaveClose();
    return 0;
  }
  WaveIo io = Io();
  if (SongType == kSongWav) {
    if (!WaveParseRiff(io, &w)) {
      WaveClose();
      return 0;
    }
  } else {
    w.Format = WaveProbe.Format;
    w.DataSize = WaveProbe.DataSize;
    w.DataOffset = 0;
  }
  WaveOpenOptions opt;
  opt.GainMode = PcmConvMode;
  opt.GainLevel = PcmGain + 20;
  opt.GainLimit = PcmConvLength;
  opt.LevelRise = PcmLevelRise;
  if (!WaveStreamOpen(io, &w, opt)) {
    WaveClose();
    return 0;
  }
  StreamTickState& s = StreamTick;
  s = StreamTickState{};
  s.HasBuffers = true;
  s.SeekByTime = SongType == kSongPcm || SongType == kSongCapN || SongType == kSongCapA;
  s.Rate = static_cast<int32_t>(w.Acm ? w.Codec.Pcm.nSamplesPerSec : w.Format.nSamplesPerSec);
  s.BlockAlign = static_cast<int32_t>(w.BytesPerFrame);
  s.DataEnd = static_cast<int64_t>(w.EndLimit);  // jumps count decoded bytes
  if (w.Looped) {
    s.LoopStart = static_cast<int64_t>(w.LoopStart);
    s.LoopEnd = static_cast<int64_t>(w.LoopEnd);
  }
  const uint32_t bps = LoopBytesPerSecond(w);
  s.IntroLength = static_cast<int64_t>(static_cast<long double>(s.LoopStart) / bps * 1e7L);
  s.LoopLength = static_cast<int64_t>(static_cast<long double>(s.LoopEnd - s.LoopStart) / bps * 1e7L);
  s.FadeStart = -1;
  return 1;
}

void WaveInit() {
  LiveFlag = LiveFlag | 1;  // a playback start is not a seek: the refills may run
  WaveLive.SongTime = 0;
  WaveLive.RefillWanted = false;
  gLoopCounted = false;
  if (!SongWork) return;
  SongWork->SongTime = 0;
  SongWork->TickCount = 0;
  SongWork->TickPeriod = kStreamTickPeriod;
  SongWork->LoopsLeft = 0;
  CopyToWork();
  SeekTakeSnapshot();
}

// The render thread never reads the file: it asks the next tick for the refill.
int AskRefill(WaveStream* w, int32_t) {
  w->RefillWanted = true;
  return 0;
}

void WaveRender(int16_t* out, int32_t frames) {
  WaveRenderSettings set;
  set.Gain = SndWaveGain;
  set.BitDepth = SndSettingsLive.DAC_Bit[12];
  WaveFileRender(&WaveLive, out, frames, set, AskRefill);
  if (SongWork) SongWork->TickCount++;
}

int WaveTick() {
  WaveStream& w = WaveLive;
  if (!gFile || w.Closed) return 1;
  const int64_t delay = (static_cast<int64_t>(BufferMs) + 100) * 10000;
  if (gHanded) {
    // Nothing streams: the song time runs with the ticks, and the song ends the end delay after
    // the library has had the time to play the data.
    if (!SongWork) return 1;
    w.SongTime += SongWork->TickPeriod;
    SongWork->SongTime = w.SongTime;
    StreamTick.Ended = w.SongTime >= w.Length;
    return w.SongTime < w.Length + delay;
  }
  const bool mayRefill = w.Title[0] && (LiveFlag & 1) && !PlayStopping;
  const int r = WaveFileTickStep(Io(), &w, delay, mayRefill);
  StreamTickState& s = StreamTick;
  s.Position = static_cast<int64_t>(w.Decoded);
  s.LoopsDone = w.Loops;
  s.Ended = w.Stopped;
  if (SongWork) {
    SongWork->SongTime = w.SongTime;
    if (w.LoopReached && !gLoopCounted) {
      SongWork->LoopsLeft = static_cast<uint8_t>(LoopCount);
      gLoopCounted = true;
    }
    CopyToWork();
    SeekTakeSnapshot();
  }
  return r;
}

void WaveResetRead() {
  if (!gFile || !SongWork) return;
  WaveLive.SongTime = SongWork->SongTime;
  WaveLive.Loops = StreamTick.LoopsDone;
  const WaveDecodeMark& restored = reinterpret_cast<WaveWork*>(SongWork)->Mark;
  WaveStreamReposition(Io(), &WaveLive, static_cast<uint64_t>(StreamTick.Position), &restored);
}

// The seek's re-send after a restore: the live stream block goes over the restored record's, so
// the record keeps the stream's current buffers; the decoder state after it stays restored.
void WaveSeekKeepStream() {
  if (SongWork) reinterpret_cast<WaveWork*>(SongWork)->Stream = WaveLive;
}

const char* WaveTitle(uint32_t* size) {
  if (WaveLive.Closed || !WaveLive.Title[0]) return nullptr;
  *size = static_cast<uint32_t>(std::strlen(WaveLive.Title) + 1);
  return WaveLive.Title;
}

void WaveFacts(PlayerSongFacts* f) {
  const WaveStream& w = WaveLive;
  f->LoopReachedTime = w.LoopReached ? w.LoopReachedTime : -1;
  f->FadeStartTime = StreamTick.FadeStart;
  f->HasLoop = w.Looped;
  if (w.Looped) {
    f->SmplBody = w.Smpl;
    f->SmplSize = w.SmplSize;
  }
  if (const uint32_t bps = LoopBytesPerSecond(w))
    f->PassLength = static_cast<int64_t>(static_cast<long double>(w.LoopEnd) / bps * 1e7L);
}

void SeekCopyWave(void* dst, const void* src) { std::memcpy(dst, src, sizeof(WaveWork)); }

}  // namespace

WaveIo WaveIoFile(FILE* f) { return WaveIo{f, FileRead, FileSeek}; }

void WaveRegister() {
  for (int32_t t : {kSongWav, kSongPcm, kSongCapM, kSongCapS, kSongCapN, kSongCapA}) {
    PlayerTable[t] = PlayerEntry{WaveOpen, WaveInit, nullptr, WaveClose, WaveTitle, WaveFacts, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, -1};
    PlayerTable[t].SeekSilence = WaveSeekKeepStream;
    SongWorkSpecTable[t] = SongWorkSpecRow{sizeof(WaveWork), SeekCopyWave};
    PlayerTable[t].TitleFromPath = t != kSongWav;
  }
  WaveFileTickFn = WaveTick;
  WaveResetReadFn = WaveResetRead;
  CfgWaveFileCloseFn = WaveClose;
  SndSources.WaveFileRender = WaveRender;
}
