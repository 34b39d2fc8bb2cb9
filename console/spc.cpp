// The SPC player: snapshot load and restore, the title from the snapshot's tag, the CPU step of
// both drive modes, the tick with its fade, the render with the fade gain, and the hold
// handshake between the tick thread and the mixer's step callback.
#include "console/spc.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "console/spc_status.h"
#include "console/spc_trace.h"
#include "console/spc_analysis.h"
#include "console/spc_midi.h"
#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/txt.h"

// Plays a machine snapshot by restoring its RAM, CPU and DSP registers and running the processor
// onwards from there. SpcInit sets the rates and buffers, SpcLoadFile restores a song with ticking
// blocked, and SpcResetCounters lets it start. CpuStep is then driven in one of two ways: by
// SpcRunTick from the clock, or by the mixer through SpcRunStepCallback. SpcHoldByte passes
// control between them, since the tick takes over the steps once the callback has acknowledged a
// hold. SpcRender pulls the samples and applies the fade that SpcRunTick advances in Spc.Head.
SpcState Spc;
int32_t SpcReady;
int32_t SpcCycleTotal;
double SpcStepsPerMs;
// Counts the step callbacks currently inside SpcRunStepCallback; only the first one in may answer
// a hold.
std::atomic<int32_t> SpcHoldWord;
// A nonzero value without bit 0x80 is a hold still waiting; the callback adds that bit to
// acknowledge it.
std::atomic<int32_t> SpcHoldByte;
const char* SpcTitle;

namespace {

constexpr int32_t kHoldAck = 0x80;
constexpr uint32_t kTimerStepAt = 1u << 28;
constexpr uint32_t kTimerKeep = (1u << 25) - 1;

std::atomic<int32_t> RenderBusy;
std::atomic<int32_t> StopRequest;
std::atomic<int32_t> PauseWord;  // the tick driver's pause
// Carries the fraction of a step from one tick to the next.
double StepsOwed;
int32_t ScaledCycles[kSpcOpcodes];
int32_t HaltedScaled;

// The load buffers: what the last snapshot held.
struct LoadBuffers {
  uint8_t Header[256];
  uint16_t Pc;
  uint8_t A, X, Y, Psw, Sp;
  uint8_t Ram[kSpcRamSize];
  uint8_t Dsp[kSpcDspRegs];
  uint8_t Extra[kSpcExtraRamSize];
};
// Stays filled after the load, because the title and SpcLoadedHeader read its header.
LoadBuffers Load;
char PathCopy[kPathTextSize];
char TitleBuf[kSpcTitleSize];

// Fixed point with 25 fraction bits, stretched by about 0.02 percent: eight cycles come out just
// above 1 << 28, the timer threshold. Counts must stay below 64 to fit the result.
int32_t Scaled(int32_t cycles) { return static_cast<int32_t>(cycles * 33554432.0 * 1.0002001621313263); }

void BuildCycleScale() {
  for (int32_t op = 0; op < kSpcOpcodes; ++op) ScaledCycles[op] = Scaled(SpcStepCycles[op]);
  HaltedScaled = Scaled(kSpcHaltedCycles);
}

// One CPU step: instructions until the step counter reaches 16 units, then the timers and the
// port script. A halted processor runs no instruction, so it writes no trace line.
void CpuStep() {
  SpcCpuState& c = Spc.Cpu;
  // The last instruction may overshoot the step, and the excess shortens the next one. Starting at
  // 3 and stopping at 18 counts 15 units and carries 2.
  const int32_t carried = c.StepCounter;
  const bool trace = SpcTraceDue();
  while (c.StepCounter < kSpcStepUnits) {
    if (trace && !c.Halted) SpcTraceStep();
    // The cost is looked up before the instruction runs, because running it moves the program
    // counter.
    Spc.TimerAcc += static_cast<uint32_t>(c.Halted ? HaltedScaled : ScaledCycles[Spc.Ram[c.Pc]]);
    SpcCpuExecute();
  }
  SpcCycleTotal += c.StepCounter - carried;  // what this step ran
  c.StepCounter -= kSpcStepUnits;
  if (Spc.TimerAcc >= kTimerStepAt) {
    Spc.TimerAcc &= kTimerKeep;
    ++Spc.PendingTimerSteps;
    SpcTimerStep();
  }
  if (Spc.ScriptLoaded && Spc.Script.W[kScrEnable]) {
    int32_t& wait = Spc.Script.W[kScrWait];
    // A step stands for 32 DSP clocks, the same ratio SpcInit uses for the step rate. The unsigned
    // subtraction keeps a wait near the lower limit from overflowing.
    wait = static_cast<int32_t>(static_cast<uint32_t>(wait) - 32u);
    if (wait <= 0) SpcScriptStep(&Spc.Script);
  }
}

void RestoreState() {
  SpcClearVoiceDisplay();
  SpcMidiOpen();
  SpcMidiHookReset();
  std::memcpy(Spc.Ram, Load.Ram, sizeof Spc.Ram);
  std::memcpy(Spc.ExtraRam, Load.Extra, sizeof Spc.ExtraRam);
  std::memcpy(Spc.DspRegs, Load.Dsp, sizeof Spc.DspRegs);
  SpcCpuState& c = Spc.Cpu;
  c.A = Load.A;
  c.X = Load.X;
  c.Y = Load.Y;
  c.Sp = Load.Sp;
  // The song's port bytes are saved before the control write and put back after it, so the ports
  // keep the snapshot's values whatever that write does to them.
  std::memcpy(Spc.OutPorts, Spc.Ram + 0xF4, 4);
  std::memset(Spc.PortWritten, 0, sizeof Spc.PortWritten);
  Spc.PendingTimerSteps = 0;
  Spc.TimerAcc = 0;
  // A timer target of 0 stands for a full count of 256.
  for (int32_t n = 0; n < 3; ++n) Spc.TimerTarget[n] = Spc.Ram[0xFA + n] ? Spc.Ram[0xFA + n] : 256;
  // The control write shows or hides the ROM over the RAM just copied; the snapshot's RAM at
  // 0xFFC0 is what lies there while the ROM is hidden.
  Spc.RomShown = (Spc.Ram[0xF1] & 0x80) ? 0 : 1;
  SpcWriteControl(Spc.Ram[0xF1]);
  std::memcpy(Spc.Ram + 0xF4, Spc.OutPorts, 4);
  SpcSetOutputMute(0);
  c.Pc = Load.Pc;
  SpcUnpackPsw(Load.Psw);
  const uint8_t* r = Spc.DspRegs;
  SpcVoicesReset();
  SpcSetPitchMod(r[0x2D]);
  SpcSetMainVolume(static_cast<int8_t>(r[0x0C]), static_cast<int8_t>(r[0x1C]));
  SpcSetEchoVolume(static_cast<int8_t>(r[0x2C]), static_cast<int8_t>(r[0x3C]));
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    const uint8_t* vr = r + (v << 4);
    // Envelope, volume, pitch and noise are all in place before the key-on, so a voice starts with
    // its own settings.
    SpcSetEnvelopeMode(v, vr[7], vr[5], vr[6]);
    SpcSetVoiceVolume(v, static_cast<int8_t>(vr[0]), static_cast<int8_t>(vr[1]));
    // The pitch is 14 bits wide and passed on times 8: register bytes 00 and 10 make 0x1000, which
    // becomes 0x8000.
    SpcSetPitch(v, ((vr[3] << 8 | vr[2]) & 0x3FFF) * 8);  // kept: the key-on below reports it
    SpcSetNoise(v, r[0x3D] >> v & 1);
    // Only voices whose bit was set in the key-on register at the time of the snapshot are
    // started.
    if (r[0x4C] >> v & 1) {
      Spc.KeyedOn |= static_cast<uint8_t>(1 << v);
      SpcKeyOn(v);
    }
  }
  // Replay the register file through the write decoder, for the registers that act on every write.
  const uint8_t addr = Spc.Ram[0xF2];
  for (int32_t a = 0; a < kSpcDspRegs; ++a) {
    // Each write goes to the register selected at 0xF2, so the loop borrows that address byte; the
    // snapshot's own value is put back afterwards.
    Spc.Ram[0xF2] = static_cast<uint8_t>(a);
    SpcDspWrite(Spc.DspRegs[a]);
  }
  Spc.Ram[0xF2] = addr;
  SpcAnalysisRestart();
}

// ---- the title ----

struct TitleOut {
  char* Buf;
  int32_t Len;
  void Put(uint8_t b) {
    // Stops one byte short of the buffer to leave room for the terminator; what does not fit is
    // dropped.
    if (Len < kSpcTitleSize - 1) Buf[Len++] = static_cast<char>(b);
  }
};

inline bool Lead(uint8_t b) { return b >= 0x80 && b <= 0x9F; }
// Tells whether a field begins with visible text, so that a separator is not added for an empty
// one.
inline bool Starts(uint8_t b) { return (b >= 0x21 && b <= 0x7F) || Lead(b); }

// The kinds differ in where a field ends: Artist stops only at a zero byte, Dumper also at a blank
// or at 0xA0 and above, the others at a control byte. Padded then fills up to its full width.
enum class Seg { Padded, Plain, Artist, Dumper };

// Appends one field; a lead byte copies its pair, which must lie inside the field.
void Segment(TitleOut* out, const uint8_t* f, int32_t size, Seg kind) {
  int32_t count = 0;
  bool ended = false;
  while (count < size) {
    const uint8_t b = f[count];
    if (Lead(b)) {
      // A lead byte in the last position has no partner, and copying it alone would make it
      // swallow the first byte of the next field.
      if (count + 1 >= size) break;
      out->Put(b);
      out->Put(f[count + 1]);
      count += 2;
      continue;
    }
    if (kind == Seg::Artist) {
      if (b == 0) break;
    } else if (b == 0x1B) {
      // An escape byte is dropped together with the byte after it.
      count += 2;
      continue;
    } else if (kind == Seg::Dumper ? (b <= 0x20 || b >= 0xA0) : b < 0x20) {
      ended = true;
      break;
    }
    out->Put(b);
    ++count;
  }
  // Three letters followed by a zero byte in a 32-byte field give 29 blanks, so the next field
  // starts at a fixed column.
  if (kind == Seg::Padded && ended)
    for (; count < size; ++count) out->Put(' ');
}

}  // namespace

// Returns false when the header has no usable text, and SpcLoadFile then shows the path instead.
bool SpcBuildTitle(const uint8_t* h, char* outBuf) {
  outBuf[0] = 0;
  const uint8_t tag = h[0x23];
  if (tag != 0 && tag != 26 && tag != 27) return false;
  const bool word = h[0x2C] | h[0x2D] | h[0x2E] | h[0x2F];
  // With these bytes empty, the text is expected as one zero-terminated string at 0x30; only if
  // that is empty too are the remaining fields tried.
  if (!word && !h[0x4E]) {
    if (h[0x30]) {
      int32_t n = 0;
      while (0x30 + n < 256 && h[0x30 + n] && n < kSpcTitleSize - 1) outBuf[n] = static_cast<char>(h[0x30 + n]), ++n;
      outBuf[n] = 0;
      return true;
    }
    if (!h[0x6E] && !h[0x7E] && !h[0xB0]) return false;
  }
  TitleOut out{outBuf, 0};
  Segment(&out, h + 0x4E, 32, Seg::Padded);
  Segment(&out, h + 0x2E, 32, Seg::Padded);
  if (Starts(h[0x7E])) out.Put(' ');
  Segment(&out, h + 0x7E, 32, Seg::Plain);
  if (Starts(h[0x9E])) out.Put(' ');
  Segment(&out, h + 0x9E, 18, Seg::Plain);
  // Some headers have the artist one byte later. The field is then read as 31 bytes, so it still
  // ends at 0xD0.
  const bool artistLate = h[0xB0] == 0 && Lead(h[0xB1]);
  const uint8_t* artist = artistLate ? h + 0xB1 : h + 0xB0;
  if (Starts(artist[0])) out.Put(' ');
  Segment(&out, artist, artistLate ? 31 : 32, Seg::Artist);
  if (Starts(h[0x6E])) {
    for (uint8_t b : {uint8_t{0x20}, uint8_t{0x81}, uint8_t{0xA4}, uint8_t{0x20}}) out.Put(b);
  }
  Segment(&out, h + 0x6E, 16, Seg::Dumper);
  outBuf[out.Len] = 0;
  return out.Len > 0;
}

FILE* SpcOpenScript(const char* songPath, char* name, size_t size) {
  // The extension of the file name (not of a folder) becomes "700".
  const char* file = TxtFileNamePart(songPath);
  const char* dot = std::strrchr(file, '.');
  const size_t keep = dot ? static_cast<size_t>(dot - songPath) : std::strlen(songPath);
  // The 5 covers the new extension and its terminator, so a path too long for the buffer is
  // refused before anything is copied.
  if (keep + 5 > size) return nullptr;
  std::memcpy(name, songPath, keep);
  std::memcpy(name + keep, ".700", 5);
  if (FILE* f = TxtOpenOnSearchPath(name, ".700")) return f;
  // With no script of its own, a song uses the common one in its folder, and name then holds that
  // path.
  if (!TxtJoinDir(name, size, "65816.700", songPath)) return nullptr;
  return std::fopen(name, "rb");
}

void SpcClearSession() {
  StepsOwed = 0;
  SpcCycleTotal = 0;
  SpcReady = 0;
  RenderBusy = 0;
  StopRequest = 0;
  SpcTraceMode = 0;
  SpcTitle = nullptr;
}

void SpcInit(int32_t, int32_t dspClock, const void* format, int32_t preRender, int32_t mixRate) {
  // Blocks SpcRunTick while the buffers and rates are being replaced; it is raised again once
  // everything is built.
  SpcReady = 0;
  StopRequest = 0;  // a hard stop before this start is over
  // Example: a DSP clock of 2,048,000 gives 64,000 steps per second, or 64 per millisecond.
  SpcStepsPerMs = (dspClock >> 5) * 0.001;
  SpcIoAttach();
  SpcHoldWord = 0;
  int32_t hostRate = 44100;
  // The second 32-bit word of the format block is the sample rate; without a block, 44,100 stands.
  if (format) hostRate = static_cast<int32_t>(static_cast<const uint32_t*>(format)[1]);
  // Settings 3 to 9 give orders 6 to 18; anything else uses 18.
  SpcFilters.Order = (preRender >= 3 && preRender <= 9) ? 2 * preRender : 18;
  SpcSetLongRuns(WriteTimedRender == 0);
  SpcFreeBuffers();
  SpcSoundInit(mixRate, hostRate, dspClock, preRender);
  SpcAllocBuffers();
  SpcClearBuffers();
  SpcReset();
  BuildCycleScale();
  SpcReady = 1;
}

// Loads a snapshot image; the parts a short image lacks are zero.
void SpcLoadImage(const uint8_t* data, size_t size, void (*beforeRestore)()) {
  std::memset(&Load, 0, sizeof Load);
  auto take = [&](uint8_t* to, size_t at, size_t n) {
    // An image of 0x10000 bytes fills only the first 0xFF00 bytes of RAM here; the rest stays zero
    // from the clearing above.
    if (at < size) std::memcpy(to, data + at, size - at < n ? size - at : n);
  };
  take(Load.Header, 0, 256);
  const uint8_t* h = Load.Header;
  Load.Pc = static_cast<uint16_t>(h[0x25] | h[0x26] << 8);
  Load.A = h[0x27];
  Load.X = h[0x28];
  Load.Y = h[0x29];
  Load.Psw = h[0x2A];
  Load.Sp = h[0x2B];
  take(Load.Ram, 0x100, sizeof Load.Ram);
  take(Load.Dsp, 0x10100, sizeof Load.Dsp);
  take(Load.Extra, 0x101C0, sizeof Load.Extra);
  Spc.Head.EndFlag = 1;  // nothing ticks while loading
  SpcSoundReset(0);
  SpcReset();
  // A set bit is an audible voice: with voices 0 and 3 of eight muted, the mask is 0xF6.
  int32_t mask = 0;
  for (int32_t n = 0; n < kSpcVoices; ++n)
    if (!ChannelMuteFlags[n]) mask |= 1 << n;
  SpcSetChannelMask(mask);
  if (SpcBuffersExist()) SpcClearBuffers();
  // Has to sit between the resets and the restore: the resets would wipe what it sets up, and the
  // restore already keys voices on.
  if (beforeRestore) beforeRestore();
  RestoreState();
  if (!SpcStepCycles[0]) BuildCycleScale();
}

namespace {

// Hands the path to LoadScript, which is called without arguments; it is the caller's string, not
// a copy.
const char* ScriptSongPath;

// The port script of the song being loaded: its configuration fills the source tables that the
// reset has just cleared, before the restore keys on the snapshot's voices.
void LoadScript() {
  char name[kPathTextSize];
  SpcScriptSetBaseDir(ScriptSongPath);
  FILE* s = SpcOpenScript(ScriptSongPath, name, sizeof name);
  if (SpcScriptLoad(&Spc.Script, s, SpcScriptReadPort, SpcScriptWritePort) == 1) Spc.ScriptLoaded = 1;
  if (s) std::fclose(s);
}

}  // namespace

int SpcLoadFile(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  // Static because of its size, so only one load may run at a time.
  static uint8_t image[kSpcFileSize];
  const size_t n = std::fread(image, 1, sizeof image, f);
  std::fclose(f);
  // Cleared before the load, so a song without a script does not go on stepping the previous one.
  Spc.ScriptLoaded = 0;
  ScriptSongPath = path;
  SpcLoadImage(image, n, LoadScript);
  SpcReady = 1;
  std::snprintf(PathCopy, sizeof PathCopy, "%s", path);
  // The title points into static buffers that the next load overwrites.
  SpcTitle = SpcBuildTitle(Load.Header, TitleBuf) ? TitleBuf : PathCopy;
  return 1;
}

const uint8_t* SpcLoadedHeader() { return Load.Header; }
const char* SpcSongPath() { return PathCopy; }

// Reads what the processor last put out, whereas SpcScriptWritePort stores what it will read in;
// the two directions are kept apart. A port outside 0 to 3 leaves the result untouched.
void SpcScriptReadPort(int32_t port, int32_t* out) {
  if (port >= 0 && port < 4) *out = Spc.OutPorts[port];
}
void SpcScriptWritePort(int32_t port, int32_t value) {
  if (port >= 0 && port < 4) Spc.Ram[0xF4 + port] = static_cast<uint8_t>(value);
}

void SpcResetCounters() {
  SongWorkHead& h = Spc.Head;
  h.SongTime = 0;
  h.TickCount = 0;
  h.FadeRate = h.FadeAcc = h.FadeLevel = 0;
  SeekRingClear();
  // Lifts the block that SpcLoadImage raised, so SpcRunTick starts working from here.
  h.EndFlag = 0;
  SpcCycleTotal = 0;
  SpcTraceResetPause();
  Spc.Dsp.Debt = 0;
  StepsOwed = 0;
  // Taken last, so the first seek entry holds the zeroed counters.
  SeekTakeSnapshot();
}

void SpcRunStepCallback() {
  if (PauseWord.load()) return;
  // When a hold is pending, the first callback in acknowledges it and runs nothing; from then on
  // SpcRunTick makes the steps.
  if (SpcHoldWord.fetch_add(1) + 1 == 1 && SpcHoldByte.load()) {
    SpcHoldByte.fetch_or(kHoldAck);
    SpcHoldWord.fetch_sub(1);
    return;
  }
  CpuStep();
  if (SpcTraceMode) SpcTracePauseCheck();
  SpcPackPsw();
  // Counts steps in this mode, while SpcRunTick counts whole ticks when it drives the processor
  // itself.
  ++Spc.Head.TickCount;
  SpcHoldWord.fetch_sub(1);
}

// Returns 0 once the song has ended or the player is not ready, 2 when the trace asked for a
// pause, and otherwise 1.
int SpcRunTick() {
  SongWorkHead& h = Spc.Head;
  if (h.EndFlag || !SpcReady) return 0;
  SpcApplyOptionQueue();
  const int32_t hold = SpcHoldByte.load();
  bool paused = false;
  if (!SpcGetStepCallback() || (hold & kHoldAck)) {
    // The period is in 100 ns units. At 64 steps per millisecond, a period of 166,393 owes 1,064.9
    // steps: 1,064 run now and 0.9 waits.
    StepsOwed += h.TickPeriod * 0.0001 * SpcStepsPerMs;
    const int32_t n = static_cast<int32_t>(static_cast<float>(StepsOwed));
    for (int32_t i = 0; i < n; ++i) {
      CpuStep();
      Spc.Dsp.Debt += SpcRates.DebtInc;
      if (SpcTraceMode && SpcTracePauseCheck()) paused = true;
    }
    SpcPackPsw();
    StepsOwed -= n;
    ++h.TickCount;
  }
  // A hold asked for but not yet acknowledged keeps the time standing.
  if (!(hold > 0 && !(hold & kHoldAck))) {
    h.SongTime += h.TickPeriod;
    SeekTakeSnapshot();
  }
  h.FadeLevel = h.FadeAcc >> 11;
  h.FadeAcc += h.FadeRate * 4;
  // The song ends four levels after the accumulator reaches FadeEndLevel, which leaves the already
  // faded output time to play out.
  int64_t level = (h.FadeAcc >> 11) - 4;
  if (level < 0) level = 0;
  if (level >= FadeEndLevel) {
    h.SongTime -= h.TickPeriod;
    h.EndFlag = 1;
    return 0;
  }
  return paused ? 2 : 1;
}

void SpcRender(int16_t* buffer, int32_t frames) {
  if (frames <= 0) return;
  SongWorkHead& h = Spc.Head;
  // The end flag is tested first, so an ended song never claims RenderBusy and cannot leave it
  // set.
  if (h.EndFlag || RenderBusy.exchange(1)) {  // a second caller gets silence
    std::memset(buffer, 0, sizeof(int16_t) * 2 * static_cast<size_t>(frames));
    SpcCaptureVoiceDisplay();
    return;
  }
  SpcPullSamples(buffer, 2 * frames, 0);
  RenderBusy = 0;
  // A hard stop asked for during the pull takes effect here and silences the renders that follow.
  if (!h.EndFlag) h.EndFlag = static_cast<uint8_t>(StopRequest.load());
  const int64_t level = h.FadeAcc >> 11;
  if (level != 0) {
    float gain = static_cast<float>(127 - level) * 0.007874016f;
    gain = gain < 0 ? 0 : (gain > 1 ? 1 : gain);
    for (int32_t i = 0; i < 2 * frames; ++i) buffer[i] = static_cast<int16_t>(gain * buffer[i]);
  }
  SpcCaptureVoiceDisplay();
}

void SpcStop(int soft) {
  SpcTitle = nullptr;
  if (!SpcReady) return;
  // A soft stop releases the voices and empties the buffers but keeps them allocated, so the
  // player remains usable.
  if (soft) {
    for (int32_t v = 0; v < kSpcVoices; ++v) SpcKeyOff(v);
    SpcClearBuffers();
    return;
  }
  // Set before waiting, so the render in progress marks the song ended; only when it has left the
  // mixer are the lock and buffers released.
  StopRequest = 1;
  while (RenderBusy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(4));
  SpcDeleteSoundLock();
  SpcFreeBuffers();
  SpcScriptFree(&Spc.Script);
  Spc.ScriptLoaded = 0;
}

// Before SpcInit has finished, the mask is not applied, and the returned 0 tells the caller so.
int SpcSetChannelMask(int32_t mask) {
  if (SpcReady) SpcSetVoiceMask(mask);
  return SpcReady;
}

void SpcCopyState(void* dst, const void* src) { std::memcpy(dst, src, sizeof(SpcState)); }

// Stops only the steps made by the mixer's callback; SpcRunTick does not look at this word.
void SpcSetCpuHold(int32_t paused) { PauseWord = paused ? 1 : 0; }
int32_t SpcGetCpuHold() { return PauseWord.load(); }

// Chooses the drive mode: with the callback removed, SpcRunTick runs the processor itself.
void SpcInstallStepCallback(bool on) { SpcSetStepCallback(on ? SpcRunStepCallback : nullptr); }
