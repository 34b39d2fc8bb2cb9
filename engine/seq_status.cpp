// Sequence-status area: the records and fields built from the displayed snapshot (see
// seq_status.h).
#include "engine/seq_status.h"

#include <cstring>
#include <vector>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "engine/status_lines.h"
#include "engine/tick.h"

namespace {

// Builds the sequence-status fields and records from one private copy of the displayed snapshot.
// SeqStatusFill takes the copy through SeqStatusSnapshot, writes the type, count and times, then
// has the current player's StatusRecord make each record and its StatusImage supply the register
// image. The copy lives in this one shared buffer, which the next SeqStatusSnapshot call may
// resize and overwrite.
std::vector<uint8_t> Copy;

bool InRing(const SongWorkHead* p) {
  if (!DisplayRing || !DisplayRing->Entries) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return b >= DisplayRing->Entries && b < DisplayRing->Entries + size_t(DisplayRing->Count) * SongWorkSize;
}

uint32_t RingWrites() { return DisplayRing ? __atomic_load_n(&DisplayRing->Write, __ATOMIC_ACQUIRE) : 0; }

void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }

bool SongIsSet() { return SongHasTitleFn() && SongWork; }

PlayerSongFacts Facts() {
  // Channels starts at -1, which SeqStatusChannels turns into 0 when no song is set or the player
  // has no Facts.
  PlayerSongFacts f{-1, -1, 0, 0, 0, nullptr, 0};
  if (SongIsSet())
    if (const PlayerEntry& p = CurrentPlayer(); p.Facts) p.Facts(&f);
  return f;
}

// The status window's note word serves as it is: its low byte (octave << 4 | semitone) is the
// record's note code, and its fraction of a semitone (bits 16-28) puts the fine position's six
// high bits at bit 23.
int32_t NoteWord(double hz) { return static_cast<int32_t>(NoteFromFreq(hz)); }

}  // namespace

int32_t (*NoteFromFreqFn)(double hz) = NoteWord;

// 0.0000625 is 1/16000, so a pitch sum of 16000 plays at the base frequency d[3]. A note word of
// 0x10000045 gives code 0x45 and fine position 32, half a semitone. With a base frequency of 0 the
// writes reach r[48], so the record needs room for at least 49 words, and d[1] keeps its old note
// code.
void SeqStatusVoiceRecord(int32_t* r, int32_t* d) {
  if (d[3] == 0) {
    for (int i = 0; i <= 48; i += 4) r[i] = 4;
    return;
  }
  const uint32_t sum = static_cast<uint32_t>(d[4]) + static_cast<uint32_t>(d[2]);
  const double hz = sum * 0.0000625 * d[3];
  const uint32_t note = static_cast<uint32_t>(NoteFromFreqFn(hz));
  d[1] = static_cast<int32_t>(note & 0xFF);
  const uint32_t fine = note >> 23;
  r[0] = static_cast<int32_t>(note & 0xFF);
  r[1] = d[2];
  r[2] = d[3];
  r[3] = static_cast<int32_t>(fine > 63 ? 63 : fine);
  r[4] = d[0];
  for (int i = 5; i <= 12; i++) r[i] = d[i];
}

const SongWorkHead* SeqStatusSnapshot(bool fresh) {
  if (fresh) DisplaySnapshotCache = nullptr;
  const SongWorkHead* pick = SeqStatusSelectSnapshot();
  if (!SongIsSet() || (pick != SongWork && !InRing(pick))) return pick;  // the empty record
  for (int tries = 0; tries < 4; tries++) {
    const uint32_t before = RingWrites();
    Copy.resize(SongWorkSize);
    std::memcpy(Copy.data(), pick, SongWorkSize);
    // The live record lies outside the ring, so it is copied once. A ring copy is accepted when
    // Write did not move during the memcpy; after four tries the last copy is used as it is.
    if (!InRing(pick) || RingWrites() == before) break;
    DisplaySnapshotCache = nullptr;  // a tick wrote the ring meanwhile: choose again
    pick = SeqStatusSelectSnapshot();
  }
  return reinterpret_cast<const SongWorkHead*>(Copy.data());
}

int32_t SeqStatusChannels() {
  const int32_t n = Facts().Channels;
  return n < 0 ? 0 : n > kSeqStatusSlots ? kSeqStatusSlots : n;
}

// Period, song time, loops left and tick count come from the snapshot, while length and loop ticks
// come from the player's current facts. The 64-bit values go through memcpy because they start at
// offsets such as 0x0C in the area, which are not multiples of 8.
void SeqStatusTimesOf(uint8_t* out, const SongWorkHead* s, bool lengthAtLeastOne) {
  const PlayerSongFacts f = Facts();
  int64_t length = f.PassLength / 1000;
  if (lengthAtLeastOne && length == 0 && f.PassLength > 0) length = 1;
  Put32(out, static_cast<int32_t>(s->TickPeriod / 1000));
  Put64(out + 4, s->SongTime / 1000);
  Put32(out + 12, s->LoopsLeft);
  Put64(out + 16, length);
  Put32(out + 24, static_cast<int32_t>(s->TickCount));
  Put32(out + 28, static_cast<int32_t>(f.LoopReachedTick));
  Put32(out + 32, static_cast<int32_t>(f.LoopTick));
}

void SeqStatusRecordOf(uint8_t* out, const SongWorkHead* snapshot, int32_t index) {
  std::memset(out, 0, kSeqStatusSlotBytes);
  const PlayerEntry& p = CurrentPlayer();
  if (!p.StatusRecord || !SongIsSet()) return;
  // The player writes into a zeroed local of 64 words, so words it leaves alone reach the record
  // as 0.
  int32_t words[kSeqStatusSlotBytes / 4] = {};
  p.StatusRecord(words, snapshot, index);
  std::memcpy(out, words, sizeof words);
}

void SeqStatusFill(uint8_t* a) {
  const SongWorkHead* s = SeqStatusSnapshot(false);
  const PlayerEntry& p = CurrentPlayer();
  const int32_t n = SeqStatusChannels();
  Put32(a + kSeqStatusType, SongType);
  // A negative StatusRecords, such as the -2 of register logs, is published as it is and ends the
  // fill after the times.
  int32_t count = p.StatusRecords == kStatusPerChannel ? n : p.StatusRecords;
  if (count > kSeqStatusSlots) count = kSeqStatusSlots;
  Put32(a + kSeqStatusCount, count);
  SeqStatusTimesOf(a + kSeqStatusTimes, s, false);
  if (count < 0 || !p.StatusRecord) return;  // a register log: the records of an earlier song stay
  for (int32_t i = 0; i < kSeqStatusSlots; i++) {
    uint8_t* slot = a + kSeqStatusRecords + size_t(i) * kSeqStatusSlotBytes;
    // Slots past the count are cleared, so a song with fewer channels leaves no records of the one
    // before.
    if (i < count) SeqStatusRecordOf(slot, s, i);
    else std::memset(slot, 0, kSeqStatusSlotBytes);
  }
  if (p.StatusImage && SongIsSet())
    if (const uint8_t* image = p.StatusImage(s)) std::memcpy(a + kSeqStatusImage, image, 256);
}
