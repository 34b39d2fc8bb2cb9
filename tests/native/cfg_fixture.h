// Fixture of the switch-parser tests: a temporary folder as the host program's folder, song
// files written into it, and a parse of "korvel.exe <line>".
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/host.h"
#include "engine/play.h"
#include "engine/songwork.h"

namespace fs = std::filesystem;

constexpr uint32_t kOsXp = 0x0A280105;  // NT 5.1 build 2600, as GetVersion reports it

class CfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvel_cfg_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    std::string host = (dir_ / "korvel.exe").string();
    std::strcpy(HostPath, host.c_str());
    SongLoadCount = 0;
    StartFlags = 0;
    OsVersion = kOsXp;
    TakeOverEngine = 0;
    VolumeLevelA = VolumeLevelB = 8;
    SongNumber = ChMaskSw = -1;
    VolumeStep = 0.1f;
    std::strcpy(WindowClassName, "KORVEL TOVAMIRE");
    std::strcpy(MailboxName, "KORVEL work");
    PdxName[0] = PdxNamePrev[0] = 0;
    RandomKeyonWait = RandomQtz = 0.0f;
    DProcPri = DThrdPri = 0;
    WinFontScale = 0;
    VmixMode = 1;
    Y29Changed = Y32Changed = Y41Changed = Y46Changed = Y47Changed = 0;
    SongWorkFree();
    HostResetPlayerState();
  }
  void TearDown() override {
    SongWorkFree();
    CfgFreeOptionText();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // A minimal MDX: title, CR LF 0x1A, PDX name, NUL, padding to 32 bytes.
  void WriteMdx(const std::string& name, const std::string& pdx = "") {
    std::string s = "title\r\n\x1a" + pdx + std::string(1, '\0');
    s.resize(std::max<size_t>(s.size(), 32), '\0');
    Write(name, s);
  }

  // Parses "korvel.exe <line>"; words split at blanks. The array ends with an empty word, as
  // the host's word splitter leaves it.
  int Parse(const std::string& line, int check = 0) {
    std::istringstream in(line);
    words_.clear();
    words_.push_back(HostPath);
    for (std::string w; in >> w;) words_.push_back(w);
    return ParseWords(check);
  }
  int ParseWords(int check = 0) {
    ptrs_.clear();
    for (auto& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(end_);
    return CfgParse(static_cast<int32_t>(words_.size()), ptrs_.data(), check);
  }

  fs::path dir_;
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
  char end_[1] = {0};
};

