// Writers of small MOD and XM files for the module tests: the fields a test cares about are set
// on plain records, everything else takes a valid default. The XM writer also reports where
// each section of the file starts, so that tests can cut the file inside any of them.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace modw {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void PutText(Bytes& b, const std::string& s, size_t n) {
  for (size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

// ---- XM ----

struct XmSample {
  std::vector<int32_t> Values;  // sample values (8- or 16-bit); the writer stores their deltas
  bool Wide = false;
  uint8_t Type = 0;             // loop type bits 0-1; the writer adds bit 4 for Wide
  uint32_t LoopStart = 0, LoopLength = 0;  // bytes, as in the file
  uint8_t Volume = 64, Panning = 128;
  int8_t Finetune = 0, RelativeNote = 0;
};

struct XmEnvelope {
  std::vector<std::pair<uint16_t, uint16_t>> Points;
  uint8_t Count = 0xFF;  // 0xFF: the number of points
  uint8_t Sustain = 0, LoopStart = 0, LoopEnd = 0, Type = 0;
};

struct XmInstrument {
  std::vector<XmSample> Samples;
  int StatedSamples = -1;       // sample count written; -1: Samples.size()
  std::array<uint8_t, 96> Map{};
  XmEnvelope Vol, Pan;
  uint8_t VibType = 0, VibSweep = 0, VibDepth = 0, VibRate = 0;
  uint16_t Fadeout = 0;
  uint32_t HeaderSize = 0;      // 0: 263 with samples, 29 without
  uint32_t SampleHeaderSize = 40;
};

using XmCell = std::array<uint8_t, 5>;

struct XmPattern {
  int Rows = 4;
  std::vector<XmCell> Cells;  // Rows x channels, row by row; may be shorter (the rest empty)
};

struct XmSong {
  uint16_t Version = 0x0104;
  uint32_t HeaderSize = 276;
  uint16_t Channels = 2;
  uint16_t Flags = 1;
  uint16_t Speed = 6, Bpm = 125, Restart = 0;
  std::vector<uint8_t> Orders = {0};
  std::vector<XmPattern> Patterns = {XmPattern{}};
  std::vector<XmInstrument> Instruments = {XmInstrument{}};
};

// Where the sections of a written XM start.
struct XmLayout {
  size_t PatternHeader = 0, PackedData = 0, InstrumentHeader = 0, SampleHeader = 0, SampleData = 0;
};

// Packs a cell: a mask byte and the nonzero fields, or the five bytes when all are nonzero.
inline void PackCell(Bytes& b, const XmCell& c) {
  uint8_t mask = 0;
  for (int f = 0; f < 5; ++f)
    if (c[f]) mask |= static_cast<uint8_t>(1 << f);
  if (mask == 0x1F) {
    b.insert(b.end(), c.begin(), c.end());
    return;
  }
  b.push_back(0x80 | mask);
  for (int f = 0; f < 5; ++f)
    if (c[f]) b.push_back(c[f]);
}

inline Bytes WriteXm(const XmSong& s, XmLayout* layout = nullptr) {
  XmLayout l;
  Bytes b;
  PutText(b, "Extended Module: ", 17);
  PutText(b, "test module", 20);
  b.push_back(0x1A);
  PutText(b, "korvel test", 20);
  Put16(b, s.Version);
  Put32(b, s.HeaderSize);
  Put16(b, static_cast<uint32_t>(s.Orders.size()));
  Put16(b, s.Restart);
  Put16(b, s.Channels);
  Put16(b, static_cast<uint32_t>(s.Patterns.size()));
  Put16(b, static_cast<uint32_t>(s.Instruments.size()));
  Put16(b, s.Flags);
  Put16(b, s.Speed);
  Put16(b, s.Bpm);
  for (int k = 0; k < 256; ++k) b.push_back(k < static_cast<int>(s.Orders.size()) ? s.Orders[k] : 0);
  b.resize(60 + s.HeaderSize, 0);
  for (const XmPattern& p : s.Patterns) {
    Bytes packed;
    for (int k = 0; k < p.Rows * s.Channels; ++k)
      PackCell(packed, k < static_cast<int>(p.Cells.size()) ? p.Cells[k] : XmCell{});
    if (!l.PatternHeader) l.PatternHeader = b.size();
    Put32(b, 9);
    b.push_back(0);
    Put16(b, static_cast<uint32_t>(p.Rows));
    Put16(b, static_cast<uint32_t>(packed.size()));
    if (!l.PackedData) l.PackedData = b.size();
    b.insert(b.end(), packed.begin(), packed.end());
  }
  for (const XmInstrument& ins : s.Instruments) {
    const size_t start = b.size();
    if (!l.InstrumentHeader) l.InstrumentHeader = start;
    const bool has = !ins.Samples.empty() || ins.StatedSamples > 0;
    const uint32_t hs = ins.HeaderSize ? ins.HeaderSize : (has ? 263 : 29);
    Put32(b, hs);
    PutText(b, "instrument", 22);
    b.push_back(0);
    Put16(b, ins.StatedSamples >= 0 ? static_cast<uint32_t>(ins.StatedSamples)
                                    : static_cast<uint32_t>(ins.Samples.size()));
    if (has) {
      Put32(b, ins.SampleHeaderSize);
      b.insert(b.end(), ins.Map.begin(), ins.Map.end());
      for (const XmEnvelope* e : {&ins.Vol, &ins.Pan}) {
        for (int k = 0; k < 12; ++k) {
          Put16(b, k < static_cast<int>(e->Points.size()) ? e->Points[k].first : 0);
          Put16(b, k < static_cast<int>(e->Points.size()) ? e->Points[k].second : 0);
        }
      }
      for (const XmEnvelope* e : {&ins.Vol, &ins.Pan})
        b.push_back(e->Count == 0xFF ? static_cast<uint8_t>(e->Points.size()) : e->Count);
      for (const XmEnvelope* e : {&ins.Vol, &ins.Pan}) {
        b.push_back(e->Sustain);
        b.push_back(e->LoopStart);
        b.push_back(e->LoopEnd);
      }
      b.push_back(ins.Vol.Type);
      b.push_back(ins.Pan.Type);
      b.insert(b.end(), {ins.VibType, ins.VibSweep, ins.VibDepth, ins.VibRate});
      Put16(b, ins.Fadeout);
      Put16(b, 0);
    }
    b.resize(start + hs, 0);
    std::vector<Bytes> data;
    for (const XmSample& smp : ins.Samples) {
      Bytes d;
      int32_t prev = 0;
      for (int32_t v : smp.Values) {
        const int32_t delta = v - prev;
        prev = v;
        if (smp.Wide) {
          Put16(d, static_cast<uint16_t>(delta));
        } else {
          d.push_back(static_cast<uint8_t>(delta));
        }
      }
      const size_t at = b.size();
      if (!l.SampleHeader) l.SampleHeader = at;
      Put32(b, static_cast<uint32_t>(d.size()));
      Put32(b, smp.LoopStart);
      Put32(b, smp.LoopLength);
      b.push_back(smp.Volume);
      b.push_back(static_cast<uint8_t>(smp.Finetune));
      b.push_back(static_cast<uint8_t>(smp.Type | (smp.Wide ? 0x10 : 0)));
      b.push_back(smp.Panning);
      b.push_back(static_cast<uint8_t>(smp.RelativeNote));
      b.push_back(0);
      PutText(b, "sample", 22);
      b.resize(at + ins.SampleHeaderSize, 0);
      data.push_back(std::move(d));
    }
    for (const Bytes& d : data) {
      if (!l.SampleData) l.SampleData = b.size();
      b.insert(b.end(), d.begin(), d.end());
    }
  }
  if (layout) *layout = l;
  return b;
}

// One instrument with one sample on every key.
inline XmInstrument XmOneSample(XmSample smp) {
  XmInstrument ins;
  ins.Samples.push_back(std::move(smp));
  return ins;
}

// ---- MOD ----

struct ModSampleDef {
  std::vector<int8_t> Data;
  int LengthWords = -1;   // -1: Data.size() / 2
  uint16_t LoopStartWord = 0, LoopLengthWord = 1;
  uint8_t Volume = 64, Finetune = 0;
};

using ModCell = std::array<uint8_t, 4>;
// The four bytes of a cell: sample number, period, effect and parameter.
inline ModCell Cell(int sample, int period, int effect = 0, int param = 0) {
  return {static_cast<uint8_t>((sample & 0xF0) | ((period >> 8) & 0x0F)), static_cast<uint8_t>(period),
          static_cast<uint8_t>(((sample & 0x0F) << 4) | (effect & 0x0F)), static_cast<uint8_t>(param)};
}

struct ModFile {
  std::string Tag = "M.K.";
  int Channels = 4, Samples = 31;
  std::vector<ModSampleDef> SampleDefs;  // the rest are empty
  std::vector<uint8_t> Orders = {0};
  int SongLength = -1;                    // -1: Orders.size()
  std::vector<std::vector<ModCell>> Patterns;  // 64 x channels cells each; shorter: empty rest
  int PatternCount = -1;                  // patterns written; -1: the highest order + 1
};

inline Bytes WriteMod(const ModFile& m) {
  Bytes b;
  PutText(b, "amiga test", 20);
  for (int i = 0; i < m.Samples; ++i) {
    const ModSampleDef d = i < static_cast<int>(m.SampleDefs.size()) ? m.SampleDefs[i] : ModSampleDef{};
    PutText(b, "sample", 22);
    const int words = d.LengthWords >= 0 ? d.LengthWords : static_cast<int>(d.Data.size() / 2);
    b.insert(b.end(), {static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words), d.Finetune, d.Volume,
                       static_cast<uint8_t>(d.LoopStartWord >> 8), static_cast<uint8_t>(d.LoopStartWord),
                       static_cast<uint8_t>(d.LoopLengthWord >> 8), static_cast<uint8_t>(d.LoopLengthWord)});
  }
  b.push_back(static_cast<uint8_t>(m.SongLength >= 0 ? m.SongLength : static_cast<int>(m.Orders.size())));
  b.push_back(0x7F);
  int highest = 0;
  for (int k = 0; k < 128; ++k) {
    const uint8_t o = k < static_cast<int>(m.Orders.size()) ? m.Orders[k] : 0;
    highest = o > highest ? o : highest;
    b.push_back(o);
  }
  PutText(b, m.Tag, 4);
  const int count = m.PatternCount >= 0 ? m.PatternCount : highest + 1;
  for (int p = 0; p < count; ++p) {
    for (int c = 0; c < 64 * m.Channels; ++c) {
      ModCell cell{};
      if (p < static_cast<int>(m.Patterns.size()) && c < static_cast<int>(m.Patterns[p].size())) cell = m.Patterns[p][c];
      b.insert(b.end(), cell.begin(), cell.end());
    }
  }
  for (const ModSampleDef& d : m.SampleDefs)
    for (int8_t v : d.Data) b.push_back(static_cast<uint8_t>(v));
  // 15-sample files carry their tag at 1080 too, inside the pattern data
  if (b.size() < 1084) b.resize(1084, 0);
  for (int k = 0; k < 4; ++k) b[1080 + k] = k < static_cast<int>(m.Tag.size()) ? static_cast<uint8_t>(m.Tag[k]) : ' ';
  return b;
}

}  // namespace modw
