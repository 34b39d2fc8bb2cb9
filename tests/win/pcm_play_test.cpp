// PCM voices under wine: an MDX song with a PDX bank plays its PCM notes on DirectSound voices,
// from the render callback (/L 5) and from the queue's own timer (/L 3); through the X68Sound
// stand-in (/L 9) the capture holds the samples at their note's time and the call log the PCM8
// calls; a CYM log's mode-8 and mode-9 commands play "CYM.PDX" samples; the default configuration
// mixes the PCM into a file capture with the engine's own mixer, on time with the FM.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/host_win32.h"
#include "engine/playback_win32.h"
#include "engine/songwork.h"
#include "output/dsound.h"
#include "output/snd_ports.h"
#include "tests/native/mdx_fixture.h"
#include "tests/native/pdx_fixture.h"
#include "tests/win/win_util.h"
#include "ui/win_main.h"

extern "C" int WINAPI DLLStartUp(char* commandLine, uint32_t flags);
extern "C" int WINAPI DLLCalcWinMessage(uint32_t id);

namespace {

using Bytes = std::vector<uint8_t>;

// ADPCM codes +7, -7 alternating: a loud tone of about 7.8 kHz at 15625 Hz.
Bytes Tone(size_t bytes) { return Bytes(bytes, 0x7F); }

struct Files {
  std::string dir, song, bank, wav, log;
  explicit Files(const char* tag) {
    dir = wt::TempDir() + "korvel_pcm_" + tag + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    wav = dir + "out.wav";
    log = dir + "calls.log";
  }
  ~Files() {
    for (const std::string& f : {song, bank, wav, log}) DeleteFileA(f.c_str());
    RemoveDirectoryA(dir.c_str());
  }
};

// Track 8 (PCM channel 0): a rest of 48 clocks, then sample 3 for 48 clocks and sample 5.
void WriteMdx(Files& f) {
  mdxt::Song s;
  s.pdx = "BANK.PDX";
  for (int i = 0; i < 16; i++) {
    mdxt::Track t;
    if (i == 8) t.Rest(47).Note(3, 48).Note(5, 24);
    s.tracks.push_back(t.End());
  }
  f.song = f.dir + "song.mdx";
  f.bank = f.dir + "BANK.PDX";
  wt::WriteFile(f.song, s.Build());
  std::vector<Bytes> samples(8);
  samples[3] = Tone(4000);
  samples[5] = Tone(2000);
  wt::WriteFile(f.bank, pdxt::BuildBank(samples));
}

std::string Names(const char* tag) {
  std::string t = std::string(tag) + std::to_string(GetCurrentProcessId());
  return "/Y2 \"mutex " + t + "\" /Y48 \"class " + t + "\" /Y61 \"mbox " + t + "\" ";
}

std::atomic<int> gStarts;
void (*gVoice)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
void CountingVoice(int32_t slot, int32_t voice, int32_t op, int32_t freq, int32_t pan, int32_t vol) {
  if (op == kDsndOpPlayOnce && slot < kDsndSampleSlots) gStarts++;
  gVoice(slot, voice, op, freq, pan, vol);
}

bool RunUntilClosed(DWORD ms) {
  const DWORD start = GetTickCount();
  while (MainWindow) {
    DLLCalcWinMessage(0);
    Sleep(5);
    if (GetTickCount() - start > ms) return false;
  }
  return true;
}

TEST(NamedPcmPlayback, QueuePlaysTheNotesOnDirectSoundVoices) {
  HostModule = GetModuleHandleA(nullptr);
  const struct {
    const char* dll;
    bool timer;  // the queue's own timer (timing mode 0), else the render callback
  } cases[] = {{"5", false}, {"3", true}};
  for (const auto& c : cases) {
    Files f(c.dll);
    WriteMdx(f);
    std::string line = std::string("korvel.exe /L ") + c.dll + " /S 16 " + Names("pq") + "\"" + f.song + "\"";
    ASSERT_EQ(DLLStartUp(line.data(), 0x100), 1) << c.dll;
    EXPECT_EQ(PcmqTimerId != 0, c.timer) << c.dll;
    gStarts = 0;
    gVoice = SndBackend.Voice;
    SndBackend.Voice = CountingVoice;  // the first note comes after a rest
    EXPECT_TRUE(RunUntilClosed(20000)) << c.dll;
    SndBackend.Voice = gVoice;
    EXPECT_EQ(gStarts.load(), 2) << c.dll;
    EXPECT_EQ(PcmqTimerId, 0u) << c.dll;
  }
}

std::vector<std::string> PcmCalls(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind("Pcm8_", 0) == 0) out.push_back(l);
  }
  return out;
}

// The sounds of a 44100 Hz stereo WAV's data chunk: (start, end) in seconds of each run of samples louder than
// 1000 with no gap of 50 ms, and the loudest sample.
std::vector<std::pair<double, double>> Sounds(const std::string& wav, int* peak) {
  std::vector<std::pair<double, double>> out;
  *peak = 0;
  const size_t at = wav.find("data");
  if (at == std::string::npos || at + 8 > wav.size()) return out;
  size_t size = 0;  // the chunks after the data are not samples
  for (int k = 3; k >= 0; k--) size = size << 8 | static_cast<uint8_t>(wav[at + 4 + k]);
  const size_t end = std::min(wav.size(), at + 8 + size);
  for (size_t i = at + 8; i + 1 < end; i += 2) {
    const int v = std::abs(static_cast<int>(static_cast<int16_t>(static_cast<uint8_t>(wav[i]) |
                                                                 static_cast<uint8_t>(wav[i + 1]) << 8)));
    *peak = std::max(*peak, v);
    if (v <= 1000) continue;
    const double t = static_cast<double>((i - at - 8) / 4) / 44100;
    if (out.empty() || t - out.back().second > 0.05) out.push_back({t, t});
    out.back().second = t;
  }
  return out;
}

std::vector<std::string> RunLogged(const Files& f, const std::string& args) {
  DeleteFileA(f.log.c_str());
  DeleteFileA(f.wav.c_str());
  SetEnvironmentVariableA("KORVEL_X68SOUND_LOG", f.log.c_str());
  {
    // The song's notes are over within two seconds of song time; the capture runs ahead of that.
    wt::Child c(args);
    SetEnvironmentVariableA("KORVEL_X68SOUND_LOG", nullptr);
    EXPECT_TRUE(c.ok);
    c.Wait(4000);
  }
  return PcmCalls(wt::ReadFile(f.log));
}

TEST(NamedPcmStandin, CaptureHoldsTheSamplesAtTheirNotes) {
  Files f("x68");
  WriteMdx(f);
  const std::vector<std::string> calls = RunLogged(f, Names("x9") + "/L 9 /O \"" + f.wav + "\" 0 \"" + f.song + "\"");
  // Without E8: volume index 8, ADPCM rate index 4, both sides; a key-off stops the channel
  // (volume index 15, rate index 4, length 0), and each key-on stops the other seven channels.
  auto has = [&](const char* call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
  EXPECT_TRUE(has("Pcm8_Out 0 525315 4000"));
  EXPECT_TRUE(has("Pcm8_Out 0 525315 2000"));
  EXPECT_TRUE(has("Pcm8_Out 0 984064 0"));
  EXPECT_TRUE(has("Pcm8_Out 7 984064 0"));
  int peak = 0;
  const auto sounds = Sounds(wt::ReadFile(f.wav), &peak);
  EXPECT_GT(peak, 8000);
  std::string seen;
  for (auto& x : sounds) seen += std::to_string(x.first) + "-" + std::to_string(x.second) + " ";
  ASSERT_EQ(sounds.size(), 2u) << seen;
  // The second note starts 48 clocks of timer B 200 (1024 x 56 / 4 MHz each) after the first;
  // the first sample, 8000 ADPCM samples at 15625 Hz, ends before it.
  const double clock = 1024 * 56 / 4e6;
  EXPECT_NEAR(sounds[1].first - sounds[0].first, 48 * clock, 0.03);
  EXPECT_NEAR(sounds[0].second - sounds[0].first, 8000 / 15625.0, 0.03);
  EXPECT_NEAR(sounds[1].second - sounds[1].first, 4000 / 15625.0, 0.03);
}

TEST(NamedPcmStandin, CymModeEightAndNineCommandsPlayTheirSamples) {
  Files f("cym");
  f.song = f.dir + "song.cym";
  f.bank = f.dir + "CYM.PDX";
  // Mode 8: channel 1 sample 2 at rate index 4, pan 3; mode 9: channel 2 bank 0 sample 4, volume
  // index 12, rate index 3, pan 1; then the channel-1 stop of mode 8.
  Bytes log = {0x06, 0x08, 0x05, 1, 0x05, 2, 0x05, 4 << 2 | 3, 0x00,
               0x06, 0x09, 0x05, 2, 0x05, 0, 0x05, 4, 0x05, 12, 0x05, 3, 0x05, 1, 0x00,
               0x06, 0x08, 0x05, 1, 0x05, 0, 0x00};
  log.insert(log.end(), 20, 0x00);
  wt::WriteFile(f.song, log);
  std::vector<Bytes> samples(6);
  samples[2] = Tone(3000);
  samples[4] = Tone(1000);
  wt::WriteFile(f.bank, pdxt::BuildBank(samples));
  const std::vector<std::string> calls = RunLogged(f, Names("x9") + "/L 9 /O \"" + f.wav + "\" 0 \"" + f.song + "\"");
  const std::vector<std::string> want = {"Pcm8_Out 1 525315 3000", "Pcm8_Out 2 787201 1000",
                                         "Pcm8_Out 1 1024 0"};
  ASSERT_GE(calls.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), want);
  int peak = 0;
  EXPECT_FALSE(Sounds(wt::ReadFile(f.wav), &peak).empty());
  EXPECT_GT(peak, 8000);
}

}  // namespace

namespace {

// The stand-in's PCM8 channels, called directly: the rate index picks the data's form and rate,
// the pan bits the sides, the volume the level; Pcm8_GetRest counts the bytes still to play.
TEST(PcmStandinChannels, FormsSidesLevelsAndRest) {
  HMODULE m = LoadLibraryA((wt::ExeDir() + "X68SOUND.dll").c_str());
  ASSERT_NE(m, nullptr);
  using StartPcmT = int(__cdecl*)(int, int, int, int);
  using GetPcmT = int(__cdecl*)(void*, int);
  using OutT = int(__cdecl*)(int, void*, int, int);
  using RestT = int(__cdecl*)(int);
  auto startPcm = reinterpret_cast<StartPcmT>(GetProcAddress(m, "X68Sound_StartPcm"));
  auto getPcm = reinterpret_cast<GetPcmT>(GetProcAddress(m, "X68Sound_GetPcm"));
  auto out = reinterpret_cast<OutT>(GetProcAddress(m, "X68Sound_Pcm8_Out"));
  auto rest = reinterpret_cast<RestT>(GetProcAddress(m, "X68Sound_Pcm8_GetRest"));
  ASSERT_TRUE(startPcm && getPcm && out && rest);
  ASSERT_EQ(startPcm(44100, 0, 1, 10), 0);  // no OPM: the output is the PCM alone
  Bytes pcm16, pcm8;
  for (int i = 0; i < 1000; i++) {
    const int16_t v = (i / 8) % 2 ? 12000 : -12000;
    pcm16.push_back(static_cast<uint8_t>(v >> 8));  // big-endian
    pcm16.push_back(static_cast<uint8_t>(v));
    pcm8.push_back(static_cast<uint8_t>((i / 8) % 2 ? 128 + 90 : 128 - 90));
  }
  Bytes adpcm = Tone(1000);
  const struct Case {
    const char* what;
    Bytes* data;
    int rate, vol, pan;
    int frames;   // output frames the data lasts at 44100 Hz
    bool left, right;
  } cases[] = {
      {"16-bit, left", &pcm16, 8, 8, 1, 1000 * 44100 / 15625, true, false},
      {"ADPCM, right", &adpcm, 4, 8, 2, 2000 * 44100 / 15625, false, true},
      {"ADPCM at 7812 Hz", &adpcm, 2, 8, 3, 2000 * 44100 / 7812, true, true},
      {"8-bit, both", &pcm8, 16, 8, 3, 1000 * 44100 / 15625, true, true},
  };
  std::vector<int16_t> buf;
  for (const Case& c : cases) {
    const int len = static_cast<int>(c.data->size());
    ASSERT_EQ(out(3, c.data->data(), c.vol * 65536 + c.rate * 256 + c.pan, len), 0) << c.what;
    EXPECT_EQ(rest(3), len) << c.what;
    buf.assign(static_cast<size_t>(c.frames) * 2, 0);
    getPcm(buf.data(), c.frames * 9 / 10);
    const int left = rest(3);
    EXPECT_GT(left, 0) << c.what;
    EXPECT_LT(left, len / 5) << c.what;
    int peak[2] = {0, 0};
    for (size_t i = 0; i < buf.size(); i++) peak[i % 2] = std::max(peak[i % 2], std::abs(static_cast<int>(buf[i])));
    EXPECT_EQ(peak[0] > 5000, c.left) << c.what << " " << peak[0];
    EXPECT_EQ(peak[1] > 5000, c.right) << c.what << " " << peak[1];
    buf.assign(static_cast<size_t>(c.frames) * 2, 0);
    getPcm(buf.data(), c.frames / 5 + 10);
    EXPECT_EQ(rest(3), 0) << c.what;
  }
  // Volume 0 is 16 dB below volume 8.
  int peaks[2];
  for (int k = 0; k < 2; k++) {
    out(0, pcm16.data(), (k ? 0 : 8) * 65536 + 8 * 256 + 3, static_cast<int>(pcm16.size()));
    buf.assign(4000, 0);
    getPcm(buf.data(), 2000);
    peaks[k] = 0;
    for (int16_t v : buf) peaks[k] = std::max(peaks[k], std::abs(static_cast<int>(v)));
  }
  EXPECT_NEAR(static_cast<double>(peaks[1]) / peaks[0], std::pow(10.0, -16 / 20.0), 0.02);
  FreeLibrary(m);
}

}  // namespace

namespace {

// The first frame of one side (0 left, 1 right) of a 44100 Hz stereo WAV's data louder than 100,
// in seconds; -1 when none is.
double Onset(const std::string& wav, int side) {
  const size_t at = wav.find("data");
  if (at == std::string::npos || at + 8 > wav.size()) return -1;
  for (size_t i = at + 8 + 2 * side; i + 1 < wav.size(); i += 4) {
    const int v = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8);
    if (std::abs(v) > 100) return static_cast<double>((i - at - 8) / 4) / 44100;
  }
  return -1;
}

// A loud pure tone: carrier C2 alone at TL 0 (algorithm 7, the other operators silent).
Bytes ToneVoice() {
  Bytes v = {0, 0x07, 0x0F, 1, 1, 1, 1, 0x7F, 0x7F, 0x7F, 0};
  for (int n = 0; n < 4; n++) v.push_back(0x1F);  // KS/AR
  for (int n = 0; n < 8; n++) v.push_back(0);      // AMS/D1R, DT2/D2R
  for (int n = 0; n < 4; n++) v.push_back(0x0F);  // D1L/RR
  return v;
}

// Writes the song of these 16 tracks (voice 0: the tone; the PDX bank's sample 3: 8000 ADPCM
// samples) and renders it with korvel.exe and the switches into the file; returns the file.
std::string Render(Files& f, const std::vector<mdxt::Track>& tracks, const std::string& switches) {
  mdxt::Song s;
  s.pdx = "BANK.PDX";
  s.voices = {ToneVoice()};
  s.tracks = tracks;
  f.song = f.dir + "song.mdx";
  f.bank = f.dir + "BANK.PDX";
  wt::WriteFile(f.song, s.Build());
  std::vector<Bytes> samples(4);
  samples[3] = Tone(4000);
  wt::WriteFile(f.bank, pdxt::BuildBank(samples));
  wt::Child child(Names("mx") + switches + "/O \"" + f.wav + "\" 0 \"" + f.song + "\"");
  EXPECT_TRUE(child.ok);
  EXPECT_TRUE(child.Wait(30000)) << switches << ": the song never ended";
  return wt::ReadFile(f.wav);
}

// The default MDX configuration writing a file (the X68Sound stand-in for the FM, PCMtype 2: the
// engine's own PCM mixer). After a rest of 48 clocks a PCM note starts on the right, and in the
// first song an FM note on the left on the same tick; FM tracks without a note hold no voice.
TEST(NamedPcmMixer, PcmNoteSoundsOnItsTickWithTheFm) {
  const struct {
    bool fmNote;
    const char* timing;
  } cases[] = {{true, ""}, {false, ""}, {true, "/S 0x80 "}};
  for (const auto& c : cases) {
    const bool fmNote = c.fmNote;
    Files f(fmNote ? (*c.timing ? "mixs" : "mixf") : "mixp");
    std::vector<mdxt::Track> tracks(16);
    if (fmNote) tracks[0].Voice(0).Volume(15).Raw({0xFC, 1}).Rest(47).Note(40, 47);
    tracks[8].Raw({0xFC, 2}).Rest(47).Note(3, 47);
    for (auto& t : tracks) t.End();
    const std::string wav = Render(f, tracks, c.timing);
    const double pcm = Onset(wav, 1);
    ASSERT_GT(pcm, 0) << fmNote << c.timing << ": the PCM note is not heard";
    // By song time the note's tick is at 48 clocks of timer B 200 (1024 x 56 / 4 MHz each); the
    // mixer's delay lines (0.5 ms for the whole output, 3.5 ms a voice) and the resampler come on top.
    if (*c.timing) EXPECT_NEAR(pcm, 48 * 1024 * 56 / 4e6 + 0.004, 0.005);
    if (fmNote) {
      const double fm = Onset(wav, 0);
      ASSERT_GT(fm, 0) << c.timing;
      EXPECT_NEAR(pcm, fm, 0.005) << c.timing;
    }
  }
}

// Little-endian 32-bit word of a file image.
uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; k--) v = v << 8 | static_cast<uint8_t>(b[at + k]);
  return v;
}

// A looping song on the default configuration, /A 2 with a fade lead of 500 ms and a fade to level
// 20: an intro of 24 clocks, then a loop of 24 clocks, on an FM and a PCM track alike. Stream
// timing (/S 0x80) renders by song time alone; the timer-driven default captures in real time and
// its file may begin up to 200 ms before the song.
TEST(NamedPcmMixer, LoopedSongCapturesTwoPassesTheLeadAndTheFade) {
  const struct {
    const char* timing;
    double early;  // how much earlier than the song the capture may begin
  } cases[] = {{"/S 0x80 ", 0.005}, {"", 0.2}};
  for (const auto& c : cases) {
    Files f(*c.timing ? "loops" : "loopd");
    std::vector<mdxt::Track> tracks(16);
    tracks[0].Voice(0).Volume(15);
    for (int i = 0; i < 16; i++) {
      mdxt::Track& t = tracks[i];
      if (i != 0 && i != 8) {
        t.End();
        continue;
      }
      t.Note(i == 0 ? 40 : 3, 23);
      const size_t loop = t.Here();
      t.Note(i == 0 ? 40 : 3, 23).JumpTo(loop);
    }
    const std::string wav = Render(f, tracks, std::string(c.timing) + "/A 2 1 20 0 500 ");
    EXPECT_GT(Onset(wav, 1), 0) << c.timing << ": the PCM is not heard";
    // Timer B 200: 1024 x 56 / 4 MHz a clock and a tick. The fade starts on the first tick past
    // lead + pass (48 clocks) + one loop (24), and reaches level 20 on its 161st tick (255 a tick).
    const double tick = 1024 * 56 / 4e6;
    const double want = (std::floor((0.5 + 72 * tick) / tick) + 1 + 161 - 1) * tick;
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const double got = Le32(wav, data + 4) / 4 / 44100.0;
    EXPECT_GE(got, want - 0.005) << c.timing;
    EXPECT_LE(got, want + c.early) << c.timing;
    // The loop marked is the last one before the fade: from the loop's start + one loop + the lead.
    const size_t smpl = wav.find("smpl");
    ASSERT_NE(smpl, std::string::npos) << c.timing;
    const double start = Le32(wav, smpl + 8 + 44) / 44100.0, end = Le32(wav, smpl + 8 + 48) / 44100.0;
    EXPECT_NEAR(start, 48 * tick + 0.5, 0.01) << c.timing;
    EXPECT_NEAR(end - start, 24 * tick, 0.01) << c.timing;  // moved to where the audio joins
  }
}

}  // namespace
