// PDX banks (see pdx.h): table parse, bank search, sample maps, and the load that converts the
// samples a song plays. Relies on the sample conversion (pdx_conv.h), the render engine's
// DirectSound ports for the sample slots, and PdxPorts for the window and the PCM queue.
#include "fm/pdx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "engine/host.h"
#include "engine/play.h"
#include "engine/songload.h"
#include "engine/txt.h"
#include "fm/cym.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "output/outside_opm.h"
#include "fm/pdx_conv.h"
#include "output/snd_ports.h"

// Finds the PDX bank a song names, reads it and converts the samples that song plays into wave
// images. The MDX and CYM hooks at the end lead into PdxLoad, which searches with PdxFind, splits
// the file with PdxParse, runs the song's pre-scan so that PdxSampleTypeCb notes a type per
// sample, and hands those samples to ConvertEntry. The result rests in PdxLoaded, which owns the
// raw file, the sample table and the image buffer until PdxRelease frees them. A bank can outlive
// its song: PdxLoad keeps it when the next song names the same file and PdxKeepBank agrees. The
// pre-scan has to come before trimming and conversion, because both read the map it fills.
#define KORVEL_PDX_RUN(kind, ch)                                                                  \
  {15625, kind, ch}, {16000, kind, ch}, {22050, kind, ch}, {24000, kind, ch}, {32000, kind, ch}, \
      {44100, kind, ch}, {48000, kind, ch}, {0, kind, ch}
// The row position is the type number, so a row added or removed shifts the types after it. The
// eighth row of a run has rate 0: type 9 is 15625 Hz mono 16-bit, type 15 is 48000 Hz, type 16 has
// no rate.
const PdxTypeInfo kPdxTypeTable[kPdxTypes] = {
    {0, kPdxKindNone, 1},
    {15625, kPdxKindAdpcm, 1}, {15625, kPdxKindAdpcm, 1}, {15625, kPdxKindAdpcm, 1},
    {15625, kPdxKindAdpcm, 1}, {15625, kPdxKindAdpcm, 1},  // 1-5
    {15625, kPdxKindAdpcm3, 1}, {15625, kPdxKindAdpcm2, 1},  // 6, 7
    {15625, kPdxKindPcm16, 1},                               // 8
    KORVEL_PDX_RUN(kPdxKindPcm16, 1),                        // 9-16
    KORVEL_PDX_RUN(kPdxKindPcm8, 1),                         // 17-24
    KORVEL_PDX_RUN(kPdxKindPcm16, 2),                        // 25-32
    KORVEL_PDX_RUN(kPdxKindPcm8, 2),                         // 33-40
    {0, kPdxKindAdpcm, 1}, {0, kPdxKindPcm16, 1},            // 41, 42
    KORVEL_PDX_RUN(kPdxKindPlain, 1),                        // 43-50
    KORVEL_PDX_RUN(kPdxKindPlain, 2),                        // 51-58
};
#undef KORVEL_PDX_RUN

PdxLoadedBank PdxLoaded;
// Points into PdxLoad's static maps, so nobody frees it. While it is null, PdxSampleTypeCb drops
// what a pre-scan reports.
PdxSampleMap* PdxMap;
int32_t PdxLargestIndex;
PdxPortTable PdxPorts;

namespace {

constexpr int32_t kAdpcmTypeMax = 5;  // types 1-5: the ADPCM rate index + 1
constexpr int32_t kPcm8Divide = 8;    // types above 8 are the PCM8 types
constexpr uint32_t kSilentFrames = 2048;
constexpr uint32_t kSilentRate = 11025;
constexpr int32_t kAdpcmPad = 28;     // bytes of 0x80 (silence) after an ADPCM sample

// The bytes are widened to unsigned before the shift, since a first byte of 0x80 or more would
// overflow a signed int.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int64_t FileSize(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  int64_t n = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
  std::fclose(f);
  return n;
}

// Reads a file whole; 0 when it cannot be opened or read, or the block cannot be had (*noMemory).
int ReadWhole(const char* path, uint8_t** image, uint32_t* length, bool* noMemory) {
  *noMemory = false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  long n = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
  if (n <= 0 || n > 0x7FFFFFFF || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return 0;
  }
  auto* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  if (!p) {
    std::fclose(f);
    *noMemory = true;
    return 0;
  }
  // A short read still counts: the length handed back is the number of bytes that arrived, so
  // later bounds checks match what is in the block.
  const size_t got = std::fread(p, 1, static_cast<size_t>(n), f);
  std::fclose(f);
  if (got == 0) {
    std::free(p);
    return 0;
  }
  *image = p;
  *length = static_cast<uint32_t>(got);
  return 1;
}

// Rates are left out on purpose of the comparison's result: types 8 and 9 are the same kind (mono
// 16-bit), while 9 and 17 differ in kind and 9 and 25 in channels.
bool SameKind(int32_t a, int32_t b) {
  const PdxTypeInfo x = PdxTypeOf(a), y = PdxTypeOf(b);
  return x.Kind == y.Kind && x.Channels == y.Channels;
}

// The queue (0) and the internal mixer (2) play converted images; the PCM8 route reads the raw
// bank in PdxLoaded.Image, so nothing is converted for it.
bool UsesImages() { return PCMtype == 0 || PCMtype == 2; }

bool SoundReady;  // DirectSound took the last open for the sample slots
int32_t SongsLoaded;

void NoMemory() { std::printf("ERROR: memory allocation [PDX file] \n"); }

void Activate() {
  if (PdxPorts.Activate) PdxPorts.Activate();
}

uint32_t BufferFlags() {
  uint32_t f = kPdxBufferFlags;
  if (PdxConvWord & kPdxOptStatic) f |= 0x2;
  if (PdxConvWord & kPdxOptSoftware) f |= 0x8;
  if (PdxConvWord & kPdxOptHardware) f |= 0x4;
  return f;
}

void* Window() { return PdxPorts.MainWindow ? PdxPorts.MainWindow() : nullptr; }

// DirectSound for the sample slots (opening an open device does nothing); on the first song a
// silent image is played once in slot 0 and the output gets time to start.
void SetupSound(bool first) {
  if (SndBackend.Open) {
    SoundReady = SndBackend.Open(Window(), BufferFlags()) != 0;
    if (SoundReady && first && SndBackend.CreateBuffer) {
      // Static storage starts as zeros, so only the header has to be written. 2048 frames of two
      // bytes at 11025 Hz last about 186 ms.
      static uint8_t silent[kWaveHeaderBytes + kSilentFrames * 2];
      WavWriteHeader(silent, kSilentFrames * 2, kSilentRate, 1);
      if (SndBackend.CreateBuffer(0, silent, BufferFlags()) && SndBackend.Voice)
        SndBackend.Voice(0, 0, kDsndOpPlayOnce, static_cast<int32_t>(kSilentRate), 0, 0);
    }
  }
  if (first) {
    if (PdxPorts.SleepMs) PdxPorts.SleepMs(static_cast<uint32_t>(BufferMs + RenderMs));
    Activate();
  }
}

// The converted images of the new bank: the entry table and one buffer that grows on demand.
struct ImageBuild {
  PcmSampleImage* Samples;
  // Holds position + 1 in Buffer rather than a pointer, because Buffer may move whenever Reserve
  // grows it.
  uint64_t* Offsets;
  int32_t Count;
  uint8_t* Buffer;
  uint64_t Size, Used;
};

// Makes room for need more bytes behind Used and adds 1 % to spare regrowing: a total of 1,000,000
// asks for 1,010,000. Sizes above 0x7FFFFFFF are refused as if memory had run out.
bool Reserve(ImageBuild* b, uint64_t need) {
  if (b->Used + need <= b->Size) return true;
  const uint64_t size = (b->Used + need) + (b->Used + need) / 100;
  if (size > 0x7FFFFFFF) return false;
  // A failed realloc leaves the old block valid, so Buffer is replaced only on success and
  // FreeBuild can still release it.
  auto* p = static_cast<uint8_t*>(std::realloc(b->Buffer, static_cast<size_t>(size)));
  if (!p) return false;
  b->Buffer = p;
  b->Size = size;
  return true;
}

// For the failure paths only: after a successful load Samples and Buffer belong to PdxLoaded.
// Members that were never allocated are null, which free accepts.
void FreeBuild(ImageBuild* b) {
  std::free(b->Samples);
  std::free(b->Offsets);
  std::free(b->Buffer);
  *b = ImageBuild{};
}

// Converts the sample of entry i by its requested type into the next free place. false: no memory.
bool ConvertEntry(ImageBuild* b, const PdxBank& bank, const PdxSampleMap& map, int32_t i, int32_t type) {
  const uint8_t* data;
  uint32_t len;
  // An entry without data is no failure: it keeps offset 0 and ends up as a sample without image.
  if (!PdxSampleData(bank, i, &data, &len)) return true;
  PdxConvertParams p = PdxConvertParamsFor(type, map.Class[i]);
  const uint64_t cap = PdxImageCapacity(type, len, p);
  if (cap == 0) return true;  // nothing to convert (no rate, or a stereo sample of the plain kind)
  if (!Reserve(b, cap + kWaveHeaderBytes)) return false;
  // Taken after Reserve, since growing may have moved the buffer.
  uint8_t* img = b->Buffer + b->Used;
  uint32_t bytes;
  // The padding needs a private copy, because in the bank another sample's bytes may follow
  // directly. A sample of 100 bytes is converted as 128.
  if (PdxTypeOf(type).Kind <= kPdxKindAdpcm3) {
    auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len) + kAdpcmPad));
    if (!copy) return false;
    std::memcpy(copy, data, len);
    std::memset(copy + len, 0x80, kAdpcmPad);
    bytes = PdxConvertSample(type, copy, len + kAdpcmPad, img, static_cast<uint32_t>(cap), p);
    std::free(copy);
  } else {
    bytes = PdxConvertSample(type, data, len, img, static_cast<uint32_t>(cap), p);
  }
  b->Offsets[i] = b->Used + 1;  // 0 marks "no image"
  b->Samples[i].Size = bytes + kWaveHeaderBytes;
  // Rounds up to a multiple of four so that the next image starts aligned: 1045 bytes take up
  // 1048. The sample's Size keeps the exact 1045.
  b->Used += (bytes + kWaveHeaderBytes + 3) & ~uint64_t{3};
  return true;
}

// PdxLoad runs the pre-scan on each way out, with a null callback when there is no bank to map,
// and a second time when the previous bank turns out not to serve.
void RunPrescan(PdxPrescanFn prescan, PdxSampleTypeFnT cb) {
  if (prescan) prescan(cb);
}

}  // namespace

int64_t (*PdxFileSizeFn)(const char* path) = FileSize;
// A replacement must return a block from malloc, since PdxRelease passes PdxLoaded.Image to
// std::free.
int (*PdxReadFileFn)(const char* path, uint8_t** image, uint32_t* length, bool* noMemory) = ReadWhole;

// An index outside the file gives {0, 0}, which callers treat as an empty entry. The offset's top
// byte is masked off: the bytes 00 00 03 00 00 00 10 00 read as offset 768, length 4096.
PdxEntry PdxEntryAt(const uint8_t* image, uint32_t length, int32_t index) {
  const uint64_t at = static_cast<uint64_t>(index) * kPdxEntryBytes;
  if (index < 0 || !image || at + kPdxEntryBytes > length) return PdxEntry{0, 0};
  return PdxEntry{Be32(image + at) & 0xFFFFFF, Be32(image + at + 4)};
}

PdxBank PdxParse(const uint8_t* image, uint32_t length) {
  PdxBank b{image, length, 0, 0, 0, length};
  // The table ends at the lowest non-zero offset; an entry that the file does not hold whole
  // ends it too.
  uint32_t end = length;
  int32_t n = 0;
  while (n < kPdxMaxEntries) {
    const uint64_t at = static_cast<uint64_t>(n) * kPdxEntryBytes;
    if (at + kPdxEntryBytes > end) break;
    const PdxEntry e = PdxEntryAt(image, length, n);
    // Sample data starts here at the latest, so the table cannot reach beyond it. With 8-byte
    // entries, a lowest offset of 768 leaves room for 96 of them.
    if (e.Offset != 0 && e.Offset < end) end = e.Offset;
    // The entry just read may itself have pulled the end below its own last byte; it is then not
    // counted.
    if (at + kPdxEntryBytes > end) break;
    n++;
    if (e.Offset != 0 && e.Length != 0) b.Used++;
  }
  b.Entries = n;
  b.TableEnd = end;
  // Rounds up, so 97 entries make two banks.
  b.Banks = (n + kPdxBankNotes - 1) / kPdxBankNotes;
  return b;
}

// Drops trailing entries that are empty and that the song does not ask for. A table whose entries
// fill it exactly up to TableEnd is left alone. The bank count is worked out anew, so it can fall
// below the count taken before trimming.
void PdxTrimUnused(PdxBank* bank, const PdxSampleMap* map) {
  if (static_cast<uint64_t>(bank->Entries) * kPdxEntryBytes == bank->TableEnd) return;
  while (bank->Entries > 0) {
    const int32_t i = bank->Entries - 1;
    const PdxEntry e = PdxEntryAt(bank->Image, bank->Length, i);
    if ((e.Offset != 0 && e.Length != 0) || (map && map->Type[i] != 0)) break;
    bank->Entries--;
  }
  bank->Banks = (bank->Entries + kPdxBankNotes - 1) / kPdxBankNotes;
}

// The pointer handed out lies inside the bank's image and lives as long as it. A sample running
// past the end is cut, not refused: in a file of 1000 bytes, offset 900 with length 300 gives 100
// bytes. On 0 the outputs stay untouched.
int PdxSampleData(const PdxBank& bank, int32_t index, const uint8_t** data, uint32_t* length) {
  if (index < 0 || index >= bank.Entries) return 0;
  const PdxEntry e = PdxEntryAt(bank.Image, bank.Length, index);
  if (e.Offset == 0 || e.Length == 0 || e.Offset >= bank.Length) return 0;
  const uint32_t room = bank.Length - e.Offset;
  *data = bank.Image + e.Offset;
  *length = e.Length < room ? e.Length : room;
  return 1;
}

// ---- finding the bank ----

int PdxFind(const char* pdxName, const char* songPath, uint32_t songLength, int64_t appendedStart,
            const char* hostPath, PdxFindResult* out) {
  *out = PdxFindResult{};
  if (!pdxName || !*pdxName) return 0;
  char path[kPdxPathSize];
  // A bank appended to the song: the name (alone or in the song's or the host's folder) is the song.
  if (appendedStart >= 0 && songPath) {
    bool self = !TxtDiffersNoCase(pdxName, songPath);
    if (!self && TxtJoinDir(path, sizeof path, pdxName, songPath)) self = !TxtDiffersNoCase(path, songPath);
    if (!self && hostPath && TxtJoinDir(path, sizeof path, pdxName, hostPath))
      self = !TxtDiffersNoCase(path, songPath);
    if (self) {
      const int64_t d = static_cast<int64_t>(songLength) - appendedStart;
      if (d <= 0 || d > 0x7FFFFFFF - kPdxAppendedTable) return 0;
      std::snprintf(out->Path, sizeof out->Path, "%s", songPath);
      // This is the size of the image PdxLoad will build, table included, not that of the song
      // file. A song of 10000 bytes with its bank at 9000 gives 1000 + 768 = 1768, the same figure
      // PdxLoaded.Length gets, so the keep check can compare the two.
      out->Size = static_cast<uint32_t>(d + kPdxAppendedTable);
      out->Appended = 1;
      return 1;
    }
  }
  // ".PDX" unless a '.' stands among the last four characters.
  char file[kPdxPathSize];
  const size_t nl = std::strlen(pdxName);
  const char* dot = std::strrchr(pdxName, '.');
  // The count includes the dot: "DRUM.PDX" gives 4 and stays as it is, "MY.DRUMS" gives 6 and
  // becomes "MY.DRUMS.PDX".
  if (dot && nl - static_cast<size_t>(dot - pdxName) <= 4) {
    if (nl + 1 > sizeof file) return 0;
    std::memcpy(file, pdxName, nl + 1);
  } else if (!TxtAddExt(file, sizeof file, pdxName, ".PDX")) {
    return 0;
  }
  // /U folder, current directory, the song's folder, the host program's folder.
  auto tryPath = [&](const char* p) {
    const int64_t size = PdxFileSizeFn(p);
    if (size < 0) return false;
    // The result is filled only when a file answers, so a search that misses everywhere leaves it
    // cleared.
    std::snprintf(out->Path, sizeof out->Path, "%s", p);
    out->Size = size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    return true;
  };
  if (DataFolder[0]) {
    char dir[kPdxPathSize];
    const size_t fl = std::strlen(file);
    if (TxtDirWithSep(dir, sizeof dir, DataFolder)) {
      const size_t dl = std::strlen(dir);
      // A joined name that does not fit skips this folder, and the search goes on with the next.
      if (dl + fl + 1 <= sizeof path) {
        std::memcpy(path, dir, dl);
        std::memcpy(path + dl, file, fl + 1);
        if (tryPath(path)) return 1;
      }
    }
  }
  if (tryPath(file)) return 1;
  if (songPath && TxtJoinDir(path, sizeof path, file, songPath) && tryPath(path)) return 1;
  if (hostPath && TxtJoinDir(path, sizeof path, file, hostPath) && tryPath(path)) return 1;
  return 0;
}

// ---- the maps ----

void PdxMapClear(PdxSampleMap* map) {
  std::memset(map->Type, 0, sizeof map->Type);
  std::memset(map->Class, kPdxClassInit, sizeof map->Class);
}

// Merges one use of a sample into the map; a sample played in several forms gets a single image,
// so one type has to win. Indexes outside the map and types outside 1 to the table's last are
// ignored.
void PdxSampleTypeCb(int32_t i, int32_t type, int32_t) {
  if (!PdxMap || i < 0 || i >= kPdxMapEntries || type <= 0 || type >= kPdxTypes) return;
  if (i > PdxLargestIndex) PdxLargestIndex = i;
  uint8_t& c = PdxMap->Class[i];
  // The class follows the latest type other than 8 until it holds one above 8, and then stays.
  if (c <= kPcm8Divide && type != kPcm8Divide) c = static_cast<uint8_t>(type);
  uint8_t& e = PdxMap->Type[i];
  if (e & 0x80) {
    e = static_cast<uint8_t>(type);
  } else if (e > kAdpcmTypeMax) {
    // Within one kind the larger type wins, and a different kind replaces the old one. From 12, a
    // report of 10 changes nothing, 14 gives 14 and 17 gives 17. Entries up to 5 simply take the
    // larger number.
    if (!(SameKind(e, type) && type <= e)) e = static_cast<uint8_t>(type);
  } else if (type > e) {
    e = static_cast<uint8_t>(type);
  }
}

// Answers whether images made for the old map also serve the new one. Types may differ within a
// kind, so 3 against 5 passes, while a sample used on one side only fails, because type 0 has a
// kind of its own.
int PdxKeepBank(const PdxSampleMap& old, const PdxSampleMap& now, int32_t pcmType, int32_t mulCnv) {
  for (int i = 0; i < kPdxMapEntries; i++) {
    const int32_t a = old.Type[i], b = now.Type[i];
    // Types 8 and 9 share a kind but lie on different sides of the divide; with these settings
    // that alone refuses the bank.
    if (pcmType == 0 && mulCnv == 0 && (a <= kPcm8Divide) != (b <= kPcm8Divide)) return 0;
    if (!SameKind(a, b)) return 0;
  }
  return 1;
}

// ---- load ----

void PdxRelease() {
  // The order matters: the queue reads the sample table from its own thread, and its release waits
  // for a running dispatch, so it goes first. The sample buffers follow, and the memory comes
  // last. Clearing PdxLoaded at the end makes a second call harmless.
  if (PdxPorts.QueueSlotsFree) PdxPorts.QueueSlotsFree();
  if (PdxLoaded.Samples && PdxPorts.ReleaseSampleBuffers) PdxPorts.ReleaseSampleBuffers();
  std::free(PdxLoaded.Samples);
  std::free(PdxLoaded.Buffer);
  std::free(PdxLoaded.Image);
  PdxLoaded = PdxLoadedBank{};
}

uint32_t PdxBufferFlags() { return BufferFlags(); }

// Bank 1, note 5 is entry 101. Only presence is tested; the data pointer is thrown away.
int PdxBankHasSample(int32_t bank, int32_t note) {
  if (!PdxLoaded.Image || bank < 0 || note < 0 || note >= kPdxBankNotes) return 0;
  const uint8_t* d;
  uint32_t n;
  return PdxSampleData(PdxLoaded.Bank, bank * kPdxBankNotes + note, &d, &n);
}

void PdxLoad(const char* pdxName, const char* songPath, const uint8_t* song, uint32_t songLength,
             int64_t appendedStart, const char* hostPath, PdxPrescanFn prescan) {
  static PdxSampleMap maps[2];  // the bank's maps and the scratch of the keep check
  const bool first = SongsLoaded++ == 0;
  PdxMap = nullptr;
  PdxLargestIndex = 0;
  PdxFindResult found;
  const bool named = pdxName && *pdxName;
  const bool haveFile =
      named && PdxFind(pdxName, songPath, songLength, appendedStart, hostPath, &found);
  // The file PdxLoaded came from. It is emptied whenever a load gives the bank up, so a later song
  // cannot match a bank that is gone.
  static char loadedPath[kPdxPathSize];
  // 1. The bank of the previous song serves when it is the same file and the new song asks for
  // each sample in the same form.
  if (PdxLoaded.Image && UsesImages() && haveFile && found.Size == PdxLoaded.Length &&
      !TxtDiffersNoCase(found.Path, loadedPath)) {
    // The scratch starts from the old map, not from an empty one. Samples the new song does not
    // play therefore compare equal, and only new or different demands can refuse the bank.
    std::memcpy(&maps[1], &maps[0], sizeof maps[0]);
    PdxMap = &maps[1];
    RunPrescan(prescan, PdxSampleTypeCb);
    if (PdxKeepBank(maps[0], maps[1], PCMtype, PdxMulCnv)) {
      // The merged map becomes the bank's own, so the next song is compared with what both songs
      // asked for.
      std::memcpy(&maps[0], &maps[1], sizeof maps[0]);
      PdxMap = &maps[0];
      return;
    }
    PdxMap = nullptr;
  }
  // 2.
  PdxRelease();
  loadedPath[0] = 0;
  PdxMapClear(&maps[0]);
  // 3.
  if (!named) {
    RunPrescan(prescan, nullptr);
    if (first) Activate();
    return;
  }
  // 4.
  if (PCMtype == 0 || PCMtype == 2 || PCMtype == 3) SetupSound(first);
  // 5.
  uint8_t* image = nullptr;
  uint32_t length = 0;
  if (!haveFile) {
    RunPrescan(prescan, nullptr);
    return;
  }
  if (found.Appended) {
    const uint32_t d = found.Size - kPdxAppendedTable;
    // Zero-filled, so the entries after the first read as empty. PdxParse then finds a table of
    // 768 bytes, which is 96 entries or one whole bank.
    image = static_cast<uint8_t*>(std::calloc(found.Size, 1));
    if (!image) {
      NoMemory();
      RunPrescan(prescan, nullptr);
      return;
    }
    // Entry 0 (big-endian): {768, d}.
    image[2] = kPdxAppendedTable >> 8;
    image[3] = kPdxAppendedTable & 0xFF;
    image[4] = static_cast<uint8_t>(d >> 24);
    image[5] = static_cast<uint8_t>(d >> 16);
    image[6] = static_cast<uint8_t>(d >> 8);
    image[7] = static_cast<uint8_t>(d);
    // Relies on song holding songLength bytes; PdxFind has already made sure that the bank starts
    // before that end.
    std::memcpy(image + kPdxAppendedTable, song + appendedStart, d);
    length = found.Size;
  } else {
    bool noMemory = false;
    if (!PdxReadFileFn(found.Path, &image, &length, &noMemory)) {
      if (noMemory) NoMemory();
      RunPrescan(prescan, nullptr);
      return;
    }
  }
  // From here PdxLoaded owns the file image, so the failures below go through PdxRelease.
  PdxLoaded.Image = image;
  PdxLoaded.Length = length;
  PdxLoaded.Appended = found.Appended;
  std::snprintf(loadedPath, sizeof loadedPath, "%s", found.Path);
  // 6.
  PdxBank bank = PdxParse(image, length);
  // 7.
  ImageBuild build{};
  const bool images = UsesImages() && bank.Entries > 0;
  if (images) {
    build.Count = bank.Banks * kPdxBankNotes;
    // An ADPCM byte holds two samples that grow to 16 bits, hence 4 bytes, or 8 in stereo. With
    // the base rate equal to the ADPCM rate, a bank of 100000 bytes starts at 400000, plus 1 % and
    // the headers. It is a first guess: Reserve enlarges the buffer if samples need more.
    const uint64_t perByte = (PdxConvWord & kPdxOptStereo) ? 8 : 4;
    uint64_t size = static_cast<uint64_t>(length) * static_cast<uint64_t>(PcmBaseRate > 0 ? PcmBaseRate : 0) /
                    kPdxAdpcmRate * perByte;
    size += size / 100 + static_cast<uint64_t>(build.Count) * kWaveHeaderBytes;
    build.Samples = static_cast<PcmSampleImage*>(std::calloc(static_cast<size_t>(build.Count), sizeof(PcmSampleImage)));
    build.Offsets = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(build.Count), sizeof(uint64_t)));
    if (size <= 0x7FFFFFFF) build.Buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    // An estimate above the limit leaves Buffer null and is handled just like a failed allocation.
    build.Size = build.Buffer ? size : 0;
    if (!build.Samples || !build.Offsets || !build.Buffer) {
      NoMemory();
      FreeBuild(&build);
      PdxRelease();
      loadedPath[0] = 0;
      RunPrescan(prescan, nullptr);
      return;
    }
  }
  // 8.
  PdxMap = &maps[0];
  RunPrescan(prescan, PdxSampleTypeCb);
  // 9.
  PdxTrimUnused(&bank, &maps[0]);
  PdxLoaded.Bank = bank;
  if (!images) return;
  // 10. Every note of an appended bank plays its one sample: it is converted by the first type
  // the song asks of bank 0.
  PcmLevelRise = PcmConvFlag;
  if (found.Appended && maps[0].Type[0] == 0) {
    for (int n = 1; n < kPdxBankNotes; n++) {
      if (maps[0].Type[n]) {
        maps[0].Type[0] = maps[0].Type[n];
        maps[0].Class[0] = maps[0].Class[n];
        break;
      }
    }
  }
  // Trimming may have shortened the bank after the table was sized. Samples beyond the last entry
  // stay without image.
  const int32_t convert = bank.Entries < build.Count ? bank.Entries : build.Count;
  for (int32_t i = 0; i < convert; i++) {
    const int32_t type = maps[0].Type[i];
    if (!type) continue;
    // Running out of memory gives up the whole bank, not just this sample, so no half-converted
    // bank is ever played.
    if (!ConvertEntry(&build, bank, maps[0], i, type)) {
      NoMemory();
      FreeBuild(&build);
      PdxRelease();
      loadedPath[0] = 0;
      return;
    }
  }
  // Pointers are formed only now that the buffer no longer moves. A stored 1 means the image at
  // the very start of Buffer.
  for (int32_t i = 0; i < build.Count; i++) {
    if (build.Offsets[i]) build.Samples[i].Image = build.Buffer + (build.Offsets[i] - 1);
    else build.Samples[i].Size = 0;
  }
  // 11.
  if (found.Appended) {
    // The copies share one image. That is sound because the images are freed as one block through
    // Buffer, never one by one.
    for (int n = 1; n < kPdxBankNotes && n < build.Count; n++) build.Samples[n] = build.Samples[0];
  }
  // 12.
  if (PCMtype == 0) {
    if (!(PdxConvWord & kPdxOptNoSlots) && SndBackend.CreateBuffer && SoundReady) {
      // Slot i holds sample i, the number PcmqTrigger passes to Voice when it plays from
      // per-sample buffers.
      for (int32_t i = 0; i < build.Count; i++)
        if (build.Samples[i].Image) SndBackend.CreateBuffer(i, build.Samples[i].Image, BufferFlags());
    }
    if (PdxPorts.QueueSlotsAlloc) PdxPorts.QueueSlotsAlloc(build.Samples, build.Count);
  }
  // 13.
  std::free(build.Offsets);
  // Ownership of the table and the buffer passes to PdxLoaded. The queue may already hold the same
  // table pointer, which is why PdxRelease frees the queue before the table.
  PdxLoaded.Samples = build.Samples;
  PdxLoaded.SampleCount = build.Count;
  PdxLoaded.Buffer = build.Buffer;
  PdxLoaded.BufferSize = build.Size;
}

// Meant to be polled: 1 means wait on, 0 means playback has ended and the next call starts a new
// wait. The first call sets the deadline; with BufferMs 500 and RenderMs 100 it lies 700 ms ahead.
// A non-zero stop cuts the wait short, and freeFlag also releases the bank.
int PdxWaitPlayEnd(int32_t stop, int32_t freeFlag) {
  static uint32_t deadline;
  static bool armed;
  const uint32_t now = Sys.TickCountMs ? Sys.TickCountMs() : 0;
  if (!armed) {
    deadline = now + static_cast<uint32_t>(BufferMs + 2 * RenderMs);
    armed = true;
  }
  // The signed difference survives the wrap of the tick count: now 0x10 against a deadline of
  // 0xFFFFFFF0 gives 32, so the time has passed.
  const bool passed = static_cast<int32_t>(now - deadline) >= 0;
  if (PCMtype == 1 && DLLInttype == 0) {
    if (stop) {
      if (X68Sound.Pcm8Out) X68Sound.Pcm8Out(0, PdxLoaded.Image, 0, 0);
      if (freeFlag) PdxRelease();
      armed = false;
      return 0;
    }
    // Both conditions must hold on this route: the library has nothing left to play and the
    // deadline is over.
    if (X68Sound.Pcm8GetRest && X68Sound.Pcm8GetRest(0) != 0) return 1;
    if (!passed) return 1;
    if (freeFlag) PdxRelease();
    armed = false;
    return 0;
  }
  if (PCMtype == 0 || PCMtype == 2 || (PCMtype == 1 && DLLInttype == 1)) {
    if (!passed && !stop) return 1;
    if (SndBackend.Voice) SndBackend.Voice(0, 0, kDsndOpRelease, static_cast<int32_t>(kSilentRate), 0, 0);
    if (freeFlag) {
      PdxRelease();
      // Keeps a later load from filling sample slots until SetupSound has opened the output again.
      SoundReady = false;
    }
    armed = false;
    return 0;
  }
  return 1;
}

// A reload is spared when song and mode agree, or when a song value of 0 meets mode 1 with bit 0
// of PCMExmode set. With nothing loaded the answer is 1 whatever the settings.
int PdxPcm8ReloadWanted(bool loaded, int32_t song, int32_t mode) {
  if (!loaded) return 1;
  if (song == mode || (mode == 1 && song == 0 && (PCMExmode & 1)) || Y19) return 0;
  return 1;
}

// ---- the song types' seams ----

namespace {

int64_t MdxAppendedStart() {
  const MdxSong& s = MdxSongInfo;
  // A negative start makes PdxFind skip its test for a bank inside the song.
  if (s.VoiceTable < 0) return -1;
  return static_cast<int64_t>(s.VoiceTable) + (s.VoiceCount * kMdxVoiceSize) % 256 + 4;
}

void MdxScan(PdxSampleTypeFnT cb) { MdxPrescan(cb); }
void CymScan(PdxSampleTypeFnT cb) { CymPrescan(cb); }

int MdxBank(const char* name) {
  PdxLoad(name, SongPath, SongFileImage, SongFileLength, MdxAppendedStart(), HostPath, MdxScan);
  // Without a reload check installed the answer is 1, whether or not a bank was found.
  return PdxPorts.Pcm8ReloadCheck ? PdxPorts.Pcm8ReloadCheck() : 1;
}

void CymBank(const char* name) {
  // The song is still scanned, but PdxLoaded stays as it is, so an earlier bank is neither
  // replaced nor released.
  if (NoPdxLoad) {
    CymPrescan(nullptr);
    return;
  }
  PdxLoad(name, SongPath, SongFileImage, SongFileLength, -1, HostPath, CymScan);
}

}  // namespace

// Hooks the loader into the MDX and CYM players and hands PdxRelease to the play engine as its way
// to free the PCM buffers. The PdxPorts entries are not set here, so the code above tests them for
// null before calling.
void PdxInstall() {
  MdxPdxLoadFn = MdxBank;
  CymPdxLoadFn = CymBank;
  MdxPcm.BankHasSample = PdxBankHasSample;
  PlayFreePcmBuffersFn = PdxRelease;
}
