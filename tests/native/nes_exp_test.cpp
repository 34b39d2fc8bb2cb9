// NES expansion sound: the dispatch to the chips byte 123 names (write order, first read claim,
// the FDS left out of the sum without expert mode), the VRC6's register groups, the Sunsoft 5B's
// latch and repeated starts, the stand-ins' address contracts and tables, the chip byte in the
// capture's song facts, the auxiliary APU, and each chip's tone in the audio tests.
#include <algorithm>
#include <cmath>

#include "engine/playback.h"
#include "output/capture.h"
#include "tests/native/apu_fixture.h"

namespace nsft {
namespace {

double Energy(const std::vector<int16_t>& s) {
  double e = 0;
  for (int16_t v : s) e += static_cast<double>(v) * v;
  return e;
}

TEST_F(ApuPlayer, WritesReachEveryPresentChip) {
  ASSERT_TRUE(Open(StoreSong(kNsfChipVrc6 | kNsfChipN106, {}), kInternalRate, 44100));
  // $F800 is the N106's address port and, by its group, the VRC6 sawtooth's register 0.
  NsfExpansionWrite(0xF800, 0x85);
  EXPECT_EQ(Vrc6.Ch[2].Reg[0], 0x85);
  NsfExpansionWrite(0x4800, 0x3C);
  NsfExpansionWrite(0xF800, 0x05);
  uint8_t v = 0;
  EXPECT_EQ(NsfExpansionRead(0x4800, &v), 1);
  EXPECT_EQ(v, 0x3C);

  struct Case {
    uint16_t address;
    int channel, reg;  // reg 3: the step counter
  };
  const Case cases[] = {{0x9000, 0, 0}, {0xA001, 1, 1}, {0xB002, 2, 2}, {0xD000, 0, 0},
                        {0xE001, 1, 1}, {0xF002, 2, 2}, {0x9003, 0, 3}, {0xF003, 2, 3}};
  for (const Case& c : cases) {
    Vrc6Reset();
    Vrc6Write(c.address, 0x2A);
    const Vrc6Channel& ch = Vrc6.Ch[c.channel];
    EXPECT_EQ(c.reg == 3 ? ch.Step : ch.Reg[c.reg], 0x2A) << std::hex << c.address;
  }
  Vrc6Reset();
  Vrc6Write(0xC000, 0x2A);  // not a VRC6 group
  Vrc6Write(0x8001, 0x2A);
  for (const Vrc6Channel& ch : Vrc6.Ch) EXPECT_EQ(ch.Reg[1], 0xFF);
}

TEST_F(ApuPlayer, ReadsTakeTheFirstClaim) {
  ASSERT_TRUE(Open(StoreSong(kNsfChip5b, {}), kInternalRate, 44100));
  NsfExpansionWrite(0xC000, 7);
  NsfExpansionWrite(0xE000, 0x38);
  uint8_t v = 0;
  EXPECT_EQ(NsfExpansionRead(0xE000, &v), 1);
  EXPECT_EQ(v, 0x38);
  EXPECT_EQ(NsfExpansionRead(0xC000, &v), 0);
  EXPECT_EQ(v, 0xFF);
  EXPECT_NE(ApuModeFlags & kApuModeGain, 0u);  // the 5B's presence raises the APU squares
  ASSERT_TRUE(Open(StoreSong(kNsfChipVrc6, {}), kInternalRate, 44100));
  EXPECT_EQ(NsfExpansionRead(0xE000, &v), 0);
  EXPECT_EQ(v, 0xFF);
  EXPECT_EQ(ApuModeFlags & kApuModeGain, 0u);
}

TEST_F(ApuPlayer, FdsIsResetAndWrittenButSumsOnlyInExpertMode) {
  const auto song = StoreSong(kNsfChipFds, {{0x4089, 0x80}, {0x4040, 0x3F}, {0x4060, 0x00}, {0x4089, 0x00},
                                            {0x4080, 0xA0}, {0x4082, 0x07}, {0x4083, 0x04}});
  for (int32_t expert : {0, 1}) {
    ExpertMode = expert;
    ASSERT_TRUE(Open(song, kInternalRate, 44100));
    EXPECT_EQ(ApuFdsPeek(0x4040), 0x3F);
    EXPECT_EQ(ApuFdsPeek(0x4080), 0xA0);
    EXPECT_EQ(ApuFdsPeek(0x4090), 0x60);  // the gain as $4090 reads it
    int32_t loudest = 0;
    for (int i = 0; i < 2000; i++) loudest = std::max(loudest, std::abs(NsfExpansionMix()));
    if (expert) EXPECT_GT(loudest, 10);
    else EXPECT_EQ(loudest, 0);
  }
}

TEST_F(ApuPlayer, VrcSixChannelsSoundOnlyWhenTheHeaderNamesTheChip) {
  const std::initializer_list<std::pair<uint16_t, uint8_t>> stores = {
      {0x9000, 0x7F}, {0x9001, 0xFD}, {0x9002, 0x80}, {0xB000, 0x20}, {0xB001, 0x80}, {0xB002, 0x81}};
  ASSERT_TRUE(Open(StoreSong(kNsfChipVrc6, stores), kInternalRate, 44100));
  const double with = Energy(Play(0.5));
  ASSERT_TRUE(Open(StoreSong(0, stores), kInternalRate, 44100));
  const double without = Energy(Play(0.5));
  EXPECT_GT(with, 100 * (without + 1));
}

TEST_F(ApuPlayer, RepeatedFiveBStartsKeepOneInstance) {
  // At the internal rate the 5B converts its output and holds a buffer: song starts re-use it.
  ASSERT_TRUE(Open(StoreSong(kNsfChip5b, {{0xC000, 8}, {0xE000, 0x0F}, {0xC000, 7}, {0xE000, 0x3E}}),
                   kInternalRate, 44100));
  ASSERT_EQ(Ym2149Exp.Resample, 1);
  DLLInttype = 2;  // stream timing: a song start waits for no other thread
  for (int i = 0; i < 3; i++) {
    NsfStartSong(MasterClock[kSongNsf] / 2, 44100, 1);
    EXPECT_NE(Ym2149Exp.Buffer, nullptr);
  }
  EXPECT_GT(Energy(Play(0.2)), 0);
  NsfClose();
  EXPECT_EQ(Ym2149Exp.Buffer, nullptr);  // freed with the song; the sanitizer checks the rest
}

TEST(NesExpStandins, EachIgnoresTheOthersAddressesAndClaimsOnlyItsOwn) {
  NesExpBuildTables();
  struct Chip {
    const char* name;
    const NesExpModule& m;
    std::vector<uint16_t> writes, reads;
  };
  const Chip chips[] = {
      {"FDS", NesExpStandin.Fds, {0x4040, 0x407F, 0x4080, 0x4089, 0x408F}, {0x4090, 0x4092, 0x409F}},
      {"MMC5", NesExpStandin.Mmc5, {0x5000, 0x5003, 0x5011, 0x5015, 0x5205, 0x5206, 0x5C00, 0x5FFF},
       {0x5015, 0x5205, 0x5206, 0x5C00, 0x5FFF}},
      {"N106", NesExpStandin.N106, {0x4800, 0xF800}, {0x4800}},
  };
  const uint16_t elsewhere[] = {0x4015, 0x40A0, 0x4FFF, 0x5016, 0x5204, 0x5BFF, 0x8000, 0xC000, 0xE000, 0xF801};
  for (const Chip& c : chips) {
    c.m.Reset(1789772.5 * 12, 44100);
    std::vector<uint16_t> probe(std::begin(elsewhere), std::end(elsewhere));
    for (const Chip& o : chips)
      if (&o != &c)
        for (uint16_t a : o.writes)
          if (std::find(c.writes.begin(), c.writes.end(), a) == c.writes.end()) probe.push_back(a);
    for (uint16_t a : probe) c.m.Write(a, 0xFF);
    // Nothing changed: every read of the chip still gives a fresh chip's value, and it is silent.
    for (uint16_t a : c.reads) {
      uint8_t pair[2] = {0, 0x77};
      c.m.Read(a, pair);
      EXPECT_NE(pair[0], 0) << c.name << " " << std::hex << a;
      EXPECT_EQ(pair[1] & 0x3F, 0) << c.name << " " << std::hex << a;
    }
    for (int i = 0; i < 500; i++) EXPECT_EQ(c.m.Render(), 0) << c.name;
    for (uint16_t a : probe) {
      uint8_t pair[2] = {0, 0};
      c.m.Read(a, pair);
      EXPECT_EQ(pair[0], 0) << c.name << " claims " << std::hex << a;
    }
  }
  // Their own writes are seen.
  uint8_t pair[2] = {};
  NesExpStandin.Mmc5.Write(0x5205, 13);
  NesExpStandin.Mmc5.Write(0x5206, 21);
  NesExpStandin.Mmc5.Read(0x5205, pair);
  EXPECT_EQ(pair[1], (13 * 21) & 0xFF);
  NesExpStandin.N106.Write(0xF800, 0x80 | 0x10);
  NesExpStandin.N106.Write(0x4800, 0x11);
  NesExpStandin.N106.Write(0x4800, 0x22);
  NesExpStandin.N106.Write(0xF800, 0x11);
  NesExpStandin.N106.Read(0x4800, pair);
  EXPECT_EQ(pair[1], 0x22);
  NesExpStandin.Fds.Write(0x4089, 0x80);
  NesExpStandin.Fds.Write(0x407F, 0x2A);
  EXPECT_EQ(FdsPeek(0x407F), 0x2A);
}

TEST_F(ApuPlayer, SharedTablesAreBuiltAtTheFirstLoadOnly) {
  const int32_t before = NesExpTableBuilds;
  ASSERT_TRUE(Open(StoreSong(kNsfChipN106, {}), kInternalRate, 44100));
  ASSERT_TRUE(Open(StoreSong(kNsfChipMmc5, {}), kInternalRate, 44100));
  EXPECT_LE(NesExpTableBuilds, 1);
  EXPECT_GE(NesExpTableBuilds, before);
  EXPECT_EQ(NesExpLevel[32], 4096);
}

TEST_F(ApuPlayer, LoadedChipsReachTheCaptureInfo) {
  ASSERT_TRUE(Open(StoreSong(kNsfChipN106 | kNsfChipFds, {}), kInternalRate, 44100));
  EXPECT_EQ(SndSettingsLive.NsfChipFlags, kNsfChipN106 | kNsfChipFds);
  CaptureSongInfo info;
  SongCaptureInfo(&info);
  EXPECT_EQ(info.NsfChipFlags, uint32_t{kNsfChipN106 | kNsfChipFds});
}

TEST_F(ApuPlayer, AuxiliaryApuPlaysItsFirstSquareAtTheNesPitch) {
  EXPECT_EQ(ApuAuxInit(3, MasterClock[kSongNsf], 44100), -1);
  DLLLtype = 5;
  struct Case {
    std::initializer_list<std::pair<uint16_t, uint8_t>> stores;
    bool sounds;
  };
  const Case cases[] = {
      {{{0x4015, 0x01}, {0x4000, 0xBF}, {0x4003, 0x08}, {0x4002, 0xFD}}, true},
      {{{0x4015, 0x02}, {0x4004, 0xBF}, {0x4007, 0x08}, {0x4006, 0xFD}}, false},  // square 2: silent
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ApuAuxInit(1, MasterClock[kSongNsf], 44100), 0);
    rate_ = 44100;
    file_ = StoreSong(0, c.stores);
    ASSERT_GT(NsfLoad(file_.data(), static_cast<uint32_t>(file_.size())), 0);
    NsfStartSong(MasterClock[kSongNsf] / 2, 44100, 0);
    const std::vector<int16_t> s = Play(1.0);
    if (c.sounds) EXPECT_NEAR(PeakHz(s.data(), s.size(), 44100), 440.4, 4.4);
    else EXPECT_EQ(Energy(s), 0);
  }
}

// The audio tests play the APU square from 1.0 s and the chip's own 440 Hz tone from 4.0 s; the
// FDS sounds only in expert mode.
TEST_F(ApuPlayer, EachChipsToneInTheAudioTests) {
  ExpertMode = 1;
  for (const char* name : {"db_vrc6.nsf", "db_mmc5.nsf", "db_n163.nsf", "db_fds.nsf", "db_5b.nsf"}) {
    const std::vector<uint8_t> song = ReadFile(AudioTest(name));
    ASSERT_FALSE(song.empty()) << name;
    ASSERT_TRUE(Open(song, kInternalRate, 44100));
    const std::vector<int16_t> s = Play(5.5);
    for (double from : {1.5, 4.5}) {
      const size_t at = static_cast<size_t>(from * 44100);
      EXPECT_NEAR(PeakHz(&s[at], 44100, 44100), 440.0, 4.4) << name << " at " << from << " s";
    }
  }
  ExpertMode = 0;
  ASSERT_TRUE(Open(ReadFile(AudioTest("db_fds.nsf")), kInternalRate, 44100));
  const std::vector<int16_t> s = Play(5.5);
  const std::vector<int16_t> second(s.begin() + 44100 * 9 / 2, s.begin() + 44100 * 11 / 2);
  EXPECT_EQ(Energy(second), 0);
}

}  // namespace
}  // namespace nsft
