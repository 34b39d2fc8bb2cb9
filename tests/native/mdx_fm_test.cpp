// MDX FM output: voice register order, KF before KC, pitch clamping, carrier TLs from volume,
// master offset and fade, TL commands, mutes and release times.
#include "tests/native/mdx_fixture.h"

namespace mdxt {
namespace {

std::vector<int> RegsAt(int tick) {
  std::vector<int> out;
  for (auto& w : gWrites) {
    if (w.tick == tick && w.reg != 0x12 && w.reg != 0x14) out.push_back(w.reg);
  }
  return out;
}

int LastValue(int reg) {
  int v = -1;
  for (auto& w : gWrites) {
    if (w.reg == reg) v = w.data;
  }
  return v;
}

TEST_F(MdxTest, VoiceRegisterOrder) {
  ASSERT_EQ(Load(OneTrack(Track().Note(40, 5).End())), 1);
  Run(1);
  std::vector<int> expect = {0x08};  // the voice change keys the channel off first
  for (int base : {0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0}) {
    for (int n = 0; n < 4; n++) expect.push_back(base + 8 * n);
  }
  // Pan, KF then KC, the deferred carrier TL (/X 0x10), key-on.
  expect.insert(expect.end(), {0x20, 0x30, 0x28, 0x78, 0x08});
  EXPECT_EQ(RegsAt(0), expect);
  EXPECT_EQ(LastValue(0x20), 0xC0 | 0x3A);
  EXPECT_EQ(LastValue(0x70), 0x12);  // modulator: the voice's TL
  EXPECT_EQ(LastValue(0x08), 0x78);
}

TEST_F(MdxTest, PitchClamp) {
  const struct {
    int note, detune, kc, kf;
  } cases[] = {
      {40, 0, 0x35, 5},
      {0, -100, 0x00, (-95) & 63},  // below note 0: KC of note 0, the sum's fraction
      {95, 200, 0x7E, 205 & 63},    // above note 95
      {12, 64, 0x11, 5},            // one semitone up by detune
  };
  for (auto& c : cases) {
    SetUp();
    ASSERT_EQ(Load(OneTrack(Track().Detune(c.detune).Note(c.note, 5).End())), 1);
    Run(1);
    EXPECT_EQ(LastValue(0x28), c.kc) << c.note << " " << c.detune;
    EXPECT_EQ(LastValue(0x30), c.kf * 4) << c.note << " " << c.detune;
    TearDown();
  }
}

// Carrier TL = voice TL + attenuation + master offset + fade level, at most 127.
TEST_F(MdxTest, CarrierTl) {
  Song s = OneTrack(Track().Volume(15).Note(40, 50).End());
  s.voices[0][7 + 3] = 0;  // carrier C2 of CON 2 at TL 0
  ASSERT_EQ(Load(s), 1);
  Run(1);
  EXPECT_EQ(LastValue(0x78), 2);  // volume 15: attenuation 2
  MdxTrack* t = &W()->Track[0];
  const struct {
    int master, fade, tl;
  } cases[] = {{0, 10, 12}, {5, 0, 7}, {5, 10, 17}, {100, 100, 127}, {-10, 0, 127}};
  for (auto& c : cases) {
    MasterTlOffset = c.master;
    W()->Head.FadeAcc = c.fade * 2048;
    MdxVolumeRefresh(t);
    EXPECT_EQ(W()->TlOut[3 * 8], c.tl) << c.master << " " << c.fade;
    EXPECT_EQ(W()->TlOut[0], 0x10) << "modulators keep their TL";
  }
  MasterTlOffset = 0;
}

TEST_F(MdxTest, FadeRewritesCarriersOnly) {
  ASSERT_EQ(Load(OneTrack(Track().Note(40, 100).End())), 1);
  Run(1);
  gWrites.clear();
  W()->Head.FadeRate = 2048;  // one level a tick
  Run(5);
  const auto carrier = Values(0x78);
  ASSERT_GE(carrier.size(), 4u);
  for (size_t i = 1; i < carrier.size(); i++) EXPECT_EQ(carrier[i], carrier[i - 1] + 1);
  for (int r : {0x60, 0x68, 0x70}) EXPECT_TRUE(Values(r).empty()) << r;
}

TEST_F(MdxTest, TlRegisterCommand) {
  MasterTlOffset = 3;
  ASSERT_EQ(Load(OneTrack(Track().Reg(0x78, 0x20).Reg(0x60, 0x20).Reg(0x7F, 0x90).Note(40, 5).End())), 1);
  W()->Head.FadeAcc = 4 * 2048;
  Run(1);
  EXPECT_EQ(Values(0x78).front(), 0x20 + 3 + 4);  // carrier of CON 0: master offset and fade
  EXPECT_EQ(Values(0x60).front(), 0x20);          // modulator as given
  EXPECT_EQ(W()->TlBase[0x1F], 0x10);             // TL base keeps 7 bits
  MasterTlOffset = 0;
}

TEST_F(MdxTest, MasterAttenuationCommand) {
  FadeCmdOffset = 4;
  ASSERT_EQ(Load(OneTrack(Track().Raw({0xE0, 0x07, 0x06}).Note(40, 5).End())), 1);
  Run(1);
  EXPECT_EQ(MasterTlOffset, 10);
  EXPECT_EQ(W()->Head.FadeAcc, 6 * 2048);
  FadeCmdOffset = 0;
  MasterTlOffset = 0;
}

TEST_F(MdxTest, MutedChannelKeyCommandOnlyMirrors) {
  ChannelMuteFlags[0] = 1;
  ASSERT_EQ(Load(OneTrack(Track().Reg(0x08, 0x78).Reg(0x20, 0x07).Rest(5).End())), 1);
  Run(1);
  EXPECT_TRUE(Values(0x08).empty());
  EXPECT_TRUE(Values(0x20).empty());
  EXPECT_EQ(W()->OpmMirror[0x08], 0x78);
  EXPECT_EQ(W()->OpmMirror[0x20], 0x07);
}

TEST_F(MdxTest, ReleaseTimeFromCarrierRate) {
  ASSERT_EQ(Load(OneTrack(Track().Rest(5).End())), 1);
  MdxTrack* t = &W()->Track[0];
  const struct {
    int con, rr, ms;
  } cases[] = {{0, 0, -1}, {0, 1, 20000}, {2, 4, 2500}, {7, 8, 250}, {3, 15, 100}};
  for (auto& c : cases) {
    t->RlFbCon = static_cast<uint8_t>(c.con);
    for (int n = 0; n < 4; n++) W()->OpmMirror[0xE0 + 8 * n] = static_cast<uint8_t>(0x20 | (n == 3 ? c.rr : 0));
    EXPECT_EQ(MdxReleaseTime(t), c.ms) << c.con << " " << c.rr;
  }
  EXPECT_EQ(MdxReleaseTime(&W()->Track[8]), 500);
  EXPECT_EQ(MdxReleaseTime(&W()->Track[20]), 0);
}

TEST_F(MdxTest, LegatoVoiceChangeWritesWithoutKeyOff) {
  Song s;
  s.voices = {VoiceRecord(0), VoiceRecord(1, 0x07)};
  s.tracks.push_back(Track().Voice(0).Legato().Note(40, 3).Voice(1).Note(41, 3).Rest(3).End());
  ASSERT_EQ(Load(s), 1);
  Run(5);
  EXPECT_EQ(Keys(0, false), std::vector<int>{0});  // only the key-off before the first voice
  EXPECT_EQ(W()->Track[0].VoiceActive, 1);
  EXPECT_EQ(RegsAt(4).front(), 0x40);
}

}  // namespace
}  // namespace mdxt

namespace mdxt {
namespace {

// q 0 with release cut at the event's end: the releases go fast without touching the mirror,
// and the next key-on restores them from the voice.
TEST_F(MdxTest, ReleaseCutAndRestore) {
  Song s = OneTrack(Track().Reg(0x05, kMdxOptCutAtEnd).Q(0).Note(40, 2).Note(41, 2).Rest(5).End());
  s.voices = {VoiceRecord(0, 0x3A, 5)};
  ASSERT_EQ(Load(s), 1);
  Run(3);
  gWrites.clear();
  Run(1);  // tick 3: the first note's event ends
  const auto rr = Values(0xF8);
  ASSERT_GE(rr.size(), 2u);
  EXPECT_EQ(rr.front(), 0x2F);       // RR 15
  EXPECT_EQ(rr.back(), 0x25);        // the voice's own release again
  EXPECT_EQ(W()->Track[0].VoiceActive, 0);
}

}  // namespace
}  // namespace mdxt
