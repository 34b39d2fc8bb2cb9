// MDX command set: every command is consumed with its argument length; the commands that end the
// reading or the track; hostile song data (loops without notes, truncated arguments, out-of-range
// wave, track and counter operands).
#include "tests/native/mdx_fixture.h"

namespace mdxt {
namespace {

// Each command, put between the voice and two notes: a wrong argument length would misread the
// notes, so both must key on at ticks 0 and 6 with their own key codes.
TEST_F(MdxTest, CommandArgumentLengths) {
  // Several commands have a short and a long form chosen by their first argument: E1 80 stops
  // there, while E1 00 takes two more bytes. Both forms are listed because the reader has to pick
  // the length from that byte.
  const struct Case {
    const char* name;
    // Many argument bytes are E2, which as a command ends the track. If too few arguments were
    // consumed, the reader would run into an E2 and the notes after it would be missing.
    Bytes cmd;
  } cases[] = {
      {"E0 00 off", {0xE0, 0x00, 0x80}},
      {"E0 00 wave", {0xE0, 0x00, 0x01, 0x10, 0x00, 0x02, 0x00}},
      {"E0 01", {0xE0, 0x01, 0x0F}},
      {"E0 02", {0xE0, 0x02, 0x05}},
      {"E0 03", {0xE0, 0x03, 0x02}},
      {"E0 04", {0xE0, 0x04, 0x02}},
      {"E0 05", {0xE0, 0x05, 0x02}},
      {"E0 06", {0xE0, 0x06, 0x00}},
      {"E0 07", {0xE0, 0x07, 0x00}},
      {"E0 08", {0xE0, 0x08, 0x00}},
      {"E0 09", {0xE0, 0x09, 0x99}},
      {"E0 0A", {0xE0, 0x0A}},
      {"E0 0E", {0xE0, 0x0E, 0x03, 0xF1, 0x00, 0xE2}},
      {"E0 0F", {0xE0, 0x0F, 0xE2, 0xE2}},
      {"E0 15", {0xE0, 0x15, 0xE2, 0xE2, 0xE2}},
      {"E0 17", {0xE0, 0x17, 0xE2, 0xE2, 0xE2, 0xE2}},
      {"E0 1C", {0xE0, 0x1C, 0xE2}},
      {"E0 FF", {0xE0, 0xFF}},
      {"E1 off", {0xE1, 0x80}},
      {"E1 on", {0xE1, 0x00, 0xE2, 0xE2, 0xE1, 0x80}},  // off again: no slide between the notes
      {"E3", {0xE3, 0xE2}},
      {"E4 off", {0xE4, 0x80}},
      {"E4 on", {0xE4, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}},
      {"E5 short", {0xE5, 0x80}},
      {"E5 long", {0xE5, 0x00, 0x00, 0xE2, 0xE2, 0xE2}},
      {"E6 80 modulator LFO off", {0xE6, 0x80}},
      {"E6 01 detune", {0xE6, 0x01, 0x00, 0x00}},
      {"E6 02 key shift", {0xE6, 0x02, 0x00}},
      {"E6 03 key shift", {0xE6, 0x03, 0x00}},
      {"E6 04", {0xE6, 0x04, 0xE2}},
      {"E6 06", {0xE6, 0x06, 0x01}},
      {"E7 02", {0xE7, 0x02, 0xE2, 0xE2, 0xE2, 0xE2, 0xE2, 0xE2}},
      {"E7 03", {0xE7, 0x03, 0x00}},
      {"E7 06", {0xE7, 0x06, 0xE2}},
      {"E8", {0xE8}},
      {"E9", {0xE9, 0x00}},
      {"EA off", {0xEA, 0x80}},
      {"EA set", {0xEA, 0x02, 0x10, 0x20, 0x30, 0x00}},
      {"EB off", {0xEB, 0x80}},
      {"EB wave", {0xEB, 0x01, 0x00, 0x08, 0x00, 0x01}},
      {"EC off", {0xEC, 0x80}},
      {"EC wave", {0xEC, 0x02, 0x00, 0x08, 0x00, 0x10}},
      {"EC 10 scale", {0xEC, 0x10, 0x00, 0x80, 0x00, 0xE2}},
      {"EC 12", {0xEC, 0x12, 0xE2, 0xE2, 0xE2, 0xE2}},
      {"EC PDX wave", {0xEC, 0x20, 0xE2, 0xE2, 0xE2, 0xE2}},
      {"ED", {0xED, 0x00}},
      {"EF", {0xEF, 0x05}},
      {"F0", {0xF0, 0x00}},
      {"F2", {0xF2, 0x00, 0x00}},
      {"F3", {0xF3, 0x00, 0x00}},
      {"F6", {0xF6, 0x01, 0x00}},
      {"F8", {0xF8, 0x08}},
      {"F9", {0xF9}},
      {"FA", {0xFA}},
      {"FB", {0xFB, 0x08}},
      {"FC", {0xFC, 0x03}},
      {"FD", {0xFD, 0x00}},
      {"FE plain", {0xFE, 0x14, 0x00}},
      {"FE 04", {0xFE, 0x04, 0x00}},
      {"FE 05", {0xFE, 0x05, 0x00}},
      {"FE 12", {0xFE, 0x12, 0xC8}},
      {"FF", {0xFF, 0xC8}},
  };
  for (const Case& c : cases) {
    // The fixture is set up again for each case, so no track state, register mirror or write log
    // carries over from the command before.
    SetUp();
    Track t;
    t.Raw(c.cmd);
    t.Note(40, 5).Note(50, 5).Rest(20).End();
    ASSERT_EQ(Load(OneTrack(t)), 1) << c.name;
    // A note with length byte 5 lasts 6 ticks, so ticks 0 to 7 take in both key-ons.
    Run(8);
    EXPECT_EQ(Keys(0, true), (std::vector<int>{0, 6})) << c.name;
    EXPECT_EQ(Values(0x28), (std::vector<int>{0x35, 0x42})) << c.name;
    TearDown();
  }
}

// Commands that end the reading: the note after them is not read in the same tick.
TEST_F(MdxTest, CommandsThatEndReading) {
  {
    ASSERT_EQ(Load(OneTrack(Track().Raw({0xE7, 0x05, 0x03}).Note(40, 5).End())), 1);
    Run(8);
    EXPECT_EQ(Keys(0, true), (std::vector<int>{0, 5}));  // E7 05 m: a note of m + 1 ticks
  }
  TearDown();
  SetUp();
  {
    // EC 11 without the sample in the bank: sample-note mode goes off and the reading goes on.
    ASSERT_EQ(Load(OneTrack(Track().Raw({0xEC, 0x11, 0x00, 0x01, 0x04, 0x00}).Note(40, 5).End())), 1);
    Run(2);
    EXPECT_EQ(Keys(0, true), std::vector<int>{0});
  }
  TearDown();
  SetUp();
  {
    // The bytes are the same as in the block before; only the bank's answer differs, so the change
    // from an FM note to a sample note comes from this hook alone. TearDown puts the saved hook
    // back.
    MdxPcm.BankHasSample = [](int32_t, int32_t) { return 1; };
    ASSERT_EQ(Load(OneTrack(Track().Raw({0xEC, 0x11, 0x00, 0x01, 0x04, 0x00}).Note(40, 5).End())), 1);
    Run(8);
    EXPECT_EQ(W()->Track[0].SampleNote, 1);
    EXPECT_TRUE(Keys(0, true).empty());  // sample notes do not key the FM channel
    EXPECT_EQ(Values(0x28).size(), 0u);
  }
}

TEST_F(MdxTest, CommandsThatEndTheTrack) {
  const struct Case {
    const char* name;
    Bytes cmd;
  } cases[] = {
      {"E2", {0xE2}},           {"F1 00", {0xF1, 0x00}},   {"E7 00", {0xE7, 0x00}},
      {"E7 04", {0xE7, 0x04}},  {"E7 07", {0xE7, 0x07}},   {"E6 00", {0xE6, 0x00}},
      {"E6 07", {0xE6, 0x07}},  {"E0 1D", {0xE0, 0x1D}},   {"E0 7F", {0xE0, 0x7F}},
      {"E0 80", {0xE0, 0x80}},  {"E0 FE", {0xE0, 0xFE}},
  };
  for (const Case& c : cases) {
    SetUp();
    Track t;
    // The first note proves the track was running before the command. The two notes behind it
    // would show up as extra key-ons if the reading went on.
    t.Note(40, 2).Raw(c.cmd).Note(50, 2).Note(50, 2).End();
    ASSERT_EQ(Load(OneTrack(t)), 1) << c.name;
    // Run stops at the first tick that does not return 1, so a count below 200 means the song
    // ended by itself.
    const int played = Run(200);
    EXPECT_EQ(Keys(0, true), std::vector<int>{0}) << c.name;
    EXPECT_LT(played, 200) << c.name;  // the song ends
    EXPECT_TRUE(W()->Track[0].EndState & 2) << c.name;
    TearDown();
  }
}

TEST_F(MdxTest, E0AllOffStopsEveryTrack) {
  Song s;
  // Length byte 2 holds the note for ticks 0 to 2, so E0 80 is read at tick 3. The other track's
  // first note would otherwise last through tick 10, with its second at tick 11.
  s.tracks.push_back(Track().Voice(0).Note(40, 2).Raw({0xE0, 0x80}).Note(40, 2).End());
  s.tracks.push_back(Track().Voice(0).Note(40, 10).Note(42, 10).End());
  ASSERT_EQ(Load(s), 1);
  Run(30);
  EXPECT_EQ(Keys(1, true), std::vector<int>{0});  // the running note ends, no further note
  EXPECT_EQ(OffAfterOn(1), 3);                    // keyed off at once
}

// Operands count from the end of their two bytes, so FF FD (-3) leads back to the command itself.
// In the last case FF F7 (-9) jumps from the F1 to the F6 and starts the repeat anew each time.
TEST_F(MdxTest, HostileLoopsEndTheirTrack) {
  const struct Case {
    const char* name;
    int repeatMode;
    Bytes body;
  } cases[] = {
      {"jump to itself", 1, {0xF1, 0xFF, 0xFD}},
      {"repeat without a note, counter 0", 0, {0xF6, 0x00, 0x00, 0xF5, 0xFF, 0xFD}},
      {"repeat without a note, stack", 1, {0xF6, 0x00, 0x00, 0xF5, 0xFF, 0xFD, 0xF1, 0xFF, 0xF7}},
  };
  for (const Case& c : cases) {
    SetUp();
    MdxRepeatMode = c.repeatMode;
    Track t;
    t.Raw(c.body);
    ASSERT_EQ(Load(OneTrack(t)), 1) << c.name;
    // No command in these loops takes any time. A reader that merely followed them would never
    // leave its first tick, so a failure here can also show as a hang.
    EXPECT_LT(Run(100), 100) << c.name;
    EXPECT_TRUE(W()->Track[0].EndState & 2) << c.name;
    TearDown();
  }
}

TEST_F(MdxTest, TruncatedArgumentsEndTheTrack) {
  const Bytes cmds[] = {{0xF3, 0x00},       {0xFE, 0x60},       {0xE0, 0x00, 0x01, 0x00},
                        {0xEC, 0x10, 0x01}, {0xE4, 0x00, 0x01}, {0xF6, 0x01},
                        {0xEA, 0x00, 0x01}, {0x80},             {0xE0, 0x0E, 0x00}};
  for (const Bytes& cmd : cmds) {
    SetUp();
    Song s = OneTrack(Track());
    // The voice table normally follows the tracks. Without this line the missing argument bytes
    // would be taken from voice data and the track would not run off the end of the file.
    s.voices.clear();
    s.tracks[0].Raw(cmd);
    image_ = s.Build();  // the track's bytes are the last of the file
    ASSERT_EQ(LoadImage(), 1);
    EXPECT_LT(Run(100), 100) << int(cmd[0]);
    EXPECT_EQ(W()->Track[0].EndState & 2, 2) << int(cmd[0]);
    TearDown();
  }
}

TEST_F(MdxTest, OutOfRangeOperandsAreHarmless) {
  // Static, because a lambda with captures could not be stored in the plain function pointer
  // AmpCmd.
  static int gotWave;
  MdxLfo.AmpCmd = [](MdxTrack*, int32_t b, uint16_t, int16_t) { gotWave = b; };
  // Wave 0x7F masked with 3 gives 3. The sync goes to track 200, which this one-track song does
  // not have, and the note must still start at tick 0.
  ASSERT_EQ(Load(OneTrack(Track().Raw({0xEB, 0x7F, 0x00, 0x01, 0x00, 0x01}).SendSync(200).Note(40, 2).End())), 1);
  Run(2);
  EXPECT_EQ(gotWave, 3);  // the wave number is masked to the four waves
  EXPECT_EQ(Keys(0, true), std::vector<int>{0});

  // F5 and F4 whose counter byte would lie outside the song: ignored, nothing written.
  TearDown();
  SetUp();
  MdxRepeatMode = 0;
  // The operands 7F 00 and 80 00 reach about 32 KB forward and back, far beyond both ends of this
  // short song.
  ASSERT_EQ(Load(OneTrack(Track().Raw({0xF5, 0x7F, 0x00, 0xF4, 0x80, 0x00}).Note(40, 2).End())), 1);
  // Taken after loading, so a difference can only come from playing.
  const Bytes before = image_;
  Run(2);
  EXPECT_EQ(image_, before);
  EXPECT_EQ(Keys(0, true), std::vector<int>{0});
}

TEST_F(MdxTest, EnvelopeWithZeroPeriodStaysOff) {
  // The first word after the wave byte is the period, here 0. E4 81 follows as a further envelope
  // command and must not start it either.
  ASSERT_EQ(Load(OneTrack(Track().Raw({0xE4, 0x00, 0, 0, 1, 0, 2, 0, 3, 0}).Raw({0xE4, 0x81}).Note(40, 2).End())), 1);
  Run(2);
  EXPECT_EQ(W()->Track[0].E4On, 0);
  EXPECT_EQ(W()->Track[0].E4PhaseStep, 0);
  EXPECT_EQ(Keys(0, true), std::vector<int>{0});
}

TEST_F(MdxTest, TruncatedFilesLoadCleanly) {
  Song s;
  s.voices = {VoiceRecord(0), VoiceRecord(1)};
  s.tracks.push_back(Track().Voice(0).Raw({0xEC, 0x10, 0x01, 0x04, 0x00, 0x03}).Note(40, 2).End());
  Track r;
  // RepeatStart returns the offset just behind the F6 command, which RepeatEnd needs to work out
  // its backward operand.
  const size_t body = r.RepeatStart(2);
  r.Note(30, 1);
  r.RepeatEnd(body);
  r.Raw({0xE0, 0x0E, 0x04, 1, 2, 3, 4, 0xE7, 0x05, 0x01}).End();
  s.tracks.push_back(r);
  const Bytes full = s.Build();
  // Every prefix is tried, from the empty file to the whole one, so cuts fall in the title, the
  // offsets, the commands and the voice records.
  for (size_t n = 0; n <= full.size(); n++) {
    SetUp();
    image_.assign(full.begin(), full.begin() + n);
    // A cut file may be refused. If it is accepted, it has to come to an end within 500 ticks.
    if (LoadImage()) {
      EXPECT_LT(Run(500), 500) << n;
    }
    TearDown();
  }
}

TEST_F(MdxTest, ExplicitPitchIsClampedToTheTable) {
  // Subcommand 00 stores the scale and 01 plays the word 0x07FF. The scale is given first because
  // it applies to the pitch that follows.
  ASSERT_EQ(Load(OneTrack(Track().Raw({0xEC, 0x10, 0x00, 0xFF, 0xFF, 0x00}).Raw({0xEC, 0x10, 0x01, 0x07, 0xFF, 0x05})
                              .Rest(3).End())),
            1);
  Run(2);
  const MdxTrack& t = W()->Track[0];
  EXPECT_EQ(W()->ExplicitScale, 0xFFFF);
  EXPECT_EQ(t.ExplicitWord, 0x07FF);
  EXPECT_TRUE(t.Flags & kMdxExplicit);
  EXPECT_EQ(Keys(0, true), std::vector<int>{0});
}

TEST_F(MdxTest, ExplicitPitchTablePoints) {
  ASSERT_EQ(Load(OneTrack(Track().Rest(3).End())), 1);
  MdxTrack& t = W()->Track[0];
  W()->ExplicitScale = 0x8000;  // one to one
  // The word holds an 11-bit frequency with a block number above it, and the pitch is key code
  // times 256 plus a fraction. Halving the frequency lowers the code by 16 and each block adds 16:
  // 1024 gives 6, 512 gives -10, and block 2 lifts that to 22. Codes outside 0 to 127 are held at
  // the ends.
  const struct {
    uint16_t word;
    int32_t pitch;
  } cases[] = {{0, 0},
               {1024, 6 * 256 + 28},
               {512 + (2 << 11), (-10 + 32) * 256 + 28},
               {256 + (2 << 11), (-26 + 32) * 256 + 28},
               {1024 + (1 << 11), (6 + 16) * 256 + 28},
               {256, 0},                      // code below 0
               {2046 + (7 << 11), 0x7EFC}};  // code 128 or more
  for (auto& c : cases) {
    t.ExplicitWord = c.word;
    EXPECT_EQ(MdxExplicitPitch(&t), c.pitch) << c.word;
  }
}

TEST_F(MdxTest, VoiceCommand) {
  Song s;
  s.voices = {VoiceRecord(3), VoiceRecord(9, 0x07)};
  // Voices are found by the number in their record, not by position: 9 is the second record, and 4
  // matches neither.
  s.tracks.push_back(Track().Voice(9).Note(40, 2).Voice(4).Note(40, 2).Rest(5).End());
  ASSERT_EQ(Load(s), 1);
  Run(2);
  EXPECT_EQ(W()->Track[0].VoiceActive, 9);
  // Only the low three bits are compared, because the register also carries pan and feedback.
  EXPECT_EQ(W()->OpmMirror[0x20] & 7, 7);
  Run(4);
  EXPECT_EQ(W()->Track[0].VoiceReq, -1);  // not in the table: no voice, no key-on
  EXPECT_EQ(Keys(0, true), std::vector<int>{0});
}

TEST_F(MdxTest, VolumeCommands) {
  // With bit 7 set the volume is a direct attenuation. FA raises it and F9 lowers it, so 0x90 goes
  // to 0x91, 0x90 and 0x8F, which leaves attenuation 0x0F.
  ASSERT_EQ(Load(OneTrack(Track().Volume(15).Raw({0xF9}).Volume(0x90).Raw({0xFA, 0xF9, 0xF9}).Note(40, 2).End())), 1);
  Run(1);
  const MdxTrack& t = W()->Track[0];
  EXPECT_EQ(t.Volume, 0x8F);
  EXPECT_EQ(t.Atten, 0x0F);
}

}  // namespace
}  // namespace mdxt
