// Module effects: one table of single-cell songs and the channel fields after some ticks, then the
// effects whose behaviour spans rows (arpeggio cycle, pattern loop, shared slide memories) and the
// hostile values (sample offsets past 20.12, an hour-long note).
#include <cstdint>

#include "tests/native/mod_fixture.h"

namespace modt {
namespace {

// The factor is (speed - 1) / speed in 12 fractional bits, so a six-tick row slides as far as five
// full units: 6 * 3,413 = 20,478 against 5 * 4,096 = 20,480, the difference lost to integer
// division. At speed 1 the same formula gives 0, which is what the "104 at speed 1" case expects.
constexpr int32_t kM6 = (6 * 4096 - 4096) / 6;  // 3,413: the slide factor at speed 6
// Volume 64 with 12 fractional bits, 0x40000; the expected volumes below are this value less what
// an effect takes away.
constexpr int32_t kFull = 64 << 12;

// A one-channel song: row 0 plays C-4 of instrument 1 with the given cell's columns, row 1 holds
// the second cell. XM songs use linear frequencies.
struct FxSong {
  // Holds the whole song, and the constructor leaves it started but with no tick played, so a test
  // may still change instruments before its first Step.
  ModSongBuilder b;
  FxSong(ModKind kind, int speed, Cell row0, Cell row1 = {}) : b(kind, 1, speed) {
    if (kind == ModKindXm) b.S().Header.Flags = kModLinearFreq;
    b.Instrument(2000);
    b.Instrument(2000);
    b.Pattern(2);
    // Sixteen rows, so that D12 in the first pattern has a row 12 to land on here.
    b.Pattern(16);
    b.Orders({0, 1});
    // Only zero columns are filled in, so a table case need not spell out its note. row1 is stored
    // as given: with no note there, the note of row 0 plays on and its slides add up over both
    // rows.
    row0.Note = row0.Note ? row0.Note : kC4;
    row0.Inst = row0.Inst ? row0.Inst : 1;
    b.Put(0, 0, 0, row0);
    b.Put(0, 1, 0, row1);
    b.Start();
  }
};

using Getter = int64_t (*)(ModSongBuilder&);

// Measured from the note's own pitch, so the result holds the slide alone. Pitch is a period:
// sliding up (effect 1) makes it negative, sliding down (effect 2) positive.
int64_t PitchMoved(ModSongBuilder& b) { return b.Ch(0).Pitch - b.Ch(0).NotePitch; }
int64_t Volume(ModSongBuilder& b) { return b.Ch(0).Volume; }
int64_t Panning(ModSongBuilder& b) { return b.Ch(0).Panning; }

TEST(ModEffects, ChannelFieldsAfterTicks) {
  struct Case {
    const char* name;
    ModKind kind;
    int speed;
    // Columns in order: note, instrument, volume column, effect, parameter. A left-out row1 is an
    // empty cell.
    Cell row0, row1;
    // Ticks played before the field is read. The first step is the row tick, so n steps have
    // played ticks 0 to n - 1: EC2 still has full volume after 2 steps and is cut after 3. At
    // speed 6, 12 steps cover both rows.
    int steps;
    // A plain function pointer, so the lambdas in the table capture nothing and return one number.
    // Where a case checks two fields they are packed together: speed 32 and 125 BPM read as 32 *
    // 1000 + 125 = 32125.
    Getter get;
    int64_t want;
  } cases[] = {
      // slides move on every tick of the row, the row tick included
      {"104 row tick", ModKindMod, 6, {0, 0, 0, 1, 0x04}, {}, 1, PitchMoved, -16 * kM6},
      {"104 three ticks", ModKindMod, 6, {0, 0, 0, 1, 0x04}, {}, 3, PitchMoved, -3 * 16 * kM6},
      {"104 at speed 1", ModKindMod, 1, {0, 0, 0, 1, 0x04}, {}, 1, PitchMoved, 0},
      {"204", ModKindXm, 6, {0, 0, 0, 2, 0x04}, {}, 6, PitchMoved, 6 * 16 * kM6},
      {"XM 200 keeps 104's memory", ModKindXm, 6, {0, 0, 0, 1, 0x04}, {0, 0, 0, 2, 0x00}, 12,
       PitchMoved, 0},
      {"MOD 200 clears the memory", ModKindMod, 6, {0, 0, 0, 1, 0x04}, {0, 0, 0, 2, 0x00}, 12,
       PitchMoved, -6 * 16 * kM6},
      {"E12 once per row", ModKindMod, 6, {0, 0, 0, 14, 0x12}, {}, 6, PitchMoved, -8 * 4096},
      {"E22", ModKindXm, 6, {0, 0, 0, 14, 0x22}, {}, 3, PitchMoved, 8 * 4096},
      {"X12", ModKindXm, 6, {0, 0, 0, 33, 0x12}, {}, 6, PitchMoved, -2 * 4096},
      {"A04", ModKindMod, 6, {0, 0, 0, 0xA, 0x04}, {}, 6, Volume, kFull - 6 * kM6 * 4},
      {"A40 stops at 64", ModKindMod, 6, {0, 0, 0, 0xA, 0x40}, {}, 6, Volume, kFull},
      {"C20", ModKindMod, 6, {0, 0, 0, 0xC, 0x20}, {}, 1, Volume, 0x20 << 12},
      {"C50 limited to 64", ModKindXm, 6, {0, 0, 0, 0xC, 0x50}, {}, 1, Volume, kFull},
      {"EC0 silences on tick 0", ModKindMod, 6, {0, 0, 0, 14, 0xC0}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).FinalVolume; }, 0},
      {"EC2 before tick 2", ModKindMod, 6, {0, 0, 0, 14, 0xC2}, {}, 2, Volume, kFull},
      {"EC2 on tick 2", ModKindMod, 6, {0, 0, 0, 14, 0xC2}, {}, 3, Volume, 0},
      {"EB3", ModKindXm, 6, {0, 0, 0, 14, 0xB3}, {}, 6, Volume, kFull - 3 * 4096},
      {"column 0x25", ModKindXm, 6, {0, 0, 0x25, 0, 0}, {}, 1, Volume, 0x15 << 12},
      {"column 0x5F limited", ModKindXm, 6, {0, 0, 0x5F, 0, 0}, {}, 1, Volume, kFull},
      {"column 0x83", ModKindXm, 6, {0, 0, 0x83, 0, 0}, {}, 6, Volume, kFull - 3 * 4096},
      {"column 0x62", ModKindXm, 6, {0, 0, 0x62, 0, 0}, {}, 6, Volume, kFull - 6 * kM6 * 2},
      {"column 0xC8", ModKindXm, 6, {0, 0, 0xC8, 0, 0}, {}, 1, Panning, 8 * 0x11000},
      {"column 0xD2", ModKindXm, 6, {0, 0, 0xD2, 0, 0}, {}, 6, Panning, 0x40000 - 6 * kM6 * 8},
      {"F20 in a MOD sets the speed", ModKindMod, 6, {0, 0, 0, 0xF, 0x20}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.S().Speed * 1000 + b.S().Bpm; }, 32125},
      {"F20 in an XM sets the BPM", ModKindXm, 6, {0, 0, 0, 0xF, 0x20}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.S().Speed * 1000 + b.S().Bpm; }, 6032},
      {"F1F in an XM sets the speed", ModKindXm, 6, {0, 0, 0, 0xF, 0x1F}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.S().Speed * 1000 + b.S().Bpm; }, 31125},
      {"MOD 880", ModKindMod, 6, {0, 0, 0, 8, 0x80}, {}, 1, Panning, 0x80 * 8160},
      {"MOD 8A4 is centre surround", ModKindMod, 6, {0, 0, 0, 8, 0xA4}, {}, 1,
       [](ModSongBuilder& b) -> int64_t {
         const ModChannel& c = b.Ch(0);
         // The bracket is 0 when RightVolume less LeftVolume equals FinalVolume, as with halves of
         // opposite sign. The factor of a million keeps Surround apart from it, so the wanted
         // 1000000 means surround on and a bracket of 0.
         return c.Surround * 1000000 + (c.LeftVolume + (c.FinalVolume - c.RightVolume));
       },
       1000000},
      {"MOD 8B0 does nothing", ModKindMod, 6, {0, 0, 0, 8, 0xB0}, {}, 1, Panning, 0},
      {"XM 8A4", ModKindXm, 6, {0, 0, 0, 8, 0xA4}, {}, 1, Panning, 0xA4000},
      {"XM X91", ModKindXm, 6, {0, 0, 0, 33, 0x91}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).Surround * 0x100000 + b.Ch(0).Panning; },
       0x100000 + 0x7F800},
      {"K00 keys off", ModKindXm, 6, {0, 0, 0, 20, 0x00}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).Flags & kModChStopped; }, kModChStopped},
      {"K55 keys off", ModKindXm, 6, {0, 0, 0, 20, 0x55}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).Flags & kModChStopped; }, kModChStopped},
      {"R31 once", ModKindXm, 6, {0, 0, 0, 27, 0x31}, {}, 2, Volume, 60 << 12},
      {"R31 twice", ModKindXm, 6, {0, 0, 0, 27, 0x31}, {}, 3, Volume, 56 << 12},
      {"R63 by ten sixteenths", ModKindXm, 6, {0, 0, 0, 27, 0x63}, {}, 4, Volume, kFull * 10 / 16},
      {"G20", ModKindXm, 6, {0, 0, 0, 16, 0x20}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.S().GlobalVolume; }, 0x20000},
      {"H02", ModKindXm, 6, {0, 0, 0, 17, 0x02}, {}, 6,
       [](ModSongBuilder& b) -> int64_t { return b.S().GlobalVolume; }, 0x40000 - 6 * kM6 * 2},
      {"P02", ModKindXm, 6, {0, 0, 0, 25, 0x02}, {}, 6, Panning, 0x40000 - 6 * kM6 * 8},
      {"P20", ModKindXm, 6, {0, 0, 0, 25, 0x20}, {}, 6, Panning, 0x40000 + 6 * kM6 * 8},
      {"L05", ModKindXm, 6, {0, 0, 0, 21, 0x05}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).VolEnvPos + 1000 * b.Ch(0).PanEnvPos; },
       5005},
      {"T12 sounds on ticks 0-2", ModKindXm, 6, {0, 0, 0, 29, 0x12}, {}, 3,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).Silence; }, 0},
      {"T12 silent on tick 3", ModKindXm, 6, {0, 0, 0, 29, 0x12}, {}, 4,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).Silence + (b.Ch(0).FinalVolume != 0); },
       1},
      {"EE1 doubles the row", ModKindXm, 2, {0, 0, 0, 14, 0xE1}, {}, 3,
       [](ModSongBuilder& b) -> int64_t { return b.S().Row; }, 0},
      {"EE1 ends after four ticks", ModKindXm, 2, {0, 0, 0, 14, 0xE1}, {}, 4,
       [](ModSongBuilder& b) -> int64_t { return b.S().Row; }, 1},
      {"X62 adds two ticks", ModKindXm, 2, {0, 0, 0, 33, 0x62}, {}, 3,
       [](ModSongBuilder& b) -> int64_t { return b.S().Row; }, 0},
      {"D12 breaks to the next order", ModKindXm, 1, {0, 0, 0, 0xD, 0x12}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.S().OrderPos * 100 + b.S().Row; }, 112},
      {"MOD E5F finetune", ModKindMod, 6, {0, 0, 0, 14, 0x5F}, {}, 1,
       [](ModSongBuilder& b) -> int64_t {
         // Nibble F counts as -1 and is scaled by 16, giving finetune -16. The second term is 0
         // only if the row's own note already plays at the finetuned period, so the effect has to
         // act before the pitch is worked out. ModPeriod numbers notes from 0 and cells from 1,
         // hence kC4 - 1.
         return b.Ch(0).Finetune * 1000000LL + (b.Ch(0).Pitch - ModPeriod(&b.S(), kC4 - 1, -16));
       },
       -16 * 1000000LL},
      {"XM ignores E5F", ModKindXm, 6, {0, 0, 0, 14, 0x5F}, {}, 1,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).Finetune; }, 0},
      {"E9x restarts on tick 3", ModKindXm, 6, {0, 0, 0, 14, 0x93}, {}, 4,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).VolEnvPos; }, 1},
      {"glissando rounds to the nearest note", ModKindXm, 6, {0, 0, 0, 1, 0x04},
       {0, 0, 0, 14, 0x31}, 7,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).OutPitch - ModPeriod(&b.S(), 49, 0); }, 0},
      // tremolo: MOD and XM differ in depth; sine index 3 (37) on tick 1
      {"MOD 744 tremolo", ModKindMod, 6, {0, 0, 0x30, 7, 0x44}, {}, 2,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).FinalVolume; },
       (((32 << 12) + 37 * 64 * 4) >> 6)},
      {"XM 744 tremolo", ModKindXm, 6, {0, 0, 0x30, 7, 0x44}, {}, 2,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).FinalVolume; },
       (((32 << 12) + 37 * 128 * 4) >> 6)},
      {"442 vibrato", ModKindXm, 6, {0, 0, 0, 4, 0x42}, {}, 2,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).OutPitch - b.Ch(0).Pitch; },
       37 * 256 * 2},
      {"column B3 vibrato with A4's speed", ModKindXm, 6, {0, 0, 0xB3, 0, 0}, {0, 0, 0xA4, 0, 0},
       8,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).VibSpeed * 100 + b.Ch(0).VibDepth; }, 403},
      {"Y44 panbrello advances", ModKindXm, 6, {0, 0, 0, 34, 0x44}, {}, 2,
       [](ModSongBuilder& b) -> int64_t { return b.Ch(0).PanbPos; }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new song per case, so no slide memory or channel state carries over from the one before.
    FxSong f(c.kind, c.speed, c.row0, c.row1);
    // E9x: the envelope positions run on until the retrigger takes them back to 0
    if (c.row0.Fx == 14 && (c.row0.Param >> 4) == 9) {
      // Instruments[0] is the cell's instrument 1. With its envelope on, four steps would leave
      // VolEnvPos at 4; the restart on tick 3 followed by that tick's advance leaves the wanted 1.
      f.b.S().Instruments[0]->VolType = kModEnvOn;
      for (auto& v : f.b.S().Instruments[0]->VolEnv) v = 64;
    }
    f.b.Step(c.steps);
    EXPECT_EQ(c.get(f.b), c.want);
  }
}

TEST(ModEffects, ArpeggioCycle) {
  // Eight ticks per row leave room for the three-tick cycle to come round again within the five
  // ticks checked.
  FxSong f(ModKindXm, 8, {0, 0, 0, 0, 0x47});
  const int32_t base = ModPeriod(&f.b.S(), kC4 - 1, 0);
  // The low nibble (7) comes on tick 1 and the high nibble (4) on tick 2; tick 3 starts again at
  // the base note.
  const int32_t want[] = {base, ModPeriod(&f.b.S(), kC4 - 1 + 7, 0),
                          ModPeriod(&f.b.S(), kC4 - 1 + 4, 0), base, ModPeriod(&f.b.S(), kC4 - 1 + 7, 0)};
  for (int tick = 0; tick < 5; ++tick) {
    f.b.Step();
    EXPECT_EQ(f.b.Ch(0).OutPitch, want[tick]) << tick;
  }
}

TEST(ModEffects, PatternLoopRunsOnceWithoutE60) {
  ModSongBuilder b(ModKindMod, 1, 1);
  b.Pattern(5);
  b.Orders({0});
  b.Put(0, 1, 0, {0, 0, 0, 14, 0x61});
  b.Put(0, 3, 0, {0, 0, 0, 14, 0x61});
  b.Start(0);
  std::vector<int> rows;
  // At speed 1 a step is a whole row, and the row is noted before it plays. The limit of 8 stops a
  // loop that never ends, and as it is one more than the seven rows wanted, the song must also
  // have set EndFlag after row 4.
  for (int i = 0; i < 8 && !b.S().EndFlag; ++i) {
    rows.push_back(b.S().Row);
    b.Step();
  }
  // With no E60 the first E61 goes back to row 0 once. The second, on row 3, does not jump at all.
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 0, 1, 2, 3, 4}));
}

TEST(ModEffects, E60MarksTheLoopRow) {
  ModSongBuilder b(ModKindXm, 1, 1);
  b.Pattern(4);
  b.Orders({0});
  b.Put(0, 1, 0, {0, 0, 0, 14, 0x60});
  b.Put(0, 2, 0, {0, 0, 0, 14, 0x62});
  b.Start(0);
  std::vector<int> rows;
  for (int i = 0; i < 10 && !b.S().EndFlag; ++i) {
    rows.push_back(b.S().Row);
    b.Step();
  }
  // E62 jumps back twice, so rows 1 and 2 play three times in all, and the loop starts at the E60
  // row rather than at row 0.
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 1, 2, 1, 2, 3}));
}

TEST(ModEffects, SlideMemoriesShareAcrossColumnAndEffect) {
  struct Case {
    ModKind kind;
    int32_t memAfterA00;
  } cases[] = {{ModKindXm, -5}, {ModKindMod, 0}};
  // The slide factor at speed 3: 8,192 / 3 = 2,730.
  constexpr int32_t kM3 = (3 * 4096 - 4096) / 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ModSongBuilder b(c.kind, 1, 3);
    b.Instrument();
    b.Pattern(3);
    b.Orders({0});
    b.Put(0, 0, 0, {kC4, 1, 0x65, 0, 0});
    b.Put(0, 1, 0, {0, 0, 0x60, 0, 0});
    b.Put(0, 2, 0, {0, 0, 0, 0xA, 0x00});
    b.Start(0);
    b.Step(3);
    // Three ticks of 0x65 take 3 * 2,730 * 5 = 40,950 from 262,144 and leave 221,194.
    EXPECT_EQ(b.Ch(0).Volume, kFull - 3 * kM3 * 5);
    b.Step(3);
    EXPECT_EQ(b.Ch(0).VolSlideMem, -5);  // 0x60 took the column's nibble memory
    EXPECT_EQ(b.Ch(0).Volume, kFull - 6 * kM3 * 5);
    b.Step(3);
    EXPECT_EQ(b.Ch(0).VolSlideMem, c.memAfterA00);
    // A00 goes on sliding by -5 in an XM, nine ticks of slide in total. In a MOD it sets the
    // memory to 0, so the last term vanishes and the volume stays where row 1 left it.
    EXPECT_EQ(b.Ch(0).Volume, kFull - 6 * kM3 * 5 + 3 * kM3 * c.memAfterA00);
  }
}

TEST(ModEffects, SampleOffsetStaysInsideTheSample) {
  for (int high = 0; high < 16; ++high) {
    for (bool looped : {false, true}) {
      // The trace number joins both loop variables: 151 is high nibble 15 with a loop.
      SCOPED_TRACE(high * 10 + looped);
      ModSongBuilder b(ModKindXm, 1, 2);
      b.Instrument(5000, 64, looped);
      b.Pattern(2);
      b.Orders({0});
      // XAx on the first row supplies the high part of the offset, and the 9FF beside the note on
      // the next row supplies the low part.
      b.Put(0, 0, 0, {0, 0, 0, 33, static_cast<uint8_t>(0xA0 | high)});
      b.Put(0, 1, 0, {kC4, 1, 0, 9, 0xFF});
      b.Start(0);
      // Two ticks of row 0 and the row tick of row 1, where the note starts and takes the offset.
      b.Step(3);
      const ModChannel& c = b.Ch(0);
      const ModSample& s = b.SampleOf(1);
      // Even high = 0 gives 65,280, well past the 5,000 frames. From high = 8 on, the offset
      // shifted left by 12 no longer fits a signed 32-bit integer, so it has to be brought into
      // the sample before the shift.
      const int64_t offset = (0xFF + high * 256) * 256LL;
      int64_t want = offset;
      if (offset >= s.Length) {
        // A looped sample wraps the offset into its loop, as if it had played that far; one
        // without a loop starts at its end.
        want = looped ? s.LoopStart + (offset - s.LoopStart) % s.LoopLength : s.Length;
      }
      EXPECT_EQ(c.SamplePos, want << 12);
      EXPECT_GE(c.SamplePos, 0);
      EXPECT_TRUE(c.Flags & kModChOffset);
    }
  }
}

TEST(ModEffects, HourLongModulatedNoteOverflowsNothing) {
  // rows of 65,535 ticks at 255 BPM: six rows last more than an hour
  ModSongBuilder b(ModKindXm, 5, 65535, 255);
  b.S().Header.Flags = kModLinearFreq;
  // The sample loops so that the note lasts, and notes stand on row 0 alone so that nothing
  // restarts the modulation counters during the hour.
  ModInstrument& ins = b.Instrument(3000, 64, true);
  ins.VibDepth = 15;
  ins.VibRate = 255;
  ins.VibType = 3;
  b.Pattern(8);
  b.Orders({0});
  for (int row = 0; row < 8; ++row) {
    const uint8_t note = row == 0 ? kC4 : 0;
    const uint8_t inst = row == 0 ? 1 : 0;
    b.Put(0, row, 0, {note, inst, 0, 4, 0xFF});
    b.Put(0, row, 1, {note, inst, 0, 7, 0xFF});
    b.Put(0, row, 2, {note, inst, 0, 34, 0xFF});
    b.Put(0, row, 3, {note, inst, 0xBF, 2, 0xFF});  // 2FF and volume column Bx vibrato
    b.Put(0, row, 4, {0, 0, 0, 0x1, 0xFF});            // a slide on a channel without a note
  }
  b.Start(0);
  const int64_t hour = 44100LL * 3600;
  // Ten calls of 16,777,216 frames make about 63 minutes. At 255 BPM a row lasts about 10.7
  // minutes, so the eight rows outlast the run and EndFlag must still be 0.
  for (int64_t done = 0; done < hour; done += 1 << 24) ModTick(b.W(), nullptr, 1 << 24, 1);
  EXPECT_EQ(b.S().EndFlag, 0);
  EXPECT_GT(b.Ch(0).VibPos, 0u);
  // 2FF pushes the pitch on every tick for the whole run, so it has to be held between the
  // channel's two limits.
  EXPECT_GE(b.Ch(3).Pitch, b.Ch(3).PitchLow);
  EXPECT_LE(b.Ch(3).Pitch, b.Ch(3).PitchHigh);
  // Without a note there is no pitch to slide, and 1FF must leave it at 0 instead of driving it
  // negative.
  EXPECT_EQ(b.Ch(4).Pitch, 0);
}

}  // namespace
}  // namespace modt
