// The SNES MIDI recorder: the event hook's time events and de-duplication, the store's cap, the
// variable-length deltas, the track builder's set-up, notes, bends and controllers, and whole
// files through the register log (every file checked by midicsv).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "console/spc.h"
#include "console/spc_analysis.h"
#include "console/spc_midi.h"
#include "engine/cfg.h"
#include "output/reglog.h"
#include "tests/native/spc_fixture.h"
#include "tests/native/spc_midi_fixture.h"

namespace {

namespace fs = std::filesystem;
using midifix::Bytes;
using midifix::Event;

// Note frequency is base frequency times pitch / 16000, so this pitch plays the table's base
// unchanged. Pitch and key-on events carry the pitch times 8, hence the `* 8` wherever it is
// passed to the hook.
constexpr int32_t kA4Pitch = 16000;  // with a base frequency of 440 Hz: A4, note 69

// Plays the machine's part by hand: a test sets the cycle total, calls the event hook, then reads
// back either the raw stream or the finished track. No emulation runs except in the last test,
// which loads a snapshot.
struct SpcMidi : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The analysis thread writes SpcPitchTable, so it has to be stopped before the table is filled
    // below, or it could overwrite the 440 Hz entries.
    SpcAnalysisStop();
    // Set before the hook reset, because the reset takes the current total as time 0 of the
    // recording.
    SpcCycleTotal = 0;
    SpcMidiOpen();
    SpcMidiHookReset();
    // Every source gets the same base, so the source number a test picks does not change the note.
    for (float& f : SpcPitchTable) f = 440.0f;
    // A random name keeps test processes that run side by side from sharing out.MID and deleting
    // each other's directory.
    dir = fs::temp_directory_path() / ("korvel_midi_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    SpcMidiClose();
    fs::remove_all(dir);
  }
  // The hook is given no time; it reads SpcCycleTotal, so the total must be set first. Totals are
  // absolute, and the stream stores the differences.
  static void At(int32_t total, int32_t kind, int32_t voice, int32_t value = 0) {
    SpcCycleTotal = total;
    SpcDspEventHook(kind, voice, value);
  }
  // What a restore emits for a voice: source, volumes and pitch.
  static void Prime(int32_t voice, int32_t total, int32_t left = 64, int32_t right = 64, int32_t pitch = kA4Pitch) {
    // Four events of five bytes each. The default volumes of 64 and 64 give velocity 64 and the
    // centred pan 64.
    At(total, kSpcEventSource, voice, 0);
    At(total, kSpcEventVolumeLeft, voice, left);
    At(total, kSpcEventVolumeRight, voice, right);
    At(total, kSpcEventPitch, voice, pitch * 8);
  }
  // Flatten copies the bytes out before ChunkFree releases the chunks, so the result does not
  // depend on the buffer. A larger scale gives fewer ticks.
  static Bytes Track(int32_t stream, double scale = 1.0) {
    ChunkBuf out{};
    SpcMidiWriteTrack(&out, stream, kLogMidiResolution, scale);
    Bytes b = midifix::Flatten(&out);
    ChunkFree(&out);
    return b;
  }
  static Bytes Stream(int32_t stream) { return midifix::Flatten(SpcMidiStream(stream)); }
  // The first event of the track with this status byte (and first data byte, when given).
  static const Event* Find(const std::vector<Event>& ev, uint8_t status, int data1 = -1) {
    // The result points into `ev`, so the vector must outlive it. For a meta event the first data
    // byte is its type, which is how a tempo is looked up with 0xFF and 0x51.
    for (const Event& e : ev)
      if (e.Data[0] == status && (data1 < 0 || e.Data[1] == data1)) return &e;
    return nullptr;
  }
  // A whole file through the register log's MIDI form; midicsv must read it.
  Bytes LogFile(int32_t rate, void (*record)()) {
    // `record` is a plain function pointer, so the lambdas passed here cannot capture. It has to
    // run between LogBegin and LogClose, and the file is read only after the close, when it is
    // complete.
    const fs::path file = dir / "out.MID";
    LogMidiTrackFn = SpcMidiWriteTrack;
    LogAnalysisRunningFn = SpcAnalysisRunning;
    LogOpen(file.string().c_str(), LogMidi, rate);
    LogBegin();
    record();
    LogClose();
    std::ifstream f(file, std::ios::binary);
    Bytes b(std::istreambuf_iterator<char>(f), {});
    std::string why;
    EXPECT_TRUE(midifix::MidicsvAccepts(file.string(), &why)) << why;
    return b;
  }
};

// At scale 1 one tick is 32 cycle units: 1024000 / 32 = 32000 ticks. The scale divides that, so
// 2.0 gives 16000 and 0.5 gives 64000.
TEST_F(SpcMidi, NoteLengthFollowsTheCycleTotalAndTheScale) {
  const struct {
    double scale;
    uint64_t ticks;
  } cases[] = {{1.0, 32000}, {2.0, 16000}, {0.5, 64000}};
  Prime(0, 0);
  At(1000, kSpcEventKeyOn, 0, kA4Pitch * 8);
  At(1000 + 1024000, kSpcEventKeyOff, 0);
  for (const auto& c : cases) {
    const std::vector<Event> ev = midifix::Events(Track(0, c.scale));
    const Event* on = Find(ev, 0x90);
    const Event* off = Find(ev, 0x80);
    ASSERT_TRUE(on && off) << c.scale;
    EXPECT_EQ(off->Tick - on->Tick, c.ticks) << c.scale;
    EXPECT_EQ(on->Data[1], 69) << "A4 at 440 Hz";
    EXPECT_EQ(on->Data[2], 64) << "velocity: the mean of the volumes";
  }
}

TEST_F(SpcMidi, EventsOfOneCycleShareOneTimeEvent) {
  At(500, kSpcEventSource, 2, 3);
  At(500, kSpcEventVolumeLeft, 2, -10);
  At(500, kSpcEventKeyOff, 2);
  At(600, kSpcEventKeyOff, 2);
  // A kind byte, then a 32-bit value with the high byte first; a key-off is the kind byte alone.
  // Kind 0 is the time since the previous event: 0x01F4 = 500, then 600 - 500 = 100. The volume
  // -10 is stored as FFFFFFF6. In all 5 + 5 + 5 + 1 + 5 + 1 = 22 bytes.
  EXPECT_EQ(Stream(2), (Bytes{0, 0, 0, 0x01, 0xF4, 6, 0, 0, 0, 3, 4, 0xFF, 0xFF, 0xFF, 0xF6, 2, 0, 0, 0, 0, 100, 2}));
  EXPECT_EQ(SpcMidiBytes(), 22u);
}

// The restore is time 0 of the recording; the play start then restarts the cycle total from 0.
TEST_F(SpcMidi, TimeRunsFromTheRestoreThroughTheCounterRestart) {
  SpcCycleTotal = 5000000;
  SpcMidiHookReset();
  Prime(3, 5000000);
  // The total falls from 5000000 to 1000 here. A plain difference would be negative; the hook must
  // take the fall as a restart and count 1000 units from 0.
  At(1000, kSpcEventKeyOn, 3, kA4Pitch * 8);
  At(1000 + 1024000, kSpcEventKeyOff, 3);
  const Bytes s = Stream(3);
  // The four events of Prime at five bytes each; a time event ahead of them would put kind 0 in
  // the first byte.
  ASSERT_GE(s.size(), 20u);
  EXPECT_EQ(s[0], kSpcEventSource) << "no time event before the restore's events";
  const std::vector<Event> ev = midifix::Events(Track(3));
  const Event* on = Find(ev, 0x93);
  const Event* off = Find(ev, 0x83);
  ASSERT_TRUE(on && off);
  // 1000 / 32 = 31.25, cut to 31.
  EXPECT_EQ(on->Tick, 32u + 31u) << "the set-up's 32, then 1000 units";
  EXPECT_EQ(off->Tick - on->Tick, 32000u);
}

TEST_F(SpcMidi, RepeatedValuesAreDroppedUntilTheNextRestore) {
  for (int32_t kind : {kSpcEventPitch, kSpcEventVolumeLeft, kSpcEventVolumeRight, kSpcEventSource}) {
    SCOPED_TRACE(kind);
    SpcMidiOpen();
    SpcMidiHookReset();
    // From the second kind on, the total drops from 10 back to 0 here. That counts as a restart
    // with nothing elapsed, so no time event adds to the five bytes expected below.
    At(0, kind, 1, 0x20);
    At(10, kind, 1, 0x20);
    EXPECT_EQ(Stream(1).size(), 5u) << "the repeat is dropped, and so is its time event";
    // The total is still 10, so the event that follows falls on the new time 0 and again needs no
    // time event.
    SpcMidiHookReset();
    At(10, kind, 1, 0x20);
    EXPECT_EQ(Stream(1).size(), 10u) << "the first after a restore is kept";
  }
  SpcMidiOpen();
  SpcMidiHookReset();
  At(0, kSpcEventKeyOn, 1, 0x20);
  At(0, kSpcEventKeyOn, 1, 0x20);
  EXPECT_EQ(Stream(1).size(), 10u) << "key-ons are never dropped";
}

// The limit is compared with the bytes already stored, not with the size after the write. At
// exactly the cap one more event goes in, which takes the store to cap + 5; beyond that even a
// one-byte key-off is refused.
TEST_F(SpcMidi, StoreKeepsOneEventAtItsCapThenNone) {
  // Five-byte events fill voice 0 up to the last multiple of 5; one-byte key-offs on voice 1 then
  // make up the remainder, so the count lands exactly on the cap.
  for (uint32_t i = 0; i < kSpcMidiCap / 5; ++i) SpcMidiPutEvent(kSpcEventKeyOn, 0, 0);
  while (SpcMidiBytes() < kSpcMidiCap) SpcMidiPutEvent(kSpcEventKeyOff, 1, 0);
  ASSERT_EQ(SpcMidiBytes(), kSpcMidiCap);
  SpcMidiPutEvent(kSpcEventPitch, 2, 7);
  EXPECT_EQ(SpcMidiBytes(), kSpcMidiCap + 5);
  SpcMidiPutEvent(kSpcEventPitch, 2, 7);
  SpcMidiPutEvent(kSpcEventKeyOff, 2, 0);
  EXPECT_EQ(SpcMidiBytes(), kSpcMidiCap + 5);
  EXPECT_EQ(ChunkLength(SpcMidiStream(2)), 5u);
  EXPECT_EQ(ChunkLength(SpcMidiStream(0)), kSpcMidiCap / 5 * 5);
  // TearDown closes once more after this, so closing a closed store has to be harmless.
  SpcMidiClose();
  EXPECT_EQ(SpcMidiStream(0), nullptr);
  EXPECT_EQ(SpcMidiBytes(), 0u);
}

TEST_F(SpcMidi, VariableLengthDeltasFitTheFileFormat) {
  const struct {
    uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      // Past four bytes: a delta that fits, an empty text event, the rest.
      {0x10000000, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x01}},
      {0x20000000, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x02}},
  };
  // Each byte carries seven bits, high group first, with the top bit set on all but the last. Four
  // bytes reach 0x0FFFFFFF. Larger values are split: 0x20000000 = 2 * 0x0FFFFFFF + 2, so two full
  // deltas, each followed by an empty text event, and then 2.
  for (const auto& c : cases) {
    ChunkBuf out{};
    ChunkBuf* tail = &out;
    MidiPutVarLen(&out, &tail, c.value);
    EXPECT_EQ(midifix::Flatten(&out), c.bytes) << c.value;
    ChunkFree(&out);
  }
}

TEST_F(SpcMidi, TrackOpensWithItsSetUpAndOnlyTrackZeroSetsTheTempo) {
  EXPECT_TRUE(Track(1).empty()) << "an empty stream gives no track";
  EXPECT_TRUE(Track(300).empty());
  Prime(0, 0);
  Prime(1, 0);
  const Bytes t0 = Track(0), t1 = Track(1);
  ASSERT_GE(t1.size(), 8u);
  EXPECT_EQ(Bytes(t1.begin(), t1.begin() + 4), (Bytes{'M', 'T', 'r', 'k'}));
  const std::vector<Event> e0 = midifix::Events(t0), e1 = midifix::Events(t1);
  ASSERT_FALSE(e0.empty());
  // 0x03D090 is 250000 microseconds per quarter note.
  EXPECT_EQ(e0[0].Data, (Bytes{0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}));
  EXPECT_EQ(Find(e1, 0xFF, 0x51), nullptr);
  // The order matters: controllers 0x65 and 0x64 select the bend range before 0x06 and 0x26 set it
  // to one semitone. The 32 ticks after the two resets are the offset that note times in the other
  // tests include.
  const struct {
    uint64_t tick;
    Bytes data;
  } setUp[] = {{0, {0xB1, 0x78, 0}},    {0, {0xB1, 0x79, 0}},    {32, {0xB1, 0x65, 0}},
               {32, {0xB1, 0x64, 0}},   {32, {0xB1, 0x06, 1}},   {32, {0xB1, 0x26, 0}},
               {32, {0xB1, 0x07, 0x7F}}, {32, {0xB1, 0x27, 0x7F}}, {32, {0xC1, 0x01}}};
  ASSERT_GT(e1.size(), std::size(setUp));
  for (size_t i = 0; i < std::size(setUp); ++i) {
    EXPECT_EQ(e1[i].Tick, setUp[i].tick) << i;
    EXPECT_EQ(e1[i].Data, setUp[i].data) << i;
  }
  EXPECT_EQ(e1.back().Data, (Bytes{0xFF, 0x2F, 0x00}));
}

// Velocity is the mean of the volumes without their signs, and pan is 64 + right - left, both held
// to 0..127. For 30 and 40 that is 35 and 74; for 100 and 20 the pan would be -16 and becomes 0.
// At -128 the mean is 128, too large for a data byte, so it becomes 127.
TEST_F(SpcMidi, NotesVelocityAndPan) {
  const struct {
    const char* what;
    float baseHz;
    int32_t left, right;
    uint8_t note, velocity, pan;
  } cases[] = {
      {"A4", 440.0f, 64, 64, 69, 64, 64},
      {"E7 (note 100) folds into 85-96", 2640.0f, 30, 40, 88, 35, 74},
      {"loudest volumes stay a note-on", 440.0f, -128, -128, 69, 127, 64},
      {"pan right, limited", 440.0f, 0, 100, 69, 50, 127},
      {"pan left, limited", 440.0f, 100, 20, 69, 60, 0},
  };
  for (const auto& c : cases) {
    SpcMidiOpen();
    SpcMidiHookReset();
    // 2640 Hz is six times 440 Hz, about 31 semitones above A4, hence note 100. Taking off one
    // octave gives 88.
    SpcPitchTable[0] = c.baseHz;
    Prime(0, 0, c.left, c.right);
    At(100, kSpcEventKeyOn, 0, kA4Pitch * 8);
    const std::vector<Event> ev = midifix::Events(Track(0));
    const Event* on = Find(ev, 0x90);
    ASSERT_NE(on, nullptr) << c.what;
    EXPECT_EQ(on->Data[1], c.note) << c.what;
    EXPECT_EQ(on->Data[2], c.velocity) << c.what;
    const Event* pan = nullptr;
    // No break, so the last pan written is the one checked.
    for (const Event& e : ev)
      if (e.Data[0] == 0xB0 && e.Data[1] == 0x0A) pan = &e;
    ASSERT_NE(pan, nullptr) << c.what << ": pan on controller 10";
    EXPECT_EQ(pan->Data[2], c.pan) << c.what;
    EXPECT_EQ(Find(ev, 0xB0, 0x2A), nullptr) << c.what;
  }
}

// With a range of one semitone, the 0x2000 steps above the centre span the way to the next note:
// 0.5 adds 0x1000 and 0.25 adds 0x800.
TEST_F(SpcMidi, FineTuneBendsUpFromTheCentre) {
  const struct {
    double semitones;  // above A4
    int32_t bend;
  } cases[] = {{0.0, 0x2000}, {0.5, 0x3000}, {0.25, 0x2800}};
  for (const auto& c : cases) {
    SpcMidiOpen();
    SpcMidiHookReset();
    // The extra 0.001 semitone keeps rounding from dropping the 0.0 case just below A4, which
    // would select note 68 with a nearly full bend. It is worth about 8 steps, inside the
    // tolerance of 16.
    SpcPitchTable[0] = static_cast<float>(440.0 * std::pow(2.0, (c.semitones + 0.001) / 12.0));
    Prime(0, 0);
    At(100, kSpcEventKeyOn, 0, kA4Pitch * 8);
    const std::vector<Event> ev = midifix::Events(Track(0));
    const Event* bend = nullptr;
    // Keeps the last bend before the note-on, the one in force when the note starts.
    for (const Event& e : ev) {
      if (e.Data[0] == 0x90) break;
      if (e.Data[0] == 0xE0) bend = &e;
    }
    ASSERT_NE(bend, nullptr) << c.semitones;
    EXPECT_NEAR(bend->Data[1] | bend->Data[2] << 7, c.bend, 16) << c.semitones;
  }
}

TEST_F(SpcMidi, PitchChangesAcrossNotesSetTheBendRange) {
  Prime(0, 0);
  At(100, kSpcEventKeyOn, 0, kA4Pitch * 8);
  // 3.01 semitones up rather than 3, so that rounding cannot leave the pitch below note 72.
  const int32_t c5 = static_cast<int32_t>(kA4Pitch * std::pow(2.0, 3.01 / 12)) * 8;
  At(200, kSpcEventPitch, 0, c5);
  SpcMidiPutEvent(kSpcEventPitch, 0, c5);  // past the hook: the track writer drops it
  const std::vector<Event> ev = midifix::Events(Track(0));
  const Event* on = Find(ev, 0x90);
  ASSERT_NE(on, nullptr);
  // After the note-on: range 4 (three semitones apart + 1), the centred bend, range 1 again, the
  // fine tune.
  std::vector<Bytes> after;
  // Strictly later ticks leave out the set-up and whatever shares the note-on's tick. The pitch
  // change comes 100 units later, about three ticks, so its messages are kept.
  for (const Event& e : ev)
    if (e.Tick > on->Tick) after.push_back(e.Data);
  ASSERT_GE(after.size(), 10u);
  // Each range change takes four messages, two to select and two to set, so the values sit at 2
  // and 7 with the centred bend between them at 4.
  EXPECT_EQ(after[2], (Bytes{0xB0, 0x06, 4}));
  EXPECT_EQ(after[4], (Bytes{0xE0, 0x00, 0x40}));
  EXPECT_EQ(after[7], (Bytes{0xB0, 0x06, 1}));
  EXPECT_EQ(after[9][0], 0xE0);
  EXPECT_EQ(after[10], (Bytes{0xFF, 0x2F, 0x00})) << "the repeated pitch writes nothing";
}

TEST_F(SpcMidi, LongPausesAreSplitIntoDeltasThatFit) {
  const Bytes file = LogFile(1, [] {  // scale 0.1: ten ticks per 32 cycle units
    Prime(0, 0);
    At(0, kSpcEventKeyOn, 0, kA4Pitch * 8);
    // Put straight into the stream, past the hook, so the pause does not depend on the cycle
    // total. Two events are used because one value goes no higher than 0x7FFFFFFF.
    SpcMidiPutEvent(kSpcEventTime, 0, 0x7FFFFFFF);
    SpcMidiPutEvent(kSpcEventTime, 0, 0x7FFFFFFF);
    SpcMidiPutEvent(kSpcEventKeyOff, 0, 0);
  });
  ASSERT_GT(file.size(), 14u);
  // The file header takes 14 bytes; Events then reads the first track only, by its own length
  // field.
  const std::vector<Event> ev = midifix::Events(Bytes(file.begin() + 14, file.end()));
  const Event* on = Find(ev, 0x90);
  const Event* off = Find(ev, 0x80);
  ASSERT_TRUE(on && off);
  // 2 * 0x7FFFFFFF * 10 / 32 = 1342177279.4, about five times what one delta holds. Converting
  // each half by itself would lose a tick to rounding (2 * 671088639 = 1342177278), so the time
  // has to be summed before it becomes ticks.
  EXPECT_EQ(off->Tick - on->Tick, 1342177279u);
}

// A snapshot through the register log: the restore alone gives every voice a track.
TEST_F(SpcMidi, SpcSongGivesEightTracksAtTheLogsDivision) {
  SpcRegister();
  const uint32_t format[2] = {0x00020001u, 32000u};
  SpcInit(1, kSpcDspClock, format, 0, 32000);
  const struct {
    int32_t rate;
    uint16_t division;
  } cases[] = {{-1, 133}, {10, 8000}};
  for (const auto& c : cases) {
    // Loading the snapshot while the log is open is all the recording there is: the restore's
    // events alone must fill the streams.
    const Bytes file = LogFile(c.rate, [] {
      const std::vector<uint8_t> song = spcfix::VoiceSong();
      SpcLoadImage(song.data(), song.size());
    });
    ASSERT_GT(file.size(), 14u) << c.rate;
    // Bytes 10 and 11 of the header hold the track count, 12 and 13 the ticks per quarter note.
    EXPECT_EQ(file[10] << 8 | file[11], 8) << c.rate;
    EXPECT_EQ(file[12] << 8 | file[13], c.division) << c.rate;
    int tempos = 0;
    // The first track starts at 14: four bytes of name, the length at 18 to 21, then the data.
    size_t firstTrackEnd = 14 + 8 + (size_t{file[18]} << 24 | size_t{file[19]} << 16 | size_t{file[20]} << 8 | file[21]);
    for (size_t i = 14; i + 2 < file.size(); ++i)
      if (file[i] == 0xFF && file[i + 1] == 0x51 && file[i + 2] == 0x03) {
        ++tempos;
        EXPECT_LT(i, firstTrackEnd) << c.rate;
      }
    EXPECT_EQ(tempos, 1) << c.rate;
  }
  // Loading a snapshot sets off the pitch analysis, so it is stopped here before the test ends.
  SpcAnalysisStop();
}

}  // namespace
