// Timed register queue and level control shared by the emulated sound chips.
// A chip's register writes go into a ring owned by the chip instance and are applied by its
// renderer a few per output sample (4096 credit units per write), so that a burst of writes made
// in one tick spreads over the following samples as on a real chip bus. The level control is an
// automatic gain per output side that backs off when the mixed output would clip and recovers
// slowly. Both are plain records inside the chip records, zeroed with them.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int32_t kRegQueueWriteCost = 4096;       // credit units one applied write costs
constexpr int32_t kOpnQueueCapacity = 32768;
constexpr int32_t kByteQueueCapacity = 65536;      // YM2151, PSG and SN76489 queues
constexpr int32_t kOpnQueueStepDividend = 0x140000;  // OPN family: step = dividend / rate
constexpr int32_t kOpmQueueStepDividend = 0xA0000;   // YM2151 core: step = dividend / tick
constexpr int32_t kPsgQueueLastRegister = 15;        // PSG entries above it are dropped

// OPN-family entry: port 0-3 in the low 2 bits of the port word, value in the low byte.
struct OpnQueueEntry {
  uint32_t Port;
  uint32_t Value;
};
// YM2151 and PSG entry.
struct RegByteEntry {
  uint8_t Reg;
  uint8_t Value;
};

// The ring. Write is advanced only by the writer, Read only by the drainer. The PSG and SN76489
// queues are written from the sequencer thread while the render thread drains, so their Pending
// is changed by atomic increment and decrement (the kShared forms below).
template <typename Entry, int32_t Capacity>
struct TimedRegQueue {
  static constexpr int32_t kMask = Capacity - 1;
  static constexpr int32_t kWriterLimit = Capacity - 2;  // writer drains first while above this
  static_assert((Capacity & kMask) == 0, "capacity must be a power of two");
  int32_t Pending;      // entries written and not yet applied
  int32_t Read;         // next entry to apply
  int32_t Write;        // next free entry
  int32_t Step;         // credit consumed per output sample; 0 = apply everything pending
  int32_t Rate;         // the rate the step was derived from
  int32_t Accumulator;  // credit of the current sample
  Entry Entries[Capacity];
};

using OpnRegQueue = TimedRegQueue<OpnQueueEntry, kOpnQueueCapacity>;
using OpmRegQueue = TimedRegQueue<RegByteEntry, kByteQueueCapacity>;
using PsgRegQueue = TimedRegQueue<RegByteEntry, kByteQueueCapacity>;
using SnRegQueue = TimedRegQueue<uint8_t, kByteQueueCapacity>;

// Drain forms. Opn: an idle queue returns at once and its credit is not touched. Opm: the credit
// is consumed every sample, idle or not. Shared (PSG, SN76489): step 0, atomic pending count.
enum RegQueueForm { kQueueFormOpn, kQueueFormOpm, kQueueFormShared };

template <typename Q>
inline void RegQueueClear(Q& q) {
  q.Pending = 0;
  q.Read = 0;
  q.Write = 0;
}

// Derives the step from a rate: rate -1 changes nothing; rate 0 gives step 0 (apply everything);
// otherwise dividend / rate, at least 1. The credit restarts at 0.
template <typename Q>
inline void RegQueueSetRate(Q& q, int32_t rate, int32_t dividend) {
  if (rate == -1) return;
  q.Rate = rate;
  if (rate == 0) {
    q.Step = 0;
  } else {
    int32_t step = dividend / rate;
    q.Step = step > 0 ? step : 1;
  }
  q.Accumulator = 0;
}

template <RegQueueForm kForm, typename Q>
inline int32_t RegQueuePendingCount(Q& q) {
  if constexpr (kForm == kQueueFormShared)
    return std::atomic_ref<int32_t>(q.Pending).load(std::memory_order_acquire);
  else
    return q.Pending;
}

// True when the writer must drain before it may append.
template <RegQueueForm kForm, typename Q>
inline bool RegQueueFull(Q& q) {
  return RegQueuePendingCount<kForm>(q) > Q::kWriterLimit;
}

// Appends one entry; the caller has made room (RegQueueFull false).
template <RegQueueForm kForm, typename Q, typename Entry>
inline void RegQueueAppend(Q& q, const Entry& e) {
  q.Entries[q.Write] = e;
  q.Write = (q.Write + 1) & Q::kMask;
  if constexpr (kForm == kQueueFormShared)
    std::atomic_ref<int32_t>(q.Pending).fetch_add(1, std::memory_order_release);
  else
    q.Pending++;
}

// One drain step, run before each output sample. apply(entry) applies a write and returns false
// to end this sample's drain after that entry (the PSG form's dropped register). Returns the
// number of entries taken.
template <RegQueueForm kForm, typename Q, typename ApplyFn>
inline int32_t RegQueueDrain(Q& q, ApplyFn&& apply) {
  if constexpr (kForm == kQueueFormOpn) {
    if (q.Read == q.Write) return 0;
  }
  const int32_t step = q.Step;
  q.Accumulator -= step;
  if (q.Accumulator > 0) return 0;
  int32_t count = 0;
  do {
    if (step != 0) q.Accumulator += kRegQueueWriteCost;
    if (RegQueuePendingCount<kForm>(q) != 0) {
      const auto e = q.Entries[q.Read];
      q.Read = (q.Read + 1) & Q::kMask;
      if constexpr (kForm == kQueueFormShared)
        std::atomic_ref<int32_t>(q.Pending).fetch_sub(1, std::memory_order_acq_rel);
      else
        q.Pending--;
      count++;
      if (!apply(e)) break;
    } else if (step == 0) {
      break;
    }
  } while (q.Accumulator <= 0);
  return count;
}

// Queue write: while the ring is over its limit the writer drains it itself (applying writes
// without rendering, nothing is dropped), then appends. The PSG and SN76489 writers must hold the
// render engine's exclusion around this call when they may race the renderer's drain.
template <RegQueueForm kForm, typename Q, typename Entry, typename ApplyFn>
inline void RegQueueWrite(Q& q, const Entry& e, ApplyFn&& apply) {
  while (RegQueueFull<kForm>(q)) RegQueueDrain<kForm>(q, apply);
  RegQueueAppend<kForm>(q, e);
}

// ---- level control ----

constexpr int32_t kLevelUnity = 256;
constexpr int32_t kLevelLimit = 32767;
constexpr int32_t kLevelClipRun = 3;  // clips clamped outright before the gain is searched

struct LevelControl {
  int32_t GainLeft;
  int32_t GainRight;
  int32_t ClipLeft;
  int32_t ClipRight;
  int32_t LastLeft;
  int32_t LastRight;
};

inline void LevelReset(LevelControl& lc) {
  lc.GainLeft = kLevelUnity;
  lc.GainRight = kLevelUnity;
  lc.ClipLeft = 0;
  lc.ClipRight = 0;
}

// One side: scale by the gain; on overflow either clamp (the first clips of a run, gain -2) or
// lower the gain step by step until the sample fits.
inline int32_t LevelSide(int32_t& gain, int32_t& clips, int32_t x) {
  int32_t s = gain >= kLevelUnity ? x : static_cast<int32_t>((int64_t{gain} * x) >> 8);
  for (;;) {
    if (s >= -kLevelLimit && s <= kLevelLimit) {
      if (clips > 0) clips--;
      return s;
    }
    if (clips < kLevelClipRun) {
      gain -= 2;
      clips++;
      return s > 0 ? kLevelLimit : -kLevelLimit;
    }
    gain--;
    s = static_cast<int32_t>((int64_t{gain} * x) >> 8);
  }
}

// Both sides of one output sample (right first), then one step of recovery. Returns the packed
// word: right sample in the high 16 bits, left in the low 16 bits.
inline uint32_t LevelApply(LevelControl& lc, int32_t right, int32_t left) {
  const int32_t r = LevelSide(lc.GainRight, lc.ClipRight, right);
  const int32_t l = LevelSide(lc.GainLeft, lc.ClipLeft, left);
  lc.LastRight = r;
  lc.LastLeft = l;
  if (lc.GainRight < kLevelUnity) lc.GainRight++;
  if (lc.GainLeft < kLevelUnity) lc.GainLeft++;
  return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(l) & 0xFFFFu);
}
