// Module sequencer: tick timing, note triggering, the order walk with jumps, ends and restarts,
// the channel resets, envelopes, fade-out, automatic vibrato and seeking by dry ticks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "console/mod_mix.h"
#include "console/mod_play.h"
#include "engine/play.h"
#include "engine/songwork.h"
#include "tests/native/mod_fixture.h"

namespace modt {
namespace {

// Checks the module sequencer by building tiny songs, advancing them tick by tick and reading the
// song and channel fields back. A typical case fills in the header, instruments, patterns, orders
// and cells, and calls Start last. Values planted between steps act as markers: whether they
// survive the next step tells which path it took. Patterns of one row at speed 1 make a step equal
// to an order, so end and jump cases can count steps. The seek case also borrows the globals
// SongWork and TickStep and puts them back.
TEST(ModPeriod, LinearAndAmigaPitches) {
  ModSongBuilder b(ModKindXm);
  b.S().Header.Flags = kModLinearFreq;
  EXPECT_EQ(ModPeriod(&b.S(), 48, 0), (7680 - 64 * 48) << 12);
  // Finetune moves the linear period by half its value in the opposite direction: -128 adds 64,
  // the distance of one semitone.
  EXPECT_EQ(ModPeriod(&b.S(), 48, -128), (7680 - 64 * 48 + 64) << 12);
  // Keys above 118 are clamped, so a wild note number still gives a valid period.
  EXPECT_EQ(ModPeriod(&b.S(), 200, 0), ModPeriod(&b.S(), 118, 0));
  b.S().Header.Flags = 0;
  // twice the Amiga period, octave 0 at << 12
  EXPECT_EQ(ModPeriod(&b.S(), 0, 0), (2 * 16 * 856) << 12);
  EXPECT_EQ(ModPeriod(&b.S(), 12, 0), (2 * 16 * 856) << 11);
  EXPECT_EQ(ModPeriod(&b.S(), 0, -16), (2 * 16 * 862) << 12);  // floor(-16 / 16) = -1
  // Finetune splits into a table step of 16 and a remainder that interpolates: -1 is step -1 with
  // remainder 15, so 862 weighs 1 and 856 weighs 15.
  EXPECT_EQ(ModPeriod(&b.S(), 0, -1), (2 * (862 * 1 + 856 * 15)) << 12);
  EXPECT_EQ(ModPeriod(&b.S(), 11, 127), (2 * (431 * 1 + 428 * 15)) << 12);  // the table's tail
}

TEST(ModTickTiming, FramesPerTickAndHostileTempos) {
  // A tick lasts rate * 2.5 / bpm frames, rounded down: 44100 * 2.5 / 125 = 882. Tempo 0 counts as
  // 125, giving 441, and tempo 65535 would give 0.84 frames but is held at 1, so that a tick still
  // consumes time.
  struct Case {
    int rate, bpm, perTick;
  } cases[] = {{44100, 125, 882}, {22050, 0, 441}, {22050, 65535, 1}, {44100, 32, 3445}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpm);
    ModSongBuilder b(ModKindXm, 1, 1, c.bpm);
    b.Pattern(64);
    b.Orders({0});
    b.S().OutputRate = c.rate;
    b.Start();
    // one-tick rows: ten rows fill ten ticks' frames, the eleventh starts with the next frame
    ASSERT_EQ(ModTick(b.W(), nullptr, 10 * c.perTick, 0), 1);
    EXPECT_EQ(b.S().SamplesPerTick, c.perTick);
    EXPECT_EQ(b.S().RowsPlayed, 10);
    // One more frame is enough to process the next tick, because a tick runs at its first frame
    // and not at its last.
    ModTick(b.W(), nullptr, 1, 0);
    EXPECT_EQ(b.S().RowsPlayed, 11);
    // a long block ends its ticks too, and every frame of it is rendered
    std::vector<int16_t> out(2 * 5000, 0x1234);
    // No note was placed, so the render is silent, and a frame left unwritten would still hold
    // 0x1234.
    ModTick(b.W(), out.data(), 5000, 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 2 * 5000);
  }
}

TEST(ModTick, NoSongOrNoKindDoesNothing) {
  std::vector<int16_t> out(200, 0x1234);
  EXPECT_EQ(ModTick(nullptr, out.data(), 100, 0), 0);
  EXPECT_EQ(ModResetSong(nullptr, 1), 0);
  ModSongBuilder b(ModKindNone);
  EXPECT_EQ(ModResetSong(&b.S(), 1), 0);
  EXPECT_EQ(ModTick(b.W(), out.data(), 100, 0), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0x1234), 200);  // nothing was mixed
}

TEST(ModNoteDelay, EdReadsTheCellOnItsTick) {
  ModSongBuilder b(ModKindXm, 1, 6);
  b.Instrument();
  b.Pattern(2);
  b.Orders({0});
  // Effect 14 with 0xD3 delays the cell to tick 3 of the row's six. Column 0x30 sets volume 0x20,
  // as the column's values start at 0x10.
  b.Put(0, 0, 0, {kC4, 1, 0x30, 14, 0xD3});
  b.Start();
  // A volume that neither the note nor the column would set, so an early write shows.
  b.Ch(0).Volume = 0x11000;
  // Three steps run ticks 0 to 2, and the step after them runs tick 3. Keys are stored one below
  // the cell's note number.
  b.Step(3);
  EXPECT_EQ(b.Ch(0).Key, -1);
  EXPECT_EQ(b.Ch(0).Volume, 0x11000);  // neither the note nor the volume column ran
  b.Step();
  EXPECT_EQ(b.Ch(0).Key, kC4 - 1);
  EXPECT_EQ(b.Ch(0).Volume, 0x20 << 12);
  EXPECT_EQ(b.Ch(0).NoteTriggered, 1);
}

TEST(ModTrigger, PortamentoKeepsTheSampleUnlessTheInstrumentChanges) {
  struct Case {
    const char* name;
    Cell second;
    bool restarts;
  } cases[] = {
      {"plain note", {kC4 + 2, 1, 0, 0, 0}, true},
      {"3xx", {kC4 + 2, 1, 0, 3, 0x10}, false},
      {"5xy", {kC4 + 2, 1, 0, 5, 0x01}, false},
      {"column F0", {kC4 + 2, 1, 0xF0, 0, 0}, false},
      {"column FF", {kC4 + 2, 0, 0xFF, 0, 0}, false},
      {"3xx with another instrument", {kC4 + 2, 2, 0, 3, 0x10}, true},
      {"column F5 with another instrument", {kC4 + 2, 2, 0xF5, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModSongBuilder b(ModKindXm, 1, 1);
    b.Instrument();
    b.Instrument();
    b.Pattern(2);
    b.Orders({0});
    b.Put(0, 0, 0, {kC4, 1, 0, 0, 0});
    b.Put(0, 1, 0, c.second);
    b.Start();
    b.Step();
    const int32_t firstPitch = b.Ch(0).Pitch;
    // Marks the playing sample: a restart sets the position back to 0 and raises the flag again,
    // while a portamento leaves both as planted.
    b.Ch(0).SamplePos = 0x123000;
    b.Ch(0).NoteTriggered = 0;
    b.Step();
    EXPECT_EQ(b.Ch(0).SamplePos == 0, c.restarts);
    EXPECT_EQ(b.Ch(0).NoteTriggered, c.restarts ? 1 : 0);
    // the new note becomes the portamento's goal either way
    EXPECT_EQ(b.Ch(0).TonePortaTarget, ModPeriod(&b.S(), kC4 + 1, 0));
    // The glide has not arrived after one tick, so the pitch must still differ from its goal. A
    // restart jumps to the new pitch at once.
    if (!c.restarts) EXPECT_NE(b.Ch(0).Pitch, b.Ch(0).TonePortaTarget);
    if (c.restarts) EXPECT_NE(b.Ch(0).Pitch, firstPitch);
  }
}

TEST(ModTrigger, KeyOffAndMissingSamples) {
  ModSongBuilder b(ModKindXm, 1, 1);
  ModInstrument& ins = b.Instrument();
  // The sample table is indexed by key, one below the note, so this gap is hit by note kC4 + 3 in
  // row 2.
  ins.Samples[kC4 + 2] = nullptr;
  b.Pattern(4);
  b.Orders({0});
  b.Put(0, 0, 0, {kC4, 1, 0, 0, 0});
  b.Put(0, 1, 0, {kKeyOff, 0, 0, 0, 0});
  b.Put(0, 2, 0, {kC4 + 3, 1, 0, 0, 0});  // key kC4 + 2 maps to no sample
  b.Put(0, 3, 0, {200, 9, 0, 0, 0});      // note and instrument out of range: nothing
  b.Start();
  b.Step();
  EXPECT_EQ(b.Ch(0).Volume, 64 << 12);
  b.Step();
  // without a volume envelope a key off silences and stops the channel
  EXPECT_EQ(b.Ch(0).Key, 96);
  EXPECT_EQ(b.Ch(0).Volume, 0);
  EXPECT_EQ(b.Ch(0).Flags & kModChStopped, kModChStopped);
  // The key off already left the volume at 0. It is raised again so that the next row's zero can
  // be credited to the missing sample.
  b.Ch(0).Volume = 0x10000;
  b.Step();
  EXPECT_EQ(b.Ch(0).Volume, 0);
  EXPECT_EQ(b.Ch(0).Sample, nullptr);
  b.Step();
  // Out-of-range numbers are stored as -1 and not kept from the row before, so no later lookup can
  // use them as an index.
  EXPECT_EQ(b.Ch(0).Key, -1);
  EXPECT_EQ(b.Ch(0).InstIndex, -1);
}

TEST(ModTrigger, RestartAfterStopResetsTheFilter) {
  ModSongBuilder b(ModKindMod, 1, 1);
  b.Instrument();
  b.Pattern(3);
  b.Orders({0});
  b.Put(0, 0, 0, {kC4, 1, 0, 0, 0});
  b.Put(0, 1, 0, {kKeyOff, 0, 0, 0, 0});
  b.Put(0, 2, 0, {kC4, 1, 0, 0, 0});
  b.Start();
  b.Step(2);
  ASSERT_TRUE(b.Ch(0).Flags & kModChStopped);
  ModMixFilters[0].Hold = 7;  // reset by the restart
  ModMixFilters[0].RingIndex = 1;
  b.Step();
  // Masking both flags checks two things at once: the stop is cleared and the restart is marked.
  EXPECT_EQ(b.Ch(0).Flags & (kModChStopped | kModChRestarted), kModChRestarted);
  EXPECT_EQ(ModMixFilters[0].Hold, ModMixSet.HoldLength);
  EXPECT_EQ(ModMixFilters[0].RingIndex, 0);
  EXPECT_EQ(ModMixCounterH[0], 10);
}

// A MOD of one-row patterns at speed 1: every step is one row.
ModSongBuilder& OneRowSong(ModSongBuilder& b, int orders) {
  std::vector<int> o;
  // Order i names pattern i, so a cell put into a pattern belongs to exactly one place in the
  // song.
  for (int i = 0; i < orders; ++i) {
    b.Pattern(1);
    o.push_back(i);
  }
  b.Orders(o);
  return b;
}

TEST(ModEnd, JumpToTheStartPlaysTwiceThenRingsOut) {
  ModSongBuilder b(ModKindMod, 1, 1);
  b.Instrument(1000, 64, true);
  OneRowSong(b, 2);
  b.Put(0, 0, 0, {kC4, 1, 0, 0, 0});  // a sounding channel: a peak tracker would see it
  b.Put(1, 0, 0, {0, 0, 0, 0xB, 0x00});
  b.Start(2);
  int steps = 0, jumps = 0;
  while (jumps < 2 && steps < 100) {
    // The flag is read before the step so that only its rise from 0 counts as a jump, not a value
    // still standing from an earlier step.
    const int32_t wrapped = b.S().WrappedFlag;
    b.Step();
    ++steps;
    if (!wrapped && b.S().WrappedFlag) ++jumps;
  }
  EXPECT_EQ(steps, 4);  // orders 0 1, the restart, 0 1
  const int32_t rows = b.S().RowsPlayed;
  int after = 0;
  while (!b.S().StopFlag && after < 100) {
    b.Step();
    ++after;
  }
  // Once the passes are used up, the stop flag comes 32 ticks later, which leaves time for the
  // tail of the sound.
  EXPECT_EQ(after, 32);
  EXPECT_EQ(b.S().RowsPlayed, rows);  // no tick was processed while ringing out
  EXPECT_EQ(b.S().LoopsLeft, 0);
  EXPECT_EQ(b.Ch(0).MaxVolume, 0);  // a run with sound tracks no peaks
}

TEST(ModEnd, BackwardJumpToALaterOrder) {
  ModSongBuilder b(ModKindMod, 1, 1);
  OneRowSong(b, 5);
  b.Put(4, 0, 0, {0, 0, 0, 0xB, 0x03});
  b.Start(2);
  // Five steps play orders 0 to 4, and the jump in the fifth sends the position back to 3.
  b.Step(5);
  ASSERT_EQ(b.S().WrappedFlag, 1);
  EXPECT_EQ(b.S().OrderPos, 3);
  const int32_t rows = b.S().RowsPlayed;
  b.Step();  // the one tick at order 3
  EXPECT_EQ(b.S().RowsPlayed, rows + 1);
  EXPECT_EQ(b.S().OrderPos, 4);
  // Starts at 1 because the tick at order 3 already belongs to the 32 ticks before the stop.
  int after = 1;
  while (!b.S().StopFlag && after < 100) {
    b.Step();
    ++after;
  }
  EXPECT_EQ(after, 32);
  EXPECT_EQ(b.S().RowsPlayed, rows + 1);
}

TEST(ModEnd, LastPassIgnoresEarlierJumps) {
  struct Case {
    int target;
    bool taken;
  } cases[] = {{0, false}, {1, true}, {2, true}};
  // The jump sits in order 1 and no further pass is asked for. Target 0 is ignored and play goes
  // on to order 2, target 1 repeats its own order and counts as backward, and target 2 is a plain
  // forward jump. Targets 0 and 2 leave the same position and flags, so the loop-start order alone
  // tells them apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ModSongBuilder b(ModKindMod, 1, 1);
    OneRowSong(b, 3);
    b.Put(1, 0, 0, {0, 0, 0, 0xB, static_cast<uint8_t>(c.target)});
    b.Start(0);
    b.Step(2);
    EXPECT_EQ(b.S().OrderPos, c.taken ? c.target : 2);
    EXPECT_EQ(b.S().WrappedFlag, c.taken && c.target <= 1 ? 1 : 0);
    EXPECT_EQ(b.S().BackwardSeen, c.taken && c.target <= 1 ? 1 : 0);
    // the loop-start order takes the first Bxx met, taken or not
    EXPECT_EQ(b.S().LoopStartOrder, c.target);
  }
}

TEST(ModEnd, OrderListShapes) {
  {
    SCOPED_TRACE("an order naming no pattern ends the song");
    ModSongBuilder b(ModKindMod, 1, 1);
    b.Pattern(1);
    // Entry 7 has no pattern behind it. The end shows on the second step, when that entry is
    // reached, and the third entry is not played.
    b.Orders({0, 7, 0});
    b.Start(0);
    b.Step();
    EXPECT_EQ(b.S().EndFlag, 0);
    b.Step();
    EXPECT_EQ(b.S().EndFlag, 1);
  }
  {
    SCOPED_TRACE("order entry 255 and the song length end it");
    ModSongBuilder b(ModKindMod, 1, 1);
    b.Pattern(1);
    b.Orders({0, 255});
    b.Start(0);
    // Unlike an unknown pattern number, the 255 is noticed in the same step that finishes order 0.
    b.Step();
    EXPECT_EQ(b.S().EndFlag, 1);
  }
  {
    SCOPED_TRACE("a pattern without cells is skipped");
    ModSongBuilder b(ModKindXm, 1, 1);
    b.Instrument();
    b.Pattern(1);
    b.Pattern(2, false);
    b.Pattern(1);
    b.Orders({0, 1, 2});
    b.Put(2, 0, 0, {kC4, 1, 0, 0, 0});
    b.Start(0);
    // One step for order 0 and two while the empty two-row pattern is current, so the note of
    // order 2 waits for the fourth step.
    b.Step(3);
    EXPECT_EQ(b.S().OrderPos, 2);
    EXPECT_EQ(b.Ch(0).Key, -1);
    b.Step();
    EXPECT_EQ(b.Ch(0).Key, kC4 - 1);
    EXPECT_EQ(b.S().EndFlag, 1);
  }
}

TEST(ModEnd, XmRestartsAtItsRestartPosition) {
  ModSongBuilder b(ModKindXm, 1, 1);
  OneRowSong(b, 3);
  b.S().Header.RestartPosition = 1;
  b.Start(-1);
  // The third step finishes the last order and raises the end flag. The restart itself happens in
  // the step after it, which clears the flag.
  b.Step(3);
  ASSERT_EQ(b.S().EndFlag, 1);
  b.Step();
  EXPECT_EQ(b.S().EndFlag, 0);
  EXPECT_EQ(b.S().OrderPos, 2);  // order 1 was played by the restart tick
  EXPECT_EQ(b.S().LoopStartOrder, 1);
  EXPECT_EQ(b.W()->Head.LoopsLeft, 1);  // passes counted upward
}

TEST(ModReset, RestartAtOrderZeroKeepsTheMixerHistory) {
  ModSongBuilder b(ModKindMod, 1, 3);
  b.Instrument();
  OneRowSong(b, 1);
  b.Put(0, 0, 0, {kC4, 1, 0, 0xF, 0x02});
  b.Start(-1);
  // F02 in row 0 cuts the row from three ticks to two, so two steps finish the one-row song.
  b.Step(2);
  ASSERT_EQ(b.S().Speed, 2);
  ModChannel& c = b.Ch(0);
  // The first two values belong to the mixer and must outlive the restart, or the output would
  // jump. The vibrato depth is effect state and must not.
  c.MixLeft = 77;
  c.LastOut = 5;
  c.Flags |= kModChStopped;
  c.VibDepth = 9;
  b.Step();  // the end of the order list: the restart's tick reads row 0 again
  EXPECT_EQ(b.S().OrderPos, 0);
  EXPECT_EQ(b.S().Tick, 1);
  EXPECT_EQ(c.MixLeft, 77);
  EXPECT_EQ(c.LastOut, 5);
  EXPECT_EQ(c.VibDepth, 0);
  EXPECT_EQ(b.S().Speed, 2);  // reset to 3, then row 0's F02 again
  EXPECT_EQ(c.Flags & kModChRestarted, kModChRestarted);
  // A direct reset with 1 also wipes what the restart kept: the mixer history and the flags.
  ModResetSong(&b.S(), 1);
  EXPECT_EQ(c.MixLeft, 0);
  EXPECT_EQ(c.Flags, 0);
  EXPECT_EQ(c.DeclickSkip, 1);
}

TEST(ModReset, PanningByKind) {
  struct Case {
    ModKind kind;
    int32_t pan[5];
  } cases[] = {
      {ModKindMod, {0, 0xFF000, 0xFF000, 0, 0}},
      {ModKindXm, {0x80000, 0x80000, 0x80000, 0x80000, 0x80000}},
  };
  for (const Case& c : cases) {
    ModSongBuilder b(c.kind, 8);
    b.Start();
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(b.Ch(i).Panning, c.pan[i]) << i;
      EXPECT_EQ(b.Ch(i).FinalPanning, c.pan[i]) << i;
    }
    EXPECT_EQ(b.Ch(3).RetrigInterval, 1);
    EXPECT_EQ(b.Ch(3).ChannelIndex, 3);
    EXPECT_EQ(b.Ch(3).Fadeout, 0x10000);
  }
}

TEST(ModEnvelope, SustainLoopAndFadeOut) {
  ModSongBuilder b(ModKindXm, 1, 20);
  ModInstrument& ins = b.Instrument();
  ins.VolType = kModEnvOn | kModEnvSustain | kModEnvLoop;
  ins.VolSustain = 2;
  ins.VolLoopStart = 4;
  ins.VolLoopEnd = 7;
  // The level drops from 64 to 32 at the sustain point, so the volume shows whether the envelope
  // really waits there.
  for (int i = 0; i < kModEnvelopeTicks; ++i) ins.VolEnv[i] = static_cast<uint8_t>(i < 2 ? 64 : 32);
  ins.Fadeout = 0x1000;
  b.Pattern(2);
  b.Orders({0});
  b.Put(0, 0, 0, {kC4, 1, 0, 0, 0});
  b.Put(0, 1, 0, {kKeyOff, 0, 0, 0, 0});
  b.Start();
  b.Step(10);
  EXPECT_EQ(b.Ch(0).VolEnvPos, 2);  // held at the sustain point
  // Channel volume times envelope level: 64 << 12 scaled by 32 / 64 is 131072, and the final shift
  // by 6 makes it 2048.
  EXPECT_EQ(b.Ch(0).FinalVolume, ((64 << 12) * 32 >> 6) >> 6);
  b.Step(11);  // row 1: key off
  ASSERT_EQ(b.Ch(0).KeyOff, 1);
  EXPECT_EQ(b.Ch(0).VolEnvPos, 3);
  // 4, 5, 6, then the loop end sends 7 back to 4
  b.Step(4);
  EXPECT_EQ(b.Ch(0).VolEnvPos, 4);
  // Fade-out takes twice the instrument's value per tick and starts on the key-off tick itself:
  // five ticks take 0xA000 and leave 0x6000, which the next three bring to exactly 0.
  EXPECT_EQ(b.Ch(0).Fadeout, 0x10000 - 5 * 0x2000);
  b.Step(3);
  EXPECT_EQ(b.Ch(0).Fadeout, 0);
  EXPECT_EQ(b.Ch(0).FinalVolume, 0);
}

TEST(ModEnvelope, PanningEnvelopeSwingsTowardTheNearerEdge) {
  ModSongBuilder b(ModKindXm, 1, 4);
  ModInstrument& ins = b.Instrument();
  ins.PanType = kModEnvOn;
  for (auto& v : ins.PanEnv) v = 64;  // full right
  b.Pattern(1);
  b.Orders({0});
  b.Put(0, 0, 0, {kC4, 1, 0xC4, 0, 0});  // panning 0x44000
  b.Start();
  b.Step();
  // Column 0xC4 gives panning 68 << 12, here rescaled from a range of 255 to 256. The full-right
  // envelope moves it by its distance to the nearer edge, the left one, so the result is twice q
  // and not the right edge.
  const int32_t q = 0x44000 * 256 / 255;
  EXPECT_EQ(b.Ch(0).FinalPanning, q + q);
  EXPECT_EQ(b.Ch(0).PanEnvPos, 1);
}

TEST(ModAutoVibrato, SweepRisesToTheDepthUntilKeyOff) {
  ModSongBuilder b(ModKindXm, 1, 8);
  b.S().Header.Flags = kModLinearFreq;
  ModInstrument& ins = b.Instrument();
  ins.VibType = 0;
  ins.VibDepth = 8;
  ins.VibRate = 16;
  ins.VibSweep = 4;
  // A constant full-level envelope keeps the note alive past the key off, which would stop the
  // channel if the instrument had no volume envelope.
  ins.VolType = kModEnvOn;
  for (auto& v : ins.VolEnv) v = 64;
  b.Pattern(2);
  b.Orders({0});
  b.Put(0, 0, 0, {kC4, 1, 0, 0, 0});
  b.Put(0, 1, 0, {kKeyOff, 0, 0, 0, 0});
  b.Start();
  b.Step(2);
  // The sweep spreads the depth over four ticks, so two ticks give half of 8 << 12. The position
  // moves by the rate, 16 per tick.
  EXPECT_EQ(b.Ch(0).AutoVibAmount, 2 * (8 << 12) / 4);
  EXPECT_EQ(b.Ch(0).AutoVibPos, 32u);
  // type 0 reads the negative sine, at index 32 >> 2 = 8: -90
  EXPECT_EQ(b.Ch(0).OutPitch, b.Ch(0).Pitch + (-90 * (2 * (8 << 12) / 4) >> 7));
  b.Step(4);
  // After six ticks the amount stays at the full depth, because the sweep stops there instead of
  // growing to 6 / 4 of it.
  EXPECT_EQ(b.Ch(0).AutoVibAmount, 8 << 12);
  b.Step(3);  // key off on row 1 freezes the amount
  b.Ch(0).AutoVibAmount = 100;
  b.Step();
  EXPECT_EQ(b.Ch(0).AutoVibAmount, 100);
}

TEST(ModFrequency, StepFrequencyAndFilterIndex) {
  struct Case {
    ModKind kind;
    uint16_t flags;
    double hz;
  } cases[] = {
      // key 60: linear period 3840, Amiga 856 (twice 428)
      {ModKindXm, kModLinearFreq, 8363.0 * 2.0},
      {ModKindMod, 0, 3546894.6 * 4 / 856},
      {ModKindXm, 0, 3579364.0 * 4 / 856},
  };
  for (const Case& c : cases) {
    ModSongBuilder b(c.kind, 1, 1);
    b.S().Header.Flags = c.flags;
    b.Instrument();
    b.Pattern(1);
    b.Orders({0});
    b.Put(0, 0, 0, {kC4 + 12, 1, 0, 0, 0});
    b.Start();
    b.Step();
    const ModChannel& ch = b.Ch(0);
    // Guards the Amiga branch below, which divides by this pitch.
    ASSERT_GT(ch.OutPitch, 0);
    double f;
    if (c.flags) {
      f = 8363.0 * std::pow(2.0, (4608.0 - ch.OutPitch / 4096.0) / 768.0);
    } else {
      f = (c.kind == ModKindXm ? 3579364.0 : 3546894.6) * 4.0 / (ch.OutPitch / 4096.0);
    }
    // The expected frequency comes from the channel's own pitch, so it can be compared exactly.
    // The table's value is computed separately and gets a tolerance of 1 Hz.
    EXPECT_EQ(ch.Frequency, static_cast<int32_t>(std::lround(f)));
    EXPECT_NEAR(ch.Frequency, c.hz, 1.0);
    // The step is sample frames per output frame with 12 fraction bits: 16726 * 4096 / 44100 gives
    // 1553 in the linear case, and the filter index there is 388.
    EXPECT_EQ(ch.Step, static_cast<int32_t>(f * 4096.0 / 44100.0));
    EXPECT_EQ(ch.FilterIndex, static_cast<int32_t>(1024 / (44100.0 / (f + 1))));
    EXPECT_TRUE(ch.Flags & kModChFilterMoved);
    EXPECT_FALSE(ch.Flags & kModChFilterTop);
  }
}

TEST(ModSeek, DryTicksGiveTheStateOfStraightPlay) {
  ModSongBuilder b(ModKindXm, 2, 3);
  b.S().Header.Flags = kModLinearFreq;
  ModInstrument& ins = b.Instrument(4000, 48, true);
  ins.VolType = kModEnvOn | kModEnvLoop;
  ins.VolLoopStart = 3;
  ins.VolLoopEnd = 9;
  for (int i = 0; i < kModEnvelopeTicks; ++i) ins.VolEnv[i] = static_cast<uint8_t>(i * 7 % 65);
  ins.VibDepth = 4;
  ins.VibRate = 9;
  b.Pattern(8);
  b.Pattern(4);
  b.Orders({0, 1, 0});
  // The cells mix effects that carry state from tick to tick, such as vibrato, slides, tremolo and
  // a tempo change, since those would drift if a dry tick skipped any of their work.
  b.Put(0, 0, 0, {kC4, 1, 0x40, 4, 0x37});
  b.Put(0, 1, 1, {kC4 + 5, 1, 0, 0, 0x47});
  b.Put(0, 3, 0, {0, 0, 0x65, 1, 0x08});
  b.Put(0, 5, 1, {0, 0, 0, 0xF, 0x60});
  b.Put(1, 0, 0, {kC4 - 3, 1, 0, 0x9, 0x04});
  b.Put(1, 2, 1, {0, 0, 0xD2, 0x7, 0x48});
  b.Start(0);
  // Song time counts in units of 100 ns, ten million to the second.
  b.S().TimePerFrame = 1e7 / 44100;
  ModWork seek;
  // Both runs start from the same bytes, and the copied pointers lead to the same samples, so
  // sample pointers can be compared directly at the end.
  std::memcpy(&seek, b.W(), sizeof seek);

  std::vector<int16_t> out(2 * 1024);
  int64_t played = 0;
  // 40960 frames make about 39 ticks, 15 of 882 frames and the rest of 1148 after the tempo
  // change. That passes the 36 ticks of the first two orders and ends inside the third.
  for (int i = 0; i < 40; ++i) {
    ModTick(b.W(), out.data(), 1024, 0);
    played += 1024;
  }
  // the seek's fast-forward: engine ticks of 4 ms (176 frames) while TickStep is a jump
  SongWork = nullptr;
  SongWorkFree();
  SongWork = &seek.Head;
  seek.Head.TickPeriod = 40000;
  TickStep.store(5000);
  const int32_t n = 176;
  int64_t stepped = 0;
  // Whole steps of 176 frames fit 232 times and cover 40832 frames. The remaining 128 are played
  // separately below, so both runs end on the same frame.
  while (stepped + n <= played) {
    ASSERT_EQ(ModAdvance(), 1);
    stepped += n;
  }
  TickStep.store(1);
  // The copy lives on this function's stack, so the global must let go of it before the test
  // returns.
  SongWork = nullptr;
  ModTick(&seek, nullptr, static_cast<int32_t>(played - stepped), 1);
  EXPECT_GT(seek.Song.Channels[0].MaxVolume, 0);  // the dry steps tracked peaks
  // The 128 leftover frames went straight to ModTick, which adds no engine tick, so the count
  // stays at 232.
  EXPECT_EQ(seek.Head.TickCount, static_cast<uint32_t>(played / n));
  EXPECT_EQ(seek.Head.SongTime, static_cast<int64_t>(played / n) * 39909);  // 176 frames, rounded
  // The sequencer's state is that of straight play; the mixer's fields (sample positions, ramps,
  // filter history) are not stepped by a dry run.
  const ModSong &a = seek.Song, &p = b.S();
  // The two runs used blocks of 1024 and 176 frames, so equal fields also show that the block
  // length does not affect the sequencer.
  EXPECT_EQ(std::make_tuple(a.Tick, a.Speed, a.Bpm, a.Row, a.OrderPos, a.GlobalVolume, a.SamplesToNextTick,
                            a.RowsPlayed, a.LoopsLeft, a.EndFlag, a.WrappedFlag),
            std::make_tuple(p.Tick, p.Speed, p.Bpm, p.Row, p.OrderPos, p.GlobalVolume, p.SamplesToNextTick,
                            p.RowsPlayed, p.LoopsLeft, p.EndFlag, p.WrappedFlag));
  for (int i = 0; i < 2; ++i) {
    const ModChannel &x = a.Channels[i], &y = p.Channels[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(std::make_tuple(x.Key, x.Volume, x.FinalVolume, x.LeftVolume, x.RightVolume, x.Panning, x.Pitch,
                              x.OutPitch, x.Step, x.FilterIndex, x.VolEnvPos, x.VibPos, x.AutoVibPos, x.Sample),
              std::make_tuple(y.Key, y.Volume, y.FinalVolume, y.LeftVolume, y.RightVolume, y.Panning, y.Pitch,
                              y.OutPitch, y.Step, y.FilterIndex, y.VolEnvPos, y.VibPos, y.AutoVibPos, y.Sample));
  }
  EXPECT_EQ(seek.Head.LoopsLeft, b.W()->Head.LoopsLeft);
}

}  // namespace
}  // namespace modt
