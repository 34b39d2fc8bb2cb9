// Module sequencer: ModTick's loop of mixer calls and ticks, the end and wrap handling, the
// per-tick processing of every channel (cell, volume column, effect, envelopes, modulations,
// frequency) and the row advance with jumps, breaks and pattern loops. Every slide is applied on
// every tick of a row, the row tick included, scaled so that a row moves (speed - 1) steps.
#include "console/mod_seq.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "console/mod_fx.h"
#include "console/mod_mix.h"

// Eight entries per semitone step. The first eight serve negative finetunes of the lowest note, so
// ModPeriod puts finetune 0 of that note at index 8 (856).
const int16_t kModAmigaPeriod[kModAmigaPeriods] = {
    907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814, 808, 802,
    796, 791, 785, 779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725, 720, 715, 709, 704,
    699, 694, 689, 684, 678, 675, 670, 665, 660, 655, 651, 646, 640, 636, 632, 628, 623, 619,
    614, 610, 604, 601, 597, 592, 588, 584, 580, 575, 570, 567, 563, 559, 555, 551, 547, 543,
    538, 535, 532, 528, 524, 520, 516, 513, 508, 505, 502, 498, 494, 491, 487, 484, 480, 477,
    474, 470, 467, 463, 460, 457, 453, 450, 447, 443, 440, 437, 434, 431, 428};

namespace {

// Levels carry 12 fraction bits: volume 64 is 64 << 12, panning 255 is 255 << 12, and the final
// panning is rescaled so that full right is exactly 256 << 12.
constexpr int32_t kVolMax = 0x40000;
constexpr int32_t kPanMax = 0xFF000;
constexpr int32_t kFinalPanMax = 0x100000;
constexpr int32_t kEnvLast = kModEnvelopeTicks - 1;
constexpr int32_t kKeyOffNote = 97;
constexpr int32_t kTailTicks = 32;           // ticks the channels ring on after the last pass
constexpr double kAmigaClockMod = 3546894.6;  // MOD: the PAL Amiga's period clock
constexpr double kAmigaClockXm = 3579364.0;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Zeroes the fields of a channel from first up to (not including) last.
void ZeroFields(ModChannel& c, size_t first, size_t last) {
  // The ranges follow the declaration order of ModChannel, so moving or inserting a field there
  // changes what ModResetSong clears.
  std::memset(reinterpret_cast<char*>(&c) + first, 0, last - first);
}
#define KORVEL_MOD_RANGE(a, b) offsetof(ModChannel, a), offsetof(ModChannel, b)

// Null for an order position outside the table or an order whose pattern slot is empty; RowAdvance
// treats both as the end of the song.
const ModPattern* CurrentPattern(const ModSong& s) {
  if (s.OrderPos < 0 || s.OrderPos >= kModPatterns) return nullptr;
  return s.Patterns[s.Header.Orders[s.OrderPos]];
}

void ClearPatternLoops(ModSong& s) {
  for (ModChannel& c : s.Channels) c.LoopCount = c.LoopRow = 0;
}

// Advances an envelope position unless it holds at its sustain point; a loop sends a position
// at or past its end back to its start.
void EnvelopeStep(int32_t& pos, uint8_t type, int32_t keyOff, int32_t sustain, int32_t loopStart,
                  int32_t loopEnd) {
  // The hold is tested before the step, so the sustain value repeats until key off. With a loop of
  // 10 to 20, tick 19 is followed by 10 and the value at 20 is not read. An unlooped position may
  // run past the table; ChannelUpdate clamps it before the next read.
  if ((type & kModEnvSustain) && !keyOff && pos == sustain) return;
  ++pos;
  if ((type & kModEnvLoop) && pos >= loopEnd) pos = loopStart;
}

// Decodes a cell on its row tick. A note alone keeps the running envelopes, an instrument alone
// restores levels and envelopes without restarting the sample, and both together do all of it.
void NoteProcessing(ModSong& s, ModChannel& c, const uint8_t* cell, ModTickState& t) {
  const int32_t note = cell[0];
  int32_t instIndex = cell[1] - 1;
  // An instrument number of 0 or one beyond the song's count is handled as if the cell had none.
  if (instIndex < 0 || instIndex >= s.Header.InstrumentCount || instIndex >= kModInstruments) {
    instIndex = -1;
  }
  ModInstrument* inst = instIndex >= 0 ? s.Instruments[instIndex] : nullptr;
  const int32_t effect = cell[3];
  const int32_t volColumn = cell[2];
  int32_t key = -1, played = -1, newPitch = 0;

  auto resetVoice = [&c]() {
    c.VolEnvPos = c.PanEnvPos = 0;
    c.AutoVibPos = 0;
    c.AutoVibAmount = 0;
    c.RetrigCount = 0;
  };
  // The sample volume 0..64 becomes 0..0x40000. MOD channels keep the left/right placement
  // ModResetSong gave them.
  auto sampleLevels = [&s, &c](const ModSample* smp) {
    c.Volume = smp->Volume << 12;
    if (s.XmFlag) c.Panning = smp->Panning << 12;
  };

  if (note == kKeyOffNote) {
    key = 96;
    // The instrument only waits here: the next note moves it into Inst, so the fading voice keeps
    // its own envelopes.
    if (inst) c.PendingInst = inst;
    c.KeyOff = 1;
  } else if (note >= 1 && note <= 96) {
    key = note - 1;
    // Tone portamento, as effect 3 or 5 or in the volume column from 0xF0 up, glides to the note
    // instead of restarting the sample. A change of instrument below overrides this.
    bool trigger = effect != 3 && effect != 5 && volColumn < 0xF0;
    if (inst) {
      c.KeyOff = 0;
      c.PendingInst = inst;
      resetVoice();
      if (inst != c.Inst) trigger = true;
    }
    c.Inst = c.PendingInst;
    // Kept before Sample is replaced, so that SampleChanged can compare the old and new data.
    const ModSample* old = c.Sample;
    c.Sample = c.Inst ? c.Inst->Samples[key] : nullptr;
    if (c.Sample) {
      ModSample* smp = c.Sample;
      if (inst) sampleLevels(smp);
      played = key + smp->RelativeNote;
      c.Finetune = smp->Finetune;
      // The target moves for every note with a sample, but Pitch moves only on a trigger; a glide
      // therefore starts from the pitch now sounding.
      c.NotePitch = c.TonePortaTarget = ModPeriod(&s, played, c.Finetune);
      newPitch = c.NotePitch;
      if (trigger) {
        t.Triggered = true;
        c.NoteTriggered = 1;
        c.FxNote = played > 95 ? 95 : played;
        c.SamplePos = c.SamplePosCopy = 0;
        c.Pitch = c.NotePitch;
        // Periods run opposite to pitch: PitchLow is the smallest period, from the highest note
        // (119 is clamped to 118), and PitchHigh the largest.
        c.PitchLow = ModPeriod(&s, 119, 0);
        c.PitchHigh = ModPeriod(&s, 0, 0);
        // Bit 2 of the waveform number lets the modulation carry on across notes.
        if (!(c.VibWave & 4)) c.VibPos = 0;
        if (!(c.TremWave & 4)) c.TremPos = 0;
        c.SampleMapEntry = c.FxNote >= 0 ? c.Inst->SampleMap[c.FxNote] : 0;
        c.SampleChanged = (old ? old->Data : nullptr) != smp->Data;
        // The channel was cut by a key off without a volume envelope, so its pitch filter restarts
        // without the old note's state.
        if (c.Flags & kModChStopped) {
          c.Flags = (c.Flags & ~kModChStopped) | kModChRestarted;
          ModFilterReset(c.ChannelIndex);
          ModMixCounterH[c.ChannelIndex] = 10;
        }
      }
    } else {
      c.Volume = 0;
    }
  } else if (inst) {
    c.KeyOff = 0;
    c.PendingInst = inst;
    // The levels come from the sample already playing, even when the new instrument would map the
    // note to another one.
    if (c.Sample) sampleLevels(c.Sample);
    resetVoice();
  }
  c.Key = key;
  c.PlayedNote = played;
  c.InstIndex = instIndex;
  c.VolColumn = volColumn;
  c.Param = cell[4];
  c.EffectCode = effect << 4;
  // For E and X commands the high nibble selects the sub-effect: effect 14 with parameter 0x93
  // gives code 0xE9 and Param 3.
  if (effect == 14 || effect == 33) {
    c.EffectCode |= c.Param >> 4;
    c.Param &= 15;
  }
  c.NewNotePitch = newPitch;
}

// Snaps a period to the nearest semitone at the channel's finetune.
int32_t GlissandoPitch(const ModSong& s, const ModChannel& c, int32_t pitch) {
  int32_t n;
  if (s.Header.Flags & kModLinearFreq) {
    // The constant is 120 semitones of 1 << 18 plus half a semitone, which turns the truncating
    // division into rounding to the nearest note.
    n = static_cast<int32_t>((int64_t{0x1E20000} - c.Finetune * 2048 - pitch) / (1 << 18));
  } else {
    // Amiga periods are not evenly spaced, so the nearest note is found by trying them all.
    n = 0;
    int64_t best = INT64_MAX;
    for (int32_t k = 0; k < 119; ++k) {
      const int64_t d = std::llabs(int64_t{ModPeriod(&s, k, c.Finetune)} - pitch);
      if (d <= best) {  // the higher note wins a tie
        best = d;
        n = k;
      }
    }
  }
  return ModPeriod(&s, n, c.Finetune);
}

// Turns OutPitch into the sample step, the frequency in Hz and the pitch-filter index. A zero
// period leaves all three as they were.
void Frequency(const ModSong& s, ModChannel& c) {
  const int32_t p = c.OutPitch;
  if (p == 0 || s.OutputRate <= 0) return;
  double f;
  if (s.Header.Flags & kModLinearFreq) {
    // There are 768 period units to an octave, and period 4608 (note 48, finetune 0) gives 8363
    // Hz.
    f = 8363.0 * std::pow(2.0, (4608.0 - p / 4096.0) / 768.0);
  } else {
    // a modulation that pulls the period below zero leaves the step as it was
    if (p < 0) return;
    // ModPeriod's Amiga value for note 48 is 1712, which for XM gives 3579364 * 4 / 1712 = 8363
    // Hz.
    f = (s.XmFlag ? kAmigaClockXm : kAmigaClockMod) * 4.0 / (p / 4096.0);
  }
  const double rate = s.OutputRate;
  // Source samples per output frame in 20.12: 8363 Hz at 44100 gives 776, about 0.19 of a sample.
  // Values beyond the integer range are capped before the cast, which would otherwise be
  // undefined.
  const double step = f * 4096.0 / rate;
  c.Step = step < 2147483647.0 ? static_cast<int32_t>(step) : INT32_MAX;
  c.Frequency = f < 2147483647.0 ? static_cast<int32_t>(std::lround(f)) : INT32_MAX;
  const int32_t bank = ModBankSize(s.OutputRate);
  // The index grows with frequency relative to the output rate: 8363 Hz at 44100 with 1024 steps
  // gives 194. It is capped below so that it stays inside the bank.
  const double idx = bank / (rate / (f + 1.0));
  int32_t index = idx < 2147483647.0 ? static_cast<int32_t>(idx) : INT32_MAX;
  if (index != c.FilterIndex) c.Flags |= kModChFilterMoved;
  if (index >= bank) {
    index = bank - 1;
    c.Flags |= kModChFilterTop;
  } else {
    c.Flags &= ~kModChFilterTop;
  }
  c.FilterIndex = index;
}

// Derives the mixer's inputs for one tick: panning, then volume, which needs the final panning,
// then pitch. Modulations and envelopes work on local copies, so the stored Volume, Panning and
// Pitch that slides build on do not drift.
void ChannelUpdate(ModSong& s, ModChannel& c, const ModTickState& t) {
  const ModInstrument* inst = c.Inst;
  if (inst && c.Sample) {
    // panning
    c.Panning = Clamp(c.Panning, 0, kPanMax);
    // Stretches 0..255 to 0..256, so that full right leaves exactly nothing on the left.
    int32_t q = c.Panning * 256 / 255;
    if (t.Panbrello) {
      const int32_t value = kModWave[ModWaveOf(c.PanbWave)][((c.PanbPos >> 2) + 4) & 63];
      c.PanbPos += static_cast<uint32_t>(c.PanbSpeed);
      q = Clamp(q + ((value * c.PanbDepth + 2) >> 3) * 4096, 0, kFinalPanMax);
    }
    if (inst->PanType & kModEnvOn) {
      if (c.PanEnvPos > kEnvLast) c.PanEnvPos = kEnvLast;
      if (c.PanEnvPos < 0) c.PanEnvPos = 0;
      // Envelope value 32 leaves the panning alone. The swing is scaled by the distance to the
      // nearer edge: at 0x40000 a value of 48 moves it by half of 0x40000, to 0x60000.
      const int32_t e = inst->PanEnv[c.PanEnvPos] - 32;
      q += (q < 0x80000 ? q : kFinalPanMax - q) * e / 32;
      q = Clamp(q, 0, kFinalPanMax);
      EnvelopeStep(c.PanEnvPos, inst->PanType, c.KeyOff, inst->PanSustain, inst->PanLoopStart,
                   inst->PanLoopEnd);
    }
    c.FinalPanning = q;

    // volume
    c.Volume = Clamp(c.Volume, 0, kVolMax);
    s.GlobalVolume = Clamp(s.GlobalVolume, 0, kVolMax);
    int32_t v = c.Volume;
    if (t.Tremolo) {
      const int32_t value = kModWave[ModWaveOf(c.TremWave)][(c.TremPos >> 12) & 63];
      c.TremPos += static_cast<uint32_t>(t.M * c.TremSpeed);
      v = Clamp(v + value * (s.XmFlag ? 128 : 64) * c.TremDepth, 0, kVolMax);
    }
    if (c.Silence) v = 0;
    if (c.KeyOff) {
      if (inst->VolType & kModEnvOn) {
        // The fade falls from 0x10000 by twice the instrument's rate each tick: a rate of 1024
        // reaches silence in 32 ticks.
        c.Fadeout -= inst->Fadeout * 2;
        if (c.Fadeout < 0) c.Fadeout = 0;
      } else {
        // Without a volume envelope a key off cuts the note at once. The flag tells the next
        // trigger to reset the pitch filter.
        c.Volume = 0;
        c.KeyOff = 0;
        c.Flags |= kModChStopped;
        v = 0;
      }
    } else {
      c.Fadeout = 0x10000;
    }
    // The fade drops its low 8 bits first, since full volume times the full fade would overflow 32
    // bits.
    int32_t b = v * (c.Fadeout >> 8) >> 8;
    if (inst->VolType & kModEnvOn) {
      if (c.VolEnvPos > kEnvLast) c.VolEnvPos = kEnvLast;
      if (c.VolEnvPos < 0) c.VolEnvPos = 0;
      b = b * inst->VolEnv[c.VolEnvPos] >> 6;
      b = Clamp(b, 0, kVolMax);
      EnvelopeStep(c.VolEnvPos, inst->VolType, c.KeyOff, inst->VolSustain, inst->VolLoopStart,
                   inst->VolLoopEnd);
    }
    // Full global and channel volume give 4096 here; with the AmpFactor of 1024 set for playback,
    // final becomes 1024.
    const int32_t g = ((s.GlobalVolume >> 6) * (b >> 6)) >> 12;
    const int32_t final = (g * c.ChanVolFactor >> 12) * s.AmpFactor >> 12;
    // This needs the previous tick's FinalVolume, so it must come before the assignment below.
    if (t.RowTick && c.FinalVolume == 0 && final != 0) c.Flags |= kModChRose;
    const int32_t right = final * (c.FinalPanning >> 12) >> 8;
    // Left and right share the volume linearly: at the centre, 1024 splits into 512 and 512.
    // Surround negates the left side, which puts it in opposite phase.
    const int32_t left = c.Surround ? right - final : final - right;
    c.FinalVolume = final;
    c.LeftVolume = left;
    c.RightVolume = right;
    // The distance from the mixer's present ramp position to the new volumes, not from the last
    // tick's targets.
    c.LeftChange = left - c.MixLeft;
    c.RightChange = right - c.MixRight;
    // DeclickSkip works once: a full reset sets it, and the first update to get here consumes it
    // without clearing the history.
    if ((t.RowTick && final == 0 && c.SampleChanged) || c.DeclickSkip) {
      c.DeclickSkip = 0;
    } else if (c.MixLeft == 0 && c.MixRight == 0 && (left != 0 || right != 0)) {
      // a channel rising from silence starts from a clean mixer history
      c.LastPre = c.PreOffset = c.LastFiltered = c.PostOffset = 0;
      c.LastOut = c.PrevOut = 0;
      c.OutLeft = c.OutRight = 0;
      c.IdleMarker = 0;
    }

    // pitch
    c.Pitch = Clamp(c.Pitch, c.PitchLow, c.PitchHigh);
    int32_t out = c.Pitch;
    if (t.Arpeggio) {
      // The step is used before it advances, so the ticks cycle through the base pitch, ArpPitch1
      // and ArpPitch2.
      out = c.ArpStep == 1 ? c.ArpPitch1 : (c.ArpStep == 2 ? c.ArpPitch2 : c.Pitch);
      c.ArpStep = c.ArpStep >= 2 ? 0 : c.ArpStep + 1;
      if (out != c.OutPitch && c.IdleMarker != -1) ModMixAllow[c.ChannelIndex] = 0;
    }
    // Snapping comes before the vibratos, so they still swing smoothly around the semitone.
    if (c.Glissando) out = GlissandoPitch(s, c, out);
    if (t.Vibrato) {
      const int32_t value = kModWave[ModWaveOf(c.VibWave)][(c.VibPos >> 12) & 63];
      c.VibPos += static_cast<uint32_t>(t.M * c.VibSpeed);
      out += value * 256 * c.VibDepth;
    }
    if (inst->VibDepth != 0 && inst->VibRate != 0) {
      const int32_t target = inst->VibDepth << 12;
      // The depth builds up over VibSweep ticks: depth 8 and sweep 16 add 2048 a tick up to 32768.
      // A key off freezes the build-up, and a sweep of 0 must be caught before the division.
      if (inst->VibSweep == 0) {
        c.AutoVibAmount = target;
      } else if (!c.KeyOff) {
        c.AutoVibAmount += target / inst->VibSweep;
        if (c.AutoVibAmount > target) c.AutoVibAmount = target;
      }
      c.AutoVibPos += inst->VibRate;
      const int32_t value = ModAutoVibValue(inst->VibType, static_cast<int32_t>(c.AutoVibPos >> 2));
      out += value * c.AutoVibAmount >> 7;
    }
    c.OutPitch = out;
  }
  if (c.Sample) Frequency(s, c);
}

// Moves to the next row and flags the song's end or wrap; ModTick acts on those flags at the next
// tick boundary.
void RowAdvance(ModSong& s, bool dry) {
  s.Tick = 0;
  s.PatternDelay = 0;
  s.ExtraTicks = 0;
  if (s.JumpTarget != -1) {
    s.OrderPos = s.JumpTarget;
    s.JumpTarget = -1;
    // Row -1 becomes 0 through the increment below, while a break on the same row replaces it, so
    // a jump and a break together reach the given row of the target order.
    s.Row = -1;
    ClearPatternLoops(s);
  }
  if (s.BreakRow != -1) {
    s.Row = s.BreakRow;
    s.BreakRow = -1;
  } else {
    ++s.Row;
  }
  const int32_t rowsBefore = s.RowsPlayed;
  if (s.RowsPlayed < INT32_MAX) ++s.RowsPlayed;
  // Looked up after the jump, so the row is checked against the new pattern's length.
  const ModPattern* pat = CurrentPattern(s);
  if (!pat) {
    s.EndFlag = 1;
  } else if (s.Row >= pat->Rows) {
    ++s.OrderPos;
    s.Row = 0;
    ClearPatternLoops(s);
  }
  // The range tests come first because OrderPos indexes Orders here. An order value of 255 also
  // ends the song.
  if (s.OrderPos > 255 || s.OrderPos < 0 || s.Header.Orders[s.OrderPos] == 255 ||
      s.OrderPos >= s.Header.SongLength) {
    s.EndFlag = 1;
  }
  // A backward jump ends the dry scan but only marks a wrap in play. The row count of the first
  // wrap survives ModResetSong, so the one found by the scan still applies during playback.
  if (s.BackwardFlag) {
    if (dry) s.EndFlag = 1;
    if (s.RowsAtFirstWrap == 0) s.RowsAtFirstWrap = rowsBefore + 1;
    s.WrappedFlag = 1;
  }
}

void ProcessTick(ModWork& w, bool dry) {
  ModSong& s = w.Song;
  ModTickState t{};
  // The per-tick share of a slide, with 4096 as one step: speed 6 gives 3413, and six ticks add up
  // to about 5 steps. Speed must not be 0 here; ModResetSong starts it at 1 or more.
  t.M = (s.Speed * 4096 - 4096) / s.Speed;
  const ModPattern* pat = CurrentPattern(s);
  const int32_t channels = s.Header.Channels < kModChannels ? s.Header.Channels : kModChannels;
  if (pat && pat->Cells && s.Row >= 0 && s.Row < pat->Rows) {
    for (int32_t i = 0; i < channels; ++i) {
      ModChannel& c = s.Channels[i];
      // The row stride uses the song's full channel count, not the count capped at 32, or later
      // rows would be read from the wrong cells.
      const uint8_t* cell = pat->Cells + (static_cast<size_t>(s.Row) * s.Header.Channels + i) *
                                             kModCellBytes;
      // These flags pass from the volume column and effect to ChannelUpdate and must not leak into
      // the next channel.
      t.Arpeggio = t.Vibrato = t.Tremolo = t.Panbrello = t.Triggered = false;
      // EDx delays the cell to tick x; until then only the channel update runs
      const int32_t rowTick = (cell[3] == 14 && (cell[4] >> 4) == 0xD) ? (cell[4] & 15) : 0;
      // With ED3 the note starts on tick 3. If the row ends before the tick asked for, the note is
      // not played.
      t.RowTick = s.Tick == rowTick;
      c.Silence = 0;
      if (s.Tick >= rowTick) {
        if (t.RowTick) NoteProcessing(s, c, cell, t);
        ModVolumeColumn(c, t);
        ModEffect(w, c, t);
      }
      ChannelUpdate(s, c, t);
    }
  }
  const int32_t r = s.Header.RestartPosition;
  // Records the first arrival at a nonzero restart order, which ModStartWork and the playback
  // driver use as the loop point.
  if (s.LoopStartOrder == -1 && r != 0 && r < s.Header.SongLength && r == s.OrderPos) {
    s.LoopStartOrder = r;
  }
  ++s.Tick;
  // Speed 6 with a pattern delay of 2 and 1 extra tick makes a row of 19 ticks. Tick keeps
  // counting through the delay, so the notes are not triggered again.
  if (s.Tick >= s.ExtraTicks + (s.PatternDelay + 1) * s.Speed) RowAdvance(s, dry);
}

void Render(ModSong& s, int16_t* out, int32_t frames, bool dry) {
  if (dry) {
    ModPeakTrack(&s);
  } else {
    ModMix(&s, out, frames);
  }
}

}  // namespace

int32_t ModSamplesPerTick(int32_t rate, int32_t bpm) {
  if (bpm <= 0) bpm = 125;
  // A tick lasts 2.5 / bpm seconds: 882 frames at 44100 and 125 bpm. The minimum of 1 guarantees
  // that ModTick's loop uses up frames.
  const int64_t n = int64_t{rate} * 5 / (int64_t{bpm} * 2);
  return n < 1 ? 1 : (n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
}

void ModStateInit(ModSong* song) {
  std::memset(song, 0, sizeof *song);
  song->LoopsLeft = 1;
  song->OutputRate = 44100;
  song->AmpFactor = 4096;
}

// Returns a 20.12 period. In linear mode a semitone is 1 << 18 and a finetune unit 2048, so 128
// units make one semitone.
int32_t ModPeriod(const ModSong* song, int32_t note, int32_t finetune) {
  note = Clamp(note, 0, 118);
  if (song->Header.Flags & kModLinearFreq) return (120 - note) * (1 << 18) - finetune * 2048;
  // Rounds down for negative finetunes, to match the fraction from finetune & 15: -1 gives step -1
  // and fraction 15, just below the unshifted note.
  const int32_t fineStep = finetune >= 0 ? finetune / 16 : -((-finetune + 15) / 16);
  const int32_t i = Clamp((note % 12) * 8 + fineStep + 8, 0, kModAmigaPeriods - 2);
  const int32_t f = finetune & 15;
  const int32_t v = 2 * (kModAmigaPeriod[i] * (16 - f) + kModAmigaPeriod[i + 1] * f);
  const int32_t octave = note / 12;
  // The table covers one octave and each octave up halves the period: note 48 gives 2 * 856 * 16
  // << 8, which is 1712 in 20.12.
  return octave <= 12 ? v << (12 - octave) : v >> (octave - 12);
}

// Returns to the first order with default speed and tempo; OutputRate must already be set. A full
// reset also clears the mixer's history and filters, while a wrap during play keeps them so that
// the sound carries over.
int32_t ModResetSong(ModSong* song, int32_t full) {
  if (!song || song->Kind == ModKindNone) return 0;
  ModSong& s = *song;
  s.WrappedFlag = s.BackwardFlag = s.EndFlag = 0;
  s.RowsPlayed = s.TailTicks = s.Tick = 0;
  s.Speed = s.Header.DefaultSpeed > 0 ? s.Header.DefaultSpeed : 1;
  // a header tempo of 0 would leave the tick length undefined
  s.Bpm = s.Header.DefaultBpm > 0 ? s.Header.DefaultBpm : 125;
  // Zero makes the next ModTick process row 0 before it renders anything.
  s.SamplesToNextTick = 0;
  s.Row = 0;
  s.JumpTarget = s.BreakRow = -1;
  s.PatternDelay = s.ExtraTicks = s.OrderPos = 0;
  s.GlobalVolume = kVolMax;
  s.GlobalVolSlideMem = 0;
  s.SamplesPerTick = ModSamplesPerTick(s.OutputRate, s.Bpm);
  static constexpr int32_t kModPan[4] = {0, 255, 255, 0};  // Amiga channels L R R L
  for (int32_t i = 0; i < kModChannels; ++i) {
    ModChannel& c = s.Channels[i];
    c.Key = c.PlayedNote = c.InstIndex = -1;
    c.VolColumn = c.EffectCode = c.Param = c.NewNotePitch = 0;
    ZeroFields(c, KORVEL_MOD_RANGE(PendingInst, ChanVolFactor));
    c.ChanVolFactor = 4096;
    c.Panning = c.FinalPanning = s.XmFlag ? 0x80000 : kModPan[i & 3] << 12;
    ZeroFields(c, KORVEL_MOD_RANGE(PanSlideMem, RetrigInterval));
    c.RetrigInterval = c.RetrigMode = 1;
    ZeroFields(c, KORVEL_MOD_RANGE(PanbWave, LoopCount));
    c.KeyOff = 0;
    c.Fadeout = 0x10000;
    // The range stops before MixLeft, so a partial reset keeps the volume ramp position.
    ZeroFields(c, KORVEL_MOD_RANGE(AutoVibPos, MixLeft));
    c.ChannelIndex = i;
    c.FilterIndex = 0;
    c.LeftChange = c.RightChange = 0;
    c.MixStatus = c.FastCrossfade = 0;
    c.FilterSwitchApplied = 1;
    c.NoteTriggered = 0;
    c.SampleMapEntry = 0;
    if (full) {
      c.MixLeft = c.MixRight = 0;
      c.SavedPos = 0;
      c.LastPre = c.PreOffset = c.LastFiltered = c.PostOffset = 0;
      c.LastOut = c.PrevOut = c.IdleMarker = 0;
      c.OutLeft = c.OutRight = 0;
      c.DeclickRequest = 0;
      c.DeclickSkip = 1;
      ModFilterReset(i);
      c.Flags = 0;
    }
    c.LoopCount = c.LoopRow = 0;
  }
  return 1;
}

// Splits the block at tick boundaries and carries the rest in SamplesToNextTick. With 882-frame
// ticks and 512-frame blocks, the first call leaves 370; the second renders 370, runs a tick,
// renders 142 and leaves 740.
int32_t ModTick(ModWork* work, int16_t* out, int32_t frames, int32_t dry) {
  if (!work || work->Song.Kind == ModKindNone) return 0;
  ModSong& s = work->Song;
  if (frames < 0) frames = 0;
  for (;;) {
    const int32_t n = s.SamplesToNextTick;
    if (n > 0) {
      // A tick that ends exactly with the block is left at 0, and the next call processes the
      // following one.
      if (n >= frames) break;
      Render(s, out, n, dry);
      if (out) out += 2 * n;
      frames -= n;
      s.SamplesToNextTick = 0;
      if ((s.EndFlag || s.WrappedFlag) && s.RowsPlayed >= s.RowsAtFirstWrap &&
          s.TailTicks < INT32_MAX) {
        ++s.TailTicks;
      }
    }
    if (s.EndFlag || s.WrappedFlag) {
      ++work->Head.LoopsLeft;  // the module player counts its passes upward here
      // A negative count is never lowered, so it loops endlessly.
      if (s.LoopsLeft > 0) --s.LoopsLeft;
      if (s.LoopsLeft == 0) {
        // the last pass is over: the channels ring on without ticks
        if (s.TailTicks >= kTailTicks) s.StopFlag = 1;
        // EndFlag or WrappedFlag stays set, so each further tick length comes back here and
        // TailTicks can reach its limit.
        s.SamplesToNextTick += s.SamplesPerTick;
        continue;
      }
      // XM songs resume at their restart order, while a MOD stays at the order it jumped to. A
      // position past the end goes back to the top, with a partial reset.
      if (s.XmFlag) s.OrderPos = s.Header.RestartPosition;
      if (s.OrderPos >= s.Header.SongLength) s.OrderPos = 0;
      if (s.OrderPos == 0) ModResetSong(&s, 0);
      s.EndFlag = 0;
    }
    ProcessTick(*work, dry != 0);
    // Computed after the tick, so a tempo change in a cell already sets the length of this tick.
    s.SamplesPerTick = ModSamplesPerTick(s.OutputRate, s.Bpm);
    s.SamplesToNextTick += s.SamplesPerTick;
  }
  Render(s, out, frames, dry);
  s.SamplesToNextTick -= frames;
  return 1;
}
