// Readers of the capture and .PCM streams (see capture_stream.h).
#include "fm/capture_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

size_t MemRead(void* ctx, void* out, size_t n) {
  WaveMemFile* f = static_cast<WaveMemFile*>(ctx);
  // A position at or past the end leaves nothing to read, which the caller sees as a count of 0.
  size_t left = f->Pos < f->Size ? f->Size - f->Pos : 0;
  n = std::min(n, left);
  if (n) std::memcpy(out, f->Data + f->Pos, n);
  f->Pos += n;
  return n;
}
bool MemSeek(void* ctx, uint64_t pos) {
  WaveMemFile* f = static_cast<WaveMemFile*>(ctx);
  // Seeking exactly to the end is allowed; a refused seek leaves the position as it was.
  if (pos > f->Size) return false;
  f->Pos = static_cast<size_t>(pos);
  return true;
}

constexpr double kClip = 32766.0;

// The automatic rule: a sample that overflows clamps (five times, the gain falling by 2) and then
// lowers the gain by 1 until it fits; a sample in range lets the clip count fall, and the gain
// climbs by 1 towards its target.
double AutoGain(double v, double* gain, double target, int32_t* clips) {
  double x = v / 288.0 * *gain;
  if (std::fabs(x) > kClip) {
    // The loop repeats only once the clip count is 5, and then recomputes from v, since x may not
    // be reused after a gain change.
    while (std::fabs(x) > kClip) {
      if (*clips < 5) {
        (*clips)++;
        *gain -= 2;
        x = x < 0 ? -kClip : kClip;
        break;
      }
      *gain -= 1;
      x = v / 288.0 * *gain;
    }
  } else if (*clips > 0) {
    (*clips)--;
  }
  // This also runs after a clamp, so a gain at a target of 1024 drops to 1022 and ends the sample
  // at 1023.
  if (*gain < target) *gain += 1;
  return x;
}

int16_t OkiSample(CaptureGain* g, uint32_t d) {
  int32_t step = kAdpcmStep49[g->Index];
  g->Index = std::clamp(g->Index + kAdpcmIndexAdjust[d & 7], 0, kAdpcmSteps - 1);
  // With a limit of 2048, a value of 2040 plus a delta of 30 stops at 2047. The step was fetched
  // before the index moved, as the coding rules require.
  g->Value = std::clamp(g->Value + AdpcmShiftDelta(step, d), -g->Limit, g->Limit - 1);
  double x;
  switch (g->Mode) {
    case 1:
      x = std::clamp(g->Value * g->First, -kClip, kClip);
      break;
    case 2:
      // The fixed gain is applied first and stays constant; only the second gain adapts.
      g->LastPre = g->Value * g->First;
      x = AutoGain(g->LastPre, &g->Second, g->Target, &g->Clips);
      break;
    default:
      x = AutoGain(g->Value, &g->First, g->Target, &g->Clips);
      break;
  }
  // Every mode leaves x within kClip, so the rounded result fits 16 bits.
  return static_cast<int16_t>(std::lround(x));
}

// Hands out carried samples first; returns how many were written.
size_t TakeCarry(int16_t* out, size_t want, int16_t* carry, int32_t* count) {
  size_t n = std::min(want, static_cast<size_t>(*count));
  std::memcpy(out, carry, n * 2);
  // Moves the unread samples to the front, so the next call can again start at carry[0].
  std::memmove(carry, carry + n, (*count - n) * 2);
  *count -= static_cast<int32_t>(n);
  return n;
}

}  // namespace

WaveIo WaveIoMemory(WaveMemFile* f) { return WaveIo{f, MemRead, MemSeek}; }

void CaptureGainInit(CaptureGain* g, int32_t mode, int32_t level, int32_t limit, int32_t rise) {
  *g = CaptureGain{};
  const double a = level;
  g->Mode = mode;
  g->Level = level;
  // A limit of at least 1 keeps the lower bound of the clamp in OkiSample below its upper bound.
  g->Limit = limit > 0 ? limit : 1;
  g->First = std::max(a - 12, 1.0);
  g->Second = std::min(a, 12.0) * 256;
  switch (mode) {
    case 1:
      g->First = std::max(a - 12, 1.0) + 10;
      g->Target = g->First;
      break;
    case 2:
      g->First = std::max((a - 12) / 16, 1.0);
      g->Second = std::min(a, 12.0) * 512;
      g->Target = g->Second;
      break;
    default: {
      g->First = a * 256;
      // The rise is a percentage in fixed point. Level 10 and rise 50: First is 2560, t is 6553,
      // and 6553 x 50 >> 8 adds 1279, for a target of 3839.
      int64_t t = static_cast<int64_t>(a * 65536 / 100);
      g->Target = g->First + static_cast<double>((t * rise) >> 8);
      break;
    }
  }
}

size_t CaptureDecodeOki(const WaveIo& io, int16_t* out, size_t bytes, CaptureGain* g,
                        uint64_t* sourcePos) {
  size_t want = bytes / 2;
  size_t done = TakeCarry(out, want, g->Carry, &g->CarryCount);
  uint8_t src[32768];
  while (done < want) {
    // A byte holds two samples, so the count rounds up: 5 wanted samples read 3 bytes, and the
    // sixth sample goes to the carry.
    size_t n = std::min<size_t>((want - done + 1) / 2, sizeof src);
    size_t got = io.Read(io.Ctx, src, n);
    *sourcePos += got;
    for (size_t i = 0; i < got; i++) {
      for (uint32_t d : {src[i] & 15u, static_cast<uint32_t>(src[i] >> 4)}) {
        int16_t s = OkiSample(g, d);
        if (done < want) out[done++] = s;
        else g->Carry[g->CarryCount++] = s;
      }
    }
    // A short read is taken as the end of the stream.
    if (got < n) break;
  }
  return done * 2;
}

void CaptureStateReset(CaptureReadState* s, int32_t type) {
  s->Type = type;
  // The next CaptureRead rebuilds the decoder state; the table memory is kept and reused.
  s->Ready = false;
  s->CarryCount = 0;
}

size_t CaptureRead(const WaveIo& io, int16_t* out, size_t bytes, CaptureReadState* s, uint64_t* sourcePos) {
  size_t want = bytes / 2;
  if (s->Type == 6 || s->Type == 7) {
    size_t got = io.Read(io.Ctx, out, want * 2) & ~size_t{1};
    *sourcePos += got;
    uint8_t* b = reinterpret_cast<uint8_t*>(out);
    // Swaps the big-endian bytes in place; an odd last byte was already dropped from got.
    for (size_t i = 0; i < got; i += 2) std::swap(b[i], b[i + 1]);
    return got;
  }
  if (!s->Ready) {
    if (!s->Table) s->Table.reset(new AdpcmDecEntry[kAdpcmDecTableEntries]);
    AdpcmDecInit(s->Table.get(), &s->Dec);
    // Has to follow AdpcmDecInit, which resets the mode to mono.
    AdpcmDecReset(s->Type == 9 ? 1 : 0, &s->Dec);
    s->Ready = true;
  }
  const bool stereo = s->Type == 9;
  size_t done = TakeCarry(out, want, s->Carry, &s->CarryCount);
  uint8_t src[0x8000];
  int16_t pcm[0x8000 * 2];
  while (done < want) {
    size_t n = std::min<size_t>((want - done + 1) / 2, sizeof src);
    // Stereo needs whole byte pairs. For 5 wanted samples, 3 bytes become 4, giving 8 samples and
    // a carry of 3, within kCaptureCarryMax.
    if (stereo) n = std::min<size_t>((n + 1) & ~size_t{1}, sizeof src);
    size_t got = io.Read(io.Ctx, src, n);
    *sourcePos += got;
    size_t m = static_cast<size_t>(AdpcmDecode(static_cast<int32_t>(got), src, pcm, &s->Dec));
    size_t take = std::min(m, want - done);
    std::memcpy(out + done, pcm, take * 2);
    done += take;
    size_t rest = std::min<size_t>(m - take, kCaptureCarryMax);
    // Overwriting the carry loses nothing: the loop is entered only when TakeCarry has emptied it.
    std::memcpy(s->Carry, pcm + take, rest * 2);
    s->CarryCount = static_cast<int32_t>(rest);
    if (got < n) break;
  }
  return done * 2;
}
