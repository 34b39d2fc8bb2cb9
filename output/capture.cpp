// Output capture to a WAV or ADPCM file (see capture.h).
#include "output/capture.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/cfg.h"
#include "engine/txt.h"

namespace {

// Streams the engine's 16-bit stereo output into a WAV or mono ADPCM file. WavCaptureArm only sets
// the state; the first WavCaptureWrite with data creates the file, later ones append, and one with
// no bytes closes it. A WAV gets its LIST text built at the open and its smpl loop at the close,
// when both are appended and the header is rewritten with the final sizes. Everything shares the
// global Capture, whose Count serves both as the state (negative: nothing to write) and as the
// file size so far.
int64_t CaptureTimeNow() { return static_cast<int64_t>(std::time(nullptr)); }

constexpr int32_t kCaptureChunkFrames = 2048;  // ADPCM work area, frames per encode call
constexpr size_t kTitleMax = 1024;             // longest title text taken into ISBJ

constexpr const char* kSoftwareName = "KORVEL win32 Ver113.2002/native core";
constexpr const char* kCreditFm = "FM sound: korvel OPN/OPM core";
constexpr const char* kCreditYm2151 = "FM sound: korvel YM2151 core";
constexpr const char* kCreditOpmDriver = "FM sound: OPM.cpp driver core";
constexpr const char* kCreditX68Sound = "Sound: X68Sound library";
constexpr const char* kCreditSnes = "Sound: korvel SPC700 / S-DSP core";
constexpr const char* kCreditFds = " FDS: S_FDS module";
constexpr const char* kCreditMmc5 = " MMC5: S_MMC5 module";
constexpr const char* kCreditN106 = " N106: S_N106 module";
constexpr const char* kCreditModule = "Module player: korvel MOD/XM mixer";
constexpr const char* kMdxDriverNames[4] = {" MDX driver (flag 01)", " MDX driver (flag 10)",
                                            " MDX driver (flag 20)", " MDX driver"};
constexpr const char* kMdxPcmNames[3] = {" PCM driver (flag 02) )", " PCM8 )", " ADPCM )"};

// ISRF texts by song type; the MDX one is built from its driver names.
constexpr const char* kFormatNames[18] = {
    "",
    "MDX (SHARP X680x0 /",
    "GYM (SEGA MEGADRIVE / genecyst / megasis )",
    "RIFF WAVE",
    "",
    "CYM (CAPCOM CP-2 / Callus )",
    "M(16,22,24,32,44,48) Mercury-Unit capture PCM/mono",
    "S(16,22,24,32,44,48) Mercury-Unit capture PCM/stereo",
    "N(16,22,24,32,44,48) Mercury-Unit capture YAMAHA-ADPCM/mono",
    "A(16,22,24,32,44,48) Mercury-Unit capture YAMAHA-ADPCM/stereo",
    "SNES (Super Nintendo Entertainment System (Super Famicom)/ Zsnes / Snes9x) SPC700 core dump",
    "X1F (SHARP X1 / X1emu opmdrv.exe )",
    "S98 (NEC PC8801SR/NEC PC9801(-86)/ M88.exe / T98.exe / NP2.exe )",
    "",
    "NSF (Nintendo Entertainment System (Famicom)/  ) NES ripped file",
    "MYM (MultArcadeMachine / MAME / MYMPLAY)",
    "AMIGA Module-file",
    "AMIGA Module-file",
};

// The two times start at -1 because 0 is a valid time; -1 means the event has not happened. With
// no query installed the caller sees song type 0 and these defaults.
void CaptureQuery(CaptureSongInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->LoopReachedTime = -1;
  info->FadeStartTime = -1;
  if (CaptureSongQuery) CaptureSongQuery(info);
}

// Clearing the pointer and the size makes a second free harmless and keeps the close from counting
// a chunk that is gone.
void CaptureFree(uint8_t** chunk, uint32_t* size) {
  std::free(*chunk);
  *chunk = nullptr;
  *size = 0;
}

// fseek takes a long, which has 32 bits on Windows, so an offset past LONG_MAX is refused here
// instead of being cut to a wrong position.
int CaptureSeek(FILE* f, int64_t offset, int whence) {
  if (offset < 0 || offset > LONG_MAX) return 0;
  return std::fseek(f, static_cast<long>(offset), whence) == 0;
}

// The credit of the sound core that plays songs of the FM, register-log and OPM types.
const char* CaptureEngineCredit(const CaptureSongInfo& song) {
  // These three values of DLLLtype decide alone: with any of them DLLtype is not looked at, even
  // when the family has no credit. DLLLtype 5 gives the YM2151 credit for family 1 but the FM
  // credit for family 3.
  if (DLLLtype == 2 || DLLLtype == 5 || DLLLtype == 6) {
    if (song.Family == 1) {
      if (DLLLtype == 6) return kCreditOpmDriver;
      if (DLLLtype == 5) return kCreditYm2151;
      return kCreditFm;
    }
    if (song.Family == 3 || song.Family == 4 || song.Family == 5) return kCreditFm;
    return "";
  }
  if (DLLtype >= 9 && DLLtype <= 12) return kCreditX68Sound;
  return "";
}

// Frames to byte offset: 4 x trunc(rate x time / 10^7), exact in integers.
int64_t CaptureTimeToBytes(uint64_t time, uint32_t rate) {
  constexpr uint64_t kTicksPerSecond = 10000000;
  // Whole seconds and the remainder are scaled apart so that time x rate cannot overflow for long
  // times. 15000000 (1.5 s) at 44100 gives 44100 + 22050 = 66150 frames, hence 264600 bytes.
  uint64_t frames = time / kTicksPerSecond * rate + time % kTicksPerSecond * rate / kTicksPerSecond;
  return 4 * static_cast<int64_t>(frames);
}

// Writes the ADPCM form of a block: mono (left + right) >> shift, encoded two samples per byte.
int CaptureWriteAdpcm(const int16_t* frames, int32_t frameCount, int64_t* written) {
  int16_t mono[kCaptureChunkFrames];
  // Two samples go into a byte, so a full chunk needs 1024 bytes; the extra one leaves room for an
  // odd count.
  uint8_t packed[kCaptureChunkFrames / 2 + 1];
  for (int32_t at = 0; at < frameCount; at += kCaptureChunkFrames) {
    int32_t n = frameCount - at < kCaptureChunkFrames ? frameCount - at : kCaptureChunkFrames;
    for (int32_t i = 0; i < n; ++i) {
      // Summed in 32 bits, since two 16-bit samples can reach -65536. A shift of 4 brings the sum
      // into -4096..4095, a shift of 5 into -2048..2047; left and right at 16000 give 2000 with
      // shift 4.
      int32_t sum = static_cast<int32_t>(frames[2 * (at + i)]) + frames[2 * (at + i) + 1];
      mono[i] = static_cast<int16_t>(sum >> Capture.MonoShift);
    }
    // The encoder state lives in Capture, so the coding runs on across chunks and across calls.
    int32_t bytes = AdpcmEncode(packed, mono, n, &Capture.Encoder);
    if (bytes > 0 && std::fwrite(packed, 1, static_cast<size_t>(bytes), Capture.File) !=
                         static_cast<size_t>(bytes))
      return 0;
    *written += bytes;
  }
  return 1;
}

// Creates the capture file empty and opens it for appending; 1 when it is open.
int CaptureOpen() {
  struct stat st;
  // Lifts a read-only mark from an existing file, which would make the fopen below fail.
  if (stat(CapturePath, &st) == 0) chmod(CapturePath, st.st_mode | S_IRUSR | S_IWUSR);
  // Append mode does not empty a file, so this first open does it. In append mode each write then
  // lands at the end of the file, wherever the position is.
  FILE* f = std::fopen(CapturePath, "wb");
  if (!f) return 0;
  std::fclose(f);
  Capture.File = std::fopen(CapturePath, "a+b");
  if (!Capture.File) return 0;
  // The kind is fixed here for the whole file; a later change of CaptureKind does not touch an
  // open capture.
  Capture.Kind = CaptureKind;
  if (Capture.Kind == 0) {
    uint8_t header[kWaveHeaderBytes];
    WavWriteHeader(header, kWaveHeaderBytes, Capture.Rate, 2);
    // -1 tells the caller that the file is open but unusable and must be closed, whereas 0 means
    // that nothing is open.
    if (std::fwrite(header, 1, sizeof header, Capture.File) != sizeof header) return -1;
    Capture.SizesAt = kWaveHeaderBytes;
    // Built now but held in Capture.InfoList until the close, because the audio has to follow the
    // header directly.
    WavBuildCaptureInfo();
  } else if (Capture.Kind == -1) {
    CaptureSongInfo song;
    CaptureQuery(&song);
    Capture.MonoShift = (song.Type == kSongWav && song.WaveChannels == 1) ? 5 : 4;
    AdpcmEncReset(&Capture.Encoder);
  }
  return 1;
}

// Writes the RIFF and data sizes of what the open WAV capture holds into its header (through a
// handle of its own: the capture's handle appends), so that a capture that never reaches its close
// (the process killed) still reads as the audio it holds.
void CaptureWriteSizes() {
  // The audio must leave the stream buffer first, or the header could claim bytes that the file
  // does not hold yet.
  if (std::fflush(Capture.File) != 0) return;
  FILE* f = std::fopen(CapturePath, "r+b");
  if (!f) return;
  uint8_t size[4];
  // Count includes the header. The RIFF size at offset 4 leaves out the first 8 bytes of the file,
  // the data size at offset 40 the whole header.
  WavPut32(size, static_cast<uint32_t>(Capture.Count - 8));
  bool ok = std::fseek(f, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, f) == 4;
  WavPut32(size, static_cast<uint32_t>(Capture.Count - kWaveHeaderBytes));
  ok = ok && std::fseek(f, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, f) == 4;
  // SizesAt moves only when both sizes were written and the file closed well; otherwise the next
  // buffer tries again.
  if (std::fclose(f) == 0 && ok) Capture.SizesAt = Capture.Count;
}

// Builds the pending smpl chunk at the close of a WAV capture, when the song reached its loop.
void CaptureBuildLoop() {
  CaptureSongInfo song;
  CaptureQuery(&song);
  // No chunk is built for a song that never reached its loop or has no loops left.
  if (song.LoopReachedTime == -1 || song.LoopsLeft == 0) return;
  if (song.Type == kSongWav) {
    // A WAV song's own smpl body is copied as it is under a new 8-byte head, without any search
    // for a better loop point.
    if (!song.WaveSmplBody) return;
    CaptureFree(&Capture.Smpl, &Capture.SmplSize);
    Capture.Smpl = static_cast<uint8_t*>(std::malloc(8 + static_cast<size_t>(song.WaveSmplSize)));
    if (!Capture.Smpl) return;
    std::memcpy(Capture.Smpl, "smpl", 4);
    WavPut32(Capture.Smpl + 4, song.WaveSmplSize);
    std::memcpy(Capture.Smpl + 8, song.WaveSmplBody, song.WaveSmplSize);
    Capture.SmplSize = 8 + song.WaveSmplSize;
    return;
  }
  if (song.Type == kSongPcm) return;
  bool fading = song.FadeStartTime != -1;
  // n is the number of whole loop passes by which both points are moved. With a loop reached at 20
  // s, a pass length of 100 s, LoopsLeft 2 and no fade, n is 1 and length 80 s, so the loop runs
  // from 100 s to 180 s. Under a fade LoopCount takes the place of LoopsLeft and the fade's lead
  // time is added to both points.
  int64_t n = (fading ? LoopCount : song.LoopsLeft) - 1;
  if (n < 0) n = 0;
  int64_t lead = fading ? song.FadeLeadTime : 0;
  int64_t length = song.PassLength - song.LoopReachedTime;
  int64_t start = song.LoopReachedTime + n * length + lead;
  int64_t end = song.PassLength + n * length + lead;
  FILE* f = std::fopen(CapturePath, "r+b");
  // WavAlignLoop takes the file's position as the first audio byte, so the header must be skipped
  // here. Without a usable file the chunk is still built, with the loop points unaligned.
  if (f && !CaptureSeek(f, kWaveHeaderBytes, SEEK_SET)) {
    std::fclose(f);
    f = nullptr;
  }
  // Negative times become 0 before the cast, which would turn them into huge unsigned ones.
  WavBuildSmpl(f, start < 0 ? 0 : static_cast<uint64_t>(start), end < 0 ? 0 : static_cast<uint64_t>(end));
  if (f) std::fclose(f);
}

// The capture's own handle is closed before the file is opened again, so that the loop search and
// the final header find all the audio on disk. Each path past the first test ends with the pending
// chunks freed and the state closed.
void CaptureClose() {
  if (Capture.Count < 0) return;
  if (!Capture.File) {  // armed, never opened: nothing was created
    Capture.Count = kCaptureClosed;
    WavCaptureFreePending();
    return;
  }
  int closed = std::fclose(Capture.File) == 0;
  Capture.File = nullptr;
  // ADPCM has no header or trailing chunks to finish, and after a failed close the end of the
  // audio may be lost, so both stop here.
  if (!closed || Capture.Kind != 0) {
    Capture.Count = kCaptureClosed;
    WavCaptureFreePending();
    return;
  }
  uint8_t header[kWaveHeaderBytes];
  WavWriteHeader(header, static_cast<uint32_t>(Capture.Count - kWaveHeaderBytes), Capture.Rate, 2);
  CaptureBuildLoop();
  FILE* f = std::fopen(CapturePath, "r+b");
  if (f) {
    uint32_t riff = WavGet32(header + 4);
    // SmplSize and InfoSize already include the 8-byte chunk heads, so they are added whole.
    if (Capture.Smpl) riff += Capture.SmplSize;  // each chunk's head and body
    if (Capture.InfoList) riff += Capture.InfoSize;
    WavPut32(header + 4, riff);
    // The r+b handle starts at offset 0, so this replaces the header in place. The chunks are
    // appended only if that worked.
    if (std::fwrite(header, 1, sizeof header, f) == sizeof header) {
      if (Capture.Smpl && std::fseek(f, 0, SEEK_END) == 0)
        std::fwrite(Capture.Smpl, 1, Capture.SmplSize, f);
      if (Capture.InfoList && std::fseek(f, 0, SEEK_END) == 0)
        std::fwrite(Capture.InfoList, 1, Capture.InfoSize, f);
    }
    std::fclose(f);
  }
  WavCaptureFreePending();
  Capture.Count = kCaptureClosed;
}

}  // namespace

CaptureSongInfoFn CaptureSongQuery = nullptr;
int64_t (*CaptureClock)() = CaptureTimeNow;
// Starts closed, so buffers are ignored until WavCaptureArm is called.
CaptureState Capture = {kCaptureClosed, nullptr, 44100, 0, 4, nullptr, 0, nullptr, 0, {}, 0};

// Opens nothing, so a run that produces no audio leaves an existing file alone. Call it with no
// capture file open: the count starts anew while File is not touched.
void WavCaptureArm(uint32_t outputRate) {
  Capture.Count = kCaptureArmed;
  Capture.Rate = outputRate;
}

void WavCaptureFreePending() {
  CaptureFree(&Capture.InfoList, &Capture.InfoSize);
  CaptureFree(&Capture.Smpl, &Capture.SmplSize);
}

// Each frame is 4 bytes, left then right. A failed write ends the capture, and a WAV is then
// closed with the sizes of the buffers that were written completely.
void WavCaptureWrite(const int16_t* frames, int32_t bytes) {
  if (bytes <= 0) {
    CaptureClose();
    return;
  }
  if (Capture.Count < 0) return;
  if (!Capture.File) {
    // An unknown kind never opens the file: an existing one is left as it is.
    if (!CaptureKindKnown(CaptureKind)) return;
    int opened = CaptureOpen();
    if (opened == 0) return;  // the next buffer tries again
    // The header could not be written; closing also ends the capture, so later buffers do not
    // reopen the file.
    if (opened < 0) {
      CaptureClose();
      return;
    }
  }
  int ok = 1;
  int64_t written = 0;
  if (Capture.Kind == 0) {
    ok = std::fwrite(frames, 1, static_cast<size_t>(bytes), Capture.File) == static_cast<size_t>(bytes);
    written = bytes;
  } else if (Capture.Kind == -1) {
    // written comes back as encoded bytes, not as the input size.
    ok = CaptureWriteAdpcm(frames, bytes / 4, &written);
  } else {
    return;
  }
  if (!ok) {
    CaptureClose();
    return;
  }
  Capture.Count += written;
  // Four times per second of audio: a killed capture lacks at most a quarter second.
  if (Capture.Kind == kCaptureWav && Capture.Count - Capture.SizesAt >= int64_t{Capture.Rate})
    CaptureWriteSizes();
}

// Gathers the texts of the LIST chunk from the song as it is when the file is opened. A text that
// does not apply stays empty.
void WavBuildCaptureInfo() {
  CaptureSongInfo song;
  CaptureQuery(&song);
  // The type indexes kFormatNames, so a value out of range falls back to the empty entry 0.
  int32_t type = (song.Type >= 0 && song.Type < kSongTypeCount) ? song.Type : 0;

  char created[26];
  WavFormatUtcTime(CaptureClock(), created);

  char title[kTitleMax + 1];
  size_t n = 0;
  // The title is bounded by its given size as well as by a zero byte, so it need not be
  // terminated.
  size_t limit = song.TitleSize < kTitleMax ? song.TitleSize : kTitleMax;
  // An MDX title ends with CR LF 0x1A before the PDX name: stop where the displays stop.
  if (song.Title)
    while (n < limit && song.Title[n] && song.Title[n] != '\r' && song.Title[n] != '\n' &&
           song.Title[n] != 0x1A)
      ++n;
  if (n) std::memcpy(title, song.Title, n);
  title[n] = 0;

  char format[160];
  std::snprintf(format, sizeof format, "%s", kFormatNames[type]);
  if (type == kSongMdx) {
    // The lowest of the three flags wins: 0x11 names flag 01, and with none of them set the plain
    // driver name is used.
    const char* driver = (song.Flags & 0x01)   ? kMdxDriverNames[0]
                         : (song.Flags & 0x10) ? kMdxDriverNames[1]
                         : (song.Flags & 0x20) ? kMdxDriverNames[2]
                                               : kMdxDriverNames[3];
    // Flag 0x02 goes before Pcm8Mode. Flags 0x12 give "MDX (SHARP X680x0 / MDX driver (flag 10)
    // PCM driver (flag 02) )"; the last part closes the bracket that the format name opens.
    const char* pcm = (song.Flags & 0x02) ? kMdxPcmNames[0]
                      : song.Pcm8Mode     ? kMdxPcmNames[1]
                                          : kMdxPcmNames[2];
    std::snprintf(format, sizeof format, "%s%s%s", kFormatNames[type], driver, pcm);
  }

  char length[64];
  // PassLength is in 100 ns units, so 1234000000 becomes 123.4 s.
  if (!WavFormatSeconds(static_cast<double>(song.PassLength) * 1e-7, length, sizeof length))
    length[0] = 0;

  char credit[128];
  credit[0] = 0;
  switch (type) {
    case kSongMdx: case kSongGym: case kSongCym: case kSongX1f: case kSongS98: case kSongMym:
      std::snprintf(credit, sizeof credit, "%s", CaptureEngineCredit(song));
      break;
    case kSongSpc:
      std::snprintf(credit, sizeof credit, "%s", kCreditSnes);
      break;
    case kSongNsf:
      // The credits add up: chip flags 0x0C name the FDS and the MMC5 module in one text, and no
      // flag leaves it empty.
      std::snprintf(credit, sizeof credit, "%s%s%s", (song.NsfChipFlags & 0x04) ? kCreditFds : "",
                    (song.NsfChipFlags & 0x08) ? kCreditMmc5 : "",
                    (song.NsfChipFlags & 0x10) ? kCreditN106 : "");
      break;
    case kSongMod: case kSongXm:
      std::snprintf(credit, sizeof credit, "%s", kCreditModule);
      break;
    default:
      break;
  }

  // The entry with the null text ends the list and must stay last.
  const WavInfoEntry entries[] = {
      {"ICRD", created},
      {"INAM", song.Path ? TxtFileNamePart(song.Path) : ""},
      {"ISBJ", title},
      {"ISFT", kSoftwareName},
      {"ISRF", format},
      {"IDIM", length},
      {"ICMT", credit},
      {"", nullptr},
  };
  CaptureFree(&Capture.InfoList, &Capture.InfoSize);
  Capture.InfoList = WavBuildInfoList(entries, &Capture.InfoSize);
  if (!Capture.InfoList) Capture.InfoSize = 0;
}

// Turns the two times into byte offsets, lets WavAlignLoop move them, and stores them as frame
// numbers. The file may be null; otherwise it must stand at the first audio byte. When memory runs
// out no chunk is left pending.
void WavBuildSmpl(FILE* file, uint64_t loopStartTime, uint64_t loopEndTime) {
  CaptureFree(&Capture.Smpl, &Capture.SmplSize);
  CaptureLoop loop = {file, CaptureTimeToBytes(loopStartTime, Capture.Rate),
                      CaptureTimeToBytes(loopEndTime, Capture.Rate)};
  WavAlignLoop(&loop);
  Capture.Smpl = static_cast<uint8_t*>(std::malloc(kSmplChunkBytes));
  if (!Capture.Smpl) return;
  WavFillSmpl(Capture.Smpl, static_cast<uint32_t>(loop.Start / 4), static_cast<uint32_t>(loop.End / 4));
  Capture.SmplSize = kSmplChunkBytes;
}

// Moves the loop points so that the sound at the jump from end to start fits. It first looks for a
// later end that matches the start; failing that, it keeps the end found and looks for a start
// that matches it. If a buffer or a seek fails, the points stay as they were.
void WavAlignLoop(CaptureLoop* loop) {
  if (!loop->File) return;
  // 5 ms of search range plus 1024 frames beyond it: 220 + 1024 = 1244 frames at 44100 Hz.
  int32_t w = static_cast<int32_t>(Capture.Rate / 1000.0 * 5 + 1024);
  size_t bytes = static_cast<size_t>(w) * 4;
  // Zero-filled, so frames past the end of the file count as silence.
  int16_t* a = static_cast<int16_t*>(std::calloc(bytes, 1));
  int16_t* b = static_cast<int16_t*>(std::calloc(bytes, 1));
  if (a && b) {
    FILE* f = loop->File;
    long p = std::ftell(f);
    // The start buffer begins up to 32 frames before the loop start (never inside the header), so
    // that a start moved by the second search may also move back; every index is taken relative
    // to the buffer's own first frame.
    int64_t lead = loop->Start < kCaptureLeadBytes ? loop->Start : kCaptureLeadBytes;
    // Rounded down to whole frames, so that left and right keep their places in the buffer.
    lead &= ~int64_t{3};
    int32_t refFrame = static_cast<int32_t>(lead / 4);
    if (p >= 0 && CaptureSeek(f, p + loop->Start - lead, SEEK_SET)) {
      size_t got = std::fread(a, 1, bytes, f);
      (void)got;  // a short read leaves zeros
      if (CaptureSeek(f, p + loop->End, SEEK_SET)) {
        got = std::fread(b, 1, bytes, f);
        WavMatchFn match = ZerocrossLogic == 1 ? WavMatchCrossing : WavMatchLevel;
        int32_t n = w - 1024;
        int32_t r = refFrame;
        // The search gets the levels of both channels at the loop start and their step to the next
        // frame, which tells the direction of the wave.
        int32_t k = match(kCaptureMatchThreshold, a[2 * r], a[2 * r + 1], n, b,
                          a[2 * (r + 1)] - a[2 * r], a[2 * (r + 1) + 1] - a[2 * r + 1]);
        if (k >= 0) {
          loop->End += 4 * static_cast<int64_t>(k);
        } else {
          // A negative result is a position too: k = -7 means frame 7 of the end buffer, and the
          // end moves 28 bytes.
          int32_t l = -k;
          int32_t m = match(kCaptureMatchThreshold, b[2 * l], b[2 * l + 1], n, a,
                            b[2 * (l + 1)] - b[2 * l], b[2 * (l + 1) + 1] - b[2 * l + 1]);
          if (m < 0) m = -m;
          // m counts from the buffer's first frame, which lies lead bytes before the old start.
          // With a lead of 128 bytes, m = 40 moves the start 32 bytes later and m = 10 moves it 88
          // bytes earlier.
          loop->Start += 4 * static_cast<int64_t>(m) - lead;
          loop->End += 4 * static_cast<int64_t>(l);
        }
      }
    }
  }
  std::free(a);
  std::free(b);
}
