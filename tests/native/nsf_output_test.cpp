// The whole NSF player's output (6502, bus, APU, expansion chips, conversion) on songs that keep
// every channel and chip busy, at each path the rates select, hashed sample by sample. The hashes
// were taken before the APU's speed work, which must keep the output bit for bit.
#include <string>

#include "fm/psg.h"
#include "tests/native/apu_fixture.h"

namespace nsft {
namespace {

uint64_t Fnv(const std::vector<int16_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (int16_t s : v)
    for (int b = 0; b < 2; b++) h = (h ^ ((static_cast<uint16_t>(s) >> (8 * b)) & 0xFF)) * 1099511628211ull;
  return h;
}

// How the APU is run: its rate and the output rate, the mode word, and whether the effects
// (sine shaper, DC cut, final filter) stay at the NSF defaults or are off.
struct Path {
  const char* name;
  int32_t apuRate, outRate;
  uint32_t mode;
  bool effects;
};
constexpr Path kPaths[] = {
    {"internal, FIR squares", kInternalRate, 44100, 0, true},
    {"internal, averaging squares", kInternalRate, 44100, kApuModeAverage, true},
    {"internal to 48 kHz, no effects", kInternalRate, 48000, 0, false},
    {"internal, post filter off", kInternalRate, 44100, kApuModePostOff, true},
    {"44.1 kHz, filter after", 44100, 44100, 0, true},
    {"22.05 kHz direct", 22050, 22050, 0, true},
};

struct Song {
  const char* file;  // under tests/data, or an audio test
  bool own;
  int32_t expert;    // the FDS sounds only in expert mode
};
constexpr Song kSongs[] = {
    {"channels_3k.nsf", true, 0}, {"db_apu.nsf", false, 0},  {"dac_tnd0.nsf", false, 0},
    {"db_vrc6.nsf", false, 0},    {"db_n163.nsf", false, 0}, {"db_5b.nsf", false, 0},
    {"db_fds.nsf", false, 1},     {"db_mmc5.nsf", false, 0},
};

// Six seconds: the audio tests play the APU's square first and their own tone from about 4 s on.
constexpr double kSeconds = 6.0;

// kHashes[song][path]. The 32-bit build (its own libm, x87 arithmetic outside the APU) gives
// other bits wherever the sine shaper, the expansion chips or the filter design take part.
#if defined(__i386__)
constexpr uint64_t kHashes[8][6] = {
    {3640027335081985979ull, 4253189297428491570ull, 10846523645901464396ull,
     16828818550242581617ull, 14502115966646540238ull, 415828255447357434ull},
    {7494643490749879186ull, 15662755822343759266ull, 8622996019328405464ull,
     9662771566186509372ull, 11974744847634911071ull, 14837383004324495740ull},
    {8553737659453869456ull, 8553737659453869456ull, 15846622690229259600ull,
     374169361850082529ull, 9468993210528265816ull, 16504393125700220096ull},
    {13158671936803643273ull, 6990478948348457529ull, 6386646625878615564ull,
     7624259373725651029ull, 8166035536049674826ull, 3533614529487222128ull},
    {14524877988551359139ull, 3721710332808570899ull, 12561961253665501293ull,
     5878019832818697271ull, 14132307261081180197ull, 1550045948581146946ull},
    {18142448717282720603ull, 8747026327030776158ull, 13283838149548546547ull,
     5338272444057689926ull, 8374001050475361928ull, 10629034363512275605ull},
    {17985685167462785735ull, 10718007119825024375ull, 17023496759489818713ull,
     8126164870884718683ull, 5648405144116468498ull, 15932170467167297802ull},
    {5255182465189784391ull, 13442084742376211959ull, 6498854302925513708ull,
     15847081045848497595ull, 11854201630506006066ull, 15644646430265691450ull},
};
#else
constexpr uint64_t kHashes[8][6] = {
    {12593485198276874436ull, 8679071890489269193ull, 10846523645901464396ull,
     1253691286726851999ull, 1926026207196402671ull, 11351629160367848153ull},
    {7494643490749879186ull, 15662755822343759266ull, 8622996019328405464ull,
     9662771566186509372ull, 11974744847634911071ull, 14837383004324495740ull},
    {8553737659453869456ull, 8553737659453869456ull, 15846622690229259600ull,
     649080533855736726ull, 17296112363623394086ull, 16504393125700220096ull},
    {13158671936803643273ull, 6990478948348457529ull, 6386646625878615564ull,
     7624259373725651029ull, 8166035536049674826ull, 3533614529487222128ull},
    {7589805067117067551ull, 2384864668831536975ull, 9236373898659144465ull,
     2262411773561404819ull, 1089892289833671889ull, 15055011495444183263ull},
    {17589698079112256312ull, 1764228355875674445ull, 13283838149548546547ull,
     11291304793237204373ull, 8374001050475361928ull, 10629034363512275605ull},
    {6518181026284858695ull, 11609841712015255543ull, 15757137972036036329ull,
     6959585453061299515ull, 13245403229456049433ull, 8038306234923118202ull},
    {13721315083638600649ull, 5735162193500260473ull, 16357899036410228388ull,
     5300194213718293ull, 14617481045899300015ull, 6878974639594043952ull},
};
#endif

TEST_F(ApuPlayer, WholeOutputMatchesItsHash) {
  // The 5B's PSG core without the filter bank's seams, as in the benchmarks, whatever an earlier
  // test left in them.
  struct PortsCleared {
    PsgFilterPortTable Saved = PsgFilterPorts;
    PortsCleared() { PsgFilterPorts = {}; }
    ~PortsCleared() { PsgFilterPorts = Saved; }
  } cleared;
  for (size_t s = 0; s < std::size(kSongs); s++) {
    const Song& song = kSongs[s];
    const std::string path =
        song.own ? std::string(KORVEL_SOURCE_DIR) + "/tests/data/" + song.file : AudioTest(song.file);
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_FALSE(file.empty()) << path;
    for (size_t p = 0; p < std::size(kPaths); p++) {
      const Path& run = kPaths[p];
      SCOPED_TRACE(testing::Message() << song.file << ", " << run.name);
      ExpertMode = song.expert;
      ApuModeFlags = run.mode;
      ASSERT_TRUE(Open(file, run.apuRate, run.outRate));
      if (!run.effects) ApuSetEffectsPort(0, 0, 0, 0, 0);
      const std::vector<int16_t> out = Play(kSeconds);
      int64_t loud = 0;
      for (int16_t v : out) loud += v != 0;
      EXPECT_GT(loud, static_cast<int64_t>(out.size()) / 4);
      EXPECT_EQ(Fnv(out), kHashes[s][p]) << "{" << s << ", " << p << "}";
      NsfClose();
      ApuModeFlags = 0;
    }
  }
}

}  // namespace
}  // namespace nsft
