// Fuzz target of the PDX bank: the input is a bank file (entry table and samples) loaded through
// in-memory file seams with a pre-scan that asks for samples the input picks, once more as a bank
// appended to a song, and its first bytes are converted directly by every sample type into
// images of the size the conversion asks for. For one input in four the second byte turns the
// noise reduction on (once, with or without a noise file taken from the input, or per sample) for
// the direct conversion by one ADPCM type; its two FFTs a 1024-value block would make every bank
// load's dozens of conversions too slow for the brief runs. Every read must stay within the bank
// and every write within its image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cfg.h"
#include "fm/pdx.h"
#include "fm/pdx_conv.h"

namespace {

const uint8_t* gData;
size_t gSize;

int64_t FileSize(const char* path) {
  return std::strcmp(path, "F.PDX") == 0 ? static_cast<int64_t>(gSize) : -1;
}

int ReadFile(const char* path, uint8_t** image, uint32_t* length, bool* noMemory) {
  *noMemory = false;
  if (std::strcmp(path, "F.PDX") != 0 || gSize == 0) return 0;
  *image = static_cast<uint8_t*>(std::malloc(gSize));
  std::memcpy(*image, gData, gSize);
  *length = static_cast<uint32_t>(gSize);
  return 1;
}

// Requests from the input's last bytes: (index, type) pairs, a few hostile ones too.
void Scan(PdxSampleTypeFnT cb) {
  if (!cb) return;
  const size_t n = gSize < 64 ? gSize : 64;
  for (size_t k = 0; k + 1 < n; k += 2) {
    const uint8_t a = gData[gSize - 1 - k], b = gData[gSize - 2 - k];
    cb(a % 120, b % kPdxTypes, 8);
  }
  cb(-5, 3, 8);
  cb(kPdxMapEntries, 3, 8);
  cb(0, 200, 8);
}

void CheckLoaded() {
  const PdxLoadedBank& l = PdxLoaded;
  if (!l.Image) return;
  if (l.Bank.Entries < 0 || l.Bank.Entries > kPdxMaxEntries) std::abort();
  for (int32_t i = 0; i < l.SampleCount; i++) {
    const PcmSampleImage& s = l.Samples[i];
    if (!s.Image) continue;
    if (s.Size < kWaveHeaderBytes || s.Image < l.Buffer || s.Image + s.Size > l.Buffer + l.BufferSize) std::abort();
    if (WavGet32(s.Image + 40) + kWaveHeaderBytes != s.Size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  gData = data;
  gSize = size;
  PdxFileSizeFn = FileSize;
  PdxReadFileFn = ReadFile;
  const uint8_t sel = size ? data[0] : 0;
  PCMtype = (sel & 1) ? 2 : 0;
  PcmBaseRate = (sel & 2) ? 48000 : 15625;
  PcmConvMode = (sel >> 2) & 3;
  PcmGain = 25;
  PCM8PPvol = (sel & 0x10) ? 40 : 0;
  PdxConvWord = (sel & 0x20) ? kPdxOptStereo : 0;
  PcmConvLength = (sel & 0x40) ? 1 : 2048;
  const uint8_t sel2 = size > 1 ? data[1] : 0;
  PcmNoise = 0;
  const bool reduce = (sel2 & 0x18) == 0x18;
  const PdxNoiseReduction noise{1 + (sel2 & 1), (sel2 & 4) && size >= kPdxNoiseBytes ? data : nullptr};
  const int32_t noiseType = 1 + (sel2 >> 6);  // types 1-4 are ADPCM
  PdxNoiseProfileReset();

  const PdxBank b = PdxParse(data, static_cast<uint32_t>(size));
  for (int32_t i = 0; i < b.Entries; i++) {
    const uint8_t* d;
    uint32_t n;
    if (PdxSampleData(b, i, &d, &n) && (d < data || d + n > data + size)) std::abort();
  }

  PdxRelease();
  PdxLoad("F", "S.MDX", nullptr, 0, -1, "K.EXE", Scan);
  CheckLoaded();
  // The same input as the tail of a song that names itself as its bank.
  const int64_t start = size ? data[0] % (size + 1) : 0;
  PdxRelease();
  PdxLoad("S.MDX", "S.MDX", data, static_cast<uint32_t>(size), start, "K.EXE", Scan);
  CheckLoaded();
  PdxRelease();

  // Direct conversions of the first bytes by every type.
  const uint32_t len = static_cast<uint32_t>(std::min<size_t>(size, reduce ? 1100 : 512));
  PdxConvertParams p = PdxConvertParamsFor(sel % kPdxTypes, 8);
  std::vector<uint8_t> image;
  for (int32_t type = 1; type < kPdxTypes; type++) {
    const uint64_t cap = PdxImageCapacity(type, len, p);
    if (cap == 0) continue;
    // A capacity below the need too: the conversion stops at it.
    const uint32_t give = (sel & 0x80) ? static_cast<uint32_t>(cap / 3) : static_cast<uint32_t>(cap);
    image.assign(kWaveHeaderBytes + give, 0);
    p.Noise = reduce && type == noiseType ? noise : PdxNoiseReduction{};
    const uint32_t bytes = PdxConvertSample(type, data, len, image.data(), give, p);
    if (bytes > give) std::abort();
  }
  return 0;
}
