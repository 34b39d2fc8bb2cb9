// NSF player and NES machine on small files built in place: the load's image and bank rules, the
// tick period and song choice, the fade end, the routine-return rule, the PPU subset, OAM DMA and
// pads, song changes and a seek against straight play.
#include <cstring>
#include <string>

#include "engine/seek.h"
#include "tests/native/nsf_fixture.h"

namespace nsft {
namespace {

constexpr uint8_t kRts = 0x60;

// Program at $8000: init = RTS at $8000, play at $8010 = INC $10; RTS.
Code CounterCode() { return std::move(Code(0x20).At(0x00, {kRts}).At(0x10, {0xE6, 0x10, kRts})); }

TEST_F(NsfPlayer, RefusedFilesLeaveThePlayerStopped) {
  const std::vector<uint8_t> shortFile(kNsfHeaderSize - 1, 0);
  EXPECT_EQ(NsfLoad(shortFile.data(), static_cast<uint32_t>(shortFile.size())), 0);
  EXPECT_EQ(Nsf.Stopped, 1);
  EXPECT_NE(NsfStartSong(1789772, 44100, 1), 0);
  EXPECT_EQ(NsfTick(), 1);
  EXPECT_EQ(NsfLoad(nullptr, 0), 0);
  EXPECT_EQ(Nsf.Stopped, 1);
  // A header without data loads: the image is the fill.
  EXPECT_EQ(NsfLoad(MakeNsf({}, {}).data(), kNsfHeaderSize), 5);
}

struct MapCase {
  const char* name;
  NsfFields fields;
  std::vector<uint8_t> data;  // page n starts with a marker byte
  std::vector<std::pair<uint16_t, uint8_t>> reads;
};

std::vector<uint8_t> Pages(std::initializer_list<uint8_t> markers, uint8_t first = kRts) {
  std::vector<uint8_t> d;
  for (uint8_t m : markers) {
    std::vector<uint8_t> page(kNsfPageSize, 0);
    page[0] = m;
    page[1] = first;
    d.insert(d.end(), page.begin(), page.end());
  }
  return d;
}

TEST_F(NsfPlayer, ImageAndBankMapping) {
  NsfFields unbanked6000;
  unbanked6000.load = 0x6000, unbanked6000.init = 0x6001;
  NsfFields unbankedA000;
  unbankedA000.load = 0xA000, unbankedA000.init = 0xA001;
  NsfFields banked;
  banked.init = 0x8001;
  const uint8_t banks[8] = {0, 2, 1, 0xF7, 16, 0xFF, 0, 0};
  std::memcpy(banked.banks, banks, 8);
  NsfFields fds = banked;
  fds.chips = kNsfChipFds;
  fds.banks[6] = 2, fds.banks[7] = 1;
  const MapCase cases[] = {
      {"unbanked at $6000 copies the covered pages into WRAM", unbanked6000, Pages({0x11, 0x22, 0x33}),
       {{0x6000, 0x11}, {0x7000, 0x22}, {0x8000, 0x33}, {0x9000, 0xEA}, {0xFFFF, 0xEA}}},
      {"unbanked: below the load address reads the fill", unbankedA000, Pages({0x11}),
       {{0x8000, 0xEA}, {0x9FFF, 0xEA}, {0xA000, 0x11}, {0xB000, 0xEA}, {0x6000, 0x00}}},
      {"banks outside the image keep the page", banked, Pages({0x11, 0x22, 0x33}),
       {{0x8000, 0x11}, {0x9000, 0x33}, {0xA000, 0x22}, {0xB000, 0xEA}, {0xC000, 0xEA},
        {0xD000, 0x00}, {0xE000, 0x11}}},
      {"FDS bit: WRAM gets banks 6 and 7", fds, Pages({0x11, 0x22, 0x33}),
       {{0x6000, 0x33}, {0x7000, 0x22}, {0xE000, 0x33}}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start(MakeNsf(c.fields, c.data)));  // init: the RTS at load + 1
    for (auto [a, v] : c.reads) EXPECT_EQ(NesCpuRead(a), v) << std::hex << a;
  }
}

TEST_F(NsfPlayer, BankRegisters) {
  NsfFields s;
  s.init = 0x8001;
  s.banks[0] = 0, s.banks[1] = 1;
  ASSERT_TRUE(Start(MakeNsf(s, Pages({0x11, 0x22, 0x33}))));
  NesCpuWrite(0x5FF8, 2);
  EXPECT_EQ(NesCpuRead(0x8000), 0x33);
  NesCpuWrite(0x5FF8, 0x40);  // past the image: unchanged
  EXPECT_EQ(NesCpuRead(0x8000), 0x33);
  NesCpuWrite(0x5FFF, 1);
  NesCpuWrite(0x5FFF, 0x80);  // negative, before the image: unchanged
  EXPECT_EQ(NesCpuRead(0xF000), 0x22);
  NesCpuWrite(0x5FF6, 1);
  EXPECT_EQ(NesCpuRead(0x6000), 0x22);
  // Without banking the registers do nothing.
  ASSERT_TRUE(Start(MakeNsf({}, CounterCode().bytes)));
  NesCpuWrite(0x5FF8, 0);
  NesCpuWrite(0x5FF6, 0);
  EXPECT_EQ(NesCpuRead(0x8010), 0xE6);
  EXPECT_EQ(NesCpuRead(0x6000), 0x00);
}

struct PeriodCase {
  const char* name;
  uint8_t palNtsc;
  uint16_t ntsc, pal;
  uint32_t preset, period;  // the record's period before the start, and after it
};

TEST_F(NsfPlayer, TickPeriod) {
  const PeriodCase cases[] = {
      {"NTSC", 0, 16639, 19997, 0, 166390},
      {"PAL", 1, 16639, 19997, 0, 199970},
      {"dual, bit 0 clear", 2, 16639, 19997, 0, 166390},
      {"bits 3 keep the preset period", 3, 16639, 19997, 123456, 123456},
      {"a zero play period keeps the preset period", 0, 0, 19997, 123456, 123456},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    NsfFields s;
    s.palNtsc = c.palNtsc, s.ntsc = c.ntsc, s.pal = c.pal;
    file_ = MakeNsf(s, CounterCode().bytes);
    ASSERT_EQ(NsfLoad(file_.data(), static_cast<uint32_t>(file_.size())), 5);
    W()->Head.TickPeriod = c.preset;
    NsfStartSong(1789772, 44100, 1);
    EXPECT_EQ(W()->Head.TickPeriod, c.period);
    EXPECT_EQ(W()->Cpu.X, c.palNtsc & 1);  // init gets the PAL bit in X
    NsfTick();
    EXPECT_EQ(W()->Head.SongTime, static_cast<int64_t>(c.period));
  }
}

struct SongCase {
  int32_t songNumber;
  uint8_t start;
  int32_t index;
};

TEST_F(NsfPlayer, SongChoiceAndInfo) {
  const SongCase cases[] = {{-1, 3, 2}, {0, 3, 0}, {9, 3, 9}, {10, 3, 2}, {-5, 3, 2}};
  for (const SongCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "SongNumber " << c.songNumber);
    SongNumber = c.songNumber;
    NsfFields s;
    s.songs = 10, s.start = c.start;
    // init: STA $10 (the song index it was given)
    ASSERT_TRUE(Start(MakeNsf(s, Code(0x20).At(0, {0x85, 0x10, kRts}).At(0x10, {kRts}).bytes)));
    EXPECT_EQ(W()->Ram[0x10], c.index);
    EXPECT_EQ(NsfSongInfo(), 0x00090000 | c.index);
  }
  EXPECT_EQ(NsfSelectSong(10), 10);  // past the last song: nothing changes
  EXPECT_EQ(NsfSongInfo(), 0x00090002);
}

TEST_F(NsfPlayer, SongChangeInStreamTimingReturnsAtOnce) {
  DLLInttype = 2;
  NsfFields s;
  s.songs = 4;
  ASSERT_TRUE(Start(MakeNsf(s, Code(0x20).At(0, {0x85, 0x10, kRts}).At(0x10, {kRts}).bytes)));
  NsfTick();
  EXPECT_EQ(NsfSelectSong(3), 0);
  EXPECT_EQ(W()->Ram[0x10], 3);
  EXPECT_EQ(NsfSongInfo(), 0x00030003);
  EXPECT_EQ(NsfTick(), 1);
  EXPECT_EQ(W()->Head.TickCount, 1u);
}

TEST_F(NsfPlayer, FadeEndsOnTheSixtyEighthTickAtSpeedOne) {
  ASSERT_TRUE(Start(MakeNsf({}, CounterCode().bytes)));
  W()->Head.FadeRate = 256 - FadeSpeed;
  int ticks = 0;
  while (NsfTick() == 1 && ticks < 1000) ticks++;
  EXPECT_EQ(ticks + 1, 68);
  EXPECT_EQ(W()->Head.EndFlag, 1);
  EXPECT_EQ(W()->Head.SongTime, 67 * static_cast<int64_t>(W()->Head.TickPeriod));
  EXPECT_EQ(NsfTick(), 1);  // an ended song no longer runs
  EXPECT_EQ(W()->Ram[0x10], 68);
}

TEST_F(NsfPlayer, ChannelCountIsLimited) {
  const uint32_t saved = ApuModeFlags;
  ApuModeFlags = 384;
  file_ = MakeNsf({}, CounterCode().bytes);
  EXPECT_EQ(NsfLoad(file_.data(), static_cast<uint32_t>(file_.size())), 32);
  ApuModeFlags = saved;
}

struct RunCase {
  const char* name;
  Code code;
  int ticks;
  uint8_t counter;     // RAM $10 after the ticks
  uint8_t returned;    // the last run's return flag
};

TEST_F(NsfPlayer, RoutineReturnRule) {
  // A loop of about 41,000 cycles: LDY #$20; DEX; BNE -3; DEY; BNE -6.
  const std::initializer_list<uint8_t> longLoop = {0xA0, 0x20, 0xCA, 0xD0, 0xFD, 0x88, 0xD0, 0xFA};
  RunCase cases[] = {
      {"nested JSR returns after the final RTS",
       std::move(Code(0x40).At(0, {kRts}).At(0x10, {0x20, 0x20, 0x80, kRts})
                     .At(0x20, {0x20, 0x30, 0x80, kRts}).At(0x30, {0xE6, 0x10, kRts})),
       3, 3, 1},
      {"a bare RTS finishes at once", std::move(Code(0x20).At(0, {kRts}).At(0x10, {kRts})), 2, 0, 1},
      {"a long play routine is not re-entered",
       std::move(Code(0x40).At(0, {kRts}).At(0x10, {0xE6, 0x10}).At(0x12, longLoop).At(0x1A, {kRts})),
       2, 1, 1},
      {"the long routine runs again after its return",
       std::move(Code(0x40).At(0, {kRts}).At(0x10, {0xE6, 0x10}).At(0x12, longLoop).At(0x1A, {kRts})),
       3, 2, 0},
      {"an init that resets its stack and never returns",
       std::move(Code(0x20).At(0, {0xA2, 0xFF, 0x9A, 0x4C, 0x03, 0x80}).At(0x10, {0xE6, 0x10, kRts})),
       5, 0, 0},
  };
  for (RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start(MakeNsf({}, c.code.bytes)));
    for (int i = 0; i < c.ticks; i++) NsfTick();
    EXPECT_EQ(W()->Ram[0x10], c.counter);
    EXPECT_EQ(W()->Returned, c.returned);
  }
}

TEST_F(NsfPlayer, BareRtsTakesOnlyItsCycles) {
  ASSERT_TRUE(Start(MakeNsf({}, Code(0x20).At(0, {kRts}).At(0x10, {kRts}).bytes)));
  const uint32_t before = W()->Cpu.TotalCycles;
  NsfTick();
  EXPECT_EQ(W()->Cpu.TotalCycles - before, 6u);
  EXPECT_EQ(W()->Cpu.PC, kNsfReturnPc);
}

// ---- the machine's I/O ----

struct BusOp {
  bool write;
  uint16_t address;
  uint8_t value;  // written, or expected from the read
};
struct BusCase {
  const char* name;
  std::vector<BusOp> ops;
};

TEST_F(NsfPlayer, PpuAndPads) {
  const BusCase cases[] = {
      {"$2007 read after an address write is a dummy, then direct",
       {{true, 0x2006, 0x00}, {true, 0x2006, 0x10}, {false, 0x2007, 0xFF}, {false, 0x2007, 0x5A},
        {false, 0x2007, 0x5B}}},
      {"control bit 2 steps the VRAM address by 32",
       {{true, 0x2000, 0x04}, {true, 0x2006, 0x00}, {true, 0x2006, 0x10}, {false, 0x2007, 0xFF},
        {false, 0x2007, 0x5A}, {false, 0x2007, 0x77}}},
      {"unmapped I/O reads open bus", {{false, 0x5000, 0xFF}, {false, 0x2004, 0xFF}}},
  };
  for (const BusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start(MakeNsf({}, CounterCode().bytes)));
    Nsf.VideoMemory[0x10] = 0x5A, Nsf.VideoMemory[0x11] = 0x5B, Nsf.VideoMemory[0x30] = 0x77;
    for (const BusOp& op : c.ops) {
      if (op.write) NesCpuWrite(op.address, op.value);
      else EXPECT_EQ(NesCpuRead(op.address), op.value) << std::hex << op.address;
    }
  }
  // Pads read 0 and share one bit index; writing 1 then 0 to $4016 restarts it.
  for (uint16_t a : {0x4016, 0x4017, 0x4016, 0x4016, 0x4017}) EXPECT_EQ(NesCpuRead(a), 0);
  EXPECT_EQ(W()->PadBit, 5);
  NesCpuWrite(0x4016, 0);
  EXPECT_EQ(W()->PadBit, 5);
  NesCpuWrite(0x4016, 1);
  NesCpuWrite(0x4016, 0);
  EXPECT_EQ(W()->PadBit, 0);
}

TEST_F(NsfPlayer, PaletteMirror) {
  ASSERT_TRUE(Start(MakeNsf({}, CounterCode().bytes)));
  for (uint8_t b : {0x3F, 0x00}) NesCpuWrite(0x2006, b);
  NesCpuWrite(0x2007, 0x0F);
  for (uint16_t a : {0x3F00, 0x3F04, 0x3F08, 0x3F0C}) EXPECT_EQ(Nsf.VideoMemory[a], 0x0F) << std::hex << a;
  EXPECT_EQ(W()->VramAddress, 0x3F01);
  EXPECT_EQ(W()->PaletteWritten, 1);
  for (uint8_t b : {0x3F, 0x10}) NesCpuWrite(0x2006, b);
  NesCpuWrite(0x2007, 0x21);
  for (uint16_t a : {0x3F10, 0x3F14, 0x3F18, 0x3F1C}) EXPECT_EQ(Nsf.VideoMemory[a], 0x21) << std::hex << a;
  EXPECT_EQ(Nsf.VideoMemory[0x3F00], 0x0F);
}

TEST_F(NsfPlayer, OamDma) {
  Code code = CounterCode();
  code.At(0x4300, {0xC3});  // $C300; the fill follows
  ASSERT_TRUE(Start(MakeNsf({}, code.bytes)));
  for (int i = 0; i < 256; i++) W()->Ram[0x200 + i] = static_cast<uint8_t>(i ^ 0x55);
  for (uint8_t v : {0x02, 0x0A}) {
    std::memset(W()->Oam, 0, 256);
    NesCpuWrite(0x4014, v);
    EXPECT_EQ(std::memcmp(W()->Oam, W()->Ram + 0x200, 256), 0) << int(v);
  }
  NesCpuWrite(0x4014, 0xC3);
  EXPECT_EQ(W()->Oam[0], 0xC3);
  EXPECT_EQ(W()->Oam[1], 0xEA);
}

TEST_F(NsfPlayer, VerticalBlankStatusReadsOnce) {
  ASSERT_TRUE(Start(MakeNsf({}, CounterCode().bytes)));
  W()->Scanline = 239;
  W()->PpuControl = 0x80;
  EXPECT_EQ(NesScanline(&W()->Cpu), kM6502IntNmi);
  EXPECT_EQ(NesCpuRead(0x2002) & 0x80, 0x80);
  EXPECT_EQ(NesCpuRead(0x2002) & 0x80, 0);
  // Sprite-0 hit on the line OAM[0] + 8 while the mask enables it.
  W()->Scanline = 7;
  W()->Oam[0] = 2;
  W()->PpuMask = 0x10;
  W()->PpuControl = 0x40;
  EXPECT_EQ(NesScanline(&W()->Cpu), kM6502IntNone);  // line 8
  EXPECT_EQ(NesScanline(&W()->Cpu), kM6502IntNone);  // line 9
  EXPECT_EQ(NesScanline(&W()->Cpu), kM6502IntNmi);   // line 10
  EXPECT_EQ(NesCpuRead(0x2002), 0x40);
}

// ---- the engine's generic paths on the NSF row ----

uint32_t ApuModeSeen;  // the APU mode flags at each APU write, ORed
// Records the flags and goes on to the APU, whose writes take the CPU's cycle count.
void RecordApuWrite(uint16_t a, uint8_t v) {
  ApuModeSeen |= ApuModeFlags;
  ApuWrite(a, v);
}

TEST_F(NsfPlayer, SeekMatchesStraightPlay) {
  // play: INC $10; BNE +2; INC $11; write $4000 (the APU route); RTS.
  const std::vector<uint8_t> file = MakeNsf(
      {}, Code(0x20).At(0, {kRts}).At(0x10, {0xE6, 0x10, 0xD0, 0x02, 0xE6, 0x11, 0x8D, 0x00, 0x40, kRts}).bytes);
  ASSERT_TRUE(Start(file));
  const int64_t target = 20000LL * 10000;
  while (W()->Head.SongTime < target) NsfTick();
  std::vector<uint8_t> straight(sizeof(NsfWork));
  std::memcpy(straight.data(), W(), sizeof(NsfWork));

  ASSERT_TRUE(Start(file));
  while (W()->Head.SongTime < 30000LL * 10000) NsfTick();
  ApuModeFlags = 0x01;
  ApuModeSeen = 0;
  void (*route)(uint16_t, uint8_t) = Nsf.ApuWr;
  Nsf.ApuWr = RecordApuWrite;
  SeekToMs(20000);
  Nsf.ApuWr = route;
  EXPECT_EQ(ApuModeSeen, 0x13u);   // the replay ran with the seek and silence flags
  EXPECT_EQ(ApuModeFlags, 0x01u);  // and the flags came back after it
  const NsfWork& s = *reinterpret_cast<const NsfWork*>(straight.data());
  EXPECT_EQ(W()->Head.SongTime, s.Head.SongTime);
  EXPECT_EQ(W()->Head.TickCount, s.Head.TickCount);
  EXPECT_EQ(std::memcmp(W()->Ram, s.Ram, sizeof s.Ram), 0);
  EXPECT_EQ(std::memcmp(&W()->Cpu, &s.Cpu, sizeof s.Cpu), 0);
  EXPECT_EQ(W()->CycleAcc, s.CycleAcc);
  ApuModeFlags = 0;
}

}  // namespace
}  // namespace nsft
