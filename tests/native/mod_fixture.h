// Test fixtures for the module sequencer: a builder that assembles a song in memory (patterns of
// cells, instruments with envelopes, samples) around a ModWork.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "console/mod_mix.h"
#include "console/mod_seq.h"

namespace modt {

struct Cell {
  uint8_t Note = 0, Inst = 0, Vol = 0, Fx = 0, Param = 0;
};

constexpr uint8_t kKeyOff = 97;
constexpr uint8_t kC4 = 49;  // note number of C-4 in a cell (key 48)

class ModSongBuilder {
 public:
  explicit ModSongBuilder(ModKind kind, int channels = 4, int speed = 6, int bpm = 125) {
    w_ = std::make_unique<ModWork>();
    std::memset(w_.get(), 0, sizeof(ModWork));
    ModStateInit(&w_->Song);
    ModSong& s = w_->Song;
    s.Kind = kind;
    s.XmFlag = kind == ModKindXm;
    s.Header.Channels = static_cast<uint16_t>(channels);
    s.Header.DefaultSpeed = static_cast<uint16_t>(speed);
    s.Header.DefaultBpm = static_cast<uint16_t>(bpm);
    s.LoopStartOrder = -1;
  }

  ModSong& S() { return w_->Song; }
  ModWork* W() { return w_.get(); }
  ModChannel& Ch(int i) { return w_->Song.Channels[i]; }

  // A pattern of rows; returns its number.
  int Pattern(int rows, bool withCells = true) {
    const int n = patterns_++;
    auto p = std::make_unique<ModPattern>();
    *p = ModPattern{};
    p->Rows = static_cast<uint16_t>(rows);
    if (withCells) {
      cells_.push_back(std::vector<uint8_t>(static_cast<size_t>(rows) * S().Header.Channels * 5));
      p->Cells = cells_.back().data();
    }
    S().Patterns[n] = p.get();
    S().Header.PatternCount = static_cast<uint16_t>(patterns_);
    pats_.push_back(std::move(p));
    return n;
  }
  void Put(int pattern, int row, int ch, Cell c) {
    uint8_t* p = S().Patterns[pattern]->Cells + (static_cast<size_t>(row) * S().Header.Channels + ch) * 5;
    p[0] = c.Note, p[1] = c.Inst, p[2] = c.Vol, p[3] = c.Fx, p[4] = c.Param;
  }
  void Orders(std::vector<int> orders) {
    S().Header.SongLength = static_cast<uint16_t>(orders.size());
    for (size_t i = 0; i < orders.size(); ++i) S().Header.Orders[i] = static_cast<uint8_t>(orders[i]);
  }

  // Adds an instrument with one sample on every key; cells name instruments 1, 2, ... in the
  // order they were added.
  ModInstrument& Instrument(int length = 1000, int volume = 64, bool looped = false) {
    auto smp = std::make_unique<ModSample>();
    *smp = ModSample{};
    data_.push_back(std::vector<uint8_t>(static_cast<size_t>(length) + 512));
    smp->Data = data_.back().data();
    smp->Length = length;
    smp->Volume = static_cast<uint8_t>(volume);
    smp->Panning = 0x40;
    smp->PlayFlags = kModSamplePresent;
    if (looped) {
      smp->PlayFlags |= kModSampleLooped;
      smp->Type = 1;
      smp->LoopStart = length / 2;
      smp->LoopLength = length - length / 2;
    }
    auto ins = std::make_unique<ModInstrument>();
    std::memset(ins.get(), 0, sizeof(ModInstrument));
    for (auto& p : ins->Samples) p = smp.get();
    const int n = instruments_++;
    S().Instruments[n] = ins.get();
    S().Samples[n][0] = smp.get();
    S().Header.InstrumentCount = static_cast<uint16_t>(instruments_);
    samples_.push_back(std::move(smp));
    insts_.push_back(std::move(ins));
    return *S().Instruments[n];
  }
  ModSample& SampleOf(int inst) { return *S().Samples[inst - 1][0]; }

  // Resets the song as the loader does.
  void Start(int loopsLeft = -1) {
    S().LoopsLeft = loopsLeft;
    ModResetSong(&S(), 1);
  }
  // Runs exactly one tick period: the frames still due before the next tick and one more.
  void Step(int n = 1, int dry = 0) {
    for (int i = 0; i < n; ++i) ModTick(W(), nullptr, S().SamplesToNextTick + 1, dry);
  }

 private:
  std::unique_ptr<ModWork> w_;
  int patterns_ = 0, instruments_ = 0;
  std::vector<std::unique_ptr<ModPattern>> pats_;
  std::vector<std::vector<uint8_t>> cells_;
  std::vector<std::vector<uint8_t>> data_;
  std::vector<std::unique_ptr<ModSample>> samples_;
  std::vector<std::unique_ptr<ModInstrument>> insts_;
};

}  // namespace modt
