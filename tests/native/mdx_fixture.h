// Test fixtures for the MDX player: a builder that writes MDX files from named commands, a
// recording OPM writer and a test base that sets up the MDX work record and runs ticks.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "fm/mdx.h"
#include "fm/opm_route.h"

namespace mdxt {

using Bytes = std::vector<uint8_t>;

// One track's commands; positions returned by Here() serve as jump and repeat labels.
struct Track {
  Bytes b;
  size_t Here() const { return b.size(); }
  Track& Raw(Bytes x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  Track& Note(int n, int len) { return Raw({static_cast<uint8_t>(0x80 + n), static_cast<uint8_t>(len)}); }
  Track& Rest(int n) { return Raw({static_cast<uint8_t>(n)}); }
  Track& Voice(int n) { return Raw({0xFD, static_cast<uint8_t>(n)}); }
  Track& Q(int q) { return Raw({0xF8, static_cast<uint8_t>(q)}); }
  Track& Volume(int v) { return Raw({0xFB, static_cast<uint8_t>(v)}); }
  Track& Tempo(int tb) { return Raw({0xFF, static_cast<uint8_t>(tb)}); }
  Track& Reg(int r, int d) { return Raw({0xFE, static_cast<uint8_t>(r), static_cast<uint8_t>(d)}); }
  Track& Legato() { return Raw({0xF7}); }
  Track& Detune(int d) { return Raw({0xF3, static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d)}); }
  Track& KeyDelay(int d) { return Raw({0xF0, static_cast<uint8_t>(d)}); }
  Track& WaitSync() { return Raw({0xEE}); }
  Track& SendSync(int t) { return Raw({0xEF, static_cast<uint8_t>(t)}); }
  Track& End() { return Raw({0xF1, 0x00}); }
  // Relative operand from the end of a two-byte operand at `at` to `to`.
  static Bytes Rel(size_t at, size_t to) {
    const int v = static_cast<int>(to) - static_cast<int>(at + 2);
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  }
  Track& JumpTo(size_t to) {
    Raw({0xF1});
    return Raw(Rel(Here(), to));
  }
  // F6 n k; returns the body's start (the F5 target).
  size_t RepeatStart(int n) {
    Raw({0xF6, static_cast<uint8_t>(n), 0x00});
    return Here();
  }
  // F5 back to the body; returns the position of its operand.
  size_t RepeatEnd(size_t body) {
    Raw({0xF5});
    const size_t op = Here();
    Raw(Rel(op, body));
    return op;
  }
  // F4 with a placeholder operand; PatchEscape points it at the F5's operand.
  size_t RepeatEscape() {
    Raw({0xF4, 0, 0});
    return Here() - 2;
  }
  void PatchEscape(size_t at, size_t f5op) {
    Bytes r = Rel(at, f5op);
    b[at] = r[0];
    b[at + 1] = r[1];
  }
};

// A 27-byte voice record: number, FB/CON, slot mask and 24 operator bytes.
inline Bytes VoiceRecord(int number, int fbcon = 0x3A, int rr = 0x0F) {
  Bytes v = {static_cast<uint8_t>(number), static_cast<uint8_t>(fbcon), 0x0F};
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(0x01 + i));  // DT1/MUL
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(0x10 + i));  // TL
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(0x1F));      // KS/AR
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(0x05));      // AMS/D1R
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(0x02));      // DT2/D2R
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(0x20 | rr)); // D1L/RR
  return v;
}

struct Song {
  std::string title = "test song";
  std::string pdx = "";
  std::vector<Bytes> voices = {VoiceRecord(0)};
  std::vector<Track> tracks;
  bool voicesFirst = false;  // voice table before the track data

  Bytes Build() const {
    Bytes out(title.begin(), title.end());
    out.insert(out.end(), {0x0D, 0x0A, 0x1A});
    out.insert(out.end(), pdx.begin(), pdx.end());
    out.push_back(0);
    const size_t p = out.size();
    const size_t headerLen = 2 + 2 * tracks.size();
    size_t pos = headerLen;
    Bytes voiceBytes;
    for (auto& v : voices) voiceBytes.insert(voiceBytes.end(), v.begin(), v.end());
    std::vector<size_t> starts;
    size_t voiceAt;
    if (voicesFirst) {
      voiceAt = pos;
      pos += voiceBytes.size();
      for (auto& t : tracks) {
        starts.push_back(pos);
        pos += t.b.size();
      }
    } else {
      for (auto& t : tracks) {
        starts.push_back(pos);
        pos += t.b.size();
      }
      voiceAt = pos;
    }
    out.push_back(static_cast<uint8_t>(voiceAt >> 8));
    out.push_back(static_cast<uint8_t>(voiceAt));
    for (size_t s : starts) {
      out.push_back(static_cast<uint8_t>(s >> 8));
      out.push_back(static_cast<uint8_t>(s));
    }
    if (voicesFirst) out.insert(out.end(), voiceBytes.begin(), voiceBytes.end());
    for (auto& t : tracks) out.insert(out.end(), t.b.begin(), t.b.end());
    if (!voicesFirst) out.insert(out.end(), voiceBytes.begin(), voiceBytes.end());
    (void)p;
    return out;
  }
};

struct Write {
  int tick, reg, data;
  bool operator==(const Write& o) const { return reg == o.reg && data == o.data; }
};
inline std::vector<Write> gWrites;
inline int gTick = -1;
inline void RecordWrite(int32_t reg, int32_t data) { gWrites.push_back({gTick, reg, data}); }

// Sets up the MDX record, a recording writer and the MDX defaults of the settings.
class MdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SongWorkFree();
    HostResetPlayerState();
    SongWorkSetSeekMinutes(kSongMdx, 1);
    ASSERT_EQ(SongWorkAlloc(kSongMdx), 1);
    savedWrite_ = OpmWriteFn;
    OpmWriteFn = RecordWrite;
    MdxFlags = 55;
    CymClockT = 4000000;  // the parse sets the OPM clock of the song type
    MdxRepeatMode = 1;
    SongFlags = 0;
    LoopCount = 0;
    FadeSpeed = 1;
    FadeEndLevel = 127;
    RandomQtz = RandomKeyonWait = 0.0f;
    LiveFlag = 1;
    MasterTlOffset = 0;
    std::memset(ChannelMuteFlags, 0, sizeof ChannelMuteFlags);
    gWrites.clear();
    gTick = -1;
  }
  void TearDown() override {
    OpmWriteFn = savedWrite_;
    MdxPcm.BankHasSample = savedHasSample_;
    MdxLfo.AmpCmd = savedAmp_;
    SongWorkFree();
    HostResetPlayerState();
    SongWorkSetSeekMinutes(kSongMdx, 30);
    MdxSongInfo = MdxSong{};
  }
  // Opens and initialises a song, then clears the write log.
  int Load(const Song& s) {
    image_ = s.Build();
    return LoadImage();
  }
  int LoadImage() {
    const int r = MdxOpen(image_.data(), static_cast<uint32_t>(image_.size()));
    if (r) MdxInit();
    gWrites.clear();
    return r;
  }
  // Runs up to n ticks; returns the number of ticks that returned 1.
  int Run(int n) {
    int played = 0;
    for (int i = 0; i < n; i++) {
      gTick = static_cast<int>(MdxW()->Head.TickCount);
      if (!MdxTick()) break;
      played++;
    }
    return played;
  }
  // Ticks of the key writes of one channel: key-ons (slots set) or key-offs.
  static std::vector<int> Keys(int ch, bool on) {
    std::vector<int> out;
    for (auto& w : gWrites) {
      if (w.reg == 0x08 && (w.data & 7) == ch && ((w.data & 0x78) != 0) == on) out.push_back(w.tick);
    }
    return out;
  }
  // Tick of the first key-off that follows a key-on of the channel (-1 none).
  static int OffAfterOn(int ch) {
    bool on = false;
    for (auto& w : gWrites) {
      if (w.reg != 0x08 || (w.data & 7) != ch) continue;
      if (w.data & 0x78) {
        on = true;
      } else if (on) {
        return w.tick;
      }
    }
    return -1;
  }
  static std::vector<int> Values(int reg) {
    std::vector<int> out;
    for (auto& w : gWrites) {
      if (w.reg == reg) out.push_back(w.data);
    }
    return out;
  }
  MdxWork* W() { return MdxW(); }
  Bytes image_;
  OpmWriteFnT savedWrite_ = nullptr;
  int (*savedHasSample_)(int32_t, int32_t) = MdxPcm.BankHasSample;
  void (*savedAmp_)(MdxTrack*, int32_t, uint16_t, int16_t) = MdxLfo.AmpCmd;
};

// A song of one FM track 0 that starts with voice 0.
inline Song OneTrack(const Track& body) {
  Song s;
  Track t;
  t.Voice(0);
  t.Raw(body.b);
  s.tracks.push_back(t);
  return s;
}

}  // namespace mdxt
