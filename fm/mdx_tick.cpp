// MDX tick: advances all 32 tracks by one tick (gate, key-on delay, sync, track speed, length),
// reads each track's commands when its event has run out, then advances song time, the end
// grace time and the fade and decides whether the song has ended. Notes and rests are here; every
// other command byte is in mdx_cmd.cpp.
#include <cmath>
#include <cstdlib>

#include "engine/cfg.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "fm/mdx.h"

// Steps the song by one tick per MdxTick call. TrackTick works on a copy of a track's cursor,
// counts down key-on delay, gate and remaining length, and lets ReadCommands move that copy when
// an event runs out; the copy is stored back at the end. MdxNote and Rest load the counters that
// later ticks run down. MdxEndedCount is zeroed before the track loop and read after it. The clock
// and the fade move after the tracks, which therefore see the time at the start of the tick.
int32_t MdxEndedCount;

namespace {

constexpr int64_t kFadeUnit = 2048;  // fade accumulator per fade level
constexpr int kTlMaxLevel = 127;

bool InImage(uint32_t pos) { return pos < MdxSongInfo.Length; }

// Gate length of a note of length byte L from q and the track's options.
int32_t GateFromQ(const MdxTrack* t, int32_t q, int32_t l) {
  if ((t->Options & kMdxOptSixteenths) && q >= 1 && q <= 16) {
    return q == 16 ? l + 1 : ((l * 256 / 16) * q + 255) / 256;
  }
  // Rounds q eighths of l up to a whole tick: l = 47 and q = 5 give (7520 + 255) / 256 = 30 for
  // 29.375. Since a note lasts l + 1 ticks, q = 8 holds the key until the tick that reads the next
  // command.
  if (q >= 1 && q <= 8) return q == 8 ? l + 1 : ((l * 256 / 8) * q + 255) / 256;
  if ((SongFlags & kSongFlagDialectB) && q >= 9 && q <= 16) {
    // Eighths for q 9 to 16. q 15 returns before its 0 is read; q 16 doubles the length, so l = 48
    // gives 96, which MdxNote cuts to 49.
    static constexpr int32_t kDialectBQ[8] = {5, 5, 6, 6, 7, 7, 0, 16};
    if (q == 15) return l + 1;
    return ((l * 256 / 8) * kDialectBQ[q - 9] + 255) / 256;
  }
  if (t->Options & kMdxOptClockMax) return (l < 255 - q ? l : 255 - q) + 1;
  return l - (255 - q);
}

// Random factor of a setting: 0 when off or (negative setting) not an FM track.
double RandomFactor(float setting, const MdxTrack* t) {
  if (setting == 0.0f) return 0.0;
  if (setting < 0.0f) return t->Kind == MdxTrackFm ? -static_cast<double>(setting) : 0.0;
  return setting;
}

void PortaFromPending(MdxTrack* t, int32_t ticks) {
  if (t->PortaPending) {
    t->Flags |= kMdxPortaRun;
    t->PortaStep = t->PortaPending;
    t->PortaPending = 0;
    if (t->PortaMode) t->PortaStep = static_cast<int16_t>(t->PortaStep) * ticks * 256;
  }
}

void NoteMark(MdxTrack* t) {
  if (t->DepthRate && t->Kind == MdxTrackFm && (MdxFlags & kMdxXExtended)) {
    t->DepthCount = 1;
    t->DepthPos = 0;
  }
}

MdxCmdResult Rest(MdxTrack* t, int32_t n) {
  t->Remain = t->Length = t->GateCount = n;
  if (!(t->Flags & kMdxLegato) && (t->Flags & kMdxKeyOnFlag)) MdxKeyOff(t);
  if (t->Legato < 0) {
    // A negative count asks for legato. Turned positive it sets kMdxLegato, which makes a
    // following note without key-on delay change pitch with no new key-on, and it cancels a
    // key-off still due.
    t->Legato = -t->Legato;
    t->Flags = (t->Flags | kMdxLegato) & ~kMdxKeyOffDue;
  } else {
    t->Flags &= ~(kMdxLegato | kMdxTie);
  }
  if (t->PortaPending) {
    PortaFromPending(t, n + 1);
  } else {
    t->PortaAcc = 0;
    t->Flags &= ~kMdxPortaRun;
  }
  NoteMark(t);
  return kMdxStop;
}

// Reads and executes commands until a note, a rest, a wait or the track's end.
void ReadCommands(MdxTrack* t, MdxCur* c) {
  for (int n = 0;; n++) {
    if (n >= kMdxMaxCommandsPerRead || (!InImage(c->Pos) && c->Pos != kMdxEndPos)) {
      // A track that never reaches a note, a rest or a wait, or that left its image, ends.
      c->Pos = kMdxEndPos;
      MdxTrackEnd(t, c, kMdxEndPos, false);
      return;
    }
    MdxLoopWatch(t, c->Pos);
    const uint8_t cmd = MdxCurU8(c);
    MdxCmdResult r;
    if (cmd < 0x80) {
      r = Rest(t, cmd);
    } else if (cmd < 0xE0) {
      r = MdxNote(t, c, cmd - 0x80, false);
    } else {
      r = MdxCommand(t, c, cmd);
    }
    if (c->Bad) {
      c->Bad = false;
      c->Pos = kMdxEndPos;
      MdxTrackEnd(t, c, kMdxEndPos, false);
      return;
    }
    if (r != kMdxGoOn) return;
  }
}

// Track speed (FE 04): the track advances on s of every 256 ticks.
bool SpeedCarry(MdxTrack* t) {
  // The carry out of eight bits marks a tick that counts: a step of 192 from 0 leaves 192, 128,
  // 64, 0 and carries on the last three of these four ticks.
  const uint32_t sum = t->SpeedAcc + t->SpeedStep;
  t->SpeedAcc = static_cast<uint8_t>(sum);
  return sum > 0xFF;
}

void TrackTick(MdxWork* w, int i) {
  MdxTrack* t = &w->Track[i];
  MdxCur c{w->Cursor[i], false};
  if (c.Pos == kMdxNoPos) return;
  t->Flags &= ~kMdxTickClear;
  MdxLoopWatch(t, c.Pos);
  if (t->Kind == MdxTrackPcm && t->KeyState < 0) t->KeyState = -t->KeyState;
  MdxLfo.TrackTick(t);
  bool readNow = false;
  if (t->KeyOnDelayCount != 0 && --t->KeyOnDelayCount == 0) {
    t->Flags &= ~kMdxKeyOnFlag;
    if (t->SampleNote) {
      // The test sees the count before the decrement. At 0 the sample note has no gate left, so
      // the next command is read now and the countdowns below are skipped.
      if (t->GateCount-- == 0) {
        readNow = true;
      } else {
        MdxLfo.PitchKick(t);
      }
    } else {
      MdxKeyOn(t);
    }
  }
  if (readNow) {
    ReadCommands(t, &c);
  } else {
    if ((t->Flags & kMdxSyncSignal) && w->Sync[i]) {
      t->Flags &= ~kMdxSyncSignal;
      w->Sync[i] = 0;
    }
    if (!w->Sync[i]) {
      bool run = true;
      const bool legato = t->Flags & kMdxLegato;
      t->LegatoAtTick = legato;
      // Without legato the speed also holds back the gate, so the accumulator steps here and
      // SpeedCarried hands the result to the second test, which must not step it again. With
      // legato the gate runs regardless, and the update and the length wait for the carry.
      if (t->SpeedStep && !legato && !t->SpeedCarried) {
        if (SpeedCarry(t)) {
          t->SpeedCarried = 1;
        } else {
          run = false;
        }
      }
      if (run) {
        // Just the low byte is tested: a count of 1 ends the gate now, while 0 becomes -1 and ends
        // it on the 256th tick.
        if (((--t->GateCount) & 0xFF) == 0) {
          if (t->Legato != 0) {
            t->Flags |= kMdxTie;
            if (t->Kind == MdxTrackFm) MdxPanWrite(t);
          } else if (t->Flags & kMdxKeyOnFlag) {
            MdxKeyOff(t);
          }
          if (t->Options & kMdxOptCutAtGate) MdxReleaseCut(t);
        }
        if (t->SpeedStep) {
          if (t->SpeedCarried) {
            t->SpeedCarried = 0;
          } else if (!SpeedCarry(t)) {
            run = false;
          }
        }
      }
      if (run) {
        MdxTrackUpdate(t);
        if (t->Remain == 0) {
          // A due key-off is done before the count below can raise a new one, so it falls at the
          // end of the event after the legato one, unless that event asks for legato itself.
          if (t->Flags & kMdxKeyOffDue) {
            MdxKeyOff(t);
            t->Flags &= ~kMdxKeyOffDue;
          }
          if (t->Legato >= 1 && --t->Legato == 0) t->Flags |= kMdxKeyOffDue;
          if (t->Options & kMdxOptCutAtEnd) MdxReleaseCut(t);
          ReadCommands(t, &c);
        } else {
          t->Remain--;
        }
      }
    }
    if (t->Flags & kMdxHold) {
      if (t->Remain == 0) {
        ReadCommands(t, &c);
      } else {
        t->Remain--;
        t->PitchLfo.Routine(t);
        t->Flags |= kMdxPitchPending;
        if (i < kMdxFmTracks) MdxCarrierTlApply(t->RlFbCon & 7, t->Channel);
      }
    }
  }
  MdxTrackUpdate(t);
  MdxLoopWatch(t, c.Pos);
  w->Cursor[i] = c.Pos;
}

}  // namespace

int32_t MdxRandom() {
  MdxWork* w = MdxW();
  // Unsigned arithmetic lets the product wrap. From state 0 the next states are 12 and -180360,
  // returned as 0 and -705, so callers must expect negative values.
  const uint32_t s = 12u - static_cast<uint32_t>(w->RandomState) * 15031u;
  w->RandomState = static_cast<int32_t>(s);
  return w->RandomState >> 8;
}

void MdxLoopWatch(MdxTrack* t, uint32_t pos) {
  MdxSong& s = MdxSongInfo;
  if (s.LoopReached || s.LoopTrack != t->Index || !InImage(pos) || pos <= s.LoopAddr) return;
  MdxWork* w = MdxW();
  s.LoopReached = 1;
  s.LoopReachedTime = w->Head.SongTime;
  s.LoopReachedTick = w->Head.TickCount;
}

MdxCmdResult MdxNote(MdxTrack* t, MdxCur* c, int32_t note, bool explicitPitch) {
  const int32_t l = MdxCurU8(c);
  if (c->Bad) return kMdxGoOn;
  const bool fm = t->Kind == MdxTrackFm;
  if (!explicitPitch) {
    if (t->Options & kMdxOptCutAtNote) MdxReleaseCut(t);
    t->PortaAcc = 0;
    t->ExplicitFrac = 0;
    t->Flags &= ~(kMdxPortaRun | kMdxExplicit);
  }
  const int16_t pitch = static_cast<int16_t>(static_cast<uint32_t>(note * 64 + 5) + static_cast<uint32_t>(t->Detune));
  if (fm && t->AutoPorta && t->LastPitch >= 0 && t->LastPitch != pitch) {
    int32_t ticks = l + 1 - t->AutoPortaShort;
    if (ticks < 1) ticks = 1;
    const int64_t diff = static_cast<int64_t>(pitch) - t->LastPitch;
    // In 1/65536 of a pitch unit: a rise of 128 over 48 ticks steps by 174762 and starts at
    // -8388608, so the last step ends 32 short of 0, far below one unit.
    const int64_t mag = (std::llabs(diff) * 65536) / ticks;
    t->PortaStep = static_cast<int32_t>(diff < 0 ? -mag : mag);
    t->Pitch = t->LastPitch;
    // The slide starts at the previous pitch: the accumulator runs from minus the interval to 0.
    t->PortaAcc = static_cast<int32_t>(static_cast<uint32_t>(-diff) << 16);
    t->Flags |= kMdxPortaRun;
    t->AutoPortaTicks = static_cast<uint8_t>(ticks);
  }
  t->LastPitch = pitch;

  const int32_t q = t->Q;
  const bool gateFromQ = q != 0;
  int32_t gate = 0;
  if (!gateFromQ) {
    t->Options |= kMdxOptQ0;
  } else {
    t->Options &= ~kMdxOptQ0;
    gate = GateFromQ(t, q, l);
    const double f = RandomFactor(RandomQtz, t);
    if (f != 0.0 && gate > 0) {
      const int32_t r = static_cast<int16_t>(MdxRandom());
      // The remainder keeps r's sign: with gate 30 and f 0.5, r = 100 gives 35 and r = -100 gives
      // 25. A gate of 0 would divide by zero, hence the test.
      gate += static_cast<int32_t>(std::lround((r % gate) * f));
    }
    if (gate < 1) gate = 1;
    // A request of -1 becomes 2 after the flip below and 1 at this note's end, so no key-off falls
    // due there; a following note then clears the count.
    if (gate >= 128 && t->Legato < 0) t->Legato--;
  }
  t->Remain = t->Length = l;
  t->Note = note;
  if (gateFromQ) t->GateCount = gate < l + 1 ? gate : l + 1;
  PortaFromPending(t, l + 1);
  NoteMark(t);
  const double kw = RandomFactor(RandomKeyonWait, t);
  if (kw != 0.0 && t->GateCount != 0) {
    const uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(MdxRandom())));
    // r is unsigned here, so the remainder lies in 0 to GateCount - 1 before kw scales it. The
    // result replaces the track's stored KeyOnDelay, not just this note's count.
    t->KeyOnDelay = static_cast<int32_t>(std::lround((r % static_cast<uint32_t>(t->GateCount)) * kw));
  }
  bool goOn = false;
  t->KeyOnDelayCount = t->KeyOnDelay;
  if (t->KeyOnDelayCount == 0) {
    if (t->Flags & kMdxLegato) {
      const bool applied = MdxVoiceApply(t);
      if (fm && (applied || t->VoiceChanged || (t->Flags & kMdxPanChanged))) MdxPanWrite(t);
      t->VoiceChanged = 0;
      MdxPitchApply(t);
    } else if (t->SampleNote) {
      if (t->GateCount-- == 0) {
        goOn = true;
      } else {
        MdxLfo.PitchStart(t);
      }
    } else {
      MdxKeyOn(t);
    }
  }
  t->Flags &= ~(kMdxLegato | kMdxTie);
  if (t->Legato < 0) {
    t->Legato = -t->Legato;
    t->Flags = (t->Flags | kMdxLegato) & ~kMdxKeyOffDue;
  } else {
    t->Legato = 0;
  }
  return goOn ? kMdxGoOn : kMdxStop;
}

int MdxTick() {
  MdxWork* w = MdxW();
  MdxSong& s = MdxSongInfo;
  if (!w || !s.Image) return 0;
  SongWorkHead& h = w->Head;
  if (h.EndFlag) {
    if (w->Pcm8Mode) {
      for (auto& t : w->Track) MdxKeyOffForced(&t);
    }
    h.TickCount++;
    return 0;
  }
  MdxEndedCount = 0;
  for (int i = 0; i < kMdxTracks; i++) TrackTick(w, i);

  if (LoopCount != 0 && h.LoopsLeft >= LoopCount && s.LoopReached) {
    // 64-bit throughout: loops x loop length passes 2^31 units (about 215 s) on long songs.
    const int64_t loops = LoopCount - 1 > 0 ? LoopCount - 1 : 0;
    const int64_t loopLen = s.PassLength - s.LoopReachedTime;
    // With a pass of 100 s, a loop point at 20 s and LoopCount 3, the fade starts after 100 + 2 *
    // 80 = 260 s plus FadeLead.
    const int64_t at = s.FadeLead + s.PassLength + loops * loopLen;
    if (h.SongTime > at && h.FadeRate == 0) {
      h.FadeRate = 256 - FadeSpeed;
      s.FadeStartTime = h.SongTime;
    }
  }
  h.SongTime += h.TickPeriod;
  h.TickCount++;
  SeekTakeSnapshot();
  if (w->GraceMs > 0) {
    w->GraceMs -= static_cast<int32_t>(h.TickPeriod / 10000);
    // An overshoot must stop at 0, because -1 has its own meaning below: it starts a fade once the
    // tracks have ended.
    if (w->GraceMs < 0) w->GraceMs = 0;
  }
  const bool allEnded = MdxEndedCount >= kMdxTracks;
  if (allEnded) {
    h.LoopsLeft = 0;
    if (w->GraceMs == -1) h.FadeRate = FadeSpeed == 0 ? 1 : 256 - FadeSpeed;
  }
  const int64_t oldLevel = h.FadeAcc / kFadeUnit;
  h.FadeAcc += h.FadeRate;
  h.FadeLevel = oldLevel;
  // At a rate of 16 the level rises once in 128 ticks, so volumes are rewritten just on those
  // ticks. FadeLevel keeps the level from before this step.
  if (h.FadeAcc < kTlMaxLevel * kFadeUnit && h.FadeAcc / kFadeUnit != oldLevel) {
    for (auto& t : w->Track) MdxVolumeRefresh(&t);
    for (int ch = 0; ch < kMdxFmTracks; ch++) MdxCarrierTlApply(w->Track[ch].RlFbCon & 7, ch);
  }
  MdxRefreshTimers();
  if (h.FadeAcc / kFadeUnit >= FadeEndLevel || (allEnded && w->GraceMs == 0)) {
    h.SongTime -= h.TickPeriod;
    h.EndFlag = 1;
    return 0;
  }
  h.EndFlag = 0;
  return 1;
}
