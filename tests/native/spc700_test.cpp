// SPC700 interpreter: the single-step conformance suite (every case of all 256 opcodes, final
// registers, RAM and cycle count, read in place), then what the flat bus of the suite cannot see:
// the I/O hook routing, the halt, the PSW holder and the multiplier.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/spc700.h"

namespace {

// ---- a small bounded reader for the suite's JSON ----

constexpr int32_t kMaxRamEntries = 32;
constexpr int32_t kMaxDepth = 16;

struct JsonCursor {
  const char* p;
  const char* end;
  bool ok;
};

void JsonWs(JsonCursor* c) {
  while (c->p < c->end && (*c->p == ' ' || *c->p == '\n' || *c->p == '\r' || *c->p == '\t')) ++c->p;
}

bool JsonPeek(JsonCursor* c, char ch) {
  JsonWs(c);
  return c->ok && c->p < c->end && *c->p == ch;
}

void JsonEat(JsonCursor* c, char ch) {
  if (JsonPeek(c, ch)) {
    ++c->p;
    return;
  }
  c->ok = false;
}

// A string without escapes (all the suite uses), truncated to cap - 1 characters.
void JsonStr(JsonCursor* c, char* out, int32_t cap) {
  JsonEat(c, '"');
  int32_t n = 0;
  while (c->ok && c->p < c->end && *c->p != '"') {
    if (*c->p == '\\') c->ok = false;
    if (n < cap - 1) out[n++] = *c->p;
    ++c->p;
  }
  out[n] = 0;
  JsonEat(c, '"');
}

// A non-negative integer or null (-1).
int32_t JsonInt(JsonCursor* c) {
  JsonWs(c);
  if (c->end - c->p >= 4 && std::memcmp(c->p, "null", 4) == 0) {
    c->p += 4;
    return -1;
  }
  int32_t v = 0;
  int32_t digits = 0;
  while (c->p < c->end && *c->p >= '0' && *c->p <= '9' && digits < 9) {
    v = v * 10 + (*c->p++ - '0');
    ++digits;
  }
  if (digits == 0) c->ok = false;
  return v;
}

void JsonSkip(JsonCursor* c, int32_t depth) {
  JsonWs(c);
  if (!c->ok || c->p >= c->end || depth > kMaxDepth) {
    c->ok = false;
    return;
  }
  const char ch = *c->p;
  if (ch == '[' || ch == '{') {
    const char close = ch == '[' ? ']' : '}';
    ++c->p;
    if (JsonPeek(c, close)) {
      ++c->p;
      return;
    }
    while (c->ok) {
      if (ch == '{') {
        char key[32];
        JsonStr(c, key, sizeof key);
        JsonEat(c, ':');
      }
      JsonSkip(c, depth + 1);
      if (JsonPeek(c, ',')) {
        ++c->p;
        continue;
      }
      JsonEat(c, close);
      return;
    }
  } else if (ch == '"') {
    char tmp[64];
    JsonStr(c, tmp, sizeof tmp);
  } else {
    JsonInt(c);
  }
}

struct CpuImage {
  int32_t pc, a, x, y, sp, psw;
  int32_t ramCount;
  uint16_t ramAddr[kMaxRamEntries];
  uint8_t ramValue[kMaxRamEntries];
};

struct SuiteCase {
  char name[32];
  CpuImage initial;
  CpuImage final;
  int32_t cycles;
};

void JsonImage(JsonCursor* c, CpuImage* img) {
  *img = CpuImage{-1, -1, -1, -1, -1, -1, 0, {}, {}};
  JsonEat(c, '{');
  while (c->ok) {
    char key[16];
    JsonStr(c, key, sizeof key);
    JsonEat(c, ':');
    if (std::strcmp(key, "ram") == 0) {
      JsonEat(c, '[');
      while (c->ok && !JsonPeek(c, ']')) {
        JsonEat(c, '[');
        const int32_t addr = JsonInt(c);
        JsonEat(c, ',');
        const int32_t value = JsonInt(c);
        JsonEat(c, ']');
        if (img->ramCount >= kMaxRamEntries || addr < 0 || addr > 0xFFFF || value < 0 || value > 0xFF) {
          c->ok = false;
          break;
        }
        img->ramAddr[img->ramCount] = static_cast<uint16_t>(addr);
        img->ramValue[img->ramCount++] = static_cast<uint8_t>(value);
        if (JsonPeek(c, ',')) ++c->p;
      }
      JsonEat(c, ']');
    } else {
      const int32_t v = JsonInt(c);
      if (std::strcmp(key, "pc") == 0) img->pc = v;
      else if (std::strcmp(key, "a") == 0) img->a = v;
      else if (std::strcmp(key, "x") == 0) img->x = v;
      else if (std::strcmp(key, "y") == 0) img->y = v;
      else if (std::strcmp(key, "sp") == 0) img->sp = v;
      else if (std::strcmp(key, "psw") == 0) img->psw = v;
    }
    if (JsonPeek(c, ',')) {
      ++c->p;
      continue;
    }
    JsonEat(c, '}');
    break;
  }
  if (img->pc < 0 || img->pc > 0xFFFF || img->a < 0 || img->a > 0xFF || img->x < 0 || img->x > 0xFF ||
      img->y < 0 || img->y > 0xFF || img->sp < 0 || img->sp > 0xFF || img->psw < 0 || img->psw > 0xFF)
    c->ok = false;
}

// Returns false on malformed input.
bool JsonCase(JsonCursor* c, SuiteCase* out) {
  out->name[0] = 0;
  out->cycles = -1;
  JsonEat(c, '{');
  while (c->ok) {
    char key[16];
    JsonStr(c, key, sizeof key);
    JsonEat(c, ':');
    if (std::strcmp(key, "name") == 0) {
      JsonStr(c, out->name, sizeof out->name);
    } else if (std::strcmp(key, "initial") == 0) {
      JsonImage(c, &out->initial);
    } else if (std::strcmp(key, "final") == 0) {
      JsonImage(c, &out->final);
    } else if (std::strcmp(key, "cycles") == 0) {
      out->cycles = 0;
      JsonEat(c, '[');
      while (c->ok && !JsonPeek(c, ']')) {
        JsonSkip(c, 1);
        ++out->cycles;
        if (JsonPeek(c, ',')) ++c->p;
      }
      JsonEat(c, ']');
    } else {
      JsonSkip(c, 1);
    }
    if (JsonPeek(c, ',')) {
      ++c->p;
      continue;
    }
    JsonEat(c, '}');
    break;
  }
  return c->ok && out->cycles >= 0;
}

bool ReadFile(const std::string& path, std::vector<char>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

uint8_t gRam[kSpcRamSize];
const uint8_t kZeroRam[kSpcRamSize] = {};
SpcCpuState gCpu;

struct OpResult {
  int32_t run = 0;
  int32_t failed = 0;
  std::string first;
};

// Runs one case on the flat machine until the step counter reaches the case's cycle count (a
// halted processor spends its wait cycles in further executes); RAM outside the listed addresses
// is 0 before and after.
void RunCase(const SuiteCase& t, OpResult* res) {
  ++res->run;
  const CpuImage& in = t.initial;
  for (int32_t n = 0; n < in.ramCount; ++n) gRam[in.ramAddr[n]] = in.ramValue[n];
  gCpu = SpcCpuState{};
  gCpu.Pc = static_cast<uint16_t>(in.pc);
  gCpu.A = static_cast<uint8_t>(in.a);
  gCpu.X = static_cast<uint8_t>(in.x);
  gCpu.Y = static_cast<uint8_t>(in.y);
  gCpu.Sp = static_cast<uint8_t>(in.sp);
  SpcUnpackPsw(static_cast<uint8_t>(in.psw));
  SpcCpuSetMultiplier(1);
  do SpcCpuExecute();
  while (gCpu.StepCounter < t.cycles);
  const uint8_t psw = SpcPackPsw();

  const CpuImage& out = t.final;
  char msg[256];
  msg[0] = 0;
  if (gCpu.A != out.a || gCpu.X != out.x || gCpu.Y != out.y || gCpu.Sp != out.sp ||
      gCpu.Pc != out.pc || psw != out.psw) {
    std::snprintf(msg, sizeof msg, "%s: regs a=%02X x=%02X y=%02X sp=%02X pc=%04X psw=%02X, want %02X %02X %02X %02X %04X %02X",
                  t.name, gCpu.A, gCpu.X, gCpu.Y, gCpu.Sp, gCpu.Pc, psw, out.a, out.x, out.y, out.sp, out.pc, out.psw);
  } else if (gCpu.StepCounter != t.cycles) {
    std::snprintf(msg, sizeof msg, "%s: %d cycles, want %d", t.name, gCpu.StepCounter, t.cycles);
  } else {
    for (int32_t n = 0; n < out.ramCount; ++n) {
      if (gRam[out.ramAddr[n]] != out.ramValue[n]) {
        std::snprintf(msg, sizeof msg, "%s: ram[%04X]=%02X, want %02X", t.name, out.ramAddr[n], gRam[out.ramAddr[n]],
                      out.ramValue[n]);
        break;
      }
    }
  }
  for (int32_t n = 0; n < in.ramCount; ++n) gRam[in.ramAddr[n]] = 0;
  for (int32_t n = 0; n < out.ramCount; ++n) gRam[out.ramAddr[n]] = 0;
  if (std::memcmp(gRam, kZeroRam, sizeof gRam) != 0) {
    for (int32_t a = 0; a < kSpcRamSize; ++a) {
      if (gRam[a] != 0) {
        if (!msg[0]) std::snprintf(msg, sizeof msg, "%s: stray write at %04X", t.name, a);
        gRam[a] = 0;
      }
    }
  }
  if (msg[0]) {
    if (res->failed++ == 0) res->first = msg;
  }
}

TEST(SpcConformance, AllOpcodesAllCases) {
  SpcCpuAttach(&gCpu, gRam, nullptr);
  std::memset(gRam, 0, sizeof gRam);
  std::vector<char> file;

  for (int op = 0; op < kSpcOpcodes; ++op) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/spc700/v1/%02x.json", KORVEL_TESTDATA, op);
    ASSERT_TRUE(ReadFile(path, &file)) << path;
    JsonCursor c{file.data(), file.data() + file.size(), true};
    OpResult res;
    JsonEat(&c, '[');
    SuiteCase t;
    while (c.ok && !JsonPeek(&c, ']')) {
      ASSERT_TRUE(JsonCase(&c, &t)) << path << " malformed after " << res.run << " cases";
      RunCase(t, &res);
      if (JsonPeek(&c, ',')) ++c.p;
    }
    JsonEat(&c, ']');
    ASSERT_TRUE(c.ok) << path;
    EXPECT_EQ(res.failed, 0) << "opcode " << std::hex << op << ": " << res.first;
    EXPECT_EQ(res.run, 1000) << path;
  }
}

}  // namespace

namespace {

// A flat machine with a separate extra RAM and hooks that log the I/O accesses.
struct SpcFixture : ::testing::Test {
  static inline std::vector<uint32_t> log;  // read: address; write: 0x10000 | address, value << 24
  static uint8_t LogRead(uint16_t address) {
    log.push_back(address);
    return 0x5A;
  }
  static void LogWrite(uint16_t address, uint8_t value) { log.push_back(0x10000u | address | uint32_t{value} << 24); }

  uint8_t extra[kSpcExtraRamSize] = {};

  void SetUp() override {
    std::memset(gRam, 0, sizeof gRam);
    SpcCpuAttach(&gCpu, gRam, extra);
    SpcCpuSetMultiplier(1);
    SpcCpuReset();
    gCpu.Pc = 0x0400;
    SpcIoRead = LogRead;
    SpcIoWrite = LogWrite;
    log.clear();
  }
  void TearDown() override { SpcCpuAttach(&gCpu, gRam, nullptr); }
  void Load(std::initializer_list<uint8_t> code, uint16_t at = 0x0400) {
    for (uint8_t b : code) gRam[at++] = b;
  }
  void Run(int n) {
    for (int i = 0; i < n; ++i) SpcCpuExecute();
  }
};

TEST_F(SpcFixture, IoHooksSeeOnlyPageZeroAndAbsoluteIoAndHighWrites) {
  gRam[0xF0] = 0x00;  // (dp+X) pointer bytes in the I/O range come from RAM
  gRam[0xF1] = 0x30;
  gRam[0x3000] = 0x77;
  Load({0xE4, 0xF4,        // MOV A,$F4        -> hook read F4
        0xC4, 0xF3,        // MOV $F3,A        -> hook write F3
        0xE7, 0xF0,        // MOV A,[$F0+X]    -> pointer raw, reads 0x3000
        0xC5, 0xFD, 0x00,  // MOV !$00FD,A     -> hook write FD
        0xC5, 0xD0, 0xFF,  // MOV !$FFD0,A     -> hook write FFD0
        0xE5, 0xD0, 0xFF,  // MOV A,!$FFD0     -> RAM
        0x40,              // SETP
        0xE4, 0xF4,        // MOV A,$F4        -> RAM 0x1F4
        0xC4, 0xF5,        // MOV $F5,A        -> RAM 0x1F5
        0x2D});            // PUSH A           -> RAM 0x1FF
  gRam[0xFFD0] = 0x11;
  gRam[0x1F4] = 0x66;
  Run(10);
  const std::vector<uint32_t> want = {0xF4, 0x10000u | 0xF3 | 0x5Au << 24, 0x10000u | 0xFD | 0x77u << 24,
                                      0x10000u | 0xFFD0 | 0x77u << 24};
  EXPECT_EQ(log, want);
  EXPECT_EQ(gCpu.A, 0x66);
  EXPECT_EQ(gRam[0x1F5], 0x66);
  EXPECT_EQ(gRam[0x1FF], 0x66);
  EXPECT_EQ(gRam[0xFFD0], 0x11);  // the hook owns writes there
}

TEST_F(SpcFixture, SleepAndStopHaltUntilRestore) {
  for (uint8_t op : {uint8_t{0xEF}, uint8_t{0xFF}}) {
    SetUp();
    Load({op, 0xE8, 0x05});  // SLEEP or STOP, then MOV A,#5
    Run(4);
    EXPECT_EQ(gCpu.Pc, 0x0401) << int{op};
    EXPECT_EQ(gCpu.A, 0x00) << int{op};
    EXPECT_EQ(gCpu.StepCounter, 3 + 3 * kSpcHaltedCycles) << int{op};
    SpcUnpackPsw(0x00);  // a restore ends the halt
    Run(1);
    EXPECT_EQ(gCpu.A, 0x05) << int{op};
  }
}

// The holder keeps N and Z both set; the suite's flat cases never push such a PSW back.
TEST_F(SpcFixture, PswWithNAndZSurvivesPopAndPush) {
  for (int psw = 0; psw < 256; ++psw) {
    SpcUnpackPsw(static_cast<uint8_t>(psw));
    ASSERT_EQ(SpcPackPsw(), psw);
  }
  gCpu.Sp = 0xEF;
  gRam[0x1F0] = 0x82;
  Load({0x8E, 0xF0, 0x01, 0x00, 0x0D});  // POP PSW, BEQ +1 (taken, over the NOP), PUSH PSW
  Run(3);
  EXPECT_EQ(gCpu.Pc, 0x0405);
  EXPECT_EQ(gRam[0x1F0], 0x82);
  EXPECT_EQ(gCpu.Sp, 0xEF);
}

TEST_F(SpcFixture, OperandFetchWrapsAtTheTopOfRam) {
  gRam[0xFFFF] = 0xE5;  // MOV A,!$1234 with its operand at 0x0000-0x0001
  gRam[0x0000] = 0x34;
  gRam[0x0001] = 0x12;
  gRam[0x1234] = 0x42;
  gCpu.Pc = 0xFFFF;
  Run(1);
  EXPECT_EQ(gCpu.A, 0x42);
  EXPECT_EQ(gCpu.Pc, 0x0002);
}

TEST_F(SpcFixture, TakenBranchAddsTheTwoCycleValue) {
  SpcCpuSetMultiplier(3);  // the multiplier scales the table and the branch extra alike
  Load({0xD0, 0x02, 0xD0, 0x00});  // BNE +2 (taken, Z clear), BNE at 0x0404
  Run(1);
  EXPECT_EQ(gCpu.Pc, 0x0404);
  EXPECT_EQ(gCpu.StepCounter, 3 * (2 + 2));
  SpcUnpackPsw(kSpcFlagZ);
  Load({0xD0, 0x10}, 0x0404);
  Run(1);
  EXPECT_EQ(gCpu.Pc, 0x0406);
  EXPECT_EQ(gCpu.StepCounter, 3 * (2 + 2) + 3 * 2);
}

}  // namespace
