// The library as the host sees it: loads under wine, exports exactly the six entries.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Exports, SixUndecoratedEntries) {
  HMODULE lib = LoadLibraryA("korvel.dll");
  ASSERT_NE(lib, nullptr);
  for (const char* name : {"DLLStartUp", "DLLGetWave", "DLLCalcMemmap", "DLLCalcMemmapEx",
                           "DLLSetID", "DLLCalcWinMessage"})
    EXPECT_NE(GetProcAddress(lib, name), nullptr) << name;
  EXPECT_EQ(GetProcAddress(lib, "DLLCalcMemmap"), GetProcAddress(lib, "DLLCalcMemmapEx"));
  EXPECT_EQ(GetProcAddress(lib, "DLLStartUp@8"), nullptr);
  EXPECT_EQ(GetProcAddress(lib, "_DLLStartUp@8"), nullptr);
  // Exactly six names in the export directory.
  auto base = reinterpret_cast<const uint8_t*>(lib);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  EXPECT_EQ(exp->NumberOfNames, 6u);
  FreeLibrary(lib);
}

}  // namespace
