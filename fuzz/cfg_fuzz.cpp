// Fuzzes the switch parser three ways, chosen by the first byte: the input as a switch line,
// as the option file of a song, and as a song file of a chosen type for the probe.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/host.h"
#include "engine/songwork.h"
#include "engine/txt.h"

namespace {

std::string Dir;

void Setup() {
  if (!Dir.empty()) return;
  Dir = "/tmp/korvel_cfg_fuzz_" + std::to_string(getpid());
  std::string mk = Dir;
  (void)!mkdir(mk.c_str(), 0700);
  (void)!chdir(Dir.c_str());
  std::snprintf(HostPath, sizeof HostPath, "%s/korvel.exe", Dir.c_str());
}

void WriteFile(const char* name, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

void ParseBoth(int32_t count, char** words) {
  CfgParse(count, words, 1);
  CfgParse(count, words, 0);
  SongWorkFree();
  CfgFreeOptionText();
}

const char* const kSongNames[] = {"s.mdx", "s.wav", "s.mym", "s.n22", "s.pcm", "s.gym", "s", "s.spc"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size < 2) return 0;
  uint8_t mode = data[0] % 3, pick = data[1];
  data += 2;
  size -= 2;
  std::remove("korvel.opt");
  if (mode == 0) {
    // A switch line; no word may name a path outside the work folder.
    std::vector<char> text(data, data + size);
    text.push_back(0);
    for (size_t i = 1; i < text.size(); i++)
      if (text[i] == '/' && static_cast<unsigned char>(text[i - 1]) > 0x20) text[i] = '_';
    char* words[kHostArgvEntries + 1];
    int32_t count = 0;
    words[0] = HostPath;
    if (!TxtSplitWords(text.data(), WordList{&count, words + 1}, kHostArgvEntries)) return 0;
    ParseBoth(count + 1, words);
  } else if (mode == 1) {
    WriteFile("korvel.opt", data, size);
    WriteFile("s.gym", data, size);
    char song[32];
    std::snprintf(song, sizeof song, "%s", kSongNames[pick % 8]);
    char empty[1] = {0};
    char* words[] = {HostPath, song, empty};
    ParseBoth(2, words);
  } else {
    const char* name = kSongNames[pick % 8];
    std::string file = name;
    if (file == "s") file = "s.MDX";
    WriteFile(file.c_str(), data, size);
    char song[32];
    std::snprintf(song, sizeof song, "%s", name);
    char y25[] = "/Y25";
    char empty[1] = {0};
    char* words[] = {HostPath, y25, song, empty};
    ParseBoth(3, words);
    std::remove(file.c_str());
  }
  return 0;
}
