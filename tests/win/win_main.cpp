// Test runner of the Windows tests. With "--probe-objects MUTEX MAILBOX CLASS" it only reports
// which of the named kernel objects and window class exist (bits 1, 2, 4 of the exit status), so
// that tests can look at an engine's objects from a second process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--probe-objects") == 0) {
    int found = 0;
    if (HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, argv[2])) {
      found |= 1;
      CloseHandle(m);
    }
    if (HANDLE f = OpenFileMappingA(FILE_MAP_READ, FALSE, argv[3])) {
      found |= 2;
      CloseHandle(f);
    }
    if (FindWindowA(argv[4], nullptr)) found |= 4;
    return found;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
