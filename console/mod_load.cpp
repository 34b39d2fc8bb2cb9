// MOD and XM loader. Every read goes through ModImage, which knows the file's end and takes
// 64-bit offsets, so that no sum of sizes read from the file can wrap. Both formats end in the
// same sample preparation: peak, the ping-pong unroll (XM), the cut to the 20.12 position range,
// and the loop copy or fade tail that keeps the mixer's look-ahead reads inside the buffer.
#include "console/mod_load.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console/mod_mix.h"
#include "console/mod_play.h"
#include "console/mod_seq.h"
#include "engine/songwork.h"

namespace {

constexpr uint32_t kXmHeaderLook = 60;    // shorter files are not looked at
constexpr uint32_t kXmHeaderMin = 336;    // shorter files are refused
constexpr uint16_t kXmVersionMin = 0x0103;
constexpr uint32_t kXmPatternHeader = 9;
constexpr uint32_t kXmInstrumentHead = 29;   // header size, name, type, sample count
constexpr uint32_t kXmInstrumentFull = 243;  // with the sample map, envelopes and vibrato
constexpr uint32_t kXmSampleFields = 40;
// bytes after a sample for its loop copy or fade tail and the mixer's 3-sample look-ahead
constexpr uint32_t kXmSampleSlack = 2 * (kModTailFrames + kModReadAhead);
constexpr uint32_t kModSampleSlack = kModTailFrames + kModReadAhead;
constexpr int kEnvPoints = 12;
constexpr int kEnvLastTick = kModEnvelopeTicks - 1;
constexpr uint32_t kModCellSize = 4;
constexpr int kModRows = 64;
constexpr int kModOrders = 128;
constexpr int kModPeriodNotes = 84;  // Amiga periods of notes 25..108, from 1712 down

// Bounds-checked view of the file image. Reads past the end give 0; callers check each section
// with Has before they use it.
struct ModImage {
  const uint8_t* Data;
  uint64_t Size;
  bool Has(uint64_t at, uint64_t n) const { return at <= Size && n <= Size - at; }
  uint8_t U8(uint64_t at) const { return at < Size ? Data[at] : 0; }
  uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(U8(at) | U8(at + 1) << 8); }
  uint16_t Be16(uint64_t at) const { return static_cast<uint16_t>(U8(at) << 8 | U8(at + 1)); }
  uint32_t U32(uint64_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }
  // n bytes at at into a NUL-terminated text of n + 1 characters.
  void Text(char* dst, uint64_t at, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<char>(U8(at + i));
    dst[n] = 0;
  }
};

template <typename T>
T* Zeroed() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// How a sample's decoded data lie in its buffer, in frames.
struct SampleLayout {
  int64_t Frames, LoopStart, LoopLength;
  bool Looped, PingPong, Wide;
};

template <typename T>
void PrepareFrames(T* d, SampleLayout& l) {
  if (l.Looped && l.PingPong) {
    // The loop is played forwards, then backwards from the sample before its end (8-bit data
    // skip the end sample, 16-bit data repeat it); no source below the loop start is taken.
    const int64_t end = l.LoopStart + l.LoopLength;
    const int64_t back = l.Wide ? 1 : 2;
    for (int64_t k = 0; k < l.LoopLength; ++k) d[end + k] = d[std::max(end - k - back, l.LoopStart)];
    l.LoopLength *= 2;
  }
  const int64_t limit = kModFramesMax - kModTailFrames;
  if (l.Looped) {
    if (l.LoopStart >= limit) {
      l.Looped = false;
      l.Frames = std::min(l.Frames, limit);
    } else {
      l.LoopLength = std::min(l.LoopLength, limit - l.LoopStart);
      l.Frames = l.LoopStart + l.LoopLength;
    }
  } else {
    l.Frames = std::min(l.Frames, limit);
  }
  if (l.Looped) {
    // one at a time, so that a loop shorter than the copy repeats
    for (int64_t i = 0; i < kModLoopCopy; ++i) d[l.Frames + i] = d[l.LoopStart + i];
    return;
  }
  int32_t value = (l.Frames > 0 ? d[l.Frames - 1] : 0) * 4096;
  for (int64_t i = 0; i < kModTailFrames; ++i) {
    d[l.Frames + i] = static_cast<T>(value >> 12);
    value -= value >> 6;
  }
  l.Frames += kModTailFrames - 1;
}

// The common last steps of both formats for a sample whose buffer holds its decoded data.
void PrepareSample(ModSample& s, SampleLayout l) {
  if (l.LoopLength <= 0) l.Looped = false;
  if (!l.Looped) l.LoopStart = l.LoopLength = 0;
  if (l.Wide) {
    PrepareFrames(reinterpret_cast<int16_t*>(s.Data), l);
  } else {
    PrepareFrames(reinterpret_cast<int8_t*>(s.Data), l);
  }
  s.Length = static_cast<int32_t>(l.Frames);
  s.LoopStart = static_cast<int32_t>(l.LoopStart);
  s.LoopLength = static_cast<int32_t>(l.LoopLength);
  if (!l.Looped) s.Type &= ~3;
  s.PlayFlags = kModSamplePresent | (l.Looped ? kModSampleLooped : 0) | (l.Wide ? kModSample16 : 0);
}

bool Fail(ModSong* song) {
  ModFree(song);
  return false;
}

// ---- XM ----

// Clamps an envelope's points, builds its tick table and turns its sustain and loop point
// indices into ticks.
void BuildEnvelope(uint8_t* table, uint16_t* points, uint8_t& count, uint8_t& type, uint16_t& sustain,
                   uint16_t& loopStart, uint16_t& loopEnd) {
  count = std::min<uint8_t>(count, kEnvPoints);
  for (int i = 0; i < kEnvPoints; ++i) {
    points[2 * i] = std::min<uint16_t>(points[2 * i], kEnvLastTick);
    points[2 * i + 1] = std::min<uint16_t>(points[2 * i + 1], 255);
  }
  sustain = std::min<uint16_t>(sustain, kEnvPoints - 1);
  loopStart = std::min<uint16_t>(loopStart, kEnvPoints - 1);
  loopEnd = std::min<uint16_t>(loopEnd, kEnvPoints - 1);
  if (!(type & kModEnvOn)) return;
  for (int i = 0; i + 1 < count; ++i) {
    const int32_t x0 = points[2 * i], y0 = points[2 * i + 1];
    const int32_t x1 = points[2 * i + 2], y1 = points[2 * i + 3];
    for (int32_t h = 0; h < x1 - x0; ++h) table[x0 + h] = static_cast<uint8_t>(y0 + h * (y1 - y0) / (x1 - x0));
  }
  if (count > 0) {
    for (int32_t x = points[2 * (count - 1)]; x <= kEnvLastTick; ++x) table[x] = static_cast<uint8_t>(points[2 * count - 1]);
  }
  sustain = points[2 * sustain];
  loopStart = points[2 * loopStart];
  loopEnd = points[2 * loopEnd];
  if (loopStart == loopEnd) type &= ~kModEnvLoop;
}

bool ReadXmPattern(ModSong* song, const ModImage& im, uint64_t& pos, int index) {
  if (!im.Has(pos, kXmPatternHeader)) return false;
  const uint16_t rows = im.U16(pos + 5);
  const uint16_t packed = im.U16(pos + 7);
  const uint64_t at = pos + kXmPatternHeader;
  if (rows == 0 || !im.Has(at, packed)) return false;
  auto* p = Zeroed<ModPattern>();
  if (!p) return false;
  song->Patterns[index] = p;
  p->HeaderLength = im.U32(pos);
  p->Packing = im.U8(pos + 4);
  p->Rows = rows;
  p->PackedSize = packed;
  const size_t bytes = static_cast<size_t>(rows) * song->Header.Channels * kModCellBytes;
  p->Cells = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!p->Cells) return false;
  // A byte with bit 7 set is a mask of the fields that follow (note, instrument, volume,
  // effect, parameter); any other byte is the note of a full cell.
  uint64_t i = 0;
  for (size_t cell = 0; cell < bytes && i < packed; cell += kModCellBytes) {
    const uint8_t first = im.U8(at + i++);
    uint8_t mask = 0x1F;
    int field = 0;
    if (first & 0x80) {
      mask = first & 0x1F;
    } else {
      p->Cells[cell + field++] = first;
    }
    for (; field < kModCellBytes && i < packed; ++field) {
      if (mask & (1 << field)) p->Cells[cell + field] = im.U8(at + i++);
    }
  }
  pos = at + packed;
  return true;
}

bool ReadXmInstrument(ModSong* song, const ModImage& im, uint64_t& pos, int index) {
  if (!im.Has(pos, kXmInstrumentHead)) return false;
  const uint32_t headerSize = im.U32(pos);
  const uint16_t count = im.U16(pos + 27);
  if (count > kModSamplesPerInstrument) return false;
  auto* ins = Zeroed<ModInstrument>();
  if (!ins) return false;
  song->Instruments[index] = ins;
  ins->HeaderSize = headerSize;
  im.Text(ins->Name, pos + 4, 22);
  ins->Type = im.U8(pos + 26);
  ins->SampleCount = count;
  if (count == 0) {
    pos += headerSize;  // an instrument without samples ends at its start + its header size
    return true;
  }
  if (!im.Has(pos, kXmInstrumentFull)) return false;
  ins->SampleHeaderSize = im.U32(pos + 29);
  for (int k = 0; k < kModKeys; ++k) ins->SampleMap[k] = im.U8(pos + 33 + k);
  for (int k = 0; k < 24; ++k) {
    ins->VolPoints[k] = im.U16(pos + 129 + 2 * k);
    ins->PanPoints[k] = im.U16(pos + 177 + 2 * k);
  }
  ins->VolPointCount = im.U8(pos + 225);
  ins->PanPointCount = im.U8(pos + 226);
  ins->VolSustain = im.U8(pos + 227);
  ins->VolLoopStart = im.U8(pos + 228);
  ins->VolLoopEnd = im.U8(pos + 229);
  ins->PanSustain = im.U8(pos + 230);
  ins->PanLoopStart = im.U8(pos + 231);
  ins->PanLoopEnd = im.U8(pos + 232);
  ins->VolType = im.U8(pos + 233);
  ins->PanType = im.U8(pos + 234);
  ins->VibType = im.U8(pos + 235);
  ins->VibSweep = im.U8(pos + 236);
  ins->VibDepth = im.U8(pos + 237);
  ins->VibRate = im.U8(pos + 238);
  ins->Fadeout = im.U16(pos + 239);
  ins->Reserved = im.U16(pos + 241);
  BuildEnvelope(ins->VolEnv, ins->VolPoints, ins->VolPointCount, ins->VolType, ins->VolSustain,
                ins->VolLoopStart, ins->VolLoopEnd);
  BuildEnvelope(ins->PanEnv, ins->PanPoints, ins->PanPointCount, ins->PanType, ins->PanSustain,
                ins->PanLoopStart, ins->PanLoopEnd);

  // The sample headers, each of the size the instrument states, then their data in order.
  const uint64_t headers = pos + headerSize;
  const uint64_t stride = ins->SampleHeaderSize;
  uint32_t bytes[kModSamplesPerInstrument];
  for (int j = 0; j < count; ++j) {
    const uint64_t h = headers + j * stride;
    if (!im.Has(h, stride)) return false;
    uint8_t f[kXmSampleFields] = {};
    const ModImage fields{f, kXmSampleFields};
    for (uint64_t b = 0; b < std::min<uint64_t>(stride, kXmSampleFields); ++b) f[b] = im.U8(h + b);
    auto* s = Zeroed<ModSample>();
    if (!s) return false;
    song->Samples[index][j] = s;
    bytes[j] = fields.U32(0);
    uint32_t loopStart = fields.U32(4), loopLength = fields.U32(8);
    s->Volume = fields.U8(12);
    s->Finetune = static_cast<int8_t>(fields.U8(13));
    s->Type = fields.U8(14);
    s->Panning = fields.U8(15);
    s->RelativeNote = static_cast<int8_t>(fields.U8(16));
    s->Reserved = fields.U8(17);
    fields.Text(s->Name, 18, 22);
    if (bytes[j] == 0 || loopLength == 0 || (s->Type & 3) == 0) {
      s->Type &= ~3;
      loopStart = loopLength = 0;
    } else if (uint64_t{loopStart} + loopLength > bytes[j]) {
      return false;
    }
    s->LoopStart = static_cast<int32_t>(loopStart);    // bytes until prepared
    s->LoopLength = static_cast<int32_t>(loopLength);
  }
  uint64_t data = headers + count * stride;
  for (int j = 0; j < count; ++j) {
    ModSample* s = song->Samples[index][j];
    const uint32_t n = bytes[j];
    if (!im.Has(data, n)) return false;
    if (n == 0) continue;
    const bool pingPong = (s->Type & 2) != 0;
    const bool wide = (s->Type & 0x10) != 0;
    const uint64_t size = uint64_t{n} + (pingPong ? static_cast<uint32_t>(s->LoopLength) : 0) + kXmSampleSlack;
    if (size > SIZE_MAX / 2) return false;
    s->Data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
    if (!s->Data) return false;
    std::memcpy(s->Data, im.Data + data, n);
    data += n;
    // delta decoding: each value is the running sum of the stored differences
    if (wide) {
      int16_t* d = reinterpret_cast<int16_t*>(s->Data);
      int16_t v = 0;
      for (uint32_t k = 0; k < n / 2; ++k) {
        int16_t raw;
        std::memcpy(&raw, s->Data + 2 * k, 2);
        v = static_cast<int16_t>(v + raw);
        d[k] = v;
      }
    } else {
      int8_t v = 0;
      for (uint32_t k = 0; k < n; ++k) {
        v = static_cast<int8_t>(v + static_cast<int8_t>(s->Data[k]));
        s->Data[k] = static_cast<uint8_t>(v);
      }
    }
    ModSamplePeak(s, static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX)));
    const int64_t unit = wide ? 2 : 1;
    PrepareSample(*s, {n / unit, s->LoopStart / unit, s->LoopLength / unit, (s->Type & 3) != 0, pingPong, wide});
  }
  pos = data;
  for (int k = 0; k < kModKeys; ++k) {
    const uint8_t m = ins->SampleMap[k];
    ins->Samples[k] = m < kModSamplesPerInstrument ? song->Samples[index][m] : nullptr;
  }
  return true;
}

// ---- MOD ----

struct AmigaTag {
  char Text[5];
  uint8_t Channels, Samples;
};
constexpr AmigaTag kAmigaTags[] = {
    {"M.K.", 4, 31}, {"M!K!", 4, 31}, {"M&K!", 4, 31}, {"FLT4", 4, 31}, {"FLT8", 4, 31},
    {"N.T.", 4, 15}, {"CD81", 8, 31}, {"OKTA", 8, 31}, {"16CN", 16, 31}, {"32CN", 32, 31},
    {"    ", 4, 15},
};

// Channels and samples of a tag; false for a file without a known tag.
bool AmigaLayout(const char* t, int& channels, int& samples) {
  for (const AmigaTag& k : kAmigaTags) {
    if (std::memcmp(t, k.Text, 4) == 0) {
      channels = k.Channels;
      samples = k.Samples;
      return true;
    }
  }
  samples = 31;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (std::memcmp(t, "TDZ", 3) == 0 && digit(t[3]) && t[3] != '0') {
    channels = t[3] - '0';
    return true;
  }
  if (digit(t[0]) && t[0] != '0' && std::memcmp(t + 1, "CHN", 3) == 0) {
    channels = t[0] - '0';
    return true;
  }
  if (digit(t[0]) && digit(t[1]) && t[2] == 'C' && t[3] == 'H') {
    channels = (t[0] - '0') * 10 + (t[1] - '0');
    return channels >= 10 && channels <= kModChannels;
  }
  return false;
}

const std::array<int32_t, kModPeriodNotes + 1>& AmigaPeriods() {
  // 1712 x 2^(-n/12) to the nearest integer, halves down (entry 60, 53.5, is 53)
  static const std::array<int32_t, kModPeriodNotes + 1> t = [] {
    std::array<int32_t, kModPeriodNotes + 1> a{};
    for (int n = 0; n <= kModPeriodNotes; ++n) a[n] = static_cast<int32_t>(std::ceil(1712.0 * std::exp2(-n / 12.0) - 0.5));
    return a;
  }();
  return t;
}

}  // namespace

int32_t ModAmigaNote(int32_t period) {
  if (period == 0) return 0;
  const auto& t = AmigaPeriods();
  for (int n = 0; n < kModPeriodNotes; ++n) {
    if (t[n] + ((t[n + 1] - t[n]) >> 1) <= period) return n + 1 + 24;
  }
  return 24;
}

void ModSamplePeak(ModSample* sample, int32_t bytes) {
  int32_t peak = 0;
  if (sample && sample->Data) {
    if (sample->Type & 0x10) {
      for (int32_t k = 0; k + 1 < bytes; k += 2) {
        int16_t v;
        std::memcpy(&v, sample->Data + k, 2);
        if (std::abs(v) > std::abs(peak)) peak = v;
      }
    } else {
      for (int32_t k = 0; k < bytes; ++k) {
        const int32_t v = static_cast<int8_t>(sample->Data[k]) * 256;
        if (std::abs(v) > std::abs(peak)) peak = v;
      }
    }
  }
  if (sample) sample->Peak = peak;
}

void ModFree(ModSong* song) {
  if (!song) return;
  for (ModPattern*& p : song->Patterns) {
    if (p) std::free(p->Cells);
    std::free(p);
    p = nullptr;
  }
  for (ModInstrument*& i : song->Instruments) {
    std::free(i);
    i = nullptr;
  }
  for (auto& row : song->Samples) {
    for (ModSample*& s : row) {
      if (s) std::free(s->Data);
      std::free(s);
      s = nullptr;
    }
  }
  song->Kind = ModKindNone;
  ModMixSet.Started = 0;
}

int32_t ModLoadXm(ModSong* song, const uint8_t* image, uint32_t size) {
  const ModImage im{image, image ? size : 0};
  if (im.Size < kXmHeaderLook || std::memcmp(image, "Extended Module:", 16) != 0) return 0;
  if (im.U8(37) != 0x1A || im.U16(58) < kXmVersionMin || im.Size < kXmHeaderMin) return 0;
  ModHeader& h = song->Header;
  im.Text(h.Tag, 0, 17);
  im.Text(h.Name, 17, 20);
  h.Mark = im.U8(37);
  im.Text(h.Tracker, 38, 20);
  h.Version = im.U16(58);
  h.HeaderSize = im.U32(60);
  h.SongLength = im.U16(64);
  h.RestartPosition = im.U16(66);
  h.Channels = im.U16(68);
  h.PatternCount = im.U16(70);
  h.InstrumentCount = im.U16(72);
  h.Flags = im.U16(74);
  h.DefaultSpeed = im.U16(76);
  h.DefaultBpm = im.U16(78);
  for (int k = 0; k < 256; ++k) h.Orders[k] = im.U8(80 + k);
  if (h.SongLength < 1 || h.SongLength > 256 || h.Channels < 1 || h.Channels > kModChannels ||
      h.PatternCount < 1 || h.PatternCount > kModPatterns || h.InstrumentCount < 1 ||
      h.InstrumentCount > kModInstruments) {
    return 0;
  }
  uint64_t pos = uint64_t{kXmHeaderLook} + h.HeaderSize;
  for (int p = 0; p < h.PatternCount; ++p) {
    if (!ReadXmPattern(song, im, pos, p)) return Fail(song);
  }
  for (int i = 0; i < h.InstrumentCount; ++i) {
    if (!ReadXmInstrument(song, im, pos, i)) return Fail(song);
  }
  return 1;
}

int32_t ModLoadAmiga(ModSong* song, const uint8_t* image, uint32_t size) {
  const ModImage im{image, image ? size : 0};
  if (!im.Has(kModTagOffset, 4)) return 0;
  int channels = 0, samples = 0;
  if (!AmigaLayout(reinterpret_cast<const char*>(image) + kModTagOffset, channels, samples)) return 0;
  ModHeader& h = song->Header;
  std::memset(&h, 0, sizeof h);
  im.Text(h.Name, 0, 20);
  h.Channels = static_cast<uint16_t>(channels);
  h.InstrumentCount = static_cast<uint16_t>(samples);
  h.DefaultSpeed = 6;
  h.DefaultBpm = 125;

  for (int i = 0; i < samples; ++i) {
    const uint64_t at = 20 + 30 * i;
    auto* s = Zeroed<ModSample>();
    auto* ins = Zeroed<ModInstrument>();
    song->Samples[i][0] = s;
    song->Instruments[i] = ins;
    if (!s || !ins) return Fail(song);
    im.Text(s->Name, at, 21);
    std::memcpy(ins->Name, s->Name, sizeof s->Name);
    ins->SampleCount = 1;
    for (ModSample*& k : ins->Samples) k = s;
    const int32_t length = im.Be16(at + 22) * 2;
    const int32_t nibble = im.U8(at + 24) & 15;
    s->Finetune = (nibble >= 8 ? nibble - 16 : nibble) * 16;
    s->Volume = std::min<uint8_t>(im.U8(at + 25), 64);
    int32_t loopStart = im.Be16(at + 26) * 2, loopLength = im.Be16(at + 28) * 2;
    s->Panning = 128;
    s->Length = length;  // bytes until the data are read
    if (loopLength > 2 && length != 0) {
      // Some writers store the loop start in bytes: a loop that would end past the sample takes
      // the word itself. The loop is then clamped into the sample; 2 bytes or less are no loop.
      if (loopStart + loopLength > length) loopStart /= 2;
      loopLength = std::min(loopLength, length);
      loopLength = loopStart < length ? std::min(loopLength, length - loopStart) : 0;
    }
    if (loopLength > 2 && length != 0) {
      s->Type = 1;
      s->LoopStart = loopStart;
      s->LoopLength = loopLength;
    }
  }

  const uint64_t songLengthAt = 20 + 30 * samples;
  h.SongLength = im.U8(songLengthAt);
  int patterns = 0;
  for (int k = 0; k < kModOrders; ++k) {
    h.Orders[k] = im.U8(songLengthAt + 2 + k);
    patterns = std::max(patterns, h.Orders[k] + 1);
  }
  h.PatternCount = static_cast<uint16_t>(patterns);
  uint64_t pos = songLengthAt + 2 + kModOrders + 4;
  const uint64_t patternBytes = uint64_t{kModRows} * channels * kModCellSize;
  if (!im.Has(pos, patternBytes * patterns)) return Fail(song);
  for (int p = 0; p < patterns; ++p) {
    auto* pat = Zeroed<ModPattern>();
    song->Patterns[p] = pat;
    if (!pat) return Fail(song);
    pat->Rows = kModRows;
    pat->Cells = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(kModRows) * channels, kModCellBytes));
    if (!pat->Cells) return Fail(song);
    for (int c = 0; c < kModRows * channels; ++c, pos += kModCellSize) {
      const uint8_t b0 = im.U8(pos), b1 = im.U8(pos + 1), b2 = im.U8(pos + 2), b3 = im.U8(pos + 3);
      const int32_t number = (b0 & 0xF0) | (b2 >> 4);
      if (number >= 128) continue;  // no such sample: the cell stays empty
      uint8_t* cell = pat->Cells + c * kModCellBytes;
      cell[0] = static_cast<uint8_t>(ModAmigaNote((b0 & 0x0F) << 8 | b1));
      cell[1] = static_cast<uint8_t>(number);
      if (number >= 1 && number <= samples) cell[2] = static_cast<uint8_t>(0x10 + song->Samples[number - 1][0]->Volume);
      cell[3] = b2 & 0x0F;
      cell[4] = b3;
    }
  }

  for (int i = 0; i < samples; ++i) {
    ModSample* s = song->Samples[i][0];
    const int32_t length = s->Length;
    s->Length = 0;
    if (length == 0 || !im.Has(pos, static_cast<uint64_t>(length))) {
      pos += length;  // a sample that runs past the end gets no data
      s->Type = 0;
      s->LoopStart = s->LoopLength = 0;
      continue;
    }
    s->Data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length) + kModSampleSlack, 1));
    if (!s->Data) return Fail(song);
    std::memcpy(s->Data, image + pos, static_cast<size_t>(length));
    pos += length;
    ModSamplePeak(s, length);
    PrepareSample(*s, {length, s->LoopStart, s->LoopLength, s->Type == 1, false, false});
  }
  return 1;
}

int32_t ModLoadSong(ModSong* song, const uint8_t* image, uint32_t size) {
  if (!song) return 0;
  ModFree(song);
  ModStateInit(song);
  if (ModLoadXm(song, image, size)) {
    song->Kind = ModKindXm;
    song->XmFlag = 1;
  } else {
    ModFree(song);
    ModStateInit(song);
    if (!ModLoadAmiga(song, image, size)) {
      ModFree(song);
      return 0;
    }
    song->Kind = ModKindMod;
    song->XmFlag = 0;
  }
  ModResetSong(song, 1);
  return 1;
}

int32_t ModLoad(const uint8_t* image, uint32_t size) {
  if (!SongWork || SongWorkSize < sizeof(ModWork)) return 0;
  ModLockGuard lock;
  return ModLoadSong(&reinterpret_cast<ModWork*>(SongWork)->Song, image, size);
}
