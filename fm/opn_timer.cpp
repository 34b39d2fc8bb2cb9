// Chip-timer ticks from the OPN cores (see opn_timer.h).
#include "fm/opn_timer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "fm/opn.h"

namespace {

struct TimerClock {
  bool Running;
  double Period;  // frames per overflow
  double Left;    // frames to the next overflow
};

std::atomic<OpnTimerTick> Tick{nullptr};
TimerClock Timers[2];
double Rate = 44100.0;

}  // namespace

void OpnTimerSetRate(int32_t rate) {
  if (rate > 0) Rate = rate;
}

// A timer runs in output frames: count times seconds per count times the frame rate. The rate is
// read here, so a later OpnTimerSetRate takes effect at the next handler call.
void OpnTimerHandler(int32_t chip, int32_t timer, int32_t count, double timerBase) {
  if (chip != 0 || timer < 0 || timer > 1) return;
  TimerClock& t = Timers[timer];
  if (count <= 0) {
    t.Running = false;
    return;
  }
  // At least one frame per overflow, so that a render always moves on.
  t.Period = std::max(1.0, count * timerBase * Rate);
  // A running timer whose value changed keeps its current count: the new value reloads it.
  if (!t.Running) t.Left = t.Period;
  t.Running = true;
}

// Attaching or detaching (null) also stops both clocks, and they stay idle until the handler
// starts them again.
void OpnTimerAttach(OpnTimerTick tick) {
  Timers[0] = Timers[1] = TimerClock{};
  Tick.store(tick);
}

bool OpnTimerAttached() { return Tick.load() != nullptr; }

void OpnTimerRender(int32_t chip, uint32_t* out, int32_t frames, OpnBlockRender render) {
  while (frames > 0) {
    if (chip != 0 || !Tick.load() || (!Timers[0].Running && !Timers[1].Running)) {
      render(chip, out, frames);
      return;
    }
    double next = frames;
    for (const TimerClock& t : Timers)
      if (t.Running) next = std::min(next, t.Left);
    // Rounding up makes the overflow fall on a whole frame: with 10.4 frames left, 11 are rendered
    // and Left becomes -0.6.
    const int32_t step = next <= 0 ? 0 : std::min(frames, static_cast<int32_t>(std::ceil(next)));
    if (step > 0) {
      render(chip, out, step);
      out += step;
      frames -= step;
      for (TimerClock& t : Timers)
        if (t.Running) t.Left -= step;
    }
    for (TimerClock& t : Timers) {
      if (!t.Running || t.Left > 0) continue;
      // Adding the period instead of assigning it carries the fraction over, so -0.6 plus 10.4
      // gives 9.8 and the average spacing stays exact. It precedes the tick so that a timer
      // restarted from within the tick keeps its fresh count.
      t.Left += t.Period;
      if (OpnTimerTick tick = Tick.load()) tick();
    }
  }
}

// The period is in units of 100 ns. The list opens with both load bits clear and ends by setting
// one, with the mode bits 0xC0 kept throughout; a non-positive period or base leaves only the
// clearing write.
OpnTimerLoad OpnTimerLoadFor(int64_t period, double base, int32_t mode) {
  const int32_t keep = mode & 0xC0;
  OpnTimerLoad load{{0x27}, {keep}, 1};
  auto add = [&load](int32_t reg, int32_t value) {
    load.Reg[load.Count] = reg;
    load.Value[load.Count++] = value;
  };
  if (base <= 0 || period <= 0) return load;
  const double seconds = period * 1e-7;
  const long countsA = std::lround(seconds / base);
  // Timer A counts up from its 10-bit value: 1000 counts give 24, written as 6 and 0. Longer
  // periods use timer B, 16 times coarser: 2000 counts become 125, written as 131, and anything
  // past 256 steps is clamped.
  if (countsA <= 1024) {
    const int32_t ta = 1024 - static_cast<int32_t>(std::max(1L, countsA));
    add(0x24, ta >> 2);
    add(0x25, ta & 3);
    add(0x27, keep | 0x01);
  } else {
    const long countsB = std::clamp(std::lround(seconds / (16 * base)), 1L, 256L);
    add(0x26, 256 - static_cast<int32_t>(countsB));
    add(0x27, keep | 0x02);
  }
  return load;
}

// Returns 0 for timer A, 1 for timer B and -1 if neither was loaded. Without a write function only
// the mirror changes, and its 0x27 entry is left alone.
int32_t OpnTimerRefresh(int32_t family, int64_t period, uint8_t* mirror,
                        void (*write)(int32_t chip, int32_t reg, int32_t value)) {
  if (!OpnTimerAttached()) return -1;
  const OpnChip* c = family == 3 ? (Opn2Chips && Opn2Count > 0 ? &Opn2Chips[0].Fm : nullptr)
                     : family == 4 ? (OpnaChips && OpnaCount > 0 ? &OpnaChips[0].Fm : nullptr)
                                   : nullptr;
  if (!c) return -1;
  const OpnTimerLoad load = OpnTimerLoadFor(period, c->TimerBase, mirror[0x27]);
  for (int32_t i = 0; i < load.Count; i++) {
    if (write) write(0, load.Reg[i], load.Value[i]);
    else if (load.Reg[i] == 0x27) continue;
    mirror[load.Reg[i]] = static_cast<uint8_t>(load.Value[i]);
  }
  if (load.Count < 2) return -1;
  return load.Reg[1] == 0x24 ? 0 : 1;
}
