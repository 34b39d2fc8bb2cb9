// PDX sample banks: the file's entry table, the search for the bank of a song, the sample maps the
// pre-scans fill, and the load that converts the samples the song plays (pdx_conv.h) and hands
// them to the PCM route. The bank file and the names in a song are outside input: every entry is
// checked against the image. Platform calls go through PdxPorts and the render engine's ports.
//
// PDX file (big-endian), from offset 0:
//   entry k: u32 offset (low 24 bits used) of the sample data from the file start, u32 length
//   an entry with offset 0 or length 0 holds no sample; the table ends where the lowest
//   non-zero offset begins (and at the file's end); 96 entries are a bank, entry = bank*96 + note
#pragma once
#include <cstdint>

#include "fm/pcm_voice.h"
#include "output/riff.h"

constexpr int kPdxEntryBytes = 8;
constexpr int kPdxMaxBanks = 256;
constexpr int kPdxMaxEntries = kPdxMaxBanks * kPdxBankNotes;  // 24576
constexpr int kPdxPathSize = 1024;
constexpr int32_t kPdxTypes = 59;         // type codes 0 (none) to 58
constexpr uint8_t kPdxClassInit = 8;      // class map start value
constexpr int32_t kPdxAdpcmRate = 15625;  // source rate of every ADPCM sample
constexpr int32_t kPdxAppendedTable = 768;  // entry table of an appended bank (96 entries)

struct PdxEntry {
  uint32_t Offset;  // low 24 bits of the file's offset word
  uint32_t Length;
};

struct PdxBank {
  const uint8_t* Image;
  uint32_t Length;
  int32_t Entries;   // table entries, at most kPdxMaxEntries
  int32_t Used;      // non-empty entries
  int32_t Banks;     // (Entries + 95) / 96
  uint32_t TableEnd; // lowest non-zero sample offset (or the file length)
};

// Sample kinds of the type table.
enum PdxKind : uint8_t {
  kPdxKindNone = 0,
  kPdxKindAdpcm = 1,   // types 1-5 and 41
  kPdxKindAdpcm2 = 2,  // type 7
  kPdxKindAdpcm3 = 3,  // type 6
  kPdxKindPcm16 = 4,   // big-endian 16-bit
  kPdxKindPcm8 = 5,    // offset-binary 8-bit
  kPdxKindPlain = 6,   // ADPCM decoded without processing, at the type's rate
};
struct PdxTypeInfo {
  int32_t Rate;  // 0: no rate (nothing is converted)
  uint8_t Kind;
  uint8_t Channels;
};
// Type code -> rate, kind, channels; entry 0 is "no sample".
extern const PdxTypeInfo kPdxTypeTable[kPdxTypes];
inline PdxTypeInfo PdxTypeOf(int32_t type) {
  return type > 0 && type < kPdxTypes ? kPdxTypeTable[type] : PdxTypeInfo{0, kPdxKindNone, 1};
}

// What the song requests of each sample (index bank * 96 + note).
struct PdxSampleMap {
  uint8_t Type[kPdxMapEntries];   // strongest requested type, 0 none
  uint8_t Class[kPdxMapEntries];  // last requested type unless a PCM8 type is there, start 8
};

struct PcmSampleImage {
  WaveImage* Image;  // header and samples, null: nothing converted
  uint32_t Size;     // data bytes + 44
};

// The bank in use: its file image, the converted images (in one buffer) and the maps.
struct PdxLoadedBank {
  uint8_t* Image;
  uint32_t Length;
  int32_t Appended;   // the bank came from the song file
  PdxBank Bank;
  PcmSampleImage* Samples;  // Bank.Banks * 96 entries, null without converted images
  int32_t SampleCount;
  uint8_t* Buffer;          // every converted image
  uint64_t BufferSize;
};
extern PdxLoadedBank PdxLoaded;
extern PdxSampleMap* PdxMap;  // null: the sample callback does nothing
extern int32_t PdxLargestIndex;

// ---- the entry table ----
PdxEntry PdxEntryAt(const uint8_t* image, uint32_t length, int32_t index);
// Counts the table: entries up to the lowest non-zero offset, never past the file's end.
PdxBank PdxParse(const uint8_t* image, uint32_t length);
// With the table not ending exactly at the first sample: drops trailing entries that are empty
// and that the song does not play (type map 0).
void PdxTrimUnused(PdxBank* bank, const PdxSampleMap* map);
// The sample of an entry inside the image (length clamped); 0 when it holds none.
int PdxSampleData(const PdxBank& bank, int32_t index, const uint8_t** data, uint32_t* length);

// ---- finding the bank ----
struct PdxFindResult {
  char Path[kPdxPathSize];
  uint32_t Size;
  int32_t Appended;
};
// Size of a file that can be opened for reading, -1 when it cannot (a seam for the tests).
extern int64_t (*PdxFileSizeFn)(const char* path);
// Reads a file whole into a new block (the caller frees it); 0 when it cannot, with *noMemory set
// when the block could not be had.
extern int (*PdxReadFileFn)(const char* path, uint8_t** image, uint32_t* length, bool* noMemory);
// appendedStart: where an appended bank's data starts in the song (negative: the song carries
// none). 1 found, 0 not found.
int PdxFind(const char* pdxName, const char* songPath, uint32_t songLength, int64_t appendedStart,
            const char* hostPath, PdxFindResult* out);

// ---- the maps ----
void PdxSampleTypeCb(int32_t index, int32_t type, int32_t volIndex);
void PdxMapClear(PdxSampleMap* map);
// Whether the converted bank of the previous song serves the new maps unchanged.
int PdxKeepBank(const PdxSampleMap& old, const PdxSampleMap& now, int32_t pcmType, int32_t mulCnv);

// ---- load, wait, release ----
// Runs the pre-scan of the current song with a sample callback (null: plain scan).
using PdxPrescanFn = void (*)(PdxSampleTypeFnT cb);
// song: the song file image (an appended bank is read from it); appendedStart as for PdxFind.
void PdxLoad(const char* pdxName, const char* songPath, const uint8_t* song, uint32_t songLength,
             int64_t appendedStart, const char* hostPath, PdxPrescanFn prescan);
int PdxWaitPlayEnd(int32_t stop, int32_t freeFlag);
void PdxRelease();
int PdxBankHasSample(int32_t bank, int32_t note);
// DirectSound creation flags of the sample buffers (from the PDX conversion word).
uint32_t PdxBufferFlags();

// The PCM8 reload check after an MDX bank load: whether the outside library must be started again
// for the song's PCM8 flag (song) when it was last started in PCM8 mode `mode`.
int PdxPcm8ReloadWanted(bool loaded, int32_t song, int32_t mode);

// Fills the MDX and CYM bank seams and EC 11's sample check. Called by the player registration.
void PdxInstall();

// ---- platform and later units (empty entries are skipped) ----
struct PdxPortTable {
  void* (*MainWindow)();              // the engine's main window
  void (*Activate)();                 // bring the main window to the front
  void (*SleepMs)(uint32_t ms);
  void (*ReleaseSampleBuffers)();     // every DirectSound sample buffer of the previous bank
  // The PCM event queue's slots for a loaded bank (the PCM voices fill this seam).
  void (*QueueSlotsAlloc)(const PcmSampleImage* samples, int32_t count);
  void (*QueueSlotsFree)();
  // The song load's check after an MDX bank load: 0 fails the load.
  int (*Pcm8ReloadCheck)();
};
extern PdxPortTable PdxPorts;
void PdxInstallWin32();  // fills PdxPorts on Windows (pdx_win32.cpp)

// Output-option bits of the PDX conversion word (PdxConvWord).
constexpr int32_t kPdxOptStatic = 0x01, kPdxOptSoftware = 0x02, kPdxOptHardware = 0x04,
                  kPdxOptStereo = 0x08, kPdxOptNoSlots = 0x10;
constexpr uint32_t kPdxBufferFlags = 0x40E0;  // frequency, pan, volume controls; sticky focus
