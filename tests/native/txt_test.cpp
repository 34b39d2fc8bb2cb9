// Text and path utilities: word splitting and joining, number tests, path builders, lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cfg.h"
#include "engine/host.h"
#include "engine/txt.h"

namespace {

// The splitter writes into its text, so it gets a private, NUL-terminated copy, and the words are
// copied out before that buffer goes away. The array also needs an entry for the empty end, so a
// capacity of n holds at most n - 1 words.
std::vector<std::string> Split(std::string text, int capacity = 256, int* result = nullptr) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  std::vector<char*> words(capacity > 0 ? capacity : 1);
  int32_t count = -1;
  int r = TxtSplitWords(buf.data(), WordList{&count, words.data()}, capacity);
  if (result) *result = r;
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) out.emplace_back(words[i]);
  if (capacity > 0) {
    EXPECT_EQ(*words[count], 0) << "entry [count] points at the empty end";
  }
  return out;
}

using Words = std::vector<std::string>;

// Quotes are removed only when a closing quote is found; otherwise the opening one stays part of
// the word. The literal with \x01 is written in two pieces because a following c would be read as
// another digit of the hex escape.
TEST(TxtSplitWords, Cases) {
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"\"x\"  y", {"x", "y"}},
      {"   ", {}},
      {"", {}},
      {"one", {"one"}},
      {"a\tb\rc\nd", {"a", "b", "c", "d"}},
      {"ab\"cd ef", {"ab\"cd", "ef"}},             // a quote inside a word is an ordinary byte
      {"\"a b\x01" "c", {"\"a b", "c"}},           // a control ends a quoted word; quote stays
      {"\"open end", {"\"open end"}},               // unclosed quote runs to the end
      {"\"\" x", {"x"}},                            // an empty quoted word is dropped
      {"\x83\x20x y", {"\x83\x20x", "y"}},          // a pair's second byte is no separator
      {"a \x83", {"a", "\x83"}},                    // lead byte before the end: a single byte
      {"\"\x83\"\" z", {"\x83\"", "z"}},            // a pair's second byte is no closing quote
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text), c.words) << c.text;
}

// Three words and the end entry fill an array of 4, so a fourth word is refused. A refusal returns
// 0 and leaves no words at all, not the first few that would have fitted.
TEST(TxtSplitWords, RefusesMoreWordsThanTheArrayHolds) {
  int r = 0;
  EXPECT_EQ(Split("a b c", 4, &r), Words({"a", "b", "c"}));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Split("a b c d", 4, &r), Words{});
  EXPECT_EQ(r, 0);
  std::string many;
  for (int i = 0; i < 300; i++) many += "w ";
  EXPECT_TRUE(Split(many, 256, &r).empty());
  EXPECT_EQ(r, 0);
}

// A word is quoted if it holds a space or a single high byte such as 0xA5; the two-byte character
// 0x83 0x41 goes out bare. No words give an empty string, which counts as success.
TEST(TxtJoinWords, QuotesAndFits) {
  char a[] = "a", bc[] = "b c", hi[] = "\xA5x", sj[] = "\x83\x41";
  char* words[] = {a, bc, hi, sj};
  char out[64];
  ASSERT_EQ(TxtJoinWords(2, words, out, sizeof out), 1);
  EXPECT_STREQ(out, "a \"b c\"");
  ASSERT_EQ(TxtJoinWords(4, words, out, sizeof out), 1);
  EXPECT_STREQ(out, "a \"b c\" \"\xA5x\" \x83\x41");
  ASSERT_EQ(TxtJoinWords(0, words, out, sizeof out), 1);
  EXPECT_STREQ(out, "");
  // The joined text has 7 characters and needs 8 bytes with its NUL. One byte less fails and
  // leaves an empty string instead of a cut one.
  char tiny[7];
  EXPECT_EQ(TxtJoinWords(2, words, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
  char exact[8];
  EXPECT_EQ(TxtJoinWords(2, words, exact, sizeof exact), 1);
}

// The three tests disagree on purpose-made edge cases, so one can't replace another: a lone minus
// passes only as a plain decimal, while an empty text and a lone plus pass only as signed
// decimals. A fraction needs the signed test, and a 0x prefix is refused by all three.
TEST(TxtNumbers, Tests) {
  struct Case {
    const char* t;
    int dec, sdec, hex;
  } cases[] = {
      {"12,", 1, 1, 1}, {"12a", 0, 0, 1}, {"-", 1, 0, 0},    {"-7 ", 1, 1, 1},
      {"+1.5", 0, 1, 0}, {"1F", 0, 0, 1}, {"0x1F", 0, 0, 0}, {"12\xA0", 1, 1, 1},
      {"+,", 0, 1, 0},   {"", 0, 1, 0},   {"-x", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TxtIsDecNumber(c.t), c.dec) << c.t;
    EXPECT_EQ(TxtIsSignedDecNumber(c.t), c.sdec) << c.t;
    EXPECT_EQ(TxtIsHexNumber(c.t), c.hex) << c.t;
  }
}

// The scanners are stricter than the tests above: 12 followed by 0xA0 passes as a number, but
// scanning 42 with the same ending gives 0. 4294967297 is 2^32 + 1 and so wraps to 1.
TEST(TxtNumbers, Scanners) {
  EXPECT_EQ(TxtScanDec("-7 "), -7);
  EXPECT_EQ(TxtScanDec("-a"), 0);
  EXPECT_EQ(TxtScanDec("42,"), 42);
  EXPECT_EQ(TxtScanDec("42\xA0"), 0);  // a high byte does not end the digits here
  EXPECT_EQ(TxtScanDec("4294967297"), 1);  // 32-bit wrap-around
  const char* t = "ff,x";
  const char* next = nullptr;
  EXPECT_EQ(TxtScanHex(t, &next), 255);
  // The comma that ends the number is consumed too, so the next scan can start right at the
  // following field.
  EXPECT_EQ(next, t + 3);
  const char* u = "zz";
  EXPECT_EQ(TxtScanHex(u, &next), 0);
  // On a bad first character the pointer stays at the start; in 1g2 the bad character comes after
  // a digit, and the pointer ends up just past it. Both return 0, so only the pointer tells a
  // failure from a real zero.
  EXPECT_EQ(next, u);
  const char* v = "1g2";
  EXPECT_EQ(TxtScanHex(v, &next), 0);
  EXPECT_EQ(next, v + 2);
  EXPECT_EQ(TxtScanHex("-10 ", &next), -16);
}

TEST(TxtSkip, WordsAndBlanks) {
  // A split line: words separated by NULs.
  const char line[] = "12\0,\0abc\0\0";
  // The literal has 10 bytes of its own plus the compiler's NUL, so end is offset 10. The words
  // start at offsets 0 (12), 3 (the comma) and 5 (abc).
  const char* end = line + sizeof line - 1;
  // This skip also passes the NUL after the word and lands on the next one, at offset 3. The
  // line-counting variants below stop on the NUL itself, at offsets 2 and 8.
  EXPECT_EQ(TxtSkipDec(line), line + 3);
  EXPECT_EQ(TxtSkipDec(line + 3), line + 5);  // a lone comma
  EXPECT_EQ(TxtSkipDec(line + 5), line + 5);  // not a number
  EXPECT_EQ(TxtSkipHex(line), line);          // hexadecimal numbers are not skipped
  EXPECT_EQ(TxtSkipHex(line + 3), line + 5);
  const char sd[] = "+1.5\0next";
  EXPECT_EQ(TxtSkipSignedDec(sd), sd + 5);
  int lines = 0;
  EXPECT_EQ(TxtSkipDecCountLines(line, &lines), line + 2);
  EXPECT_EQ(TxtSkipWordCountLines(line + 5, &lines), line + 8);
  EXPECT_EQ(lines, 0);
  // NULs count as blanks here, since they separate the words of a split line. Only the end pointer
  // can stop the skip at the tail, whereas TxtSkipBlanksToNul stops at the first NUL.
  EXPECT_EQ(TxtSkipBlanks(line + 2, end), line + 3);
  EXPECT_EQ(TxtSkipBlanks(line + 8, end), end);  // never past the end of the split line
  const char lo[] = "  \x90x";
  // The bytes 0x90 and 0xA0 are skipped like spaces, so the result points at the x behind them.
  EXPECT_EQ(TxtSkipBlanksToNul(lo), lo + 3);
  const char hi[] = " \xA0x";
  EXPECT_EQ(TxtSkipBlanksToNul(hi), hi + 2);
  EXPECT_EQ(*TxtSkipBlanksToNul("   "), 0);
}

// An extension that already matches, ignoring case, is left as it stands; a different one is kept
// and the new one added behind it. TxtJoinDir takes only the folder of its last argument, so a
// path without a folder gives the bare name.
TEST(TxtPaths, BuildersAndLookups) {
  char d[32];
  EXPECT_EQ(TxtAddExt(d, sizeof d, "song.mdx", ".MDX"), 1);
  EXPECT_STREQ(d, "song.mdx");
  EXPECT_EQ(TxtAddExt(d, sizeof d, "song", ".MDX"), 1);
  EXPECT_STREQ(d, "song.MDX");
  EXPECT_EQ(TxtAddExt(d, sizeof d, "a.b.pdx", ".MDX"), 1);
  EXPECT_STREQ(d, "a.b.pdx.MDX");
  EXPECT_EQ(TxtJoinDir(d, sizeof d, "x.pdx", "C:\\m\\song.mdx"), 1);
  EXPECT_STREQ(d, "C:\\m\\x.pdx");
  EXPECT_EQ(TxtJoinDir(d, sizeof d, "x.pdx", "song.mdx"), 1);
  EXPECT_STREQ(d, "x.pdx");
  // A missing separator is added as a backslash, but a slash already there is accepted and not
  // doubled.
  EXPECT_EQ(TxtDirWithSep(d, sizeof d, "C:\\m"), 1);
  EXPECT_STREQ(d, "C:\\m\\");
  EXPECT_EQ(TxtDirWithSep(d, sizeof d, "C:/m/"), 1);
  EXPECT_STREQ(d, "C:/m/");
  EXPECT_STREQ(TxtFileNamePart("a:b\\c/d.mdx"), "d.mdx");
  EXPECT_STREQ(TxtFileNamePart("\x83\x5C" "x"), "\x83\x5C" "x");  // 0x5C inside a pair
  EXPECT_EQ(TxtDiffersNoCase("abc", "ABC"), 0);
  EXPECT_EQ(TxtDiffersNoCase("abc", "ABCD"), 1);
  EXPECT_EQ(ByteSwap32(0x44332211u), 0x11223344u);
}

// Sizes include the final NUL: abc.MDX needs exactly 8 bytes and fits, while 1234567 with its
// added backslash needs 9 and is refused. A failed build leaves an empty string, so no cut path
// can be used by mistake.
TEST(TxtPaths, BuildersRefuseWhatDoesNotFit) {
  char d[8];
  EXPECT_EQ(TxtAddExt(d, sizeof d, "abcd", ".MDX"), 0);  // 9 bytes needed
  EXPECT_STREQ(d, "");
  EXPECT_EQ(TxtAddExt(d, sizeof d, "abc", ".MDX"), 1);
  EXPECT_EQ(TxtJoinDir(d, sizeof d, "name.x", "dir\\s"), 0);
  EXPECT_STREQ(d, "");
  EXPECT_EQ(TxtDirWithSep(d, sizeof d, "1234567"), 0);
  EXPECT_EQ(TxtDirWithSep(d, sizeof d, "123456"), 1);
  EXPECT_STREQ(d, "123456\\");
}

// The result is the index in the list, which ends with an empty string. If the extension does not
// match, the part of the file name before the dot is compared instead, so mod.axelf finds .MOD.
// That part must match whole (modx does not), and a dot in a folder name does not count.
TEST(TxtFindFormatByExt, ExtensionsAndPrefixNames) {
  const char* list[] = {".MDX", ".PDX", ".MOD", ".XM", ""};
  struct Case {
    const char* path;
    int index;
  } cases[] = {
      {"song.pdx", 1},     {"C:\\x\\song.MDX", 0}, {"mod.axelf", 2}, {"dir/MOD.tune", 2},
      {"xm.tune", 3},      {"song", -1},          {"song.txt", -1}, {"dir.mod\\x.txt", -1},
      {"modx.tune", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TxtFindFormatByExt(list, c.path), c.index) << c.path;
}

// The cases sit on the edges of the two lead ranges, 0x80 to 0x9F and 0xE0 to 0xFC. Bytes from
// 0xA0 to 0xDF stand alone. The bytes pass through plain char, which may be signed, so the
// function must compare them as unsigned values.
TEST(TxtSjis, LeadBytes) {
  struct Case {
    unsigned char c;
    int lead;
  } cases[] = {{0x00, 0}, {0x41, 0}, {0x7F, 0}, {0x80, 1}, {0x81, 1}, {0x9F, 1}, {0xA0, 0},
               {0xDF, 0}, {0xE0, 1}, {0xEF, 1}, {0xFC, 1}, {0xFD, 0}, {0xFF, 0}};
  for (const auto& c : cases) {
    char t[2] = {static_cast<char>(c.c), 0};
    EXPECT_EQ(TxtIsSjisLead(t), c.lead) << int(c.c);
  }
}

// The companion-file search: DataFolder, current directory, the name's own folder, host folder.
TEST(TxtOpenOnSearchPath, SearchOrder) {
  namespace fs = std::filesystem;
  // The seed and a stack address go into the name to keep test runs from sharing a folder.
  fs::path root = fs::temp_directory_path() / ("korvel_txt_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + std::to_string(reinterpret_cast<uintptr_t>(&root)));
  fs::create_directories(root / "data");
  fs::create_directories(root / "cwd");
  fs::create_directories(root / "own");
  fs::create_directories(root / "host");
  // Each copy of x.701 holds the name of its own folder, so the text read back tells which step of
  // the search found it.
  auto put = [](const fs::path& p, const char* text) { std::ofstream(p, std::ios::binary) << text; };
  put(root / "data" / "x.701", "data");
  put(root / "cwd" / "x.701", "cwd");
  put(root / "own" / "x.701", "own");
  put(root / "host" / "x.701", "host");
  // The current directory belongs to the whole process, so it is saved here and put back before
  // the folder tree is deleted.
  fs::path old = fs::current_path();
  fs::current_path(root / "cwd");
  std::string host = (root / "host" / "korvel.exe").string();
  std::snprintf(HostPath, sizeof HostPath, "%s", host.c_str());
  std::string data = (root / "data").string() + "/";
  std::snprintf(DataFolder, sizeof DataFolder, "%s", data.c_str());
  // The name carries the full path of the own folder and no extension. The earlier steps must
  // therefore look for just its file name, x, with the extension added.
  std::string name = (root / "own" / "x").string();
  auto readFirst = [&](const char* n, const char* ext) {
    FILE* f = TxtOpenOnSearchPath(n, ext);
    if (!f) return std::string("none");
    char b[16] = {};
    size_t got = std::fread(b, 1, sizeof b - 1, f);
    std::fclose(f);
    return std::string(b, got);
  };
  EXPECT_EQ(readFirst(name.c_str(), ".701"), "data");
  // An empty DataFolder drops the first step. From here on each removed copy lets the next place
  // in the order be seen.
  DataFolder[0] = 0;
  EXPECT_EQ(readFirst(name.c_str(), ".701"), "cwd");
  fs::remove(root / "cwd" / "x.701");
  EXPECT_EQ(readFirst(name.c_str(), ".701"), "own");
  // Only the text between the quotes is the name. It already has an extension, so .zzz is not used
  // and x.701 is still found.
  std::string quoted = "\"" + name + ".701\" trailing";
  EXPECT_EQ(readFirst(quoted.c_str(), ".zzz"), "own");
  fs::remove(root / "own" / "x.701");
  EXPECT_EQ(readFirst(name.c_str(), ".701"), "host");
  EXPECT_EQ(readFirst("", ".701"), "none");
  EXPECT_EQ(readFirst("nothere", ".701"), "none");
  fs::current_path(old);
  // HostPath is a global shared with other tests, so it is emptied again; DataFolder was emptied
  // above.
  HostPath[0] = 0;
  fs::remove_all(root);
}

}  // namespace
