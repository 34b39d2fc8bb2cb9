// The wave-file player's Audio Compression Manager layer: a compressed RIFF WAVE format is
// converted by whatever installed codec takes it, to the PCM format the codec suggests. Four entries
// come from MSACM32.DLL, loaded at the first compressed file; the convert, unprepare and close
// entries are imported. Fills the player's codec seam and the probe's format check.
#include <windows.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "fm/wave_file.h"
#include "fm/wave_player.h"

namespace {

using SuggestFn = MMRESULT(WINAPI*)(HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, DWORD, DWORD);
using OpenFn = MMRESULT(WINAPI*)(LPHACMSTREAM, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, LPWAVEFILTER,
                                 DWORD_PTR, DWORD_PTR, DWORD);
using SizeFn = MMRESULT(WINAPI*)(HACMSTREAM, DWORD, LPDWORD, DWORD);
using PrepareFn = MMRESULT(WINAPI*)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);

struct AcmApi {
  bool Tried;
  HMODULE Module;
  SuggestFn FormatSuggest;
  OpenFn StreamOpen;
  SizeFn StreamSize;
  PrepareFn StreamPrepareHeader;
};
AcmApi Acm;

// One open conversion: the stream, its header (prepared once for the whole buffers) and the buffers.
struct AcmConversion {
  HACMSTREAM Stream;
  ACMSTREAMHEADER Header;
  bool Prepared;
  uint32_t SrcSize, DstSize;
};

template <typename Fn>
void Find(const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Acm.Module, name)));
}

bool AcmLoad() {
  if (!Acm.Tried) {
    Acm.Tried = true;
    Acm.Module = LoadLibraryA("MSACM32.DLL");
    if (Acm.Module) {
      Find("acmFormatSuggest", Acm.FormatSuggest);
      Find("acmStreamOpen", Acm.StreamOpen);
      Find("acmStreamSize", Acm.StreamSize);
      Find("acmStreamPrepareHeader", Acm.StreamPrepareHeader);
    }
  }
  return Acm.FormatSuggest && Acm.StreamOpen && Acm.StreamSize && Acm.StreamPrepareHeader;
}

int64_t AcmConvert(void* ctx, uint32_t n, bool restart) {
  AcmConversion* c = static_cast<AcmConversion*>(ctx);
  ACMSTREAMHEADER& h = c->Header;
  h.cbSrcLength = n;
  h.cbDstLength = c->DstSize;
  h.cbSrcLengthUsed = h.cbDstLengthUsed = 0;
  const DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN | (restart ? ACM_STREAMCONVERTF_START : 0);
  if (acmStreamConvert(c->Stream, &h, flags) != MMSYSERR_NOERROR) return -1;
  return h.cbDstLengthUsed;
}

void AcmRelease(AcmConversion* c) {
  if (c->Prepared) {
    c->Header.cbSrcLength = c->SrcSize;  // unprepared with the sizes it was prepared with
    c->Header.cbDstLength = c->DstSize;
    acmStreamUnprepareHeader(c->Stream, &c->Header, 0);
  }
  if (c->Stream) acmStreamClose(c->Stream, 0);
  std::free(c->Header.pbSrc);
  std::free(c->Header.pbDst);
  delete c;
}

void AcmClose(void* ctx) { AcmRelease(static_cast<AcmConversion*>(ctx)); }

// Rounds a source size down to whole blocks, at least one.
DWORD WholeBlocks(DWORD n, DWORD block) { return n < block ? block : n - n % block; }

}  // namespace

// Opens a conversion of the "fmt " chunk fmt: the suggested PCM format, a non-real-time stream,
// a source read of one second (whole blocks) and the room its conversion needs.
bool WaveFileAcmLoad(const uint8_t* fmt, uint32_t fmtSize, WaveCodec* out) {
  if (!AcmLoad() || fmtSize < sizeof(WaveFormatEx)) return false;
  // The codec reads cbSize extra bytes after the record: the copy holds all of them.
  WaveFormatEx head;
  std::memcpy(&head, fmt, sizeof head);
  if (sizeof head + head.cbSize > fmtSize || !head.nBlockAlign || !head.nAvgBytesPerSec) return false;
  WAVEFORMATEX* src = reinterpret_cast<WAVEFORMATEX*>(const_cast<uint8_t*>(fmt));
  WaveFormatEx pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  WAVEFORMATEX* dst = reinterpret_cast<WAVEFORMATEX*>(&pcm);
  if (Acm.FormatSuggest(nullptr, src, dst, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR)
    return false;
  pcm.cbSize = 0;
  AcmConversion* c = new AcmConversion{};
  bool ok = Acm.StreamOpen(&c->Stream, nullptr, src, dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) ==
            MMSYSERR_NOERROR;
  if (!ok) c->Stream = nullptr;
  DWORD srcSize = WholeBlocks(head.nAvgBytesPerSec, head.nBlockAlign), dstSize = 0, perBlock = 0;
  ok = ok && Acm.StreamSize(c->Stream, srcSize, &dstSize, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR && dstSize;
  // The source size again from the destination size: what fits the destination, whole blocks.
  DWORD back = 0;
  if (ok && Acm.StreamSize(c->Stream, dstSize, &back, ACM_STREAMSIZEF_DESTINATION) == MMSYSERR_NOERROR && back)
    srcSize = WholeBlocks(back < srcSize ? back : srcSize, head.nBlockAlign);
  if (ok && Acm.StreamSize(c->Stream, head.nBlockAlign, &perBlock, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
    perBlock = 0;
  if (ok) {
    c->SrcSize = srcSize;
    c->DstSize = dstSize;
    c->Header.cbStruct = sizeof c->Header;
    c->Header.pbSrc = static_cast<LPBYTE>(std::malloc(srcSize));
    c->Header.cbSrcLength = srcSize;
    c->Header.pbDst = static_cast<LPBYTE>(std::malloc(dstSize));
    c->Header.cbDstLength = dstSize;
    ok = c->Header.pbSrc && c->Header.pbDst &&
         Acm.StreamPrepareHeader(c->Stream, &c->Header, 0) == MMSYSERR_NOERROR;
    c->Prepared = ok;
  }
  if (!ok) {
    AcmRelease(c);
    return false;
  }
  *out = WaveCodec{};
  out->Ctx = c;
  out->Pcm = pcm;
  out->Src = c->Header.pbSrc;
  out->Dst = c->Header.pbDst;
  out->SrcSize = srcSize;
  out->DstSize = dstSize;
  // Only a whole number of PCM frames per block lets a jump start at a block.
  out->DstPerBlock = pcm.nBlockAlign && perBlock % pcm.nBlockAlign == 0 ? perBlock : 0;
  out->Convert = AcmConvert;
  out->Close = AcmClose;
  return true;
}

void WaveFileAcmClose(WaveCodec* codec) {
  if (codec->Ctx && codec->Close) codec->Close(codec->Ctx);
  *codec = WaveCodec{};
}

// The probe's format check: PCM as it is; another format when a codec converts it (opened for
// the check and closed again; the song's open makes its own). The record learns the bits per
// sample of the PCM the file plays as.
int WaveFileAcmOpen(WaveProbeInfo* wave) {
  wave->PcmBits = wave->Format.wBitsPerSample;
  if (wave->Format.wFormatTag == WAVE_FORMAT_PCM) return 1;
  // The chunk's size lies in the 4 bytes before its body.
  uint8_t b[4];
  if (!wave->File || wave->FmtOffset < 4 || std::fseek(wave->File, static_cast<long>(wave->FmtOffset - 4), SEEK_SET) != 0 ||
      std::fread(b, 1, 4, wave->File) != 4)
    return 0;
  uint32_t size;
  uint8_t* fmt = WaveCopyFmt(WaveIoFile(wave->File), b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24, &size);
  WaveCodec codec{};
  const bool ok = fmt && WaveFileAcmLoad(fmt, size, &codec);
  std::free(fmt);
  if (!ok) return 0;
  wave->PcmBits = codec.Pcm.wBitsPerSample;
  WaveFileAcmClose(&codec);
  return 1;
}

void WaveInstallWin32() {
  WaveCodecOpenFn = WaveFileAcmLoad;
  CfgWaveAcmOpenFn = WaveFileAcmOpen;
}
