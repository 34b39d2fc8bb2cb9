// PDX banks under wine, inside this process: a CYM log with mode-9 PCM commands and a "CYM.PDX"
// beside it converts exactly the samples the log plays and loads them into DirectSound sample
// slots; /Z loads no bank; without the bank the log plays its FM part and nothing is printed.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/songload.h"
#include "engine/songwork.h"
#include "fm/cym.h"
#include "fm/logframe.h"
#include "fm/opm_route.h"
#include "fm/pdx.h"
#include "output/dsound.h"
#include "output/snd_ports.h"
#include "tests/native/pdx_fixture.h"
#include "tests/win/win_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sample slots created, and whether DirectSound took each.
std::set<int32_t> gSlots;
int gFailed;
int CountingCreate(int32_t slot, const uint8_t* image, uint32_t flags) {
  const int r = DsndCreateBuffer(slot, image, flags);
  if (slot != 0) gSlots.insert(slot);
  if (!r) gFailed++;
  return r;
}
int gOpmWrites;
void CountWrite(int32_t, int32_t) { gOpmWrites++; }

// Mode 9, then sample 3 at rate index 4 and sample 7 at rate index 3 on two channels, with a note
// of FM around them.
Bytes Log() {
  Bytes b = {0x06, 0x09, 0x20, 0xC7, 0x28, 0x4A, 0x08, 0x78};
  const Bytes a = {0x05, 0, 0, 0, 0, 3, 0, 8, 0, 4, 0, 3};
  const Bytes c = {0x05, 1, 0, 0, 0, 7, 0, 8, 0, 3, 0, 3};
  b.insert(b.end(), a.begin(), a.end());
  b.insert(b.end(), 4, 0x00);
  b.insert(b.end(), c.begin(), c.end());
  b.insert(b.end(), 10, 0x00);
  b.insert(b.end(), {0x08, 0x00, 0x00});
  return b;
}

class PdxWine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = wt::TempDir() + "korvel_pdx_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir_.c_str(), nullptr);
    song_ = dir_ + "song.cym";
    log_ = Log();
    wt::WriteFile(song_, log_);
    std::snprintf(SongPath, sizeof SongPath, "%s", song_.c_str());
    SongFileImage = log_.data();
    SongFileLength = static_cast<uint32_t>(log_.size());
    SongType = kSongCym;
    CymRegister();
    SongWorkFree();
    ASSERT_EQ(SongWorkAlloc(kSongCym), 1);
    PdxInstall();
    PdxInstallWin32();
    saved_ = SndBackend;
    SndBackend.Open = DsndOpen;
    SndBackend.CreateBuffer = CountingCreate;
    SndBackend.Voice = DsndVoice;
    savedWrite_ = OpmWriteFn;
    OpmWriteFn = CountWrite;
    PCMtype = 0;
    PcmBaseRate = 15625;
    PdxConvWord = 0;
    NoPdxLoad = 0;
    DataFolder[0] = 0;
    BufferMs = RenderMs = 10;
    gSlots.clear();
    gFailed = 0;
    gOpmWrites = 0;
    PdxRelease();
  }
  void TearDown() override {
    PdxWaitPlayEnd(1, 1);  // releases the bank and its DirectSound state
    DsndClose();
    SndBackend = saved_;
    OpmWriteFn = savedWrite_;
    SongFileImage = nullptr;
    SongFileLength = 0;
    SongWorkFree();
    DeleteFileA((dir_ + "CYM.PDX").c_str());
    DeleteFileA(song_.c_str());
    RemoveDirectoryA(dir_.c_str());
    NoPdxLoad = 0;
  }
  void WriteBank() {
    std::vector<Bytes> samples;
    for (int i = 0; i < 10; i++) samples.push_back(Bytes(200 + 10 * i, static_cast<uint8_t>(0x10 + i)));
    wt::WriteFile(dir_ + "CYM.PDX", pdxt::BuildBank(samples));
  }
  // Loads the song as the song load does; returns what it printed.
  std::string LoadPrinting() {
    const std::string out = dir_ + "stdout.txt";
    std::fflush(stdout);
    const int saved = _dup(1);
    const int f = _open(out.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY, 0600);
    _dup2(f, 1);
    const int loaded = CymLoad(log_.data(), static_cast<uint32_t>(log_.size()));
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(f);
    _close(saved);
    const std::string text = wt::ReadFile(out);
    DeleteFileA(out.c_str());
    EXPECT_EQ(loaded, 1);
    return text;
  }
  std::string dir_, song_;
  Bytes log_;
  SndBackendPorts saved_{};
  OpmWriteFnT savedWrite_ = nullptr;
};

TEST_F(PdxWine, CymBankConvertsThePlayedSamplesIntoSampleSlots) {
  WriteBank();
  EXPECT_EQ(LoadPrinting(), "");
  ASSERT_NE(PdxLoaded.Image, nullptr);
  ASSERT_NE(PdxLoaded.Samples, nullptr);
  std::set<int32_t> converted;
  for (int32_t i = 0; i < PdxLoaded.SampleCount; i++)
    if (PdxLoaded.Samples[i].Image) converted.insert(i);
  EXPECT_EQ(converted, (std::set<int32_t>{3, 7}));
  EXPECT_EQ(gSlots, (std::set<int32_t>{3, 7}));
  EXPECT_EQ(gFailed, 0);
  EXPECT_EQ(PdxLoaded.Samples[3].Size, 44u + (230 + 28) * 4);
  CymInit();
  for (int i = 0; i < 20 && CymTick(); i++) {
  }
  EXPECT_GT(gOpmWrites, 0);
}

TEST_F(PdxWine, NoBankWithZOrWithoutTheFile) {
  WriteBank();
  NoPdxLoad = 1;
  EXPECT_EQ(LoadPrinting(), "");
  EXPECT_EQ(PdxLoaded.Image, nullptr);
  EXPECT_TRUE(gSlots.empty());
  EXPECT_GT(LogSong.SongLength, 0) << "the log is still scanned";

  NoPdxLoad = 0;
  DeleteFileA((dir_ + "CYM.PDX").c_str());
  LogSong.SongLength = 0;
  EXPECT_EQ(LoadPrinting(), "") << "a missing bank is no error";
  EXPECT_EQ(PdxLoaded.Image, nullptr);
  EXPECT_TRUE(gSlots.empty());
  EXPECT_GT(LogSong.SongLength, 0);
  CymInit();
  for (int i = 0; i < 20 && CymTick(); i++) {
  }
  EXPECT_GT(gOpmWrites, 0) << "the FM part plays";
}

// The whole song load in korvel.exe: with the bank beside the log, with /Z and without the bank
// the log plays to its end and the FM note is in the capture.
TEST(NamedPdxSongLoad, CymWithAndWithoutItsBank) {
  const std::string dir = wt::TempDir() + "korvel_pdxsong_" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string song = dir + "song.cym", wav = dir + "out.wav", bank = dir + "CYM.PDX";
  Bytes log = Log();
  for (int s = 0; s < 4; s++) {  // the note's operators: full level, fast attack
    const uint8_t o = static_cast<uint8_t>(8 * s);
    log.insert(log.begin() + 2, {static_cast<uint8_t>(0x60 + o), 0x10, static_cast<uint8_t>(0x80 + o), 0x1F});
  }
  wt::WriteFile(song, log);
  std::vector<Bytes> samples;
  for (int i = 0; i < 10; i++) samples.push_back(Bytes(2000, static_cast<uint8_t>(0x17 + i)));
  const struct {
    const char* name;
    const char* switches;
    bool bank;
  } cases[] = {{"with the bank", "", true}, {"/Z", "/Z ", true}, {"without the bank", "", false}};
  for (auto& c : cases) {
    if (c.bank) {
      wt::WriteFile(bank, pdxt::BuildBank(samples));
    } else {
      DeleteFileA(bank.c_str());
    }
    DeleteFileA(wav.c_str());
    wt::Child child(std::string(c.switches) + "/O \"" + wav + "\" 0 \"" + song + "\"");
    ASSERT_TRUE(child.ok) << c.name;
    ASSERT_TRUE(child.Wait()) << c.name;
    EXPECT_EQ(child.Code(), 0u) << c.name;
    const std::string out = wt::ReadFile(wav);
    int peak = 0;
    const size_t at = out.find("data");
    for (size_t i = at == std::string::npos ? out.size() : at + 8; i + 1 < out.size(); i += 2)
      peak = std::max(peak, std::abs(static_cast<int>(static_cast<int16_t>(
                                static_cast<uint8_t>(out[i]) | static_cast<uint8_t>(out[i + 1]) << 8))));
    EXPECT_GT(peak, 1000) << c.name;
  }
  DeleteFileA(song.c_str());
  DeleteFileA(wav.c_str());
  DeleteFileA(bank.c_str());
  RemoveDirectoryA(dir.c_str());
}

}  // namespace
