// The S-DSP voices: BRR decoding and the block walk, the register setters and envelopes, the
// noise generator, the Gaussian table and a played square wave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/spc.h"

namespace {

constexpr uint16_t kDir = 0x0200;     // directory page 2
constexpr uint16_t kSample = 0x1000;  // first BRR block

// Each test drives the emulator's one global state, Spc: it lays blocks and directory entries
// straight into the RAM, writes the DSP registers through the port, renders a few samples and then
// looks at the voice's own fields. Init is run again inside a test wherever a sub-case must not
// inherit the voice left by the one before.
struct SpcVoices : ::testing::Test {
  void SetUp() override { Init(32000); }
  static void Init(int32_t mixRate) {
    SpcInit(1, kSpcDspClock, nullptr, 0, mixRate);
    SpcReset();
    // Cleared after the reset, so that a test sees just the blocks and entries it writes. The
    // zeros matter too: a block not written here has header 0, neither end nor loop, and the walk
    // simply passes through it.
    std::memset(Spc.Ram, 0, sizeof Spc.Ram);
    Spc.Ram[0xF1] = 0;
    Dsp(0x6C, 0x20);  // FLG: unmuted, echo write off
    Dsp(0x5D, kDir >> 8);
  }
  static void Dsp(uint8_t reg, uint8_t v) {
    // The register number goes into the address port 0xF2 and SpcDspWrite takes the data byte, as
    // an SPC700 program would do it. Writing Spc.DspRegs directly would store the value without
    // running the register's setter.
    Spc.Ram[0xF2] = reg;
    SpcDspWrite(v);
  }
  // Directory entry n: start and loop address.
  static void Entry(int32_t n, uint16_t start, uint16_t loop) {
    // Four bytes an entry, both words low byte first: entry 1 lies at 0x0204.
    uint8_t* e = Spc.Ram + kDir + 4 * n;
    e[0] = start & 0xFF, e[1] = start >> 8, e[2] = loop & 0xFF, e[3] = loop >> 8;
  }
  static void Block(uint16_t at, uint8_t header, std::initializer_list<uint8_t> data) {
    Spc.Ram[at] = header;
    // Data bytes not given become 0, whatever an earlier block left there. Each byte holds two
    // samples, high nibble first, so {0x11} is two samples of 1 and fourteen of 0. The list must
    // not exceed 8 bytes, or it runs into the next block.
    std::memset(Spc.Ram + at + 1, 0, 8);
    int i = 1;
    for (uint8_t b : data) Spc.Ram[at + i++] = b;
  }
  // Voice v plays source 0 at pitch 0x1000 with the envelope registers given.
  static void Play(int32_t v, uint8_t adsr1, uint8_t adsr2, uint8_t gain, uint16_t pitch = 0x1000) {
    // A voice's registers start at its number times 16: voice 1 has 0x10 to 0x17.
    const uint8_t b = static_cast<uint8_t>(v << 4);
    Dsp(b | 0, 127), Dsp(b | 1, 127);
    Dsp(b | 2, pitch & 0xFF), Dsp(b | 3, pitch >> 8);
    Dsp(b | 4, 0);
    Dsp(b | 5, adsr1), Dsp(b | 6, adsr2), Dsp(b | 7, gain);
    // Key-on comes last, because it starts the voice from the source, pitch and envelope registers
    // as they stand at that moment.
    Dsp(0x4C, static_cast<uint8_t>(1 << v));
  }
  static SpcVoice& Voice(int32_t v) { return Spc.Dsp.Voice[v]; }
  // Advances the whole DSP by one sample, not just voice v, so two calls for two voices are two
  // samples apart in time. The result is the envelope level times the current sample, before the
  // voice volumes.
  static int32_t Render1(int32_t v) {
    SpcRenderVoices(1, 0);
    return SpcVoiceOut(v)[0];
  }
  // A looping square wave: +7 for 8 samples, -8 for 8, range 12.
  static void Square() {
    // Header 0xC3 is range 12, filter 0, with the loop and end bits set. The block loops to
    // itself, and with filter 0 no sample depends on an earlier one, so each pass is the same: 7
    // becomes 28672 and -8 becomes -32768.
    Block(kSample, 0xC3, {0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88});
    Entry(0, kSample, kSample);
  }
};

// ---- BRR decoding ----

TEST_F(SpcVoices, BrrBlockDecode) {
  // Prev1 is the newest earlier sample and Prev2 the one before it, both in the doubled form in
  // which samples are stored.
  struct Case {
    const char* what;
    uint8_t header, byte0;
    int16_t prev1, prev2;
    int16_t first;           // the first stored sample
    uint8_t keptHeader;      // the kept header byte from 0xA5
  };
  // Worked numbers: in range 15 nibble 7 is 7 << 14 = 114688, which is -16384 in 16 bits. Filter 1
  // takes 15/16 of the undoubled 500, cut to 468, and doubles it to 936. A clamp at 32767 doubles
  // to 65534, which is -2; one at -32768 doubles to -65536, which is 0.
  const Case cases[] = {
      {"range 12 shifts by 12", 0xC0, 0x10, 0, 0, 4096, 0xC0},
      {"range 13 shifts by 10, low nibble only", 0xD0, 0x10, 0, 0, 1024, 0xA0},
      {"range 14 shifts by 12", 0xE1, 0x10, 0, 0, 4096, 0xA1},
      {"range 15 shifts by 14", 0xF2, 0x10, 0, 0, 16384, 0xA2},
      {"filter 0 does not clamp: the doubled value wraps", 0xF0, 0x70, 0, 0, -16384, 0xA0},
      {"filter 1 clamps, then doubles", 0xF4, 0x70, 32767, 0, -2, 0xA4},
      {"filter 1", 0x04, 0x00, 1000, 500, 936, 0x04},
      {"filter 2", 0x08, 0x00, 1000, 500, 1436, 0x08},
      {"filter 3", 0x0C, 0x00, 1000, 500, 1388, 0x0C},
      {"filter 3 clamps low, then wraps to 0", 0xCC, 0x80, -32768, 0, 0, 0xCC},
  };
  for (const Case& c : cases) {
    SpcVoice& s = Voice(0);
    Block(kSample, c.header, {c.byte0});
    s.BlockAddr = kSample;
    // The old header 0xA5 shows what survives: with ranges up to 12 the new byte replaces it,
    // while ranges 13 to 15 keep the old high nibble A and take just the new low nibble, so 0xE1
    // leaves 0xA1.
    s.Header = 0xA5;
    s.Prev1 = c.prev1, s.Prev2 = c.prev2;
    SpcDecodeBrrBlock(0);
    // The block's samples start at kSpcHistory; the places before it hold the end of the previous
    // block for the interpolation.
    EXPECT_EQ(s.Block[kSpcHistory], c.first) << c.what;
    EXPECT_EQ(s.Header, c.keptHeader) << c.what;
    // A block is 9 bytes, the header and 8 of data, and the address already points to the next
    // one.
    EXPECT_EQ(s.BlockAddr, kSample + 9) << c.what;
  }
}

// Muting a source silences the stored samples but not the decoder. The filters of the next block
// need the true last two samples, so an unmuted source would otherwise go on from wrong values.
TEST_F(SpcVoices, MutedSourceKeepsItsHistory) {
  SpcVoice& s = Voice(0);
  Block(kSample, 0xC0, {0x12, 0x34, 0x56, 0x77, 0x77, 0x77, 0x77, 0x71});
  s.BlockAddr = kSample;
  s.Source = 5;
  Spc.Dsp.SourceMute[5] = 1;
  SpcDecodeBrrBlock(0);
  for (int n = 0; n < kSpcBlockSamples; ++n) EXPECT_EQ(s.Block[kSpcHistory + n], 0) << n;
  EXPECT_EQ(s.Prev1, 4096);  // the last nibbles, 1 and 7, as decoded and doubled
  EXPECT_EQ(s.Prev2, 28672);
}

TEST_F(SpcVoices, BlockWalkEndsLoopsAndStaysInTheRam) {
  // End with loop: ENDX and flag 0x80, and the walk goes on at the loop address.
  Block(kSample, 0xC3, {0x11});
  Block(0x2000, 0xC0, {0x22});
  Entry(0, kSample, 0x2000);
  Play(0, 0, 0, 0x7F);
  // Twenty samples at about one source sample each pass the 16 of the first block and stop inside
  // the second.
  for (int i = 0; i < 20; ++i) SpcRenderVoices(1, 0);
  EXPECT_TRUE(Spc.DspRegs[0x7C] & 1);
  EXPECT_TRUE(Voice(0).Flags & kVoiceLooped);
  // BlockAddr is the block to be decoded next, hence 9 past the loop block now playing.
  EXPECT_EQ(Voice(0).BlockAddr, 0x2000 + 9);
  EXPECT_NE(Voice(0).State, kEnvSilent);

  // The interpolation walks on at position 14, so that the two samples ahead stay inside the
  // block: the position becomes -2 and reads the history, the old block's last four samples.
  {
    SpcVoice& s = Voice(0);
    int16_t tail[kSpcHistory];
    // Copied before the render, which decodes the next block over these samples.
    std::memcpy(tail, s.Block + kSpcBlockSamples, sizeof tail);
    // One step of 65419 added to the fraction 0xFFFF carries once, which takes the position from
    // 13 to 14; less the 16 samples of the old block that is -2.
    s.Pos = 13;
    s.Frac = 0xFFFF;
    const uint32_t at = s.BlockAddr;
    Render1(0);
    EXPECT_EQ(s.Pos, -2);
    EXPECT_EQ(s.BlockAddr, at + 9);
    EXPECT_EQ(std::memcmp(s.Block, tail, sizeof tail), 0);
  }

  // End without loop: the voice ends.
  SpcReset();
  Init(32000);
  Block(kSample, 0xC1, {0x11});
  Entry(0, kSample, kSample);
  Play(0, 0, 0, 0x7F);
  for (int i = 0; i < 40; ++i) SpcRenderVoices(1, 0);
  EXPECT_TRUE(Spc.DspRegs[0x7C] & 1);
  EXPECT_EQ(Voice(0).State, kEnvSilent);
  EXPECT_EQ(Voice(0).Pos, kSpcPosFinished);

  // A block at 0xFFF7 or above is not read: the voice ends.
  for (uint16_t at : {uint16_t{0xFFF7}, uint16_t{0xFFFF}}) {
    // A block at 0xFFF7 would end exactly on the last byte, 0xFFFF, yet it counts as out of reach.
    // The RAM is zero there, so no end bit is involved: ENDX and the silence come from the address
    // alone.
    Init(32000);
    Entry(0, at, at);
    Play(0, 0, 0, 0x7F);
    for (int i = 0; i < 40; ++i) SpcRenderVoices(1, 0);
    EXPECT_EQ(Voice(0).State, kEnvSilent) << at;
    EXPECT_TRUE(Spc.DspRegs[0x7C] & 1) << at;
  }

  // DIR 0xFF, source 0x7F: the entry wraps to 0x00FC, its loop word to 0x00FE.
  Init(32000);
  // 0xFF00 + 4 * 0x7F = 0x100FC, which is 0x00FC in 16 bits.
  Dsp(0x5D, 0xFF);
  Spc.Ram[0xFC] = 0x00, Spc.Ram[0xFD] = 0x10;  // start 0x1000
  Spc.Ram[0xFE] = 0x00, Spc.Ram[0xFF] = 0x30;  // loop 0x3000
  Block(kSample, 0xC3, {0x11});
  // Set by hand, since Play selects source 0. The order is the same: source, GAIN, pitch, then
  // key-on.
  Dsp(0x04, 0x7F);
  Dsp(0x07, 0x7F);
  Dsp(0x03, 0x10);
  Dsp(0x4C, 0x01);
  // Key-on has read the start address but decoded nothing yet, so the address is still that of the
  // first block.
  EXPECT_EQ(Voice(0).BlockAddr, 0x1000);
  for (int i = 0; i < 20; ++i) SpcRenderVoices(1, 0);
  EXPECT_EQ(Voice(0).BlockAddr, 0x3000 + 9);
}

// ---- setters and envelopes ----

TEST_F(SpcVoices, SettersAndEnvelopes) {
  // The run function brings the voice into the state, and the holds function checks it, often
  // after more writes and renders. Neither captures anything, as they are plain function pointers,
  // so whatever passes between them lives in Spc.
  struct Case {
    const char* what;
    void (*run)();
    bool (*holds)();
  };
  const Case cases[] = {
      {"SRCN during release waits for the next key-on",
       [] {
         Square();
         Entry(1, 0x3000, 0x3000);
         Play(0, 0x8F, 0xE0, 0);
         Dsp(0x5C, 0x01);
         Dsp(0x04, 1);
       },
       [] {
         // Taken before the second key-on, which is what loads the new source.
         const bool waited = Voice(0).Source == 0 && Voice(0).State == kEnvRelease;
         Dsp(0x4C, 0x01);
         return waited && Voice(0).Source == 1 && Voice(0).BlockAddr == 0x3000;
       }},
      {"FLG bit 7 resets softly, clears KON, KOF and ENDX, keeps the voice mask",
       [] {
         Square();
         SpcSetVoiceMask(0x7F);
         Play(0, 0x8F, 0xE0, 0);
         // Put in directly, so that there is something for the reset to clear. The FLG value
         // written next has the mute bit 6 clear, yet the output must end up muted.
         Spc.DspRegs[0x7C] = 0x81;
         Dsp(0x6C, 0x80);
       },
       [] {
         return Voice(0).State == kEnvRelease && !Spc.DspRegs[0x4C] && !Spc.DspRegs[0x5C] && !Spc.DspRegs[0x7C] &&
                Spc.Dsp.VoiceMask == 0x7F && Spc.Dsp.OutputMute == 1;
       }},
      {"EON takes effect after one render call",
       [] { Spc.Dsp.EchoWrite = 1; Dsp(0x4D, 0x05); },
       [] {
         // The register write alone must leave the mask and the voices' echo steps as they were;
         // the render call then takes both over. Mask 0x05 is voices 0 and 2, so voice 1 stays at
         // 0.
         const bool before = Spc.Dsp.EchoMask == 0 && Voice(0).EchoStep == 0;
         SpcRenderVoices(4, 0);
         return before && Spc.Dsp.EchoMask == 0x05 && Voice(0).EchoStep == 128 && Voice(1).EchoStep == 0;
       }},
      {"attack to 127 with sustain level 7 goes straight to sustain",
       [] { Square(); Play(0, 0x8F, 0xE0, 0); for (int i = 0; i < 8; ++i) Render1(0); },
       [] { return Voice(0).State == kEnvSustain && Voice(0).Envx == 127; }},
      {"attack to 127 with sustain level 6 decays",
       [] { Square(); Play(0, 0x8F, 0xC0, 0); for (int i = 0; i < 8; ++i) Render1(0); },
       [] { return Voice(0).State == kEnvDecay && Voice(0).EnvTarget == 7 * 127 >> 3; }},
      {"decay at ENVX 7 takes the fading tail",
       [] {
         Square();
         Play(0, 0x80, 0x00, 0);
         for (int i = 0; i < 64; ++i) Render1(0);
         SpcVoice& s = Voice(0);
         // The state is forced rather than reached by playing. Level carries ENVX in its top byte,
         // so 7 << 24 agrees with Envx 7, and ReleaseLevel gets a different value, 40, to show
         // which of the two the output uses.
         s.State = kEnvDecay, s.Level = 7 << 24, s.Envx = 7, s.EnvCounter = 0x10000, s.ReleaseLevel = 40 << 24;
       },
       [] {
         SpcVoice& s = Voice(0);
         const int32_t pos = s.Pos, cur = s.Cur;
         const int32_t out = Render1(0);
         // In the tail the voice stays on one sample and fades it: the position stands and the
         // output is 40 times that sample, not 7 times. A sample of 0 would satisfy the product by
         // itself, hence the last condition.
         return s.State == kEnvDecay && s.Pos == pos && out == 40 * cur && cur != 0;
       }},
      {"short sustain at ENVX 7 takes the fading tail",
       [] {
         // ADSR2 0xFF is sustain level 7 with the fastest sustain rate, 31.
         Square();
         Play(0, 0x8F, 0xFF, 0);
         for (int i = 0; i < 64; ++i) Render1(0);
         SpcVoice& s = Voice(0);
         s.Level = 7 << 24, s.Envx = 7, s.EnvCounter = 0x10000;
       },
       [] {
         SpcVoice& s = Voice(0);
         const int32_t pos = s.Pos;
         Render1(0);
         return s.State == kEnvSustain && (s.Flags & kVoiceShortSustain) && s.Pos == pos;
       }},
      {"release steps on every second sample",
       [] { Square(); Play(0, 0x8F, 0xE0, 0); for (int i = 0; i < 8; ++i) Render1(0); Dsp(0x5C, 0x01); },
       [] {
         int32_t last = Voice(0).ReleaseCount;
         int steps = 0, pattern = 0;
         for (int i = 0; i < 20; ++i) {
           Render1(0);
           const bool stepped = Voice(0).ReleaseCount != last;
           last = Voice(0).ReleaseCount;
           steps += stepped;
           pattern |= (stepped ? 1 : 0) << i;
         }
         // Bit i of the pattern is set when render i stepped. 0x55555 is the even renders and
         // 0xAAAAA the odd ones; either phase will do, but ten steps in any other spacing fail.
         return steps == 10 && (pattern == 0x55555 || pattern == 0xAAAAA) && SpcRates.ReleaseDec == 502;
       }},
      {"a masked voice outputs 0 and its envelope stands",
       [] { Square(); SpcSetVoiceMask(0xFE); Play(0, 0x80, 0xE0, 0); Render1(0); },
       [] {
         // A copy, not a reference, so that it keeps the values from before the renders.
         const SpcVoice s = Voice(0);
         int32_t out = 0;
         for (int i = 0; i < 100; ++i) out |= Render1(0);
         return out == 0 && Voice(0).EnvCounter == s.EnvCounter && Voice(0).Pos == s.Pos && Voice(0).Envx == s.Envx;
       }},
      {"PMON bit 0 does nothing",
       [] { Square(); Play(0, 0x8F, 0xE0, 0, 0x0800); Play(1, 0x8F, 0xE0, 0); Dsp(0x2D, 0x01); },
       [] {
         // Voice 0 has no voice before it to modulate its pitch. It is recorded with the bit set,
         // keyed on again with the bit clear, and must give the same 300 samples.
         std::vector<int32_t> with;
         for (int i = 0; i < 300; ++i) with.push_back(Render1(0));
         Dsp(0x2D, 0x00);
         Dsp(0x4C, 0x03);
         for (int i = 0; i < 300; ++i)
           if (Render1(0) != with[i]) return false;
         return Spc.Dsp.PitchMod == 0;
       }},
      {"a bent-line increase from 127 stays at 127",
       [] {
         Square();
         Play(0, 0, 0, 0x7F);
         SpcVoice& s = Voice(0);
         // Ends the ramp of the direct GAIN at once, so that the increase starts from a full
         // level. GAIN 0xFF is the bent increase at rate 31.
         s.GainCount = 0, s.Level = 0x7F000000, s.Envx = 127;
         Dsp(0x07, 0xFF);
       },
       [] {
         bool held = Voice(0).State == kEnvBentUp;
         for (int i = 0; i < 64; ++i) Render1(0), held = held && Voice(0).Envx == 127;
         return held && Voice(0).Level == 0x7F000000 && Voice(0).State == kEnvDirect;
       }},
      {"the direct-GAIN ramp reaches its level after 128 samples",
       [] { Square(); Play(0, 0, 0, 0x40); for (int i = 0; i < 127; ++i) Render1(0); },
       [] {
         // The ramp counts down from 128, and ENVX keeps its old value until the count is 0. After
         // 127 samples one is left.
         const bool before = Voice(0).GainCount == 1 && Voice(0).Envx == 0 && Voice(0).Level < 64 << 24;
         Render1(0);
         return before && Voice(0).GainCount == 0 && Voice(0).Envx == 64 && Voice(0).Level == 64 << 24;
       }},
      {"GAIN exponential decrease uses the halved sustain rate",
       [] { Square(); Play(0, 0, 0, 0x7F); Dsp(0x07, 0xA0); },
       [] {
         // Rate 0 never steps, so the envelope rate is 0 as well, though state and direction are
         // already set. Rate 1 works out at 32.3, cut to 32.
         const bool none = Voice(0).State == kEnvExpDown && Voice(0).EnvRate == 0 && Voice(0).EnvDir == -1;
         Dsp(0x07, 0xA1);  // 608000 / 2: 300 * 65536000 / (304000 * 2000)
         return none && Voice(0).EnvRate == 32;
       }},
  };
  for (const Case& c : cases) {
    Init(32000);
    c.run();
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

TEST_F(SpcVoices, NoiseGeneratorSequence) {
  Square();
  Dsp(0x3D, 0x01);  // NON: voice 0
  Dsp(0x6C, 0x3F);  // noise at 32,000 Hz
  Play(0, 0, 0, 0x7F, 0);
  // At a noise rate equal to the mix rate the generator steps once a sample, 1.0 in 16.16,
  // although the pitch is 0. The values below count on one step per render.
  ASSERT_EQ(Voice(0).Step, 65536);
  // From seed 1 the generator doubles until bit 31 is set, then takes the feedback; the sample is
  // 3/8 of its low 16 bits.
  const struct {
    // The sample is low / 2 - low / 8 with the low half taken as signed: 0x8000 gives -16384 +
    // 4096 = -12288, and 0x6501, 25857, gives 12928 - 3232 = 9696.
    uint32_t x;
    int32_t sample;
  } expect[] = {{0x2, 1}, {0x8000, -12288}, {0x10000, 0}, {0x80146501u, 9696}, {0x0028CA02u, -5183}};
  bool powers = true;
  int seen = 0;
  for (int i = 0; i < 40; ++i) {
    Render1(0);
    const uint32_t x = Spc.Dsp.Lfsr;
    for (const auto& e : expect) {
      if (x != e.x) continue;
      EXPECT_EQ(Voice(0).Cur, e.sample) << std::hex << x;
      seen |= 1 << (&e - expect);
    }
    // Until the fourth value has been seen the generator must hold a single set bit. The loop
    // above marks that value first, so it is itself exempt.
    if (!(seen & 0x08)) powers = powers && (x & (x - 1)) == 0;
  }
  EXPECT_EQ(seen, 0x1F);
  EXPECT_TRUE(powers);
  // Past the GAIN ramp (the renderer's tight loop): the sample still follows the generator.
  for (int i = 0; i < 200; ++i) Render1(0);
  SpcRenderVoices(64, 0);
  const int16_t low = static_cast<int16_t>(Spc.Dsp.Lfsr & 0xFFFF);
  EXPECT_EQ(Voice(0).Cur, (low >> 1) - (low >> 3));
  // The last of the 64 samples of the batch, the one that Cur still belongs to.
  EXPECT_EQ(SpcVoiceOut(0)[63], 127 * Voice(0).Cur);
  Spc.Dsp.SourceMute[0] = 1;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Render1(0), 0);
}

// ---- the Gaussian table ----

TEST(SpcGaussTable, MatchesTheChipAndInterleaves) {
  FILE* f = std::fopen(KORVEL_TESTDATA "/snes/gauss_table.txt", "r");
  ASSERT_NE(f, nullptr);
  std::vector<int> rom;
  int v;
  while (std::fscanf(f, "%d", &v) == 1) rom.push_back(v);
  std::fclose(f);
  ASSERT_EQ(rom.size(), 512u);
  const int16_t* g = SpcGaussRom;
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[511], 1305);
  for (int i = 0; i < 512; ++i) {
    EXPECT_EQ(g[i], rom[i]) << i;
    if (i) {
      EXPECT_GE(g[i], g[i - 1]) << i;
    }
  }
  // The documented sums: 0x800, in practice 0x7FF to 0x801.
  for (int n = 0; n < 256; ++n) {
    // The weights of the four samples interpolated at fraction n, which should add up to 1.0, here
    // 2048.
    const int sum = g[n] + g[255 - n] + g[256 + n] + g[511 - n];
    EXPECT_LE(std::abs(sum - 2048), 1) << n;
  }
  SpcBuildGaussTable();
  // The built table puts the four weights of one fraction side by side, scaled by 16, so that
  // fraction n is read from 4 * n on.
  for (int n : {0, 1, 128, 255}) {
    EXPECT_EQ(SpcGauss[4 * n + 0], 16 * g[n]) << n;
    EXPECT_EQ(SpcGauss[4 * n + 1], 16 * g[256 + n]) << n;
    EXPECT_EQ(SpcGauss[4 * n + 2], 16 * g[511 - n]) << n;
    EXPECT_EQ(SpcGauss[4 * n + 3], 16 * g[255 - n]) << n;
  }
  // For fraction 0 the weights add up to 2049, one over the nominal sum.
  EXPECT_EQ(SpcGauss[0] + SpcGauss[1] + SpcGauss[2] + SpcGauss[3], 16 * (370 + 1305 + 374 + 0));
}

// ---- a played tone ----

TEST_F(SpcVoices, SquareWaveKeepsItsPeriod) {
  Square();
  Play(0, 0, 0, 0x7F);
  constexpr int kSamples = 32000;
  int crossings = 0, first = 0, lastCrossing = 0;
  int32_t last = 0, peak = 0;
  for (int done = 0; done < kSamples; done += 1000) {
    SpcRenderVoices(1000, 0);
    const int32_t* out = SpcVoiceOut(0);
    for (int i = 0; i < 1000; ++i) {
      // The first 256 samples are left out, as the GAIN ramp takes 128 of them. Counting just the
      // upward crossings gives one a period, and last is carried over from one batch to the next.
      if (done + i > 256 && last < 0 && out[i] >= 0) {
        if (!crossings++) first = done + i;
        lastCrossing = done + i;
      }
      last = out[i];
      peak = std::max(peak, out[i]);
    }
  }
  // 16 source samples a period; pitch 0x1000 at 32,000 Hz steps 67108 * 0.974836 = 65419 per
  // sample: a period of 16.0286 samples (16 without the factor).
  EXPECT_EQ(Voice(0).EffStep, 65419);
  // The span of n crossings is n - 1 periods. With nearly 2000 of them, an error of a sample at
  // either end shifts the mean by about 0.0005, well inside the tolerance, while a period of 16
  // would miss by 0.0286.
  const double period = static_cast<double>(lastCrossing - first) / (crossings - 1);
  EXPECT_NEAR(period, 16 * 65536.0 / 65419, 0.002);
  // The peak should come near the full product of envelope 127 and sample 28672; a tenth is left
  // for the interpolation.
  EXPECT_GT(peak, 127 * 28672 * 9 / 10);
  EXPECT_EQ(Voice(0).State, kEnvDirect);
}

}  // namespace
