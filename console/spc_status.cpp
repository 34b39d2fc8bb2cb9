// SPC status lines and voice display records. The lines are templates filled in place: a field
// that a call does not write keeps its earlier text. Most fields come from the display snapshot
// the window passes; the script line, the echo and option letters, the cycle total, the input
// ports, the instruction listing and the ring fill come from the live player.
#include "console/spc_status.h"

#include <cstring>

#include "console/spc.h"
#include "console/spc_trace.h"
#include "engine/cfg.h"
#include "engine/player.h"
#include "engine/seq_status.h"

const float* SpcBaseFreqTable;

namespace {

constexpr uint8_t kRegSrcn = 4, kRegAdsr1 = 5, kRegAdsr2 = 6, kRegEnvx = 8;
constexpr uint8_t kEvolL = 0x2C, kEvolR = 0x3C, kEfb = 0x0D, kEdl = 0x7D;
constexpr uint8_t kKon = 0x4C, kPmon = 0x2D, kNon = 0x3D, kEon = 0x4D;
constexpr int32_t kGlobalLines = 8;

char VoiceText[] = "S:- --|-- H:----:-->--:-- **----";
char ScriptText[] = "700:------- E:--|-- F:-- D:- ---";
char TimerText[] = "TE:- TB:- TRG:---- TIM:----     ";
char PortText[] = "CY:-------- PT:-- -- -- -- KY:--";
char CpuText[] = "P:---- F:--:S:--: A:--:X:--:Y:--";
char ListText[kStatusLineChars + 1];
char RingText[] = "                       CS:-.----";
char RegisterText[kStatusRegisterChars + 1];

const char* Blank() { return kStatusBlankLine + 1; }

void Hex(char* t, uint32_t value, int32_t end, int32_t count) { DigitsPutHex(value, end, t, count); }
void Dec(char* t, uint32_t value, int32_t end, int32_t count) { DigitsPutDec(value, end, t, count); }

float BaseFreq(int32_t source) { return SpcBaseFreqTable ? SpcBaseFreqTable[source & 0xFF] : 0.0f; }

const char* VoiceLine(const SpcState& s, int32_t v) {
  const SpcVoice& x = s.Dsp.Voice[v];
  const uint8_t* r = s.DspRegs + 16 * v;
  char* t = VoiceText;
  Hex(t, static_cast<uint32_t>(x.State), 2, 1);
  Hex(t, static_cast<uint32_t>(x.Vol[0] >> 7), 5, 2);
  Hex(t, static_cast<uint32_t>(x.Vol[1] >> 7), 8, 2);
  Hex(t, static_cast<uint32_t>(x.Pitch >> 3), 15, 4);
  Hex(t, static_cast<uint32_t>(x.Envx), 18, 2);
  Hex(t, static_cast<uint32_t>(x.EnvTarget), 21, 2);
  Hex(t, r[kRegSrcn], 24, 2);
  Hex(t, r[kRegAdsr2] & 0x1F, 27, 2);
  t[28] = (r[kRegAdsr1] & 0x80) ? 'A' : 'G';
  const uint8_t bit = static_cast<uint8_t>(1 << v);
  t[29] = (s.DspRegs[kPmon] & bit) ? 'P' : '-';
  t[30] = (s.DspRegs[kEon] & bit) ? 'E' : '-';
  t[31] = (s.DspRegs[kNon] & bit) ? 'N' : '-';
  return t;
}

const char* ScriptLine(const SpcState& s) {
  char* t = ScriptText;
  if (Spc.ScriptLoaded && Spc.Script.W[kScrEnable])
    Dec(t, static_cast<uint32_t>(Spc.Script.W[kScrLine] + 1), 10, 7);
  else
    std::memset(t + 4, '-', 7);
  Hex(t, s.DspRegs[kEvolL], 15, 2);
  Hex(t, s.DspRegs[kEvolR], 18, 2);
  Hex(t, s.DspRegs[kEfb], 23, 2);
  Hex(t, s.DspRegs[kEdl], 27, 1);
  t[30] = SpcGetOption(kSpcOptionEchoOff) ? 'e' : 'E';
  // The option letters are for expert mode only; outside it the template's dashes stand.
  const bool expert = ExpertMode != 0;
  t[29] = expert ? (SpcGetOption(kSpcOptionKeyN) ? 'N' : 'n') : '-';
  t[31] = expert ? (SpcGetOption(kSpcOptionVoiceFilters) ? 'F' : 'f') : '-';
  return t;
}

const char* TimerLine(const SpcState& s, int32_t n) {
  char* t = TimerText;
  Hex(t, s.TimerEnable[n], 3, 1);
  t[8] = '0';
  Hex(t, s.TimerTarget[n], 17, 4);
  Hex(t, s.TimerCounter[n], 26, 4);
  return t;
}

const char* PortLine(const SpcState& s) {
  char* t = PortText;
  Hex(t, static_cast<uint32_t>(SpcCycleTotal), 10, 8);
  if (s.Head.DisplayStamp != 0) {
    for (int32_t p = 0; p < 4; ++p) Hex(t, Spc.Ram[0xF4 + p], 16 + 3 * p, 2);
    Hex(t, s.KeyedOn, 31, 2);
  }
  return t;
}

const char* CpuLine(const SpcState& s) {
  const SpcCpuState& c = s.Cpu;
  char* t = CpuText;
  Hex(t, c.Pc, 5, 4);
  Hex(t, c.Psw, 10, 2);
  Hex(t, c.Sp, 15, 2);
  Hex(t, c.A, 21, 2);
  Hex(t, c.X, 26, 2);
  Hex(t, c.Y, 31, 2);
  return t;
}

// The snapshot's instruction as the live RAM holds it, and the echo-delay counter.
const char* ListLine(const SpcState& s) {
  char listing[kSpcTraceLineMax];
  SpcDisassemble(listing, s.Cpu.Pc);
  char* t = ListText;
  std::memset(t, ' ', kStatusLineChars);
  t[kStatusLineChars] = 0;
  const size_t n = std::strlen(listing);
  for (int32_t k = 0; k < kSpcTraceMnemonicChars; ++k) {
    const size_t at = static_cast<size_t>(kSpcTraceMnemonicAt + k);
    if (at >= n) break;
    t[k] = listing[at];
  }
  const int32_t adjust = SpcEchoDelayAdjust;
  t[29] = adjust >= 0 ? '+' : '-';
  Dec(t, adjust >= 0 ? static_cast<uint32_t>(adjust) : 0u - static_cast<uint32_t>(adjust), 31, 2);
  return t;
}

// The pre-render ring's fill in quarters of its capacity; "*" while the ring-full mark runs.
const char* RingLine() {
  if (SpcGetStepCallback()) return Blank();
  char* t = RingText;
  const int32_t quarter = SpcRingCapacity() / 4;
  const double x = quarter > 0 ? static_cast<double>(SpcRingHeld()) / quarter : 0.0;
  const int32_t whole = static_cast<int32_t>(x);
  Dec(t, static_cast<uint32_t>(whole), 26, 1);
  Dec(t, static_cast<uint32_t>((x - whole) * 10000), 31, 4);
  t[25] = SpcRingTakeFullMark() ? '*' : ':';
  return t;
}

const char* GlobalLine(const SpcState& s, int32_t line) {
  switch (line) {
    case 0: return ScriptLine(s);
    case 1:
    case 2:
    case 3: return TimerLine(s, line - 1);
    case 4: return PortLine(s);
    case 5: return CpuLine(s);
    case 6: return ListLine(s);
    case 7: return RingLine();
    default: return Blank();
  }
}

// Registers 0-9 of voice k as 20 digits, with the voice's own ENVX and OUTX in the places of
// registers 8 and 9; a blank; registers 10-15. 33 characters.
const char* RegisterLine(const SpcState& s, int32_t k) {
  const uint8_t* r = s.DspRegs + 16 * k;
  char* t = RegisterText;
  for (int32_t n = 0; n < 10; ++n) Hex(t, r[n], 2 * n + 1, 2);
  const uint32_t envx = ExpertMode ? SpcReadEnvxRegister(k) : static_cast<uint32_t>(s.Dsp.Voice[k].Envx);
  Hex(t, envx, 2 * kRegEnvx + 1, 2);
  Hex(t, SpcVoiceOutxValue(k), 2 * kRegEnvx + 3, 2);
  t[20] = ' ';
  for (int32_t n = 10; n < 16; ++n) Hex(t, r[n], 21 + 2 * (n - 10) + 1, 2);
  t[kStatusRegisterChars] = 0;
  return t;
}

const SpcState& StateOf(const SongWorkHead* snap) {
  return snap ? *reinterpret_cast<const SpcState*>(snap) : Spc;
}

}  // namespace

const char* SpcStatusLine(int32_t group, int32_t line, const SongWorkHead* snap) {
  if (!SpcReady || line < 0) return Blank();
  const SpcState& s = StateOf(snap);
  switch (group) {
    case kStatusGroupChannel: return line < kSpcVoices ? VoiceLine(s, line) : Blank();
    case kStatusGroupGlobal: return line < kGlobalLines ? GlobalLine(s, line) : Blank();
    case kStatusGroupRegister: return line < kSpcVoices ? RegisterLine(s, line) : Blank();
    default: return Blank();
  }
}

void SpcClearVoiceDisplay() {
  std::memset(Spc.VoiceDisplay, 0, sizeof Spc.VoiceDisplay);
  for (SpcVoiceDisplay& d : Spc.VoiceDisplay) d.W[kVdKeyOns] = -1;
}

void SpcCaptureVoiceDisplay() {
  const uint8_t* regs = Spc.DspRegs;
  for (int32_t v = 0; v < kSpcVoices; ++v) {
    const SpcVoice& x = Spc.Dsp.Voice[v];
    int32_t* w = Spc.VoiceDisplay[v].W;
    const float base = BaseFreq(x.Source);
    // A base frequency that is not a whole number never equals word 3: every capture refreshes.
    if (x.KeyOnCount != w[kVdKeyOns] || base != static_cast<float>(w[kVdBaseFreq])) {
      w[kVdKeyOns] = x.KeyOnCount;
      w[kVdBaseFreq] = static_cast<int32_t>(base);
      w[kVdPitch] = x.Pitch >> 3;
      w[kVdNote] = 0;
    }
    w[kVdPitchMove] = (x.Pitch >> 3) - w[kVdPitch];
    w[kVdVolLeft] = x.Vol[0] >> 7;
    w[kVdVolRight] = x.Vol[1] >> 7;
    w[kVdEnvx] = x.Envx;
    w[kVdEnvTarget] = static_cast<int16_t>(x.EnvTarget);
    w[kVdOutx] = SpcVoiceOutxValue(v) & 0xFF;
    w[kVdSrcn] = regs[16 * v + kRegSrcn];
    w[kVdNoise] = (x.Noise == 1 || x.Noise == 2) ? x.Noise : 0;
    w[kVdKeyBits] = (regs[kKon] >> v & 1) | (regs[kEon] >> v & 1) << 1;
  }
}

// The snapshot is the area's private copy: the note code goes into the record (word 0), and the
// copy's display word 1 is not written back.
void SpcStatusRecord(int32_t* record, const SongWorkHead* snap, int32_t index) {
  if (index < 0 || index >= kSpcVoices) return;
  int32_t display[kSpcVoiceDisplayWords];
  std::memcpy(display, StateOf(snap).VoiceDisplay[index].W, sizeof display);
  SeqStatusVoiceRecord(record, display);
}

namespace {

// The area's register image: the snapshot's 128 DSP registers, then zeros.
const uint8_t* StatusImage(const SongWorkHead* snap) {
  static uint8_t image[256];
  std::memcpy(image, StateOf(snap).DspRegs, kSpcDspRegs);
  return image;
}

}  // namespace

void SpcStatusRegister() {
  PlayerEntry& row = PlayerTable[kSongSpc];
  row.StatusLine = SpcStatusLine;
  row.StatusRegisterLines = kSpcVoices;
  row.StatusRecords = kSpcVoices;
  row.StatusRecord = SpcStatusRecord;
  row.StatusImage = StatusImage;
}
