// PCM voices: the volume and rate tables, the router's four routes against fake back ends, the
// MDX PCM tracks, and the event queue with a fake clock and voice sink.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/cfg.h"
#include "engine/cfg_internal.h"
#include "engine/play.h"
#include "engine/tick.h"
#include "output/outside_opm.h"
#include "fm/pcm_queue.h"
#include "output/snd_ports.h"
#include "tests/native/mdx_fixture.h"
#include "tests/native/pdx_fixture.h"

namespace {

struct Call {
  std::string what;
  int ch, a, b, c;
  bool operator==(const Call& o) const {
    return what == o.what && ch == o.ch && a == o.a && b == o.b && c == o.c;
  }
};
std::vector<Call> gCalls;
std::vector<int> gLog;

int KORVEL_CDECL FakeOut(int ch, void* data, int mode, int length) {
  gCalls.push_back({"out", ch, mode, length, data ? static_cast<int>(static_cast<uint8_t*>(data) - PdxLoaded.Image) : -1});
  return 0;
}
int KORVEL_CDECL FakeSetMode(int ch, int mode) {
  gCalls.push_back({"mode", ch, mode, 0, 0});
  return 0;
}
void FakeLog(int32_t reg, int32_t value) {
  if (reg == kPcmLogModeReg) gLog.push_back(-1000 - value);
  else gLog.push_back(value);
}
struct MixCall {
  int ch, sample, pan, vol, rate;
};
std::vector<MixCall> gMix;
void FakeMix(int32_t ch, const void*, uint32_t, int32_t sample, int32_t pan, int32_t vol, int32_t rate,
             int32_t, int32_t, int32_t) {
  gMix.push_back({ch, sample, pan, vol, rate});
}
struct VoiceCall {
  int slot, voice, op, freq, pan, vol;
};
std::vector<VoiceCall> gVoices;
void FakeVoice(int32_t slot, int32_t voice, int32_t op, int32_t freq, int32_t pan, int32_t vol) {
  gVoices.push_back({slot, voice, op, freq, pan, vol});
}
std::vector<int32_t> gPanAll;
void FakePanAll(int32_t pan) { gPanAll.push_back(pan); }

// Global state the PCM units read, saved and restored around each test.
class PcmTest : public mdxt::MdxTest {
 protected:
  void SetUp() override {
    mdxt::MdxTest::SetUp();
    saved_x68_ = X68Sound;
    saved_backend_ = SndBackend;
    saved_title_ = SongHasTitleFn;
    saved_hooks_ = MdxPcm;
    saved_fn_ = PcmVoiceFn;
    X68Sound.Pcm8Out = FakeOut;
    X68Sound.Pcm8SetMode = FakeSetMode;
    PcmPorts = PcmPortTable{FakeMix, FakeLog};
    PcmqPorts = PcmqPortTable{FakePanAll, nullptr};
    SndBackend.Voice = FakeVoice;
    SongHasTitleFn = [] { return 1; };
    PlayStopping = PlayStarting = false;
    MdxFlags = 0;
    PCMtype = 1;
    PCMExmode = 0;
    SongType = kSongMdx;
    BufferMs = 40;
    PcmEventDelayMs = 0;
    RandomPan = 0;
    SFlags = 0;
    PdxMulCnv = 0;
    PcmBaseRate = 15625;
    PcmBuildTables(1400, 2800);
    gCalls.clear();
    gLog.clear();
    gMix.clear();
    gVoices.clear();
    gPanAll.clear();
  }
  void TearDown() override {
    PcmqFree();
    PdxLoaded = PdxLoadedBank{};
    X68Sound = saved_x68_;
    SndBackend = saved_backend_;
    SongHasTitleFn = saved_title_;
    MdxPcm = saved_hooks_;
    PcmVoiceFn = saved_fn_;
    PdxPorts.QueueSlotsAlloc = nullptr;
    PdxPorts.QueueSlotsFree = nullptr;
    TickPcmBeginFn = nullptr;
    TickPcmEndFn = nullptr;
    PcmPorts = PcmPortTable{};
    PcmqPorts = PcmqPortTable{};
    CfgApplyDefaults();
    PcmBuildTables(1400, 2800);
    SongType = 0;
    mdxt::MdxTest::TearDown();
  }
  // A bank of `banks` banks whose every note holds a sample of 16 bytes.
  void UseBank(int banks) {
    std::vector<pdxt::Bytes> samples(static_cast<size_t>(banks) * kPdxBankNotes, pdxt::Bytes(16, 0x11));
    bank_ = pdxt::BuildBank(samples);
    pdxt::UseBank(bank_);
  }
  // Converted images for the queue and the mixer: every entry a 44-byte header and 4 bytes.
  void UseImages(int count) {
    images_.assign(static_cast<size_t>(count), PcmSampleImage{});
    data_.assign(48, 0);
    for (auto& i : images_) i = PcmSampleImage{reinterpret_cast<WaveImage*>(data_.data()), 48};
    PdxLoaded.Samples = images_.data();
    PdxLoaded.SampleCount = count;
  }
  X68SoundApi saved_x68_;
  SndBackendPorts saved_backend_;
  int (*saved_title_)();
  MdxPcmHooks saved_hooks_;
  PcmVoiceFnT saved_fn_;
  pdxt::Bytes bank_, data_;
  std::vector<PcmSampleImage> images_;
};

TEST(PcmTables, VolumeLevelsAndRates) {
  const struct Case {
    int32_t a, b;
    std::vector<std::pair<int, int32_t>> expect;  // index -> level
  } cases[] = {
      {1400, 2800, {{15, 0}, {8, -1225}, {7, -1400}, {0, -2625}, {14, -175}}},
      {0, 1600, {{0, -1600}, {1, -1400}, {4, -800}, {8, 0}, {9, 350}, {15, 1400}}},
  };
  for (const Case& c : cases) {
    PcmBuildTables(c.a, c.b);
    for (auto [i, v] : c.expect) EXPECT_EQ(PcmVolumeTable[i], v) << c.a << " index " << i;
  }
  PcmBaseRate = 31250;
  PcmBuildTables(1400, 2800);
  EXPECT_EQ(PcmRateTable[4], 31250);
  EXPECT_EQ(PcmRateTable[0], 7812);
  EXPECT_EQ(PcmRateTable[7], 0);
  EXPECT_EQ(PcmRateTable[8], 15625);  // the 16-bit rates stay
  PcmBaseRate = 15625;
  PcmBuildTables(1400, 2800);
  EXPECT_EQ(PcmRateTable[0], 3906);
}

TEST_F(PcmTest, X68RouteModeWordsStopsAndRefusals) {
  UseBank(1);
  const uint32_t off3 = (static_cast<uint32_t>(bank_[3 * 8 + 1]) << 16) | (bank_[3 * 8 + 2] << 8) | bank_[3 * 8 + 3];
  PcmVoice(2, 3, 3, -300, 15625, 0, 4, 20);  // volume index 20 plays at 15
  PcmVoice(2, ~3, 1, -300, 15625, 0, 4, 9);  // update
  PcmVoice(2, 3, 3, -300, 0, 0, 4, 9);       // rate 0: nothing
  PcmVoice(2, 3, 3, -300, 15625, 0, 4, -1);  // negative volume index: a stop
  PcmVoice(2, 3, 3, -10000, 15625, 0, 4, 9);  // silent: not served
  PcmVoice(8, 3, 3, -300, 15625, 0, 4, 9);    // no such channel
  const std::vector<Call> want = {
      {"out", 2, 15 * 65536 + 4 * 256 + 3, 16, static_cast<int>(off3)},
      {"mode", 2, 9 * 65536 + 4 * 256 + 1, 0, 0},
      {"out", 2, 0 * 65536 + 4 * 256 + 0, 0, 0},
  };
  EXPECT_EQ(gCalls, want);
  // Mode 9 commands: channel (negated for the update), bank, sample, volume, rate index, pan.
  const std::vector<int> log = {-1009, 2, 0, 3, 15, 4, 3, -1009, 0xFE, 0, 3, 9, 4, 1,
                                -1009, 2, 0, 3, 0,  4, 0};
  EXPECT_EQ(gLog, log);
}

TEST_F(PcmTest, SampleNumbersAreCheckedAgainstTheBank) {
  const struct Case {
    const char* what;
    int banks;
    int32_t sample, bank;
    bool truncate;  // the last sample's data runs past the image
    int want;       // entry offset sent, -1 nothing
  } cases[] = {
      {"bank 2 with three banks", 3, 3, 2, false, 195},
      {"bank 2 with two banks", 2, 3, 2, false, 3},
      {"past the entry table", 1, 200, 0, false, -1},
      {"past the map", 1, 24590, 0, false, -1},
      {"data past the image", 1, 95, 0, true, -1},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    UseBank(c.banks);
    if (c.truncate) PdxLoaded.Length -= 8;
    W()->Pcm8Mode = 1;
    PcmVoice(0, c.sample, 3, 0, 15625, c.bank, 4, 8);
    if (c.want < 0) {
      EXPECT_TRUE(gCalls.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(gCalls.size(), 1u) << c.what;
    const uint32_t e = static_cast<uint32_t>(c.want) * 8;
    const uint32_t off = (static_cast<uint32_t>(bank_[e + 1]) << 16) | (bank_[e + 2] << 8) | bank_[e + 3];
    EXPECT_EQ(gCalls[0].c, static_cast<int>(off)) << c.what;
  }
  // The queue and the mixer check the converted table.
  for (int32_t route : {0, 2}) {
    PCMtype = route;
    UseImages(96);
    PcmqAlloc(PdxLoaded.Samples, PdxLoaded.SampleCount);
    gLog.clear();
    PcmVoice(0, 96, 3, 0, 15625, 0, 4, 8);
    PcmVoice(0, 24590, 3, 0, 15625, 0, 4, 8);
    EXPECT_TRUE(gMix.empty()) << route;
    EXPECT_TRUE(gLog.empty()) << route;
    EXPECT_EQ(PcmSlotRecords()[0].Rate, 0) << route;
  }
}

TEST_F(PcmTest, AdpcmRouteOverrideAndAllChannelPan) {
  UseBank(1);
  UseImages(96);
  // A PCM8 song under /X 0x02 sends its ADPCM notes to the library even on the mixer-less routes.
  PCMtype = 0;
  MdxFlags = 0x02 | 0x01;
  SongFlags = kSongFlagPcm8;
  PcmVoice(1, 5, 2, 0, 15625, 0, 4, 8);
  ASSERT_EQ(gCalls.size(), 9u);
  EXPECT_EQ(gCalls[0].what, "out");
  for (int i = 0; i < 8; i++) EXPECT_EQ(gCalls[1 + i], (Call{"mode", i, static_cast<int>(0xFFFFFF02u), 0, 0}));
  EXPECT_EQ(gLog.size(), 9u * 7);
  EXPECT_EQ(gLog[7 + 7 * 3 + 1], 0xFD);  // channel -3
  // 16-bit PCM stays on the queue.
  gCalls.clear();
  PcmqAlloc(PdxLoaded.Samples, PdxLoaded.SampleCount);
  PcmVoice(1, 5, 2, 0, 22050, 0, 10, 8);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(PcmSlotRecords()[1].Rate, 22050);
}

// ---- MDX PCM tracks (mixer route: the fake mixer sees every call's level) ----

mdxt::Song PcmSong(const mdxt::Track& t10) {
  mdxt::Song s;
  for (int i = 0; i < 16; i++) s.tracks.push_back(i == 10 ? t10 : mdxt::Track().Rest(20).End());
  return s;
}

TEST_F(PcmTest, MdxPcmTrackLevelsRatesAndSingleVoice) {
  PcmInstall();
  PCMtype = 2;
  UseImages(96);
  struct Case {
    const char* what;
    mdxt::Track t;
    bool mute;
    std::vector<std::pair<int, int>> chRate;  // (channel, rate) of every call, in order
    int vol;                                  // volume of the channel 2 start
  };
  const Case cases[] = {
      {"FB 0x90 in PCM8 mode", mdxt::Track().Raw({0xE8, 0xFB, 0x90}).Note(5, 4).End(), false,
       {{2, 15625}}, -875},
      {"ED 63: rate index 7, nothing plays", mdxt::Track().Raw({0xE8, 0xED, 63}).Note(5, 4).End(), false,
       {}, 0},
      {"without E8 the others stop", mdxt::Track().Note(5, 4).End(), false,
       {{0, -1}, {1, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}, {7, -1}, {2, 15625}}, -1225},
      {"muted", mdxt::Track().Raw({0xE8}).Note(5, 4).End(), true, {{2, 15625}}, -10000},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Load(PcmSong(c.t)), 1) << c.what;
    std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
    ChannelMuteFlags[10] = c.mute;
    gMix.clear();
    Run(1);
    std::vector<std::pair<int, int>> got;
    for (auto& m : gMix) got.push_back({m.ch, m.rate});
    EXPECT_EQ(got, c.chRate) << c.what;
    if (!gMix.empty()) {
      EXPECT_EQ(gMix.back().vol, c.vol) << c.what;
      EXPECT_EQ(gMix.back().sample, 5) << c.what;
      EXPECT_EQ(gMix.back().pan, 3) << c.what;
    }
  }
  EXPECT_EQ(W()->Track[10].LastPcmVolIndex, 0);  // the muted track
}

// A volume change of a playing PCM8 note updates the voice; on the queue a trigger still waiting
// in the slot takes the new level instead (ADPCM samples of a converted bank use the 2 dB table).
TEST_F(PcmTest, MdxPcmVolumeUpdate) {
  PcmInstall();
  UseImages(96);
  for (int32_t route : {2, 0}) {
    PCMtype = route;
    PcmqAlloc(PdxLoaded.Samples, PdxLoaded.SampleCount);
    ASSERT_EQ(Load(PcmSong(mdxt::Track().Raw({0xE8, 0xFB, 0x90}).Note(5, 8).End())), 1);
    gMix.clear();
    PcmqTickBegin(10);
    Run(1);
    if (route == 0) EXPECT_EQ(PcmSlotRecords()[2].Vol, 0);  // volume index 10 of ADPCM: 0 dB
    MdxTrack* t = &W()->Track[10];
    t->Volume = 0x80 | 30;  // attenuation 30: volume index 4
    MdxPcmUpdate(t);
    if (route == 2) {
      ASSERT_EQ(gMix.size(), 2u);
      EXPECT_EQ(gMix[1].sample, ~5);
      EXPECT_EQ(gMix[1].vol, PcmVolumeTable[4]);
      EXPECT_EQ(t->LastPcmVol, PcmVolumeTable[4]);
    } else {
      const PcmTrigger& waiting = PcmSlotRecords()[2];
      EXPECT_EQ(waiting.Sample, 5);  // still the start, now at the new level
      EXPECT_EQ(waiting.Vol, -800);  // ADPCM samples of a converted bank: -16 dB + 2 dB x index
    }
    PcmqTickEnd();
  }
}

// ---- the event queue ----

class PcmQueueTest : public PcmTest {
 protected:
  void SetUp() override {
    PcmTest::SetUp();
    PCMtype = 0;
    UseImages(96);
    PcmqAlloc(PdxLoaded.Samples, PdxLoaded.SampleCount);
  }
  // One tick at time ms that starts the given (channel, sample, pan) voices.
  void Tick(uint32_t ms, std::vector<std::array<int, 3>> starts) {
    PcmqTickBegin(ms);
    for (auto& s : starts) PcmVoice(s[0], s[1], s[2], -100, 15625, 0, 10, 8);
    PcmqTickEnd();
  }
};

TEST_F(PcmQueueTest, SlotsPlayWhenDueInOrder) {
  Tick(100, {{0, 1, 3}});
  Tick(110, {{1, 2, 3}});
  Tick(120, {{2, 3, 3}});
  PcmqDispatch(99);
  EXPECT_TRUE(gVoices.empty());
  PcmqDispatch(110);  // due exactly now plays, the next waits
  ASSERT_EQ(gVoices.size(), 2u);
  EXPECT_EQ(gVoices[0].slot, 1);
  EXPECT_EQ(gVoices[0].voice, 0);
  EXPECT_EQ(gVoices[0].op, kDsndOpPlayOnce);
  EXPECT_EQ(gVoices[0].vol, -100);
  EXPECT_EQ(gVoices[1].slot, 2);
  // An emptied slot ends the dispatch although the one after it is due.
  Pcmq.Slots.load()[Pcmq.Read.load()].Due = 0;
  gVoices.clear();
  PcmqDispatch(500);
  EXPECT_TRUE(gVoices.empty());
}

TEST_F(PcmQueueTest, TheSlotBeingFilledWaits) {
  PcmqTickBegin(100);
  PcmVoice(0, 4, 3, 0, 15625, 0, 10, 8);
  PcmqDispatch(1000);
  EXPECT_TRUE(gVoices.empty());
  PcmVoice(1, 5, 3, 0, 15625, 0, 10, 8);
  PcmqTickEnd();
  PcmqDispatch(1000);
  ASSERT_EQ(gVoices.size(), 2u);  // both triggers of the tick, none lost
  EXPECT_EQ(gVoices[1].slot, 5);
  // A stop and an update.
  gVoices.clear();
  PcmqTickBegin(1001);
  PcmVoice(0, 4, 3, 0, 15625, 0, 10, -1);
  PcmVoice(1, ~5, 2, -50, 16000, 0, 10, 8);
  PcmqTickEnd();
  PcmqDispatch(1001);
  ASSERT_EQ(gVoices.size(), 2u);
  EXPECT_EQ(gVoices[0].op, kDsndOpStop);
  EXPECT_EQ(gVoices[1].op, kDsndOpSet);
  EXPECT_EQ(gVoices[1].pan, 10000);
}

TEST_F(PcmQueueTest, PanAllRandomPanAndBadSamples) {
  MdxFlags = 0x01;
  Tick(10, {{0, 1, 1}, {1, 2, 2}});
  PcmqDispatch(10);
  EXPECT_EQ(gPanAll, std::vector<int32_t>{10000});
  MdxFlags = 0;
  RandomPan = 100;
  for (int32_t pan : {0, 10000, -10000}) {
    for (int i = 0; i < 50; i++) {
      gVoices.clear();
      ASSERT_EQ(PcmqTrigger(3, 0, kDsndOpPlayOnce, 15625, pan, 0), kDsndOpPlayOnce);
      ASSERT_EQ(gVoices.size(), 1u);
      const int32_t p = gVoices[0].pan;
      EXPECT_LE(p > pan ? p - pan : pan - p, 999);
      EXPECT_LE(p < 0 ? -p : p, 10000);
    }
  }
  gVoices.clear();
  PcmqTrigger(96, 0, kDsndOpPlayOnce, 15625, 0, 0);  // past the converted table
  PcmqTrigger(24597, 0, kDsndOpPlayOnce, 15625, 0, 0);
  PcmqTrigger(3, 9, kDsndOpPlayOnce, 15625, 0, 0);
  EXPECT_TRUE(gVoices.empty());
}

}  // namespace
