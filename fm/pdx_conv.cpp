// PDX sample conversion (see pdx_conv.h).
#include "fm/pdx_conv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/cfg.h"
#include "fm/adpcm.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "fm/pdx.h"
#include "korvel/fpu.h"
#include "output/fft.h"
#include "output/resamp.h"

int32_t PcmLevelRise = kPdxLevelRiseStart;

namespace {

constexpr int32_t kPcm8TypeFirst = 9;  // PCM8 types take their own gain
constexpr int32_t kResampSlack = 2 * (kResampMaxPoints + 8);  // frames a flush may add

int16_t Sat16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// One output channel: straight into its plane, or through a resampler that writes the plane.
struct Plane {
  int16_t* Begin;
  int16_t* At;
  int16_t* End;
  Resampler* R;
};

Resampler Resamplers[2];  // one per image channel; conversions run on one thread

void PlaneStart(Plane* pl, int16_t* begin, uint32_t frames, int32_t inRate, int32_t outRate,
                const PdxResampCfg& rs, int ch) {
  pl->Begin = pl->At = begin;
  pl->End = begin + frames;
  pl->R = nullptr;
  if (inRate == outRate) return;
  Resampler* r = &Resamplers[ch];
  const int32_t mode = kResampInt16Filtered * kResampKinds + rs.Kind;
  if (!ResampSetup(mode, r, begin, inRate, outRate, rs.Points, rs.Cutoff, 0)) return;
  r->OutEnd.I16 = pl->End;
  pl->R = r;
}

inline void PlanePut(Plane* pl, int16_t s) {
  if (pl->R) {
    ResampPush(pl->R, s);
  } else if (pl->At < pl->End) {
    *pl->At++ = s;
  }
}

uint32_t PlaneFinish(Plane* pl) {
  if (pl->R) {
    ResampFlush(pl->R);
    pl->At = pl->R->Out.I16;
  }
  return static_cast<uint32_t>(pl->At - pl->Begin);
}

// The image's channel planes: a mono image is written in place, a stereo one through two scratch
// planes that are interleaved at the end.
struct Planes {
  Plane P[2];
  int32_t Channels;
  int16_t* Scratch;
  int16_t* Data;
  uint32_t Frames;
};

bool PlanesStart(Planes* ps, WaveImage* image, uint32_t capacity, int32_t channels, int32_t inRate,
                 int32_t outRate, const PdxResampCfg& rs) {
  ps->Channels = channels;
  ps->Data = reinterpret_cast<int16_t*>(image + kWaveHeaderBytes);
  ps->Frames = capacity / (2u * static_cast<uint32_t>(channels));
  ps->Scratch = nullptr;
  if (channels == 1) {
    PlaneStart(&ps->P[0], ps->Data, ps->Frames, inRate, outRate, rs, 0);
    return true;
  }
  ps->Scratch = static_cast<int16_t*>(std::malloc(static_cast<size_t>(ps->Frames) * 4 + 4));
  if (!ps->Scratch) return false;
  PlaneStart(&ps->P[0], ps->Scratch, ps->Frames, inRate, outRate, rs, 0);
  PlaneStart(&ps->P[1], ps->Scratch + ps->Frames, ps->Frames, inRate, outRate, rs, 1);
  return true;
}

// Data bytes written.
uint32_t PlanesFinish(Planes* ps) {
  uint32_t frames = PlaneFinish(&ps->P[0]);
  if (ps->Channels == 2) {
    const uint32_t right = PlaneFinish(&ps->P[1]);
    if (right < frames) frames = right;
    for (uint32_t i = 0; i < frames; i++) {
      ps->Data[2 * i] = ps->Scratch[i];
      ps->Data[2 * i + 1] = ps->Scratch[ps->Frames + i];
    }
    std::free(ps->Scratch);
    ps->Scratch = nullptr;
  }
  return frames * 2u * static_cast<uint32_t>(ps->Channels);
}

// Removes the mean of x[from, to) (stride ch) when |round(mean) + last| < limit or the mean is
// not above the last sample.
void DcRemove(int16_t* x, uint32_t from, uint32_t to, int32_t ch, int32_t limit) {
  if (to <= from) return;
  int64_t sum = 0;
  for (uint32_t i = from; i < to; i++) sum += x[static_cast<size_t>(i) * ch];
  const int64_t mean = std::llround(static_cast<double>(sum) / (to - from));
  const int64_t last = x[static_cast<size_t>(to - 1) * ch];
  if (!(std::llabs(mean + last) < limit || mean <= last)) return;
  for (uint32_t i = from; i < to; i++) {
    int16_t& v = x[static_cast<size_t>(i) * ch];
    v = Sat16(v - mean);
  }
}

bool Negative(int16_t v) { return v < 0; }

void CleanChannel(int16_t* x, uint32_t n, int32_t ch, int32_t rate) {
  if (n == 0) return;
  auto at = [&](uint32_t i) -> int16_t& { return x[static_cast<size_t>(i) * ch]; };
  uint32_t block = static_cast<uint32_t>(rate / 50);  // 20 ms
  if (block == 0) block = 1;
  uint32_t tail = static_cast<uint32_t>(rate / 200);  // 5 ms
  if (tail > n) tail = n;
  // 2.
  DcRemove(x, 0, n, ch, 4096);
  // 3. The part after the last zero crossing.
  uint32_t z = 0;
  for (uint32_t i = 1; i < n; i++)
    if (Negative(at(i)) != Negative(at(i - 1))) z = i;
  DcRemove(x, z, n, ch, 1024);
  // 4. A running offset from block to block: each block of up to 20 ms ends at its last sign
  // change, so that it holds whole waves and its mean is the local DC.
  if (ch == 1) {
    double offset = 0;
    uint32_t pos = 0;
    while (pos < n) {
      const uint32_t limit = n - pos < block ? n : pos + block;
      uint32_t end = limit;
      if (limit < n) {
        for (uint32_t i = limit; i > pos + 1; i--) {
          if (Negative(at(i)) != Negative(at(i - 1))) {
            end = i;
            break;
          }
        }
      }
      int64_t sum = 0;
      const int64_t off = std::llround(offset);
      for (uint32_t i = pos; i < end; i++) {
        sum += at(i);
        at(i) = Sat16(at(i) - off);
      }
      offset = 0.4 * static_cast<double>(sum) / (end - pos);
      pos = end;
    }
  }
  // 5.
  DcRemove(x, 0, n, ch, 256);
  // 6. A tail that still rings is cut at its first small sample of the other sign.
  if (tail == 0) return;
  const uint32_t t0 = n - tail;
  int32_t peak = 0;
  for (uint32_t i = t0; i < n; i++) peak = std::max(peak, std::abs(static_cast<int32_t>(at(i))));
  if (peak <= 1023) return;
  const bool firstNeg = Negative(at(t0));
  for (uint32_t i = t0; i < n; i++) {
    const int16_t v = at(i);
    if (std::abs(static_cast<int32_t>(v)) <= 1024 && v != 0 && Negative(v) != firstNeg) {
      for (uint32_t k = i + 1; k < n; k++) at(k) = 0;
      return;
    }
  }
}

// The X68000 ADPCM decoder of the gain-controlled conversion: the accumulator is clamped to
// [-limit, limit - 1].
struct AdpcmState {
  int32_t Acc, Index, Limit;
};

inline int32_t AdpcmNext(AdpcmState* d, uint32_t c) {
  const int64_t acc = static_cast<int64_t>(d->Acc) + AdpcmShiftDelta(kAdpcmStep49[d->Index], c);
  d->Acc = static_cast<int32_t>(std::clamp<int64_t>(acc, -d->Limit, static_cast<int64_t>(d->Limit) - 1));
  d->Index = std::clamp(d->Index + kAdpcmIndexAdjust[c & 7], 0, kAdpcmSteps - 1);
  return d->Acc;
}

// Value i of the ADPCM bytes src (two a byte, low nibble first).
inline uint32_t AdpcmCode(const uint8_t* src, uint64_t i) {
  const uint8_t b = src[i / 2];
  return (i & 1) ? b >> 4 : b & 15u;
}

// Spectral noise reduction in blocks of 1024 values. The profile is a magnitude per bin: the
// noise's spectrum summed over groups of 16 bins and scaled by 1/8 (twice the group's mean, so
// that the noise's spread above its mean goes too), ramped linearly between the groups' centres.
// It is built over the lower half of the spectrum and mirrored, so that the reduced spectrum of a
// real block stays that of a real block.
constexpr int32_t kNoiseLog2 = 10;
constexpr int32_t kNoiseN = 1 << kNoiseLog2;
constexpr int32_t kNoiseGroup = 16;
constexpr int32_t kNoiseGroups = kNoiseN / 2 / kNoiseGroup;
constexpr double kNoiseGroupScale = 1.0 / 8;
static_assert(2 * kPdxNoiseBytes == kNoiseN);

float NoiseMag[kNoiseN + 1];  // from element 1 (bin 0), as the FFT arrays
bool NoiseReady;
FftComplex NoiseWork[2][kNoiseN + 1];  // conversions run on one thread

// Bins of 12-bit blocks are far from overflow: the plain square root serves.
double Magnitude(const FftComplex& c) {
  return std::sqrt(static_cast<double>(c.Re) * c.Re + static_cast<double>(c.Im) * c.Im);
}

void NoiseBuildProfile(const float* values) {
  FftComplex* in = NoiseWork[0];
  FftComplex* out = NoiseWork[1];
  for (int32_t i = 0; i < kNoiseN; i++) in[i + 1] = {values[i], 0.0f};
  FftTransform(in, out, kFftForward, kNoiseLog2);
  double level[kNoiseGroups];
  for (int32_t g = 0; g < kNoiseGroups; g++) {
    double sum = 0;
    for (int32_t j = 1; j <= kNoiseGroup; j++) sum += Magnitude(out[g * kNoiseGroup + j]);
    level[g] = sum * kNoiseGroupScale;
  }
  constexpr double kCentre = (kNoiseGroup - 1) / 2.0;
  for (int32_t b = 0; b <= kNoiseN / 2; b++) {
    const double x = (b - kCentre) / kNoiseGroup;
    double v;
    if (x <= 0) {
      v = level[0];
    } else if (x >= kNoiseGroups - 1) {
      v = level[kNoiseGroups - 1];
    } else {
      const int32_t g = static_cast<int32_t>(x);
      v = level[g] + (level[g + 1] - level[g]) * (x - g);
    }
    NoiseMag[b + 1] = static_cast<float>(v);
    if (b > 0) NoiseMag[kNoiseN - b + 1] = static_cast<float>(v);  // bin N - b mirrors bin b
  }
  NoiseReady = true;
}

// Every bin loses the profile's magnitude and keeps its phase; a bin that would go below zero
// becomes 0.
void NoiseReduceBlock(float* values) {
  FftComplex* in = NoiseWork[0];
  FftComplex* out = NoiseWork[1];
  for (int32_t i = 0; i < kNoiseN; i++) in[i + 1] = {values[i], 0.0f};
  FftTransform(in, out, kFftForward, kNoiseLog2);
  for (int32_t k = 1; k <= kNoiseN; k++) {
    const float m = static_cast<float>(Magnitude(out[k]));
    const float left = m - NoiseMag[k];
    if (!(left > 0.0f)) {
      out[k] = {0.0f, 0.0f};
    } else {
      const float scale = left / m;
      out[k].Re *= scale;
      out[k].Im *= scale;
    }
  }
  FftTransform(out, in, kFftInverse, kNoiseLog2);
  for (int32_t i = 0; i < kNoiseN; i++) values[i] = in[i + 1].Re;
}

// The profile for a sample of srcBytes >= kPdxNoiseMinBytes: the noise file's values in mode 1
// when there is one, else the values the sample's bytes [srcBytes - 540, srcBytes - 28) decode to
// where they stand in the sample (the decoder run from its start, as in the conversion).
void NoiseProfileFor(const uint8_t* src, uint32_t srcBytes, int32_t limit, const PdxNoiseReduction& noise) {
  float values[kNoiseN];
  AdpcmState d{0, 0, limit};
  if (noise.Mode == kPdxNoiseOnce && noise.File) {
    for (uint32_t i = 0; i < kNoiseN; i++) values[i] = static_cast<float>(AdpcmNext(&d, AdpcmCode(noise.File, i)));
  } else {
    const uint64_t first = 2ull * (srcBytes - kPdxNoiseMinBytes);
    for (uint64_t i = 0; i < first + kNoiseN; i++) {
      const int32_t v = AdpcmNext(&d, AdpcmCode(src, i));
      if (i >= first) values[i - first] = static_cast<float>(v);
    }
  }
  NoiseBuildProfile(values);
}

AdpcmDecEntry* PlainTable() {
  static AdpcmDecEntry* table;
  static AdpcmDecoder proto;
  if (!table) {
    table = static_cast<AdpcmDecEntry*>(std::malloc(kAdpcmDecTableBytes));
    if (table) AdpcmDecInit(table, &proto);
  }
  return table;
}

}  // namespace

void PdxNoiseProfileReset() { NoiseReady = false; }

void PdxGainInit(PdxGain* g, int32_t mode, int32_t gain, bool adpcm, int32_t rise) {
  *g = PdxGain{};
  g->Mode = mode;
  int32_t start = gain;
  if (mode == kPdxGainFixed) {
    g->Factor = std::max(1, gain - 12) + 10;
    return;
  }
  if (mode == kPdxGainTwoStage) {
    g->Factor = std::max(1, (gain - 12) / 16);
    start = std::min(gain, 12) * 2;  // x 256 below: min(g, 12) x 512
  } else if (mode != kPdxGainAuto) {
    return;
  }
  const int64_t g0 = static_cast<int64_t>(start) * 256;
  g->G = g0;
  g->Ceiling = adpcm ? g0 + (static_cast<int64_t>(gain) * 65536 / 100) * rise / 256 : g0;
}

int16_t PdxGainApply(PdxGain* g, int32_t s) {
  switch (g->Mode) {
    case kPdxGainFixed: {
      const int64_t y = static_cast<int64_t>(s) * g->Factor;
      return static_cast<int16_t>(std::clamp<int64_t>(y, -kPdxClip, kPdxClip));
    }
    case kPdxGainAuto:
    case kPdxGainTwoStage:
      break;
    default:
      return Sat16(s);
  }
  const int64_t x = g->Mode == kPdxGainTwoStage ? static_cast<int64_t>(s) * g->Factor : s;
  int64_t y = x * g->G / kPdxAutoDivisor;
  if (y > kPdxClip || y < -kPdxClip) {
    if (g->Clips < kPdxMaxClips) {
      y = y > 0 ? kPdxClip : -kPdxClip;
      g->G -= 2;
      g->Clips++;
    } else {
      // The gain steps down until the sample fits: the largest G with |x G / 288| <= 32766.
      const int64_t fit = (static_cast<int64_t>(kPdxClip + 1) * kPdxAutoDivisor - 1) / std::llabs(x);
      if (fit < g->G) g->G = fit;
      y = x * g->G / kPdxAutoDivisor;
    }
  } else if (g->Clips > 0) {
    g->Clips--;
  }
  if (g->G < g->Ceiling) g->G++;
  return Sat16(y);
}

PdxResampCfg PdxResampFromSettings() {
  const int32_t k = ((PCMresample.TypeS32 % 3) + 3) % 3;
  if (k == 1) return PdxResampCfg{kResampLagrange, LagrangeFrames, LPFperS};
  if (k == 2) return PdxResampCfg{kResampSpline, SPlineFrames, LPFperS};
  return PdxResampCfg{kResampLinear, 1, LPFperS};
}

PdxConvertParams PdxConvertParamsFor(int32_t type, int32_t classEntry) {
  PdxConvertParams p{};
  p.Gain = PcmGain + 20;
  p.GainMode = PcmConvMode;
  if (type >= kPcm8TypeFirst) {
    p.Gain = PCM8PPvol;
    if (PCM8PPvol == 0) p.GainMode = kPdxGainNone;
  }
  if (PCMtype == 0 && classEntry <= 8 && (PdxMulCnv == 0 || (PdxMulCnv == 1 && SongFlags == 0))) {
    if (type >= kPcm8TypeFirst) {
      p.Gain = 0;
      p.GainMode = kPdxGainNone;
    } else {
      p.Gain = PcmConvLevel + 20;
    }
  }
  p.ImageRate = PcmBaseRate;
  p.ImageChannels = (PdxConvWord & kPdxOptStereo) ? 2 : 1;
  p.Limit = PcmConvLength;
  p.Resamp = PdxResampFromSettings();
  p.Noise = PdxNoiseReduction{PcmNoise, NoiseTable};
  return p;
}

uint64_t PdxImageCapacity(int32_t type, uint32_t len, const PdxConvertParams& p) {
  const PdxTypeInfo t = PdxTypeOf(type);
  if (t.Kind == kPdxKindNone) return 0;
  uint64_t bytes;
  if (t.Kind == kPdxKindPlain) {
    if (t.Channels != 1 || t.Rate <= 0) return 0;
    bytes = static_cast<uint64_t>(len) * 4;
  } else {
    const int32_t srcRate = t.Kind <= kPdxKindAdpcm3 ? kPdxAdpcmRate : t.Rate;
    if (srcRate <= 0 || p.ImageRate <= 0 || p.ImageChannels < 1 || p.ImageChannels > 2) return 0;
    bytes = (static_cast<uint64_t>(len) * static_cast<uint64_t>(p.ImageRate) / static_cast<uint64_t>(srcRate) +
             kResampSlack) *
            4 * static_cast<uint64_t>(p.ImageChannels);
  }
  return bytes > 0x7FFFFFFF - kWaveHeaderBytes ? 0 : bytes;
}

uint32_t PdxConvertSample(int32_t type, const uint8_t* src, uint32_t len, WaveImage* image,
                          uint32_t capacity, const PdxConvertParams& p) {
  const PdxTypeInfo t = PdxTypeOf(type);
  switch (t.Kind) {
    case kPdxKindAdpcm:
    case kPdxKindAdpcm2:
    case kPdxKindAdpcm3:
      return PdxConvertAdpcm(src, len, image, capacity, p.Gain, p.ImageRate, p.ImageChannels,
                             p.GainMode, p.Limit, p.Resamp, p.Noise);
    case kPdxKindPcm16:
    case kPdxKindPcm8:
      return PdxConvertPcm(src, len, image, capacity, p.Gain, t.Rate, p.ImageRate, t.Channels,
                           p.ImageChannels, p.GainMode, t.Kind == kPdxKindPcm8 ? 8 : 16, p.Resamp);
    case kPdxKindPlain:
      if (t.Channels == 1) return PdxConvertAdpcmPlain(src, len, image, capacity, t.Rate);
      return 0;
    default:
      return 0;
  }
}

uint32_t PdxConvertPcm(const uint8_t* src, uint32_t srcBytes, WaveImage* image, uint32_t capacity,
                       int32_t gain, int32_t srcRate, int32_t imageRate, int32_t srcChannels,
                       int32_t imageChannels, int32_t gainMode, int32_t bits, const PdxResampCfg& rs) {
  if (srcRate <= 0 || imageRate <= 0 || srcChannels < 1 || srcChannels > 2 || imageChannels < 1 ||
      imageChannels > 2 || (bits != 8 && bits != 16))
    return 0;
  Planes ps;
  if (!PlanesStart(&ps, image, capacity, imageChannels, srcRate, imageRate, rs)) return 0;
  PdxGain g;
  PdxGainInit(&g, gainMode, gain, false, 0);
  const uint32_t sampleBytes = static_cast<uint32_t>(bits / 8);
  const uint32_t frameBytes = sampleBytes * static_cast<uint32_t>(srcChannels);
  auto read = [&](const uint8_t* p) -> int32_t {
    if (bits == 8) return (static_cast<int32_t>(p[0]) - 128) * 128;
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
  };
  for (uint32_t at = 0; at + frameBytes <= srcBytes; at += frameBytes) {
    if (srcChannels == 1) {
      const int16_t s = PdxGainApply(&g, read(src + at));
      PlanePut(&ps.P[0], s);
      if (imageChannels == 2) PlanePut(&ps.P[1], s);
    } else if (imageChannels == 2) {
      PlanePut(&ps.P[0], PdxGainApply(&g, read(src + at)));
      PlanePut(&ps.P[1], PdxGainApply(&g, read(src + at + sampleBytes)));
    } else {
      const int32_t avg = (read(src + at) + read(src + at + sampleBytes)) / 2;
      PlanePut(&ps.P[0], PdxGainApply(&g, avg));
    }
  }
  const uint32_t bytes = PlanesFinish(&ps);
  WavWriteHeader(image, bytes, static_cast<uint32_t>(imageRate), static_cast<uint32_t>(imageChannels));
  return bytes;
}

uint32_t PdxConvertAdpcm(const uint8_t* src, uint32_t srcBytes, WaveImage* image, uint32_t capacity,
                         int32_t gain, int32_t imageRate, int32_t imageChannels, int32_t gainMode,
                         int32_t limit, const PdxResampCfg& rs, const PdxNoiseReduction& noise) {
  if (imageRate <= 0 || imageChannels < 1 || imageChannels > 2) return 0;
  Fpu64Scope fpu;
  Planes ps;
  if (!PlanesStart(&ps, image, capacity, imageChannels, kPdxAdpcmRate, imageRate, rs)) return 0;
  PdxGain g;
  PdxGainInit(&g, gainMode, gain, true, PcmLevelRise);
  if (limit < 1) limit = 1;
  auto put = [&](int32_t v) {
    const int16_t s = PdxGainApply(&g, v);
    PlanePut(&ps.P[0], s);
    if (imageChannels == 2) PlanePut(&ps.P[1], s);
  };
  AdpcmState d{0, 0, limit};
  const uint64_t values = 2ull * srcBytes;
  const bool reduce =
      (noise.Mode == kPdxNoiseOnce || noise.Mode == kPdxNoisePerSample) && srcBytes >= kPdxNoiseMinBytes;
  if (!reduce) {
    for (uint64_t i = 0; i < values; i++) put(AdpcmNext(&d, AdpcmCode(src, i)));
  } else {
    if (noise.Mode == kPdxNoisePerSample || !NoiseReady) NoiseProfileFor(src, srcBytes, limit, noise);
    // The last block is padded with zeros; only its values from the sample are stored.
    float block[kNoiseN];
    for (uint64_t at = 0; at < values; at += kNoiseN) {
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kNoiseN, values - at));
      for (uint32_t i = 0; i < kNoiseN; i++)
        block[i] = i < count ? static_cast<float>(AdpcmNext(&d, AdpcmCode(src, at + i))) : 0.0f;
      NoiseReduceBlock(block);
      for (uint32_t i = 0; i < count; i++)
        put(static_cast<int32_t>(std::lrint(std::clamp(static_cast<double>(block[i]), -1e9, 1e9))));
    }
  }
  const uint32_t bytes = PlanesFinish(&ps);
  WavWriteHeader(image, bytes, static_cast<uint32_t>(imageRate), static_cast<uint32_t>(imageChannels));
  PdxSampleCleanup(bytes, ps.Data, imageChannels, imageRate);
  return bytes;
}

uint32_t PdxConvertAdpcmPlain(const uint8_t* src, uint32_t srcBytes, WaveImage* image,
                              uint32_t capacity, int32_t rate) {
  if (rate <= 0) return 0;
  AdpcmDecEntry* table = PlainTable();
  if (!table) return 0;
  AdpcmDecoder dec{};
  dec.Table = table;
  AdpcmDecReset(0, &dec);
  uint32_t n = srcBytes;
  if (n > capacity / 4) n = capacity / 4;
  int16_t* out = reinterpret_cast<int16_t*>(image + kWaveHeaderBytes);
  const int32_t samples = AdpcmDecode(static_cast<int32_t>(n), src, out, &dec);
  const uint32_t bytes = static_cast<uint32_t>(samples) * 2;
  WavWriteHeader(image, bytes, static_cast<uint32_t>(rate), 1);
  return bytes;
}

void PdxSampleCleanup(uint32_t dataBytes, int16_t* samples, int32_t channels, int32_t rate) {
  if (channels < 1 || channels > 2 || rate <= 0) return;
  const uint32_t frames = dataBytes / (2u * static_cast<uint32_t>(channels));
  for (int32_t c = 0; c < channels; c++) CleanChannel(samples + c, frames, channels, rate);
}
